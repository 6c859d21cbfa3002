"""Maps of a lens: convergence, deflection, shear and magnification on a grid
of the image plane, with the critical curves and caustics drawn over each."""

import math
import os

import numpy as np

from ._critical import caustics, critical_curves, evaluate
from ._output import OutputFile, PlotError


def einstein_radius(kappa_s, r_s, alpha):
    """The radius xi_E (in the unit of r_s) inside which the mean convergence
    of the spherical lens is 1: 2 kappa_s deflection(xi_E / r_s) / (xi_E / r_s)
    = 1. The mean convergence falls with radius, so the root is unique; NaN
    when the mean is below 1 everywhere (the bound of 1e-10 r_s included)."""
    from . import deflection

    def excess(u):
        return 2.0 * kappa_s * deflection(u, alpha) / u - 1.0

    low, high = -10.0, 10.0  # log10 of xi / r_s
    if not excess(10.0**low) > 0.0:
        return math.nan
    if excess(10.0**high) > 0.0:
        return math.inf
    for _ in range(100):
        mid = 0.5 * (low + high)
        if excess(10.0**mid) > 0.0:
            low = mid
        else:
            high = mid
    return r_s * 10.0 ** (0.5 * (low + high))


def default_extent(lens):
    """Half the side of the default map, in the lens's unit: twice the
    Einstein radius along the major axis (xi_E / sqrt q), or twice r_s along
    it for a lens without one; for a LensSystem, its image search's default
    box for a source at its first halo's centre."""
    if hasattr(lens, "lenses"):
        c = _centre(lens)
        x_min, x_max = lens._kernel.default_box(*c)[:2]
        return (x_max - x_min) / 2.0
    xi_e = einstein_radius(lens.kappa_s, lens.r_s, lens.alpha)
    scale = xi_e if math.isfinite(xi_e) and xi_e > 0.0 else lens.r_s
    return 2.0 * scale / math.sqrt(lens.q)


def _centre(lens):
    """The map's centre: the lens's, or a system's first halo's (its external
    field's without halos)."""
    if hasattr(lens, "lenses"):
        return tuple(float(c) for c in (lens.lenses[0].center if lens.lenses else lens.center))
    return tuple(float(c) for c in lens.center)


def _masked(values, positive=False):
    keep = np.isfinite(values)
    if positive:
        keep &= values > 0
    return np.ma.masked_array(values, ~keep)


def _maps(lens, xs, ys, threads):
    """The four maps on the grid of xs and ys, the deflection field, and
    det A, from one call of each of hessian, deflection and convergence."""
    gx, gy = np.meshgrid(xs, ys)
    fxx, fxy, fyy = evaluate(lens.hessian, gx, gy, threads)
    ax, ay = evaluate(lens.deflection, gx, gy, threads)
    kappa = evaluate(lens.convergence, gx, gy, threads)
    det = (1.0 - fxx) * (1.0 - fyy) - fxy * fxy
    with np.errstate(divide="ignore", invalid="ignore"):
        mu = 1.0 / det
    shear = np.hypot(0.5 * (fxx - fyy), fxy)
    return dict(kappa=kappa, deflection=np.hypot(ax, ay), shear=shear, mu=mu), (gx, gy, ax, ay), det


