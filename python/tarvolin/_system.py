"""A lens system: any number of gNFW halos (tarvolin.Lens, accurate or fast),
an external shear and a mass sheet, and the images of a point source.

The external field about `center` = (x0, y0), with dx = x - x0, dy = y - y0,
adds the potential gamma1 (dx^2 - dy^2) / 2 + gamma2 dx dy + kappa (dx^2 + dy^2) / 2
to the halos' (the C++ lens_system, bit for bit, with the GIL released). The
convergence, shear and magnification follow from the summed hessian as for
one Lens.

Images come from a triangle search of the image plane refined about the
critical curves, then Newton's method on the lens equation with the system's
own hessian (the C++ image_finder; its guarantees are in the package's
documentation). Arrival times: the Fermat potential |theta - beta|^2 / 2 - psi
in the lenses' unit squared; for halos in physical units (arcseconds, with
z_lens and z_source given), the delay in days,
Delta t = (1 + z_l) D_l D_s / (c D_ls) * Delta fermat.
"""

import math
import numbers

import numpy as np

from . import _tarvolin  # type: ignore[attr-defined]  # the compiled extension has no stub
from ._lens import QUANTITIES, Lens
from ._table import _real, _thread_count

# Quantities of evaluate, in the C++ outputs' order (the lens's one list,
# gnfw_lens.h): name -> (first output, count).
_QUANTITIES: dict = {}
for _name, _count in QUANTITIES.items():
    _QUANTITIES[_name] = (sum(c for _, c in _QUANTITIES.values()), _count)
_OUTPUTS = sum(QUANTITIES.values())

# Below this many points one thread does the work.
_SPLIT_FROM = 4096


