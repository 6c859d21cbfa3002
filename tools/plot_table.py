#!/usr/bin/env python3
"""Plot kappa(x) and mass(x) of a tarvolin table on log-log axes.

    plot_table.py TABLE -o FILE.png [--slopes N]

Draws one curve per slope for a handful of slopes spread over the table (the
first and the last included), kappa in the left panel and mass in the right.
Needs numpy and matplotlib (Debian: python3-numpy, python3-matplotlib).
"""

import argparse
import os
import sys

import numpy as np

import matplotlib

matplotlib.use("Agg")  # files only: no display needed
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

RECORD_BYTES = 32


def fail(message):
    print(f"ERROR: {message}", file=sys.stderr)
    sys.exit(1)


def read_table(path):
    """Returns (n_alpha, n_x, nodes) with nodes an (n_alpha, n_x, 4) array of
    alpha, x, kappa, mass; refuses a file that is not a whole table."""
    try:
        raw = np.fromfile(path, dtype="<f8")
        size = os.path.getsize(path)
    except OSError as e:
        fail(f"cannot read table {path}: {e.strerror}")
    if size < 2 * RECORD_BYTES:
        fail(f"table {path} holds {size} bytes, fewer than the 64 of its two axis headers")
    if size % RECORD_BYTES:
        fail(f"table {path}: its size, {size} bytes, is not a whole number of 32-byte records")
    records = raw.reshape(-1, 4)
    counts = records[0, 1], records[1, 1]
    for name, c in zip(("slope-axis", "radius-axis"), counts):
        if not np.isfinite(c) or c != np.trunc(c):
            fail(f"table {path}: the {name} count {c!r} is not a whole number")
    n_alpha, n_x = (max(int(c), 0) for c in counts)
    found = len(records) - 2
    if n_alpha * n_x != found:
        fail(f"table {path}: its headers announce {n_alpha * n_x} node records, the file holds {found}")
    if found == 0:
        fail(f"table {path} has no node to plot")
    return n_alpha, n_x, records[2:].reshape(n_alpha, n_x, 4)


def spread(n, k):
    """k row indices spread evenly over 0 .. n-1, first and last included."""
    if n <= k:
        return list(range(n))
    return sorted({round(i * (n - 1) / (k - 1)) for i in range(k)})


def label(alpha):
    return rf"$\alpha$ = {float(alpha):.6g}"


def plot(path, out, slopes):
    n_alpha, n_x, nodes = read_table(path)
    rows = spread(n_alpha, slopes)
    fig, (ax_kappa, ax_mass) = plt.subplots(1, 2, figsize=(11, 4.6), constrained_layout=True)
    colours = plt.cm.viridis(np.linspace(0.0, 0.9, len(rows)))
    drawn = 0
    for colour, i in zip(colours, rows):
        x, kappa, mass = nodes[i, :, 1], nodes[i, :, 2], nodes[i, :, 3]
        # Log axes show positive finite values only; the rest are left out.
        for ax, y in ((ax_kappa, kappa), (ax_mass, mass)):
            keep = np.isfinite(x) & np.isfinite(y) & (x > 0) & (y > 0)
            if keep.any():
                ax.plot(x[keep], y[keep], color=colour, label=label(nodes[i, 0, 0]),
                        marker="." if keep.sum() < 30 else None)
                drawn += 1
    if drawn == 0:
        fail(f"table {path} has no positive finite value to draw on log axes")
    for ax, name in ((ax_kappa, r"convergence $\kappa(x)$"),
                     (ax_mass, r"enclosed mass $2\int_0^x y\,\kappa(y)\,dy$")):
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel(r"$x = r / r_s$")
        ax.set_ylabel(name)
        ax.grid(True, which="major", alpha=0.3)
        ax.legend(fontsize="small")
    fig.suptitle(f"{os.path.basename(path)}: {n_alpha} slopes × {n_x} radii, "
                 r"gNFW profile with $r_s = 1$, $\kappa_s = 1$")
    try:
        fig.savefig(out, dpi=100)
    except OSError as e:
        fail(f"cannot write {out}: {e.strerror}")
    plt.close(fig)


def main(argv):
    parser = argparse.ArgumentParser(description="Plot kappa(x) and mass(x) of a tarvolin table.")
    parser.add_argument("table", help="table file, as written by tarvolin_tab")
    parser.add_argument("-o", "--output", required=True, help="image to write (PNG)")
    parser.add_argument("--slopes", type=int, default=6, help="number of slopes to draw (default 6)")
    args = parser.parse_args(argv)
    if args.slopes < 1:
        parser.error("--slopes must be at least 1")
    plot(args.table, args.output, args.slopes)


if __name__ == "__main__":
    main(sys.argv[1:])
