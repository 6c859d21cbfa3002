"""The lens inside the real lenstronomy: its conventions (alpha_Rs, e1/e2),
its names through lenstronomy's own factory, parameter classes and
lens-equation solver, against tarvolin.Lens.

lenstronomy comes from TARVOLIN_LENSTRONOMY when set, else from the
project's sibling ../shared/peers/lenstronomy, else from the installed
packages; without any, every test here skips naming what is missing. Its
profiles' code is never a reference: only its interface (the profile
factory, LensModel's sums, param_util, the solver) is used."""

import math
import pickle

import mpmath
import numpy as np
import pytest

import tarvolin
from conftest import LENSTRONOMY as WHERE, add_lenstronomy_path, assert_bits_equal

add_lenstronomy_path()
try:
    import lenstronomy
except ImportError as e:
    pytest.skip(f"lenstronomy cannot be imported from {WHERE} or the installed packages: {e}",
                allow_module_level=True)

import tarvolin.lenstronomy as tl  # noqa: E402
from lenstronomy.LensModel import profile_list_base  # noqa: E402
from lenstronomy.LensModel.lens_model import LensModel  # noqa: E402
from lenstronomy.LensModel.lens_param import LensParam  # noqa: E402
from lenstronomy.LensModel.Solver.lens_equation_solver import LensEquationSolver  # noqa: E402
from lenstronomy.Sampling.parameters import Param  # noqa: E402
from lenstronomy.Util import param_util  # noqa: E402

# The error bounds tarvolin.Lens states: the accurate way's, the fast way's
# potential and deflection, and its hessian.
ACCURATE, FAST, FAST_HESSIAN = 1e-10, 1e-8, 1e-6


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    """The accurate default table (tarvolin_accurate's grid for
    table_src/tarvolin.par) written from tarvolin's own profile."""
    from conftest import write_accurate_table

    path = tmp_path_factory.mktemp("lenstronomy") / "accurate.tab"
    write_accurate_table(path, 0.0, 291, 0.001, 721, 1.0193734859)
    return tarvolin.load(path)


@pytest.fixture(params=["accurate", "fast"])
def way(request, table):
    """(table or None, deflection/potential error, hessian error) of a way."""
    if request.param == "accurate":
        return None, ACCURATE, ACCURATE
    return table, FAST, FAST_HESSIAN


def alpha_rs_of(kappa_s, r_s, gamma_in):
    """alpha_Rs by its definition: the spherical lens's deflection at Rs."""
    return tarvolin.Lens(kappa_s=kappa_s, r_s=r_s, alpha=gamma_in).deflection(r_s, 0.0)[0]


def model(names, table=None):
    tl.register(table=table)
    return LensModel(names)


# (gamma_in, Rs, alpha_Rs, centre): the accurate way's slopes from one end
# of its bound's range to the other.
ROUND_TRIPS = [(0.0, 1.0, 0.5, (0.0, 0.0)), (1.0, 20.0, 3.0, (1.5, -2.0)), (2.2, 0.3, 0.05, (-0.1, 0.2)),
               (2.99, 4.0, 1.0, (0.0, 0.7))]


@pytest.mark.parametrize("gamma_in, rs, alpha_rs, centre", ROUND_TRIPS)
def test_alpha_rs_is_the_deflection_at_rs_of_the_spherical_halo(way, gamma_in, rs, alpha_rs, centre):
    table, error, _ = way
    if table is not None:
        gamma_in = min(gamma_in, table.alpha[-1])
    cx, cy = centre
    for names, extra in [(["TARVOLIN_GNFW"], {}), (["TARVOLIN_GNFW_ELLIPSE"], {"e1": 0.0, "e2": 0.0})]:
        kw = [dict(Rs=rs, alpha_Rs=alpha_rs, gamma_in=gamma_in, center_x=cx, center_y=cy, **extra)]
        f_x, f_y = model(names, table).alpha(np.array([cx + rs, cx]), np.array([cy, cy + rs]), kw)
        deflection = np.hypot(f_x, f_y)
        assert np.all(np.abs(deflection - alpha_rs) <= error * alpha_rs), (names, deflection)
        assert np.allclose([f_y[0], f_x[1]], 0.0, atol=error * alpha_rs)


