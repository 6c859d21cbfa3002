"""tarvolin.load: the table as the C++ loader reads it, memory-mapped, and its
interpolation, which is the C++ table_lookup's to the bit."""

import os
import shutil
import struct
import subprocess
import sys
import warnings

import numpy as np
import pytest

import tarvolin
from conftest import assert_bits_equal, header, record, reference


def running(start, step, n, combine):
    out, v = [], start
    for _ in range(n):
        out.append(v)
        v = combine(v, step)
    return out


def test_loads_the_55_node_example(table55):
    t = tarvolin.load(table55)
    assert (t.alpha_min, t.n_alpha, t.alpha_step) == (0.0, 11, 0.1)
    assert (t.x_min, t.n_x, t.x_factor) == (0.01, 5, 10.0)
    assert t.nodes == 55
    assert t.file_bytes == 1824
    # The axes are the running sum and product the generator forms, bit for
    # bit (the last slope is 0.9999999999999999, not 1).
    assert_bits_equal(t.alpha, running(0.0, 0.1, 11, lambda a, s: a + s), "alpha axis")
    assert_bits_equal(t.x, running(0.01, 10.0, 5, lambda a, s: a * s), "x axis")
    assert t.alpha[-1] == 0.9999999999999999
    # kappa and mass are the file's doubles, row by row.
    raw = np.fromfile(table55, dtype="<f8")[8:].reshape(11, 5, 4)
    assert t.kappa.shape == t.mass.shape == (11, 5)
    assert_bits_equal(t.kappa, raw[:, :, 2], "kappa")
    assert_bits_equal(t.mass, raw[:, :, 3], "mass")
    assert_bits_equal(t.records["alpha"], raw[:, :, 0], "alpha of every record")
    # Values from tarvolin_dump's summary of the same table.
    assert t.kappa[0, 4] == 9.76816396967488e-05
    assert t.mass[10, 4] == 7.950629626012981


def test_values_are_mapped_not_copied(table55, tmp_path):
    path = tmp_path / "mapped.tab"
    shutil.copy(table55, path)
    t = tarvolin.load(path)
    # Strided views of the 32-byte records, read-only.
    assert t.kappa.strides == (5 * 32, 32)
    assert not t.kappa.flags.writeable and not t.mass.flags.writeable
    with pytest.raises(ValueError):
        t.kappa[0, 0] = 1.0
    base = t.kappa
    while base is not None and not isinstance(base, np.memmap):
        base = base.base
    assert isinstance(base, np.memmap)
    # A change to the file shows through: the pages are the file's.
    with open(path, "r+b") as f:
        f.seek(64 + 32 * (2 * 5 + 3) + 16)
        f.write(struct.pack("<d", 12.5))
    assert t.kappa[2, 3] == 12.5
    assert tarvolin.load(path).kappa[2, 3] == 12.5


def test_a_regenerated_table_leaves_a_loaded_one_as_it_was(tmp_path):
    from conftest import make_table

    path = make_table(tmp_path, "0 1 0.5 0.1 10 10")
    t = tarvolin.load(path)
    before = np.array(t.kappa), t.kappa(2.0, 0.25)
    assert make_table(tmp_path, "1 2 0.5 0.1 10 10") == path
    assert tarvolin.load(path).alpha[0] == 1.0
    assert_bits_equal(t.kappa, before[0], "the loaded table's kappa")
    assert t.kappa(2.0, 0.25) == before[1]


def test_read_into_memory_on_request(table55, tmp_path):
    path = tmp_path / "copied.tab"
    shutil.copy(table55, path)
    t = tarvolin.load(path, mmap=False)
    mapped = tarvolin.load(table55)
    assert_bits_equal(t.kappa, mapped.kappa, "kappa")
    assert_bits_equal(t.mass, mapped.mass, "mass")
    assert not t.kappa.flags.writeable
    assert t.kappa(0.5, 0.25) == mapped.kappa(0.5, 0.25)
    # Rewriting, and even emptying, the file changes nothing loaded so.
    path.write_bytes(b"")
    assert t.kappa[2, 3] == mapped.kappa[2, 3]
    assert t.mass(3.0, 0.75) == mapped.mass(3.0, 0.75)


