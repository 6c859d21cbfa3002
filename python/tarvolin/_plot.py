"""kappa(x) and mass(x) of a table on log-log axes, one curve per slope for a
handful of slopes spread over the table (the first and the last included).

The image goes to the name as given, in the format its extension names (PNG
for a name without one). It never replaces the table it draws, nor a
directory; a regular file is written beside its target and renamed onto it
once complete, so that a failed write leaves what was there before. Anything
else that exists (a device such as /dev/stdout, a FIFO) is written as it
is."""

from __future__ import annotations

import os
from typing import List

import numpy as np

from ._output import OutputFile, PlotError
from ._table import PathLike, Table


def spread(n: int, k: int) -> List[int]:
    """k row indices spread evenly over 0 .. n-1, first and last included."""
    if n <= k:
        return list(range(n))
    if k == 1:
        return [0]
    return sorted({round(i * (n - 1) / (k - 1)) for i in range(k)})


def _label(alpha: float) -> str:
    return rf"$\alpha$ = {float(alpha):.6g}"


def plot(table: Table, out: PathLike, slopes: int = 6) -> None:
    """Draws a table's kappa(x) and mass(x) on log-log axes into an image file.

    One curve per slope, for a few slopes spread evenly over the table's
    slope axis (its first and last included); the figure is 1100 x 450
    pixels.

    Parameters
    ----------
    table : Table
        The table to draw (`tarvolin.load`).
    out : str or os.PathLike
        The image file, used as given, in the format its extension names
        (PNG for a name without one). A regular file is written beside it
        and renamed onto it once complete; a device or a FIFO (/dev/stdout)
        is written as it is.
    slopes : int, optional
        How many slopes to draw (default 6; all of them when the table has
        fewer), at least 1.

    Raises
    ------
    PlotError
        Nothing to draw (no node, or no positive finite value); `out` that
        is the table's own file, a directory, write-protected or of an
        unknown format; a file that cannot be written (what was there is
        then left as it was). All but the last are found before anything is
        drawn.

    See Also
    --------
    plot_lens : the maps of a lens.

    Notes
    -----
    Only the positive finite values show on log axes; the others are left
    out. matplotlib's own state (its backend, pyplot's figures) is left
    alone: the figure is drawn by Agg on its own.

    Examples
    --------
    >>> import os, tempfile, tarvolin
    >>> table = tarvolin.load("table_src/tarvolin_accurate.tab")
    >>> path = os.path.join(tempfile.mkdtemp(), "profile.png")
    >>> tarvolin.plot(table, path, slopes=3)
    >>> with open(path, "rb") as f:
    ...     head = f.read(24)
    >>> head[1:4], int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
    (b'PNG', 1100, 450)
    """
    if table.nodes == 0:
        raise PlotError(f"table {table.path} has no node to plot")
    target = OutputFile(out, inputs=[table], input_label="the table being drawn, ", dotted_extension=True)
    from matplotlib import colormaps
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=(11, 4.5), constrained_layout=True)
    FigureCanvasAgg(fig)  # drawn by Agg, whatever backend pyplot has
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
