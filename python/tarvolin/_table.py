"""A tarvolin table, memory-mapped, with cubic interpolation between its nodes.

The file is a run of 32-byte records of four little-endian doubles: the
slope-axis header {alpha_min, n_alpha, alpha_step, 0}, the radius-axis header
{x_min, n_x, x_factor, 0}, then node j of slope row i as record 2 + i*n_x + j,
{alpha, x, kappa, mass}. A table loads under the rules of the C++ loader
read_bin: each header count is count + 0.01 truncated toward zero, and must fit
32 bits; the node count, their product, must not be negative, nor the record
count (nodes + 2) above 3,000,000; the file must hold the records announced.
Bytes after them are ignored with a warning. One rule more, so that the nodes
form an n_alpha x n_x grid: two negative counts are refused even though their
product is positive.

The values are not copied: `kappa` and `mass` are strided views of a
read-only numpy.memmap, and the interpolation (the C++ table_lookup, through
the extension) reads the same mapped pages. tarvolin_tab replaces a table by
renaming a new file onto it, so a loaded table keeps the values it was loaded
with. A file rewritten in place by other means shows its new bytes, and one
cut short takes the pages beyond its new end away: reading them ends the
process with SIGBUS. load(path, mmap=False) reads the records into memory
instead.
"""

import os
import warnings

import numpy as np

from . import _tarvolin

RECORD_BYTES = 32
HEADER_BYTES = 2 * RECORD_BYTES
MAX_RECORDS = 3000000
INT32_MAX = 2**31 - 1

record_dtype = np.dtype([("alpha", "<f8"), ("x", "<f8"), ("kappa", "<f8"), ("mass", "<f8")])
assert record_dtype.itemsize == RECORD_BYTES


class TableError(ValueError):
    """A file that is not a table the loader accepts; the message names the
    file and the fault. (A file that cannot be opened raises OSError.)"""


class TableWarning(UserWarning):
    """A table that loads but holds bytes after its announced records."""


def _axis_count(slacked):
    """The loader's 32-bit count of a header count plus its slack, or None when
    its truncation does not fit 32 bits (NaN and infinities included)."""
    if not (-2147483649.0 < slacked < 2147483648.0):
        return None
    return int(slacked)  # int() truncates toward zero


def _fmt_g(v):
    """A double as C's %g prints it."""
    return "%g" % v


def _read_shape(path, headers, file_bytes):
    """(n_alpha, n_x, nodes) from the two header records, or TableError."""
    n_alpha = _axis_count(float(headers[0]["x"]) + 0.01)
    if n_alpha is None:
        raise TableError(f"table {path}: slope-axis count {_fmt_g(headers[0]['x'])} is out of range")
    n_x = _axis_count(0.01 + float(headers[1]["x"]))
    if n_x is None:
        raise TableError(f"table {path}: radius-axis count {_fmt_g(headers[1]['x'])} is out of range")
    nodes = n_alpha * n_x
    if nodes < 0:
        raise TableError(f"table {path}: axis counts {n_alpha} and {n_x} give a negative number of nodes")
    if nodes > INT32_MAX - 2:
        raise TableError(f"table {path}: axis counts {n_alpha} and {n_x} give more nodes than a 32-bit count holds")
    if nodes + 2 > MAX_RECORDS:
        raise TableError(f"table {path}: {nodes} node records are more than the loader holds "
                         f"({MAX_RECORDS} records, headers included): Need to increase output array size!!!")
    if nodes > 0 and n_alpha < 0:
        raise TableError(f"table {path}: axis counts {n_alpha} and {n_x} are both negative: "
                         "their nodes form no grid")
    have = (file_bytes - HEADER_BYTES) // RECORD_BYTES
    if have < nodes:
        raise TableError(f"table {path} is too short: its headers announce {nodes} node records, "
                         f"the file holds {have}")
    if file_bytes > HEADER_BYTES + RECORD_BYTES * nodes:
        warnings.warn(f"table {path} holds more than the {nodes} node records its headers announce; "
                      "the bytes after them are ignored", TableWarning, stacklevel=3)
    return n_alpha, n_x, nodes