def _draw(fig, axes, lens, maps, field, curves, images, box, unit, marks=None):
    import matplotlib.colors as colors
    import matplotlib.patheffects as effects

    label = f" [{unit}]" if unit else ""
    panels = [
        ("convergence $\\kappa$", _masked(maps["kappa"], positive=True), dict(cmap="viridis", norm=colors.LogNorm())),
        ("deflection $|\\alpha|$" + label, _masked(maps["deflection"]), dict(cmap="magma")),
        ("shear $|\\gamma|$", _masked(maps["shear"], positive=True), dict(cmap="plasma", norm=colors.LogNorm())),
        # Symmetric-log: the sign is the image's parity, the size runs to infinity at the critical curves.
        ("magnification $\\mu$", _masked(maps["mu"]),
         dict(cmap="RdBu_r", norm=colors.SymLogNorm(linthresh=1.0, vmin=-100.0, vmax=100.0, base=10))),
    ]
    outline = [effects.withStroke(linewidth=2.6, foreground="black")]
    for ax, (title, values, style) in zip(axes.flat, panels):
        if values.count() == 0:
            style = dict(cmap=style["cmap"])  # nothing to scale a norm by
        shown = ax.imshow(values, origin="lower", extent=box, interpolation="nearest", **style)
        bar = fig.colorbar(shown, ax=ax, shrink=0.9)
        norm = style.get("norm")
        if isinstance(norm, colors.LogNorm) and norm.vmin > 0:
            # Labels at 1, 2 and 5 of each decade: a map often spans only one or two.
            decades = np.arange(math.floor(math.log10(norm.vmin)), math.ceil(math.log10(norm.vmax)) + 1)
            ticks = [t for t in (np.array([1.0, 2.0, 5.0]) * 10.0 ** decades[:, None]).ravel()
                     if norm.vmin <= t <= norm.vmax]
            bar.minorticks_off()
            bar.set_ticks(ticks, labels=[f"{t:g}" for t in ticks])
        for k, c in enumerate(curves):
            ax.plot(c[:, 0], c[:, 1], color="white", lw=1.2, path_effects=outline,
                    label="critical curves" if k == 0 else None)
        for k, c in enumerate(images):
            ax.plot(c[:, 0], c[:, 1], color="gold", lw=1.0, ls="--", path_effects=outline,
                    label="caustics" if k == 0 else None)
        ax.set_xlim(box[0], box[1])
        ax.set_ylim(box[2], box[3])
        ax.set_aspect("equal")
        ax.set_title(title)
        ax.set_xlabel("x" + label)
        ax.set_ylabel("y" + label)
    # The deflection's direction: an arrow at every 16th of the side.
    gx, gy, dx, dy = field
    n = gx.shape[0]
    every = slice(n // 32, None, max(1, n // 16))
    axes[0, 1].quiver(gx[every, every], gy[every, every], dx[every, every], dy[every, every],
                      color="white", alpha=0.6, angles="xy", pivot="mid")
    if marks is not None:
        # A source and its images: a star and circles on every map.
        for ax in axes.flat:
            ax.plot([marks.source[0]], [marks.source[1]], "*", color="red", ms=9, mec="black", label="source")
            ax.plot(marks.x, marks.y, "o", mfc="none", color="red", ms=7, mew=1.5, label="images")
    if curves or marks is not None:
        axes[0, 0].legend(loc="upper right", fontsize="small", framealpha=0.6)
    in_unit = f" {unit}" if unit else ""
    if hasattr(lens, "lenses"):
        g1, g2 = lens.shear_field
        fig.suptitle(f"gNFW lens system: {len(lens.lenses)} halos, shear ({g1:.4g}, {g2:.4g}), "
                     f"convergence {lens.sheet:.4g}")
        return
    xi_e = einstein_radius(lens.kappa_s, lens.r_s, lens.alpha)
    einstein = f", Einstein radius {xi_e:.4g}{in_unit}" if math.isfinite(xi_e) else ""
    table = getattr(lens, "table", None)
    way = f"fast way, table {os.path.basename(table.path)}" if table is not None else "accurate way"
    fig.suptitle(f"gNFW lens: $\\kappa_s$ = {lens.kappa_s:.4g}, $r_s$ = {lens.r_s:.4g}{in_unit}, "
                 f"$\\alpha$ = {lens.alpha:.4g}, q = {lens.q:.4g}, $\\phi$ = {math.degrees(lens.phi):.4g}°"
                 f"{einstein} ({way})")


def plot_lens(lens, path, extent=None, pixels=200, size=(1200, 1000), unit=None, threads=None, source=None):
    """Draws the maps of `lens` (a tarvolin.Lens or LensSystem; with `source`
    = (beta1, beta2), a system's images of that source are marked) into the
    image file `path`
    (PNG, or the format its extension names), `size` = (width, height) in
    pixels: convergence, deflection magnitude, shear magnitude and
    magnification on `pixels` x `pixels` points (pixel centres) of the square
    of half-side `extent` around the lens's centre (default_extent(lens)
    when None), with the critical curves (det A = 0) and their caustics drawn
    over every map. `unit` names the lens's angular unit on the axes (that
    of r_s: arcseconds for Lens.from_halo). PlotError when the image cannot
    be written (an earlier file at `path` is then left as it was); ValueError
    for a size, pixel count or extent that cannot be drawn. The lens's calls
    are shared among `threads` threads (all the process's cores when None):
    the accurate way of an elliptical lens computes a few thousand points a
    second on one core, the fast way (a lens with a table) a million."""
    width, height = (int(v) for v in size)
    if width < 200 or height < 200:
        raise ValueError(f"size must be at least 200 x 200 pixels, got {width} x {height}")
    pixels = int(pixels)
    if pixels < 8:
        raise ValueError(f"pixels must be at least 8, got {pixels}")
    if extent is None:
        extent = default_extent(lens)
    extent = float(extent)
    if not (math.isfinite(extent) and extent > 0.0):
        raise ValueError(f"extent must be positive and finite, got {extent!r}")

    import matplotlib

    matplotlib.use("Agg")  # files only: no display needed
    import matplotlib.pyplot as plt

    table = getattr(lens, "table", None)
    output = OutputFile(path, inputs=[table], regular_only=True)
    x0, y0 = _centre(lens)
    step = 2.0 * extent / pixels
    xs = x0 - extent + step * (np.arange(pixels) + 0.5)
    ys = y0 - extent + step * (np.arange(pixels) + 0.5)
    maps, field, det = _maps(lens, xs, ys, threads)
    curves = critical_curves(lens, xs, ys, det=det, threads=threads)
    images = caustics(lens, curves, threads)

    # Text in proportion to the image, 10 points at the default size.
    font = max(4.0, 10.0 * min(width / 1200.0, height / 1000.0))
    with plt.rc_context({"font.size": font}):
        fig, axes = plt.subplots(2, 2, figsize=(width / 100.0, height / 100.0), constrained_layout=True)
        try:
            box = (x0 - extent, x0 + extent, y0 - extent, y0 + extent)
            marks = None if source is None else lens.images(*source, extent=box)
            _draw(fig, axes, lens, maps, field, curves, images, box, unit, marks)
            output.write(fig)
        finally:
            plt.close(fig)


def _size(text):
    """WIDTHxHEIGHT in pixels, for argparse."""
    import argparse

    try:
        width, height = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"size must be WIDTHxHEIGHT in pixels, got {text!r}") from None
    if width < 200 or height < 200:
        raise argparse.ArgumentTypeError(f"size must be at least 200x200 pixels, got {text!r}")
    return width, height


