"""tarvolin.LensSystem: the sum of its lenses bit for bit, evaluate's names,
threads and pickling; images against an independent root search (scipy from
many starts), their delays in days against astropy's distances computed
another way and, for a spherical halo, against the closed relation of its
two images; the example fit; refusals."""

import math
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import tarvolin
from conftest import assert_bits_equal, write_accurate_table

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "fit_quad.py")
QUANTITIES = ["potential", "deflection", "hessian", "convergence", "shear", "magnification"]


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    """An accurate table over slopes 1.3 to 1.7 and radii 1e-3 to 1e3."""
    path = str(tmp_path_factory.mktemp("system") / "accurate.tab")
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    return tarvolin.load(path)


def points(n=500, span=3.0):
    k = np.arange(1, n + 1)
    return span * (2 * np.fmod(0.6180339887 * k, 1.0) - 1), span * (2 * np.fmod(0.7548776662 * k, 1.0) - 1)


def group(table):
    """A main elliptical fast halo, a spherical satellite and a shear."""
    main = tarvolin.Lens(0.35, 3.0, 1.5, q=0.7, phi=0.4, table=table)
    satellite = tarvolin.Lens(0.05, 0.3, 1.0, center=(1.6, -0.9))
    return tarvolin.LensSystem([main, satellite], shear=(0.04, -0.03))


def test_one_lens_alone_is_that_lens_bit_for_bit(table):
    x, y = points()
    for lens in (tarvolin.Lens(0.3, 2.0, 1.2, q=0.8, phi=0.3, center=(0.1, 0.2)),
                 tarvolin.Lens(0.35, 3.0, 1.5, q=0.7, phi=0.4, table=table)):
        system = tarvolin.LensSystem([lens])
        for name in QUANTITIES:
            got, want = getattr(system, name)(x, y), getattr(lens, name)(x, y)
            for g, w in zip(np.atleast_2d(got), np.atleast_2d(want)):
                assert_bits_equal(g, w, name)


def test_evaluate_names_shapes_and_threads(table):
    system = group(table)
    x, y = points(20000)
    one = system.evaluate(x, y, *QUANTITIES, threads=1)
    many = system.evaluate(x, y, *QUANTITIES, threads=4)
    assert set(one) == set(QUANTITIES)
    for name in QUANTITIES:
        for g, w in zip(np.atleast_2d(many[name]), np.atleast_2d(one[name])):
            assert_bits_equal(g, w, f"{name} on 4 threads")
        # Each quantity as its own call gives the same bits.
        for g, w in zip(np.atleast_2d(getattr(system, name)(x, y)), np.atleast_2d(one[name])):
            assert_bits_equal(g, w, f"{name} alone")
    # A point's values do not depend on the others of its call (points in
    # several chunks of the call).
    for k in (0, 2047, 2048, 5000, 19999):
        alone = system.evaluate(x[k], y[k], "deflection", "magnification")
        assert alone["magnification"] == one["magnification"][k] and alone["deflection"][1] == one["deflection"][1][k]
    # Broadcasting, and floats for scalars.
    grid = system.evaluate(x[:5, None], y[None, :7], "hessian")["hessian"]
    assert all(h.shape == (5, 7) for h in grid)
    scalar = system.evaluate(0.3, 0.2, "potential", "shear")
    assert isinstance(scalar["potential"], float) and all(isinstance(g, float) for g in scalar["shear"])
    with pytest.raises(ValueError, match="quantities"):
        system.evaluate(x, y, "kappa")


def test_pickles_with_its_lenses(table):
    system = group(table)
    again = pickle.loads(pickle.dumps(system))
    x, y = points(200)
    for g, w in zip(again.deflection(x, y), system.deflection(x, y)):
        assert_bits_equal(g, w, "deflection after pickling")
    a, b = again.images(0.05, 0.02), system.images(0.05, 0.02)
    assert_bits_equal(a.x, b.x, "image x after pickling")


