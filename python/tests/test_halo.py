"""A halo in physical units: the 3-D mass G(w), halo_parameters and
Lens.from_halo against computations written out here.

References:
- G(w) = integral_0^w v^(2 - alpha) (1 + v)^(alpha - 3) dv by mpmath
  quadrature at 30 digits, after t = v^b (b = 3 - alpha), which takes away
  the power singularity at 0: G = (1/b) integral_0^(w^b) (1 + t^(1/b))^(-b) dt;
- the halo's lens parameters step by step in SI units from astropy's
  constants, its Hubble rate H(z) and its angular diameter distances
  (independent_halo below), the 3-D mass by the quadrature above;
- at alpha = 1, the NFW relations: rho_s = (200/3) rho_crit c^3 /
  (ln(1 + c) - c/(1 + c)) and the projected density and mean density inside
  R of Wright & Brainerd, ApJ 534 (2000) 34, eqs. 11 and 13 (Bartelmann,
  A&A 313 (1996) 697).
"""

import math
import os
import subprocess
import sys

import mpmath
import pytest

import tarvolin
from tarvolin import _halo

# Imported once for the session: astropy takes seconds to import.
astropy_cosmology = pytest.importorskip("astropy.cosmology")
import astropy.constants as const  # noqa: E402
import astropy.units as u  # noqa: E402


def mass_3d_reference(w, alpha):
    b = 3 - mpmath.mpf(alpha)
    w = mpmath.mpf(w)
    top = w**b
    if top <= 1:
        # t = top s: the interval [0, 1] whatever the size of top.
        return top / b * mpmath.quad(lambda s: (1 + w * s ** (1 / b)) ** (-b), [0, 1])
    # Past t = 1 the integrand falls as 1/t: one piece per decade.
    points = [0] + [mpmath.mpf(10) ** k for k in range(int(mpmath.log10(top)) + 1)] + [top]
    return mpmath.quad(lambda t: (1 + t ** (1 / b)) ** (-b), points) / b


@pytest.mark.parametrize("alpha", [-1.5, -1.0, 0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 2.9, 2.999])
def test_mass_3d_against_quadrature(alpha):
    # From alpha = -1.5 (halo_parameters's end: the series beyond w = 1
    # cancels more as alpha falls, most just above w = 1: 8.2e-15 at w = 1.018
    # for -1.5) to 2.999.
    with mpmath.workdps(30):
        for w in [1e-8, 0.01, 0.5, 1.0, 1.0001, 1.018, 1.048, 2.0, 7.0, 30.0, 300.0, 1e5]:
            want = mass_3d_reference(w, alpha)
            got = _halo.mass_3d(w, alpha)
            assert abs(mpmath.mpf(got) / want - 1) < 1e-14, (w, alpha, got, want)
    # alpha = 1, NFW: ln(1 + w) - w / (1 + w).
    assert _halo.mass_3d(4.0, 1.0) == pytest.approx(math.log(5.0) - 0.8, rel=1e-15)
    assert _halo.mass_3d(0.0, alpha) == 0.0


def independent_halo(m200, c200, alpha, z_lens, z_source, cosmology):
    """The halo step by step in SI units: kappa_s, theta_s (r_s in
    arcseconds), rho_s and rho_crit (kg/m^3), r_s (m), sigma_cr (kg/m^2)."""
    G = const.G.value  # m^3 / (kg s^2)
    c = const.c.value  # m / s
    m_sun = const.M_sun.value  # kg
    mpc = 1e6 * const.pc.value  # m
    hubble = cosmology.H(z_lens).value * 1e3 / mpc  # km/s/Mpc -> 1/s
    rho_crit = 3 * hubble**2 / (8 * math.pi * G)
    m = m200 * m_sun
    r200 = (3 * m / (4 * math.pi * 200 * rho_crit)) ** (1 / 3)
    r_s = r200 / c200
    with mpmath.workdps(30):
        g = float(mass_3d_reference(c200, alpha))
    rho_s = m / (4 * math.pi * r_s**3 * g)
    d_l = cosmology.angular_diameter_distance(z_lens).value * mpc
    d_s = cosmology.angular_diameter_distance(z_source).value * mpc
    d_ls = cosmology.angular_diameter_distance_z1z2(z_lens, z_source).value * mpc
    sigma_cr = c**2 * d_s / (4 * math.pi * G * d_l * d_ls)
    theta_s = r_s / d_l * 180 / math.pi * 3600
    return dict(kappa_s=rho_s * r_s / sigma_cr, theta_s=theta_s, rho_s=rho_s, rho_crit=rho_crit, r_s=r_s,
                sigma_cr=sigma_cr)


COSMOLOGIES = {
    "Planck18 (default)": None,
    "flat, H0 70, Om0 0.3": astropy_cosmology.FlatLambdaCDM(H0=70, Om0=0.3),
}