def test_node_values_index_and_compute_as_plain_arrays(table55):
    t = tarvolin.load(table55)
    assert type(t.kappa[0]) is np.ndarray
    assert type(t.kappa * 2) is np.ndarray
    assert type(np.asarray(t.kappa)) is np.ndarray
    assert isinstance(t.kappa[1, 2], float)
    assert float(t.kappa.max()) == 4.298915530175148


def _outcome(text):
    """("loads", nodes, warns) or ("refuses", text) from a case's outcome field."""
    if text.startswith("refuses "):
        return ("refuses", text[len("refuses "):])
    words = text.split(", ")
    assert words[0].startswith("loads ") and words[1:] in ([], ["warns"]), f"not an outcome: {text}"
    return ("loads", int(words[0][len("loads "):]), words[1:] == ["warns"])


def loader_cases():
    """The loaders' shared cases of header counts and file lengths,
    tests/table/loader_cases.txt (its head describes the fields; read_bin's
    C++ test reads it too), which ctest names through TARVOLIN_LOADER_CASES:
    (what, the file's bytes, read_bin's outcome, tarvolin.load's outcome)."""
    path = os.environ.get("TARVOLIN_LOADER_CASES")
    if not path or not os.path.isfile(path):
        pytest.fail("TARVOLIN_LOADER_CASES must name tests/table/loader_cases.txt (ctest sets it)")
    cases = []
    for line in open(path):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        f = [w.strip() for w in line.split("|")]
        assert len(f) in (6, 7), f"loader_cases.txt: not a case: {line}"
        nodes, cut = int(f[3]), int(f[4])
        contents = header(0.0, float(f[1]), 0.1) + header(0.01, float(f[2]), 10.0)
        contents += b"".join(record(0.1 * k, 1.0 + k, 1.0 / (k + 1), -0.5 * k) for k in range(nodes))
        contents = contents[:len(contents) - cut]
        cases.append((f[0], contents, _outcome(f[5]), _outcome(f[6] if len(f) == 7 else f[5])))
    assert len(cases) >= 40
    return cases


def test_the_shared_cases_of_counts_and_lengths(tmp_path):
    for k, (what, contents, _, outcome) in enumerate(loader_cases()):
        path = tmp_path / f"case{k}.tab"
        path.write_bytes(contents)
        if outcome[0] == "loads":
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                t = tarvolin.load(path)
            nodes, warns = outcome[1:]
            assert (t.path, t.nodes) == (str(path), nodes), what
            assert t.records.tobytes() == contents[64:64 + 32 * nodes], f"{what}: not the file's records"
            warned = [str(w.message) for w in caught if issubclass(w.category, tarvolin.TableWarning)]
            assert warned == ([f"table {path} holds more than the {nodes} node records its headers announce; "
                               "the bytes after them are ignored"] if warns else []), what
            continue
        with pytest.raises(tarvolin.TableError) as caught:
            tarvolin.load(path)
        message = str(caught.value)
        assert str(path) in message, what
        assert outcome[1] in message, f"{what}: {message}"
        assert isinstance(caught.value, ValueError)


def test_read_bin_decides_the_shared_cases_as_the_table_says(tmp_path):
    # The C++ loader on the files built here, as its own test expects.
    for k, (what, contents, outcome, _) in enumerate(loader_cases()):
        path = tmp_path / f"case{k}.tab"
        path.write_bytes(contents)
        status, rows, err = reference(["read_bin", str(path)])
        assert (status == 0) == (outcome[0] == "loads"), f"{what}: read_bin says {rows} {err}"


def test_the_loader_limit_is_3000000_records(tmp_path):
    # 2,999,998 nodes load (a sparse file: the pages are never touched).
    path = tmp_path / "largest.tab"
    with open(path, "wb") as f:
        f.write(header(0.0, 2999998.0, 0.1) + header(1.0, 1.0, 2.0))
        f.truncate(64 + 32 * 2999998)
    t = tarvolin.load(path)
    assert t.nodes == 2999998 and t.kappa.shape == (2999998, 1)
    path.write_bytes(header(0.0, 2999999.0, 0.1) + header(1.0, 1.0, 2.0))
    with pytest.raises(tarvolin.TableError, match="Need to increase output array size"):
        tarvolin.load(path)