def independent_roots(system, beta, extent, starts=24):
    """Roots of theta - alpha(theta) = beta by scipy's hybrid method (with the
    system's hessian as the Jacobian) from a starts x starts grid of points,
    merged within 1e-7."""
    from scipy.optimize import root

    def f(t):
        ax, ay = system.deflection(t[0], t[1])
        return [t[0] - ax - beta[0], t[1] - ay - beta[1]]

    def jac(t):
        xx, xy, yy = system.hessian(t[0], t[1])
        return [[1 - xx, -xy], [-xy, 1 - yy]]

    found = []
    for sx in np.linspace(extent[0], extent[1], starts):
        for sy in np.linspace(extent[2], extent[3], starts):
            r = root(f, [sx, sy], jac=jac, method="hybr", tol=1e-14)
            inside = extent[0] <= r.x[0] <= extent[1] and extent[2] <= r.x[1] <= extent[3]
            if r.success and inside and np.hypot(*f(r.x)) < 1e-11:
                if not any(np.hypot(r.x[0] - a, r.x[1] - b) < 1e-7 for a, b in found):
                    found.append((r.x[0], r.x[1]))
    return found


@pytest.mark.parametrize("beta", [(0.05, 0.02), (-0.11, 0.07), (0.3, -0.25), (0.9, 0.4)])
def test_images_match_an_independent_root_search(table, beta):
    system = group(table)
    extent = (-2.6, 2.6, -2.6, 2.6)
    im = system.images(*beta, extent=extent)
    roots = independent_roots(system, beta, extent)
    assert len(im) == len(roots), f"search {len(im)} images {list(zip(im.x, im.y))}, scipy {roots}"
    for a, b in roots:
        assert np.min(np.hypot(im.x - a, im.y - b)) < 1e-9
    # The magnifications and Fermat potentials are the system's at the images.
    assert_bits_equal(im.magnification, system.magnification(im.x, im.y), "magnification")
    psi = system.potential(im.x, im.y)
    assert_bits_equal(im.fermat, ((im.x - beta[0]) ** 2 + (im.y - beta[1]) ** 2) / 2 - psi, "fermat")
    assert np.all(np.diff(im.fermat) >= 0)
    assert im.delay is None


def days_per_fermat_from_comoving(z_l, z_s):
    """(1 + z_l) D_l D_s / (c D_ls) per arcsecond squared, in days, from the
    comoving distances of Planck18 (flat: D_ls = (D_C(z_s) - D_C(z_l)) / (1 + z_s)),
    c in m/s and the megaparsec in metres from astropy, 86400 s a day."""
    import astropy.constants as const
    from astropy.cosmology import Planck18

    dc_l = Planck18.comoving_distance(z_l).value  # Mpc
    dc_s = Planck18.comoving_distance(z_s).value
    d_l, d_s, d_ls = dc_l / (1 + z_l), dc_s / (1 + z_s), (dc_s - dc_l) / (1 + z_s)
    mpc = 3.0856775814913673e22  # m: the IAU parsec (648000 / pi au) times 10^6
    arcsec = math.pi / 648000.0
    return (1 + z_l) * d_l * d_s / d_ls * mpc / const.c.value / 86400.0 * arcsec**2


@pytest.mark.parametrize("z_l, z_s", [(0.1, 0.5), (0.5, 2.0), (1.0, 3.5)])
def test_days_per_fermat_against_comoving_distances(z_l, z_s):
    assert tarvolin.days_per_fermat(z_l, z_s) == pytest.approx(days_per_fermat_from_comoving(z_l, z_s), rel=1e-9)


def test_two_image_delay_of_a_spherical_halo():
    """For a spherical halo the two images lie on the source's line, at radii
    a > 0 and -b, and the delay is D (((a - beta)^2 - (b + beta)^2) / 2 -
    integral_b^a alpha(r) dr), alpha(r) = 2 kappa_s r_s deflection(r / r_s)
    (the profile's), integrated by mpmath at 30 digits."""
    import mpmath

    z_l, z_s = 0.5, 2.0
    lens = tarvolin.Lens.from_halo(m200=1e13, c200=8.0, alpha=1.6, z_lens=z_l, z_source=z_s)
    system = tarvolin.LensSystem([lens], z_lens=z_l, z_source=z_s)
    beta = 0.3
    im = system.images(beta * 0.6, beta * 0.8)
    bright = [k for k in range(len(im)) if abs(im.magnification[k]) > 0.5]
    assert len(bright) == 2
    radii = np.hypot(im.x[bright], im.y[bright])
    a, b = max(radii), min(radii)
    ks, rs = lens.kappa_s, lens.r_s
    mpmath.mp.dps = 30
    psi = mpmath.quad(lambda r: 2 * ks * rs * tarvolin.deflection(float(r) / rs, 1.6), [b, a])
    fermat = ((a - beta) ** 2 - (b + beta) ** 2) / 2 - float(psi)
    assert im.delay[0] == 0.0
    got = im.delay[bright[1]] - im.delay[bright[0]]
    assert abs(got) == pytest.approx(abs(fermat) * tarvolin.days_per_fermat(z_l, z_s), rel=1e-7)


