"""The package as a user reads it: every public callable and class carries a
numpydoc docstring (a summary, its parameters with their types, what it
returns, an example), type hints that resolve, and examples that run as
written. The examples run against a small accurate table made in a fixture,
so a wrong example (a changed value, name or behaviour) fails here."""

import doctest
import importlib
import importlib.util
import inspect
import os
import pkgutil
import re
import shutil
import subprocess
import sys
import typing

import pytest

import tarvolin
from conftest import write_accurate_table

MODULES = ["tarvolin"] + sorted(name for _, name, _ in pkgutil.iter_modules(tarvolin.__path__, "tarvolin."))

# Public names whose modules are being documented elsewhere: strict, so the
# day their docstrings arrive this list must shrink.
PENDING = {"plot", "PlotError", "plot_lens"}


@pytest.fixture(scope="module")
def examples_directory(tmp_path_factory):
    """The directory the examples run in: table_src/tarvolin_accurate.tab, an
    accurate table of 41 slopes 0.8 ... 1.2 (the NFW halo's 1 among them, whose
    closed forms the examples show) and 721 radii 0.001 ... 1000."""
    directory = tmp_path_factory.mktemp("examples")
    os.makedirs(directory / "table_src")
    write_accurate_table(str(directory / "table_src" / "tarvolin_accurate.tab"), 0.8, 41, 0.001, 721,
                         1.0193734859)
    return directory


@pytest.mark.parametrize("module", MODULES)
def test_examples_run_as_written(module, examples_directory, monkeypatch):
    monkeypatch.chdir(examples_directory)
    finder = doctest.DocTestFinder(exclude_empty=True)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    report = []
    for test in finder.find(importlib.import_module(module), module):
        runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)


def _public_api():
    """(qualified name, object, kind) of every public callable, class and
    property a user reaches from the package: its __all__, their public
    members, and the classes of a table's node values."""
    found = []

    def add_class(name, cls):
        found.append((name, cls, "class"))
        for member, value in vars(cls).items():
            if member.startswith("_") and member != "__call__":
                continue
            if isinstance(value, property):
                found.append((f"{name}.{member}", value, "property"))
            elif callable(value) or isinstance(value, (classmethod, staticmethod)):
                found.append((f"{name}.{member}", getattr(cls, member), "callable"))

    for name in tarvolin.__all__:
        value = getattr(tarvolin, name)
        if inspect.isclass(value):
            add_class(name, value)
        elif callable(value):
            found.append((name, value, "callable"))
    for cls in (tarvolin._table.KappaValues, tarvolin._table.MassValues):
        add_class(cls.__name__, cls)
    return found


def _cases():
    return [pytest.param(name, value, kind, id=name,
                         marks=[pytest.mark.xfail(strict=True, reason="documented elsewhere")]
                         if name.split(".")[0] in PENDING else [])
            for name, value, kind in _public_api()]


def _sections(doc):
    """The numpydoc sections of a docstring: {title: its lines}, the text
    before the first section under ""."""
    lines = inspect.cleandoc(doc).splitlines()
    sections, title = {"": []}, ""
    k = 0
    while k < len(lines):
        if k + 1 < len(lines) and lines[k].strip() and re.fullmatch(r"-{3,}", lines[k + 1].strip()):
            title = lines[k].strip()
            sections[title] = []
            k += 2
            continue
        sections[title].append(lines[k])
        k += 1
    return sections


def _documented_parameters(lines):
    """{name: type} of a Parameters section's entries ("a, b : float" names two)."""
    entries = {}
    for line in lines:
        m = re.fullmatch(r"(\*{0,2}[A-Za-z_][\w, *]*?)\s*:\s*(\S.*)", line)
        if m and not line.startswith(" "):
            for n in m.group(1).split(","):
                entries[n.strip().lstrip("*")] = m.group(2)
    return entries


def _signature_parameters(obj):
    """The parameters a user passes, without self, cls and private ones."""
    return [p.name for p in inspect.signature(obj).parameters.values()
            if p.name not in ("self", "cls") and not p.name.startswith("_")]


@pytest.mark.parametrize("name, value, kind", _cases())
def test_public_api_has_numpydoc_docstrings(name, value, kind):
    doc = inspect.getdoc(value) if kind != "property" else value.__doc__
    assert doc and doc.strip(), f"{name} has no docstring"
    if kind == "property":
        return
    sections = _sections(doc)
    assert sections[""] and sections[""][0].strip(), f"{name}: no summary line"
    examples = "\n".join(sections.get("Examples", []))
    assert ">>>" in examples, f"{name}: no Examples section with an example"
    if kind == "class":
        init = vars(value).get("__init__")
        wanted = _signature_parameters(init) if init is not None else []
    else:
        wanted = _signature_parameters(value)
        returns = typing.get_type_hints(value).get("return")
        if returns is not type(None):
            assert sections.get("Returns"), f"{name}: no Returns section"
    documented = _documented_parameters(sections.get("Parameters", []))
    missing = [p for p in wanted if p not in documented]
    assert not missing, f"{name}: parameters {missing} not in its Parameters section ({sorted(documented)})"


@pytest.mark.parametrize("name, value, kind", [c for c in _cases() if c.values[2] == "callable" or
                                                  (c.values[2] == "class" and "__init__" in vars(c.values[1]))])
def test_public_callables_have_type_hints(name, value, kind):
    if kind == "class":
        value = vars(value)["__init__"]
    hints = typing.get_type_hints(value)  # raises for a hint that does not resolve
    unannotated = [p for p in _signature_parameters(value) if p not in hints]
    assert not unannotated, f"{name}: parameters {unannotated} have no type hint"
    assert "return" in hints, f"{name}: no return type hint"


@pytest.mark.skipif(shutil.which("mypy") is None and importlib.util.find_spec("mypy") is None,
                    reason="mypy is not installed (Debian: python3-mypy): the hints are not type-checked")
def test_hints_pass_the_type_checker(tmp_path):
    package = os.path.dirname(tarvolin.__file__)
    r = subprocess.run([sys.executable, "-m", "mypy", "--ignore-missing-imports", "--no-error-summary",
                        "--cache-dir", str(tmp_path / "cache"), "-p", "tarvolin"],
                       capture_output=True, text=True, cwd=os.path.dirname(package),
                       env=dict(os.environ, MYPYPATH=os.path.dirname(package)))
    assert r.returncode == 0, r.stdout + r.stderr
