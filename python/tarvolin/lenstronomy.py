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
parameters those bounds cover: gamma_in in [0, 2.99] (and within the table's
slopes), sqrt(e1^2 + e2^2) below 0.8 (q above 1/9), and refuses others with
ValueError naming them.
"""

import collections
import inspect
import math
import threading

import numpy as np

from . import _halo
from ._lens import Lens
from ._table import Table
from . import deflection as _deflection
from . import mass as _mass

try:
    import lenstronomy as _lenstronomy
    from lenstronomy.LensModel.Profiles.base_profile import LensProfileBase
except ImportError as e:  # pragma: no cover - depends on the environment
    raise ImportError("tarvolin.lenstronomy needs lenstronomy (pip install lenstronomy): " + str(e)) from e

__all__ = ["GNFWEllipse", "GNFW", "register", "NAMES"]

# The slopes the accurate lens's error bound covers (tarvolin.Lens): the
# profile takes these only (a table's slope axis may narrow them).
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
    """The elliptical gNFW lens "TARVOLIN_GNFW_ELLIPSE" in lenstronomy's profile
    interface; `table` a tarvolin.Table (tarvolin.load of an accurate table)
    for the fast way, None for the accurate one.

    Parameters
    ----------
    table : tarvolin.Table or None
        The table of the fast way; its slope axis bounds gamma_in.

    Examples
    --------
    >>> profile = GNFWEllipse()
    >>> f_x, f_y = profile.derivatives(1.0, 0.5, Rs=2.0, alpha_Rs=1.2, gamma_in=1.5, e1=0.1, e2=0.0)
    """

    param_names = ["Rs", "alpha_Rs", "gamma_in", "e1", "e2", "center_x", "center_y"]
    _elliptical = True

    def __init__(self, table=None):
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
        self._lenses = collections.OrderedDict()
        self._lock = threading.Lock()

    table = property(lambda self: self._table, doc="the table of the fast way, or None")

    def __reduce__(self):
        # A fresh instance from its table: the kept lenses are rebuilt on use.
        return type(self), (self._table,)

    def lens(self, Rs, alpha_Rs, gamma_in, e1=0.0, e2=0.0, center_x=0.0, center_y=0.0):
        """The tarvolin.Lens of these parameters (None for alpha_Rs = 0, no
        lens), kept while they recur. ValueError names a parameter out of
        range, in lenstronomy's names."""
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

    def function(self, x, y, Rs, alpha_Rs, gamma_in, e1=0.0, e2=0.0, center_x=0.0, center_y=0.0):
        """The potential psi (0 at the centre), in the square of the unit of x."""
        kw = dict(Rs=Rs, alpha_Rs=alpha_Rs, gamma_in=gamma_in, e1=e1, e2=e2, center_x=center_x, center_y=center_y)
        return self._quantity("potential", 1, x, y, kw)

    def derivatives(self, x, y, Rs, alpha_Rs, gamma_in, e1=0.0, e2=0.0, center_x=0.0, center_y=0.0):
        """(f_x, f_y), the deflection."""
        kw = dict(Rs=Rs, alpha_Rs=alpha_Rs, gamma_in=gamma_in, e1=e1, e2=e2, center_x=center_x, center_y=center_y)
        return self._quantity("deflection", 2, x, y, kw)

    def hessian(self, x, y, Rs, alpha_Rs, gamma_in, e1=0.0, e2=0.0, center_x=0.0, center_y=0.0):
        """(f_xx, f_xy, f_yx, f_yy)."""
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

    def density_lens(self, r, Rs, alpha_Rs, gamma_in, e1=0.0, e2=0.0, center_x=0.0, center_y=0.0):
        """The 3-D density at radius r in lensing units (its projection along
        the line of sight is the convergence): rho_s / ((r/Rs)^gamma_in
        (1 + r/Rs)^(3 - gamma_in)), of the spherical halo (the ellipse keeps
        the mass inside each ellipse)."""
        rho_s, _ = self._spherical(Rs, alpha_Rs, gamma_in)
        w = _radii(r, Rs)
        out = rho_s / (w**gamma_in * (1.0 + w) ** (3.0 - gamma_in))
        return float(out) if out.ndim == 0 else out

    def mass_3d_lens(self, r, Rs, alpha_Rs, gamma_in, e1=0.0, e2=0.0, center_x=0.0, center_y=0.0):
        """The mass inside the sphere of radius r in lensing units,
        4 pi rho_s Rs^3 G(r / Rs) (tarvolin's halo mass_3d)."""
        rho_s, _ = self._spherical(Rs, alpha_Rs, gamma_in)
        w = _radii(r, Rs)
        g = np.full(w.shape, math.nan)
        has = ~np.isnan(w)
        g[has] = [_halo.mass_3d(v, gamma_in) for v in w[has]]
        out = 4.0 * math.pi * rho_s * Rs**3 * g
        return float(out) if out.ndim == 0 else out

    def mass_2d_lens(self, r, Rs, alpha_Rs, gamma_in, e1=0.0, e2=0.0, center_x=0.0, center_y=0.0):
        """The mass inside the cylinder of radius r in lensing units, so that
        the spherical halo's deflection is mass_2d / (pi r):
        2 pi kappa_s Rs^2 mass(r / Rs) (tarvolin.mass)."""
        _, kappa_s = self._spherical(Rs, alpha_Rs, gamma_in)
        w = _radii(r, Rs)
        out = 2.0 * math.pi * kappa_s * Rs**2 * _mass(w, gamma_in)
        return float(out) if np.ndim(out) == 0 else out

    def set_static(self, **kwargs):
        """Builds the lens of these parameters now; it is kept while they do
        not change (a lens of other parameters is built for them, never the
        kept one used)."""
        self._lenses.clear()
        self.lens(**kwargs)
        self._static = True

    def set_dynamic(self):
        """Forgets the kept lenses."""
        self._lenses.clear()
        self._static = False


