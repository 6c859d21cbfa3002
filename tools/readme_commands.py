#!/usr/bin/env python3
"""Runs the commands of README.md and of the pages doc/*.md as a new user
types them, in a copy of the project, and fails at the first that fails.

  tools/readme_commands.py BUILD      the setup commands emulated by the build BUILD (ctest: readme_commands)
  tools/readme_commands.py --fresh    a clone of the committed tree, the setup commands run for real

Every fenced block of these pages with a language (sh, python, c++, ...)
stands just below a marker that says what becomes of it:

  <!-- readme-commands: setup -->                      make table, make test, make accurate
  <!-- readme-commands: run -->                        run as written, in the project's directory
  <!-- readme-commands: run with NAME=VALUE ... -->    the same, with these in the environment
  <!-- readme-commands: not run (REASON) -->           a pattern, a fragment, a synopsis: said so

A block without a marker fails the run, so that nothing is skipped unseen. The
setup blocks come first, wherever they stand; the others follow in order, the
README's first, then each page's in the order of their names, each as one
script (sh: bash -e -o pipefail; python: python3 on standard input), with HOME
a scratch directory shared by all of them.

Before anything runs, every link between the pages is checked: a relative
link or image must name a file of the tree, a #fragment a heading of the page
it points to (as GitHub makes its anchors), and every image under doc/ must be
shown by some page.

BUILD mode stands in for the setup without the minutes it takes: build/release
in the copy is BUILD itself (what `make test` builds), table_src/tarvolin.tab
is the rule's table of a coarser grid (STAND_IN_GRID: the default one takes
most of a minute on two cores; the published figures of the default table are
checked by tools/figures.py instead), and table_src/tarvolin_accurate.tab is
the accurate default table, written by BUILD's tarvolin_accurate as `make
accurate` writes it. `python3` is BUILD's interpreter (the one with numpy that
the package was built for). --fresh does all of it for real (as long as `make
test` takes) and is the check to run before a release.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from pages import SOURCE, pages, read

STAND_IN_GRID = "0 2.9 0.1 0.001 1000 2"  # 30 slopes x 20 radii, the default grid's range
MARKER = re.compile(r"^<!-- readme-commands: (setup|run(?: with (.+?))?|not run \((.+)\)) -->$")
SETUP = ("make table", "make test", "make accurate")


class Block:
    def __init__(self, page, line, lang, text, kind, env, reason):
        self.page, self.line, self.lang, self.text = page, line, lang, text
        self.kind, self.env, self.reason = kind, env, reason

    def where(self):
        return f"{self.page} line {self.line}"

    def commands(self):
        """The block's lines without comments and blank lines."""
        return [c for c in (l.split("#")[0].strip() for l in self.text.splitlines()) if c]


def fences(text):
    """(first line, last line, language) of every fenced block, 0-based; None
    for the last line of a block that does not end."""
    lines = text.splitlines()
    found, k = [], 0
    while k < len(lines):
        fence = re.match(r"^```(\S*)\s*$", lines[k])
        if not fence:
            k += 1
            continue
        end = next((e for e in range(k + 1, len(lines)) if lines[e].startswith("```")), None)
        found.append((k, end, fence.group(1)))
        if end is None:
            break
        k = end + 1
    return found


def blocks(page, text):
    """Every fenced block of `page` with a language, with its marker; exits on
    a block without one."""
    lines = text.splitlines()
    found, problems = [], []
    for k, end, lang in fences(text):
        if end is None:
            sys.exit(f"readme_commands.py: {page} line {k + 1}: a block that does not end")
        m = MARKER.match(lines[k - 1]) if k > 0 else None
        if lang and not m:
            problems.append(f"line {k + 1}: a ```{lang} block without a <!-- readme-commands: ... --> marker above it")
        elif m and not lang:
            problems.append(f"line {k + 1}: a marked block without a language")
        elif lang:
            kind = "setup" if m.group(1) == "setup" else "not run" if m.group(3) else "run"
            env = dict(v.split("=", 1) for v in m.group(2).split()) if m.group(2) else {}
            found.append(Block(page, k + 1, lang, "\n".join(lines[k + 1:end]) + "\n", kind, env, m.group(3)))
    if problems:
        sys.exit(f"readme_commands.py: {page}:\n  " + "\n  ".join(problems))
    for b in found:
        if b.kind != "not run" and b.lang not in ("sh", "python"):
            sys.exit(f"readme_commands.py: {b.where()}: cannot run a ```{b.lang} block")
        if b.kind == "setup" and b.lang != "sh":
            sys.exit(f"readme_commands.py: {b.where()}: a setup block must be sh")
    return found


