"""A lens's values from its own table, for maps: Lens.tabulated().

The table holds, at nodes in (log xi, an angle on the ellipse), the lens's
potential, deflection, hessian and convergence over the spherical lens's at
the same xi, interpolated by quintic Lagrange interpolation in each; built
once from the lens itself and checked against it at every cell's centre and
edge midpoints. Points outside the tabulated radii, in cells the checks gave
back, not finite or at the centre are the lens's own values (the C++
tabulated_lens, tabulated_lens.h).
"""

import numpy as np

from . import _tarvolin  # type: ignore[attr-defined]  # the compiled extension has no stub
from ._table import TableError, _real_array


class TabulatedLens:
    """The values of `lens` (a tarvolin.Lens) from its own table: within the
    fast way's stated errors (1e-8 for the potential and the deflection, 1e-6
    for the hessian) wherever the lens has a value, the same statuses and NaN,
    the same bits in every batch. ValueError says why a lens cannot be
    tabulated (q below 0.01, say)."""

    def __init__(self, lens):
        from ._lens import Lens

        if not isinstance(lens, Lens):
            raise TypeError(f"lens must be a tarvolin.Lens, not {type(lens).__name__}")
        lookup = None
        if lens.table is not None:
            # The round lens the table divides by is built over the bytes the
            # lens was built from; a file rewritten since then is refused.
            lookup, digest = lens.table._shared.current_lookup()
            if lookup is None or digest != lens._digest:
                raise TableError(f"table {lens.table.path} has changed since the lens was built from it")
        self._lens = lens
        self._kernel = _tarvolin.TabulatedLens(lens._kernel, lookup)

    lens = property(lambda self: self._lens, doc="the lens the table was built from")
    summary = property(lambda self: self._kernel.summary,
                       doc="the table's nodes, size, cells given back and the checks' largest errors")

    def __reduce__(self):
        # The lens's pickle; unpickling builds the table again.
        return _rebuild, (self._lens,)

    def __repr__(self):
        return f"<tarvolin.TabulatedLens of {self._lens!r}>"

    def tabulates(self, x, y):
        """Whether the table (not the lens itself) serves the point (x, y)."""
        return self._kernel.tabulates(float(x), float(y))

    def _call(self, kernel, count, x, y):
        xb, yb = np.broadcast_arrays(_real_array(x, "x"), _real_array(y, "y"))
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


def _rebuild(lens):
    return TabulatedLens(lens)