@pytest.mark.parametrize("name", COSMOLOGIES)
def test_halo_parameters_against_an_independent_computation(name):
    cosmology = COSMOLOGIES[name]
    m200, c200, alpha, z_lens, z_source = 1e15, 4.0, 1.5, 0.3, 2.0
    h = tarvolin.halo_parameters(m200=m200, c200=c200, alpha=alpha, z_lens=z_lens, z_source=z_source,
                                 cosmology=cosmology)
    want = independent_halo(m200, c200, alpha, z_lens, z_source, cosmology or astropy_cosmology.Planck18)
    assert h.kappa_s == pytest.approx(want["kappa_s"], rel=1e-12)
    assert h.r_s == pytest.approx(want["theta_s"], rel=1e-12)
    msun_per_mpc3 = (u.kg / u.m**3).to(u.Msun / u.Mpc**3)
    assert h.rho_s == pytest.approx(want["rho_s"] * msun_per_mpc3, rel=1e-12)
    assert h.rho_crit == pytest.approx(want["rho_crit"] * msun_per_mpc3, rel=1e-12)
    # A cluster at z = 0.3: r_s of about 100 arcseconds, kappa_s of order 0.1.
    assert 30 < h.r_s < 300 and 0.05 < h.kappa_s < 1, h


def wright_brainerd(x):
    """(Sigma, mean Sigma inside x) of the NFW halo in units of r_s delta_c
    rho_c: Wright & Brainerd (2000), eqs. 11 and 13."""
    if x < 1:
        h = 2 / math.sqrt(1 - x * x) * math.atanh(math.sqrt((1 - x) / (1 + x)))
    elif x > 1:
        h = 2 / math.sqrt(x * x - 1) * math.atan(math.sqrt((x - 1) / (1 + x)))
    else:
        h = 1.0
    sigma = 2 / 3 if x == 1 else 2 / (x * x - 1) * (1 - h)
    return sigma, 4 / (x * x) * (h + math.log(x / 2))


@pytest.mark.parametrize("c200", [1.0, 4.0, 15.0])
def test_the_nfw_halo_lens(c200):
    m200, z_lens, z_source = 3e14, 0.5, 1.5
    h = tarvolin.halo_parameters(m200=m200, c200=c200, alpha=1.0, z_lens=z_lens, z_source=z_source)
    delta_c = 200 / 3 * c200**3 / (math.log(1 + c200) - c200 / (1 + c200))
    assert h.rho_s == pytest.approx(delta_c * h.rho_crit, rel=1e-13)
    # The lens's convergence and deflection are Wright & Brainerd's Sigma and
    # mean Sigma (times the radius) over Sigma_cr, from the SI computation.
    si = independent_halo(m200, c200, 1.0, z_lens, z_source, astropy_cosmology.Planck18)
    scale = si["r_s"] * delta_c * si["rho_crit"] / si["sigma_cr"]
    center = (3.0, -2.0)
    lens = tarvolin.Lens.from_halo(m200=m200, c200=c200, alpha=1.0, z_lens=z_lens, z_source=z_source,
                                   center=center)
    for x in [0.03, 0.5, 1.0, 2.0, 8.0]:
        theta = x * si["theta_s"]
        px, py = center[0] + theta * math.cos(0.3), center[1] + theta * math.sin(0.3)
        sigma, mean = wright_brainerd(x)
        assert lens.convergence(px, py) == pytest.approx(scale * sigma, rel=1e-10), x
        assert math.hypot(*lens.deflection(px, py)) == pytest.approx(theta * scale * mean, rel=1e-10), x


GOOD = dict(m200=1e14, c200=5.0, alpha=1.0, z_lens=0.3, z_source=1.0)


@pytest.mark.parametrize("change, message", [
    (dict(m200=0.0), "m200 must be positive, got 0.0"),
    (dict(m200=-1e16), "m200 must be positive, got -1e+16"),
    (dict(m200=math.inf), "m200 must be finite, got inf"),
    (dict(c200=0.0), "c200 must be positive, got 0.0"),
    (dict(c200=math.nan), "c200 must be finite, got nan"),
    (dict(alpha=3.0), "alpha must be below 3 (the halo's mass is infinite from 3 on), got 3.0"),
    (dict(alpha=math.nan), "alpha must be finite, got nan"),
    (dict(z_lens=0.0), "z_lens must be positive, got 0.0"),
    (dict(z_source=0.3), "z_source must be above z_lens = 0.3, got 0.3"),
    (dict(z_source=0.1), "z_source must be above z_lens = 0.3, got 0.1"),
])
def test_bad_halos_are_refused(change, message):
    with pytest.raises(ValueError) as e:
        tarvolin.halo_parameters(**dict(GOOD, **change))
    assert str(e.value) == message


