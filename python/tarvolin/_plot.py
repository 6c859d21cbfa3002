"""kappa(x) and mass(x) of a table on log-log axes, one curve per slope for a
handful of slopes spread over the table (the first and the last included)."""

import os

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


def plot(table, out, slopes=6):
    """Draws `table` (a tarvolin.Table) into the image file `out` (PNG, or the
    format its extension names); PlotError when there is nothing to draw or
    the file cannot be written."""
    import matplotlib

    matplotlib.use("Agg")  # files only: no display needed
    import matplotlib.pyplot as plt

    if table.nodes == 0:
        raise PlotError(f"table {table.path} has no node to plot")
    rows = spread(table.n_alpha, slopes)
    fig, (ax_kappa, ax_mass) = plt.subplots(1, 2, figsize=(11, 4.5), constrained_layout=True)
    try:
        colours = plt.cm.viridis(np.linspace(0.0, 0.9, len(rows)))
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
        for ax, name in ((ax_kappa, r"convergence $\kappa(x)$"),
                         (ax_mass, r"enclosed mass $2\int_0^x y\,\kappa(y)\,dy$")):
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.set_xlabel(r"$x = r / r_s$")
            ax.set_ylabel(name)
            ax.grid(True, which="major", alpha=0.3)
            ax.legend(fontsize="small")
        fig.suptitle(f"{os.path.basename(table.path)}: {table.n_alpha} slopes × {table.n_x} radii, "
                     r"gNFW profile with $r_s = 1$, $\kappa_s = 1$")
        try:
            fig.savefig(out, dpi=100)
        except OSError as e:
            raise PlotError(f"cannot write {out}: {e.strerror}") from e
    finally:
        plt.close(fig)