@pytest.mark.parametrize("q, phi", [(0.6, 0.0), (0.6, 0.6), (0.35, -1.1), (1.0 / 9.0 + 1e-6, 2.0)])
def test_e1_e2_are_lenstronomys_ellipse_and_the_convergence_is_constant_on_it(q, phi):
    # e1, e2 from lenstronomy's own param_util; the convergence on the major
    # axis at d is the spherical halo's at sqrt(q) d, on the minor axis at
    # d / sqrt(q) (xi^2 = q x1^2 + x2^2 / q).
    e1, e2 = param_util.phi_q2_ellipticity(phi, q)
    rs, alpha_rs, gamma_in, cx, cy = 2.0, 1.3, 1.2, 0.3, -0.4
    kappa_s = alpha_rs / (2.0 * rs * tarvolin.deflection(1.0, gamma_in))
    kw = [dict(Rs=rs, alpha_Rs=alpha_rs, gamma_in=gamma_in, e1=e1, e2=e2, center_x=cx, center_y=cy)]
    lm = model(["TARVOLIN_GNFW_ELLIPSE"])
    d = np.array([0.05, 0.7, 3.0, 40.0])
    for angle, scale in [(phi, math.sqrt(q)), (phi + math.pi / 2, 1.0 / math.sqrt(q))]:
        x, y = cx + d * math.cos(angle), cy + d * math.sin(angle)
        want = 2.0 * kappa_s * tarvolin.kappa(scale * d / rs, gamma_in)
        # kappa is half the hessian's trace: within 1e-10 of its largest component.
        f_xx, f_xy, _, f_yy = lm.hessian(x, y, kw)
        bound = ACCURATE * np.maximum.reduce([abs(f_xx), abs(f_xy), abs(f_yy)]) + 1e-15 * want
        assert np.all(np.abs(lm.kappa(x, y, kw) - want) <= bound), (angle, lm.kappa(x, y, kw), want)


def shear_potential(g1, g2, x, y):
    return 0.5 * g1 * (x * x - y * y) + g2 * x * y


def test_a_quad_solved_by_lenstronomy_is_the_quad_of_tarvolins_lens(way):
    table, error, hessian_error = way
    # The halo first, in tarvolin's parameters; lenstronomy's from their
    # definitions (alpha_Rs the spherical deflection at Rs, e1 and e2 by
    # lenstronomy's param_util).
    kappa_s, rs, gamma_in, q, phi, cx, cy = 0.45, 5.0, 1.5, 0.75, 0.6, 0.02, -0.01
    g1, g2, beta = 0.03, 0.02, (0.03, 0.02)
    e1, e2 = param_util.phi_q2_ellipticity(phi, q)
    kw = [dict(Rs=rs, alpha_Rs=alpha_rs_of(kappa_s, rs, gamma_in), gamma_in=gamma_in, e1=e1, e2=e2, center_x=cx,
               center_y=cy), dict(gamma1=g1, gamma2=g2)]
    lm = model(["TARVOLIN_GNFW_ELLIPSE", "SHEAR"], table)
    precision = 1e-10
    x, y = LensEquationSolver(lm).image_position_from_source(*beta, kw, precision_limit=precision,
                                                             min_distance=0.05, search_window=8.0)
    assert len(x) == 4, (x, y)
    assert min(math.dist(a, b) for i, a in enumerate(zip(x, y)) for b in list(zip(x, y))[i + 1:]) > 0.5

    lens = tarvolin.Lens(kappa_s=kappa_s, r_s=rs, alpha=gamma_in, q=q, phi=phi, center=(cx, cy))
    ax, ay = lens.deflection(x, y)
    ax, ay = ax + g1 * x + g2 * y, ay + g2 * x - g1 * y
    # The lens equation under tarvolin's accurate lens: the solver's
    # precision, plus the deflection's error (the way's, and 1e-10 from the
    # alpha_Rs round trip), and rounding.
    residual = np.hypot(x - ax - beta[0], y - ay - beta[1])
    assert np.all(residual <= precision + (error + 2 * ACCURATE) * np.hypot(ax, ay) + 1e-14), residual

    # Magnifications from tarvolin's hessian: 1 / det A, det A = (1 - a)(1 - c) - b^2
    # with a = psi_xx + g1, b = psi_xy + g2, c = psi_yy - g1. An error h in each
    # component moves det A by at most h (|1 - a| + |1 - c| + 2 |b|).
    h_xx, h_xy, h_yy = lens.hessian(x, y)
    a, b, c = h_xx + g1, h_xy + g2, h_yy - g1
    det = (1.0 - a) * (1.0 - c) - b * b
    h = (hessian_error + 2 * ACCURATE) * np.maximum.reduce([abs(h_xx), abs(h_xy), abs(h_yy)])
    mu_bound = h * (abs(1 - a) + abs(1 - c) + 2 * abs(b)) / abs(det) * 1.001 + 1e-13
    mu = lm.magnification(x, y, kw)
    assert np.all(np.abs(mu * det - 1.0) <= mu_bound), (mu, 1.0 / det)
    assert sorted(np.sign(mu)) == [-1, -1, 1, 1]

    # Fermat potential differences: stationary at the images, so the
    # positions' errors enter only to second order; the potential's error
    # enters once per image.
    psi = lens.potential(x, y) + shear_potential(g1, g2, x, y)
    tau = ((x - beta[0]) ** 2 + (y - beta[1]) ** 2) / 2.0 - psi
    tau_lm = lm.fermat_potential(x, y, kw, x_source=beta[0], y_source=beta[1])
    psi_error = (error + 2 * ACCURATE) * np.abs(lens.potential(x, y))
    bound = psi_error[1:] + psi_error[0] + 1e-14 * np.abs(tau).max()
    assert np.all(np.abs((tau_lm[1:] - tau_lm[0]) - (tau[1:] - tau[0])) <= bound), (tau_lm, tau)