def _finite(name, value):
    """One real number (the package's rule, _table._real) that is finite."""
    value = _real(name, value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, got {value!r}")
    return value


def _pair(name, value):
    try:
        a, b = value
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a pair of real numbers") from None
    return _finite(f"{name}[0]", a), _finite(f"{name}[1]", b)


def _threads(threads, n):
    """The package's thread policy (_table._thread_count); below _SPLIT_FROM
    points one thread does the work."""
    count = _thread_count(threads)
    return count if threads is not None or n >= _SPLIT_FROM else 1


class Images:
    """The images of a source, sorted by arrival time (Fermat potential).

    Attributes: x, y (positions), magnification (signed: negative for a
    saddle), fermat (|theta - beta|^2 / 2 - psi, the lenses' unit squared),
    residual (|beta - theta + alpha| at the root), delay (days after the first
    image, for a system in physical units; None otherwise), source (beta1,
    beta2). len() is the number of images."""

    def __init__(self, source, x, y, magnification, fermat, residual, days_per_fermat):
        self.source = source
        self.x, self.y, self.magnification, self.fermat, self.residual = x, y, magnification, fermat, residual
        self.delay = None if days_per_fermat is None else days_per_fermat * (fermat - fermat[:1])

    def __len__(self):
        return len(self.x)

    def __repr__(self):
        rows = ", ".join(f"({x:.6g}, {y:.6g}) mu={m:.4g}" for x, y, m in zip(self.x, self.y, self.magnification))
        return f"<tarvolin.Images of {self.source}: {len(self)} [{rows}]>"


class LensSystem:
    """The lens system of `lenses` (a list of tarvolin.Lens, each accurate or
    fast, with its own parameters and centre), the external shear
    shear = (gamma1, gamma2) and the mass sheet `convergence`, both about
    `center`.

    Parameters
    ----------
    lenses : list of tarvolin.Lens
    shear : (float, float)
        gamma1, gamma2 of the external shear.
    convergence : float
        The mass sheet's constant convergence.
    center : (float, float)
        The centre of the shear's and the sheet's potential.
    z_lens, z_source : float, optional
        For halos in physical units (Lens.from_halo, arcseconds): the one lens
        and source redshift of the system; then `images` gives delays in days.
    cosmology : astropy cosmology, optional
        Planck18 when None (the same default as Lens.from_halo).

    Raises
    ------
    TypeError, ValueError
        For a lens that is not a tarvolin.Lens, or a value that is not a
        finite real number (or redshifts out of order).

    Example
    -------
    >>> import tarvolin
    >>> s = tarvolin.LensSystem([tarvolin.Lens(1.2, 1.0, 1.0, q=0.8)], shear=(0.05, 0.0))
    >>> im = s.images(0.02, 0.01)   # a quad and the faint central image of the NFW cusp
    >>> len(im)
    5
    """

    def __init__(self, lenses, shear=(0.0, 0.0), convergence=0.0, center=(0.0, 0.0), z_lens=None,
                 z_source=None, cosmology=None):
        lenses = list(lenses)
        for k, lens in enumerate(lenses):
            if not isinstance(lens, Lens):
                raise TypeError(f"lenses[{k}] must be a tarvolin.Lens, not {type(lens).__name__}")
        g1, g2 = _pair("shear", shear)
        kappa = _finite("convergence", convergence)
        x0, y0 = _pair("center", center)
        self._days_per_fermat = None
        if (z_lens is None) != (z_source is None):
            raise ValueError("give both z_lens and z_source, or neither")
        if z_lens is not None:
            self._days_per_fermat = days_per_fermat(_finite("z_lens", z_lens), _finite("z_source", z_source), cosmology)
        self._kernel = _tarvolin.System([l._kernel for l in lenses], g1, g2, kappa, x0, y0)
        self._values = (lenses, (g1, g2), kappa, (x0, y0), z_lens, z_source, cosmology)
        self._grid = None  # (settings, ImageGrid) of the last search

    lenses = property(lambda self: list(self._values[0]), doc="the halos, tarvolin.Lens objects")
    shear_field = property(lambda self: self._values[1], doc="(gamma1, gamma2) of the external shear")
    sheet = property(lambda self: self._values[2], doc="the mass sheet's convergence")
    center = property(lambda self: self._values[3], doc="the external field's centre")

    def __reduce__(self):
        return _rebuild, self._values

    def __repr__(self):
        return (f"<tarvolin.LensSystem of {len(self._values[0])} lenses, shear={self._values[1]!r}, "
                f"convergence={self._values[2]!r}, center={self._values[3]!r}>")

    # ------------------------------------------------------------ fields

    def evaluate(self, x, y, *quantities, threads=None):
        """The named quantities ("potential", "deflection", "hessian",
        "convergence", "shear", "magnification") at (x, y), in one pass: a dict
        name -> array (a tuple of arrays for deflection, hessian and shear).
        NaN where a point has no value. threads: None (the process's cores for
        large arrays) or at most N threads; the same bits on any count."""
        unknown = [q for q in quantities if q not in _QUANTITIES]
        if unknown or not quantities:
            raise ValueError(f"quantities are some of {', '.join(_QUANTITIES)}; got {quantities!r}")
        xb, yb = np.broadcast_arrays(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
        fx, fy = np.ascontiguousarray(xb).reshape(-1), np.ascontiguousarray(yb).reshape(-1)
        outs = [None] * _OUTPUTS
        for q in quantities:
            first, count = _QUANTITIES[q]
            for k in range(first, first + count):
                outs[k] = np.empty(fx.size)
        self._kernel.evaluate(fx, fy, outs, _threads(threads, fx.size))
        result = {}
        for q in quantities:
            first, count = _QUANTITIES[q]
            parts = [outs[k].reshape(xb.shape) for k in range(first, first + count)]
            if xb.ndim == 0:
                parts = [float(p) for p in parts]
            result[q] = parts[0] if count == 1 else tuple(parts)
        return result

    def potential(self, x, y, threads=None):
        """psi of the system: the halos' and the external field's."""
        return self.evaluate(x, y, "potential", threads=threads)["potential"]

    def deflection(self, x, y, threads=None):
        """(ax, ay) = grad psi."""
        return self.evaluate(x, y, "deflection", threads=threads)["deflection"]

    def hessian(self, x, y, threads=None):
        """(psi_xx, psi_xy, psi_yy)."""
        return self.evaluate(x, y, "hessian", threads=threads)["hessian"]

    def convergence(self, x, y, threads=None):
        """The halos' convergences plus the sheet's."""
        return self.evaluate(x, y, "convergence", threads=threads)["convergence"]

    def shear(self, x, y, threads=None):
        """(g1, g2): the halos' shears plus the external one."""
        return self.evaluate(x, y, "shear", threads=threads)["shear"]

    def magnification(self, x, y, threads=None):
        """1 / ((1 - convergence)^2 - g1^2 - g2^2)."""
        return self.evaluate(x, y, "magnification", threads=threads)["magnification"]

    # ------------------------------------------------------------ images

    def images(self, beta1, beta2, extent=None, cells=24, levels=4, core=0.0):
        """The images of the point source (beta1, beta2), sorted by arrival.

        Parameters
        ----------
        beta1, beta2 : float
            The source's position (the lenses' unit).
        extent : (x_min, x_max, y_min, y_max), optional
            The box searched. None: a square about the first halo's centre,
            of half-width twice the outermost radius where theta - alpha turns
            outward along eight directions, plus the source's distance from
            that centre (an image outside the box is not found).
        cells : int
            Cells along the box's longer side (2 to 4096).
        levels : int
            Times a cell about a critical curve or a halo's centre is cut in
            four (0 to 20).
        core : float
            Images closer than this to a halo's centre are not sought (0:
            every image): the faint central image of a steep cusp, whose
            points a fast lens computes the accurate way, costs more than
            the rest of the search.

        Returns
        -------
        Images
            x, y, magnification (signed), fermat, residual and, for a system
            in physical units, delay (days after the first image).

        Raises
        ------
        ValueError
            For an empty or infinite box, cells or levels out of range, or a
            negative core.
        """
        b1, b2 = _finite("beta1", beta1), _finite("beta2", beta2)
        if extent is None:
            extent = self._kernel.default_box(b1, b2)
        else:
            try:
                extent = tuple(_finite(f"extent[{k}]", v) for k, v in enumerate(extent))
            except TypeError:
                raise TypeError("extent must be (x_min, x_max, y_min, y_max)") from None
            if len(extent) != 4:
                raise TypeError("extent must be (x_min, x_max, y_min, y_max)")
        if isinstance(cells, bool) or not isinstance(cells, numbers.Integral):
            raise TypeError("cells must be an integer")
        if isinstance(levels, bool) or not isinstance(levels, numbers.Integral):
            raise TypeError("levels must be an integer")
        core = _finite("core", core)
        settings = (extent, int(cells), int(levels), core)
        grid = self._grid
        if grid is None or grid[0] != settings:
            grid = (settings, _tarvolin.ImageGrid(self._kernel, *extent, int(cells), int(levels), core))
            self._grid = grid
        x, y, mu, fermat, residual = grid[1].images(b1, b2)
        return Images((b1, b2), x, y, mu, fermat, residual, self._days_per_fermat)


def _rebuild(lenses, shear, convergence, center, z_lens, z_source, cosmology):
    return LensSystem(lenses, shear=shear, convergence=convergence, center=center, z_lens=z_lens,
                      z_source=z_source, cosmology=cosmology)


def days_per_fermat(z_lens, z_source, cosmology=None):
    """Days of arrival time per arcsecond squared of Fermat potential:
    (1 + z_l) D_l D_s / (c D_ls), with the angular diameter distances of the
    astropy cosmology (Planck18 when None)."""
    if not z_source > z_lens > 0.0:
        raise ValueError(f"need 0 < z_lens < z_source, got z_lens={z_lens!r}, z_source={z_source!r}")
    import astropy.constants as const
    import astropy.units as u

    if cosmology is None:
        from astropy.cosmology import Planck18 as cosmology
    d_l = cosmology.angular_diameter_distance(z_lens)
    d_s = cosmology.angular_diameter_distance(z_source)
    d_ls = cosmology.angular_diameter_distance_z1z2(z_lens, z_source)
    d_dt = (1.0 + z_lens) * d_l * d_s / d_ls
    arcsec2 = (1.0 * u.arcsec).to_value(u.rad) ** 2
    return (d_dt / const.c).to_value(u.day) * arcsec2
