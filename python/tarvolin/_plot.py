"""kappa(x) and mass(x) of a table on log-log axes, one curve per slope for a
handful of slopes spread over the table (the first and the last included).

The image goes to the name as given, in the format its extension names (PNG
for a name without one). It never replaces the table it draws, nor a
directory; a regular file is written beside its target and renamed onto it
once complete, so that a failed write leaves what was there before. Anything
else that exists (a device such as /dev/stdout, a FIFO) is written as it
is."""

import errno
import os
import stat

import numpy as np


class PlotError(Exception):
    """A table with nothing to draw, or an image that cannot be written."""


def spread(n, k):
    """k row indices spread evenly over 0 .. n-1, first and last included."""
    if n <= k:
        return list(range(n))
    if k == 1:
        return [0]
    return sorted({round(i * (n - 1) / (k - 1)) for i in range(k)})


def _label(alpha):
    return rf"$\alpha$ = {float(alpha):.6g}"


class _Target:
    """Where the image goes, checked before anything is drawn."""

    def __init__(self, table, out):
        self.name = os.fsdecode(os.fspath(out))
        try:
            self.stat = os.stat(self.name)
        except FileNotFoundError:
            self.stat = None
        except OSError as e:
            raise self.failed(e) from e
        if self.stat is not None:
            if table._is_file(self.stat) or _same_file(self.stat, table.path):
                raise PlotError(f"cannot write {self.name}: it is the table being drawn, {table.path}")
            if stat.S_ISDIR(self.stat.st_mode):
                raise self.failed(IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR)))
            # The rename would replace a file its permissions protect from us.
            if not os.access(self.name, os.W_OK):
                raise self.failed(PermissionError(errno.EACCES, os.strerror(errno.EACCES)))

    def choose_format(self, supported):
        """The format the name's extension names among `supported`, PNG for
        a name without one."""
        extension = os.path.splitext(self.name)[1][1:].lower()
        if extension and extension not in supported:
            raise PlotError(f"cannot write {self.name}: unknown image format '.{extension}' "
                            f"(known: {', '.join(sorted(supported))})")
        self.format = extension or "png"

    def failed(self, e):
        return PlotError(f"cannot write {self.name}: {getattr(e, 'strerror', None) or e}")

    def write(self, fig):
        try:
            if self.stat is not None and not stat.S_ISREG(self.stat.st_mode):
                with open(self.name, "wb") as f:
                    fig.savefig(f, format=self.format, dpi=100)
            else:
                self._replace(fig)
        except (OSError, ValueError) as e:
            raise self.failed(e) from e

    def _replace(self, fig):
        # A symbolic link stays one: the file it names is replaced.
        final = os.path.realpath(self.name)
        fd, temporary = _new_file(os.path.dirname(final))
        try:
            if self.stat is not None:
                os.fchmod(fd, stat.S_IMODE(self.stat.st_mode))
            with open(fd, "wb") as f:
                fig.savefig(f, format=self.format, dpi=100)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, final)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass  # the error that brought us here is the one to report
            raise


def _same_file(st, path):
    """Whether the os.stat result `st` is of the file now at `path` (which
    may have been replaced since the table was loaded from it)."""
    try:
        now = os.stat(path)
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


def plot(table, out, slopes=6):
    """Draws `table` (a tarvolin.Table) into the image file `out`, in the
    format its extension names (PNG without one; the name is used as given).
    PlotError when there is nothing to draw, when `out` is the table itself,
    a directory or of an unknown format, or when it cannot be written (what
    was there is then left as it was). matplotlib's own state (its backend,
    pyplot's figures) is left alone."""
    if table.nodes == 0:
        raise PlotError(f"table {table.path} has no node to plot")
    target = _Target(table, out)
    from matplotlib import colormaps
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=(11, 4.5), constrained_layout=True)
    canvas = FigureCanvasAgg(fig)
    target.choose_format(canvas.get_supported_filetypes())
    ax_kappa, ax_mass = fig.subplots(1, 2)
    rows = spread(table.n_alpha, slopes)
    colours = colormaps["viridis"](np.linspace(0.0, 0.9, len(rows)))
    drawn = 0
    for colour, i in zip(colours, rows):
        x = table.records["x"][i]
        # Log axes show positive finite values only; the rest are left out.
        for ax, y in ((ax_kappa, table.kappa[i]), (ax_mass, table.mass[i])):
            keep = np.isfinite(x) & np.isfinite(y) & (x > 0) & (y > 0)
            if keep.any():
                ax.plot(x[keep], y[keep], color=colour, label=_label(table.alpha[i]),
                        marker="." if keep.sum() < 30 else None)
                drawn += 1
    if drawn == 0:
        raise PlotError(f"table {table.path} has no positive finite value to draw on log axes")
    # The table's kappa is the convergence for kappa_s = 1/2 in the usual
    # convention (kappa_s = rho_s r_s / Sigma_cr): the labels say so.
    for ax, name in ((ax_kappa, r"$\kappa = \Sigma\,/\,(2\rho_s r_s)$"),
                     (ax_mass, r"$M_{\rm cyl}\,/\,(2\pi\rho_s r_s^3) = 2\int_0^x y\,\kappa(y)\,dy$")):
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel(r"$x = r / r_s$")
        ax.set_ylabel(name)
        ax.grid(True, which="major", alpha=0.3)
        ax.legend(fontsize="small")
    ax_kappa.set_title("convergence", fontsize="medium")
    ax_mass.set_title("mass within the cylinder of radius x", fontsize="medium")
    fig.suptitle(f"{os.path.basename(table.path)}: {table.n_alpha} slopes × {table.n_x} radii of the gNFW "
                 r"profile; $\kappa$ is the convergence for $\kappa_s = \rho_s r_s / \Sigma_{\rm cr} = 1/2$ "
                 r"(multiply by $2\kappa_s$)")
    target.write(fig)
