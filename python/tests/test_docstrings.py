"""The package as a user reads it: every public callable and class carries a
numpydoc docstring (a summary, its parameters with their types, what it
returns, an example), type hints that resolve, and examples that run as
written. The examples run against a small accurate table made in a fixture,
so a wrong example (a changed value, name or behaviour) fails here; the
numbers they print are checked against mpmath's (the fixtures nfw and halo)."""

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
import tempfile
import typing

import pytest

import tarvolin
import tarvolin.__main__
import tarvolin._halo
import tarvolin._info
import tarvolin._lens_plot
import tarvolin._output
from conftest import add_lenstronomy_path, write_accurate_table

# tarvolin.lenstronomy's names are checked where lenstronomy can be imported
# (its examples skip, saying so, where it cannot).
add_lenstronomy_path()
try:
    import tarvolin.lenstronomy as lenstronomy_profiles
except ImportError:
    lenstronomy_profiles = None

MODULES = ["tarvolin"] + sorted(name for _, name, _ in pkgutil.iter_modules(tarvolin.__path__, "tarvolin."))

# Public names whose modules are being documented elsewhere: strict, so the
# day their docstrings arrive this list must shrink.
PENDING = {"TabulatedLens"} | {f"TabulatedLens.{m}" for m in (
    "potential", "deflection", "hessian", "convergence", "shear", "magnification", "tabulates")}

# Public names outside __all__ that users and the command line reach: the
# console script's entry points, and the helpers of the maps and plots.
OTHER_PUBLIC = [tarvolin.__main__.main, tarvolin.__main__.script, tarvolin._lens_plot.einstein_radius,
                tarvolin._lens_plot.default_extent, tarvolin._lens_plot.add_command, tarvolin._output.OutputFile]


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
    # The examples' scratch files (tempfile.mkdtemp) go with the fixture's.
    monkeypatch.setattr(tempfile, "tempdir", str(examples_directory))
    finder = doctest.DocTestFinder(exclude_empty=True)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    report = []
    # A module that needs an optional package which is not installed (one
    # that `import tarvolin` does not import) is skipped, saying which.
    for test in finder.find(pytest.importorskip(module), module):
        runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)


@pytest.fixture(scope="module")
def nfw():
    """The NFW halo's (alpha = 1) closed forms, by mpmath at 30 digits: the
    convergence kappa(x) = (1 - F(x)) / (x^2 - 1) and the mass 2 g(x),
    g(x) = log(x / 2) + F(x), F(x) = arccosh(1/x) / sqrt(1 - x^2) below 1, 1 at
    1 and arccos(1/x) / sqrt(x^2 - 1) above (Bartelmann 1996, A&A 313, 697; Wright
    & Brainerd 2000, ApJ 534, 34), and the potential at 1, the integral of the
    deflection 2 g(x) / x from 0 (mpmath.quad). For kappa_s = 1 the mean convergence
    inside x is 4 g(x) / x^2: the tangential critical curve is where it is 1,
    the radial one where 4 kappa(x) - 4 g(x) / x^2 = 1, and the radial
    caustic lies at |x - 4 g(x) / x| from the centre."""
    mpmath = pytest.importorskip("mpmath")
    mp = mpmath.mp
    mp.dps = 30

    def big_f(x):
        if x == 1:
            return mp.mpf(1)  # the limit of both forms
        return mpmath.acosh(1 / x) / mpmath.sqrt(1 - x * x) if x < 1 else mpmath.acos(1 / x) / mpmath.sqrt(x * x - 1)

    def kappa(x):
        return (1 - big_f(x)) / (x * x - 1)

    def g(x):
        return mpmath.log(x / 2) + big_f(x)

    tangential = mpmath.findroot(lambda x: 4 * g(x) / x**2 - 1, 1.2)
    radial = mpmath.findroot(lambda x: 4 * kappa(x) - 4 * g(x) / x**2 - 1, 0.36)
    return dict(kappa_1=mp.mpf(1) / 3, mass_1=2 * g(mp.mpf(1)), psi_1=mpmath.quad(lambda x: 2 * g(x) / x, [0, 1]),
                tangential=tangential, radial=radial,
                radial_caustic=abs(radial - 4 * g(radial) / radial), mass_3d_5=mpmath.log(6) - mp.mpf(5) / 6)