_HALO = ("m200", "c200", "z_lens", "z_source")
_SCALED = ("kappa_s", "r_s")


def add_command(commands):
    """The `lens` command of python3 -m tarvolin, added to the subparsers."""
    p = commands.add_parser(
        "lens", help="draw the maps of a lens, with its critical curves and caustics",
        description="Draws convergence, deflection, shear and magnification of a gNFW lens, with its critical "
                    "curves and caustics. The lens is --kappa-s and --r-s (r_s in any angular unit), or a halo: "
                    "--m200, --c200, --z-lens and --z-source (r_s in arcseconds, Planck 2018 cosmology).")
    p.add_argument("--alpha", type=float, required=True, help="inner slope")
    p.add_argument("--q", type=float, default=1.0, help="axis ratio, 0 < q <= 1 (default 1)")
    p.add_argument("--phi-deg", type=float, default=0.0,
                   help="position angle of the major axis, degrees counter-clockwise from +x (default 0)")
    p.add_argument("--center", type=float, nargs=2, default=(0.0, 0.0), metavar=("X", "Y"),
                   help="centre of the lens (default 0 0)")
    p.add_argument("--kappa-s", type=float, help="rho_s r_s / Sigma_cr")
    p.add_argument("--r-s", type=float, help="scale radius, in the map's angular unit")
    p.add_argument("--m200", type=float, help="halo mass inside r200, solar masses")
    p.add_argument("--c200", type=float, help="concentration r200 / r_s")
    p.add_argument("--z-lens", type=float, help="redshift of the halo")
    p.add_argument("--z-source", type=float, help="redshift of the source")
    p.add_argument("--table", help="accurate table for the fast way (default: the accurate functions)")
    p.add_argument("--shear", type=float, nargs=2, metavar=("G1", "G2"),
                   help="an external shear about the lens's centre (a lens system)")
    p.add_argument("--source", type=float, nargs=2, metavar=("B1", "B2"),
                   help="mark the images of a point source at (B1, B2)")
    p.add_argument("--extent", type=float,
                   help="half the side of the map (default: twice the Einstein radius along the major axis)")
    p.add_argument("--pixels", type=int, default=200, help="grid points per side (default 200)")
    p.add_argument("--size", type=_size, default=(1200, 1000), metavar="WxH",
                   help="image size in pixels (default 1200x1000)")
    p.add_argument("--unit", help="name of the angular unit on the axes (default: arcsec for a halo, none otherwise)")
    p.add_argument("-o", "--output", required=True, help="image to write (PNG, or the format of its extension)")
    p.set_defaults(run=_run_command, parser=p)


