"""Lens.tabulated(): a lens's values from its own table, against the lens."""

import multiprocessing
import pickle

import numpy as np
import pytest

import tarvolin
from conftest import assert_bits_equal, write_accurate_table


def relative_errors(t, lens, x, y):
    """The largest relative errors of the table against the lens by the
    lens's norms: potential, deflection vector, hessian against its largest
    component."""
    p, pw = t.potential(x, y), lens.potential(x, y)
    (ax, ay), (bx, by) = t.deflection(x, y), lens.deflection(x, y)
    h, hw = np.array(t.hessian(x, y)), np.array(lens.hessian(x, y))
    return (np.max(np.abs(p - pw) / np.abs(pw)),
            np.max(np.hypot(ax - bx, ay - by) / np.hypot(bx, by)),
            np.max(np.max(np.abs(h - hw), axis=0) / np.max(np.abs(hw), axis=0)))


@pytest.fixture(scope="module")
def fast_lens(tmp_path_factory):
    path = tmp_path_factory.mktemp("tabulated") / "accurate.tab"
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    table = tarvolin.load(path)
    return tarvolin.Lens(kappa_s=0.5, r_s=2.0, alpha=1.55, q=0.6, phi=-0.3, center=(0.2, 0.1), table=table)


def test_within_the_stated_errors_of_the_lens_with_its_statuses(fast_lens):
    t = fast_lens.tabulated()
    assert isinstance(t, tarvolin.TabulatedLens) and t.summary["cells_given_back"] < t.summary["cells"]
    g = np.linspace(-9.95, 10.05, 40)
    x, y = np.meshgrid(g, g)
    errors = relative_errors(t, fast_lens, x, y)
    assert errors[0] <= 1e-8 and errors[1] <= 1e-8 and errors[2] <= 1e-6, errors
    assert sum(t.tabulates(a, b) for a, b in zip(x.ravel(), y.ravel())) > 0.9 * x.size
    # Scalars give floats; the centre and a point not finite are the lens's own.
    assert isinstance(t.convergence(1.0, 2.0), float)
    for px, py in [(0.2, 0.1), (np.nan, 1.0), (np.inf, 0.0)]:
        assert not t.tabulates(px, py)
        for name in ["potential", "deflection", "hessian", "convergence", "shear", "magnification"]:
            assert_bits_equal(getattr(t, name)(px, py), getattr(fast_lens, name)(px, py), name)


def test_an_accurate_lens_tabulates_too():
    lens = tarvolin.Lens(kappa_s=0.3, r_s=2.0, alpha=0.5, q=1.0, phi=0.4, center=(0.1, -0.2))
    x, y = np.linspace(-5.0, 5.0, 31), np.linspace(-3.0, 4.0, 31)
    errors = relative_errors(lens.tabulated(), lens, x, y)
    assert errors[0] <= 1e-8 and errors[1] <= 1e-8 and errors[2] <= 1e-6, errors


def test_pickles_as_its_lens_and_gives_the_same_bits_in_a_worker(fast_lens):
    t = fast_lens.tabulated()
    copy = pickle.loads(pickle.dumps(t))
    assert type(copy) is tarvolin.TabulatedLens and copy.lens.q == fast_lens.q
    x, y = np.linspace(-4.0, 4.0, 9), np.linspace(-1.0, 3.0, 9)
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        (part,) = pool.starmap(tarvolin.TabulatedLens.deflection, [(t, x, y)])
    assert_bits_equal(part, t.deflection(x, y), "deflection in a worker")
    # One point at a time: the bits of the batch.
    one = [t.hessian(a, b) for a, b in zip(x, y)]
    assert_bits_equal(np.array(one).T, np.array(t.hessian(x, y)), "hessian point by point")


def test_a_lens_too_flat_is_refused_by_name():
    lens = tarvolin.Lens(kappa_s=0.3, r_s=2.0, alpha=1.5, q=0.005)
    with pytest.raises(ValueError, match="q 0.005"):
        lens.tabulated()