def _running_axis(start, count, step, combine):
    """The axis values as the generator forms them: start, then step applied
    in succession (a running sum or product), count values."""
    out = np.empty(max(count, 0))
    v = start
    for k in range(out.size):
        out[k] = v
        v = combine(v, step)
    return out


class NodeValues(np.ndarray):
    """The n_alpha x n_x node values of one quantity, a read-only view of the
    mapped file, which can also be called as f(x, alpha) to interpolate.

    Indexing and arithmetic give plain numpy arrays, so that a result is never
    mistaken for the table's own values."""

    def __array_finalize__(self, obj):
        self._interpolate = getattr(obj, "_interpolate", None)

    def __call__(self, x, alpha):
        if self._interpolate is None:
            raise TypeError("these values are not a table's own kappa or mass: nothing to interpolate")
        return self._interpolate(x, alpha)

    def __getitem__(self, key):
        return self.view(np.ndarray)[key]

    def __array_ufunc__(self, ufunc, method, *inputs, out=None, **kwargs):
        plain = [a.view(np.ndarray) if isinstance(a, NodeValues) else a for a in inputs]
        if out is not None:
            kwargs["out"] = tuple(a.view(np.ndarray) if isinstance(a, NodeValues) else a for a in out)
        return getattr(ufunc, method)(*plain, **kwargs)

    def __array_wrap__(self, arr, context=None, *args):
        return np.asarray(arr).view(np.ndarray)

    def __repr__(self):
        return repr(self.view(np.ndarray))


