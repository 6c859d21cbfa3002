"""kappa(x) and mass(x) of a table on log-log axes, one curve per slope for a
handful of slopes spread over the table (the first and the last included).

The image goes to the name as given, in the format its extension names (PNG
for a name without one). It never replaces the table it draws, nor a
directory; a regular file is written beside its target and renamed onto it
once complete, so that a failed write leaves what was there before. Anything
else that exists (a device such as /dev/stdout, a FIFO) is written as it
is."""

import os

import numpy as np

from ._output import OutputFile, PlotError


def spread(n, k):
    """k row indices spread evenly over 0 .. n-1, first and last included."""
    if n <= k:
        return list(range(n))
    if k == 1:
        return [0]
    return sorted({round(i * (n - 1) / (k - 1)) for i in range(k)})


def _label(alpha):
    return rf"$\alpha$ = {float(alpha):.6g}"


def plot(table, out, slopes=6):
    """Draws `table` (a tarvolin.Table) into the image file `out`, in the
    format its extension names (PNG without one; the name is used as given).
    PlotError when there is nothing to draw, when `out` is the table itself,
    a directory or of an unknown format, or when it cannot be written (what
    was there is then left as it was). matplotlib's own state (its backend,
    pyplot's figures) is left alone."""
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
