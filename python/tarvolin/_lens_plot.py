"""Maps of a lens: convergence, deflection, shear and magnification on a grid
of the image plane, with the critical curves and caustics drawn over each."""

from __future__ import annotations

import argparse
import math
import os
import re
from typing import Optional, Tuple, Union

import numpy as np

from ._critical import caustics, critical_curves, evaluate
from ._lens import Lens
from ._output import AnyPath, OutputFile, PlotError
from ._system import LensSystem


def einstein_radius(kappa_s: float, r_s: float, alpha: float) -> float:
    """The Einstein radius of the spherical gNFW lens.

    The radius xi_E inside which the lens's mean convergence is 1:
    2 kappa_s deflection(xi_E / r_s) / (xi_E / r_s) = 1, with
    `tarvolin.deflection` the table's deflection. The mean convergence falls
    with radius, so the root is unique; it is found by bisection on
    log10(xi / r_s) over [-10, 10].

    Parameters
    ----------
    kappa_s : float
        rho_s r_s / Sigma_cr (dimensionless).
    r_s : float
        The scale radius, in any unit.
    alpha : float
        The inner slope (dimensionless), in tarvolin.deflection's range.

    Returns
    -------
    float
        xi_E, in the unit of r_s; NaN when the mean convergence is below 1
        everywhere (at 1e-10 r_s included), inf when it is above 1 at
        1e10 r_s.

    Examples
    --------
    The NFW lens of kappa_s = 1, whose tangential critical curve is where
    4 g(x) / x^2 = 1 (g the closed form of its mass):

    >>> from tarvolin._lens_plot import einstein_radius
    >>> print(f"{einstein_radius(kappa_s=1.0, r_s=1.0, alpha=1.0):.10f}")
    1.2414423396
    >>> einstein_radius(kappa_s=0.01, r_s=1.0, alpha=0.5)
    nan
    """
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


def default_extent(lens: Union[Lens, LensSystem]) -> float:
    """Half the side of `plot_lens`'s default map.

    Parameters
    ----------
    lens : Lens or LensSystem
        The lens drawn.

    Returns
    -------
    float
        In the lens's unit: twice the Einstein radius along the major axis
        (2 xi_E / sqrt q, `einstein_radius`), or 2 r_s / sqrt q for a lens
        without one; for a LensSystem, half the side of its image search's
        default box for a source at its first halo's centre.

    Examples
    --------
    >>> import tarvolin
    >>> from tarvolin._lens_plot import default_extent
    >>> lens = tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=1.0, q=0.64)
    >>> print(f"{default_extent(lens):.10f}")   # 2 xi_E / 0.8
    3.1036058489
    """
    if isinstance(lens, LensSystem) or hasattr(lens, "lenses"):
        c = _centre(lens)
        x_min, x_max = lens._kernel.default_box(*c)[:2]
        return float((x_max - x_min) / 2.0)
    xi_e = einstein_radius(lens.kappa_s, lens.r_s, lens.alpha)
    scale = xi_e if math.isfinite(xi_e) and xi_e > 0.0 else lens.r_s
    return 2.0 * scale / math.sqrt(lens.q)


def _centre(lens):
    """The map's centre: the lens's, or a system's first halo's (its external
    field's without halos)."""
    if hasattr(lens, "lenses"):
        return tuple(float(c) for c in (lens.lenses[0].center if lens.lenses else lens.center))
    return tuple(float(c) for c in lens.center)


def _scale_radius(lens):
    """r_s of the lens, or the largest of a system's halos (1 without halos):
    the unit of the radii over which the maps' values are stated."""
    if hasattr(lens, "lenses"):
        return max((h.r_s for h in lens.lenses), default=1.0)
    return lens.r_s


def _masked(values, positive=False):
    keep = np.isfinite(values)
    if positive:
        keep &= values > 0
    return np.ma.masked_array(values, ~keep)


_NAMES = dict(kappa="convergence", deflection="deflection", shear="shear", mu="magnification")


def _maps(lens, xs, ys, threads):
    """The four maps on the grid of xs and ys, the deflection field, and
    det A, from one pass of the lens over hessian, deflection and
    convergence (one call of each for a lens without evaluate)."""
    gx, gy = np.meshgrid(xs, ys)
    if hasattr(lens, "evaluate"):
        v = lens.evaluate(gx, gy, "hessian", "deflection", "convergence", threads=threads)
        (fxx, fxy, fyy), (ax, ay), kappa = v["hessian"], v["deflection"], v["convergence"]
    else:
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
    fig.suptitle(_title(lens, unit))


