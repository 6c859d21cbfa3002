#!/usr/bin/env python3
"""Writes, or checks, the published figures: the sections of README.md and of
the pages doc/*.md between figure markers, and the reports under doc/, each
made here by the programs of a build, so that none is pasted by hand.

  tools/figures.py --check BUILD    exit 1, with a diff, where the committed text differs
  tools/figures.py --write BUILD    rewrite them from what the programs print now

BUILD is a build directory (build/release). A section of a page reads

  <!-- figure NAME: written by tools/figures.py -->
  ...
  <!-- end of figure NAME -->

and FIGURES below says what goes between the markers. Each figure stands on
exactly one page, whichever it is. A new figure is a function here and a pair
of markers on its page; `--write` fills it in.

The rule's default table takes most of a minute to write on two cores; its
figures come from tools/published_figures, which computes the rule at the few
nodes each report reads (tests/tools/published_figures_test.cpp checks that
this gives the whole table's report). The accurate default table takes a
fraction of a second: it is written, and the real tarvolin_dump reads it. The
true profile's figures are the lines its test prints.
Timings are not figures: they cannot be made again here (doc/timings.md).
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

from pages import SOURCE, pages, read

DEFAULT_PAR = os.path.join(SOURCE, "table_src", "tarvolin.par")
EXAMPLE_GRID = "0 1 0.1 0.01 100 10"  # the 55-node table of the dump examples (doc/programs.md)


class Workspace:
    """Programs of a build, run in a scratch directory that holds table_src/."""

    def __init__(self, build, scratch):
        self.build = os.path.abspath(build)
        self.dir = scratch
        os.makedirs(os.path.join(scratch, "table_src"))
        self._cache = {}

    def program(self, relative):
        path = os.path.join(self.build, relative)
        if not os.access(path, os.X_OK):
            sys.exit(f"figures.py: {path} is not built (cmake --build {self.build})")
        return path

    def run(self, argv, expect=0, cwd=None, env=None):
        r = subprocess.run(argv, cwd=cwd or self.dir, env=dict(os.environ, **(env or {})),
                           capture_output=True, text=True)
        if r.returncode != expect:
            sys.exit(f"figures.py: {' '.join(argv)} ended with status {r.returncode}, not {expect}:\n{r.stderr}")
        return r

    def once(self, key, make):
        if key not in self._cache:
            self._cache[key] = make()
        return self._cache[key]

    def dump(self, *args, expect=0):
        return self.run([self.program("tools/tarvolin_dump"), *args], expect=expect)

    def figures(self, *args):
        return self.run([self.program("tools/published_figures"), *args]).stdout

    def example_table(self):
        """table_src/tarvolin.tab of the 55-node example grid, in a directory of its own."""
        def make():
            d = os.path.join(self.dir, "example")
            os.makedirs(os.path.join(d, "table_src"))
            with open(os.path.join(d, "grid.par"), "w") as f:
                f.write(EXAMPLE_GRID + "\n")
            self.run([self.program("tarvolin_tab"), "grid.par"], cwd=d, env={"TARVOLIN_DIR": d})
            return d
        return self.once("example", make)

    def accurate_table(self):
        """table_src/tarvolin_accurate.tab of the default grid, as `make accurate` writes it."""
        def make():
            self.run([self.program("tarvolin_accurate"), DEFAULT_PAR], env={"TARVOLIN_DIR": self.dir})
            return "table_src/tarvolin_accurate.tab"
        return self.once("accurate", make)

    def rule_accuracy(self):
        return self.once("rule accuracy", lambda: self.figures("accuracy", DEFAULT_PAR))


def fenced(text):
    return "```\n" + text + ("" if text.endswith("\n") else "\n") + "```\n"


def dump_summary(w):
    d = w.example_table()
    return fenced(w.run([w.program("tools/tarvolin_dump"), "table_src/tarvolin.tab"], cwd=d).stdout)


def dump_csv(w):
    d = w.example_table()
    out = w.run([w.program("tools/tarvolin_dump"), "--csv", "table_src/tarvolin.tab"], cwd=d).stdout
    return fenced("".join(out.splitlines(keepends=True)[:3]))


def dump_cut_short(w):
    d = w.example_table()
    with open(os.path.join(d, "table_src", "tarvolin.tab"), "rb") as f:
        data = f.read()
    with open(os.path.join(d, "cut.tab"), "wb") as f:
        f.write(data[:-24])  # the last record and a quarter of the one before
    r = w.run([w.program("tools/tarvolin_dump"), "cut.tab"], cwd=d, expect=1)
    return fenced(r.stderr)


def dump_at(w):
    return fenced(w.figures("at", "0.25", "0.5", DEFAULT_PAR))


def accuracy_excerpt(w):
    """The rule's report with the slope rows 0, 0.5, 1, ..., the last and
    "all", and of the ranges above the threshold those of alpha 0 and 1 and
    the last of each quantity."""
    lines = w.rule_accuracy().splitlines()
    kept = []
    above = None
    for k, line in enumerate(lines):
        row = re.match(r"^ +(\S+)  ", line)
        if line.startswith("Relative error above"):
            above = []
            kept.append(line)
            continue
        if above is not None:
            above.append(line)
            continue
        if row and re.match(r"^-?[0-9.]+$", row.group(1)):
            last_row = k + 1 < len(lines) and lines[k + 1].lstrip().startswith("all")
            if float(row.group(1)) * 2 % 1 != 0 and not last_row:
                continue
        kept.append(line)
    for name in ("kappa", "mass"):
        mine = [l for l in above if l.startswith(f"  {name}")]
        for l in mine:
            if re.match(rf"^  {name}, alpha (0|1):", l) or l is mine[-1]:
                kept.append(l)
    kept.append("  ...")
    return fenced("\n".join(kept))


def lookup_map(w):
    return fenced(w.dump("--accuracy", w.accurate_table()).stdout)


def lookup_forms(w):
    return w.figures("forms", os.path.join(w.dir, w.accurate_table()))


def profile_accuracy(w):
    """The lines gnfw_test prints where it checks the profile against mpmath
    and evaluates its quadrature's bound."""
    tests = {"GnfwReference.AgreesWithMpmath": "largest relative error against mpmath:",
             "GnfwBound.QuadratureBoundOnBernsteinEllipses": "largest truncation bound:"}
    out = w.run([w.program("tests/gnfw_test"), "--gtest_filter=" + ":".join(tests)]).stdout.splitlines()
    lines = []
    for start in tests.values():
        line = next((l for l in out if l.startswith(start)), None)
        if line is None:
            sys.exit(f"figures.py: gnfw_test printed no line '{start} ...'")
        lines.append(line)
    return fenced("\n".join(lines))


