"""The image file a plot writes, checked before anything is drawn and written
whole or not at all: the one place where tarvolin.plot and
tarvolin.plot_lens decide what they may write over."""

import errno
import os
import stat


class PlotError(Exception):
    """Nothing to draw, or an image that cannot be written."""


class OutputFile:
    """The image file at `path`: the name as given, in the format its
    extension names (PNG without one). Refused with PlotError before anything
    is drawn: a file that is one of `inputs` (paths, or tables, whose file as
    loaded counts as well as the one now at their path; the message says "it
    is {input_label}{path}"), a directory or a name that names one (ending in
    "/", "." or ".."), a file whose permissions protect it from us (the rename
    would replace it all the same) or that grants no one write permission (for
    root too, whom os.access lets through), an unknown format, a directory
    in which the new file cannot be created. With regular_only, anything else
    that is not a regular file is refused too; without, a device or a FIFO
    (/dev/stdout) is written as it is.

    write() puts a regular file's image in a new file beside its target and
    renames it onto the target once complete, so that a failed write leaves
    what was there (and nothing else behind); a symbolic link is followed and
    a replaced file keeps its mode.

    The two plots word a directory and an unknown extension as they always
    have: regular_only says "it is a directory" where the other says the
    system's "Is a directory", and dotted_extension names the extension with
    its dot."""

    def __init__(self, path, inputs=(), input_label="the input ", regular_only=False, dotted_extension=False):
        from matplotlib.backend_bases import FigureCanvasBase

        self.name = os.fsdecode(os.fspath(path))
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

    def _check_directory(self):
        """Creates and removes a file where write() will create its own, so
        that a directory that refuses it (its permissions, a read-only file
        system, a missing directory) is found before anything is drawn."""
        try:
            fd, probe = _new_file(os.path.dirname(os.path.realpath(self.name)))
        except OSError as e:
            raise self._failed(e) from e
        os.close(fd)
        os.unlink(probe)

    def _failed(self, e):
        return PlotError(f"cannot write {self.name}: {getattr(e, 'strerror', None) or e}")

    def write(self, fig, dpi=100):
        try:
            if self.stat is not None and not stat.S_ISREG(self.stat.st_mode):
                with open(self.name, "wb") as f:
                    fig.savefig(f, format=self.format, dpi=dpi)
            else:
                self._replace(fig, dpi)
        except (OSError, ValueError) as e:
            raise self._failed(e) from e

    def _replace(self, fig, dpi):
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


def _input_path(source):
    return source.path if hasattr(source, "_is_file") else os.fspath(source)


def _is_input(st, source):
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


def _new_file(directory):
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
