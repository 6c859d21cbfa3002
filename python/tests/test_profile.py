"""tarvolin.kappa, mass and deflection: the C++ gnfw functions to the bit, and
the profile itself to 1e-12.

References:
- the C++ functions, printed with %a by python_reference (the same code, so
  the values must agree bit for bit);
- the alpha = 1 (NFW) closed form. With kappa(x) = x^(1 - alpha) *
  integral_0^(pi/2) sin t (x + sin t)^(alpha - 3) dt (the density
  rho_s / (r^alpha (1 + r)^(3 - alpha)) integrated along the line of sight
  z = x cot t, r = x / sin t, for r_s = 1, divided by 2 rho_s r_s), alpha = 1
  gives kappa(x) = integral_0^(pi/2) sin t / (x + sin t)^2 dt
  = (1 - F(x)) / (x^2 - 1), and mass(x) = 2 integral_0^x y kappa(y) dy
  = 2 (ln(x / 2) + F(x)), with F(x) = arccosh(1/x) / sqrt(1 - x^2) below 1,
  arccos(1/x) / sqrt(x^2 - 1) above 1 and F(1) = 1. The test checks both
  against their definitions with mpmath at 40 digits (quadrature for kappa,
  d mass / dx = 2 x kappa and mass -> 0 as x -> 0) before using them;
- for other slopes, kappa's defining integral by mpmath quadrature at 30
  digits.
"""

import mpmath
import numpy as np
import pytest

import tarvolin
from conftest import assert_bits_equal, reference


def F(x):
    x = mpmath.mpf(x)
    if x < 1:
        return mpmath.acosh(1 / x) / mpmath.sqrt(1 - x * x)
    if x > 1:
        return mpmath.acos(1 / x) / mpmath.sqrt(x * x - 1)
    return mpmath.mpf(1)


def nfw_kappa(x):
    x = mpmath.mpf(x)
    if x == 1:
        return mpmath.mpf(1) / 3
    return (1 - F(x)) / (x * x - 1)


def nfw_mass(x):
    x = mpmath.mpf(x)
    return 2 * (mpmath.log(x / 2) + F(x))


def kappa_integral(x, alpha):
    """The definition, with a break point at the integrand's peak near t ~ x."""
    x, alpha = mpmath.mpf(x), mpmath.mpf(alpha)
    f = lambda t: mpmath.sin(t) * (x + mpmath.sin(t)) ** (alpha - 3)  # noqa: E731
    points = [0, mpmath.pi / 2]
    if x < 1:
        points = [0, x / 4, x, 4 * x, mpmath.pi / 2] if 4 * x < mpmath.pi / 2 else [0, x, mpmath.pi / 2]
    return x ** (1 - alpha) * mpmath.quad(f, points)


NFW_RADII = [1e-6, 1e-4, 0.01, 0.3, 0.999, 1.0, 1.001, 2.0, 10.0, 300.0, 1e4, 1e6]


def test_the_nfw_closed_form_is_the_definition():
    with mpmath.workdps(40):
        for x in [0.001, 0.3, 0.999, 1.0, 1.001, 2.0, 50.0]:
            k = nfw_kappa(x)
            assert abs(kappa_integral(x, 1) / k - 1) < mpmath.mpf("1e-30"), x
            if x != 1.0:
                slope = mpmath.diff(nfw_mass, mpmath.mpf(x))
                assert abs(slope / (2 * x * k) - 1) < mpmath.mpf("1e-25"), x
        assert abs(nfw_mass(mpmath.mpf("1e-30"))) < mpmath.mpf("1e-55")


def relative_error(got, want):
    return abs(mpmath.mpf(got) / want - 1)


def test_the_accurate_functions_match_the_nfw_closed_form():
    x = np.array(NFW_RADII)
    k, m, d = tarvolin.kappa(x, 1.0), tarvolin.mass(x, 1.0), tarvolin.deflection(x, 1.0)
    with mpmath.workdps(40):
        for i, xi in enumerate(NFW_RADII):
            want_k, want_m = nfw_kappa(xi), nfw_mass(xi)
            assert relative_error(k[i], want_k) < 1e-12, (xi, k[i], want_k)
            assert relative_error(m[i], want_m) < 1e-12, (xi, m[i], want_m)
            assert relative_error(d[i], want_m / xi) < 1e-12, (xi, d[i])


@pytest.mark.parametrize("alpha", [-0.5, 0.0, 0.5, 1.5, 2.0, 2.5, 2.9])
def test_kappa_matches_its_integral(alpha):
    radii = [1e-4, 0.05, 1.0, 20.0, 1e5]
    got = tarvolin.kappa(np.array(radii), alpha)
    with mpmath.workdps(30):
        for xi, g in zip(radii, got):
            want = kappa_integral(xi, alpha)
            assert relative_error(g, want) < 1e-12, (xi, alpha, g, want)


