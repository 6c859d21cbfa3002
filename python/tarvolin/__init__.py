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
                                the lens: potential, deflection, hessian
                                (psi_xx, psi_xy, psi_yy), hessian4 (f_xx, f_xy,
                                f_yx, f_yy, lenstronomy's order), convergence,
                                shear, magnification at (x, y),
                                lens.evaluate(x, y, *quantities) in one pass

All functions take x first and alpha second, broadcast numpy arrays against
each other (a scalar is not copied into a whole array) and return a float for
scalar arguments; complex, masked, datetime, structured and string arguments
raise TypeError (the lens's x and y alike). They release the GIL, stop at
Ctrl-C, and take threads=None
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

The lens's methods given dask.array points return dask.arrays, computed chunk
by chunk where the chunks lie (a dask.distributed cluster), with the bits of
numpy points. In lenstronomy: tarvolin.lenstronomy.register(table=None), then
the lens model names "TARVOLIN_GNFW_ELLIPSE" and "TARVOLIN_GNFW".
help(tarvolin.Lens) and the like give each call's parameters with their
units, what it returns and raises, and an example.
"""

from __future__ import annotations

from typing import Optional

from . import _tarvolin  # type: ignore[attr-defined]  # the compiled extension has no stub
from ._table import ArrayLike, FloatOrArray
from ._table import NodeValues, Table, TableError, TableWarning, load, record_dtype
from ._table import _broadcast_call
from ._plot import PlotError, plot
from ._lens import Lens
from ._dask import install as _install_dask
from ._tabulated import TabulatedLens
from ._halo import HaloParameters, halo_parameters
from ._critical import caustics, critical_curves
from ._lens_plot import plot_lens
from ._system import Images, LensSystem, days_per_fermat

__version__ = _tarvolin.__version__

# dask.array points for every method of the lens (imports dask only when one comes).
_install_dask(Lens)

__all__ = ["kappa", "mass", "deflection", "load", "plot", "Table", "TableError", "TableWarning",
           "PlotError", "NodeValues", "record_dtype", "Lens", "TabulatedLens"]
__all__ += ["halo_parameters", "HaloParameters", "critical_curves", "caustics", "plot_lens"]
__all__ += ["LensSystem", "Images", "days_per_fermat"]


def kappa(x: ArrayLike, alpha: ArrayLike, *, threads: Optional[int] = None) -> FloatOrArray:
    """The convergence Sigma / (2 rho_s r_s) of the gNFW halo, to a relative error of 1e-12.

    kappa(x) = x^(1 - alpha) * integral_0^(pi/2) sin t (x + sin t)^(alpha - 3) dt,
    the convergence of a lens with kappa_s = rho_s r_s / Sigma_cr = 1/2
    (multiply by 2 kappa_s for another).

    Parameters
    ----------
    x : array_like of float
        Projected radius, in units of the scale radius r_s (dimensionless).
        The bound holds for x in [1e-10, 1e10]; beyond, up to [1e-300,
        1e300], the values are finite with no bound claimed.
    alpha : array_like of float
        Inner slope of the density (dimensionless), broadcast against x. The
        bound holds for alpha in [-1, 2.999].
    threads : int or None, optional
        The most threads to use (at least 1). None: the process's cores
        (os.sched_getaffinity, or OMP_NUM_THREADS when set), for large
        arrays. The values are the same bits on any number of threads.

    Returns
    -------
    float or numpy.ndarray of float64
        The convergence (dimensionless), of the broadcast shape of x and alpha; a float when both
        are scalars.

    Raises
    ------
    TypeError
        x or alpha complex, masked, datetime, structured or string; threads
        not a whole number.
    ValueError
        x and alpha that do not broadcast; threads below 1.

    Notes
    -----
    NaN for an x that is NaN or negative, or a slope that is not finite. At
    x = 0, 1 / ((1 - alpha)(2 - alpha)) for alpha < 1 and +inf from 1 on; at
    x = +inf, 0. The GIL is released and Ctrl-C stops a long call.

    Examples
    --------
    The NFW halo (alpha = 1) at its scale radius, kappa = 1/3 in closed form:

    >>> import tarvolin
    >>> print(f"{tarvolin.kappa(1.0, 1.0):.12f}")
    0.333333333333
    >>> tarvolin.kappa([0.1, 1.0, 10.0], [[0.5], [1.0]]).shape
    (2, 3)
    """
    return _broadcast_call(_tarvolin.kappa, x, alpha, threads)


def mass(x: ArrayLike, alpha: ArrayLike, *, threads: Optional[int] = None) -> FloatOrArray:
    """The cylinder mass M_cyl / (2 pi rho_s r_s^3) of the gNFW halo, to a relative error of 1e-12.

    mass(x) = 2 * integral_0^x y kappa(y) dy, the mass within the cylinder of
    radius x, x times the deflection.

    Parameters
    ----------
    x : array_like of float
        Projected radius, in units of the scale radius r_s (dimensionless).
        The bound holds for x in [1e-10, 1e10]; beyond, up to [1e-300,
        1e300], the values are finite with no bound claimed.
    alpha : array_like of float
        Inner slope of the density (dimensionless), broadcast against x. The
        bound holds for alpha in [-1, 2.999].
    threads : int or None, optional
        The most threads to use (at least 1). None: the process's cores
        (os.sched_getaffinity, or OMP_NUM_THREADS when set), for large
        arrays. The values are the same bits on any number of threads.

    Returns
    -------
    float or numpy.ndarray of float64
        The mass (dimensionless), of the broadcast shape of x and alpha; a float when both
        are scalars.

    Raises
    ------
    TypeError
        x or alpha complex, masked, datetime, structured or string; threads
        not a whole number.
    ValueError
        x and alpha that do not broadcast; threads below 1.

    Notes
    -----
    NaN for an x that is NaN or negative, or a slope that is not finite; 0
    at x = 0; +inf for alpha >= 3 at every x > 0 (the density's centre holds
    an infinite mass) and at x = +inf.

    Examples
    --------
    The NFW halo (alpha = 1) at its scale radius, 2 (1 - log 2) in closed
    form:

    >>> import math
    >>> import tarvolin
    >>> print(f"{tarvolin.mass(1.0, 1.0):.12f} {2 * (1 - math.log(2)):.12f}")
    0.613705638880 0.613705638880
    """
    return _broadcast_call(_tarvolin.mass, x, alpha, threads)


def deflection(x: ArrayLike, alpha: ArrayLike, *, threads: Optional[int] = None) -> FloatOrArray:
    """The deflection mass(x) / x of the gNFW halo, to a relative error of 1e-12.

    The deflection angle of a lens with kappa_s = 1/2 and r_s = 1, in units
    of r_s (multiply by 2 kappa_s r_s for another).

    Parameters
    ----------
    x : array_like of float
        Projected radius, in units of the scale radius r_s (dimensionless).
        The bound holds for x in [1e-10, 1e10]; beyond, up to [1e-300,
        1e300], the values are finite with no bound claimed.
    alpha : array_like of float
        Inner slope of the density (dimensionless), broadcast against x. The
        bound holds for alpha in [-1, 2.999].
    threads : int or None, optional
        The most threads to use (at least 1). None: the process's cores
        (os.sched_getaffinity, or OMP_NUM_THREADS when set), for large
        arrays. The values are the same bits on any number of threads.

    Returns
    -------
    float or numpy.ndarray of float64
        The deflection, in units of r_s, of the broadcast shape of x and alpha; a float when both
        are scalars.

    Raises
    ------
    TypeError
        x or alpha complex, masked, datetime, structured or string; threads
        not a whole number.
    ValueError
        x and alpha that do not broadcast; threads below 1.

    Notes
    -----
    At x = 0 the limit from above: 0 for alpha < 2, pi for alpha = 2, +inf
    beyond; at x = +inf, 0 (+inf for alpha >= 3).

    Examples
    --------
    >>> import tarvolin
    >>> print(f"{tarvolin.deflection(2.0, 1.0) * 2.0 / tarvolin.mass(2.0, 1.0):.12f}")
    1.000000000000
    >>> print(f"{tarvolin.deflection(0.0, 2.0):.12f}")
    3.141592653590
    """
    return _broadcast_call(_tarvolin.deflection, x, alpha, threads)