class GNFW(GNFWEllipse):
    """The spherical gNFW lens "TARVOLIN_GNFW": GNFWEllipse without e1, e2."""

    param_names = ["Rs", "alpha_Rs", "gamma_in", "center_x", "center_y"]
    _elliptical = False

    def lens(self, Rs, alpha_Rs, gamma_in, center_x=0.0, center_y=0.0):
        return self._kept(Rs, alpha_Rs, gamma_in, 0.0, 0.0, center_x, center_y)

    def function(self, x, y, Rs, alpha_Rs, gamma_in, center_x=0.0, center_y=0.0):
        return super().function(x, y, Rs, alpha_Rs, gamma_in, 0.0, 0.0, center_x, center_y)

    def derivatives(self, x, y, Rs, alpha_Rs, gamma_in, center_x=0.0, center_y=0.0):
        return super().derivatives(x, y, Rs, alpha_Rs, gamma_in, 0.0, 0.0, center_x, center_y)

    def hessian(self, x, y, Rs, alpha_Rs, gamma_in, center_x=0.0, center_y=0.0):
        return super().hessian(x, y, Rs, alpha_Rs, gamma_in, 0.0, 0.0, center_x, center_y)

    def density_lens(self, r, Rs, alpha_Rs, gamma_in, center_x=0.0, center_y=0.0):
        return super().density_lens(r, Rs, alpha_Rs, gamma_in)

    def mass_3d_lens(self, r, Rs, alpha_Rs, gamma_in, center_x=0.0, center_y=0.0):
        return super().mass_3d_lens(r, Rs, alpha_Rs, gamma_in)

    def mass_2d_lens(self, r, Rs, alpha_Rs, gamma_in, center_x=0.0, center_y=0.0):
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


def register(table=None):
    """Makes "TARVOLIN_GNFW_ELLIPSE" and "TARVOLIN_GNFW" lens model names in
    lenstronomy, in this process: it replaces
    lenstronomy.LensModel.profile_list_base.lens_class, the function that
    builds a profile from its name, by one that builds these two and hands
    every other name to lenstronomy's own.

    Parameters
    ----------
    table : tarvolin.Table or None
        The table of the fast way for the profiles built from now on (None:
        the accurate way). A model's profile_kwargs {"table": ...} overrides
        it. A later register replaces it.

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
    >>> model = LensModel(["TARVOLIN_GNFW_ELLIPSE", "SHEAR"])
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

    lens_class._lenstronomy_lens_class = original
    lens_class.__doc__ = original.__doc__
    plb.lens_class = lens_class