def test_lenstronomys_parameter_classes_take_the_names(table):
    tl.register()
    kwargs_model = {"lens_model_list": ["TARVOLIN_GNFW_ELLIPSE", "TARVOLIN_GNFW", "SHEAR"]}
    param = Param(kwargs_model, kwargs_fixed_lens=[{"center_x": 0.1}, {"gamma_in": 1.0}, {"ra_0": 0, "dec_0": 0}])
    n, names = param.num_param()
    assert names == ["Rs_lens0", "alpha_Rs_lens0", "gamma_in_lens0", "e1_lens0", "e2_lens0", "center_y_lens0",
                     "Rs_lens1", "alpha_Rs_lens1", "center_x_lens1", "center_y_lens1", "gamma1_lens2",
                     "gamma2_lens2"]
    kw = [dict(Rs=3.0, alpha_Rs=1.1, gamma_in=1.7, e1=0.1, e2=-0.2, center_x=0.1, center_y=-0.3),
          dict(Rs=10.0, alpha_Rs=0.4, gamma_in=1.0, center_x=1.0, center_y=2.0),
          dict(gamma1=0.01, gamma2=-0.02, ra_0=0, dec_0=0)]
    assert param.args2kwargs(param.kwargs2args(kwargs_lens=kw))["kwargs_lens"] == kw

    # The default limits are the profile's, from its table when it has one.
    for chosen, gamma_high in [(None, 2.99), (table, table.alpha[-1])]:
        tl.register(table=chosen)
        limits = LensParam(["TARVOLIN_GNFW_ELLIPSE"], kwargs_fixed=[{}])
        assert limits.lower_limit[0]["gamma_in"] == 0.0 and limits.upper_limit[0]["gamma_in"] == gamma_high
        assert limits.lower_limit[0] == tl.GNFWEllipse(chosen).lower_limit_default


