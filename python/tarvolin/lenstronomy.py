"""The gNFW lens as a lenstronomy lens profile.

  import tarvolin.lenstronomy
  tarvolin.lenstronomy.register()            # or register(table=tarvolin.load(...))
  LensModel(["TARVOLIN_GNFW_ELLIPSE", "SHEAR"])

After register, the names "TARVOLIN_GNFW_ELLIPSE" (GNFWEllipse) and
"TARVOLIN_GNFW" (GNFW, spherical) work wherever lenstronomy takes a lens model
list: LensModel, LensEquationSolver, fermat_potential, and its parameter
classes (LensParam, Sampling's Param) and fitting, which build profiles by
name through the same factory.

The parameters are named as lenstronomy's gNFW profiles name them:

  Rs                 the scale radius r_s (arcseconds, or the caller's unit)
  alpha_Rs           the deflection at Rs of the spherical halo
  gamma_in           the inner slope (tarvolin's alpha)
  e1, e2             lenstronomy's ellipticity: e = (1 - q) / (1 + q),
                     e1 = e cos 2 phi, e2 = e sin 2 phi (lenstronomy's
                     Util.param_util), phi the major axis's angle from +x
  center_x, center_y the centre

The spherical halo's deflection at R is 2 kappa_s r_s deflection(R / r_s;
gamma_in) (tarvolin.deflection), so kappa_s = alpha_Rs / (2 Rs deflection(1;
gamma_in)); the elliptical lens is tarvolin.Lens with that kappa_s and the
(q, phi) of (e1, e2): its convergence is constant on xi^2 = q x1^2 + x2^2 / q,
and the mass inside each such ellipse is the spherical halo's. Values and
their errors are tarvolin.Lens's: the accurate profile (1e-10) without a
table, the table's fast way (1e-8, hessian 1e-6) with one; deflection(1)
(relative error 1e-12) moves them by 1e-12 more. The profile takes the
parameters those bounds cover: gamma_in in [0, 2.99] (a slope beyond the
table's rows takes the fast way's slice from the true profile), sqrt(e1^2 +
e2^2) below 0.8 (q above 1/9), and refuses others with ValueError naming
them. The default limits keep gamma_in within a table's rows, where a lens
is built fastest.
"""

from __future__ import annotations

import collections
import inspect
import math
import threading
from typing import Any, Optional, Tuple

import numpy as np

from . import _halo
from ._lens import Lens
from ._table import ArrayLike, FloatOrArray, Table
from . import deflection as _deflection
from . import mass as _mass

try:
    import lenstronomy as _lenstronomy
    from lenstronomy.LensModel.Profiles.base_profile import LensProfileBase
except ImportError as e:  # pragma: no cover - depends on the environment
    raise ImportError("tarvolin.lenstronomy needs lenstronomy (pip install lenstronomy): " + str(e)) from e

__all__ = ["GNFWEllipse", "GNFW", "register", "NAMES"]

# The slopes the accurate lens's error bound covers (tarvolin.Lens): the
# profile takes these only (a table's slope axis narrows the default limits).
_GAMMA_LOW, _GAMMA_HIGH = 0.0, 2.99
# Axis ratios down to 0.1 are within the bound; e = 0.8 gives q = 1/9.
_E_MAX = 0.8
# A few lenses kept: one profile instance serves every component of a model
# list that has its name, so two halos alternate on one instance.
_KEPT = 4


def _ellipse(e1, e2):
    """(q, phi) of lenstronomy's (e1, e2), or ValueError naming them."""
    e = math.hypot(e1, e2)
    if not e < _E_MAX:
        raise ValueError(f"e1 = {e1!r}, e2 = {e2!r}: the ellipticity sqrt(e1^2 + e2^2) = {e!r} must be below "
                         f"{_E_MAX} (the axis ratio (1 - e) / (1 + e) at least 1/9)")
    return (1.0 - e) / (1.0 + e), 0.5 * math.atan2(e2, e1)


_NAMES = ("Rs", "alpha_Rs", "gamma_in", "e1", "e2", "center_x", "center_y")


def _scalar(name, value):
    """A parameter as a float (a number, numpy scalar or one-element array),
    or TypeError naming it."""
    array = np.asarray(value)
    if array.size != 1 or array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must be a real number, got {value!r}")
    return float(array.reshape(()))