def test_counts_read_with_their_slack(table55, tmp_path):
    path = tmp_path / "slacked.tab"
    good = open(table55, "rb").read()
    path.write_bytes(header(0.0, 10.995, 0.1) + header(0.01, 4.99, 10.0) + good[64:])
    t = tarvolin.load(path)
    assert (t.n_alpha, t.n_x, t.kappa.shape) == (11, 5, (11, 5))
    # 1.98 reads as 1: one row, and the records after it are ignored.
    path.write_bytes(header(0.0, 1.98, 0.1) + header(0.01, 5.0, 10.0) + good[64:])
    with pytest.warns(tarvolin.TableWarning, match="holds more than the 5 node records"):
        t = tarvolin.load(path)
    assert t.kappa.shape == (1, 5)
    assert_bits_equal(t.kappa[0], tarvolin.load(table55).kappa[0], "the first row")


def test_trailing_bytes_warn(table55, tmp_path):
    path = tmp_path / "trailing.tab"
    path.write_bytes(open(table55, "rb").read() + b"x")
    with pytest.warns(tarvolin.TableWarning, match=f"table {path} holds more than the 55 node records"):
        t = tarvolin.load(path)
    assert t.nodes == 55
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tarvolin.load(table55)  # a whole table does not warn


def test_a_table_without_nodes(tmp_path):
    path = tmp_path / "empty.tab"
    path.write_bytes(header(0.5, 0.0, 0.25) + header(0.01, 3.0, 10.0))
    t = tarvolin.load(path)
    assert t.nodes == 0 and t.kappa.shape == (0, 3) and t.alpha.size == 0
    assert_bits_equal(t.x, running(0.01, 10.0, 3, lambda a, s: a * s), "running radii")
    assert t.interpolation_range is None
    with pytest.raises(tarvolin.TableError, match=f"table {path} cannot be interpolated"):
        t.kappa(1.0, 0.5)