def _title(lens, unit):
    """The figure's title: the lens's parameters, in `unit`."""
    in_unit = f" {unit}" if unit else ""
    if hasattr(lens, "lenses"):
        g1, g2 = lens.shear_field
        return (f"gNFW lens system: {len(lens.lenses)} halos, shear ({g1:.4g}, {g2:.4g}), "
                f"convergence {lens.sheet:.4g}")
    xi_e = einstein_radius(lens.kappa_s, lens.r_s, lens.alpha)
    einstein = f", Einstein radius {xi_e:.4g}{in_unit}" if math.isfinite(xi_e) else ""
    table = getattr(lens, "table", None)
    # A dollar in a file name is text, not the start of mathtext.
    way = (f"fast way, table {os.path.basename(table.path)}".replace("$", "\\$") if table is not None
           else "accurate way")
    return (f"gNFW lens: $\\kappa_s$ = {lens.kappa_s:.4g}, $r_s$ = {lens.r_s:.4g}{in_unit}, "
            f"$\\alpha$ = {lens.alpha:.4g}, q = {lens.q:.4g}, $\\phi$ = {math.degrees(lens.phi):.4g}°"
            f"{einstein} ({way})")


# The radii (in r_s) over which the lens's errors are stated: a map whose
# half-side lies outside them would show values that are not, or nothing
# (beyond 1e300 r_s the lens's values are NaN, below 1e-154 r_s the centre's).
_EXTENT_RANGE = (1e-6, 1e6)
# The most a pixel's coordinate may be off the grid it is drawn on, in pixel
# steps: doubles near a far centre are too coarse for a small map.
_ROUNDING = 1e-3
# matplotlib takes an axis or a colour scale whose largest magnitude is below
# 1e21 times the smallest normal double (2.2e-287) for an empty one, and
# draws it from -0.1 to 0.1 instead: coordinates and values must reach this.
_SMALLEST_SCALE = 1e-280


def _grid(lens, extent, pixels, what="extent"):
    """The pixel centres xs and ys of the map of half-side `extent`, `pixels`
    a side, and its box; ValueError naming the value for a map that cannot be
    drawn (see _EXTENT_RANGE and _ROUNDING), calling the extent `what`."""
    extent = float(extent)
    if not (math.isfinite(extent) and extent > 0.0):
        raise ValueError(f"extent must be positive and finite, got {extent!r}")
    low, high = (bound * _scale_radius(lens) for bound in _EXTENT_RANGE)
    if not low <= extent <= high:
        raise ValueError(f"{what} {extent!r}: the map's half-side must lie between {_EXTENT_RANGE[0]:g} and "
                         f"{_EXTENT_RANGE[1]:g} r_s ({low!r} to {high!r}), the radii over which the lens's values "
                         "are stated")
    if extent < _SMALLEST_SCALE:
        raise ValueError(f"{what} {extent!r}: below {_SMALLEST_SCALE:g}, the shortest axis matplotlib draws")
    x0, y0 = _centre(lens)
    step = 2.0 * extent / pixels
    for c in (x0, y0):
        spacing = float(np.spacing(abs(c) + extent))
        if not spacing <= _ROUNDING * step:
            raise ValueError(f"center ({x0!r}, {y0!r}): a map of half-side {extent!r} cannot be drawn this far "
                             f"from the origin: its pixels are {step:.3g} apart, and doubles there "
                             f"{spacing:.3g}")
    offsets = step * (np.arange(pixels) + 0.5)
    xs, ys = x0 - extent + offsets, y0 - extent + offsets
    return xs, ys, (x0 - extent, x0 + extent, y0 - extent, y0 + extent)