def _radii(r, Rs):
    """r / Rs, NaN where r is negative (no radius)."""
    w = np.asarray(r, dtype=np.float64) / Rs
    return np.where(w >= 0.0, w, math.nan)


class GNFWEllipse(LensProfileBase):
    """The elliptical gNFW lens "TARVOLIN_GNFW_ELLIPSE" in lenstronomy's profile interface.

    Its values are those of the `tarvolin.Lens` of the parameters (see the
    module's description), with that lens's errors.

    Parameters
    ----------
    table : Table or None, optional
        An accurate table (`tarvolin.load` of one tarvolin_accurate wrote)
        for the fast way; None (the default) for the accurate way. Its slope
        axis bounds gamma_in's default limits (a slope beyond its rows is
        served from the true profile).

    Raises
    ------
    TypeError
        A table that is not a `Table`.

    See Also
    --------
    register : the names in lenstronomy's model lists.

    Notes
    -----
    One instance keeps the lenses of the last few parameter sets it was
    given (a model list's components of one name share the instance), so
    that a sampler's repeated calls build each lens once. An instance
    pickles as its table.

    Examples
    --------
    The deflection at Rs of the spherical halo is alpha_Rs:

    >>> from tarvolin.lenstronomy import GNFWEllipse
    >>> profile = GNFWEllipse()
    >>> f_x, f_y = profile.derivatives(2.0, 0.0, Rs=2.0, alpha_Rs=1.2, gamma_in=1.5)
    >>> print(f"{f_x:.10f} {f_y:.10f}")
    1.2000000000 0.0000000000
    """

    param_names = ["Rs", "alpha_Rs", "gamma_in", "e1", "e2", "center_x", "center_y"]
    _elliptical = True

    def __init__(self, table: Optional[Table] = None) -> None:
        super().__init__()
        if table is not None and not isinstance(table, Table):
            raise TypeError(f"table must be a tarvolin.Table (tarvolin.load), not {type(table).__name__}")
        self._table = table
        gamma_low, gamma_high = _GAMMA_LOW, _GAMMA_HIGH
        if table is not None:
            gamma_low, gamma_high = max(gamma_low, float(table.alpha[0])), min(gamma_high, float(table.alpha[-1]))
        lower = {"Rs": 0.01, "alpha_Rs": 0.0, "gamma_in": gamma_low, "e1": -0.5, "e2": -0.5,
                 "center_x": -100.0, "center_y": -100.0}
        upper = {"Rs": 100.0, "alpha_Rs": 10.0, "gamma_in": gamma_high, "e1": 0.5, "e2": 0.5,
                 "center_x": 100.0, "center_y": 100.0}
        self.lower_limit_default = {k: lower[k] for k in self.param_names}
        self.upper_limit_default = {k: upper[k] for k in self.param_names}
        self._lenses: collections.OrderedDict[Tuple[float, ...], Optional[Lens]] = collections.OrderedDict()
        self._lock = threading.Lock()

    table = property(lambda self: self._table, doc="Table or None: the table of the fast way (None: accurate)")

    def __reduce__(self) -> Any:
        # A fresh instance from its table: the kept lenses are rebuilt on use.
        return type(self), (self._table,)

    def lens(self, Rs: float, alpha_Rs: float, gamma_in: float, e1: float = 0.0, e2: float = 0.0,
             center_x: float = 0.0, center_y: float = 0.0) -> Optional[Lens]:
        """The `tarvolin.Lens` of these parameters, kept while they recur.

        Parameters
        ----------
        Rs : float
            The scale radius r_s, positive, in the unit of x and y.
        alpha_Rs : float
            The deflection at Rs of the spherical halo, in the unit of x, not
            negative (0: no lens, every value 0).
        gamma_in : float
            The inner slope of the density, in [0, 2.99] (with a table, a
            slope beyond its rows is served from the true profile).
        e1, e2 : float, optional
            lenstronomy's ellipticity, sqrt(e1^2 + e2^2) below 0.8 (default
            0: spherical). GNFW's methods have neither.
        center_x, center_y : float, optional
            The centre, in the unit of x (default 0).

        Returns
        -------
        Lens or None
            The lens, with kappa_s = alpha_Rs / (2 Rs deflection(1; gamma_in))
            and the axis ratio and angle of (e1, e2); None for alpha_Rs = 0.

        Raises
        ------
        ValueError
            A parameter out of range, named in lenstronomy's names.
        TypeError
            A parameter that is not one real number.

        Examples
        --------
        The spherical NFW halo (gamma_in = 1) of Rs = 1 and alpha_Rs = 1 has
        kappa_s = 1 / (2 m), m = 2 (1 - log 2) the deflection of kappa_s = 1/2
        at the scale radius:

        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile, nfw = GNFWEllipse(), dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0)
        >>> print(f"{profile.lens(**nfw).kappa_s:.10f}")
        0.8147228383
        """
        return self._kept(Rs, alpha_Rs, gamma_in, e1, e2, center_x, center_y)

    def _kept(self, Rs, alpha_Rs, gamma_in, e1, e2, center_x, center_y):
        # As floats: lenstronomy's samplers hand parameters over as numpy
        # scalars and one-element arrays, which must find the kept lens too.
        key = tuple(_scalar(n, v) for n, v in zip(_NAMES, (Rs, alpha_Rs, gamma_in, e1, e2, center_x, center_y)))
        with self._lock:
            if key in self._lenses:
                return self._lenses[key]
        lens = self._make(*key)
        with self._lock:
            self._lenses[key] = lens
            while len(self._lenses) > _KEPT:
                self._lenses.popitem(last=False)
        return lens

    def _make(self, Rs, alpha_Rs, gamma_in, e1, e2, center_x, center_y):
        names = _NAMES
        values = (Rs, alpha_Rs, gamma_in, e1, e2, center_x, center_y)
        for n, v in zip(names, values):
            if not math.isfinite(v):
                raise ValueError(f"{n} must be finite, got {v!r}")
        if not Rs > 0.0:
            raise ValueError(f"Rs must be positive, got {Rs!r}")
        if not alpha_Rs >= 0.0:
            raise ValueError(f"alpha_Rs must not be negative, got {alpha_Rs!r}")
        if not _GAMMA_LOW <= gamma_in <= _GAMMA_HIGH:
            raise ValueError(f"gamma_in must lie in [{_GAMMA_LOW}, {_GAMMA_HIGH}], where the lens's error is "
                             f"bounded, got {gamma_in!r}")
        q, phi = _ellipse(e1, e2) if self._elliptical else (1.0, 0.0)
        if alpha_Rs == 0.0:
            return None
        kappa_s = alpha_Rs / (2.0 * Rs * _deflection(1.0, gamma_in))
        try:
            return Lens(kappa_s=kappa_s, r_s=Rs, alpha=gamma_in, q=q, phi=phi, center=(center_x, center_y),
                        table=self._table)
        except ValueError as e:
            given = ", ".join(f"{n}={v!r}" for n, v in zip(names, values))
            raise ValueError(f"{type(self).__name__}({given}): {e}") from None

    def _quantity(self, method, count, x, y, kwargs):
        lens = self._kept(**kwargs)
        if lens is None:
            shape = np.broadcast(np.asarray(x), np.asarray(y)).shape
            zero = np.zeros(shape) if shape else 0.0
            return zero if count == 1 else tuple(np.zeros(shape) if shape else 0.0 for _ in range(count))
        return getattr(lens, method)(x, y)

    def function(self, x: ArrayLike, y: ArrayLike, Rs: float, alpha_Rs: float, gamma_in: float, e1: float = 0.0,
                 e2: float = 0.0, center_x: float = 0.0, center_y: float = 0.0) -> FloatOrArray:
        """The lensing potential psi at (x, y), 0 at the centre.

        Parameters
        ----------
        x, y : array_like of float
            The points, in the unit of Rs (arcseconds in a lenstronomy
            model), broadcast against each other.
        Rs : float
            The scale radius r_s, positive, in the unit of x and y.
        alpha_Rs : float
            The deflection at Rs of the spherical halo, in the unit of x, not
            negative (0: no lens, every value 0).
        gamma_in : float
            The inner slope of the density, in [0, 2.99] (with a table, a
            slope beyond its rows is served from the true profile).
        e1, e2 : float, optional
            lenstronomy's ellipticity, sqrt(e1^2 + e2^2) below 0.8 (default
            0: spherical). GNFW's methods have neither.
        center_x, center_y : float, optional
            The centre, in the unit of x (default 0).

        Returns
        -------
        float or numpy.ndarray of float64
            psi, in the square of the unit of x.

        Raises
        ------
        ValueError
            A parameter out of range, named in lenstronomy's names.
        TypeError
            A parameter that is not one real number.

        Examples
        --------
        The spherical NFW halo (gamma_in = 1) of Rs = 1 and alpha_Rs = 1 has
        kappa_s = 1 / (2 m), m = 2 (1 - log 2) the deflection of kappa_s = 1/2
        at the scale radius:

        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile, nfw = GNFWEllipse(), dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0)
        >>> print(f"{profile.function(1.0, 0.0, **nfw):.10f}")   # log(2)^2 / m
        0.7828720864
        """
        kw = dict(Rs=Rs, alpha_Rs=alpha_Rs, gamma_in=gamma_in, e1=e1, e2=e2, center_x=center_x, center_y=center_y)
        return self._quantity("potential", 1, x, y, kw)

    def derivatives(self, x: ArrayLike, y: ArrayLike, Rs: float, alpha_Rs: float, gamma_in: float,
                    e1: float = 0.0, e2: float = 0.0, center_x: float = 0.0,
                    center_y: float = 0.0) -> Tuple[FloatOrArray, FloatOrArray]:
        """The deflection (f_x, f_y) = grad psi at (x, y).

        Parameters
        ----------
        x, y : array_like of float
            The points, in the unit of Rs (arcseconds in a lenstronomy
            model), broadcast against each other.
        Rs : float
            The scale radius r_s, positive, in the unit of x and y.
        alpha_Rs : float
            The deflection at Rs of the spherical halo, in the unit of x, not
            negative (0: no lens, every value 0).
        gamma_in : float
            The inner slope of the density, in [0, 2.99] (with a table, a
            slope beyond its rows is served from the true profile).
        e1, e2 : float, optional
            lenstronomy's ellipticity, sqrt(e1^2 + e2^2) below 0.8 (default
            0: spherical). GNFW's methods have neither.
        center_x, center_y : float, optional
            The centre, in the unit of x (default 0).

        Returns
        -------
        f_x, f_y : float or numpy.ndarray of float64
            The deflection's components, in the unit of x.

        Raises
        ------
        ValueError
            A parameter out of range, named in lenstronomy's names.
        TypeError
            A parameter that is not one real number.

        Examples
        --------
        The spherical NFW halo (gamma_in = 1) of Rs = 1 and alpha_Rs = 1 has
        kappa_s = 1 / (2 m), m = 2 (1 - log 2) the deflection of kappa_s = 1/2
        at the scale radius:

        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile, nfw = GNFWEllipse(), dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0)
        >>> f_x, f_y = profile.derivatives(0.0, 1.0, **nfw)   # alpha_Rs at Rs
        >>> print(f"{f_x:.10f} {f_y:.10f}")
        0.0000000000 1.0000000000
        """
        kw = dict(Rs=Rs, alpha_Rs=alpha_Rs, gamma_in=gamma_in, e1=e1, e2=e2, center_x=center_x, center_y=center_y)
        return self._quantity("deflection", 2, x, y, kw)

    def hessian(self, x: ArrayLike, y: ArrayLike, Rs: float, alpha_Rs: float, gamma_in: float, e1: float = 0.0,
                e2: float = 0.0, center_x: float = 0.0,
                center_y: float = 0.0) -> Tuple[FloatOrArray, FloatOrArray, FloatOrArray, FloatOrArray]:
        """The hessian of psi at (x, y), in lenstronomy's order (f_xx, f_xy, f_yx, f_yy).

        Parameters
        ----------
        x, y : array_like of float
            The points, in the unit of Rs (arcseconds in a lenstronomy
            model), broadcast against each other.
        Rs : float
            The scale radius r_s, positive, in the unit of x and y.
        alpha_Rs : float
            The deflection at Rs of the spherical halo, in the unit of x, not
            negative (0: no lens, every value 0).
        gamma_in : float
            The inner slope of the density, in [0, 2.99] (with a table, a
            slope beyond its rows is served from the true profile).
        e1, e2 : float, optional
            lenstronomy's ellipticity, sqrt(e1^2 + e2^2) below 0.8 (default
            0: spherical). GNFW's methods have neither.
        center_x, center_y : float, optional
            The centre, in the unit of x (default 0).

        Returns
        -------
        f_xx, f_xy, f_yx, f_yy : float or numpy.ndarray of float64
            The second derivatives (dimensionless), f_yx the same as f_xy.

        Raises
        ------
        ValueError
            A parameter out of range, named in lenstronomy's names.
        TypeError
            A parameter that is not one real number.

        Examples
        --------
        At Rs, f_yy is alpha_Rs / Rs and f_xx twice the convergence less it:

        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile, nfw = GNFWEllipse(), dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0)
        >>> f_xx, f_xy, f_yx, f_yy = profile.hessian(1.0, 0.0, **nfw)   # 2 / (3 m) - 1, 0, 0, 1
        >>> print(f"{f_xx:.10f} {abs(f_xy):.10f} {f_yy:.10f}")
        0.0862971178 0.0000000000 1.0000000000
        """
        kw = dict(Rs=Rs, alpha_Rs=alpha_Rs, gamma_in=gamma_in, e1=e1, e2=e2, center_x=center_x, center_y=center_y)
        f_xx, f_xy, f_yy = self._quantity("hessian", 3, x, y, kw)
        return f_xx, f_xy, f_xy, f_yy

    def _spherical(self, Rs, alpha_Rs, gamma_in):
        """rho_s in lensing units (kappa_s / Rs, so that the density's
        projection is the convergence) and kappa_s, after the checks of lens."""
        self._kept(Rs, alpha_Rs, gamma_in, 0.0, 0.0, 0.0, 0.0)
        Rs, alpha_Rs, gamma_in = (_scalar(n, v) for n, v in zip(_NAMES, (Rs, alpha_Rs, gamma_in)))
        kappa_s = alpha_Rs / (2.0 * Rs * _deflection(1.0, gamma_in))
        return kappa_s / Rs, kappa_s

    def density_lens(self, r: ArrayLike, Rs: float, alpha_Rs: float, gamma_in: float, e1: float = 0.0,
                     e2: float = 0.0, center_x: float = 0.0, center_y: float = 0.0) -> FloatOrArray:
        """The 3-D density of the spherical halo at radius r, in lensing units.

        rho_s / ((r/Rs)^gamma_in (1 + r/Rs)^(3 - gamma_in)) with
        rho_s = kappa_s / Rs, so that its projection along the line of sight
        is the convergence (the ellipse keeps the mass inside each ellipse,
        and e1, e2 and the centre are not used).

        Parameters
        ----------
        r : array_like of float
            The radius, in the unit of Rs (NaN for a negative one).
        Rs : float
            The scale radius r_s, positive, in the unit of x and y.
        alpha_Rs : float
            The deflection at Rs of the spherical halo, in the unit of x, not
            negative (0: no lens, every value 0).
        gamma_in : float
            The inner slope of the density, in [0, 2.99] (with a table, a
            slope beyond its rows is served from the true profile).
        e1, e2 : float, optional
            lenstronomy's ellipticity, sqrt(e1^2 + e2^2) below 0.8 (default
            0: spherical). GNFW's methods have neither.
        center_x, center_y : float, optional
            The centre, in the unit of x (default 0).

        Returns
        -------
        float or numpy.ndarray of float64
            The density, in the inverse unit of Rs.

        Raises
        ------
        ValueError
            A parameter out of range, named in lenstronomy's names.
        TypeError
            A parameter that is not one real number.

        Examples
        --------
        The spherical NFW halo (gamma_in = 1) of Rs = 1 and alpha_Rs = 1 has
        kappa_s = 1 / (2 m), m = 2 (1 - log 2) the deflection of kappa_s = 1/2
        at the scale radius:

        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile, nfw = GNFWEllipse(), dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0)
        >>> print(f"{profile.density_lens(1.0, **nfw):.10f}")   # kappa_s / 4
        0.2036807096
        """
        rho_s, _ = self._spherical(Rs, alpha_Rs, gamma_in)
        w = _radii(r, Rs)
        out = rho_s / (w**gamma_in * (1.0 + w) ** (3.0 - gamma_in))
        return float(out) if out.ndim == 0 else out

    def mass_3d_lens(self, r: ArrayLike, Rs: float, alpha_Rs: float, gamma_in: float, e1: float = 0.0,
                     e2: float = 0.0, center_x: float = 0.0, center_y: float = 0.0) -> FloatOrArray:
        """The mass inside the sphere of radius r, in lensing units.

        4 pi rho_s Rs^3 G(r / Rs), G the halo's dimensionless 3-D mass
        (tarvolin._halo.mass_3d), rho_s = kappa_s / Rs.

        Parameters
        ----------
        r : array_like of float
            The radius, in the unit of Rs (NaN for a negative one).
        Rs : float
            The scale radius r_s, positive, in the unit of x and y.
        alpha_Rs : float
            The deflection at Rs of the spherical halo, in the unit of x, not
            negative (0: no lens, every value 0).
        gamma_in : float
            The inner slope of the density, in [0, 2.99] (with a table, a
            slope beyond its rows is served from the true profile).
        e1, e2 : float, optional
            lenstronomy's ellipticity, sqrt(e1^2 + e2^2) below 0.8 (default
            0: spherical). GNFW's methods have neither.
        center_x, center_y : float, optional
            The centre, in the unit of x (default 0).

        Returns
        -------
        float or numpy.ndarray of float64
            The mass, in the square of the unit of Rs.

        Raises
        ------
        ValueError
            A parameter out of range, named in lenstronomy's names.
        TypeError
            A parameter that is not one real number.

        Examples
        --------
        The spherical NFW halo (gamma_in = 1) of Rs = 1 and alpha_Rs = 1 has
        kappa_s = 1 / (2 m), m = 2 (1 - log 2) the deflection of kappa_s = 1/2
        at the scale radius:

        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile, nfw = GNFWEllipse(), dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0)
        >>> print(f"{profile.mass_3d_lens(5.0, **nfw):.10f}")   # 2 pi (log 6 - 5/6) / m
        9.8124713764
        """
        rho_s, _ = self._spherical(Rs, alpha_Rs, gamma_in)
        w = _radii(r, Rs)
        g = np.full(w.shape, math.nan)
        has = ~np.isnan(w)
        g[has] = [_halo.mass_3d(v, gamma_in) for v in w[has]]
        out = 4.0 * math.pi * rho_s * Rs**3 * g
        return float(out) if out.ndim == 0 else out

    def mass_2d_lens(self, r: ArrayLike, Rs: float, alpha_Rs: float, gamma_in: float, e1: float = 0.0,
                     e2: float = 0.0, center_x: float = 0.0, center_y: float = 0.0) -> FloatOrArray:
        """The mass inside the cylinder of radius r, in lensing units.

        2 pi kappa_s Rs^2 mass(r / Rs) (`tarvolin.mass`), so that the
        spherical halo's deflection at r is mass_2d / (pi r).

        Parameters
        ----------
        r : array_like of float
            The radius, in the unit of Rs (NaN for a negative one).
        Rs : float
            The scale radius r_s, positive, in the unit of x and y.
        alpha_Rs : float
            The deflection at Rs of the spherical halo, in the unit of x, not
            negative (0: no lens, every value 0).
        gamma_in : float
            The inner slope of the density, in [0, 2.99] (with a table, a
            slope beyond its rows is served from the true profile).
        e1, e2 : float, optional
            lenstronomy's ellipticity, sqrt(e1^2 + e2^2) below 0.8 (default
            0: spherical). GNFW's methods have neither.
        center_x, center_y : float, optional
            The centre, in the unit of x (default 0).

        Returns
        -------
        float or numpy.ndarray of float64
            The mass, in the square of the unit of Rs.

        Raises
        ------
        ValueError
            A parameter out of range, named in lenstronomy's names.
        TypeError
            A parameter that is not one real number.

        Examples
        --------
        The spherical NFW halo (gamma_in = 1) of Rs = 1 and alpha_Rs = 1 has
        kappa_s = 1 / (2 m), m = 2 (1 - log 2) the deflection of kappa_s = 1/2
        at the scale radius:

        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile, nfw = GNFWEllipse(), dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0)
        >>> import math
        >>> print(f"{profile.mass_2d_lens(1.0, **nfw) / math.pi:.10f}")   # alpha_Rs Rs
        1.0000000000
        """
        _, kappa_s = self._spherical(Rs, alpha_Rs, gamma_in)
        w = _radii(r, Rs)
        out = 2.0 * math.pi * kappa_s * Rs**2 * _mass(w, gamma_in)
        return float(out) if np.ndim(out) == 0 else out

    def set_static(self, **kwargs: float) -> None:
        """Builds the lens of these parameters now, as lenstronomy's static profiles do.

        It is kept while they do not change; a call with other parameters
        builds their own lens, never uses the kept one.

        Parameters
        ----------
        **kwargs : float
            The parameters, as `lens` takes them.

        Raises
        ------
        ValueError
            A parameter out of range, named in lenstronomy's names.
        TypeError
            A parameter that is not one real number.

        Examples
        --------
        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile, nfw = GNFWEllipse(), dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0)
        >>> profile.set_static(**nfw)
        >>> profile.lens(**nfw) is profile.lens(**nfw)
        True
        """
        self._lenses.clear()
        self.lens(**kwargs)
        self._static = True

    def set_dynamic(self) -> None:
        """Forgets the kept lenses.

        Examples
        --------
        >>> from tarvolin.lenstronomy import GNFWEllipse
        >>> profile = GNFWEllipse()
        >>> profile.set_dynamic()
        """
        self._lenses.clear()
        self._static = False