def test_a_missing_file_raises_oserror(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        tarvolin.load(tmp_path / "absent.tab")
    assert caught.value.filename == str(tmp_path / "absent.tab")


def grid_points(t, rng, n):
    """Points spread over the grid (log-uniform in x), its nodes and its ends."""
    (a0, a1), (x0, x1) = t.interpolation_range
    x = np.exp(rng.uniform(np.log(x0), np.log(x1), n))
    a = rng.uniform(a0, a1, n)
    nodes_x, nodes_a = np.meshgrid(t.x, t.alpha)
    mid_x = np.sqrt(t.x[:-1] * t.x[1:])  # between nodes, on every row
    mx, ma = np.meshgrid(mid_x, t.alpha)
    return (np.concatenate([x, nodes_x.ravel(), mx.ravel(), [x0, x1, x0, x1]]),
            np.concatenate([a, nodes_a.ravel(), ma.ravel(), [a0, a0, a1, a1]]))


@pytest.mark.parametrize("table", ["table55", "table_fine"])
def test_interpolation_is_the_cpp_lookup(table, request):
    path = request.getfixturevalue(table)
    t = tarvolin.load(path)
    x, a = grid_points(t, np.random.default_rng(7), 400)
    status, rows, err = reference(["lookup", path], zip(x, a))
    assert status == 0, err
    want = np.array(rows)
    assert want.shape == (x.size, 3)
    assert not np.isnan(want).any()
    assert_bits_equal(t.kappa(x, a), want[:, 0], "kappa")
    assert_bits_equal(t.mass(x, a), want[:, 1], "mass")
    assert_bits_equal(t.deflection(x, a), want[:, 2], "deflection")


def test_interpolation_gives_the_nodes(table_fine):
    t = tarvolin.load(table_fine)
    x, a = np.meshgrid(t.x, t.alpha)
    assert_bits_equal(t.kappa(x, a), t.kappa, "kappa on the nodes")
    assert_bits_equal(t.mass(x, a), t.mass, "mass on the nodes")
    assert_bits_equal(t.deflection(x, a), t.mass / t.x, "deflection on the nodes")


def test_interpolation_broadcasts(table_fine):
    t = tarvolin.load(table_fine)
    x = np.array([0.002, 0.3, 1.0, 7.5, 900.0])
    a = np.array([[0.05], [1.0], [2.45]])
    got = t.kappa(x, a)
    assert got.shape == (3, 5)
    for i in range(3):
        for j in range(5):
            assert got[i, j] == t.kappa(float(x[j]), float(a[i, 0]))
    # Scalars give a float; lists and integers are taken as float64.
    assert isinstance(t.mass(1.0, 0.5), float)
    assert t.kappa([1, 10], 1).tolist() == [t.kappa(1.0, 1.0), t.kappa(10.0, 1.0)]
    assert t.kappa(np.float32(0.5), 0.5) == t.kappa(float(np.float32(0.5)), 0.5)
    assert t.kappa(np.empty((0, 4)), 0.5).shape == (0, 4)


def test_points_outside_the_grid_are_refused(table_fine):
    from tarvolin._info import number

    t = tarvolin.load(table_fine)
    (a0, a1), (x0, x1) = t.interpolation_range
    assert (a0, x0) == (0.0, 0.001) and x1 == t.x[-1] and a1 == t.alpha[-1]
    slopes = f"the slope axis, from {number(a0)} to {number(a1)}"
    radii = f"the radius axis, from {number(x0)} to {number(x1)}"
    cases = [
        # (x, alpha, the message: the first point refused, where, and why)
        ([1.0, 2.0, 1500.0, 0.0001], 0.5, f"point x = 1500.0, alpha = 0.5 at index (2,): x 1500 lies outside {radii}"),
        ([[1.0, 0.0001]], 0.5, f"point x = 0.0001, alpha = 0.5 at index (0, 1): x 0.0001 lies outside {radii}"),
        (1.0, [[0.5], [2.75]], f"point x = 1.0, alpha = 2.75 at index (1, 0): alpha 2.75 lies outside {slopes}"),
        (0.5, -0.25, f"point x = 0.5, alpha = -0.25: alpha -0.25 lies outside {slopes}"),
        ([1.0, float("nan")], 0.5, "point x = nan, alpha = 0.5 at index (1,): "),
    ]
    for x, a, message in cases:
        for f in (t.kappa, t.mass, t.deflection):
            with pytest.raises(ValueError) as caught:
                f(x, a)
            assert str(caught.value).startswith(message), str(caught.value)


def test_a_table_the_lookup_refuses_still_loads(table55, tmp_path):
    # A node record whose radius is not the one its headers walk to loads as
    # read_bin loads it, but cannot be interpolated.
    good = open(table55, "rb").read()
    path = tmp_path / "moved.tab"
    path.write_bytes(good[:64 + 32 * 7 + 8] + struct.pack("<d", 0.5) + good[64 + 32 * 7 + 16:])
    t = tarvolin.load(path)
    assert t.kappa[3, 2] == tarvolin.load(table55).kappa[3, 2]
    assert t.x[0] == tarvolin.load(table55).x[0]
    assert t.lookup_error
    with pytest.raises(tarvolin.TableError) as caught:
        t.kappa(1.0, 0.5)
    assert f"table {path} cannot be interpolated: {t.lookup_error}" == str(caught.value)


def test_the_lookup_keeps_its_mapping_alive(table_fine):
    # The extension holds the mapped records: with every other reference to the
    # mapping gone, its pages stay mapped.
    import gc

    from tarvolin import _tarvolin

    want = tarvolin.load(table_fine).kappa(np.array([2.0, 0.01]), 1.25)
    lookup = _tarvolin.Lookup(np.memmap(table_fine, dtype=tarvolin.record_dtype, mode="r"))
    gc.collect()
    out = np.empty(2)
    assert lookup.kappa(np.array([2.0, 0.01]), np.array([1.25, 1.25]), out) == 2
    assert_bits_equal(out, want, "kappa through a lookup whose mapping has no other owner")


def test_headers_and_records_come_from_one_open_file(table55, table_fine, tmp_path, monkeypatch):
    # The file is replaced (renamed onto, as tarvolin_tab does) after the
    # headers are read and before the records are: the table must be the
    # one whose headers were read, whole, not the other file's records
    # under those headers or an error that names no file.
    import tarvolin._table as table_module

    for mmap in (True, False):
        for other in (table_fine, str(tmp_path / "short.tab")):
            (tmp_path / "short.tab").write_bytes(open(table55, "rb").read()[:64 + 32 * 3])
            path = tmp_path / "replaced.tab"
            shutil.copy(table55, path)
            read_shape = table_module._read_shape

            def replace_then_read_shape(*args):
                shutil.copy(other, tmp_path / "new.tab")
                os.replace(tmp_path / "new.tab", path)
                return read_shape(*args)

            monkeypatch.setattr(table_module, "_read_shape", replace_then_read_shape)
            t = tarvolin.load(path, mmap=mmap)
            monkeypatch.setattr(table_module, "_read_shape", read_shape)
            want = tarvolin.load(table55)
            assert (t.n_alpha, t.n_x, t.file_bytes) == (11, 5, 1824), (mmap, other)
            assert_bits_equal(t.records["kappa"], want.kappa, f"kappa, mmap={mmap}, replaced by {other}")
            assert t.kappa(0.5, 0.25) == want.kappa(0.5, 0.25)


@pytest.mark.parametrize("kind", ["fifo", "character device", "directory"])
def test_only_a_regular_file_is_opened(kind, tmp_path):
    # A FIFO without a writer would block the open forever: the load runs in
    # a child with a deadline, so that the fault fails the test.
    import subprocess
    import sys

    path = {"fifo": tmp_path / "fifo.tab", "character device": "/dev/null", "directory": tmp_path}[kind]
    if kind == "fifo":
        os.mkfifo(path)
    script = ("import sys, tarvolin\ntry:\n    tarvolin.load(sys.argv[1])\n"
              "except (tarvolin.TableError, OSError) as e:\n    print(type(e).__name__, e)\n")
    r = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    want = {"fifo": f"TableError table {path} is not a regular file but a FIFO",
            "character device": "TableError table /dev/null is not a regular file but a character device",
            "directory": f"IsADirectoryError [Errno 21] Is a directory: '{path}'"}[kind]
    assert r.stdout == want + "\n"


def test_a_table_is_freed_without_the_cycle_collector(table55):
    # Loads that are dropped at once must not keep their files open until a
    # collection: with the collector off, neither the table nor a descriptor
    # may outlive its last reference.
    import gc
    import weakref

    def open_descriptors():
        return len(os.listdir("/proc/self/fd"))

    gc.collect()
    gc.disable()
    try:
        before = open_descriptors()
        for _ in range(200):
            t = tarvolin.load(table55)
            t.kappa(0.5, 0.5)
        gone = weakref.ref(t)
        del t
        assert gone() is None, "a Table lives on in a reference cycle"
        assert open_descriptors() == before
        # Its values keep their own reference: they still interpolate.
        kappa = tarvolin.load(table55).kappa
        assert kappa(0.5, 0.5) == tarvolin.load(table55).kappa(0.5, 0.5)
    finally:
        gc.enable()


def test_outside_nan_gives_nan_where_raise_raises(table_fine):
    t = tarvolin.load(table_fine)
    (a0, a1), (x0, x1) = t.interpolation_range
    x = np.array([[0.0, x0 / 2, 1.0, x1 * 2, float("nan"), 5.0]])
    alpha = np.array([[1.0], [a1 + 1.0], [a0]])
    inside = np.isfinite(x) & (x >= x0) & (x <= x1) & (alpha <= a1) & np.ones_like(x, dtype=bool)
    for name, f in (("kappa", t.kappa), ("mass", t.mass), ("deflection", t.deflection)):
        got = f(x, alpha, outside="nan")
        assert got.shape == (3, 6)
        assert np.isnan(got[~inside]).all()
        xs, alphas = np.broadcast_arrays(x, alpha)
        assert_bits_equal(got[inside], f(xs[inside], alphas[inside]), f"{name} inside the grid")
        with pytest.raises(ValueError, match="index \\(0, 0\\)"):
            f(x, alpha)
        assert np.isnan(f(0.0, 1.0, outside="nan"))
        with pytest.raises(ValueError, match="outside must be 'raise' or 'nan', not 'clip'"):
            f(1.0, 1.0, outside="clip")


def test_interpolation_refuses_what_the_dump_calls_inconsistent(table55, tmp_path):
    # One rule for the dump and the interpolation: every table here is
    # judged by tarvolin_dump --at and by the package, with the same reasons.
    import subprocess

    from conftest import program, record

    good = open(table55, "rb").read()
    cases = {
        "sound": good,
        "slacked_counts": header(0.0, 10.995, 0.1) + header(0.01, 4.99, 10.0) + good[64:],
        "reserved_field": struct.pack("<4d", 0.0, 11.0, 0.1, 1.0) + good[32:],
        "trailing_bytes": good + b"xyz",
        "extra_record": good + good[-32:],
        "misplaced_node": good[:64 + 32 * 7 + 8] + struct.pack("<d", 0.5) + good[64 + 32 * 7 + 16:],
        "one_bad_row": header(0.0, 1.0, 0.1) + header(0.01, 5.0, 10.0) + record(0.0, 0.01, 1.0, 1.0) * 5,
    }
    for name, contents in cases.items():
        path = tmp_path / f"{name}.tab"
        path.write_bytes(contents)
        r = subprocess.run([program("TARVOLIN_DUMP_BIN"), "--at", "0.5", "0.5", str(path)],
                           capture_output=True, text=True)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarvolin.TableWarning)
            t = tarvolin.load(path)
        if r.returncode == 0:
            assert t.lookup_error is None, f"{name}: {t.lookup_error}"
            continue
        lines = r.stderr.splitlines()
        assert lines[0] == f"ERROR: table {path} is inconsistent:", f"{name}: {r.stderr}"
        assert t.lookup_error == "it is inconsistent: " + "; ".join(line.strip() for line in lines[1:]), name
        with pytest.raises(tarvolin.TableError, match="cannot be interpolated: it is inconsistent"):
            t.kappa(0.5, 0.5)