def test_refusals(table):
    lens = tarvolin.Lens(0.3, 2.0, 1.2)
    with pytest.raises(TypeError, match=r"lenses\[1\]"):
        tarvolin.LensSystem([lens, "halo"])
    with pytest.raises(ValueError, match=r"shear\[0\]"):
        tarvolin.LensSystem([lens], shear=(math.inf, 0.0))
    with pytest.raises(ValueError, match="z_lens and z_source"):
        tarvolin.LensSystem([lens], z_lens=0.5)
    with pytest.raises(ValueError, match="z_lens < z_source"):
        tarvolin.LensSystem([lens], z_lens=0.5, z_source=0.4)
    system = tarvolin.LensSystem([lens])
    with pytest.raises(ValueError, match="box"):
        system.images(0.1, 0.0, extent=(1.0, 1.0, -1.0, 1.0))
    with pytest.raises(ValueError, match="cells"):
        system.images(0.1, 0.0, cells=1)
    with pytest.raises(ValueError, match="levels"):
        system.images(0.1, 0.0, levels=21)
    with pytest.raises(ValueError, match="core"):
        system.images(0.1, 0.0, core=-1.0)
    with pytest.raises(TypeError, match="extent"):
        system.images(0.1, 0.0, extent=(1.0, 2.0))


def test_example_fit_recovers_the_truth(tmp_path):
    path = str(tmp_path / "accurate.tab")
    write_accurate_table(path, 0.9, 131, 0.001, 721, 1.0193734859)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, EXAMPLE, path], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    rows = {line[:12].strip(): line[12:].split() for line in run.stdout.splitlines() if len(line) > 12}
    for name, tolerance in [("log10 M200", 0.1), ("alpha", 0.1), ("q", 0.05), ("gamma1", 0.02), ("beta1", 0.01)]:
        fit, truth = map(float, rows[name])
        assert abs(fit - truth) < tolerance, run.stdout
    assert "the fit's own images: 4" in run.stdout, run.stdout


def test_plot_and_lens_command_of_a_system(tmp_path):
    from conftest import png_size, run_module

    system = tarvolin.LensSystem([tarvolin.Lens(0.25, 3.0, 1.5, q=0.8)], shear=(0.05, 0.02))
    path = tmp_path / "system.png"
    tarvolin.plot_lens(system, str(path), pixels=40, size=(400, 300), source=(0.02, 0.01))
    assert png_size(path.read_bytes()) == (400, 300)
    # The marks are drawn: without the source the image differs.
    unmarked = tmp_path / "unmarked.png"
    tarvolin.plot_lens(system, str(unmarked), pixels=40, size=(400, 300))
    assert unmarked.read_bytes() != path.read_bytes()
    out = tmp_path / "cli.png"
    run = run_module("lens", "--alpha", 1.5, "--kappa-s", 0.25, "--r-s", 3.0, "--q", 0.8, "--shear", 0.05, 0.02,
                     "--source", 0.02, 0.01, "--pixels", 40, "--size", "400x300", "-o", out)
    assert run.returncode == 0, run.stderr
    assert png_size(out.read_bytes()) == (400, 300)
    bad = run_module("lens", "--alpha", 1.5, "--kappa-s", 0.25, "--r-s", 3.0, "--shear", "inf", 0.0, "-o", out)
    assert bad.returncode == 2 and "shear[0] must be finite" in bad.stderr