def test_lenstronomys_fitting_sequence_fits_the_halo_to_its_images(table):
    # Its likelihood (source positions of the images, the parameter class
    # with fixed and free parameters) driven by scipy: the pool of its own
    # samplers needs schwimmbad. The images are the truth's, so the fit must
    # come back to it from a start off by several per cent.
    from lenstronomy.Workflow.fitting_sequence import FittingSequence
    from scipy.optimize import minimize

    names = ["TARVOLIN_GNFW_ELLIPSE", "SHEAR"]
    truth = [dict(Rs=5.0, alpha_Rs=2.0, gamma_in=1.5, e1=0.15, e2=-0.05, center_x=0.02, center_y=-0.01),
             dict(gamma1=0.03, gamma2=0.02, ra_0=0, dec_0=0)]
    lm = model(names, table)
    x, y = LensEquationSolver(lm).image_position_from_source(0.03, 0.02, truth, precision_limit=1e-12)
    fixed = [{k: truth[0][k] for k in ("Rs", "gamma_in", "center_x", "center_y")}, truth[1]]
    ps = [dict(ra_image=x, dec_image=y)]
    low, high = np.full(len(x), -10.0), np.full(len(x), 10.0)
    params = {"lens_model": [truth, [dict(alpha_Rs=0.1, e1=0.05, e2=0.05), {}], fixed,
                             [tl.GNFWEllipse(table).lower_limit_default, {}],
                             [tl.GNFWEllipse(table).upper_limit_default, {}]],
              "point_source_model": [ps, [dict(ra_image=high / 1e3, dec_image=high / 1e3)], ps,
                                     [dict(ra_image=low, dec_image=low)], [dict(ra_image=high, dec_image=high)]]}
    fit = FittingSequence({"multi_band_list": [], "ra_image_list": [x], "dec_image_list": [y]},
                          {"lens_model_list": names, "point_source_model_list": ["LENSED_POSITION"]}, {},
                          {"image_position_likelihood": True, "source_position_likelihood": True,
                           "source_position_sigma": 1e-4}, params, verbose=False)
    assert fit.param_class.num_param() == (3, ["alpha_Rs_lens0", "e1_lens0", "e2_lens0"])
    want = fit.param_class.kwargs2args(kwargs_lens=truth, kwargs_ps=ps)
    result = minimize(lambda a: -fit.likelihood_class.logL(a), want + np.array([0.05, -0.02, 0.03]),
                      method="Nelder-Mead", options=dict(xatol=1e-10, fatol=1e-14, maxiter=2000))
    assert np.all(np.abs(result.x - want) < 1e-8), result.x - want


@pytest.mark.parametrize("name", ["TARVOLIN_GNFW_ELLIPSE", "TARVOLIN_GNFW"])
def test_every_corner_of_the_default_limits_has_values(way, name):
    # Both ends of every parameter's default range at once: a sampler draws
    # from this box. alpha_Rs = 0 is no lens (zeros), not a refusal.
    table = way[0]
    tl.register(table=table)
    profile = LensModel([name]).lens_model.func_list[0]
    lo, hi = profile.lower_limit_default, profile.upper_limit_default
    names = profile.param_names
    x, y = np.array([0.31, -7.0, 150.0]), np.array([0.2, 3.0, -120.0])
    for corner in range(2 ** len(names)):
        kw = {n: (hi if corner >> k & 1 else lo)[n] for k, n in enumerate(names)}
        values = [profile.function(x, y, **kw), *profile.derivatives(x, y, **kw), *profile.hessian(x, y, **kw)]
        assert np.all(np.isfinite(values)), kw
        if kw["alpha_Rs"] == 0.0:
            assert not np.any(values), kw