def test_a_table_pickles_by_its_path(table55, table_fine, tmp_path):
    import pickle

    path = tmp_path / "shipped.tab"
    shutil.copy(table_fine, path)
    for mmap in (True, False):
        t = tarvolin.load(path, mmap=mmap)
        data = pickle.dumps(t)
        assert len(data) < 1000, "the records are not in the pickle"
        u = pickle.loads(data)
        assert u.path == t.path and u._mmap == mmap
        assert_bits_equal(u.kappa, t.kappa, "unpickled kappa")
        assert u.mass(3.0, 1.5) == t.mass(3.0, 1.5)
        # The file replaced meanwhile: the pickle no longer names these values.
        shutil.copy(table55, tmp_path / "new.tab")
        os.replace(tmp_path / "new.tab", path)
        with pytest.raises(tarvolin.TableError, match=f"table {path} has changed since it was pickled"):
            pickle.loads(data)
        shutil.copy(table_fine, path)
    # The node values alone pickle as a plain array of their values.
    k = pickle.loads(pickle.dumps(tarvolin.load(path).kappa))
    assert type(k) is np.ndarray
    assert_bits_equal(k, tarvolin.load(path).kappa, "pickled node values")


def _kappa_in_worker(args):
    t, x, alpha = args
    return t.kappa(x, alpha)


