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
product is positive. Only a regular file is opened as a table (a FIFO or a
device could block the reader or hand it another file's bytes), and its
headers, size and records all come from one open descriptor, so that a file
replaced meanwhile cannot mix two tables.

The interpolation takes the tables tarvolin_dump calls consistent: beyond the
loader's rule, whole counts, reserved fields of 0, nothing after the
announced records, and every node where its headers put it.

The values are not copied: `kappa` and `mass` are strided views of a
read-only numpy.memmap, and the interpolation (the C++ table_lookup, through
the extension) reads the same mapped pages. tarvolin_tab replaces a table by
renaming a new file onto it, so a loaded table keeps the values it was loaded
with. A file rewritten in place by other means shows its new bytes, and one
cut short takes the pages beyond its new end away: reading them ends the
process with SIGBUS. load(path, mmap=False) reads the records into memory
instead.

A Table pickles as its path and the digest of its records as they are when
it is pickled: unpickling loads the file again (in the same mode) and raises
TableError when its records are no longer the ones pickled. The digest of a
mapped table is kept while the file's size and times are those it was taken
under, so that a lens built over the table (which takes it at its build) pays
for the hash once, not at every build.
"""

from __future__ import annotations

import errno
import hashlib
import numbers
import os
import stat
import time
import warnings
import weakref
from typing import Any, Callable, Optional, Tuple, Union

import numpy as np

from . import _tarvolin  # type: ignore[attr-defined]  # the compiled extension has no stub

RECORD_BYTES = 32
HEADER_BYTES = 2 * RECORD_BYTES
MAX_RECORDS = 3000000
INT32_MAX = 2**31 - 1

# A mapped table's digest is kept only when the file's last change lies this
# far before the hash began: a rewrite within the same tick of the file
# system's clock leaves its times as they were (the "racily clean" files of
# git's index, Documentation/technical/racy-git.txt in git's documentation),
# so a digest taken just after a change is taken again at each use.
_RACY_NS = 1000000000

# The types of the public calls' hints: what numpy takes as an array of reals,
# and what a call gives back (a float for scalar arguments). numpy before 1.21
# has no numpy.typing.NDArray: there the hints are looser, the package the same.
try:
    import numpy.typing as npt

    ArrayLike = npt.ArrayLike
    FloatArray = npt.NDArray[np.float64]
except (ImportError, AttributeError):
    ArrayLike = Any  # type: ignore[misc]
    FloatArray = np.ndarray  # type: ignore[misc]
FloatOrArray = Union[float, FloatArray]
PathLike = Union[str, "os.PathLike[str]"]

record_dtype = np.dtype([("alpha", "<f8"), ("x", "<f8"), ("kappa", "<f8"), ("mass", "<f8")])
assert record_dtype.itemsize == RECORD_BYTES


class TableError(ValueError):
    """A file that is not a table the loader accepts.

    Raised by `tarvolin.load`, by a lens or an interpolation that needs a
    table the loader accepted but cannot interpolate, and by unpickling a
    table whose file no longer holds the pickled records. The message names
    the file and the fault. A file that cannot be opened at all raises OSError
    instead. It is a ValueError, so ``except ValueError`` catches it too.

    Examples
    --------
    >>> import os, tempfile
    >>> import tarvolin
    >>> path = os.path.join(tempfile.mkdtemp(), "empty.tab")
    >>> with open(path, "wb"):
    ...     pass
    >>> try:
    ...     tarvolin.load(path)
    ... except tarvolin.TableError as e:
    ...     print(e)
    table .../empty.tab is too short to hold its two axis headers
    """


class TableWarning(UserWarning):
    """A table that loads but holds bytes after its announced records.

    `tarvolin.load` warns with it, naming the file; the bytes after the
    records are ignored, as the C++ loader ignores them.

    Examples
    --------
    >>> import os, tempfile, warnings
    >>> import tarvolin
    >>> with open("table_src/tarvolin_accurate.tab", "rb") as f:
    ...     data = f.read()
    >>> path = os.path.join(tempfile.mkdtemp(), "longer.tab")
    >>> with open(path, "wb") as f:
    ...     _ = f.write(data + bytes(32))
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     t = tarvolin.load(path)
    >>> caught[0].category.__name__
    'TableWarning'
    """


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
                      "the bytes after them are ignored", TableWarning, stacklevel=5)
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


# What a file that is not a regular one is, in words.
_FILE_KINDS = ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
               (stat.S_ISSOCK, "a socket"))


def _open_regular(path):
    """A read-only descriptor of the regular file at `path` and its fstat.
    The open cannot block (O_NONBLOCK: a FIFO without a writer opens at once)
    and the kind of file is judged on the open descriptor, so nothing can be
    swapped in between."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        st = os.fstat(fd)
        if stat.S_ISDIR(st.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        if not stat.S_ISREG(st.st_mode):
            kind = next((name for test, name in _FILE_KINDS if test(st.st_mode)), "not a file")
            raise TableError(f"table {path} is not a regular file but {kind}")
    except BaseException:
        os.close(fd)
        raise
    return fd, st


def _read_records(f, path, count):
    """The first `count` records of the open file `f`, read into memory."""
    records = np.empty(count, dtype=record_dtype)
    view = memoryview(records).cast("B")
    done = 0
    f.seek(0)
    while done < view.nbytes:
        got = f.readinto(view[done:])
        if not got:
            raise TableError(f"table {path} was cut short while it was read")
        done += got
    return records


class _Shared:
    """What a table's callables share with it: the records and the lookup
    built over them. It refers to no Table, so that a Table and its mapping
    go as soon as the last reference to them does (no reference cycle for the
    cycle collector to find later)."""

    def __init__(self, path, mapped, file_bytes, nodes, fd=None):
        self.path = path
        self.mapped = mapped  # headers and node records
        self.file_bytes = file_bytes
        self.nodes = nodes
        self._lookup = None
        self._lookup_error = None
        # A descriptor of the mapped file, whose status tells whether its
        # bytes changed since the digest; None for records read into memory,
        # which cannot change.
        self._fd = fd
        self._digest = None  # (digest, the file's status it was taken under)
        # What the lookup was built from: the digest of the records, or the
        # file's status when that proved them unchanged since (else False).
        self._lookup_digest = None
        self._lookup_status = False
        if fd is not None:
            weakref.finalize(self, os.close, fd)

    def _status(self):
        """The mapped file's size and times (None for records in memory)."""
        if self._fd is None:
            return None
        st = os.fstat(self._fd)
        return (st.st_size, st.st_mtime_ns, st.st_ctime_ns)

    @staticmethod
    def _settled(status, began):
        """Whether `status` changes with any write after `began`: its times
        lie the margin of the file system's clock before it."""
        return status is None or (began - status[1] >= _RACY_NS and began - status[2] >= _RACY_NS)

    def _build(self):
        """A new lookup over the records, or None with the reason kept."""
        self._lookup, self._lookup_digest, self._lookup_status = None, None, False
        self._lookup_error = self._refusal()
        if self._lookup_error is None:
            status, began = self._status(), time.time_ns()
            try:
                self._lookup = _tarvolin.Lookup(self.mapped)
            except ValueError as e:
                self._lookup_error = str(e)
            else:
                self._lookup_status = status if self._settled(status, began) else False

    def lookup(self):
        """The lookup, built at the first call; None when the table cannot be
        interpolated (lookup_error says why)."""
        if self._lookup is None and self._lookup_error is None:
            self._build()
        return self._lookup

    def current_lookup(self):
        """(lookup, digest) for a lens: a lookup of the records as they are
        now and their digest. The lookup keeps its own copy of the nodes'
        logarithms, so one built before the file was rewritten in place is
        built again; (None, None) when the table cannot be interpolated."""
        if self._lookup is None and self._lookup_error is None:
            digest = self.digest()
            self._build()
            if self._lookup is not None:
                self._lookup_digest = digest
            return self._lookup, self._lookup_digest
        if self._lookup is None:
            return None, None
        digest = self.digest()
        if self._lookup_digest != digest:
            if self._lookup_digest is None and self._lookup_status is not False and \
                    self._lookup_status == self._status():
                self._lookup_digest = digest  # unchanged since the build
            else:
                self._build()
                if self._lookup is None:
                    return None, None
                self._lookup_digest = digest
        return self._lookup, digest

    def lookup_error(self):
        self.lookup()
        return self._lookup_error

    def _refusal(self):
        """Why the table is inconsistent, by the dump's rule, or None."""
        problems = _tarvolin.table_problems(self.mapped, self.file_bytes)
        # The rule is given the records the headers announce, as read_bin
        # reads them; whole records after them are counted from the size.
        held = (self.file_bytes - HEADER_BYTES) // RECORD_BYTES
        if not problems and held > self.nodes:
            problems = [f"the file holds {held} node records, {held - self.nodes} more than its headers announce"]
        return "it is inconsistent: " + "; ".join(problems) if problems else None

    def evaluate(self, quantity, x, alpha, outside, threads):
        if outside not in ("raise", "nan"):
            raise ValueError(f"outside must be 'raise' or 'nan', not {outside!r}")
        lookup = self.lookup()
        if lookup is None:
            raise TableError(f"table {self.path} cannot be interpolated: {self._lookup_error}")
        kernel = getattr(lookup, quantity)
        if outside == "nan":
            return _broadcast_call(kernel, x, alpha, threads)
        return _broadcast_call(kernel, x, alpha, threads,
                               lambda px, pa: lookup.explain(quantity, px, pa))

    def digest(self):
        """The SHA-256 of the records as they are now, which a pickled table
        and a lens built over it are checked against. Kept while the file's
        size and times stay those it was taken under (and for records in
        memory), since a pool pickles a table once per task and a sampler
        builds a lens per step."""
        status = self._status()
        if self._digest is not None and self._digest[1] == status:
            return self._digest[0]
        began = time.time_ns()
        digest = hashlib.sha256(memoryview(np.ascontiguousarray(self.mapped)).cast("B")).hexdigest()
        self._digest = (digest, status) if self._settled(status, began) else None
        return digest


class _OwnNames(type):
    """help() on a table's kappa or mass shows what the class says of itself,
    not the whole of numpy.ndarray's interface, which it inherits unchanged."""

    def __dir__(cls):
        return ["__call__"]


class NodeValues(np.ndarray):
    """The n_alpha x n_x node values of one quantity of a table.

    A read-only view of the mapped file (``t.kappa`` and ``t.mass`` of a
    `Table`), which can also be called as ``f(x, alpha)`` to interpolate
    between the nodes. Indexing and arithmetic give plain numpy arrays, so
    that a result is never mistaken for the table's own values; a pickled one
    unpickles as a plain array of the same values.

    Examples
    --------
    >>> import tarvolin
    >>> t = tarvolin.load("table_src/tarvolin_accurate.tab")
    >>> isinstance(t.kappa, tarvolin.NodeValues), t.kappa.shape == (t.n_alpha, t.n_x)
    (True, True)
    >>> type(t.kappa[0]).__name__, type(t.kappa * 2).__name__
    ('ndarray', 'ndarray')
    """

    _quantity: Optional[str] = None

    def __array_finalize__(self, obj: Any) -> None:
        self._shared = getattr(obj, "_shared", None)

    def __call__(self, x: ArrayLike, alpha: ArrayLike, *, outside: str = "raise",
                 threads: Optional[int] = None) -> FloatOrArray:
        """The table's values interpolated at radii x and slopes alpha.

        Cubic in alpha and in log x between the nodes (the C++ table_lookup),
        with numpy broadcasting of x against alpha.

        Parameters
        ----------
        x : array_like of float
            Projected radius, in units of the scale radius r_s
            (dimensionless), within the table's radius axis
            (`Table.interpolation_range`).
        alpha : array_like of float
            Inner slope of the density (dimensionless), within the table's
            slope axis; broadcast against x.
        outside : {"raise", "nan"}, optional
            What a point the table cannot give a value for (outside its grid,
            or NaN) gives: "raise" (the default) raises ValueError naming the
            first such point; "nan" gives NaN there, so that an image grid
            needs no mask.
        threads : int or None, optional
            The most threads to use (at least 1). None: the process's cores
            (os.sched_getaffinity, or OMP_NUM_THREADS when set), for large
            arrays. The values are the same bits on any number of threads.

        Returns
        -------
        float or numpy.ndarray of float64
            The interpolated values, of the broadcast shape of x and alpha;
            a float when both are scalars.

        Raises
        ------
        ValueError
            With outside="raise", a point outside the grid or NaN (the
            message names it and its index); an `outside` other than "raise"
            or "nan"; x and alpha that do not broadcast; threads below 1.
        TypeError
            x or alpha complex, masked, datetime, structured or string;
            threads not a whole number; values that are not a table's own.
        TableError
            The table loads but cannot be interpolated
            (`Table.lookup_error` says why).

        Notes
        -----
        The GIL is released during the call, and Ctrl-C stops a long one.

        Examples
        --------
        >>> import tarvolin
        >>> t = tarvolin.load("table_src/tarvolin_accurate.tab")

        The NFW halo (alpha = 1) at its scale radius, where kappa = 1/3 and
        mass = 2 (1 - log 2) = 0.6137056389 in closed form:

        >>> print(f"{t.kappa(1.0, 1.0):.9f} {t.mass(1.0, 1.0):.9f}")
        0.333333333 0.613705639
        >>> t.mass([0.1, 1.0, 10.0], 1.0).shape
        (3,)
        >>> print(t.kappa(1e6, 1.0, outside="nan"))
        nan
        """
        if self._shared is None or self._quantity is None:
            raise TypeError("these values are not a table's own kappa or mass: nothing to interpolate")
        return self._shared.evaluate(self._quantity, x, alpha, outside, threads)

    def __getitem__(self, key: Any) -> Any:
        return self.view(np.ndarray)[key]

    def __array_ufunc__(self, ufunc: Any, method: str, *inputs: Any, out: Any = None, **kwargs: Any) -> Any:
        plain = [a.view(np.ndarray) if isinstance(a, NodeValues) else a for a in inputs]
        if out is not None:
            kwargs["out"] = tuple(a.view(np.ndarray) if isinstance(a, NodeValues) else a for a in out)
        return getattr(ufunc, method)(*plain, **kwargs)

    def __array_wrap__(self, arr: Any, context: Any = None, *args: Any) -> Any:
        return np.asarray(arr).view(np.ndarray)

    def __reduce__(self) -> Any:
        return np.array(self.view(np.ndarray)).__reduce__()

    def __repr__(self) -> str:
        return repr(self.view(np.ndarray))


_CALL_OPTIONS = """

    outside="raise" raises ValueError naming the first point the table cannot
    give a value for (outside its grid, or NaN); outside="nan" gives NaN there
    instead, so that an image grid needs no mask. threads=None uses the
    process's cores (os.sched_getaffinity, or OMP_NUM_THREADS when set) for
    large arrays, threads=N at most N; the values are the same bits on any
    number of threads. The GIL is released, and Ctrl-C stops a long call."""


def _values_of(quantity: str, title: str, meaning: str) -> type:
    """The class of a table's node values of `quantity`, with its own help."""
    doc = f"""t.{quantity}: {title}.

    t.{quantity}[i, j] is the value at node (t.alpha[i], t.x[j]), read from the
    mapped file: {meaning}

    t.{quantity}(x, alpha, *, outside="raise", threads=None) interpolates between
    the nodes (cubic in alpha and log x, the C++ table_lookup), x first, with
    numpy broadcasting; a float for scalar arguments.""" + _CALL_OPTIONS + f"""

    Examples
    --------
    >>> import tarvolin
    >>> t = tarvolin.load("table_src/tarvolin_accurate.tab")
    >>> bool(t.{quantity}[2, 3] == t.records["{quantity}"][2, 3])
    True
    >>> print(f"{{t.{quantity}(t.x[3], t.alpha[2]) / t.{quantity}[2, 3]:.12f}}")
    1.000000000000
    """
    return _OwnNames(f"{quantity.capitalize()}Values", (NodeValues,),
                     {"__doc__": doc, "__module__": __name__, "_quantity": quantity})


KappaValues = _values_of("kappa", "the convergence of a table", """kappa = Sigma / (2 rho_s r_s), the
    convergence for kappa_s = rho_s r_s / Sigma_cr = 1/2 (multiply by 2 kappa_s
    for a lens).""")
MassValues = _values_of("mass", "the cylinder mass of a table", """mass =
    M_cyl / (2 pi rho_s r_s^3) = 2 * integral_0^x y kappa(y) dy, the mass
    within radius x (x times the deflection).""")


class Table:
    """A table file, mapped read-only. Build it with ``tarvolin.load(path)``.

    Parameters
    ----------
    path : str or os.PathLike
        The table file, a regular file of 32-byte records (see `load`).
    mmap : bool, optional
        True (the default): the records are memory-mapped, not copied.
        False: they are read into memory.

    Attributes
    ----------
    path : str
        The path the table was loaded from, as given.
    alpha_min, alpha_step : float
        The slope axis's first value and step, as stored.
    n_alpha, n_x : int
        The axes' node counts, as the loader reads them (count + 0.01
        truncated toward zero).
    x_min, x_factor : float
        The radius axis's first value (in units of r_s) and factor, as stored.
    nodes : int
        n_alpha * n_x.
    file_bytes : int
        The file's size when it was loaded, in bytes.
    alpha : numpy.ndarray, shape (n_alpha,)
        The slope of each row, the records' exact doubles.
    x : numpy.ndarray, shape (n_x,)
        The radius of each column, in units of r_s.
    kappa : NodeValues, shape (n_alpha, n_x)
        The convergence Sigma / (2 rho_s r_s) at each node; callable as
        ``kappa(x, alpha)`` to interpolate.
    mass : NodeValues, shape (n_alpha, n_x)
        The cylinder mass M_cyl / (2 pi rho_s r_s^3) at each node (x times
        the deflection); callable as ``mass(x, alpha)``.
    records : numpy.ndarray of record_dtype, shape (n_alpha, n_x)
        The node records as a structured array (alpha, x, kappa, mass).

    Raises
    ------
    TableError
        A file the loader refuses, or one that is not a regular file.
    OSError
        A file that cannot be opened.

    See Also
    --------
    load : the same, as a function.
    Table.deflection : the interpolated deflection.

    Notes
    -----
    Interpolation between the nodes is cubic in alpha and log x (the C++
    table_lookup), vectorised with numpy broadcasting: ``kappa(x, alpha)``,
    ``mass(x, alpha)`` and `deflection`, each with the options
    outside="raise" or "nan" and threads=None or N. A table pickles as its
    path and the digest of its records: unpickling loads the file again and
    raises TableError when its records are no longer the ones pickled.

    Examples
    --------
    >>> import tarvolin
    >>> t = tarvolin.load("table_src/tarvolin_accurate.tab")
    >>> t.n_alpha, t.n_x, t.kappa.shape
    (41, 721, (41, 721))
    >>> print(f"{t.alpha[0]:g} {t.x[0]:g}")
    0.8 0.001
    """

    alpha_min: float
    n_alpha: int
    alpha_step: float
    x_min: float
    n_x: int
    x_factor: float
    nodes: int
    alpha: FloatArray
    x: FloatArray
    records: np.ndarray
    _mapped: np.ndarray

    def __init__(self, path: PathLike, mmap: bool = True, _loaded_as: Optional[str] = None) -> None:
        self.path = os.fspath(path)
        fd, st = _open_regular(self.path)
        # For a mapped table, a descriptor of its file is kept: its status
        # says whether the mapped bytes have changed.
        try:
            kept = os.dup(fd) if mmap else None
        except BaseException:
            os.close(fd)
            raise
        try:
            with open(fd, "rb") as f:
                self._read(f, st, mmap)
        except BaseException:
            if kept is not None:
                os.close(kept)
            raise
        if kept is not None and self.nodes <= 0:  # nothing mapped
            os.close(kept)
            kept = None
        self.file_bytes = st.st_size
        # Which file this is, for a caller that must not overwrite it, and
        # where, for a process that unpickles it in another directory.
        self._identity = (st.st_dev, st.st_ino)
        self._source = os.path.abspath(self.path) if _loaded_as is None else _loaded_as
        self._mmap = bool(mmap)
        self._shared = _Shared(self.path, self._mapped, self.file_bytes, self.nodes, kept)
        self.kappa = self._node_values(KappaValues, "kappa")
        self.mass = self._node_values(MassValues, "mass")

    def _read(self, f: Any, st: os.stat_result, mmap: bool) -> None:
        """Headers, shape and records from the open file `f`."""
        head = f.read(HEADER_BYTES)
        if len(head) < HEADER_BYTES:
            raise TableError(f"table {self.path} is too short to hold its two axis headers")
        headers = np.frombuffer(head, dtype=record_dtype)
        n_alpha, n_x, nodes = _read_shape(self.path, headers, st.st_size)

        self.alpha_min = float(headers[0]["alpha"])
        self.n_alpha = n_alpha
        self.alpha_step = float(headers[0]["kappa"])
        self.x_min = float(headers[1]["alpha"])
        self.n_x = n_x
        self.x_factor = float(headers[1]["kappa"])
        self.nodes = nodes

        shape = (max(n_alpha, 0), max(n_x, 0))
        if nodes > 0:
            # Headers and nodes in one block: the lookup reads the headers too.
            if mmap:
                try:
                    self._mapped = np.memmap(f, dtype=record_dtype, mode="r", shape=(nodes + 2,))
                except ValueError as e:  # shorter than its size a moment ago
                    raise TableError(f"table {self.path} was cut short while it was loaded") from e
            else:
                self._mapped = _read_records(f, self.path, nodes + 2)
            if self._mapped[:2].tobytes() != head:
                raise TableError(f"table {self.path} was rewritten while it was loaded")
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

    def _node_values(self, kind: type, field: str) -> Any:
        v: Any = self.records[field].view(kind)
        v._shared = self._shared
        return v

    def __repr__(self) -> str:
        return (f"<tarvolin.Table {self.path!r}: {self.n_alpha} slopes x {self.n_x} radii, "
                f"alpha {self.alpha_min!r} step {self.alpha_step!r}, x {self.x_min!r} factor {self.x_factor!r}>")

    def _build_lookup(self) -> Any:
        """The table's compiled lookup, shared with tarvolin.Lens's fast way;
        None when the table cannot be interpolated (lookup_error says why)."""
        return self._shared.lookup()

    def __reduce__(self) -> Any:
        return _unpickle_table, (self.path, self._source, self._mmap, self.file_bytes, self._shared.digest())

    @property
    def lookup_error(self) -> Optional[str]:
        """None when the table can be interpolated, else why not (str)."""
        return self._shared.lookup_error()

    @property
    def interpolation_range(self) -> Optional[Tuple[Tuple[float, float], Tuple[float, float]]]:
        """((alpha_low, alpha_high), (x_low, x_high)), the end nodes of the axes
        over which kappa(x, alpha) and its kind interpolate (x in units of
        r_s); None when the table cannot be interpolated."""
        lookup = self._shared.lookup()
        if lookup is None:
            return None
        return (lookup.alpha_min, lookup.alpha_max), (lookup.x_min, lookup.x_max)

    def _is_file(self, st: os.stat_result) -> bool:
        """Whether the os.stat result `st` is of the file this table was
        loaded from (device and inode)."""
        return (st.st_dev, st.st_ino) == self._identity

    def deflection(self, x: ArrayLike, alpha: ArrayLike, *, outside: str = "raise",
                   threads: Optional[int] = None) -> FloatOrArray:
        """The deflection mass / x, interpolated at radii x and slopes alpha.

        The table's mass interpolated as ``t.mass(x, alpha)`` does, divided
        by x: the deflection of a lens with kappa_s = 1/2 and r_s = 1.

        Parameters
        ----------
        x : array_like of float
            Projected radius, in units of r_s (dimensionless), within the
            table's radius axis.
        alpha : array_like of float
            Inner slope (dimensionless), within the table's slope axis;
            broadcast against x.
        outside : {"raise", "nan"}, optional
            "raise" (the default): ValueError naming the first point outside
            the grid (or NaN); "nan": NaN there.
        threads : int or None, optional
            The most threads to use (at least 1); None: the process's cores
            (OMP_NUM_THREADS when set), for large arrays. The same bits on any
            number.

        Returns
        -------
        float or numpy.ndarray of float64
            The deflection in units of r_s, of the broadcast shape of x and
            alpha; a float when both are scalars.

        Raises
        ------
        ValueError
            With outside="raise", a point outside the grid or NaN; a bad
            `outside`; arguments that do not broadcast; threads below 1.
        TypeError
            x or alpha complex, masked, datetime, structured or string;
            threads not a whole number.
        TableError
            The table cannot be interpolated (`lookup_error` says why).

        Examples
        --------
        >>> import tarvolin
        >>> t = tarvolin.load("table_src/tarvolin_accurate.tab")
        >>> print(f"{t.deflection(2.0, 1.0) * 2.0 / t.mass(2.0, 1.0):.12f}")
        1.000000000000
        """
        return self._shared.evaluate("deflection", x, alpha, outside, threads)


def _unpickle_table(path, source, mmap, file_bytes, digest):
    """The table a pickle names, loaded again from `source` (the absolute path
    at load time); TableError when its records are not the pickled ones."""
    with warnings.catch_warnings():
        # The table warned where it was first loaded.
        warnings.simplefilter("ignore", TableWarning)
        t = Table(source, mmap, _loaded_as=source)
    if t.file_bytes != file_bytes or t._shared.digest() != digest:
        raise TableError(f"table {source} has changed since it was pickled: its records are no longer "
                         "the ones the pickle was made from")
    t.path = path
    t._shared.path = path
    return t


# Kinds of numpy array a real-valued argument may have: booleans, integers,
# floats and objects that convert to float one by one.
_REAL_KINDS = "biufO"
_KIND_NAMES = {"c": "complex", "M": "datetime64", "m": "timedelta64", "V": "structured", "U": "string",
               "S": "bytes"}


def _real(name: str, value: Any) -> float:
    """A parameter that is one real number, as a float: TypeError for
    anything else (booleans, strings, complex numbers, arrays)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def _real_array(value: Any, name: str) -> FloatArray:
    """`value` as a float64 array, refusing what would lose or invent data
    silently: a masked array (its mask), complex numbers (their imaginary
    part), dates, structured records and strings."""
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array, whose mask would be ignored: "
                        f"pass {name}.filled(numpy.nan) or the unmasked values")
    array = np.asarray(value)
    if array.dtype.kind not in _REAL_KINDS:
        kind = _KIND_NAMES.get(array.dtype.kind, str(array.dtype))
        raise TypeError(f"{name} must hold real numbers, not {kind} values ({array.dtype})")
    try:
        # Aligned too: a buffer at an odd offset (np.frombuffer) is copied.
        return np.require(array.astype(np.float64, copy=False), requirements="A")
    except (TypeError, ValueError) as e:
        raise TypeError(f"{name} must hold real numbers: {e}") from None


def _flat(array: np.ndarray, shape: Tuple[int, ...]) -> np.ndarray:
    """A broadcast argument as the kernels take it: one element when it is one
    value (never copied into a whole array), else flat over `shape`."""
    if array.size == 1:
        return array.reshape(1)
    if array.shape != shape:
        array = np.broadcast_to(array, shape)
    return np.ascontiguousarray(array).reshape(-1)


def _thread_count(threads: Optional[int]) -> int:
    """The threads a call may use: `threads` itself, or for None the cores
    the process may run on, OMP_NUM_THREADS when it is set (as for the
    generators). The kernels use one thread per few thousand points at most."""
    if threads is None:
        setting = os.environ.get("OMP_NUM_THREADS", "").split(",")[0].strip()
        if setting.isdigit() and int(setting) > 0:
            return int(setting)
        return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"threads must be None or a whole number, not {threads!r}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return min(int(threads), 1024)


def _broadcast_call(kernel: Callable[..., int], x: ArrayLike, alpha: ArrayLike, threads: Optional[int] = None,
                    explain: Optional[Callable[[float, float], str]] = None) -> FloatOrArray:
    """kernel(x, alpha, out, threads, ...) over x and alpha broadcast against
    each other; a scalar for scalar arguments. A kernel returns the index of
    the first point it refuses (or the point count). With `explain`, a refused
    point raises ValueError saying why (explain(x, alpha)) and the kernel may
    stop there; without it, refused points are NaN."""
    xa, aa = _real_array(x, "x"), _real_array(alpha, "alpha")
    shape = np.broadcast_shapes(xa.shape, aa.shape)
    out = np.empty(shape)
    flat_x, flat_a = _flat(xa, shape), _flat(aa, shape)
    count = _thread_count(threads)
    if explain is None:
        kernel(flat_x, flat_a, out.reshape(-1), count)
        return out[()] if out.ndim == 0 else out
    first = kernel(flat_x, flat_a, out.reshape(-1), count, True)
    if first < out.size:
        px, pa = float(flat_x[first if flat_x.size > 1 else 0]), float(flat_a[first if flat_a.size > 1 else 0])
        at = ""
        if out.ndim:
            at = f" at index {tuple(int(i) for i in np.unravel_index(first, shape))}"
        raise ValueError(f"point x = {px!r}, alpha = {pa!r}{at}: {explain(px, pa)}")
    return out[()] if out.ndim == 0 else out


def load(path: PathLike, mmap: bool = True) -> Table:
    """The table at `path`, memory-mapped read-only.

    Parameters
    ----------
    path : str or os.PathLike
        A table file as tarvolin_tab or tarvolin_accurate write it: 32-byte
        records of four little-endian doubles, the slope-axis header, the
        radius-axis header, then the n_alpha x n_x node records
        {alpha, x, kappa, mass}. Only a regular file is opened.
    mmap : bool, optional
        True (the default): the records are memory-mapped read-only and not
        copied. False: they are read into memory (a file rewritten or cut
        short later cannot change them).

    Returns
    -------
    Table
        The loaded table.

    Raises
    ------
    TableError
        (a ValueError) A file the loader refuses (too short, counts out of
        range, more than 3,000,000 records) or one that is not a regular
        file; the message names the file and the fault.
    OSError
        A file that cannot be opened (FileNotFoundError, PermissionError,
        IsADirectoryError).

    Warns
    -----
    TableWarning
        The file holds bytes after the records its headers announce.

    Examples
    --------
    >>> import tarvolin
    >>> t = tarvolin.load("table_src/tarvolin_accurate.tab")
    >>> t.nodes == t.n_alpha * t.n_x
    True
    >>> (a0, a1), (x0, x1) = t.interpolation_range
    >>> print(f"{a0:g} {a1:g} {x0:g} {x1:.4g}")
    0.8 1.2 0.001 1000
    """
    return Table(path, mmap)