CANNOT = "outside the positive normal doubles: the halo's lens cannot be computed"


@pytest.mark.parametrize("change, error, message", [
    # Halos whose numbers leave the doubles on the way: each names its inputs.
    (dict(c200=1e-300), ValueError, f"c200 = 1e-300, alpha = 1.0 give G(c200) = 0.0, {CANNOT}"),
    (dict(c200=1e-200), ValueError, f"c200 = 1e-200, alpha = 1.0 give G(c200) = 0.0, {CANNOT}"),
    (dict(c200=1e300), ValueError, "m200 = 100000000000000.0, c200 = 1e+300, alpha = 1.0, z_lens = 0.3 give "
                                   f"4 pi r_s^3 G(c200) = 0.0, {CANNOT}"),
    (dict(z_lens=1e-300), ValueError, "the cosmology Planck18, z_lens = 1e-300, z_source = 1.0 give Sigma_cr = inf, "
                                      + CANNOT),
    (dict(cosmology="H0 -70"), ValueError, f"the cosmology FlatLambdaCDM, z_lens = 0.3 give D_l = -918.7668228578696, "
                                           + CANNOT),
    # Slopes below the range where G keeps its bound; the first one past it.
    (dict(alpha=-60.0), ValueError, "alpha must be at least -1.5 (below it the 3-D mass G(c200) is not computed "
                                    "to its bound of 1e-14), got -60.0"),
    (dict(alpha=-5000.0), ValueError, "alpha must be at least -1.5"),
    (dict(alpha=-1.5000000000000002), ValueError, "alpha must be at least -1.5"),
    # Arguments of the wrong type: TypeError naming them.
    (dict(m200="heavy"), TypeError, "m200 must be a real number, not str"),
    (dict(c200="5"), TypeError, "c200 must be a real number, not str"),
    (dict(alpha=True), TypeError, "alpha must be a real number, not bool"),
    (dict(cosmology=70.0), TypeError, "cosmology must be an astropy cosmology (such as astropy.cosmology.Planck18), "
                                      "not float"),
    (dict(cosmology="Planck18"), TypeError, "cosmology must be an astropy cosmology"),
])
def test_halos_it_cannot_compute_are_refused_naming_the_input(change, error, message):
    if change.get("cosmology") == "H0 -70":
        change = dict(cosmology=astropy_cosmology.FlatLambdaCDM(H0=-70, Om0=0.3))
    with pytest.raises(error) as e:
        tarvolin.halo_parameters(**dict(GOOD, **change))
    assert str(e.value).startswith(message)


@pytest.mark.parametrize("alpha", [-1.5, 2.999])
def test_the_ends_of_the_slope_range_are_computed(alpha):
    m200, c200, z_lens, z_source = 1e14, 5.0, 0.3, 1.0
    h = tarvolin.halo_parameters(m200=m200, c200=c200, alpha=alpha, z_lens=z_lens, z_source=z_source)
    want = independent_halo(m200, c200, alpha, z_lens, z_source, astropy_cosmology.Planck18)
    assert h.kappa_s == pytest.approx(want["kappa_s"], rel=1e-12)
    assert h.rho_s == pytest.approx(want["rho_s"] * (u.kg / u.m**3).to(u.Msun / u.Mpc**3), rel=1e-12)


def test_importing_tarvolin_does_not_import_astropy():
    r = subprocess.run([sys.executable, "-c", "import sys, tarvolin; print('astropy' in sys.modules)"],
                       capture_output=True, text=True, env=dict(os.environ))
    assert (r.returncode, r.stdout) == (0, "False\n"), r.stderr


def test_from_halo_makes_the_lens_of_halo_parameters():
    h = tarvolin.halo_parameters(**GOOD)
    lens = tarvolin.Lens.from_halo(**GOOD, q=0.6, phi=0.4, center=(1.0, 2.0))
    assert (lens.kappa_s, lens.r_s, lens.alpha, lens.q, lens.phi, lens.center, lens.table) == \
        (h.kappa_s, h.r_s, 1.0, 0.6, 0.4, (1.0, 2.0), None)
    cosmology = astropy_cosmology.FlatLambdaCDM(H0=70, Om0=0.3)
    assert tarvolin.Lens.from_halo(**GOOD, cosmology=cosmology).kappa_s == \
        tarvolin.halo_parameters(**GOOD, cosmology=cosmology).kappa_s
    # What the halo allows and the lens does not: its message.
    with pytest.raises(ValueError, match=r"alpha -1.2: the slope must lie in \[-1, 2.999\]"):
        tarvolin.Lens.from_halo(**dict(GOOD, alpha=-1.2))
    with pytest.raises(ValueError, match="z_source must be above z_lens"):
        tarvolin.Lens.from_halo(**dict(GOOD, z_source=0.2))
