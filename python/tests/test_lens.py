"""tarvolin.Lens: the C++ gnfw_lens bit for bit (through lens_reference, which
prints what the C++ code computes), numpy broadcasting and scalars, the fast
way over an accurate table, and the refusals."""

import os
import subprocess
import threading

import numpy as np
import pytest

import tarvolin
from conftest import assert_bits_equal, program, write_accurate_table

FIELDS = ["potential", "ax", "ay", "psi_xx", "psi_xy", "psi_yy", "convergence", "g1", "g2", "magnification"]


def cpp_values(params, x, y, table=None):
    """The C++ lens's ten values at each point (x, y) for the parameter tuple
    (kappa_s, r_s, alpha, q, phi, x0, y0)."""
    lines = "".join(" ".join(float(v).hex() for v in (*params, a, b)) + "\n" for a, b in zip(x, y))
    args = [program("TARVOLIN_LENS_REFERENCE_BIN")] + ([table] if table else [])
    r = subprocess.run(args, input=lines, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    rows = [[float.fromhex(w) if "0x" in w else float(w.replace("-nan", "nan")) for w in line.split()]
            for line in r.stdout.splitlines() if line.lstrip("-").startswith(("0x", "nan", "inf"))]
    return np.array(rows).T


def python_values(lens, x, y):
    ax, ay = lens.deflection(x, y)
    xx, xy, yy = lens.hessian(x, y)
    g1, g2 = lens.shear(x, y)
    return [lens.potential(x, y), ax, ay, xx, xy, yy, lens.convergence(x, y), g1, g2, lens.magnification(x, y)]


POINTS_X = np.array([0.7, -2.0, 1e-4, 40.0, 0.3, 0.0, np.nan, 1e3])
POINTS_Y = np.array([0.4, 1.0, -3e-4, -25.0, 0.0, 0.0, 1.0, 2e3])


@pytest.mark.parametrize("params", [(0.3, 1.7, 1.0, 0.6, 0.4, 0.1, -0.2), (0.8, 0.5, 2.5, 0.1, -1.0, 0.0, 0.0),
                                    (0.5, 1.0, 0.3, 1.0, 0.0, 0.0, 0.0)])
def test_accurate_is_the_cpp_lens_bit_for_bit(params):
    k, r, a, q, phi, x0, y0 = params
    lens = tarvolin.Lens(kappa_s=k, r_s=r, alpha=a, q=q, phi=phi, center=(x0, y0))
    want = cpp_values(params, POINTS_X, POINTS_Y)
    for name, got, w in zip(FIELDS, python_values(lens, POINTS_X, POINTS_Y), want):
        assert_bits_equal(got, w, name)


def test_broadcasting_and_scalars():
    lens = tarvolin.Lens(kappa_s=0.4, r_s=1.0, alpha=1.5, q=0.7, phi=0.3)
    x = np.linspace(-2, 2, 5)
    y = np.array([[0.5], [1.5], [-1.0]])
    psi = lens.potential(x, y)
    assert psi.shape == (3, 5)
    ax, ay = lens.deflection(x, y)
    assert ax.shape == ay.shape == (3, 5)
    for i in range(3):
        for j in range(5):
            assert psi[i, j] == lens.potential(x[j], y[i, 0])
            assert ax[i, j] == lens.deflection(float(x[j]), float(y[i, 0]))[0]
    v = lens.convergence(0.5, 0.5)
    assert type(v) is float
    assert all(type(c) is float for c in lens.hessian(0.5, 0.5))
    assert lens.hessian(0.5, [0.5])[0].shape == (1,)
    assert type(lens.magnification(1, 2)) is float
    # NaN for a point without a value, none raised.
    assert np.isnan(lens.potential(np.nan, 0.0))
    assert np.isnan(lens.deflection(np.inf, 0.0)[0])


def test_read_only_attributes_and_repr():
    lens = tarvolin.Lens(kappa_s=0.4, r_s=2.0, alpha=1.5, q=0.7, phi=0.3, center=(1, -1))
    assert (lens.kappa_s, lens.r_s, lens.alpha, lens.q, lens.phi, lens.center, lens.table) == \
        (0.4, 2.0, 1.5, 0.7, 0.3, (1.0, -1.0), None)
    for name in ["kappa_s", "r_s", "alpha", "q", "phi", "center", "table"]:
        with pytest.raises(AttributeError):
            setattr(lens, name, 1.0)
    assert "accurate" in repr(lens) and "alpha=1.5" in repr(lens)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(kappa_s=0.0, r_s=1.0, alpha=1.0), ValueError, "kappa_s 0: must be positive and finite"),
    (dict(kappa_s=1.0, r_s=-1.0, alpha=1.0), ValueError, "r_s -1: must be positive and finite"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=3.2), ValueError, "alpha 3.2: the slope must lie in [-1, 2.999]"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, q=1.2), ValueError, "q 1.2: the axis ratio must lie in [0.001, 1]"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, q=float("nan")), ValueError, "q nan"),
    (dict(kappa_s="1", r_s=1.0, alpha=1.0), TypeError, "kappa_s must be a real number, not str"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, center=3.0), TypeError, "center must be a pair"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, table="t.tab"), TypeError, "table must be a tarvolin.Table"),
])
def test_refusals_name_the_parameter(kwargs, error, message):
    with pytest.raises(error) as e:
        tarvolin.Lens(**kwargs)
    assert message in str(e.value)