LINK = re.compile(r"(!?)\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)\)")


def anchors(text):
    """The anchors GitHub gives the headings of a page: lower case, every
    character but letters, digits, '-', '_' and spaces dropped, spaces made
    '-', the second of two equal ones suffixed -1, the third -2, ..."""
    seen, found = {}, set()
    for line in without_fences(text).splitlines():
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def without_fences(text):
    """The page without its fenced blocks, whose lines are neither headings
    nor links."""
    lines = text.splitlines()
    for k, end, _ in reversed(fences(text)):
        del lines[k:(end if end is not None else len(lines) - 1) + 1]
    return "\n".join(lines)


def prose(text):
    """The page without its fenced blocks and inline code, where a link is
    only text."""
    return re.sub(r"`[^`]*`", "", without_fences(text))


def check_links(names):
    """Every relative link of the pages resolves, and every image of doc/ is
    shown; exits naming each link that does not."""
    texts = {p: read(p) for p in names}
    problems, shown = [], set()
    for page, text in texts.items():
        for m in LINK.finditer(prose(text)):
            image, target = m.group(1), m.group(2)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # another site's page: not checked offline
            path, _, fragment = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if linked.startswith(".."):
                problems.append(f"{page}: {target}: outside the project")
                continue
            if not os.path.exists(os.path.join(SOURCE, linked)):
                problems.append(f"{page}: {target}: there is no {linked}")
                continue
            if image:
                shown.add(linked)
            if fragment:
                if not linked.endswith(".md"):
                    problems.append(f"{page}: {target}: a #fragment of a file that is not a page")
                elif fragment not in anchors(texts.get(linked) or read(linked)):
                    problems.append(f"{page}: {target}: {linked} has no heading #{fragment}")
    doc = os.path.join(SOURCE, "doc")
    images = sorted(f"doc/{f}" for f in os.listdir(doc)
                    if os.path.splitext(f)[1].lower() in (".png", ".svg", ".jpg", ".jpeg", ".gif"))
    problems += [f"{i}: shown by no page" for i in images if i not in shown]
    if problems:
        sys.exit("readme_commands.py: links that do not resolve:\n  " + "\n  ".join(problems))
    return sum(len(LINK.findall(prose(t))) for t in texts.values())


def source_files():
    """The files git tracks, or outside a git checkout every file but the
    build trees and generated tables."""
    try:
        listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], capture_output=True)
        if listed.returncode == 0:
            return listed.stdout.decode().split("\0")
    except OSError:
        pass
    names = []
    for top, dirs, files in os.walk(SOURCE):
        rel = os.path.relpath(top, SOURCE)
        if rel == ".":
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
        for f in files:
            if rel == "table_src" and ".tab" in f:
                continue
            names.append(os.path.normpath(os.path.join(rel, f)))
    return names


def copy_tree(dest):
    """The project's source files, as they stand in the working tree."""
    for name in source_files():
        src = os.path.join(SOURCE, name)
        if not name or not os.path.lexists(src):
            continue
        os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
        shutil.copy2(src, os.path.join(dest, name), follow_symlinks=False)