class Table:
    """A table file, mapped read-only. Build it with tarvolin.load(path).

    Header values (as stored, counts as the loader reads them):
      alpha_min, n_alpha, alpha_step   the slope axis
      x_min, n_x, x_factor             the radius axis
      nodes                            n_alpha * n_x
    Axes and values, the records' exact doubles:
      alpha   (n_alpha,)   the slope of each row
      x       (n_x,)       the radius of each column
      kappa   (n_alpha, n_x)   convergence at each node
      mass    (n_alpha, n_x)   x times the deflection at each node
      records (n_alpha, n_x)   the node records as a structured array
    Interpolation between the nodes (cubic in alpha and log x, the C++
    table_lookup), vectorised with numpy broadcasting:
      kappa(x, alpha), mass(x, alpha), deflection(x, alpha)
    """

    def __init__(self, path, mmap=True):
        self.path = os.fspath(path)
        with open(self.path, "rb") as f:
            file_bytes = os.fstat(f.fileno()).st_size
            head = f.read(HEADER_BYTES)
        if len(head) < HEADER_BYTES:
            raise TableError(f"table {self.path} is too short to hold its two axis headers")
        headers = np.frombuffer(head, dtype=record_dtype)
        n_alpha, n_x, nodes = _read_shape(self.path, headers, file_bytes)

        self.alpha_min = float(headers[0]["alpha"])
        self.n_alpha = n_alpha
        self.alpha_step = float(headers[0]["kappa"])
        self.x_min = float(headers[1]["alpha"])
        self.n_x = n_x
        self.x_factor = float(headers[1]["kappa"])
        self.nodes = nodes
        self.file_bytes = file_bytes

        shape = (max(n_alpha, 0), max(n_x, 0))
        if nodes > 0:
            # Headers and nodes in one block: the lookup reads the headers too.
            if mmap:
                self._mapped = np.memmap(self.path, dtype=record_dtype, mode="r", shape=(nodes + 2,))
            else:
                self._mapped = self._read(nodes + 2)
            self.records = self._mapped[2:].reshape(shape)
            self.alpha = np.array(self.records["alpha"][:, 0])
            self.x = np.array(self.records["x"][0, :])
        else:
            # No node record: nothing to map, and the axes are the running
            # values the headers describe.
            self._mapped = np.array(headers)
            self.records = np.empty(shape, dtype=record_dtype)
            self.alpha = _running_axis(self.alpha_min, n_alpha, self.alpha_step, lambda a, s: a + s)
            self.x = _running_axis(self.x_min, n_x, self.x_factor, lambda a, s: a * s)
        self._mapped.flags.writeable = False
        self.alpha.flags.writeable = False
        self.x.flags.writeable = False
        self.records.flags.writeable = False

        self.kappa = self._node_values("kappa", self._kappa)
        self.mass = self._node_values("mass", self._mass)
        self._lookup = None
        self._lookup_error = None

    def _read(self, count):
        with open(self.path, "rb") as f:
            records = np.fromfile(f, dtype=record_dtype, count=count)
        if records.size != count:
            raise TableError(f"table {self.path} is too short: it was cut short while it was read")
        return records

    def _node_values(self, field, interpolate):
        v = self.records[field].view(NodeValues)
        v._interpolate = interpolate
        return v

    def __repr__(self):
        return (f"<tarvolin.Table {self.path!r}: {self.n_alpha} slopes x {self.n_x} radii, "
                f"alpha {self.alpha_min!r} step {self.alpha_step!r}, x {self.x_min!r} factor {self.x_factor!r}>")

    @property
    def lookup_error(self):
        """None when the table can be interpolated, else why not."""
        self._build_lookup()
        return self._lookup_error

    @property
    def interpolation_range(self):
        """((alpha_low, alpha_high), (x_low, x_high)), the end nodes of the axes
        over which kappa(x, alpha) and its kind interpolate; None when the
        table cannot be interpolated."""
        lookup = self._build_lookup()
        if lookup is None:
            return None
        return (lookup.alpha_min, lookup.alpha_max), (lookup.x_min, lookup.x_max)

    def _build_lookup(self):
        if self._lookup is None and self._lookup_error is None:
            try:
                self._lookup = _tarvolin.Lookup(self._mapped)
            except ValueError as e:
                self._lookup_error = str(e)
        return self._lookup

    def _evaluate(self, quantity, x, alpha):
        lookup = self._build_lookup()
        if lookup is None:
            raise TableError(f"table {self.path} cannot be interpolated: {self._lookup_error}")
        return _broadcast_call(getattr(lookup, quantity), x, alpha, lookup.explain)

    def _kappa(self, x, alpha):
        return self._evaluate("kappa", x, alpha)

    def _mass(self, x, alpha):
        return self._evaluate("mass", x, alpha)

    def deflection(self, x, alpha):
        """mass / x interpolated at (x, alpha), the table's deflection."""
        return self._evaluate("deflection", x, alpha)


def _broadcast_call(kernel, x, alpha, explain=None):
    """kernel(x, alpha, out) over x and alpha broadcast against each other, as
    flat contiguous float64 arrays; a scalar for scalar arguments. A kernel
    returns the index of the first point it refuses (or the point count), and
    `explain(x, alpha)` says why it refused that point."""
    xb, ab = np.broadcast_arrays(np.asarray(x, dtype=np.float64), np.asarray(alpha, dtype=np.float64))
    out = np.empty(xb.shape)
    flat_x = np.ascontiguousarray(xb).reshape(-1)
    flat_a = np.ascontiguousarray(ab).reshape(-1)
    first = kernel(flat_x, flat_a, out.reshape(-1))
    if explain is not None and first < flat_x.size:
        px, pa = float(flat_x[first]), float(flat_a[first])
        at = ""
        if xb.ndim:
            at = f" at index {tuple(int(i) for i in np.unravel_index(first, xb.shape))}"
        raise ValueError(f"point x = {px!r}, alpha = {pa!r}{at}: {explain(px, pa)}")
    return out[()] if out.ndim == 0 else out


def load(path, mmap=True):
    """The table at `path`, memory-mapped read-only (read into memory with
    mmap=False); TableError (a ValueError) naming the file and the fault for a
    file the loader refuses, OSError for one that cannot be opened."""
    return Table(path, mmap)
