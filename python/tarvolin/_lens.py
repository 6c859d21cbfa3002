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

The calls take their arguments by the package's one rule (_table._real_array:
complex, masked, datetime, structured and string arguments raise TypeError)
and threads by its one policy (_table._thread_count), and run in chunks that
Ctrl-C stops between (python/src/chunks.h).
"""

import numpy as np

from . import _tarvolin
from ._table import Table, TableError, _real, _real_array, _thread_count

# The quantities of a lens, with the number of their components.
QUANTITIES = {"potential": 1, "deflection": 2, "hessian": 3, "convergence": 1, "shear": 2, "magnification": 1}


class Lens:
    """A gNFW lens. `table=None` computes with the accurate profile (relative
    error 1e-10); `table=` a loaded accurate table (tarvolin.load of a table
    written by tarvolin_accurate) interpolates it instead wherever xi / r_s lies
    in its radii (errors 1e-8, hessian 1e-6), many times faster. A parameter
    the chosen way cannot take raises ValueError naming it and its range.

    Every method takes x and y (numpy broadcasting; floats for scalars) and
    gives NaN at a point without a value (not finite, or the centre where the
    quantity diverges). x and y are refused with TypeError as the table
    functions refuse theirs (complex, masked, datetime, structured, strings).
    threads=None uses the process's cores (OMP_NUM_THREADS when set) for
    large arrays, threads=N at most N; the values are the same bits on any
    number. Ctrl-C stops a long call.

    evaluate(x, y, *quantities) computes several quantities in one pass.
    A lens pickles as its parameters (a fast lens with its table, checked in
    the unpickling process against the bytes the lens was built from);
    copy.copy and copy.deepcopy share the immutable kernel and need no
    file."""

    def __init__(self, kappa_s, r_s, alpha, q=1.0, phi=0.0, center=(0.0, 0.0), table=None):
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
        if digest is not None and table._shared.digest() != digest:
            raise TableError(f"table {table.path} changed while the lens was built from it")
        self._values = (kappa_s, r_s, alpha, q, phi, (x0, y0), table)
        self._digest = digest

    kappa_s = property(lambda self: self._values[0], doc="rho_s r_s / Sigma_cr")
    r_s = property(lambda self: self._values[1], doc="the scale radius")
    alpha = property(lambda self: self._values[2], doc="the inner slope")
    q = property(lambda self: self._values[3], doc="the axis ratio, 0.001 <= q <= 1")
    phi = property(lambda self: self._values[4], doc="the major axis's position angle, radians")
    center = property(lambda self: self._values[5], doc="(x0, y0)")
    table = property(lambda self: self._values[6], doc="the table of the fast way, or None")
    slice_source = property(lambda self: self._kernel.slice_source,
                            doc='"table", "true_profile" (a slope beyond the table\'s rows, or a q its bound cannot '
                                'take), or None (the accurate way)')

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
        # table travels by its own pickling (once for all the lenses of one
        # pickle), and the digest of the bytes this lens was built from with
        # it, so that a table rewritten since is refused, not used.
        return _unpickle_lens, (type(self), *self._values, self._digest)

    def __copy__(self):
        # The kernel is immutable: a copy shares it (and the table), and so
        # needs no file.
        twin = object.__new__(type(self))
        twin.__dict__.update(self.__dict__)
        return twin

    def __deepcopy__(self, memo):
        return self.__copy__()

    def __repr__(self):
        way = f"table {self.table.path!r}" if self.table is not None else "accurate"
        return (f"<tarvolin.Lens kappa_s={self.kappa_s!r} r_s={self.r_s!r} alpha={self.alpha!r} q={self.q!r} "
                f"phi={self.phi!r} center={self.center!r}, {way}>")

    def evaluate(self, x, y, *quantities, threads=None):
        """The named quantities at (x, y) in one pass over the lens's nodes
        (the accurate way pays its quadrature once): a dict name -> value,
        in the order named, each as its own method gives it (deflection
        (ax, ay), hessian (psi_xx, psi_xy, psi_yy), shear (g1, g2) as
        tuples). The names are those of the methods: potential, deflection,
        hessian, convergence, shear, magnification. The values are the same
        bits as the methods give.

        Example: lens.evaluate(x, y, "deflection", "hessian")["hessian"][0]"""
        names = []
        for name in quantities:
            if not isinstance(name, str) or name not in QUANTITIES:
                raise ValueError(f"unknown lens quantity {name!r}: the quantities are " + ", ".join(QUANTITIES))
            if name not in names:
                names.append(name)
        if not names:
            raise ValueError("evaluate needs at least one quantity: " + ", ".join(QUANTITIES))
        return self._call(names, x, y, threads)

    def _call(self, names, x, y, threads):
        xb, yb = np.broadcast_arrays(_real_array(x, "x"), _real_array(y, "y"))
        # Up to 256 points are one chunk of either way, on one thread whatever
        # the count: a sampler's few points need not ask the system for it.
        count = 1 if threads is None and xb.size <= 256 else _thread_count(threads)
        outs = {name: [np.empty(xb.shape) for _ in range(QUANTITIES[name])] for name in names}
        self._kernel.evaluate(np.ascontiguousarray(xb).reshape(-1), np.ascontiguousarray(yb).reshape(-1), names,
                              [o.reshape(-1) for name in names for o in outs[name]], count)
        result = {}
        for name in names:
            parts = [float(o) if o.ndim == 0 else o for o in outs[name]]
            result[name] = parts[0] if len(parts) == 1 else tuple(parts)
        return result

    def potential(self, x, y, *, threads=None):
        """psi, with lap psi = 2 convergence and psi = 0 at the centre."""
        return self._call(["potential"], x, y, threads)["potential"]

    def deflection(self, x, y, *, threads=None):
        """(ax, ay) = grad psi."""
        return self._call(["deflection"], x, y, threads)["deflection"]

    def hessian(self, x, y, *, threads=None):
        """(psi_xx, psi_xy, psi_yy)."""
        return self._call(["hessian"], x, y, threads)["hessian"]

    def convergence(self, x, y, *, threads=None):
        """2 kappa_s kappa(xi / r_s; alpha)."""
        return self._call(["convergence"], x, y, threads)["convergence"]

    def shear(self, x, y, *, threads=None):
        """(g1, g2) = ((psi_xx - psi_yy) / 2, psi_xy)."""
        return self._call(["shear"], x, y, threads)["shear"]

    def magnification(self, x, y, *, threads=None):
        """1 / ((1 - convergence)^2 - g1^2 - g2^2)."""
        return self._call(["magnification"], x, y, threads)["magnification"]


def _unpickle_lens(cls, kappa_s, r_s, alpha, q, phi, center, table, digest):
    """The lens a pickle names; TableError when its table's file no longer
    holds the bytes the pickled lens was built from."""
    if table is not None and table._shared.digest() != digest:
        raise TableError(f"table {table.path} has changed since the lens was built from it: the lens "
                         "would give other values than the pickled one")
    return cls(kappa_s, r_s, alpha, q, phi, center, table)