def interpreter(build):
    """The Python the package of `build` was built for."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("Python3_EXECUTABLE:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return shutil.which("python3") or sys.exit(f"readme_commands.py: no Python for {build}")


def checked(argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit(f"readme_commands.py: {' '.join(argv)} ended with status {r.returncode}:\n{r.stdout}{r.stderr}")
    return r


def emulate(setup, project, build, scratch):
    """The effect of the setup commands, from the programs of `build`."""
    commands = [c for b in setup for c in b.commands()]
    unknown = [c for c in commands if c not in SETUP]
    if unknown:
        sys.exit(f"readme_commands.py: no stand-in for the setup command(s) {', '.join(unknown)}: "
                 "give each one in emulate() (tools/readme_commands.py), or run it in a run block")
    os.makedirs(os.path.join(project, "build"), exist_ok=True)
    os.symlink(build, os.path.join(project, "build", "release"))
    env = dict(os.environ, TARVOLIN_DIR=project)
    if "make table" in commands:
        par = os.path.join(scratch, "stand_in.par")
        with open(par, "w") as f:
            f.write(STAND_IN_GRID + "\n")
        checked([os.path.join(build, "tarvolin_tab"), par], cwd=project, env=env)
        print(f"make table: stood in for by the rule's table of `{STAND_IN_GRID}`, the build {build}")
    if "make test" in commands:
        print(f"make test: stood in for by the build {build}")
    if "make accurate" in commands:
        checked([os.path.join(build, "tarvolin_accurate"), "table_src/tarvolin.par"], cwd=project, env=env)
        print("make accurate: table_src/tarvolin_accurate.tab written by the build's tarvolin_accurate")


def run_block(b, project, env):
    if b.lang == "sh":
        argv, stdin = ["bash", "-e", "-o", "pipefail", "-c", b.text], None
    else:
        argv, stdin = ["python3", "-"], b.text
    r = subprocess.run(argv, cwd=project, env=dict(env, **b.env), input=stdin, capture_output=True, text=True)
    if r.returncode != 0:
        print(f"{b.where()}: the block ended with status {r.returncode}:\n{b.text}"
              f"--- standard output:\n{r.stdout[-4000:]}--- standard error:\n{r.stderr[-4000:]}")
        return False
    print(f"{b.where()} ({b.lang}{', ' + ' '.join(f'{k}={v}' for k, v in b.env.items()) if b.env else ''}): ran")
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", nargs="?", help="a build whose programs stand in for the setup (build/release)")
    ap.add_argument("--fresh", action="store_true", help="clone the committed tree and run the setup for real")
    ap.add_argument("--keep", action="store_true", help="leave the scratch directory for a look")
    a = ap.parse_args()
    if bool(a.fresh) == bool(a.build):
        ap.error("give a build directory or --fresh")

    names = pages()
    found = [b for page in names for b in blocks(page, read(page))]
    links = check_links(names)
    setup = [b for b in found if b.kind == "setup"]
    runs = [b for b in found if b.kind == "run"]

    scratch = tempfile.mkdtemp(prefix="readme_commands.")
    project, home, shims = (os.path.join(scratch, d) for d in ("project", "home", "bin"))
    os.makedirs(home)
    os.makedirs(shims)
    env = {k: v for k, v in os.environ.items() if k not in ("TARVOLIN_DIR", "PYTHONPATH")}
    env["HOME"] = home
    ok = True
    try:
        if a.fresh:
            checked(["git", "clone", "--quiet", SOURCE, project])
            print(f"cloned the committed tree of {SOURCE}")
            for b in setup:
                ok = ok and run_block(b, project, env)
            build = os.path.join(project, "build", "release")
        else:
            build = os.path.abspath(a.build)
            os.makedirs(project)
            copy_tree(project)
            emulate(setup, project, build, scratch)
        # python3 is the interpreter the package was built for.
        os.symlink(interpreter(build), os.path.join(shims, "python3"))
        env["PATH"] = shims + os.pathsep + env.get("PATH", "")
        for b in runs:
            if not ok:
                break
            ok = run_block(b, project, env)
        for b in found:
            if b.kind == "not run":
                print(f"{b.where()} ({b.lang}): not run: {b.reason}")
    finally:
        if a.keep:
            print(f"readme_commands.py: kept {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if not ok:
        return 1
    print(f"readme_commands.py: {len(runs)} blocks of {len(names)} pages ran after {len(setup)} setup blocks "
          f"({'run' if a.fresh else 'stood in for'}); {sum(b.kind == 'not run' for b in found)} not run, as marked; "
          f"{links} links resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main())