def _run_command(args):
    import sys

    from . import Lens
    from ._table import TableError, load

    parser = args.parser
    halo = [k for k in _HALO if getattr(args, k) is not None]
    scaled = [k for k in _SCALED if getattr(args, k) is not None]
    option = lambda k: "--" + k.replace("_", "-")  # noqa: E731
    if halo and scaled:
        parser.error(f"give the lens as {' and '.join(map(option, _SCALED))}, or as a halo "
                     f"({', '.join(map(option, _HALO))}), not both")
    if halo and len(halo) < len(_HALO) or not halo and len(scaled) < len(_SCALED):
        missing = [option(k) for k in (_HALO if halo else _SCALED) if getattr(args, k) is None]
        parser.error(f"missing {', '.join(missing)} (a lens is {' and '.join(map(option, _SCALED))}, "
                     f"or a halo: {', '.join(map(option, _HALO))})")
    if args.pixels < 8:
        parser.error(f"--pixels must be at least 8, got {args.pixels}")
    if args.extent is not None and not (math.isfinite(args.extent) and args.extent > 0.0):
        parser.error(f"--extent must be positive, got {args.extent!r}")

    shape = dict(alpha=args.alpha, q=args.q, phi=math.radians(args.phi_deg), center=tuple(args.center))
    try:
        if halo:
            lens = Lens.from_halo(m200=args.m200, c200=args.c200, z_lens=args.z_lens, z_source=args.z_source,
                                  **shape)
        else:
            lens = Lens(kappa_s=args.kappa_s, r_s=args.r_s, **shape)
    except ValueError as e:
        parser.error(str(e))
    try:
        OutputFile(args.output, inputs=[args.table], regular_only=True)  # refused before anything is computed
        if args.table is not None:
            # A table the lens cannot use (not an accurate one, the slope
            # beyond its rows) is a fault of the table: status 1.
            try:
                lens = Lens(kappa_s=lens.kappa_s, r_s=lens.r_s, table=load(args.table), **shape)
            except TableError:
                raise
            except ValueError as e:
                raise TableError(f"table {args.table}: {e}") from e
        unit = args.unit if args.unit is not None else ("arcsec" if halo else None)
        if args.shear is not None or args.source is not None:
            from ._system import LensSystem

            try:
                lens = LensSystem([lens], shear=tuple(args.shear or (0.0, 0.0)), center=tuple(args.center))
            except ValueError as e:
                parser.error(str(e))
        plot_lens(lens, args.output, extent=args.extent, pixels=args.pixels, size=args.size, unit=unit,
                  source=args.source)
    except PlotError as e:
        print(f"ERROR: {e}", file=sys.stderr)
        return 1
    return 0