def test_a_process_pool_ships_a_table(table_fine, tmp_path, monkeypatch):
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor

    # The workers start elsewhere: the table is found by its absolute path.
    monkeypatch.chdir(os.path.dirname(table_fine))
    t = tarvolin.load(os.path.basename(table_fine))
    monkeypatch.chdir(tmp_path)
    rng = np.random.default_rng(3)
    parts = [(t, np.exp(rng.uniform(np.log(0.001), np.log(1000), 500)), rng.uniform(0.0, 2.5, 500))
             for _ in range(4)]
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        got = list(pool.map(_kappa_in_worker, parts))
    for (_, x, alpha), g in zip(parts, got):
        assert_bits_equal(g, t.kappa(x, alpha), "kappa from a worker")


def test_help_describes_the_callables(table55):
    import pydoc

    t = tarvolin.load(table55)
    for values, words in ((t.kappa, "the convergence for kappa_s = rho_s r_s / Sigma_cr = 1/2"),
                          (t.mass, "the mass within radius x")):
        text = pydoc.render_doc(values, renderer=pydoc.plaintext)
        assert words in " ".join(text.replace("|", " ").split()), text
        assert 'outside="nan"' in text and "threads" in text
        assert "argmax" not in text, "help lists numpy's own methods"


def test_a_table_reaching_alpha_3_interpolates_between_its_finite_rows(tmp_path):
    # The accurate profile's mass is infinite from alpha = 3 on, so a table
    # reaching it holds infinite nodes: between finite rows the lookup takes a
    # stencil of finite nodes (a value, no error); where every stencil holds
    # one, it refuses, or gives NaN when asked to.
    slopes, radii = 6, 26
    path = tmp_path / "to_alpha_3.tab"
    body = [header(2.8, slopes, 0.05), header(0.1, radii, 1.2)]
    alpha = 2.8
    for _ in range(slopes):
        x = 0.1
        for _ in range(radii):
            body.append(record(alpha, x, tarvolin.kappa(x, alpha), tarvolin.mass(x, alpha)))
            x = 1.2 * x
        alpha = alpha + 0.05
    path.write_bytes(b"".join(body))
    t = tarvolin.load(str(path))
    assert np.isinf(t.mass[-1]).all() and np.isfinite(t.mass[:-2]).all()
    # The last row, 3.05, is infinite (the one before is 2.999999999999999):
    # at alpha 2.96 the end stencil holds it, the stencil one row lower does
    # not. Within 1e-3 of the profile on this coarse grid, and finite, which
    # was the fault.
    assert abs(t.mass(0.5, 2.96) / tarvolin.mass(0.5, 2.96) - 1) < 1e-3
    assert np.isfinite(t.kappa(0.5, 3.02))
    with pytest.raises(ValueError, match="mass that is not finite"):
        t.mass(0.5, 3.02)
    assert np.isnan(t.mass([0.5, 1.0], 3.02, outside="nan")).all()


