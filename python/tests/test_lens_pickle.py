"""A Lens pickles as its parameters, so that process pools and schedulers
can ship it to workers: the copy computes the very same bits."""

import multiprocessing
import pickle

import numpy as np

import tarvolin
from conftest import assert_bits_equal, write_accurate_table


def assert_workers_agree(lens, method, x, y):
    """The lens's method in fresh interpreters (spawn), which know the lens
    only from its pickle, gives the bits it gives here."""
    chunks = [(lens, x[k::2], y[k::2]) for k in range(2)]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        parts = pool.starmap(getattr(tarvolin.Lens, method), chunks)
    for (_, cx, cy), part in zip(chunks, parts):
        assert_bits_equal(part, getattr(lens, method)(cx, cy), method + " in a worker")


def test_a_lens_pickles_and_travels_to_worker_processes():
    lens = tarvolin.Lens(kappa_s=0.3, r_s=2.0, alpha=1.5, q=0.7, phi=0.4, center=(0.1, -0.2))
    copy = pickle.loads(pickle.dumps(lens))
    assert type(copy) is tarvolin.Lens and copy is not lens
    names = ["kappa_s", "r_s", "alpha", "q", "phi", "center", "table"]
    assert [getattr(copy, n) for n in names] == [getattr(lens, n) for n in names]
    x, y = np.linspace(-4.0, 4.0, 9), np.linspace(-1.0, 3.0, 9)
    for method in ["potential", "hessian"]:
        assert_bits_equal(getattr(copy, method)(x, y), getattr(lens, method)(x, y), method)
    assert_workers_agree(lens, "deflection", x, y)


def test_a_fast_lens_pickles_with_its_table(tmp_path):
    # The table travels by its path and is mapped again in the worker; the
    # copy must take the fast way over the same nodes, not the accurate way.
    path = tmp_path / "accurate.tab"
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    lens = tarvolin.Lens(kappa_s=0.5, r_s=2.0, alpha=1.55, q=0.6, phi=-0.3, center=(0.2, 0.1),
                         table=tarvolin.load(path))
    copy = pickle.loads(pickle.dumps(lens))
    assert isinstance(copy.table, tarvolin.Table) and copy.table is not lens.table
    assert copy.table.path == lens.table.path
    # Inside the table's radii (xi from 0.001 to about 1000 r_s) and outside
    # them (the centre pixel, one beside it, a far pixel), where the fast way
    # calls the accurate one.
    x = np.concatenate([np.linspace(-9.0, 9.0, 11), [0.2, 0.2 + 1e-4, 4000.0]])
    y = np.concatenate([np.linspace(-4.0, 5.0, 11), [0.1, 0.1, -3000.0]])
    for method in ["potential", "deflection", "hessian", "magnification"]:
        assert_bits_equal(getattr(copy, method)(x, y), getattr(lens, method)(x, y), method)
    assert_workers_agree(lens, "hessian", x, y)
