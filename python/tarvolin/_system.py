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

from __future__ import annotations

import math
import numbers
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, cast

import numpy as np

from . import _tarvolin  # type: ignore[attr-defined]  # the compiled extension has no stub
from ._lens import QUANTITIES, Lens, Quantity
from ._table import ArrayLike, FloatArray, FloatOrArray, _real, _thread_count

# Quantities of evaluate, in the C++ outputs' order (the lens's one list,
# gnfw_lens.h): name -> (first output, count).
_QUANTITIES: Dict[str, Tuple[int, int]] = {}
for _name, _count in QUANTITIES.items():
    _QUANTITIES[_name] = (sum(c for _, c in _QUANTITIES.values()), _count)
_OUTPUTS = sum(QUANTITIES.values())

# Below this many points one thread does the work.
_SPLIT_FROM = 4096


def _finite(name: str, value: Any) -> float:
    """One real number (the package's rule, _table._real) that is finite."""
    value = _real(name, value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, got {value!r}")
    return value


def _pair(name: str, value: Any) -> Tuple[float, float]:
    try:
        a, b = value
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a pair of real numbers") from None
    return _finite(f"{name}[0]", a), _finite(f"{name}[1]", b)


def _threads(threads: Optional[int], n: int) -> int:
    """The package's thread policy (_table._thread_count); below _SPLIT_FROM
    points one thread does the work."""
    count = _thread_count(threads)
    return count if threads is not None or n >= _SPLIT_FROM else 1


class Images:
    """The images of a point source, sorted by arrival time (Fermat potential).

    `LensSystem.images` makes them; each parameter is kept as the attribute
    of its name, and ``len(images)`` is the number of images.

    Parameters
    ----------
    source : tuple of float
        The source's position (beta1, beta2), in the lenses' unit.
    x, y : numpy.ndarray of float64
        The images' positions, in the lenses' unit.
    magnification : numpy.ndarray of float64
        The signed magnification of each image: negative for a saddle point
        of the arrival time (an image of reversed parity).
    fermat : numpy.ndarray of float64
        The Fermat potential |theta - beta|^2 / 2 - psi of each image, in
        the square of the lenses' unit, in increasing order.
    residual : numpy.ndarray of float64
        |beta - theta + alpha(theta)| at each image, in the lenses' unit: how
        closely the root solves the lens equation.
    days_per_fermat : float or None
        Days of arrival time per unit of Fermat potential (`days_per_fermat`,
        for a system in arcseconds), or None for a system without redshifts.

    Attributes
    ----------
    delay : numpy.ndarray of float64 or None
        The arrival time after the first image, in days (0 for the first);
        None without `days_per_fermat`.

    Examples
    --------
    The spherical NFW lens (alpha = 1, kappa_s = 1/2, r_s = 1) deflects by
    m = 2 (1 - log 2) at the scale radius, so the source at 1 - m on the x
    axis has an image at (1, 0); its magnification is
    1 / ((1 - psi_xx)(1 - psi_yy)) = 1 / ((1/3 + m)(1 - m)), its Fermat
    potential m^2 / 2 - log(2)^2:

    >>> import math, tarvolin
    >>> system = tarvolin.LensSystem([tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)])
    >>> im = system.images(2.0 * math.log(2.0) - 1.0, 0.0)
    >>> len(im), im.delay is None
    (1, True)
    >>> print(f"{im.x[0]:.10f} {abs(im.y[0]):.10f}")
    1.0000000000 0.0000000000
    >>> print(f"{im.magnification[0]:.8f} {im.fermat[0]:.8f}")
    2.73346665 -0.29213571
    """

    def __init__(self, source: Tuple[float, float], x: FloatArray, y: FloatArray, magnification: FloatArray,
                 fermat: FloatArray, residual: FloatArray, days_per_fermat: Optional[float]) -> None:
        self.source = source
        self.x, self.y, self.magnification, self.fermat, self.residual = x, y, magnification, fermat, residual
        self.delay = None if days_per_fermat is None else days_per_fermat * (fermat - fermat[:1])

    def __len__(self) -> int:
        return len(self.x)

    def __repr__(self) -> str:
        rows = ", ".join(f"({x:.6g}, {y:.6g}) mu={m:.4g}" for x, y, m in zip(self.x, self.y, self.magnification))
        return f"<tarvolin.Images of {self.source}: {len(self)} [{rows}]>"


class LensSystem:
    """A lens system: gNFW halos, an external shear and a mass sheet.

    Its potential, deflection, hessian, convergence, shear and
    magnification at arrays of points, and the images of a point source with
    their arrival times.

    Parameters
    ----------
    lenses : iterable of Lens
        The halos, each accurate or fast, with its own parameters and centre
        (none: the external field alone).
    shear : tuple of float, optional
        (gamma1, gamma2) of the external shear (dimensionless), default
        (0, 0).
    convergence : float, optional
        The mass sheet's constant convergence (dimensionless), default 0.
    center : tuple of float, optional
        The centre (x0, y0) of the shear's and the sheet's potential, in the
        lenses' unit, default (0, 0).
    z_lens, z_source : float or None, optional
        For halos in physical units (`Lens.from_halo`, arcseconds): the
        system's one lens and source redshift, 0 < z_lens < z_source, given
        together; then `images` gives delays in days.
    cosmology : astropy.cosmology.Cosmology or None, optional
        The cosmology of the delays' distances; astropy's Planck18 when None
        (the same default as `Lens.from_halo`).

    Raises
    ------
    TypeError
        A lens that is not a `Lens`; a value that is not a real number or a
        pair of them.
    ValueError
        A value that is not finite; one redshift without the other, or
        redshifts out of order.

    See Also
    --------
    Lens : one halo.
    days_per_fermat : the delays' scale.

    Notes
    -----
    The external field about `center` = (x0, y0), with dx = x - x0 and
    dy = y - y0, adds the potential
    gamma1 (dx^2 - dy^2) / 2 + gamma2 dx dy + convergence (dx^2 + dy^2) / 2
    to the halos'. The convergence, shear and magnification follow from the
    summed hessian as for one Lens, and carry the halos' stated errors.

    A system is immutable and pickles as its parameters; the calls release
    the GIL.

    Examples
    --------
    An elliptical NFW halo in a weak shear makes a quad of a source near its
    centre, and the faint central image of the NFW cusp:

    >>> import tarvolin
    >>> s = tarvolin.LensSystem([tarvolin.Lens(1.2, 1.0, 1.0, q=0.8)], shear=(0.05, 0.0))
    >>> im = s.images(0.02, 0.01)
    >>> len(im), int((im.magnification < 0).sum())
    (5, 2)
    """

    def __init__(self, lenses: Iterable[Lens], shear: Tuple[float, float] = (0.0, 0.0), convergence: float = 0.0,
                 center: Tuple[float, float] = (0.0, 0.0), z_lens: Optional[float] = None,
                 z_source: Optional[float] = None, cosmology: Any = None) -> None:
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
        self._grid: Optional[Tuple[Any, Any]] = None  # (settings, ImageGrid) of the last search

    lenses = property(lambda self: list(self._values[0]), doc="list of Lens: the halos")
    shear_field = property(lambda self: self._values[1],
                           doc="tuple of float: (gamma1, gamma2) of the external shear")
    sheet = property(lambda self: self._values[2], doc="float: the mass sheet's convergence")
    center = property(lambda self: self._values[3],
                      doc="tuple of float: the external field's centre (x0, y0), in the lenses' unit")

    def __reduce__(self) -> Any:
        return _rebuild, self._values

    def __repr__(self) -> str:
        return (f"<tarvolin.LensSystem of {len(self._values[0])} lenses, shear={self._values[1]!r}, "
                f"convergence={self._values[2]!r}, center={self._values[3]!r}>")

    # ------------------------------------------------------------ fields

    def evaluate(self, x: ArrayLike, y: ArrayLike, *quantities: str,
                 threads: Optional[int] = None) -> Dict[str, Quantity]:
        """The named quantities at (x, y), in one pass over the halos.

        The values are the same bits as the methods of the same names give.

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the lenses' unit (arcseconds for
            halos from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread below
            4096 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.
        *quantities : str
            One or more of "potential", "deflection", "hessian",
            "convergence", "shear", "magnification".

        Returns
        -------
        dict of str to float, numpy.ndarray or tuple
            Name -> value, each as its own method gives it: a tuple for the
            deflection (ax, ay), the hessian (psi_xx, psi_xy, psi_yy) and the
            shear (g1, g2); NaN where a point has no value.

        Raises
        ------
        ValueError
            An unknown quantity or none; x and y that do not broadcast;
            threads below 1.
        TypeError
            threads not a whole number.

        Examples
        --------
        The spherical NFW halo (kappa_s = 1/2, r_s = 1) has at its scale
        radius the convergence 1/3, the deflection m = 2 (1 - log 2) and the
        potential log(2)^2; the shear 0.05 and the sheet 0.1 add theirs:

        >>> import tarvolin
        >>> s = tarvolin.LensSystem([tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)], shear=(0.05, 0.0),
        ...                         convergence=0.1)
        >>> got = s.evaluate([1.0, 2.0], [0.0, 0.0], "convergence", "shear")
        >>> print(f"{got['convergence'][0]:.10f} {got['shear'][0][0]:.10f}")
        0.4333333333 -0.2303723055
        """
        unknown = [q for q in quantities if q not in _QUANTITIES]
        if unknown or not quantities:
            raise ValueError(f"quantities are some of {', '.join(_QUANTITIES)}; got {quantities!r}")
        xb, yb = np.broadcast_arrays(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
        fx, fy = np.ascontiguousarray(xb).reshape(-1), np.ascontiguousarray(yb).reshape(-1)
        outs: List[Any] = [None] * _OUTPUTS
        for q in quantities:
            first, count = _QUANTITIES[q]
            for k in range(first, first + count):
                outs[k] = np.empty(fx.size)
        self._kernel.evaluate(fx, fy, outs, _threads(threads, fx.size))
        result: Dict[str, Quantity] = {}
        for q in quantities:
            first, count = _QUANTITIES[q]
            parts: List[FloatOrArray] = [outs[k].reshape(xb.shape) for k in range(first, first + count)]
            if xb.ndim == 0:
                parts = [float(p) for p in parts]
            result[q] = parts[0] if count == 1 else tuple(parts)
        return result

    def potential(self, x: ArrayLike, y: ArrayLike, threads: Optional[int] = None) -> FloatOrArray:
        """The lensing potential psi of the system at (x, y): the halos' and the external field's.

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the lenses' unit (arcseconds for
            halos from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread below
            4096 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        float or numpy.ndarray of float64
            psi, in the square of the lenses' unit (each halo's is 0 at its
            centre, the external field's at `center`); NaN at a point that
            is not finite.

        Raises
        ------
        ValueError
            x and y that do not broadcast; threads below 1.
        TypeError
            threads not a whole number.

        Examples
        --------
        The spherical NFW halo (kappa_s = 1/2, r_s = 1) has at its scale
        radius the convergence 1/3, the deflection m = 2 (1 - log 2) and the
        potential log(2)^2; the shear 0.05 and the sheet 0.1 add theirs:

        >>> import tarvolin
        >>> s = tarvolin.LensSystem([tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)], shear=(0.05, 0.0),
        ...                         convergence=0.1)
        >>> print(f"{s.potential(1.0, 0.0):.10f}")   # log(2)^2 + 0.05 / 2 + 0.1 / 2
        0.5554530139
        """
        return cast("FloatOrArray", self.evaluate(x, y, "potential", threads=threads)["potential"])

    def deflection(self, x: ArrayLike, y: ArrayLike, threads: Optional[int] = None
                   ) -> Tuple[FloatOrArray, FloatOrArray]:
        """The deflection (ax, ay) = grad psi of the system at (x, y).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the lenses' unit (arcseconds for
            halos from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread below
            4096 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        ax, ay : float or numpy.ndarray of float64
            The deflection's components along x and y, in the lenses' unit;
            NaN at a point that is not finite, or at a halo's centre where
            its deflection diverges (alpha >= 2).

        Raises
        ------
        ValueError
            x and y that do not broadcast; threads below 1.
        TypeError
            threads not a whole number.

        Examples
        --------
        The spherical NFW halo (kappa_s = 1/2, r_s = 1) has at its scale
        radius the convergence 1/3, the deflection m = 2 (1 - log 2) and the
        potential log(2)^2; the shear 0.05 and the sheet 0.1 add theirs:

        >>> import tarvolin
        >>> s = tarvolin.LensSystem([tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)], shear=(0.05, 0.0),
        ...                         convergence=0.1)
        >>> ax, ay = s.deflection(1.0, 0.0)   # m + 0.05 + 0.1, 0
        >>> print(f"{ax:.10f} {ay:.10f}")
        0.7637056389 0.0000000000
        """
        return cast("Tuple[FloatOrArray, FloatOrArray]",
                    self.evaluate(x, y, "deflection", threads=threads)["deflection"])

    def hessian(self, x: ArrayLike, y: ArrayLike, threads: Optional[int] = None
                ) -> Tuple[FloatOrArray, FloatOrArray, FloatOrArray]:
        """The hessian of the system's potential at (x, y), in the order (psi_xx, psi_xy, psi_yy).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the lenses' unit (arcseconds for
            halos from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread below
            4096 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        psi_xx, psi_xy, psi_yy : float or numpy.ndarray of float64
            The second derivatives (dimensionless); NaN at a point that is
            not finite, or at a halo's centre where they diverge
            (alpha >= 1).

        Raises
        ------
        ValueError
            x and y that do not broadcast; threads below 1.
        TypeError
            threads not a whole number.

        Examples
        --------
        The spherical NFW halo (kappa_s = 1/2, r_s = 1) has at its scale
        radius the convergence 1/3, the deflection m = 2 (1 - log 2) and the
        potential log(2)^2; the shear 0.05 and the sheet 0.1 add theirs:

        >>> import tarvolin
        >>> s = tarvolin.LensSystem([tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)], shear=(0.05, 0.0),
        ...                         convergence=0.1)
        >>> xx, xy, yy = s.hessian(1.0, 0.0)   # 2/3 - m + 0.15, 0, m - 0.05 + 0.1
        >>> print(f"{xx:.10f} {xy:.10f} {yy:.10f}")
        0.2029610278 0.0000000000 0.6637056389
        """
        return cast("Tuple[FloatOrArray, FloatOrArray, FloatOrArray]",
                    self.evaluate(x, y, "hessian", threads=threads)["hessian"])

    def convergence(self, x: ArrayLike, y: ArrayLike, threads: Optional[int] = None) -> FloatOrArray:
        """The convergence at (x, y): the halos' convergences plus the sheet's.

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the lenses' unit (arcseconds for
            halos from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread below
            4096 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        float or numpy.ndarray of float64
            (psi_xx + psi_yy) / 2 (dimensionless); NaN at a point that is not
            finite, or at a halo's centre where it diverges (alpha >= 1).

        Raises
        ------
        ValueError
            x and y that do not broadcast; threads below 1.
        TypeError
            threads not a whole number.

        Examples
        --------
        The spherical NFW halo (kappa_s = 1/2, r_s = 1) has at its scale
        radius the convergence 1/3, the deflection m = 2 (1 - log 2) and the
        potential log(2)^2; the shear 0.05 and the sheet 0.1 add theirs:

        >>> import tarvolin
        >>> s = tarvolin.LensSystem([tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)], shear=(0.05, 0.0),
        ...                         convergence=0.1)
        >>> print(f"{s.convergence(1.0, 0.0):.10f}")   # 1/3 + 0.1
        0.4333333333
        """
        return cast("FloatOrArray", self.evaluate(x, y, "convergence", threads=threads)["convergence"])

    def shear(self, x: ArrayLike, y: ArrayLike, threads: Optional[int] = None) -> Tuple[FloatOrArray, FloatOrArray]:
        """The shear (g1, g2) at (x, y): the halos' shears plus the external one.

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the lenses' unit (arcseconds for
            halos from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread below
            4096 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        g1, g2 : float or numpy.ndarray of float64
            g1 = (psi_xx - psi_yy) / 2 and g2 = psi_xy (dimensionless); NaN
            at a point that is not finite, or at a halo's centre where they
            diverge (alpha >= 1).

        Raises
        ------
        ValueError
            x and y that do not broadcast; threads below 1.
        TypeError
            threads not a whole number.

        Examples
        --------
        The spherical NFW halo (kappa_s = 1/2, r_s = 1) has at its scale
        radius the convergence 1/3, the deflection m = 2 (1 - log 2) and the
        potential log(2)^2; the shear 0.05 and the sheet 0.1 add theirs:

        >>> import tarvolin
        >>> s = tarvolin.LensSystem([tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)], shear=(0.05, 0.0),
        ...                         convergence=0.1)
        >>> g1, g2 = s.shear(1.0, 0.0)   # 1/3 - m + 0.05, 0
        >>> print(f"{g1:.10f} {g2:.10f}")
        -0.2303723055 0.0000000000
        """
        return cast("Tuple[FloatOrArray, FloatOrArray]", self.evaluate(x, y, "shear", threads=threads)["shear"])

    def magnification(self, x: ArrayLike, y: ArrayLike, threads: Optional[int] = None) -> FloatOrArray:
        """The magnification 1 / ((1 - convergence)^2 - g1^2 - g2^2) at (x, y).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the lenses' unit (arcseconds for
            halos from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread below
            4096 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        float or numpy.ndarray of float64
            The signed magnification (dimensionless): negative between the
            critical curves, infinite on them; NaN at a point that is not
            finite, or at a halo's centre where the hessian diverges.

        Raises
        ------
        ValueError
            x and y that do not broadcast; threads below 1.
        TypeError
            threads not a whole number.

        Examples
        --------
        The spherical NFW halo (kappa_s = 1/2, r_s = 1) has at its scale
        radius the convergence 1/3, the deflection m = 2 (1 - log 2) and the
        potential log(2)^2; the shear 0.05 and the sheet 0.1 add theirs:

        >>> import tarvolin
        >>> s = tarvolin.LensSystem([tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)], shear=(0.05, 0.0),
        ...                         convergence=0.1)
        >>> print(f"{s.magnification(1.0, 0.0):.10f}")
        3.7307904591
        """
        return cast("FloatOrArray", self.evaluate(x, y, "magnification", threads=threads)["magnification"])

    # ------------------------------------------------------------ images

    def images(self, beta1: float, beta2: float, extent: Optional[Sequence[float]] = None, cells: int = 24,
               levels: int = 4, core: float = 0.0) -> Images:
        """The images of the point source (beta1, beta2), sorted by arrival time.

        The image plane is searched by triangles refined about the critical
        curves and the halos' centres; each image is then polished by
        Newton's method on the lens equation with the system's own hessian.
        The search of the last settings is kept, so that another source in
        the same box costs only its roots.

        Parameters
        ----------
        beta1, beta2 : float
            The source's position, in the lenses' unit.
        extent : sequence of four float, optional
            The box searched, (x_min, x_max, y_min, y_max). None: a square
            about the first halo's centre, of half-width twice the outermost
            radius where theta - alpha turns outward along eight directions,
            plus the source's distance from that centre (an image outside
            the box is not found).
        cells : int, optional
            Cells along the box's longer side, 2 to 1024 (default 24).
        levels : int, optional
            Times a cell about a critical curve or a halo's centre is cut in
            four, 0 to 20 (default 4).
        core : float, optional
            Images closer than this to a halo's centre, in the lenses' unit,
            are not sought (0, the default: every image). The faint central
            image of a steep cusp, whose points a fast lens computes the
            accurate way, costs more than the rest of the search.

        Returns
        -------
        Images
            x, y, magnification (signed), fermat, residual and, for a system
            with redshifts, delay (days after the first image).

        Raises
        ------
        ValueError
            An empty or infinite box, cells or levels out of range, a
            negative core, a source that is not finite.
        TypeError
            An extent that is not four real numbers; cells or levels not
            integers.

        Examples
        --------
        A spherical NFW halo in a shear: a source near the centre has four
        bright images (two minima, then two saddles) and the faint central
        one of the cusp, which `core` leaves out:

        >>> import tarvolin
        >>> s = tarvolin.LensSystem([tarvolin.Lens(1.2, 1.0, 1.0)], shear=(0.05, 0.0))
        >>> im = s.images(0.02, 0.01)
        >>> len(im), [int(m > 0) for m in im.magnification]
        (5, [1, 1, 0, 0, 1])
        >>> len(s.images(0.02, 0.01, core=0.05))
        4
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


def _rebuild(lenses: List[Lens], shear: Tuple[float, float], convergence: float, center: Tuple[float, float],
             z_lens: Optional[float], z_source: Optional[float], cosmology: Any) -> LensSystem:
    return LensSystem(lenses, shear=shear, convergence=convergence, center=center, z_lens=z_lens,
                      z_source=z_source, cosmology=cosmology)


def days_per_fermat(z_lens: float, z_source: float, cosmology: Any = None) -> float:
    """Days of arrival time per square arcsecond of Fermat potential.

    The time-delay distance over c, (1 + z_l) D_l D_s / (c D_ls), with the
    angular diameter distances D_l, D_s and D_ls of the cosmology: an image's
    delay is this times its Fermat potential's difference from the first's.

    Parameters
    ----------
    z_lens : float
        The lens's redshift, positive.
    z_source : float
        The source's redshift, above z_lens.
    cosmology : astropy.cosmology.Cosmology or None, optional
        The cosmology of the distances; astropy's Planck18 when None.

    Returns
    -------
    float
        Days per arcsecond squared.

    Raises
    ------
    ValueError
        Unless 0 < z_lens < z_source.

    Examples
    --------
    >>> import tarvolin
    >>> print(f"{tarvolin.days_per_fermat(0.3, 1.5):.6f} days per arcsec^2")
    47.630514 days per arcsec^2
    """
    if not z_source > z_lens > 0.0:
        raise ValueError(f"need 0 < z_lens < z_source, got z_lens={z_lens!r}, z_source={z_source!r}")
    import astropy.constants as const
    import astropy.units as u

    if cosmology is None:
        from astropy.cosmology import Planck18

        cosmology = Planck18
    d_l = cosmology.angular_diameter_distance(z_lens)
    d_s = cosmology.angular_diameter_distance(z_source)
    d_ls = cosmology.angular_diameter_distance_z1z2(z_lens, z_source)
    d_dt = (1.0 + z_lens) * d_l * d_s / d_ls
    arcsec2 = (1.0 * u.arcsec).to_value(u.rad) ** 2
    return cast(float, (d_dt / const.c).to_value(u.day) * arcsec2)
