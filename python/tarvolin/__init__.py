"""Lensing by the generalised NFW halo: tarvolin tables and the accurate profile.

The halo rho(r) = rho_s / ((r/r_s)^alpha (1 + r/r_s)^(3 - alpha)) of inner
slope alpha, in units of the scale radius (x = r / r_s):

  kappa(x, alpha)       Sigma / (2 rho_s r_s), the convergence of a lens with
                        kappa_s = rho_s r_s / Sigma_cr = 1/2 (multiply by
                        2 kappa_s for another):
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
each other (a scalar is not copied into a whole array) and return a float for
scalar arguments; complex, masked, datetime, structured and string arguments
raise TypeError. They release the GIL, stop at Ctrl-C, and take threads=None
(the process's cores, os.sched_getaffinity or OMP_NUM_THREADS when set, for
large arrays) or threads=N (at most N): the values are the same bits on any
number of threads. The table's functions also take outside="raise" (the
default: ValueError for a point outside the grid) or outside="nan" (NaN there).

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
from ._tabulated import TabulatedLens
from ._halo import HaloParameters, halo_parameters
from ._critical import caustics, critical_curves
from ._lens_plot import plot_lens

__version__ = _tarvolin.__version__

__all__ = ["kappa", "mass", "deflection", "load", "plot", "Table", "TableError", "TableWarning",
           "PlotError", "NodeValues", "record_dtype", "Lens", "TabulatedLens"]
__all__ += ["halo_parameters", "HaloParameters", "critical_curves", "caustics", "plot_lens"]


def kappa(x, alpha, *, threads=None):
    """The convergence Sigma / (2 rho_s r_s) at radius x (in units of r_s) for
    slope alpha, to a relative error of 1e-12: a lens's convergence for
    kappa_s = rho_s r_s / Sigma_cr = 1/2. threads: see the module's help."""
    return _broadcast_call(_tarvolin.kappa, x, alpha, threads)


def mass(x, alpha, *, threads=None):
    """The cylinder mass M_cyl / (2 pi rho_s r_s^3) within radius x (in units
    of r_s) for slope alpha, to a relative error of 1e-12. threads: see the
    module's help."""
    return _broadcast_call(_tarvolin.mass, x, alpha, threads)


def deflection(x, alpha, *, threads=None):
    """The deflection mass(x) / x at radius x (in units of r_s) for slope
    alpha, to a relative error of 1e-12. threads: see the module's help."""
    return _broadcast_call(_tarvolin.deflection, x, alpha, threads)
