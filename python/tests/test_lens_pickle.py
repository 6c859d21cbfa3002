"""A Lens pickles as its parameters, so that process pools and schedulers
can ship it to workers: the copy computes the very same bits, and a fast
lens whose table's file no longer holds the bytes it was built from is
refused where it is unpickled."""

import multiprocessing
import os
import pickle

import numpy as np
import pytest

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


def rewrite_in_place(path):
    """Every node value of the table at `path` moved up by one unit in the
    last place, written over the same file (not renamed onto it): the same
    size and axes, still an accurate table, other bytes."""
    records = np.fromfile(path, dtype=tarvolin.record_dtype)
    for field in ("kappa", "mass"):
        records[field][2:] = np.nextafter(records[field][2:], np.inf)
    with open(path, "r+b") as f:
        f.write(records.tobytes())


def test_a_fast_lens_over_a_table_rewritten_since_its_build_is_refused(tmp_path):
    # The lens keeps the slice of the bytes it was built from; a worker that
    # built it again from the new bytes would give other values without a
    # word.
    path = tmp_path / "accurate.tab"
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    lens = tarvolin.Lens(kappa_s=0.5, r_s=2.0, alpha=1.55, q=0.6, table=tarvolin.load(path))
    rewrite_in_place(path)
    data = pickle.dumps(lens)
    with pytest.raises(tarvolin.TableError, match=f"table {path} has changed since the lens was built from it"):
        pickle.loads(data)


def test_a_table_pickled_before_a_rewrite_does_not_refuse_a_lens_built_after_it(tmp_path):
    path = tmp_path / "accurate.tab"
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    table = tarvolin.load(path)
    pickle.dumps(table)
    rewrite_in_place(path)
    lens = tarvolin.Lens(kappa_s=0.5, r_s=2.0, alpha=1.55, q=0.6, table=table)
    # Unpickled here, as a worker would (a pool whose worker cannot unpickle
    # its task waits for it forever).
    copy = pickle.loads(pickle.dumps(lens))
    x, y = np.linspace(-5.0, 5.0, 9), np.linspace(-2.0, 4.0, 9)
    assert_bits_equal(copy.potential(x, y), lens.potential(x, y), "potential")


def test_the_digest_is_kept_while_the_file_is_unchanged(tmp_path, monkeypatch):
    # A sampler builds a lens per step: the table is hashed once, not per
    # lens, as long as the file's size and times show no change. The clock
    # is set a minute on, past the margin within which a change could leave
    # the times as they were, so that the digest is kept at once.
    import time

    import tarvolin._table as table_module

    path = tmp_path / "accurate.tab"
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    table = tarvolin.load(path)
    hashed = []
    sha256 = table_module.hashlib.sha256

    class Clock:
        @staticmethod
        def time_ns():
            return time.time_ns() + 60 * 10**9

    class Counting:
        @staticmethod
        def sha256(data):
            hashed.append(path)
            return sha256(data)

    monkeypatch.setattr(table_module, "time", Clock)
    monkeypatch.setattr(table_module, "hashlib", Counting)
    lenses = [tarvolin.Lens(kappa_s=0.5, r_s=2.0, alpha=1.3 + 0.01 * k, table=table) for k in range(5)]
    assert len(hashed) == 1
    # A rewrite in place moves the file's times (here set, so that the
    # change cannot fall in the clock tick of the write before it).
    rewrite_in_place(path)
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
    rebuilt = tarvolin.Lens(kappa_s=0.5, r_s=2.0, alpha=1.3, table=table)
    assert len(hashed) == 2
    with pytest.raises(tarvolin.TableError, match="has changed since the lens was built"):
        pickle.loads(pickle.dumps(lenses[0]))
    copy = pickle.loads(pickle.dumps(rebuilt))
    assert_bits_equal(copy.potential(1.0, 2.0), rebuilt.potential(1.0, 2.0), "potential")