@pytest.fixture(scope="module")
def halo():
    """The example halo's r200 (Mpc), r_s (arcseconds) and kappa_s from
    astropy's Planck18 distances and constants, in mpmath at 30 digits, with
    the NFW 3-D mass G(5) = log 6 - 5/6, and the days of delay per square
    arcsecond (1 + z_l) D_l D_s / (c D_ls) of the same distances."""
    mpmath = pytest.importorskip("mpmath")
    u = pytest.importorskip("astropy.units")
    import astropy.constants as const
    from astropy.cosmology import Planck18

    mp = mpmath.mp
    mp.dps = 30
    m200 = mp.mpf(10) ** 14
    rho_crit = mp.mpf(Planck18.critical_density(0.3).to_value(u.Msun / u.Mpc**3))
    d_l = mp.mpf(Planck18.angular_diameter_distance(0.3).to_value(u.Mpc))
    d_s = mp.mpf(Planck18.angular_diameter_distance(1.5).to_value(u.Mpc))
    d_ls = mp.mpf(Planck18.angular_diameter_distance_z1z2(0.3, 1.5).to_value(u.Mpc))
    c = mp.mpf(const.c.to_value(u.Mpc / u.s))
    c2_4pig = c**2 / (4 * mp.pi * mp.mpf(const.G.to_value(u.Mpc**3 / u.Msun / u.s**2)))
    r200 = mpmath.cbrt(3 * m200 / (4 * mp.pi * 200 * rho_crit))
    r_s = r200 / 5
    rho_s = m200 / (4 * mp.pi * r_s**3 * (mpmath.log(6) - mp.mpf(5) / 6))
    arcsec = mp.pi / (180 * 3600)
    return dict(r200=r200, r_s=r_s / d_l * 180 / mp.pi * 3600, kappa_s=rho_s * r_s / (c2_4pig * d_s / (d_l * d_ls)),
                days_per_arcsec2=(1 + mp.mpf("0.3")) * d_l * d_s / (c * d_ls) / 86400 * arcsec**2)


def mpf(text):
    """A decimal constant of the references, at the fixtures' precision."""
    import mpmath

    return mpmath.mpf(text)


def mpmath_pi():
    """pi at the fixtures' precision."""
    import mpmath

    return +mpmath.mp.pi


def _system_mu(n):
    kappa, g1 = n["kappa_1"] + mpf("0.1"), n["kappa_1"] - n["mass_1"] + mpf("0.05")
    return f"{float(1 / ((1 - kappa)**2 - g1**2)):.10f}"