def test_density_and_masses_are_the_lens_in_lenstronomys_units():
    # References by mpmath quadrature at 30 digits of the density's closed
    # form: its line-of-sight integral is the convergence, its volume
    # integral mass_3d_lens, and mass_2d_lens / (pi r) the deflection.
    mpmath.mp.dps = 30
    profile = tl.GNFW()
    rs, alpha_rs, gamma_in = 2.0, 1.3, 1.4
    kw = dict(Rs=rs, alpha_Rs=alpha_rs, gamma_in=gamma_in)

    def rho(r):
        return profile.density_lens(float(r), **kw)

    lm = model(["TARVOLIN_GNFW"])
    for r in [0.01, 0.9, 2.0, 30.0]:
        projected = 2 * mpmath.quad(lambda z: rho(mpmath.sqrt(r * r + z * z)), [0, r, 10 * r, mpmath.inf])
        kappa = lm.kappa(r, 0.0, [kw])
        assert abs(projected - kappa) <= 1e-9 * kappa, (r, projected, kappa)
        assert abs(profile.mass_2d_lens(r, **kw) / (math.pi * r) - lm.alpha(r, 0.0, [kw])[0]) <= \
            2 * ACCURATE * profile.mass_2d_lens(r, **kw) / (math.pi * r)
    radii = np.array([1e-4, 0.9, 2.0, 30.0, 1e4])
    for r, m in zip(radii, profile.mass_3d_lens(radii, **kw)):
        m3 = 4 * mpmath.pi * mpmath.quad(lambda s: s * s * rho(s), sorted({0.0, min(r, rs), min(r, 10 * rs), r}))
        assert abs(m - m3) <= 1e-12 * m3, r
    # The ends: nothing inside r = 0, no radius below it.
    assert profile.mass_3d_lens(0.0, **kw) == 0.0
    assert np.isnan([profile.mass_3d_lens(-1.0, **kw), profile.density_lens(-1.0, **kw)]).all()
    # Elliptical: the spherical halo's density and masses.
    ellipse = tl.GNFWEllipse()
    assert ellipse.mass_3d_lens(1.7, e1=0.2, e2=0.1, **kw) == profile.mass_3d_lens(1.7, **kw)


@pytest.mark.parametrize("kw, named, use_table", [
    (dict(e1=0.7, e2=0.5), "e1 = 0.7, e2 = 0.5", False),
    (dict(e1=0.0, e2=-0.8), "e1 = 0.0, e2 = -0.8", False),
    (dict(alpha_Rs=-0.1), "alpha_Rs", False),
    (dict(Rs=0.0), "Rs", False),
    (dict(gamma_in=2.995), "gamma_in", False),
    (dict(gamma_in=-0.5), "gamma_in", False),
    (dict(center_x=float("nan")), "center_x", False),
])
def test_a_parameter_out_of_range_is_refused_by_name(table, kw, named, use_table):
    params = dict(Rs=2.0, alpha_Rs=1.0, gamma_in=1.5, e1=0.1, e2=0.0, center_x=0.0, center_y=0.0)
    params.update(kw)
    profile = tl.GNFWEllipse(table if use_table else None)
    with pytest.raises(ValueError, match=named):
        profile.derivatives(1.0, 1.0, **params)


def test_a_slope_beyond_the_tables_rows_is_served_from_the_true_profile(table):
    # A prior may reach past the table's last row (2.9): the fast lens builds
    # its slice from the true profile there, and says so, rather than refuse.
    params = dict(Rs=2.0, alpha_Rs=1.0, gamma_in=2.95, e1=0.1, e2=0.0, center_x=0.0, center_y=0.0)
    lens = tl.GNFWEllipse(table).lens(**params)
    assert lens.slice_source == "true_profile"
    accurate = tl.GNFWEllipse().lens(**params)
    x, y = np.linspace(-3.0, 3.0, 7), np.linspace(2.0, -1.0, 7)
    for got, want in zip(lens.deflection(x, y), accurate.deflection(x, y)):
        assert np.all(np.abs(got - want) <= 1e-8 * np.abs(want))


