"""The image file a plot writes, checked before anything is drawn and written
whole or not at all: the one place where tarvolin.plot and
tarvolin.plot_lens decide what they may write over."""

from __future__ import annotations

import errno
import os
import stat
from typing import Any, Iterable, Optional, Tuple, Union

# A name as os.fspath takes it.
AnyPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class PlotError(Exception):
    """Nothing to draw, or an image that cannot be written.

    `tarvolin.plot` and `tarvolin.plot_lens` raise it with a message naming
    the file or the value at fault; a file it names is left as it was.

    Parameters
    ----------
    *args : object
        The message, as for any exception.

    Examples
    --------
    A plot never writes over the table it draws:

    >>> import tarvolin
    >>> table = tarvolin.load("table_src/tarvolin_accurate.tab")
    >>> try:
    ...     tarvolin.plot(table, "table_src/tarvolin_accurate.tab")
    ... except tarvolin.PlotError as e:
    ...     print(e)
    cannot write table_src/tarvolin_accurate.tab: it is the table being drawn, table_src/tarvolin_accurate.tab
    """


class OutputFile:
    """The image file a plot writes: checked before anything is drawn, written whole or not at all.

    The name is used as given, in the format its extension names (PNG
    without one).

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The image file.
    inputs : iterable of Table, str or os.PathLike, optional
        Files that must not be written over: paths, or tables, whose file as
        loaded counts as well as the one now at their path (None entries are
        skipped).
    input_label : str, optional
        The words before an input's path in the refusal, "it is
        {input_label}{path}" (default "the input ").
    regular_only : bool, optional
        Refuse anything that exists and is not a regular file (default
        False: a device or a FIFO such as /dev/stdout is written as it is).
    dotted_extension : bool, optional
        Name an unknown extension with its dot in the refusal (default
        False).

    Attributes
    ----------
    name : str
        The path, decoded.
    format : str
        The image format: the extension, lower case, or "png".
    stat : os.stat_result or None
        What was at the path when it was checked; None for no file.

    Raises
    ------
    PlotError
        Before anything is drawn: a file that is one of `inputs`; a
        directory, or a name that names one (ending in "/", "." or "..");
        with `regular_only`, anything else that is not a regular file; a
        file whose permissions protect it from us (the rename would replace
        it all the same) or that grants no one write permission (for root
        too, whom os.access lets through); an unknown format; a directory in
        which the new file cannot be created; an empty name.

    Notes
    -----
    The two plots word a directory and an unknown extension as they always
    have: regular_only says "it is a directory" where the other says the
    system's "Is a directory", and dotted_extension names the extension with
    its dot.

    Examples
    --------
    >>> import os, tempfile
    >>> from matplotlib.figure import Figure
    >>> from tarvolin._output import OutputFile, PlotError
    >>> target = OutputFile(os.path.join(tempfile.mkdtemp(), "figure.svg"))
    >>> target.format
    'svg'
    >>> target.write(Figure(figsize=(2, 1)))
    >>> os.path.getsize(target.name) > 0
    True
    >>> try:
    ...     OutputFile(os.path.join(tempfile.mkdtemp(), "figure.xyz"))
    ... except PlotError as e:
    ...     print(e)
    cannot write .../figure.xyz: unknown image format 'xyz' (known: ...)
    """

    def __init__(self, path: AnyPath, inputs: Iterable[Any] = (), input_label: str = "the input ",
                 regular_only: bool = False, dotted_extension: bool = False) -> None:
        from matplotlib.backend_bases import FigureCanvasBase

        self.name = os.fsdecode(os.fspath(path))
        self.stat: Optional[os.stat_result]
        try:
            self.stat = os.stat(self.name)
        except FileNotFoundError:
            self.stat = None
        except OSError as e:
            raise self._failed(e) from e
        if self.stat is not None:
            for source in inputs:
                if source is not None and _is_input(self.stat, source):
                    raise PlotError(f"cannot write {self.name}: it is {input_label}{_input_path(source)}")
            if stat.S_ISDIR(self.stat.st_mode):
                if regular_only:
                    raise PlotError(f"cannot write {self.name}: it is a directory")
                raise self._failed(IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR)))
            if regular_only and not stat.S_ISREG(self.stat.st_mode):
                raise PlotError(f"cannot write {self.name}: it is not a regular file")
            if not os.access(self.name, os.W_OK):
                raise self._failed(PermissionError(errno.EACCES, os.strerror(errno.EACCES)))
            if stat.S_ISREG(self.stat.st_mode) and not self.stat.st_mode & 0o222:
                raise PlotError(f"cannot write {self.name}: it is write-protected (mode "
                                f"{stat.S_IMODE(self.stat.st_mode):04o}: no one may write it, root included)")
        elif os.path.basename(self.name) in ("", ".", ".."):
            # The write would rename onto what the name resolves to: for
            # "image.png/" that is image.png, a file the user did not name.
            if not self.name:
                raise PlotError("cannot write '': the name is empty")
            raise PlotError(f"cannot write {self.name}: a name ending in '/', '.' or '..' names a directory")
        extension = os.path.splitext(self.name)[1][1:].lower()
        supported = FigureCanvasBase.get_supported_filetypes()
        if extension and extension not in supported:
            shown = "." + extension if dotted_extension else extension
            raise PlotError(f"cannot write {self.name}: unknown image format '{shown}' "
                            f"(known: {', '.join(sorted(supported))})")
        self.format = extension or "png"
        if self.stat is None or stat.S_ISREG(self.stat.st_mode):
            self._check_directory()

    def _check_directory(self) -> None:
        """Creates and removes a file where write() will create its own, so
        that a directory that refuses it (its permissions, a read-only file
        system, a missing directory) is found before anything is drawn."""
        try:
            fd, probe = _new_file(os.path.dirname(os.path.realpath(self.name)))
        except OSError as e:
            raise self._failed(e) from e
        os.close(fd)
        os.unlink(probe)

    def _failed(self, e: BaseException) -> PlotError:
        return PlotError(f"cannot write {self.name}: {getattr(e, 'strerror', None) or e}")

    def write(self, fig: Any, dpi: float = 100) -> None:
        """Writes the figure to the file, whole or not at all.

        A regular file's image goes to a new file beside its target, renamed
        onto the target once complete: a failed write leaves what was there
        (and nothing else behind). A symbolic link is followed, and a
        replaced file keeps its mode. Anything else (a device, a FIFO) is
        written as it is.

        Parameters
        ----------
        fig : matplotlib.figure.Figure
            The figure, with a canvas that can save it (Agg).
        dpi : float, optional
            Pixels per inch of the figure's size (default 100).

        Raises
        ------
        PlotError
            The file cannot be written; the message names it and why.

        Examples
        --------
        >>> import os, tempfile
        >>> from matplotlib.figure import Figure
        >>> from tarvolin._output import OutputFile
        >>> target = OutputFile(os.path.join(tempfile.mkdtemp(), "figure.png"))
        >>> target.write(Figure(figsize=(3, 2)), dpi=50)
        >>> with open(target.name, "rb") as f:
        ...     head = f.read(24)
        >>> int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        (150, 100)
        """
        try:
            if self.stat is not None and not stat.S_ISREG(self.stat.st_mode):
                with open(self.name, "wb") as f:
                    fig.savefig(f, format=self.format, dpi=dpi)
            else:
                self._replace(fig, dpi)
        except (OSError, ValueError) as e:
            raise self._failed(e) from e

    def _replace(self, fig: Any, dpi: float) -> None:
        final = os.path.realpath(self.name)
        fd, temporary = _new_file(os.path.dirname(final))
        try:
            if self.stat is not None:
                os.fchmod(fd, stat.S_IMODE(self.stat.st_mode))
            with open(fd, "wb") as f:
                fig.savefig(f, format=self.format, dpi=dpi)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, final)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass  # the error that brought us here is the one to report
            raise


def _input_path(source: Any) -> str:
    return source.path if hasattr(source, "_is_file") else os.fspath(source)


def _is_input(st: os.stat_result, source: Any) -> bool:
    """Whether the os.stat result `st` is of the input `source`: a table (the
    file it was loaded from, or the one now at its path, which may have
    replaced it) or a path."""
    if hasattr(source, "_is_file") and source._is_file(st):
        return True
    try:
        now = os.stat(_input_path(source))
    except OSError:
        return False
    return (st.st_dev, st.st_ino) == (now.st_dev, now.st_ino)


def _new_file(directory: str) -> Tuple[int, str]:
    """A new file in `directory` (descriptor and path), created with the
    process's umask; its name is short, so that it fits wherever the
    target's does."""
    for _ in range(100):
        path = os.path.join(directory, f".tarvolin-plot-{os.urandom(6).hex()}.tmp")
        try:
            return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666), path
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no free name for a temporary file", directory)