# The numbers the examples print, as the references above give them: (the
# object whose docstring prints them, the printed text from the references).
EXAMPLE_NUMBERS = [
    (tarvolin.kappa, lambda n, h: f"{float(n['kappa_1']):.12f}"),
    (tarvolin.mass, lambda n, h: f"{float(n['mass_1']):.12f} {float(n['mass_1']):.12f}"),
    (tarvolin.deflection, lambda n, h: "3.141592653590"),  # the limit pi at x = 0 for alpha = 2
    (tarvolin.NodeValues.__call__, lambda n, h: f"{float(n['kappa_1']):.9f} {float(n['mass_1']):.9f}"),
    (tarvolin.Lens, lambda n, h: f"{float(n['kappa_1']):.10f}"),
    (tarvolin.Lens, lambda n, h: f"{float(n['mass_1']):.10f} 0.0000000000"),
    (tarvolin.Lens.deflection, lambda n, h: f"0.0000000000 -{float(n['mass_1']):.10f}"),
    (tarvolin.Lens.hessian, lambda n, h: f"{float(n['kappa_1']):.10f} 0.0000000000"),
    (tarvolin.Lens.convergence, lambda n, h: f"{float(n['kappa_1']):.10f} inf"),
    (tarvolin.critical_curves, lambda n, h: f"{float(n['tangential']):.10f} {float(n['tangential']):.10f} True"),
    (tarvolin.critical_curves, lambda n, h: f"{float(n['radial']):.10f} {float(n['radial']):.10f} True"),
    (tarvolin.caustics, lambda n, h: f"0.0000000000 {float(n['radial_caustic']):.10f}"),
    (tarvolin._halo.mass_3d, lambda n, h: f"{float(n['mass_3d_5']):.14f} {float(n['mass_3d_5']):.14f}"),
    (tarvolin.halo_parameters, lambda n, h: f"{float(h['r200']):.3f} Mpc, r_s {float(h['r_s']):.1f} arcsec, "
                                            f"kappa_s {float(h['kappa_s']):.3f}"),
    # The lens system of kappa_s = 1/2, r_s = 1, shear (0.05, 0) and sheet
    # 0.1 at (1, 0): the halo's closed forms (k = 1/3, deflection m, psi)
    # and the external field's gamma1 (dx^2 - dy^2) / 2 + kappa r^2 / 2.
    (tarvolin.LensSystem.potential, lambda n, h: f"{float(n['psi_1'] + mpf('0.075')):.10f}"),
    (tarvolin.LensSystem.deflection, lambda n, h: f"{float(n['mass_1'] + mpf('0.15')):.10f} 0.0000000000"),
    (tarvolin.LensSystem.hessian, lambda n, h: f"{float(2 * n['kappa_1'] - n['mass_1'] + mpf('0.15')):.10f} "
                                               f"0.0000000000 {float(n['mass_1'] + mpf('0.05')):.10f}"),
    (tarvolin.LensSystem.convergence, lambda n, h: f"{float(n['kappa_1'] + mpf('0.1')):.10f}"),
    (tarvolin.LensSystem.shear, lambda n, h: f"{float(n['kappa_1'] - n['mass_1'] + mpf('0.05')):.10f} 0.0000000000"),
    (tarvolin.LensSystem.evaluate, lambda n, h: f"{float(n['kappa_1'] + mpf('0.1')):.10f} "
                                                f"{float(n['kappa_1'] - n['mass_1'] + mpf('0.05')):.10f}"),
    (tarvolin.LensSystem.magnification, lambda n, h: _system_mu(n)),
    # The image at (1, 0) of the source 1 - m of that halo alone.
    (tarvolin.Images, lambda n, h: f"{float(1 / ((n['kappa_1'] + n['mass_1']) * (1 - n['mass_1']))):.8f} "
                                   f"{float(n['mass_1']**2 / 2 - n['psi_1']):.8f}"),
    (tarvolin.days_per_fermat, lambda n, h: f"{float(h['days_per_arcsec2']):.6f} days"),
    (tarvolin._lens_plot.einstein_radius, lambda n, h: f"{float(n['tangential']):.10f}"),
    (tarvolin._lens_plot.default_extent, lambda n, h: f"{float(2 * n['tangential'] / mpf('0.8')):.10f}"),
    (tarvolin.__main__.main, lambda n, h: f"File size: {32 * (2 + 41 * 721)} bytes ({2 + 41 * 721} records"),
    # 32-byte records: two headers and 41 x 721 nodes.
    (tarvolin._info.describe, lambda n, h: f"File size: {32 * (2 + 41 * 721)} bytes ({2 + 41 * 721} records"),
]
if lenstronomy_profiles is not None:
    # The spherical NFW profile of Rs = 1 and alpha_Rs = 1: kappa_s = 1 / (2 m),
    # the lens of kappa_s = 1/2 scaled by 1 / m.
    _profile = lenstronomy_profiles.GNFWEllipse
    EXAMPLE_NUMBERS += [
        (_profile.lens, lambda n, h: f"{float(1 / (2 * n['mass_1'])):.10f}"),
        (_profile.function, lambda n, h: f"{float(n['psi_1'] / n['mass_1']):.10f}"),
        (_profile.hessian, lambda n, h: f"{float(2 * n['kappa_1'] / n['mass_1'] - 1):.10f} 0.0000000000 "
                                        "1.0000000000"),
        (_profile.density_lens, lambda n, h: f"{float(1 / (8 * n['mass_1'])):.10f}"),
        (_profile.mass_3d_lens, lambda n, h: f"{float(2 * mpmath_pi() * n['mass_3d_5'] / n['mass_1']):.10f}"),
    ]


@pytest.mark.parametrize("holder, text", EXAMPLE_NUMBERS, ids=[f"{h.__qualname__}-{k}" for k, (h, _) in
                                                                enumerate(EXAMPLE_NUMBERS)])
def test_example_numbers_are_the_references(holder, text, nfw, halo):
    # The examples' run checks that the package prints these; this checks
    # that what they print is the mathematics' value to the digits shown.
    want = text(nfw, halo)
    assert want in inspect.getdoc(holder), f"{holder.__qualname__}'s example does not print {want!r}"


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
    for value in OTHER_PUBLIC + ([getattr(lenstronomy_profiles, name) for name in lenstronomy_profiles.__all__
                                  if callable(getattr(lenstronomy_profiles, name))]
                                 if lenstronomy_profiles is not None else []):
        name = f"{value.__module__}.{value.__qualname__}"
        if inspect.isclass(value):
            add_class(name, value)
        else:
            found.append((name, value, "callable"))
    return found


def _cases():
    return [pytest.param(name, value, kind, id=name,
                         marks=[pytest.mark.xfail(strict=True, reason="documented elsewhere")]
                         if name in PENDING else [])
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