class GNFW(GNFWEllipse):
    """The spherical gNFW lens "TARVOLIN_GNFW": GNFWEllipse without e1 and e2.

    Its methods are GNFWEllipse's, with neither e1 nor e2 among their
    parameters.

    Parameters
    ----------
    table : Table or None, optional
        An accurate table for the fast way; None (the default) for the
        accurate way.

    Examples
    --------
    >>> from tarvolin.lenstronomy import GNFW
    >>> f_x, f_y = GNFW().derivatives(1.0, 0.0, Rs=1.0, alpha_Rs=0.7, gamma_in=1.2)
    >>> print(f"{f_x:.10f}")
    0.7000000000
    """

    param_names = ["Rs", "alpha_Rs", "gamma_in", "center_x", "center_y"]
    _elliptical = False

    # Without e1 and e2: lenstronomy calls a spherical profile with its own
    # parameter names, so these signatures narrow GNFWEllipse's on purpose.
    def lens(self,  # type: ignore[override]
             Rs: float, alpha_Rs: float, gamma_in: float, center_x: float = 0.0,
             center_y: float = 0.0) -> Optional[Lens]:
        return self._kept(Rs, alpha_Rs, gamma_in, 0.0, 0.0, center_x, center_y)

    def function(self, x: ArrayLike, y: ArrayLike,  # type: ignore[override]
                 Rs: float, alpha_Rs: float, gamma_in: float, center_x: float = 0.0,
                 center_y: float = 0.0) -> FloatOrArray:
        return super().function(x, y, Rs, alpha_Rs, gamma_in, 0.0, 0.0, center_x, center_y)

    def derivatives(self, x: ArrayLike, y: ArrayLike,  # type: ignore[override]
                    Rs: float, alpha_Rs: float, gamma_in: float, center_x: float = 0.0,
                    center_y: float = 0.0) -> Tuple[FloatOrArray, FloatOrArray]:
        return super().derivatives(x, y, Rs, alpha_Rs, gamma_in, 0.0, 0.0, center_x, center_y)

    def hessian(self, x: ArrayLike, y: ArrayLike,  # type: ignore[override]
                Rs: float, alpha_Rs: float, gamma_in: float, center_x: float = 0.0,
                center_y: float = 0.0) -> Tuple[FloatOrArray, FloatOrArray, FloatOrArray, FloatOrArray]:
        return super().hessian(x, y, Rs, alpha_Rs, gamma_in, 0.0, 0.0, center_x, center_y)

    def density_lens(self, r: ArrayLike,  # type: ignore[override]
                     Rs: float, alpha_Rs: float, gamma_in: float, center_x: float = 0.0,
                     center_y: float = 0.0) -> FloatOrArray:
        return super().density_lens(r, Rs, alpha_Rs, gamma_in)

    def mass_3d_lens(self, r: ArrayLike,  # type: ignore[override]
                     Rs: float, alpha_Rs: float, gamma_in: float, center_x: float = 0.0,
                     center_y: float = 0.0) -> FloatOrArray:
        return super().mass_3d_lens(r, Rs, alpha_Rs, gamma_in)

    def mass_2d_lens(self, r: ArrayLike,  # type: ignore[override]
                     Rs: float, alpha_Rs: float, gamma_in: float, center_x: float = 0.0,
                     center_y: float = 0.0) -> FloatOrArray:
        return super().mass_2d_lens(r, Rs, alpha_Rs, gamma_in)


