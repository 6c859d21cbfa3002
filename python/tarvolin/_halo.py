"""A gNFW halo in physical units, as the lens parameters kappa_s and r_s.

The halo rho(r) = rho_s / ((r/r_s)^alpha (1 + r/r_s)^(3 - alpha)) of mass
M200 inside r200, the radius whose mean density is 200 times the critical
density of the universe at the lens's redshift:

  r200  = (3 M200 / (4 pi 200 rho_crit(z_lens)))^(1/3)
  r_s   = r200 / c200
  M(<r) = 4 pi rho_s r_s^3 G(r / r_s; alpha), G(w) = integral_0^w v^(2 - alpha) (1 + v)^(alpha - 3) dv
  rho_s = M200 / (4 pi r_s^3 G(c200))
  Sigma_cr = c^2 D_s / (4 pi G D_l D_ls)
  kappa_s  = rho_s r_s / Sigma_cr, and r_s seen at the angle r_s / D_l

with the angular diameter distances D_l (observer to lens), D_s (observer to
source) and D_ls (lens to source) of the cosmology. The lens's convergence is
then 2 kappa_s kappa(R / r_s) (the table's kappa is Sigma / (2 rho_s r_s)).
The elliptical lens keeps these: xi^2 = q x1^2 + x2^2 / q keeps the area of
every ellipse of constant xi, so the mass inside it is the spherical halo's.

astropy supplies the cosmology (Planck 2018 by default), the constants and
the unit conversions. It is imported on the first call only: importing
tarvolin does not import it.

Every quantity on the way is a product or quotient of the ones before it, so
each keeps a relative error of a few units in the last place as long as none
leaves the positive normal doubles (no overflow, no underflow, no sign the
physics does not have). That is checked at every step: a halo whose numbers
leave that range is refused, naming the inputs the failing step comes from,
rather than given as a kappa_s of 0, inf or NaN.
"""

from __future__ import annotations

import collections
import math
import sys
from typing import Any

import numpy as np

from ._table import _real

# The alpha = 3 density holds an infinite mass at its centre; beyond it, too.
_ALPHA_BELOW = 3.0
# Below this slope the series of mass_3d beyond w = 1 cancels (its terms grow
# like 3^(3 - alpha)) past its bound of 1e-14: against mpmath at 30 digits the
# largest error over w (1e-6 to 1e5, most just above 1) is 5.2e-15 at -1,
# 8.2e-15 at -1.5 (w = 1.018), 1.2e-14 at -2, 1.2e-11 at -10.
ALPHA_MIN = -1.5

HaloParameters = collections.namedtuple("HaloParameters", [
    "kappa_s",    # rho_s r_s / Sigma_cr
    "r_s",        # the scale radius as an angle, arcseconds
    "r_s_mpc",    # the scale radius, Mpc (proper)
    "r200_mpc",   # r200, Mpc (proper)
    "rho_s",      # the characteristic density, solar masses per Mpc^3
    "rho_crit",   # the critical density at z_lens, solar masses per Mpc^3
    "sigma_cr",   # the critical surface density, solar masses per Mpc^2
    "d_l", "d_s", "d_ls",  # angular diameter distances, Mpc
])
HaloParameters.__doc__ = """The lens parameters of a halo and the physical quantities they come from.

What `halo_parameters` gives: a named tuple, whose kappa_s and r_s are what
`Lens` takes.

Attributes
----------
kappa_s : float
    rho_s r_s / Sigma_cr (dimensionless).
r_s : float
    The scale radius as an angle, arcseconds.
r_s_mpc : float
    The scale radius, Mpc (proper).
r200_mpc : float
    r200, within which the mean density is 200 times the critical density,
    Mpc (proper).
rho_s : float
    The characteristic density, solar masses per Mpc^3.
rho_crit : float
    The critical density at z_lens, solar masses per Mpc^3.
sigma_cr : float
    The critical surface density c^2 D_s / (4 pi G D_l D_ls), solar masses
    per Mpc^2.
d_l, d_s, d_ls : float
    The angular diameter distances observer-lens, observer-source and
    lens-source, Mpc.

Examples
--------
>>> import tarvolin
>>> h = tarvolin.halo_parameters(m200=1e14, c200=5.0, alpha=1.0, z_lens=0.3, z_source=1.5)
>>> isinstance(h, tarvolin.HaloParameters), h.r_s_mpc == h.r200_mpc / 5.0
(True, True)
"""


def _series_below_half(z: float, b: float) -> float:
    """sum over k >= 0 of z^k / (b + k), for 0 <= z <= 1/2."""
    total = 1.0 / b
    zk = 1.0
    for k in range(1, 200):
        zk *= z
        term = zk / (b + k)
        total += term
        if term < 2.0**-56 * total:
            break
    return total


