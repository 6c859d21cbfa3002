"""Lensing by the generalised NFW halo: tarvolin tables and the accurate profile.

The halo rho(r) = rho_s / ((r/r_s)^alpha (1 + r/r_s)^(3 - alpha)) of inner
slope alpha, in units of the scale radius (x = r / r_s):

  kappa(x, alpha)       Sigma / (2 rho_s r_s), the convergence for a
                        characteristic convergence of 1:
                        x^(1 - alpha) * integral_0^(pi/2) sin t (x + sin t)^(alpha - 3) dt
  mass(x, alpha)        M_cyl / (2 pi rho_s r_s^3) = 2 * integral_0^x y kappa(y) dy,
                        the mass within the cylinder of radius x
  deflection(x, alpha)  mass / x

The module functions compute these to a relative error of 1e-12 (the C++
gnfw_* functions, called over whole arrays with the GIL released). A table
made by tarvolin_tab holds kappa and mass on a grid of slopes and radii:

  t = tarvolin.load("tarvolin.tab")
  t.kappa[i, j], t.mass[i, j]   node values (memory-mapped, not copied)
  t.alpha[i], t.x[j]            the nodes' slopes and radii
  t.kappa(x, alpha), t.mass(x, alpha), t.deflection(x, alpha)
                                cubic interpolation between the nodes
  tarvolin.plot(t, "t.png")     kappa(x) and mass(x) for a few slopes (matplotlib)
  tarvolin.Lens(kappa_s=, r_s=, alpha=, q=, phi=, center=, table=)
                                the lens: potential, deflection, hessian,
                                convergence, shear, magnification at (x, y)

All functions take x first and alpha second, broadcast numpy arrays against
each other and return a float for scalar arguments.

A lens from a halo in physical units (astropy's cosmology, imported on first
use), its maps and critical curves:

  tarvolin.Lens.from_halo(m200=, c200=, alpha=, z_lens=, z_source=, ...)
  tarvolin.halo_parameters(m200=, c200=, alpha=, z_lens=, z_source=)
                                kappa_s and r_s (arcseconds) of the halo's lens
  tarvolin.critical_curves(lens, x, y), tarvolin.caustics(lens, curves)
  tarvolin.plot_lens(lens, "maps.png")
                                convergence, deflection, shear, magnification,
                                critical curves and caustics (matplotlib)
"""

from . import _tarvolin
from ._table import NodeValues, Table, TableError, TableWarning, load, record_dtype
from ._table import _broadcast_call
from ._plot import PlotError, plot
from ._lens import Lens
from ._halo import HaloParameters, halo_parameters
from ._critical import caustics, critical_curves
from ._lens_plot import plot_lens

__all__ = ["kappa", "mass", "deflection", "load", "plot", "Table", "TableError", "TableWarning",
           "PlotError", "NodeValues", "record_dtype", "Lens"]
__all__ += ["halo_parameters", "HaloParameters", "critical_curves", "caustics", "plot_lens"]


def kappa(x, alpha):
    """The convergence Sigma / (2 rho_s r_s) at radius x (in units of r_s)."""
    return _broadcast_call(_tarvolin.kappa, x, alpha)


def mass(x, alpha):
    """The cylinder mass M_cyl / (2 pi rho_s r_s^3) within radius x."""
    return _broadcast_call(_tarvolin.mass, x, alpha)


def deflection(x, alpha):
    """The deflection mass(x) / x."""
    return _broadcast_call(_tarvolin.deflection, x, alpha)