NAMES = {"TARVOLIN_GNFW_ELLIPSE": GNFWEllipse, "TARVOLIN_GNFW": GNFW}


def _factory():
    """lenstronomy's profile factory, or RuntimeError naming its version when
    it is not where and what register expects."""
    from lenstronomy.LensModel import profile_list_base as plb

    version = getattr(_lenstronomy, "__version__", "of unknown version")
    factory = getattr(plb, "lens_class", None)
    loader = getattr(getattr(plb, "ProfileListBase", None), "_load_model_instances", None)
    expected = ("lenstronomy.LensModel.profile_list_base.lens_class(lens_type, profile_kwargs), called by name "
                "from ProfileListBase._load_model_instances")
    try:
        params = list(inspect.signature(factory).parameters)[:2] if callable(factory) else []
        calls_it = "lens_class" in loader.__code__.co_names
    except (TypeError, ValueError, AttributeError):
        params, calls_it = [], False
    if params != ["lens_type", "profile_kwargs"] or not calls_it:
        raise RuntimeError(f"tarvolin.lenstronomy.register: lenstronomy {version} does not build its profiles "
                           f"as this module expects ({expected}, as in lenstronomy 1.14.2): nothing was changed")
    return plb


def register(table: Optional[Table] = None) -> None:
    """Makes "TARVOLIN_GNFW_ELLIPSE" and "TARVOLIN_GNFW" lens model names in lenstronomy, in this process.

    It replaces lenstronomy.LensModel.profile_list_base.lens_class, the
    function that builds a profile from its name, by one that builds these
    two and hands every other name to lenstronomy's own.

    Parameters
    ----------
    table : Table or None, optional
        The table of the fast way for the profiles built from now on (None,
        the default: the accurate way). A model's profile_kwargs
        {"table": ...} overrides it. A later register replaces it.

    Notes
    -----
    register acts in this process. A model pickled to another process (a
    pool's worker) carries its profiles and needs no register there; a
    process that builds models from the names calls register itself.

    Raises
    ------
    RuntimeError
        lenstronomy's profile factory is not what this module expects; the
        message names lenstronomy's version, and nothing is changed.
    TypeError
        table is not a tarvolin.Table.

    Examples
    --------
    >>> import tarvolin.lenstronomy
    >>> tarvolin.lenstronomy.register()
    >>> from lenstronomy.LensModel.lens_model import LensModel
    >>> model = LensModel(["TARVOLIN_GNFW", "SHEAR"])
    >>> f_x, f_y = model.alpha(1.0, 0.0, [dict(Rs=1.0, alpha_Rs=1.0, gamma_in=1.0), dict(gamma1=0.05, gamma2=0.0)])
    >>> print(f"{f_x:.10f} {f_y:.10f}")   # alpha_Rs and the shear's gamma1 x
    1.0500000000 0.0000000000
    """
    if table is not None and not isinstance(table, Table):
        raise TypeError(f"table must be a tarvolin.Table (tarvolin.load), not {type(table).__name__}")
    plb = _factory()
    original = getattr(plb.lens_class, "_lenstronomy_lens_class", plb.lens_class)

    def lens_class(lens_type, profile_kwargs=None, **more):
        profile = NAMES.get(lens_type)
        if profile is None:
            return original(lens_type, profile_kwargs, **more)
        kwargs = {"table": table}
        kwargs.update(profile_kwargs or {})
        return profile(**kwargs)

    lens_class._lenstronomy_lens_class = original  # type: ignore[attr-defined]
    lens_class.__doc__ = original.__doc__
    plb.lens_class = lens_class