def mass_3d(w: float, alpha: float) -> float:
    """G(w) = integral_0^w v^(2 - alpha) (1 + v)^(alpha - 3) dv, the 3-D mass
    inside r = w r_s in units of 4 pi rho_s r_s^3, for alpha < 3 and w >= 0.

    With b = 3 - alpha, v = w t gives G = (w^b / b) 2F1(b, b; b + 1; -w), and
    Pfaff's transformation (Abramowitz & Stegun 15.3.4) with z = w / (1 + w)
    G = (z^b / b) 2F1(b, 1; b + 1; z) = z^b * sum over k >= 0 of z^k / (b + k),
    used for w <= 1 (z <= 1/2). Beyond, v -> q = 1 / (1 + v) turns the integral
    from 1 to w into that of (1 - q)^(b - 1) / q from q0 = 1 / (1 + w) to 1/2:
    G(w) = G(1) + log((1 + w) / 2) + sum over k >= 1 of c_k (2^-k - q0^k) / k,
    c_k = (-1)^k binom(b - 1, k), a series of ratio at most 1/2.

    Parameters
    ----------
    w : float
        The radius in units of r_s, w >= 0.
    alpha : float
        The inner slope, alpha < 3 (to a relative error of 1e-14 from
        ALPHA_MIN = -1.5 on).

    Returns
    -------
    float
        G(w), dimensionless.

    Examples
    --------
    The NFW halo's G(w) = log(1 + w) - w / (1 + w):

    >>> import math
    >>> from tarvolin._halo import mass_3d
    >>> print(f"{mass_3d(5.0, 1.0):.14f} {math.log(6.0) - 5.0 / 6.0:.14f}")
    0.95842613589472 0.95842613589472
    """
    w = float(w)
    b = _ALPHA_BELOW - float(alpha)
    if w <= 1.0:
        z = w / (1.0 + w)
        return z**b * _series_below_half(z, b)
    g1 = 0.5**b * _series_below_half(0.5, b)
    q0 = 1.0 / (1.0 + w)
    beta = b - 1.0
    c, half_k, q0_k, tail = 1.0, 1.0, 1.0, 0.0
    for k in range(1, 80):
        c *= (k - 1 - beta) / k
        half_k *= 0.5
        q0_k *= q0
        tail += c * (half_k - q0_k) / k
    return g1 + math.log1p(0.5 * (w - 1.0)) + tail


def _number(name: str, value: Any) -> float:
    """value as a float: TypeError for what is not a real number (as Lens's
    parameters), ValueError naming it when it is not finite."""
    v = _real(name, value)
    if not math.isfinite(v):
        raise ValueError(f"{name} must be finite, got {v!r}")
    return v


def _computed(what: str, value: float, inputs: str) -> float:
    """value, when it is a positive normal double; else ValueError naming
    the step and the inputs it comes from."""
    if not (math.isfinite(value) and value >= sys.float_info.min):
        raise ValueError(f"{inputs} give {what} = {float(value)!r}, outside the positive normal doubles: "
                         "the halo's lens cannot be computed")
    return value


_DISTANCE_METHODS = ("critical_density", "angular_diameter_distance", "angular_diameter_distance_z1z2")


def _positive(name: str, value: Any) -> float:
    v = _number(name, value)
    if v <= 0.0:
        raise ValueError(f"{name} must be positive, got {v!r}")
    return v