@pytest.fixture(scope="module")
def accurate_table(tmp_path_factory):
    path = os.path.join(tmp_path_factory.mktemp("lens"), "accurate.tab")
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    return path


def test_fast_way_is_the_cpp_lens_and_close_to_the_accurate(accurate_table):
    t = tarvolin.load(accurate_table)
    params = (0.7, 1.0, 1.5, 0.7, 0.4, 0.0, 0.0)
    lens = tarvolin.Lens(kappa_s=0.7, r_s=1.0, alpha=1.5, q=0.7, phi=0.4, table=t)
    assert lens.table is t and "table" in repr(lens)
    want = cpp_values(params, POINTS_X, POINTS_Y, accurate_table)
    got = python_values(lens, POINTS_X, POINTS_Y)
    for name, g, w in zip(FIELDS, got, want):
        assert_bits_equal(g, w, name)
    accurate = tarvolin.Lens(kappa_s=0.7, r_s=1.0, alpha=1.5, q=0.7, phi=0.4)
    rng = np.random.default_rng(5)
    x, y = rng.uniform(-5, 5, 500), rng.uniform(-5, 5, 500)
    fa, fb = np.array(lens.deflection(x, y)), np.array(accurate.deflection(x, y))
    assert np.max(np.hypot(*(fa - fb)) / np.hypot(*fb)) < 1e-8
    assert np.max(abs(lens.potential(x, y) / accurate.potential(x, y) - 1)) < 1e-8


def test_fast_way_refusals(accurate_table, table55):
    with pytest.raises(ValueError, match="alpha 2 lies outside the table's slope axis"):
        tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=2.0, table=tarvolin.load(accurate_table))
    # The rule's table is refused: it would give a plausible but wrong lens.
    with pytest.raises(ValueError, match="needs an accurate table"):
        tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=0.5, table=tarvolin.load(table55))


def test_threads_give_the_serial_values():
    lens = tarvolin.Lens(kappa_s=0.4, r_s=1.0, alpha=1.5, q=0.5)
    x = np.linspace(-3, 3, 400)
    serial = lens.potential(x, 0.7)
    out = [None, None]

    def run(k):
        out[k] = lens.potential(x, 0.7)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert_bits_equal(out[0], serial, "thread 0")
    assert_bits_equal(out[1], serial, "thread 1")