# Looks up many points of the table in argv[1] and prints a digest of the
# values' bits; "looking up" goes to standard error first, so that a note the
# process's instruction-set choice writes is seen to come from the lookup.
_LOOKUP_DIGEST = """
import hashlib, sys
import numpy as np
import tarvolin
t = tarvolin.load(sys.argv[1])
(a0, a1), (x0, x1) = t.interpolation_range
rng = np.random.default_rng(5)
x = np.exp(rng.uniform(np.log(x0), np.log(x1), 4099))
a = rng.uniform(a0, a1, 4099)
print("looking up", file=sys.stderr, flush=True)
print(hashlib.sha256(b"".join(f(x, a).tobytes() for f in (t.kappa, t.mass, t.deflection))).hexdigest())
"""


def test_the_lookup_honours_the_simd_setting_with_the_same_bits(table_fine):
    runs = {}
    for setting in ("portable", "avx2", "avx512", "auto", "fast"):
        env = {k: v for k, v in os.environ.items() if k not in ("TARVOLIN_POW", "TARVOLIN_MATH")}
        env["TARVOLIN_SIMD"] = setting
        r = subprocess.run([sys.executable, "-c", _LOOKUP_DIGEST, table_fine], env=env, capture_output=True,
                           text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        runs[setting] = r
    assert len({r.stdout for r in runs.values()}) == 1, {s: r.stdout for s, r in runs.items()}
    assert runs["portable"].stderr == "looking up\n"
    assert runs["fast"].stderr == ("looking up\ntarvolin: TARVOLIN_SIMD=fast is not one of portable, avx2, avx512, "
                                   "auto; using portable\n")
    for s in ("avx2", "avx512"):
        assert runs[s].stderr in ("looking up\n",
                                  f"looking up\ntarvolin: TARVOLIN_SIMD={s}: this CPU cannot run it; using portable\n")
