"""The gNFW lens: potential, deflection, hessian, convergence, shear and
magnification of a spherical or elliptical generalised NFW halo, at arrays of
points (the C++ gnfw_lens, bit for bit, with the GIL released).

The convergence is 2 kappa_s kappa(xi / r_s; alpha), kappa the table's
convergence (tarvolin.kappa), with xi^2 = q x1^2 + x2^2 / q in the lens's frame
x1 = (x - x0) cos phi + (y - y0) sin phi, x2 = -(x - x0) sin phi + (y - y0) cos phi;
phi is the position angle of the major axis, counter-clockwise from +x. The
potential solves lap psi = 2 convergence with psi = 0 at the centre.
Coordinates, r_s and the deflection are in one angular unit, the potential in
its square. The hessian is (psi_xx, psi_xy, psi_yy) wherever it is returned;
Lens.hessian4 gives lenstronomy's (f_xx, f_xy, f_yx, f_yy).

The calls take their arguments by the package's one rule (_table._real_array:
complex, masked, datetime, structured and string arguments raise TypeError)
and threads by its one policy (_table._thread_count), and run in chunks that
Ctrl-C stops between (python/src/chunks.h).
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple, Union, cast

import numpy as np

from . import _tarvolin  # type: ignore[attr-defined]  # the compiled extension has no stub
from ._table import ArrayLike, FloatOrArray, Table, TableError, _real, _real_array, _thread_count
from ._tabulated import TabulatedLens

# What evaluate gives for one quantity: a value, or a tuple of components.
Quantity = Union[FloatOrArray, Tuple[FloatOrArray, ...]]

# The quantities of a lens, with the number of their components: the C++
# lens's one list (gnfw_lens.h), in its order.
QUANTITIES: Dict[str, int] = dict(_tarvolin.lens_quantities)


class Lens:
    """A gNFW lens, spherical or elliptical: its potential, deflection,
    hessian, convergence, shear and magnification at arrays of points.

    Parameters
    ----------
    kappa_s : float
        rho_s r_s / Sigma_cr (dimensionless), positive and finite.
    r_s : float
        The scale radius, in the angular unit of the coordinates (any unit:
        the coordinates and the deflection are in it, the potential in its
        square), positive and finite.
    alpha : float
        The inner slope of the density (dimensionless), in [-1, 2.999]; with
        a table, also within the table's slope axis.
    q : float, optional
        The axis ratio, 0.001 <= q <= 1 (1, the default: spherical).
    phi : float, optional
        The position angle of the major axis, radians, counter-clockwise
        from +x (default 0).
    center : tuple of float, optional
        The centre (x0, y0), in the unit of r_s (default (0, 0)).
    table : Table or None, optional
        None (the default): the accurate way, the accurate profile at every
        quadrature node. A loaded accurate table (``tarvolin.load`` of a
        table written by tarvolin_accurate): the fast way, which interpolates
        it wherever xi / r_s lies in its radii (see Notes), many times
        faster.

    Raises
    ------
    ValueError
        A parameter the chosen way cannot take, named with its range.
    TypeError
        A parameter that is not a real number (a bool, a string, a complex
        number, an array), a center that is not a pair, a table that is not a
        `Table`.
    TableError
        A table that cannot be interpolated, or one that changed while the
        lens was built from it.

    See Also
    --------
    Lens.from_halo : the lens of a halo in physical units.
    Lens.evaluate : several quantities in one pass.

    Notes
    -----
    The convergence is 2 kappa_s kappa(xi / r_s; alpha), kappa the table's
    convergence (`tarvolin.kappa`), with xi^2 = q x1^2 + x2^2 / q in the
    lens's frame x1 = (x - x0) cos phi + (y - y0) sin phi,
    x2 = -(x - x0) sin phi + (y - y0) cos phi. The potential psi solves
    lap psi = 2 convergence with psi = 0 at the centre.

    Accuracy: the accurate way's relative error is at most 1e-10 for the
    potential, the deflection vector (|error| / |deflection|) and the hessian
    (|error| / largest |component|), for alpha in [0, 2.99], q in [0.1, 1]
    and xi from 1e-6 to 1e6 r_s. The fast way's is at most 1e-8 for the
    potential and the deflection and 1e-6 for the hessian; it interpolates
    the table where xi / r_s lies from 10 times the table's smallest radius
    (more for q below 0.16) to its largest, and uses the accurate way
    elsewhere.

    Every method takes x and y (numpy broadcasting; floats for scalars) and
    gives NaN at a point without a value: a point that is not finite, or the
    centre where the quantity diverges (the deflection for alpha >= 2, the
    hessian, shear and magnification for alpha >= 1). The calls release the
    GIL, and Ctrl-C stops a long one. A lens is immutable: any number of
    threads may call one at once.

    A lens pickles as its parameters (a fast lens with its table, checked in
    the unpickling process against the bytes the lens was built from);
    copy.copy and copy.deepcopy share the immutable kernel and need no file.

    Given a dask.array x or y, every method returns dask.arrays instead,
    lazily, one task per chunk, computed where the chunk lies (a worker of a
    dask.distributed cluster, the lens shipped to it by pickling), with the
    bits the same points give as numpy arrays. dask is imported only then.

    Examples
    --------
    A spherical NFW lens (alpha = 1) with kappa_s = 1/2 and r_s = 1, whose
    convergence at the scale radius is 1/3 and deflection 2 (1 - log 2) in
    closed form:

    >>> import tarvolin
    >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)
    >>> print(f"{lens.convergence(1.0, 0.0):.10f}")
    0.3333333333
    >>> ax, ay = lens.deflection(1.0, 0.0)
    >>> print(f"{ax:.10f} {ay:.10f}")
    0.6137056389 0.0000000000

    The fast way, over an accurate table:

    >>> table = tarvolin.load("table_src/tarvolin_accurate.tab")
    >>> fast = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0, q=0.7, phi=0.4, table=table)
    >>> accurate = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0, q=0.7, phi=0.4)
    >>> print(f"{fast.potential(1.0, 2.0) / accurate.potential(1.0, 2.0):.7f}")
    1.0000000

    Points as a dask.array, two chunks:

    >>> import dask.array as da
    >>> lazy = lens.convergence(da.from_array([1.0, 2.0, 3.0], chunks=2), 0.0)
    >>> lazy.numblocks, bool((lazy.compute() == lens.convergence([1.0, 2.0, 3.0], 0.0)).all())
    ((2,), True)
    """

    def __init__(self, kappa_s: float, r_s: float, alpha: float, q: float = 1.0, phi: float = 0.0,
                 center: Tuple[float, float] = (0.0, 0.0), table: Optional[Table] = None) -> None:
        kappa_s, r_s, alpha = _real("kappa_s", kappa_s), _real("r_s", r_s), _real("alpha", alpha)
        q, phi = _real("q", q), _real("phi", phi)
        try:
            x0, y0 = center
        except (TypeError, ValueError):
            raise TypeError("center must be a pair (x0, y0)") from None
        x0, y0 = _real("center x0", x0), _real("center y0", y0)
        lookup = digest = None
        if table is not None:
            if not isinstance(table, Table):
                raise TypeError(f"table must be a tarvolin.Table (tarvolin.load), not {type(table).__name__}")
            # A lookup of the bytes as they are now and their digest, taken
            # again after the build: a pickle carries it, and a file
            # rewritten meanwhile could have given the slice a mixture.
            lookup, digest = table._shared.current_lookup()
            if lookup is None:
                raise TableError(f"table {table.path} cannot be interpolated: {table.lookup_error}")
        self._kernel = _tarvolin.Lens(kappa_s, r_s, alpha, q, phi, x0, y0, lookup)
        if digest is not None and table is not None and table._shared.digest() != digest:
            raise TableError(f"table {table.path} changed while the lens was built from it")
        self._values = (kappa_s, r_s, alpha, q, phi, (x0, y0), table)
        self._digest = digest

    kappa_s = property(lambda self: self._values[0], doc="float: rho_s r_s / Sigma_cr (dimensionless)")
    r_s = property(lambda self: self._values[1], doc="float: the scale radius, in the coordinates' unit")
    alpha = property(lambda self: self._values[2], doc="float: the inner slope (dimensionless)")
    q = property(lambda self: self._values[3], doc="float: the axis ratio, 0.001 <= q <= 1")
    phi = property(lambda self: self._values[4],
                   doc="float: the major axis's position angle, radians counter-clockwise from +x")
    center = property(lambda self: self._values[5], doc="tuple of float: the centre (x0, y0), in the unit of r_s")
    table = property(lambda self: self._values[6], doc="Table or None: the table of the fast way (None: accurate)")
    slice_source = property(lambda self: self._kernel.slice_source,
                            doc='str or None: where the fast way\'s slice of the profile comes from: "table", '
                                '"true_profile" (a slope beyond the table\'s rows, or a q its bound cannot take), or '
                                'None (the accurate way)')

    @classmethod
    def from_halo(cls, m200: float, c200: float, alpha: float, z_lens: float, z_source: float,
                  cosmology: Any = None, q: float = 1.0, phi: float = 0.0, center: Tuple[float, float] = (0.0, 0.0),
                  table: Optional[Table] = None) -> Lens:
        """The lens of a gNFW halo given in physical units, in arcseconds.

        kappa_s and r_s come from `tarvolin.halo_parameters`, so that the
        coordinates and the deflection are in arcseconds and the potential
        in square arcseconds.

        Parameters
        ----------
        m200 : float
            The mass inside r200, solar masses: r200 is the radius within
            which the mean density is 200 times the critical density at
            z_lens. Positive.
        c200 : float
            The concentration r200 / r_s (dimensionless), positive.
        alpha : float
            The inner slope (dimensionless), in [-1, 2.999], the lens's range
            (`halo_parameters` alone takes slopes from -1.5).
        z_lens : float
            The lens's redshift, positive.
        z_source : float
            The source's redshift, above z_lens.
        cosmology : astropy.cosmology.Cosmology or None, optional
            The cosmology of the distances; astropy's Planck18 when None.
        q : float, optional
            The axis ratio, 0.001 <= q <= 1 (default 1).
        phi : float, optional
            The position angle of the major axis, radians counter-clockwise
            from +x (default 0).
        center : tuple of float, optional
            The centre (x0, y0), arcseconds (default (0, 0)).
        table : Table or None, optional
            An accurate table for the fast way; None for the accurate way.

        Returns
        -------
        Lens
            The halo's lens.

        Raises
        ------
        ValueError
            A value out of range, or inputs whose steps leave the positive
            normal doubles (named); the lens's own refusals.
        TypeError
            An argument of the wrong type, a cosmology that is not astropy's.

        Examples
        --------
        >>> import tarvolin
        >>> lens = tarvolin.Lens.from_halo(m200=1e14, c200=5.0, alpha=1.0, z_lens=0.3, z_source=1.5)
        >>> h = tarvolin.halo_parameters(m200=1e14, c200=5.0, alpha=1.0, z_lens=0.3, z_source=1.5)
        >>> (lens.kappa_s, lens.r_s) == (h.kappa_s, h.r_s)
        True
        """
        from ._halo import halo_parameters

        h = halo_parameters(m200, c200, alpha, z_lens, z_source, cosmology)
        return cls(kappa_s=h.kappa_s, r_s=h.r_s, alpha=alpha, q=q, phi=phi, center=center, table=table)

    def __reduce__(self) -> Any:
        # The parameters, from which unpickling builds the kernel again; a
        # table travels by its own pickling (once for all the lenses of one
        # pickle), and the digest of the bytes this lens was built from with
        # it, so that a table rewritten since is refused, not used.
        return _unpickle_lens, (type(self), *self._values, self._digest)

    def __copy__(self) -> Lens:
        # The kernel is immutable: a copy shares it (and the table), and so
        # needs no file.
        twin = object.__new__(type(self))
        twin.__dict__.update(self.__dict__)
        return twin

    def __deepcopy__(self, memo: Any) -> Lens:
        return self.__copy__()

    def __repr__(self) -> str:
        way = f"table {self.table.path!r}" if self.table is not None else "accurate"
        return (f"<tarvolin.Lens kappa_s={self.kappa_s!r} r_s={self.r_s!r} alpha={self.alpha!r} q={self.q!r} "
                f"phi={self.phi!r} center={self.center!r}, {way}>")

    def tabulated(self) -> TabulatedLens:
        """This lens's values from a table of its own, for maps of many points.

        The table is built once from the lens itself (tens of milliseconds for
        the fast way at q near 1, seconds at small q or for the accurate way)
        and checked against it at every cell's centre and edge midpoints.

        Returns
        -------
        TabulatedLens
            An object with the lens's per-quantity methods (potential,
            deflection, hessian, convergence, shear, magnification), within
            the fast way's stated errors (1e-8 relative for the potential and
            the deflection, 1e-6 of the largest component for the hessian)
            wherever the lens has a value, with the lens's statuses and NaN,
            the same bits in every batch. Points it does not tabulate (near the
            centre, far out, not finite) are the lens's own values.

        Raises
        ------
        ValueError
            A lens the table cannot serve within those errors (q below 0.01).

        Examples
        --------
        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0, q=0.8,
        ...                      table=tarvolin.load("table_src/tarvolin_accurate.tab"))
        >>> t = lens.tabulated()
        >>> ax, ay = t.deflection(1.0, 0.5)
        >>> bx, by = lens.deflection(1.0, 0.5)
        >>> bool(abs(ax - bx) <= 1e-8 * abs(bx) and abs(ay - by) <= 1e-8 * abs(by))
        True
        """
        return TabulatedLens(self)

    def evaluate(self, x: ArrayLike, y: ArrayLike, *quantities: str,
                 threads: Optional[int] = None) -> Dict[str, Quantity]:
        """The named quantities at (x, y) in one pass over the lens's nodes.

        The accurate way pays its quadrature once for all of them. The values
        are the same bits as the methods of the same names give.

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the unit of r_s (arcseconds for a
            lens from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread for up to
            256 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.
        *quantities : str
            One or more of "potential", "deflection", "hessian",
            "convergence", "shear", "magnification" (a name given twice is
            computed once).

        Returns
        -------
        dict of str to float, numpy.ndarray or tuple
            Name -> value, in the order named, each as its own method gives
            it: a tuple for the deflection (ax, ay), the hessian
            (psi_xx, psi_xy, psi_yy) and the shear (g1, g2).

        Raises
        ------
        ValueError
            An unknown quantity or none; x and y that do not broadcast;
            threads below 1.
        TypeError
            x or y complex, masked, datetime, structured or string; threads
            not a whole number.

        Examples
        --------
        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0, q=0.8)
        >>> got = lens.evaluate([1.0, 2.0], [0.5, 0.0], "deflection", "hessian")
        >>> list(got), len(got["hessian"])
        (['deflection', 'hessian'], 3)
        >>> psi_xx, psi_xy, psi_yy = got["hessian"]
        >>> bool((psi_xx == lens.hessian([1.0, 2.0], [0.5, 0.0])[0]).all())
        True
        """
        names = []
        for name in quantities:
            if not isinstance(name, str) or name not in QUANTITIES:
                raise ValueError(f"unknown lens quantity {name!r}: the quantities are " + ", ".join(QUANTITIES))
            if name not in names:
                names.append(name)
        if not names:
            raise ValueError("evaluate needs at least one quantity: " + ", ".join(QUANTITIES))
        return self._call(names, x, y, threads)

    def _call(self, names: List[str], x: ArrayLike, y: ArrayLike, threads: Optional[int]) -> Dict[str, Quantity]:
        xb, yb = np.broadcast_arrays(_real_array(x, "x"), _real_array(y, "y"))
        # Up to 256 points are one chunk of either way, on one thread whatever
        # the count: a sampler's few points need not ask the system for it.
        count = 1 if threads is None and xb.size <= 256 else _thread_count(threads)
        outs = {name: [np.empty(xb.shape) for _ in range(QUANTITIES[name])] for name in names}
        self._kernel.evaluate(np.ascontiguousarray(xb).reshape(-1), np.ascontiguousarray(yb).reshape(-1), names,
                              [o.reshape(-1) for name in names for o in outs[name]], count)
        result: Dict[str, Quantity] = {}
        for name in names:
            parts: List[FloatOrArray] = [float(o) if o.ndim == 0 else o for o in outs[name]]
            result[name] = parts[0] if len(parts) == 1 else tuple(parts)
        return result

    def potential(self, x: ArrayLike, y: ArrayLike, *, threads: Optional[int] = None) -> FloatOrArray:
        """The lensing potential psi at (x, y).

        psi solves lap psi = 2 convergence, with psi = 0 at the centre.

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the unit of r_s (arcseconds for a
            lens from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread for up to
            256 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        float or numpy.ndarray of float64
            psi, in the square of the unit of r_s; NaN at a point that is not
            finite.

        Raises
        ------
        TypeError
            x or y complex, masked, datetime, structured or string; threads
            not a whole number.
        ValueError
            x and y that do not broadcast; threads below 1.

        Examples
        --------
        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)
        >>> print(lens.potential(0.0, 0.0), lens.potential([1.0, 2.0], 0.0).shape)
        0.0 (2,)
        """
        return cast("FloatOrArray", self._call(["potential"], x, y, threads)["potential"])

    def deflection(self, x: ArrayLike, y: ArrayLike, *, threads: Optional[int] = None
                   ) -> Tuple[FloatOrArray, FloatOrArray]:
        """The deflection (ax, ay) = grad psi at (x, y).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the unit of r_s (arcseconds for a
            lens from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread for up to
            256 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        ax, ay : float or numpy.ndarray of float64
            The deflection's components along x and y, in the unit of r_s;
            NaN at a point that is not finite, and at the centre for
            alpha >= 2 (0 there below).

        Raises
        ------
        TypeError
            x or y complex, masked, datetime, structured or string; threads
            not a whole number.
        ValueError
            x and y that do not broadcast; threads below 1.

        Examples
        --------
        The spherical NFW lens (alpha = 1, kappa_s = 1/2, r_s = 1) deflects
        by 2 (1 - log 2) at the scale radius, towards the centre as seen from
        the source (away from it in the image plane):

        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)
        >>> ax, ay = lens.deflection(0.0, -1.0)
        >>> print(f"{ax:.10f} {ay:.10f}")
        0.0000000000 -0.6137056389
        """
        return cast("Tuple[FloatOrArray, FloatOrArray]", self._call(["deflection"], x, y, threads)["deflection"])

    def hessian(self, x: ArrayLike, y: ArrayLike, *, threads: Optional[int] = None
                ) -> Tuple[FloatOrArray, FloatOrArray, FloatOrArray]:
        """The hessian of the potential at (x, y), in the order (psi_xx, psi_xy, psi_yy).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the unit of r_s (arcseconds for a
            lens from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread for up to
            256 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        psi_xx, psi_xy, psi_yy : float or numpy.ndarray of float64
            The second derivatives d2psi/dx2, d2psi/dxdy and d2psi/dy2, in
            this order (dimensionless); NaN at a point that is not finite,
            and at the centre for alpha >= 1.

        Raises
        ------
        TypeError
            x or y complex, masked, datetime, structured or string; threads
            not a whole number.
        ValueError
            x and y that do not broadcast; threads below 1.

        See Also
        --------
        Lens.hessian4 : the four components (f_xx, f_xy, f_yx, f_yy).

        Examples
        --------
        Half the trace is the convergence; on the x axis of a spherical lens
        the mixed derivative vanishes:

        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)
        >>> psi_xx, psi_xy, psi_yy = lens.hessian(1.0, 0.0)
        >>> print(f"{(psi_xx + psi_yy) / 2:.10f} {abs(psi_xy):.10f}")
        0.3333333333 0.0000000000
        """
        return cast("Tuple[FloatOrArray, FloatOrArray, FloatOrArray]",
                    self._call(["hessian"], x, y, threads)["hessian"])

    def hessian4(self, x: ArrayLike, y: ArrayLike, *, threads: Optional[int] = None
                 ) -> Tuple[FloatOrArray, FloatOrArray, FloatOrArray, FloatOrArray]:
        """The hessian of the potential at (x, y) as four components (f_xx, f_xy, f_yx, f_yy).

        The order of lenstronomy's profiles: `hessian` with the mixed
        derivative given twice, f_yx = f_xy (its own array, a copy, so that
        changing one leaves the other as it was).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the unit of r_s (arcseconds for a
            lens from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread for up to
            256 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        f_xx, f_xy, f_yx, f_yy : float or numpy.ndarray of float64
            psi_xx, psi_xy, psi_xy and psi_yy, the same bits as `hessian`
            gives.

        Raises
        ------
        TypeError
            x or y complex, masked, datetime, structured or string; threads
            not a whole number.
        ValueError
            x and y that do not broadcast; threads below 1.

        Examples
        --------
        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0, q=0.8, phi=0.3)
        >>> f_xx, f_xy, f_yx, f_yy = lens.hessian4([1.0, 2.0], [0.5, 0.0])
        >>> psi_xx, psi_xy, psi_yy = lens.hessian([1.0, 2.0], [0.5, 0.0])
        >>> bool((f_xx == psi_xx).all() and (f_xy == psi_xy).all() and (f_yx == psi_xy).all()
        ...      and (f_yy == psi_yy).all())
        True
        """
        xx, xy, yy = self.hessian(x, y, threads=threads)
        yx = xy
        if isinstance(xy, np.ndarray):
            yx = xy.copy()
        return xx, xy, yx, yy

    def convergence(self, x: ArrayLike, y: ArrayLike, *, threads: Optional[int] = None) -> FloatOrArray:
        """The convergence 2 kappa_s kappa(xi / r_s; alpha) at (x, y).

        Half the trace of the hessian; xi is the elliptical radius of the
        point (see `Lens`).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the unit of r_s (arcseconds for a
            lens from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread for up to
            256 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        float or numpy.ndarray of float64
            The convergence (dimensionless); at the centre its limit
            (+inf for alpha >= 1); NaN at a point that is not finite.

        Raises
        ------
        TypeError
            x or y complex, masked, datetime, structured or string; threads
            not a whole number.
        ValueError
            x and y that do not broadcast; threads below 1.

        Examples
        --------
        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)
        >>> print(f"{lens.convergence(0.6, 0.8):.10f}", lens.convergence(0.0, 0.0))
        0.3333333333 inf
        """
        return cast("FloatOrArray", self._call(["convergence"], x, y, threads)["convergence"])

    def shear(self, x: ArrayLike, y: ArrayLike, *, threads: Optional[int] = None
              ) -> Tuple[FloatOrArray, FloatOrArray]:
        """The shear (g1, g2) = ((psi_xx - psi_yy) / 2, psi_xy) at (x, y).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the unit of r_s (arcseconds for a
            lens from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread for up to
            256 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        g1, g2 : float or numpy.ndarray of float64
            The shear's components (dimensionless); NaN at a point that is
            not finite, and at the centre for alpha >= 1.

        Raises
        ------
        TypeError
            x or y complex, masked, datetime, structured or string; threads
            not a whole number.
        ValueError
            x and y that do not broadcast; threads below 1.

        Examples
        --------
        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)
        >>> g1, g2 = lens.shear(1.0, 0.0)
        >>> psi_xx, psi_xy, psi_yy = lens.hessian(1.0, 0.0)
        >>> bool(g1 == (psi_xx - psi_yy) / 2 and g2 == psi_xy)
        True
        """
        return cast("Tuple[FloatOrArray, FloatOrArray]", self._call(["shear"], x, y, threads)["shear"])

    def magnification(self, x: ArrayLike, y: ArrayLike, *, threads: Optional[int] = None) -> FloatOrArray:
        """The magnification 1 / ((1 - convergence)^2 - g1^2 - g2^2) at (x, y).

        Parameters
        ----------
        x, y : array_like of float
            The points' coordinates, in the unit of r_s (arcseconds for a
            lens from `Lens.from_halo`), broadcast against each other.
        threads : int or None, optional
            The most threads to use (at least 1). None: one thread for up to
            256 points, else the process's cores (os.sched_getaffinity, or
            OMP_NUM_THREADS when set). The same bits on any number.

        Returns
        -------
        float or numpy.ndarray of float64
            The signed magnification (dimensionless), negative where an
            image's parity is flipped (det A < 0, between the radial and the
            tangential critical curve); NaN at a point that is not finite,
            and at the centre for alpha >= 1.

        Raises
        ------
        TypeError
            x or y complex, masked, datetime, structured or string; threads
            not a whole number.
        ValueError
            x and y that do not broadcast; threads below 1.

        Examples
        --------
        >>> import tarvolin
        >>> lens = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=1.0)
        >>> kappa = lens.convergence(1.0, 0.0)
        >>> g1, g2 = lens.shear(1.0, 0.0)
        >>> print(f"{lens.magnification(1.0, 0.0) * ((1 - kappa)**2 - g1**2 - g2**2):.12f}")
        1.000000000000
        """
        return cast("FloatOrArray", self._call(["magnification"], x, y, threads)["magnification"])


def _unpickle_lens(cls: type, kappa_s: float, r_s: float, alpha: float, q: float, phi: float,
                  center: Tuple[float, float], table: Optional[Table], digest: Optional[str]) -> Lens:
    """The lens a pickle names; TableError when its table's file no longer
    holds the bytes the pickled lens was built from."""
    if table is not None and table._shared.digest() != digest:
        raise TableError(f"table {table.path} has changed since the lens was built from it: the lens "
                         "would give other values than the pickled one")
    return cls(kappa_s, r_s, alpha, q, phi, center, table)