def test_one_profile_serves_many_halos_and_static_never_keeps_stale_parameters():
    # Two components of one name share lenstronomy's profile instance.
    halos = [dict(Rs=2.0, alpha_Rs=0.8, gamma_in=1.2, e1=0.1, e2=0.05, center_x=0.0, center_y=0.0),
             dict(Rs=0.5, alpha_Rs=0.2, gamma_in=1.8, e1=-0.2, e2=0.0, center_x=1.0, center_y=-0.5)]
    lm = model(["TARVOLIN_GNFW_ELLIPSE", "TARVOLIN_GNFW_ELLIPSE"])
    assert lm.lens_model.func_list[0] is lm.lens_model.func_list[1]
    x, y = np.linspace(-3.0, 3.0, 7), np.linspace(2.0, -1.0, 7)

    def summed(kws):
        parts = [tl.GNFWEllipse().lens(**k).deflection(x, y) for k in kws]
        return parts[0][0] + parts[1][0], parts[0][1] + parts[1][1]

    assert_bits_equal(lm.alpha(x, y, halos), summed(halos), "two halos")
    lm.set_static(halos)
    assert_bits_equal(lm.alpha(x, y, halos), summed(halos), "static")
    # Static, then a sampler's step in any one parameter: never the kept lens.
    for name in halos[0]:
        moved = [dict(halos[0], **{name: halos[0][name] + 0.01}), halos[1]]
        assert_bits_equal(lm.alpha(x, y, moved), summed(moved), f"static, then {name} moved")
    lm.set_dynamic()
    assert_bits_equal(lm.alpha(x, y, halos), summed(halos), "dynamic again")
    # Parameters as samplers hand them over (numpy scalars, one-element
    # arrays) find the kept lens rather than building one per call.
    profile = lm.lens_model.func_list[0]
    kept = profile.lens(**halos[0])
    assert profile.lens(**{k: np.float64(v) for k, v in halos[0].items()}) is kept
    assert profile.lens(**{k: np.array([v]) for k, v in halos[0].items()}) is kept
    # A model pickles for lenstronomy's process pools.
    assert_bits_equal(pickle.loads(pickle.dumps(lm)).alpha(x, y, moved), summed(moved), "pickled model")


def test_register_hands_other_names_to_lenstronomy_and_refuses_other_internals(monkeypatch):
    tl.register()
    tl.register()  # twice: still one layer over lenstronomy's own factory
    assert profile_list_base.lens_class._lenstronomy_lens_class.__module__ == profile_list_base.__name__
    sis = LensModel(["SIS"]).alpha(1.0, 1.0, [dict(theta_E=1.0)])
    assert np.allclose(sis, [2 ** -0.5, 2 ** -0.5], rtol=1e-15)
    with pytest.raises(ValueError, match="NOT_A_PROFILE is not a valid lens model"):
        LensModel(["NOT_A_PROFILE"])

    def other_factory(name, kwargs):
        raise AssertionError("not to be called")

    monkeypatch.setattr(profile_list_base, "lens_class", other_factory)
    with pytest.raises(RuntimeError, match=f"lenstronomy {lenstronomy.__version__} does not build"):
        tl.register()
    assert profile_list_base.lens_class is other_factory


def test_the_systems_images_are_lenstronomys_solutions(table):
    # The same quad solved two ways: lenstronomy's LensEquationSolver through
    # the registered profile and SHEAR, and tarvolin's own image search on a
    # LensSystem of the same halo and shear. Each root lies within the
    # solvers' precision of the lens equation, so the two sets agree to that
    # over the smallest magnification's inverse (here well below 1e-8).
    kappa_s, rs, gamma_in, q, phi = 0.45, 5.0, 1.5, 0.75, 0.6
    g1, g2, beta = 0.03, 0.02, (0.03, 0.02)
    e1, e2 = param_util.phi_q2_ellipticity(phi, q)
    kw = [dict(Rs=rs, alpha_Rs=alpha_rs_of(kappa_s, rs, gamma_in), gamma_in=gamma_in, e1=e1, e2=e2, center_x=0.0,
               center_y=0.0), dict(gamma1=g1, gamma2=g2)]
    lm = model(["TARVOLIN_GNFW_ELLIPSE", "SHEAR"], table)
    x, y = LensEquationSolver(lm).image_position_from_source(*beta, kw, precision_limit=1e-12, min_distance=0.05,
                                                             search_window=8.0)
    halo = tarvolin.Lens(kappa_s=kappa_s, r_s=rs, alpha=gamma_in, q=q, phi=phi, table=table)
    images = tarvolin.LensSystem([halo], shear=(g1, g2)).images(*beta, core=0.1)
    assert len(images) == len(x) == 4, (images.x, x)
    theirs = sorted(zip(x, y))
    ours = sorted(zip(images.x, images.y))
    for (a, b), (c, d) in zip(ours, theirs):
        assert math.hypot(a - c, b - d) <= 1e-8, ((a, b), (c, d))
    mu = lm.magnification(np.array([p[0] for p in ours]), np.array([p[1] for p in ours]), kw)
    order = np.lexsort((images.y, images.x))
    assert np.all(np.abs(images.magnification[order] / mu - 1.0) <= 1e-6), (images.magnification[order], mu)