# Figures of the pages, by marker name.
FIGURES = {
    "dump-summary": dump_summary,
    "dump-cut-short": dump_cut_short,
    "dump-csv": dump_csv,
    "dump-at": dump_at,
    "accuracy-excerpt": accuracy_excerpt,
    "profile-accuracy": profile_accuracy,
    "lookup-forms": lookup_forms,
    "lookup-map": lookup_map,
}

# Whole files under the source tree.
FILES = {
    "doc/default-accuracy.txt": lambda w: w.rule_accuracy(),
}

BEGIN = re.compile(r"^<!-- figure (\S+): written by tools/figures\.py -->\n", re.M)


def with_figures(page, readme, made):
    """The text `readme` of `page` with each figure's section replaced by
    `made[name]`; the names of the sections found, in order."""
    out, found, at = [], [], 0
    for m in BEGIN.finditer(readme):
        name = m.group(1)
        end = f"<!-- end of figure {name} -->\n"
        stop = readme.find(end, m.end())
        if stop < 0:
            sys.exit(f"figures.py: {page}: figure {name} has no end marker ({end.strip()})")
        out.append(readme[at:m.end()])
        out.append(made[name] if name in made else readme[m.end():stop])
        found.append(name)
        at = stop
    out.append(readme[at:])
    return "".join(out), found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true", help="compare with the committed text")
    mode.add_argument("--write", action="store_true", help="rewrite the committed text")
    ap.add_argument("build", help="a build directory, e.g. build/release")
    a = ap.parse_args()

    texts = {page: read(page) for page in pages()}
    where, problems = {}, []
    for page, text in texts.items():
        _, found = with_figures(page, text, {})
        for name in found:
            if name not in FIGURES:
                problems.append(f"{page}: no figure named {name}")
            elif name in where:
                problems.append(f"{page}: figure {name} stands on {where[name]} already")
            else:
                where[name] = page
    problems += [f"no page holds markers for {name}" for name in FIGURES if name not in where]
    if problems:
        sys.exit("figures.py: " + "; ".join(problems))

    scratch = tempfile.mkdtemp(prefix="figures.")
    try:
        w = Workspace(a.build, os.path.join(scratch, "w"))
        made = {name: FIGURES[name](w) for name in FIGURES}
        files = {path: make(w) for path, make in FILES.items()}
    finally:
        shutil.rmtree(scratch)

    targets = [(page, text, with_figures(page, text, made)[0]) for page, text in texts.items()]
    for path, text in files.items():
        full = os.path.join(SOURCE, path)
        old = open(full, encoding="utf-8").read() if os.path.exists(full) else ""
        targets.append((path, old, text))

    stale = [(p, old, new) for p, old, new in targets if old != new]
    if a.write:
        for path, _, new in stale:
            with open(os.path.join(SOURCE, path), "w", encoding="utf-8") as f:
                f.write(new)
            print(f"figures.py: rewrote {path}")
        if not stale:
            print("figures.py: every figure is up to date")
        return 0
    for path, old, new in stale:
        sys.stdout.writelines(difflib.unified_diff(old.splitlines(keepends=True), new.splitlines(keepends=True),
                                                   f"{path} (committed)", f"{path} (as the programs print it now)"))
    if stale:
        print(f"figures.py: {', '.join(p for p, _, _ in stale)} differ from what the programs print; "
              f"if the change is meant, run tools/figures.py --write {a.build} and commit the result")
        return 1
    print(f"figures.py: {len(where)} figures of {len(set(where.values()))} pages and {len(files)} files match "
          "what the programs print")
    return 0


if __name__ == "__main__":
    sys.exit(main())