def halo_parameters(m200: float, c200: float, alpha: float, z_lens: float, z_source: float,
                    cosmology: Any = None) -> HaloParameters:
    """The lens parameters kappa_s and r_s of a gNFW halo given in physical units.

    Parameters
    ----------
    m200 : float
        The mass inside r200, solar masses, positive: r200 is the radius
        within which the mean density is 200 times the critical density at
        z_lens.
    c200 : float
        The concentration r200 / r_s (dimensionless), positive.
    alpha : float
        The inner slope of the density (dimensionless), from
        ALPHA_MIN = -1.5 (where the 3-D mass keeps its bound) to below 3.
    z_lens : float
        The lens's redshift, positive.
    z_source : float
        The source's redshift, above z_lens.
    cosmology : astropy.cosmology.Cosmology or None, optional
        The cosmology of the critical density and the distances; astropy's
        Planck18 when None.

    Returns
    -------
    HaloParameters
        kappa_s (dimensionless) and r_s (arcseconds), what `Lens` takes, with
        the quantities they come from (Mpc and solar masses).

    Raises
    ------
    ValueError
        A value out of range, or inputs whose step on the way leaves the
        positive normal doubles (named with the step), rather than a kappa_s
        of 0, inf or NaN.
    TypeError
        An argument that is not a real number; a cosmology without astropy's
        distance methods.

    Notes
    -----
    r200 = (3 M200 / (4 pi 200 rho_crit(z_lens)))^(1/3), r_s = r200 / c200,
    rho_s = M200 / (4 pi r_s^3 G(c200)) (`mass_3d`), Sigma_cr = c^2 D_s /
    (4 pi G D_l D_ls), kappa_s = rho_s r_s / Sigma_cr, and r_s seen at the
    angle r_s / D_l. Each step keeps a relative error of a few units in the
    last place. astropy is imported at the first call only.

    Examples
    --------
    >>> import tarvolin
    >>> h = tarvolin.halo_parameters(m200=1e14, c200=5.0, alpha=1.0, z_lens=0.3, z_source=1.5)
    >>> print(f"{h.r200_mpc:.3f} Mpc, r_s {h.r_s:.1f} arcsec, kappa_s {h.kappa_s:.3f}")
    0.881 Mpc, r_s 38.3 arcsec, kappa_s 0.110
    >>> lens = tarvolin.Lens(kappa_s=h.kappa_s, r_s=h.r_s, alpha=1.0)
    """
    m200 = _positive("m200", m200)
    c200 = _positive("c200", c200)
    alpha = _number("alpha", alpha)
    if alpha >= _ALPHA_BELOW:
        raise ValueError(f"alpha must be below 3 (the halo's mass is infinite from 3 on), got {alpha!r}")
    if alpha < ALPHA_MIN:
        raise ValueError(f"alpha must be at least {ALPHA_MIN!r} (below it the 3-D mass G(c200) is not computed "
                         f"to its bound of 1e-14), got {alpha!r}")
    z_lens = _positive("z_lens", z_lens)
    z_source = _number("z_source", z_source)
    if z_source <= z_lens:
        raise ValueError(f"z_source must be above z_lens = {z_lens!r}, got {z_source!r}")

    import astropy.constants as const
    import astropy.units as u

    if cosmology is None:
        from astropy.cosmology import Planck18

        cosmology = Planck18
    elif not all(callable(getattr(cosmology, m, None)) for m in _DISTANCE_METHODS):
        raise TypeError(f"cosmology must be an astropy cosmology (such as astropy.cosmology.Planck18), "
                        f"not {type(cosmology).__name__}")

    named = dict(m200=f"m200 = {m200!r}", c200=f"c200 = {c200!r}", alpha=f"alpha = {alpha!r}",
                 z_lens=f"z_lens = {z_lens!r}", z_source=f"z_source = {z_source!r}",
                 cosmology=f"the cosmology {getattr(cosmology, 'name', None) or type(cosmology).__name__}")

    def inputs(*names):
        return ", ".join(named[n] for n in names)

    mpc = u.Mpc
    # numpy doubles from astropy: overflow and underflow are found by the
    # checks, not reported as warnings on the way.
    with np.errstate(all="ignore"):
        rho_crit = _computed("rho_crit", cosmology.critical_density(z_lens).to_value(u.Msun / mpc**3),
                             inputs("cosmology", "z_lens"))
        d_l = _computed("D_l", cosmology.angular_diameter_distance(z_lens).to_value(mpc), inputs("cosmology", "z_lens"))
        d_s = _computed("D_s", cosmology.angular_diameter_distance(z_source).to_value(mpc),
                        inputs("cosmology", "z_source"))
        d_ls = _computed("D_ls", cosmology.angular_diameter_distance_z1z2(z_lens, z_source).to_value(mpc),
                         inputs("cosmology", "z_lens", "z_source"))
        # c^2 / (4 pi G) in solar masses per Mpc.
        c2_4pig = (const.c**2 / (4.0 * math.pi * const.G)).to_value(u.Msun / mpc)

        r200 = _computed("r200", (3.0 * m200 / (4.0 * math.pi * 200.0 * rho_crit)) ** (1.0 / 3.0),
                         inputs("m200", "cosmology", "z_lens"))
        r_s = _computed("r_s", r200 / c200, inputs("m200", "c200", "z_lens"))
        g = _computed("G(c200)", mass_3d(c200, alpha), inputs("c200", "alpha"))
        volume = _computed("4 pi r_s^3 G(c200)", 4.0 * math.pi * r_s**3 * g, inputs("m200", "c200", "alpha", "z_lens"))
        rho_s = _computed("rho_s", m200 / volume, inputs("m200", "c200", "alpha", "z_lens"))
        _computed("c^2 D_s / (4 pi G)", c2_4pig * d_s, inputs("cosmology", "z_source"))
        _computed("D_l D_ls", d_l * d_ls, inputs("cosmology", "z_lens", "z_source"))
        sigma_cr = _computed("Sigma_cr", c2_4pig * d_s / (d_l * d_ls), inputs("cosmology", "z_lens", "z_source"))
        r_s_arcsec = _computed("r_s as an angle", (r_s / d_l * u.rad).to_value(u.arcsec),
                               inputs("m200", "c200", "z_lens"))
        _computed("rho_s r_s", rho_s * r_s, inputs("m200", "c200", "alpha", "z_lens"))
        _computed("kappa_s", rho_s * r_s / sigma_cr, inputs("m200", "c200", "alpha", "z_lens", "z_source"))
    return HaloParameters(kappa_s=rho_s * r_s / sigma_cr, r_s=r_s_arcsec, r_s_mpc=r_s, r200_mpc=r200,
                          rho_s=rho_s, rho_crit=rho_crit, sigma_cr=sigma_cr, d_l=d_l, d_s=d_s, d_ls=d_ls)
