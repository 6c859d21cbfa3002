"""The lens on a dask cluster: dask.array points give dask.arrays, computed
chunk by chunk on worker processes, with the bits of numpy points in this
process; a population of lenses through Client.map, shipped by pickling."""

import inspect

import numpy as np
import pytest

import tarvolin
from conftest import assert_bits_equal, write_accurate_table

da = pytest.importorskip("dask.array", reason="dask.array missing (Debian: python3-dask)")
distributed = pytest.importorskip("distributed", reason="dask.distributed missing (Debian: python3-distributed)")


@pytest.fixture(scope="module")
def client():
    """Two worker processes of one thread each: each chunk is computed in a
    process that knows the lens only from its pickle. A worker that dies (a
    sanitizer's report ends it) fails its task at once, rather than being
    restarted for it again and again."""
    import dask

    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                           silence_logs=40)
    with cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def lenses(tmp_path_factory):
    path = tmp_path_factory.mktemp("dask") / "accurate.tab"
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    table = tarvolin.load(path)
    return [tarvolin.Lens(kappa_s=0.3, r_s=2.0, alpha=1.5, q=0.7, phi=0.4, center=(0.1, -0.2)),
            tarvolin.Lens(kappa_s=0.5, r_s=2.0, alpha=1.55, q=0.6, phi=-0.3, center=(0.2, 0.1), table=table)]


def point_methods():
    """Every public method of Lens taking (x, y, ...), with the further
    arguments a call needs: the quantities for evaluate, nothing else."""
    calls = []
    for name, f in vars(tarvolin.Lens).items():
        if not name.startswith("_") and callable(f) and list(inspect.signature(f).parameters)[:3] == ["self", "x", "y"]:
            extra = ("potential", "deflection", "hessian", "magnification") if name == "evaluate" else ()
            calls.append((name, extra))
    assert {"potential", "deflection", "hessian", "convergence", "shear", "magnification"} <= {n for n, _ in calls}
    return calls


def grid():
    # Distinct points over +-9 r_s, the centre pixel and one beside it among
    # them (NaN and status values must travel as well as numbers).
    x, y = np.meshgrid(np.linspace(-9.0, 9.0, 31), np.linspace(-6.0, 7.0, 23))
    x[5, 7], y[5, 7] = 0.1, -0.2
    x[5, 8], y[5, 8] = 0.1 + 1e-9, -0.2
    return x, y


def leaves(value):
    if isinstance(value, dict):
        return [v for k in sorted(value) for v in leaves(value[k])]
    return list(value) if isinstance(value, tuple) else [value]


def test_dask_points_give_dask_arrays_with_the_bits_of_numpy_points(client, lenses):
    x, y = grid()
    # Uneven chunks that differ between x and y: the two are aligned first.
    dx, dy = da.from_array(x, chunks=(7, 11)), da.from_array(y, chunks=(23, 9))
    for lens in lenses:
        for name, extra in point_methods():
            got = getattr(lens, name)(dx, dy, *extra)
            got_leaves = leaves(got)
            assert all(isinstance(v, da.Array) and v.shape == x.shape for v in got_leaves), name
            # Chunk by chunk, never gathered into one.
            assert all(v.numblocks[0] >= dx.numblocks[0] and v.numblocks[1] >= dy.numblocks[1] for v in got_leaves)
            computed = client.compute(got_leaves, sync=True)
            want = leaves(getattr(lens, name)(x, y, *extra))
            assert len(computed) == len(want)
            for g, w in zip(computed, want):
                assert_bits_equal(g, w, f"{name} of {lens!r} on the cluster")
    # One side dask, broadcast against a numpy column or a float.
    lens = lenses[1]
    for dask_x, dask_y, numpy_x, numpy_y in [(da.from_array(x[:1, :], chunks=(1, 8)), y[:, :1], x[:1, :], y[:, :1]),
                                             (2.5, da.from_array(y[:, 0], chunks=5), 2.5, y[:, 0])]:
        got = lens.deflection(dask_x, dask_y)[1]
        assert isinstance(got, da.Array)
        assert_bits_equal(client.compute(got, sync=True), lens.deflection(numpy_x, numpy_y)[1], "one side dask")


class Several(tarvolin.Lens):
    """A method of evaluate's form (quantities by name, a dict of arrays and
    tuples back), whether or not Lens has evaluate yet."""

    def several(self, x, y, *quantities, scale=1.0):
        return {q: getattr(self, q)(scale * np.asarray(x), y) for q in quantities}


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_any_method_taking_x_and_y_accepts_dask_points_whatever_it_returns(lenses):
    tarvolin._dask.install(Several)
    lens = Several(*lenses[0]._values)
    x, y = grid()
    got = lens.several(da.from_array(x, chunks=(5, 16)), y, "hessian", "potential", scale=0.5)
    assert sorted(got) == ["hessian", "potential"] and len(got["hessian"]) == 3
    want = lens.several(x, y, "hessian", "potential", scale=0.5)
    for g, w in zip(leaves(got), leaves(want)):
        assert_bits_equal(g.compute(scheduler="sync"), w, "several")


def test_a_bad_argument_is_refused_at_the_call_not_at_compute(lenses):
    # As for numpy points: the error is the method's own, raised by the call.
    dx = da.ones(10, chunks=5)
    for lens in lenses:
        with pytest.raises(TypeError, match="deflection"):
            lens.deflection(dx, dx, "no such argument")


def einstein_area_and_potentials(lens):
    """What a population study computes per halo: the area of |mu| > 10 on
    a grid (a magnification cross-section) and the potential at fixed points."""
    x, y = np.meshgrid(np.linspace(-6.0, 6.0, 61), np.linspace(-6.0, 6.0, 61))
    mu = lens.magnification(x, y)
    return float(np.count_nonzero(np.abs(mu) > 10.0)) * 0.2 ** 2, lens.potential([0.5, 1.5, 3.0], [0.0, 1.0, -2.0])


def test_a_population_of_lenses_through_client_map(client, lenses):
    table = lenses[1].table
    population = [tarvolin.Lens(kappa_s=0.2 + 0.05 * k, r_s=2.0, alpha=1.4 + 0.02 * k, q=0.9 - 0.05 * k,
                                phi=0.3 * k, table=table if k % 2 else None) for k in range(6)]
    results = client.gather(client.map(einstein_area_and_potentials, population))
    for lens, (area, psi) in zip(population, results):
        want_area, want_psi = einstein_area_and_potentials(lens)
        assert area == want_area
        assert_bits_equal(psi, want_psi, f"{lens!r} through Client.map")