def _check_label(lens, unit):
    """ValueError when matplotlib cannot draw the unit's name in an axis label
    or in the title (a mathtext error such as "$\\frac$"), found now rather
    than at the write."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=(1, 1))
    FigureCanvasAgg(fig)
    try:
        for text in (f"x [{unit}]", _title(lens, unit)):
            fig.text(0.0, 0.0, text)
            fig.canvas.draw()
    except ValueError as e:
        reason = " ".join(str(e).split())
        raise ValueError(f"unit {unit!r}: matplotlib cannot draw it in the map's labels: {reason}") from None


class _Plan:
    """A map that can be drawn and written: its values checked, its output
    checked (OutputFile), nothing computed yet."""

    def __init__(self, lens, path, extent, pixels, size, unit, inputs):
        width, height = (int(v) for v in size)
        if width < 200 or height < 200:
            raise ValueError(f"size must be at least 200 x 200 pixels, got {width} x {height}")
        pixels = int(pixels)
        if pixels < 8:
            raise ValueError(f"pixels must be at least 8, got {pixels}")
        if extent is None:
            self.xs, self.ys, self.box = _grid(lens, default_extent(lens), pixels, "the default extent (twice "
                                               "the Einstein radius along the major axis)")
        else:
            self.xs, self.ys, self.box = _grid(lens, extent, pixels)
        if unit is not None:
            _check_label(lens, unit)
        self.size, self.unit = (width, height), unit
        self.output = OutputFile(path, inputs=inputs, regular_only=True)

    def draw(self, lens, threads, source=None):
        from matplotlib import rc_context
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure

        maps, field, det = _maps(lens, self.xs, self.ys, threads)
        for name, values in maps.items():
            finite = np.abs(values[np.isfinite(values)])
            largest = finite.max() if finite.size else 0.0
            if 0.0 < largest < _SMALLEST_SCALE:
                raise PlotError(f"cannot draw the {_NAMES[name]} map: its values (at most {largest:.3g}) are below "
                                f"{_SMALLEST_SCALE:g}, the smallest matplotlib's colour scales take")
        curves = critical_curves(lens, self.xs, self.ys, det=det, threads=threads)
        images = caustics(lens, curves, threads)
        width, height = self.size
        # Text in proportion to the image, 10 points at the default size.
        font = max(4.0, 10.0 * min(width / 1200.0, height / 1000.0))
        # A figure of its own, drawn by Agg: pyplot's backend and figures
        # stay as the user has them.
        with rc_context({"font.size": font}):
            fig = Figure(figsize=(width / 100.0, height / 100.0), constrained_layout=True)
            FigureCanvasAgg(fig)
            axes = fig.subplots(2, 2, squeeze=False)
            marks = None if source is None else lens.images(*source, extent=self.box)
            _draw(fig, axes, lens, maps, field, curves, images, self.box, self.unit, marks)
            self.output.write(fig)


def plot_lens(lens: Union[Lens, LensSystem], path: AnyPath, extent: Optional[float] = None, pixels: int = 200,
              size: Tuple[int, int] = (1200, 1000), unit: Optional[str] = None, threads: Optional[int] = None,
              source: Optional[Tuple[float, float]] = None) -> None:
    """Draws the maps of a lens, with its critical curves and caustics, into an image file.

    Four maps: convergence, deflection magnitude (with arrows of its
    direction), shear magnitude and magnification, on a square grid around
    the lens's centre, with the critical curves (det A = 0) and their
    caustics drawn over each.

    Parameters
    ----------
    lens : Lens or LensSystem
        The lens; a system's map is centred on its first halo.
    path : str, bytes or os.PathLike
        The image file, in the format its extension names (PNG without
        one); it must be a regular file or a new name. It is written beside
        and renamed onto the name once complete.
    extent : float or None, optional
        Half the side of the square, in the lens's unit, from 1e-6 to 1e6
        r_s (a system's largest r_s); None: `default_extent`.
    pixels : int, optional
        Grid points along each side (pixel centres), at least 8 (default
        200).
    size : tuple of int, optional
        (width, height) of the image in pixels, each at least 200 (default
        (1200, 1000)).
    unit : str or None, optional
        The name of the lens's angular unit on the axes (that of r_s:
        arcseconds for `Lens.from_halo`); None: no unit shown.
    threads : int or None, optional
        The most threads the lens's calls use (None: all the process's
        cores), in runs of points handed out as threads free up.
    source : tuple of float or None, optional
        (beta1, beta2): mark this source and its images (`LensSystem.images`
        in the map's box); a LensSystem only.

    Raises
    ------
    ValueError
        Before anything is computed: a size, pixel count, extent (outside
        its range, or too small for the doubles near the centre) or unit
        name (one matplotlib cannot draw) that cannot be drawn.
    PlotError
        The image cannot be written (an earlier file at `path` is then left
        as it was), or a map's values are too small for matplotlib's colour
        scales.

    See Also
    --------
    critical_curves, caustics : the curves drawn.
    plot : a table's profiles.

    Notes
    -----
    The accurate way of an elliptical lens computes a few thousand points a
    second on one core, the fast way (a lens with a table) a million.
    Ctrl-C ends the call at once; the runs being computed end on their own.
    matplotlib's own state (its backend, pyplot's figures) is left alone.

    Examples
    --------
    >>> import os, tempfile, tarvolin
    >>> path = os.path.join(tempfile.mkdtemp(), "maps.png")
    >>> tarvolin.plot_lens(tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=1.0, q=0.8), path, pixels=32, size=(400, 300))
    >>> with open(path, "rb") as f:
    ...     head = f.read(24)
    >>> head[1:4], int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
    (b'PNG', 400, 300)
    """
    plan = _Plan(lens, path, extent, pixels, size, unit, inputs=[getattr(lens, "table", None)])
    plan.draw(lens, threads, source)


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


def add_command(commands: argparse._SubParsersAction) -> None:
    """Adds the `lens` command of ``python3 -m tarvolin`` to a command line's subcommands.

    Parameters
    ----------
    commands : argparse._SubParsersAction
        The subcommands (``ArgumentParser.add_subparsers``). The parsed
        arguments' ``run(args)`` draws the maps and returns the exit status.

    Examples
    --------
    A negative number in scientific notation is a value, not an option:

    >>> import argparse
    >>> from tarvolin._lens_plot import add_command
    >>> parser = argparse.ArgumentParser(prog="maps")
    >>> add_command(parser.add_subparsers(dest="command"))
    >>> args = parser.parse_args(["lens", "--alpha", "1", "--kappa-s", "0.5", "--r-s", "1",
    ...                           "--center", "-1e-3", "0", "-o", "maps.png"])
    >>> args.command, args.alpha, args.center, args.output
    ('lens', 1.0, [-0.001, 0.0], 'maps.png')
    """
    p = commands.add_parser(
        "lens", help="draw the maps of a lens, with its critical curves and caustics",
        description="Draws convergence, deflection, shear and magnification of a gNFW lens, with its critical "
                    "curves and caustics. The lens is --kappa-s and --r-s (r_s in any angular unit), or a halo: "
                    "--m200, --c200, --z-lens and --z-source (r_s in arcseconds, Planck 2018 cosmology).")
    # argparse takes "-1e-3" for an option (its pattern of a negative number
    # has no exponent): "--center -1e-3 0" is two numbers.
    if hasattr(p, "_negative_number_matcher"):
        p._negative_number_matcher = re.compile(r"^-(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$|^-inf(inity)?$", re.I)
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
    unit = args.unit if args.unit is not None else ("arcsec" if halo else None)
    as_system = args.shear is not None or args.source is not None

    def system_of(lens):
        from ._system import LensSystem

        return LensSystem([lens], shear=tuple(args.shear or (0.0, 0.0)), center=tuple(args.center))

    if as_system:
        try:
            lens = system_of(lens)
        except ValueError as e:
            parser.error(str(e))
    try:
        # Refused before anything is computed: a value the map cannot take
        # (status 2, with the usage), then an output it cannot write.
        try:
            plan = _Plan(lens, args.output, args.extent, args.pixels, args.size, unit, inputs=[args.table])
        except ValueError as e:
            parser.error(str(e))
        if args.table is not None:
            # A table the lens cannot use (not an accurate one, the slope
            # beyond its rows) is a fault of the table: status 1.
            try:
                halo_lens = lens.lenses[0] if as_system else lens
                lens = Lens(kappa_s=halo_lens.kappa_s, r_s=halo_lens.r_s, table=load(args.table), **shape)
                if as_system:
                    lens = system_of(lens)
            except TableError:
                raise
            except ValueError as e:
                raise TableError(f"table {args.table}: {e}") from e
        plan.draw(lens, None, args.source)
    except PlotError as e:
        print(f"ERROR: {e}", file=sys.stderr)
        return 1
    return 0