def test_the_accurate_functions_are_the_cpp_ones():
    inf, nan = float("inf"), float("nan")
    rng = np.random.default_rng(11)
    x = np.concatenate([np.exp(rng.uniform(np.log(1e-6), np.log(1e6), 200)),
                        [0.0, 0.0, 0.0, 0.0, inf, inf, -1.0, nan, 1.0, 1.0, 1.0, 1e-10, 1e10, 1.0]])
    a = np.concatenate([rng.uniform(-1.0, 2.95, 200),
                        [0.5, 1.0, 2.0, 2.5, 1.0, 3.0, 1.0, 1.0, nan, inf, 3.0, 2.99, 2.99, 2.0]])
    status, rows, err = reference(["accurate"], zip(x, a))
    assert status == 0, err
    want = np.array(rows)
    assert want.shape == (x.size, 3)
    assert_bits_equal(tarvolin.kappa(x, a), want[:, 0], "kappa")
    assert_bits_equal(tarvolin.mass(x, a), want[:, 1], "mass")
    assert_bits_equal(tarvolin.deflection(x, a), want[:, 2], "deflection")
    # Scalar by scalar, the same values.
    for i in range(0, x.size, 17):
        assert_bits_equal(tarvolin.kappa(x[i], a[i]), want[i, 0], f"kappa({x[i]!r}, {a[i]!r})")


def test_points_grouped_by_slope_are_the_cpp_ones():
    # The array calls compute each chunk of points in runs of one slope, or
    # point by point when no slope repeats next to itself: a few slopes
    # shuffled over several chunks (special radii and slopes among them),
    # one slope broadcast, every slope distinct, and one radius broadcast over
    # a few slopes; on one thread and on three.
    inf, nan = float("inf"), float("nan")
    rng = np.random.default_rng(29)
    n = 2600
    x = np.exp(rng.uniform(np.log(1e-10), np.log(1e10), n))
    x[rng.choice(n, 40, replace=False)] = rng.choice([0.0, inf, -1.0, nan, 1.0], 40)
    few = rng.choice([-1.0, 0.0, -0.0, 1.0, 2.0, 2.999, 3.0, nan, inf, 1.7], n)
    cases = {"few slopes": (x, few), "one slope": (x, 2.999), "distinct slopes": (x, rng.uniform(-1.0, 2.999, n)),
             "one radius": (0.7, few)}
    for name, (xs, a) in cases.items():
        points = np.broadcast_arrays(np.asarray(xs, dtype=float), np.asarray(a, dtype=float))
        status, rows, err = reference(["accurate"], zip(*points))
        assert status == 0, err
        want = np.array(rows)
        for threads in (1, 3):
            for i, f in enumerate((tarvolin.kappa, tarvolin.mass, tarvolin.deflection)):
                assert_bits_equal(f(xs, a, threads=threads), want[:, i], f"{f.__name__}, {name}, {threads} threads")


def test_special_values():
    nan = float("nan")
    # x = 0: kappa 1 / ((1 - alpha)(2 - alpha)) below alpha = 1, mass 0.
    assert tarvolin.kappa(0.0, 0.5) == pytest.approx(1 / (0.5 * 1.5), rel=1e-15)
    assert tarvolin.kappa(0.0, 1.5) == float("inf")
    assert tarvolin.mass(0.0, 0.5) == 0.0
    assert np.isnan(tarvolin.kappa(-1.0, 1.0)) and np.isnan(tarvolin.mass(nan, 1.0))
    assert tarvolin.mass(1.0, 3.0) == float("inf")


def test_broadcasting_and_types():
    x = np.geomspace(0.01, 100, 6)
    a = np.array([[0.0], [1.0], [2.0]])
    k = tarvolin.kappa(x, a)
    assert k.shape == (3, 6) and k.dtype == np.float64
    for i in range(3):
        assert_bits_equal(k[i], tarvolin.kappa(x, float(a[i, 0])), f"row {i}")
    assert isinstance(tarvolin.kappa(1.0, 1.0), float)
    assert tarvolin.mass([1, 2], 1).tolist() == [tarvolin.mass(1.0, 1.0), tarvolin.mass(2.0, 1.0)]
    # Strided and non-contiguous arguments give the same values.
    big = np.geomspace(0.01, 100, 12)
    assert_bits_equal(tarvolin.deflection(big[::2], 0.7), tarvolin.deflection(np.array(big[::2]), 0.7), "strided")
    assert_bits_equal(tarvolin.kappa(np.asfortranarray(np.outer(big, [1, 2])), 1.2),
                      tarvolin.kappa(np.outer(big, [1, 2]), 1.2), "Fortran order")
    with pytest.raises(ValueError):
        tarvolin.kappa(np.ones(3), np.ones(4))


def test_the_kernels_write_only_into_float64():
    from tarvolin import _tarvolin

    x = np.array([1.0, 2.0])
    with pytest.raises(TypeError):
        _tarvolin.kappa(x, x, np.empty(2, dtype=np.float32))
    with pytest.raises(ValueError):
        _tarvolin.kappa(x, x, np.empty(3))
