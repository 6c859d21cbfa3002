"""Shared fixtures and helpers: tables made by the real generator, accurate
tables written from tarvolin's own profile, the size of a PNG, and the C++
reference helper (python_reference) that prints what the C++ code computes.

ctest names the programs through TARVOLIN_TAB_BIN, TARVOLIN_DUMP_BIN and
TARVOLIN_REFERENCE_BIN; a test that needs one fails when it is not set."""

import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import tarvolin


# lenstronomy, a client of the package (never its profiles' code): from
# TARVOLIN_LENSTRONOMY when set, else the project's sibling
# ../shared/peers/lenstronomy, else the installed packages.
LENSTRONOMY = os.environ.get("TARVOLIN_LENSTRONOMY") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "peers", "lenstronomy"))


def add_lenstronomy_path():
    """Puts LENSTRONOMY first on sys.path when it holds the package."""
    if os.path.isdir(os.path.join(LENSTRONOMY, "lenstronomy")) and LENSTRONOMY not in sys.path:
        sys.path.insert(0, LENSTRONOMY)


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"{variable} must name the built program (ctest sets it)")
    return path


def make_table(directory, grid):
    """The table tarvolin_tab writes for the parameter line `grid`."""
    os.makedirs(os.path.join(directory, "table_src"), exist_ok=True)
    with open(os.path.join(directory, "grid.par"), "w") as f:
        f.write(grid + "\n")
    env = dict(os.environ, TARVOLIN_DIR=str(directory), OMP_NUM_THREADS="2")
    r = subprocess.run([program("TARVOLIN_TAB_BIN"), "grid.par"], cwd=directory, env=env,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return os.path.join(directory, "table_src", "tarvolin.tab")


@pytest.fixture(scope="session")
def table55(tmp_path_factory):
    """The 55-node example: 11 slopes 0, 0.1, ..., 1 and radii 0.01 ... 100, one per decade."""
    return make_table(tmp_path_factory.mktemp("grid55"), "0 1 0.1 0.01 100 10")


@pytest.fixture(scope="session")
def table_fine(tmp_path_factory):
    """A larger grid for interpolation: 26 slopes 0, 0.1, ..., 2.5 and 25 radii
    0.001 ... 1000, four per decade."""
    return make_table(tmp_path_factory.mktemp("grid_fine"), "0 2.5 0.1 0.001 1000 1.7782794100389228")


def header(start, count, step):
    return struct.pack("<4d", start, count, step, 0.0)


def record(alpha, x, kappa, mass):
    return struct.pack("<4d", alpha, x, kappa, mass)


def _parse(word):
    return float.fromhex(word) if "0x" in word else float(word.replace("-nan", "nan"))


def _is_values(line):
    return line.lstrip("-").startswith(("0x", "nan", "inf"))


def reference(args, points=()):
    """Runs python_reference with `args`, "x alpha" lines from `points` on its
    standard input; returns (status, the rows of values it printed with %a,
    stderr). Other lines (read_bin's own) are left out."""
    text = "".join(f"{float(x).hex()} {float(a).hex()}\n" for x, a in points)
    r = subprocess.run([program("TARVOLIN_REFERENCE_BIN")] + list(args), input=text,
                       capture_output=True, text=True)
    rows = [[_parse(w) for w in line.split()] for line in r.stdout.splitlines() if _is_values(line)]
    return r.returncode, rows, r.stderr


@pytest.fixture(scope="session", autouse=True)
def matplotlib_config(tmp_path_factory):
    """One matplotlib configuration directory for the session, in this process
    and its children: the font cache is built once, outside the directories
    whose contents the tests check."""
    os.environ["MPLCONFIGDIR"] = str(tmp_path_factory.mktemp("matplotlib"))
    os.environ["MPLBACKEND"] = "Agg"


def run_module(*args, cwd=None, timeout=None):
    """python3 -m tarvolin ARGS, with this interpreter."""
    return subprocess.run([sys.executable, "-m", "tarvolin"] + [str(a) for a in args],
                          capture_output=True, text=True, cwd=cwd, timeout=timeout)


def assert_bits_equal(got, want, what):
    """Exact equality of doubles (NaN equal to NaN), the first difference
    reported with its distance in units in the last place."""
    got = np.asarray(got, dtype=np.float64)
    want = np.asarray(want, dtype=np.float64)
    assert got.shape == want.shape, what
    same = (got.view(np.uint64) == want.view(np.uint64)) | (np.isnan(got) & np.isnan(want))
    if not same.all():
        k = np.flatnonzero(~same.reshape(-1))[0]
        g, w = got.reshape(-1)[k], want.reshape(-1)[k]
        ulps = abs(int(g.view(np.int64)) - int(w.view(np.int64)))
        pytest.fail(f"{what}: {np.count_nonzero(~same)} values differ; first at {k}: "
                    f"{float(g).hex()} against {float(w).hex()} ({ulps} ulp)")


# Arguments that are not real numbers, which every call of the package
# refuses with TypeError (name, value, a fragment of the message): taken as
# floats they would lose or invent data silently.
NOT_REAL = [
    ("masked", np.ma.masked_array([1.0, 2.0], mask=[False, True]), "is a masked array"),
    ("complex", np.array([1.0 + 0.5j, 2.0]), "not complex values"),
    ("complex scalar", 1.0 + 0j, "not complex values"),
    ("datetime64", np.array(["2024-01-01"], dtype="datetime64[D]"), "not datetime64 values"),
    ("timedelta64", np.array([3], dtype="timedelta64[s]"), "not timedelta64 values"),
    ("structured", np.zeros(2, dtype=[("a", "f8"), ("b", "f8")]), "not structured values"),
    ("string", np.array(["1.5"]), "not string values"),
    ("bytes", b"1.5", "not bytes values"),
    ("objects", np.array([1.0, 1j], dtype=object), "must hold real numbers"),
]


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def write_accurate_table(path, alpha_min, n_alpha, x_min, n_x, factor):
    """An accurate table (the values of tarvolin.kappa and tarvolin.mass, which
    are gnfw's, as tarvolin_accurate writes them) at the running slopes and
    radii of its headers."""
    alphas, a = [], alpha_min
    for _ in range(n_alpha):
        alphas.append(a)
        a = a + 0.01
    xs, x = [], x_min
    for _ in range(n_x):
        xs.append(x)
        x = x * factor
    X, A = np.meshgrid(np.array(xs), np.array(alphas))
    k, m = tarvolin.kappa(X, A), tarvolin.mass(X, A)
    with open(path, "wb") as f:
        f.write(struct.pack("<4d", alpha_min, n_alpha, 0.01, 0.0))
        f.write(struct.pack("<4d", x_min, n_x, factor, 0.0))
        records = np.stack([A, X, k, m], axis=-1).astype("<f8")
        f.write(records.tobytes())
