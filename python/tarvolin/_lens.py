"""The gNFW lens: potential, deflection, hessian, convergence, shear and
magnification of a spherical or elliptical generalised NFW halo, at arrays of
points (the C++ gnfw_lens, bit for bit, with the GIL released).

The convergence is 2 kappa_s kappa(xi / r_s; alpha), kappa the table's
convergence (tarvolin.kappa), with xi^2 = q x1^2 + x2^2 / q in the lens's frame
x1 = (x - x0) cos phi + (y - y0) sin phi, x2 = -(x - x0) sin phi + (y - y0) cos phi;
phi is the position angle of the major axis, counter-clockwise from +x. The
potential solves lap psi = 2 convergence with psi = 0 at the centre.
Coordinates, r_s and the deflection are in one angular unit, the potential in
its square.
"""

import numbers

import numpy as np

from . import _tarvolin
from ._table import Table, TableError


def _real(name, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


class Lens:
    """A gNFW lens. `table=None` computes with the accurate profile (relative
    error 1e-10); `table=` a loaded accurate table (tarvolin.load of a table
    written by tarvolin_accurate) interpolates it instead wherever xi / r_s lies
    in its radii (errors 1e-8, hessian 1e-6), many times faster. A parameter
    the chosen way cannot take raises ValueError naming it and its range.

    Every method takes x and y (numpy broadcasting; floats for scalars) and
    gives NaN at a point without a value (not finite, or the centre where the
    quantity diverges)."""

    def __init__(self, kappa_s, r_s, alpha, q=1.0, phi=0.0, center=(0.0, 0.0), table=None):
        kappa_s, r_s, alpha = _real("kappa_s", kappa_s), _real("r_s", r_s), _real("alpha", alpha)
        q, phi = _real("q", q), _real("phi", phi)
        try:
            x0, y0 = center
        except (TypeError, ValueError):
            raise TypeError("center must be a pair (x0, y0)") from None
        x0, y0 = _real("center x0", x0), _real("center y0", y0)
        lookup = None
        if table is not None:
            if not isinstance(table, Table):
                raise TypeError(f"table must be a tarvolin.Table (tarvolin.load), not {type(table).__name__}")
            lookup = table._build_lookup()
            if lookup is None:
                raise TableError(f"table {table.path} cannot be interpolated: {table.lookup_error}")
        self._kernel = _tarvolin.Lens(kappa_s, r_s, alpha, q, phi, x0, y0, lookup)
        self._values = (kappa_s, r_s, alpha, q, phi, (x0, y0), table)

    kappa_s = property(lambda self: self._values[0], doc="rho_s r_s / Sigma_cr")
    r_s = property(lambda self: self._values[1], doc="the scale radius")
    alpha = property(lambda self: self._values[2], doc="the inner slope")
    q = property(lambda self: self._values[3], doc="the axis ratio, 0.001 <= q <= 1")
    phi = property(lambda self: self._values[4], doc="the major axis's position angle, radians")
    center = property(lambda self: self._values[5], doc="(x0, y0)")
    table = property(lambda self: self._values[6], doc="the table of the fast way, or None")

    @classmethod
    def from_halo(cls, m200, c200, alpha, z_lens, z_source, cosmology=None, q=1.0, phi=0.0, center=(0.0, 0.0),
                  table=None):
        """The lens of the gNFW halo of mass m200 (solar masses) inside r200,
        where the mean density is 200 times the critical density at z_lens,
        concentration c200 = r200 / r_s and inner slope alpha, for a source
        at z_source, in an astropy cosmology (Planck18 when None): kappa_s =
        rho_s r_s / Sigma_cr and r_s in arcseconds (tarvolin.halo_parameters),
        so that coordinates and deflections are in arcseconds. ValueError
        names a value out of range."""
        from ._halo import halo_parameters

        h = halo_parameters(m200, c200, alpha, z_lens, z_source, cosmology)
        return cls(kappa_s=h.kappa_s, r_s=h.r_s, alpha=alpha, q=q, phi=phi, center=center, table=table)

    def __reduce__(self):
        # The parameters, from which unpickling builds the kernel again; a
        # table travels by its own pickling.
        return type(self), self._values

    def __repr__(self):
        way = f"table {self.table.path!r}" if self.table is not None else "accurate"
        return (f"<tarvolin.Lens kappa_s={self.kappa_s!r} r_s={self.r_s!r} alpha={self.alpha!r} q={self.q!r} "
                f"phi={self.phi!r} center={self.center!r}, {way}>")

    def tabulated(self):
        """This lens's values from its own table, built once (tens of ms to
        seconds): a tarvolin.TabulatedLens with the same methods, within the
        fast way's stated errors, for maps of many points."""
        from ._tabulated import TabulatedLens

        return TabulatedLens(self)

    def _call(self, kernel, count, x, y):
        xb, yb = np.broadcast_arrays(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
        outs = [np.empty(xb.shape) for _ in range(count)]
        kernel(np.ascontiguousarray(xb).reshape(-1), np.ascontiguousarray(yb).reshape(-1),
               *[o.reshape(-1) for o in outs])
        outs = [float(o) if o.ndim == 0 else o for o in outs]
        return outs[0] if count == 1 else tuple(outs)

    def potential(self, x, y):
        """psi, with lap psi = 2 convergence and psi = 0 at the centre."""
        return self._call(self._kernel.potential, 1, x, y)

    def deflection(self, x, y):
        """(ax, ay) = grad psi."""
        return self._call(self._kernel.deflection, 2, x, y)

    def hessian(self, x, y):
        """(psi_xx, psi_xy, psi_yy)."""
        return self._call(self._kernel.hessian, 3, x, y)

    def convergence(self, x, y):
        """2 kappa_s kappa(xi / r_s; alpha)."""
        return self._call(self._kernel.convergence, 1, x, y)

    def shear(self, x, y):
        """(g1, g2) = ((psi_xx - psi_yy) / 2, psi_xy)."""
        return self._call(self._kernel.shear, 2, x, y)

    def magnification(self, x, y):
        """1 / ((1 - convergence)^2 - g1^2 - g2^2)."""
        return self._call(self._kernel.magnification, 1, x, y)
