// The elliptical gNFW lens by one-dimensional integrals over homoeoids.
//
// Work in the lens's frame in units of r_s (X = x1 / r_s, Y = x2 / r_s) with
// the table's profile, kappa(xi) = gnfw_kappa, M(xi) = gnfw_mass =
// 2 * integral of xi' kappa dxi' and Psi(xi) = gnfw_potential; the lens's
// values are 2 kappa_s times these (r_s^2 for the potential, r_s for the
// deflection). For a convergence constant on the ellipses xi^2 = S(X, Y) =
// q X^2 + Y^2 / q, Keeton (astro-ph/0102341, eqs. 26-31; after Schramm,
// A&A 231 (1990) 19) gives, with e = 1 - q^2, S(u) = q u (X^2 + Y^2 / (1 - e u))
// (his xi(u)^2 in our area-preserving radius) and w_n(u) = (1 - e u)^-(n + 1/2):
//   psi    = 1/2 integral over [0, 1] of M(u) w_0(u) / u du
//   psi_x  = q X J_0,  psi_y = q Y J_1,   J_n = integral of kappa(u) w_n du
//   psi_xx = 2 q X^2 K_0 + q J_0,  psi_yy = 2 q Y^2 K_2 + q J_1,  psi_xy = 2 q X Y K_1,
//   K_n = integral of u q kappa'(S(u)) w_n du  (kappa' = d kappa / d S),
// where kappa(u), M(u) stand for kappa and M at xi = sqrt(S(u)).
//
// Near u = 0 (the lens's centre seen from the point) kappa(u) grows like
// u^((1 - alpha)/2), which for alpha near 3 no rule integrates well, and
// K_n needs kappa'. So each integral is rewritten, with R^2 = X^2 + Y^2,
// P(u) = X^2 + Y^2 / (1 - e u)^2 (so that dS/du = q P), as a closed part from
// the spherical functions at the point's own xi_1 = sqrt(S(1)) plus an
// integral whose integrand vanishes at u = 0:
//   J_n  = M(xi_1) / (q R^2) + integral of kappa(u) B_n(u) du,          B_n = w_n - P / R^2
//          (the integral of kappa q P du / (q R^2) is M(xi_1) / (q R^2));
//   K_n  = w_n(1) kappa(xi_1) / P(1) - M(xi_1) / (q R^4) - integral of kappa(u) E_n(u) du,
//          E_n = d/du [u w_n / P] - P / R^4
//          (by parts, u q kappa' du = (u w_n / P) d kappa, then the same subtraction);
//   psi  = Psi(xi_1) + 1/2 integral of M(u) C(u) du,                    C = (w_0 - P / h) / u,
//          h = X^2 + Y^2 / (1 - e u) (the integral of M d log S is 2 Psi(xi_1)).
// B_n, E_n and u C are O(u), so every integrand is bounded (kappa B ~
// u^((3 - alpha)/2)), and at q = 1 all three vanish: the spherical lens is the
// closed part alone. With delta = e u / (1 - e u), omega = 1 + delta,
// eta = Y^2 / R^2, pi = eta delta (2 + delta), mu_n = omega^(n + 1/2) - 1 and
// nu_n = (n + 1/2) delta, without cancellation of the O(1) parts:
//   B_n       = mu_n - pi,
//   R^2 E_n   = [(1 + pi)(mu_n + nu_n + mu_n nu_n - 2 pi - pi^2) - 2 eta omega^2 delta (1 + mu_n)] / (1 + pi)^2,
//   C         = [mu_0 / u - eta e omega (1 + delta - mu_0)] / (1 + eta delta),
//   S(u)      = q R^2 u (1 + eta delta).
//
// Quadrature (lens_nodes.h). In t = log(u / (1 - e u)), u = exp t / (1 + e exp t)
// and delta = e exp t: the near-singularity of w_n at u = 1/e, just beyond
// u = 1 for small q, goes to Im t = pi, and the zeros of P and 1 + pi to
// Im t in [pi/2, pi]; S(t) stays off the negative axis (where kappa and M
// have their branch cut) for |Im t| < pi. So every integrand is analytic in
// the strip |Im t| < pi/2, and for t -> -infinity it falls like exp(t) or
// faster (kappa B du/dt ~ u^((5 - alpha)/2)). So Gauss-Legendre's error on a
// panel falls geometrically with its nodes, as r^-2n on the largest
// Bernstein ellipse E_r inside the strip (Trefethen, SIAM Review 50 (2008)
// 67, Theorem 4.5), and panels may widen as the integrand falls: panels of
// width at most 2 over [0, log(1/q^2)], then [-2, 0], [-6, -2], [-12, -6],
// [-22, -12], [-35, -22] (panels widen as the integrand falls), 10 nodes
// each; the tail below t = -35 is below exp(-35) = 6e-16 of the integrals'
// scale. Near the major axis (eta -> 0) the zeros of 1 + pi, at
// delta = -1 +- i sqrt(1/eta - 1), come to Im t = pi/2 + O(sqrt eta), the
// strip's edge, at Re t = log(1 / (e sqrt eta)), which lies inside
// [0, log(1/q^2)] for sqrt eta > q^2: for small q at every angle near the
// axis. A panel of half-width 1 then has only r = pi/2 + sqrt(1 + pi^2/4) =
// 3.4, r^-20 = 2e-11 (measured 2e-10 in the hessian at q 0.05, alpha 0.5, point
// (2, 0.01)); so below q = 0.1 the panels there are of width 1 (r = 6.4,
// r^-20 = 6e-17), the bits above q = 0.1 unchanged.
// tests/lens/gnfw_lens_test.cpp (QuadratureConverges) compares these
// panels with 12-node panels of width 0.5 above t = 0 and 1 down to t = -45
// for alpha 0 to 2.99, q 0.001 to 0.9, xi 1e-6 to 1e6 and angles down to
// 1e-4 from the major axis: at most 1.1e-12 (the hessian at q 0.4), 1.3e-13
// for the potential and the deflection (denser angles reach 1.6e-11 in the
// hessian at q 0.001, 2e-12 in the potential);
// and the mpmath references of tests/lens/gnfw_lens_reference.inc (q 0.1 to
// 0.9) bound the whole (the test prints the largest error). Below q = 0.1
// there is no mpmath reference: the bound there rests on the panels'
// convergence and the rounding below.
// The fast way takes 8 nodes a panel on [0, log(1/q^2)], [-2.5, 0], [-7, -2.5],
// [-14, -7], [-24, -14] (tail below 4e-11): with a slice within 1e-12 of the
// true profile (a table of 480 radii a decade) it lies within 7e-10 of the
// accurate way in the potential and the deflection and 8e-8 in the hessian,
// alpha 0.01 to 2.51, q 0.001 to 0.7 (measured; stated as 1e-9 and 1e-7).
//
// The fast way's guarantee. Its slice's kappa and mass lie within B of the
// true profile's at every radius (slice_check.h measures B per slope cell of
// the table), and the lens is linear in the profile. With relative errors
// e_k, e_m of kappa and M, J_n = M(xi_1) / (q R^2) + integral of kappa B_n
// changes by at most e_k J_n + (e_k + e_m) M(xi_1) / (q R^2), since
// |B_n| <= w_n + P / R^2 and the integral of kappa P / R^2 is M(xi_1) / (q R^2);
// and M(xi_1) / (q R^2 J_n) <= max of omega^(1/2) = 1 / q, as the weights'
// ratio (zeta + eta omega^2) / (zeta omega^(1/2) + eta omega^(3/2)) is at most
// omega^(1/2). The same steps bound the potential (|C| <= (w_0 + P / h) / u,
// and the integral of M P / (h u) is 2 Psi(xi_1)). So a profile error e
// reaches the lens as at most (1 + 2 / q) e, and exactly e at q = 1, where
// the closed parts alone are the lens. That worst case needs an error whose
// sign follows the integrands' along the path; an interpolation error keeps
// its sign over many cells, and its two parts cancel (a constant relative
// error moves the lens by exactly that). Measured, the lens's error over B
// is at most 1 + 0.163 (1/q - 1) for the potential and the deflection and
// 1 + 0.95 (1/q - 1) for the hessian (against its largest component), over
// tables of 47 and 20 radii a decade and of the default spacing with errors
// made to be the worst shapes (every node scaled by 1.001 except around
// x = 1; by 1.001 over one decade at x 0.01, 1 or 10; by 1 +- 0.001
// alternating from node to node; a ramp to 1.001), at slopes 0.32 to 2.875
// on and between rows, q 0.003 to 0.7, 380 points each from the centre
// region to far radii and along both axes. So the fast way states, with
// about twice the measured coefficients,
//   potential, deflection:  1e-9 + (1 + 0.3 (1/q - 1)) B <= 1e-8,
//   hessian:                1e-7 + (1 + 2 (1/q - 1)) B   <= 1e-6,
// and refuses a table, slope and q for which either side exceeds its bound,
// naming both. Over the default table B runs from 3e-10 (at its rows near
// alpha 2.75) to 5.3e-9 (midway between rows near alpha 0.93), which admits
// q down to 0.01 to 0.1 at the rows and to 0.33 at the worst slope.
// Where a table's B passes at q = 1 but not at the lens's q, and at slopes
// the table does not hold, the slice is built from the true profile itself
// (gnfw_row on its own grid over [1e-3, 1e3]): its B is the cubic's own
// error in log x and the nodes' 1e-12, and its spacing is chosen per band of
// q so that B meets the same two inequalities at the band's smallest q
// (slice_check.h, true_slice_spacing_for; the build refuses a q whose band
// would not, which the bands rule out). So the fast way's bounds hold at
// every slope in [-1, 2.999] and q in [0.001, 1], with or without a table.
//
// Rounding. The closed parts use the spherical functions (relative error
// 1e-12); the integrals add terms whose sum is bounded by the closed parts
// (B_n, E_n, C change sign, so J_n, K_n and psi may cancel against their
// closed parts by a factor of at most about 10 at q = 0.1, measured, and
// the panels' agreement with finer ones to 2e-11 at q = 0.001 holds that
// rounding too), and the hessian's components are compared with the largest.
// So the accurate way's error is below 1e-11 for q >= 0.1 and 5e-11 below,
// stated as 1e-10.
//
// Every operation is plain IEEE arithmetic in the order written, with no
// contraction; the loops over nodes are vectorised lane by lane (no
// reassociation) and their sums taken in node order: a point's values are
// the same bits on every thread and in every batch.
#include "gnfw_lens.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "gnfw.h"
#include "gnfw_potential.h"
#include "lens_loops_isa.h"
#include "lens_nodes.h"
#include "profile_slice.h"
#include "simd_versions.h"
#include "slice_check.h"
#include "text.h"

namespace tarvolin {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// The fast way uses its slice from 10 of the table's smallest radii on: below,
// the nodes under the table's radii carry too much of the integrals for the
// coarser grid there. And only where every node lies on the slice's grids: a
// node's xi is at least q sqrt(u) xi_1 (S(u) >= q R^2 u and xi_1^2 <= R^2 / q),
// which for small q may fall below the coarser grid's first cell.
constexpr double slice_start_factor = 10.0;
constexpr double floor_margin = 1.2;  // more than a cell of the coarser grid
// Below this q the accurate way's panels over [0, log(1/q^2)] are half as
// wide (the leading comment says why).
constexpr double small_q = 0.1;
constexpr double small_q_top_width = 1.0;

// What a call computes.
struct wanted {
    bool potential, deflection, hessian, convergence;
};

wanted wanted_of(const lens_outputs& o) {
    const bool hessian = o.psi_xx || o.psi_xy || o.psi_yy || o.shear_1 || o.shear_2 || o.magnification;
    return {o.potential != nullptr, o.deflection_x || o.deflection_y, hessian,
            o.convergence || o.magnification};
}

// A point's values in the lens's frame, in table units.
struct frame_values {
    double psi = not_a_number, ax = not_a_number, ay = not_a_number;
    double hxx = not_a_number, hxy = not_a_number, hyy = not_a_number, kappa = not_a_number;
    lens_status status = lens_status::ok;
};

// The node sums of one point.
struct node_sums {
    double b0 = 0.0, b1 = 0.0, e0 = 0.0, e1 = 0.0, e2 = 0.0, c = 0.0;
};

// The terms of the node sums, per node.
struct node_terms {
    std::vector<double> b0, b1, e0, e1, e2, c;
    void resize(size_t n) {
        for (std::vector<double>* v : {&b0, &b1, &e0, &e1, &e2, &c}) v->resize(n);
    }
};

// The profile values the closed parts need at xi_1.
struct at_point {
    double kappa = not_a_number, mass = not_a_number, potential = not_a_number;
};

// A block's points in the lens's frame (units of r_s) and, where the slice
// serves, log xi_1 with the slice's kappa, mass and potential there.
struct block_frames {
    std::vector<double> X, Y, log_xi, kappa_1, mass_1, potential_1;
};

// The radii of one point's nodes (and xi_1 after them), the profile there
// and the terms of the node sums.
struct node_scratch {
    std::vector<double> radius, kappa, mass;
    node_terms terms;
};

}  // namespace

// Scratch arrays of one call: the block's points in the lens's frame, and the
// radii of one point's nodes with the profile there.
struct gnfw_lens::block {
    block_frames frames;
    node_scratch at_nodes;
};

bool gnfw_lens::check(const lens_parameters& p, std::string& error) {
    auto refuse = [&](const char* name, double v, const char* range) {
        error = strprintf("%s %s: %s", name, shortest(v).c_str(), range);
        return false;
    };
    if (!(p.kappa_s > 0.0 && std::isfinite(p.kappa_s))) return refuse("kappa_s", p.kappa_s, "must be positive and finite");
    if (!(p.r_s > 0.0 && std::isfinite(p.r_s))) return refuse("r_s", p.r_s, "must be positive and finite");
    if (!(p.q >= 0.001 && p.q <= 1.0)) return refuse("q", p.q, "the axis ratio must lie in [0.001, 1]");
    if (!std::isfinite(p.phi)) return refuse("phi", p.phi, "must be finite");
    if (!std::isfinite(p.x0)) return refuse("x0", p.x0, "the centre must be finite");
    if (!std::isfinite(p.y0)) return refuse("y0", p.y0, "the centre must be finite");
    if (!(p.alpha >= -1.0 && p.alpha <= 2.999)) {
        return refuse("alpha", p.alpha, "the slope must lie in [-1, 2.999], the range of the accurate profile");
    }
    return true;
}

std::optional<gnfw_lens> gnfw_lens::accurate(const lens_parameters& p, std::string& error) {
    if (p.q < small_q) {
        lens_layout narrow = accurate_lens_layout();
        narrow.top_width = small_q_top_width;
        return accurate(p, narrow, error);
    }
    return accurate(p, accurate_lens_layout(), error);
}

std::optional<gnfw_lens> gnfw_lens::accurate(const lens_parameters& p, const lens_layout& layout, std::string& error) {
    if (!check(p, error)) return std::nullopt;
    gnfw_lens l;
    l.p_ = p;
    l.cos_phi_ = std::cos(p.phi);
    l.sin_phi_ = std::sin(p.phi);
    if (p.q < 1.0) l.nodes_ = std::make_shared<const lens_nodes>(make_lens_nodes(p.q, layout));
    return l;
}

namespace {

// The fast way's errors with a slice whose kappa and mass lie within B of
// the true profile (slice_check.h), derived in the leading comment:
// quadrature plus amplification times B.
constexpr double fast_quadrature = 1e-9;           // potential and deflection
constexpr double fast_quadrature_hessian = 1e-7;
constexpr double amplification = 0.3;              // (1 + 0.3 (1/q - 1)) B
constexpr double amplification_hessian = 2.0;      // (1 + 2 (1/q - 1)) B
constexpr double fast_bound = 1e-8, fast_bound_hessian = 1e-6;

// The fast way's two errors with a slice within B of the true profile.
struct fast_errors {
    double first, hessian;
    bool hold() const { return first <= fast_bound && hessian <= fast_bound_hessian; }
};

fast_errors fast_errors_of(double bound, double q) {
    const double spread = 1.0 / q - 1.0;
    return {fast_quadrature + (1.0 + amplification * spread) * bound,
            fast_quadrature_hessian + (1.0 + amplification_hessian * spread) * bound};
}

// Whether the lookup's slice keeps the fast way's bounds at p.alpha and
// p.q; `at_one` whether it would at q = 1 (a table fit for the fast way at
// this slope, which only this q asks too much of).
bool fast_bounds_hold(const table_lookup& lookup, const lens_parameters& p, bool& at_one, std::string& error) {
    at_one = false;
    const slice_error e = slice_error_at(lookup, p.alpha);
    if (!e.fault.empty()) {
        error = strprintf("the fast lens cannot check the table near alpha %s: %s", shortest(p.alpha).c_str(),
                          e.fault.c_str());
        return false;
    }
    at_one = fast_errors_of(e.bound, 1.0).hold();
    const fast_errors f = fast_errors_of(e.bound, p.q);
    if (f.hold()) return true;
    const bool potential = f.first > fast_bound;
    error = strprintf("the fast lens over this table at alpha %s, q %s could be off by up to %s in the %s, above its "
                      "bound %s: the table's kappa and mass lie up to %s from the true profile's (at alpha %s, x %s), "
                      "so up to %s between its nodes; the fast lens needs an accurate table (written by "
                      "tarvolin_accurate) of finer spacing, or a larger q (the accurate way needs no table)",
                      shortest(p.alpha).c_str(), shortest(p.q).c_str(),
                      strprintf("%.2g", potential ? f.first : f.hessian).c_str(),
                      potential ? "potential and the deflection" : "hessian",
                      strprintf("%.2g", potential ? fast_bound : fast_bound_hessian).c_str(),
                      strprintf("%.2g", e.measured).c_str(), shortest(e.alpha).c_str(),
                      strprintf("%.3g", e.x).c_str(), strprintf("%.2g", e.bound).c_str());
    return false;
}

// The slice from the true profile: radii from 1e-3 to 1e3, the default
// table's, spaced for q (slice_check.h).
constexpr double true_x_min = 1e-3, true_x_max = 1e3;
constexpr int true_decades = 6;

}  // namespace

void gnfw_lens::take_slice(profile_slice&& s, slice_from from) {
    slice_ = std::make_shared<const profile_slice>(std::move(s));
    source_ = from;
    slice_low_ = slice_start_factor * slice_->x_min();
    if (p_.q < 1.0) {
        fast_nodes_ = std::make_shared<const lens_nodes>(make_lens_nodes(p_.q, fast_lens_layout()));
        const double u_min = *std::min_element(fast_nodes_->u.begin(), fast_nodes_->u.end());
        slice_low_ = std::max(slice_low_, floor_margin * slice_->x_floor() / (p_.q * std::sqrt(u_min)));
    }
}

std::optional<gnfw_lens> gnfw_lens::fast(const lens_parameters& p, const table_lookup& lookup, std::string& error) {
    std::optional<gnfw_lens> l = accurate(p, error);
    if (!l) return std::nullopt;
    // Slopes beyond the table's rows: from the true profile.
    std::string note;
    if (lookup.slope_status(p.alpha) != lookup_status::ok) {
        note = strprintf("alpha %s lies outside the table's slope axis, from %s to %s", shortest(p.alpha).c_str(),
                         shortest(lookup.alpha_min()).c_str(), shortest(lookup.alpha_max()).c_str());
    } else {
        // The check first (kept with the table after the cell's first lens),
        // so that a lens the table cannot serve does not build its slice.
        bool at_one = false;
        if (fast_bounds_hold(lookup, p, at_one, error)) {
            std::optional<profile_slice> s = profile_slice::of(lookup, p.alpha, error);
            if (!s) return std::nullopt;
            l->take_slice(std::move(*s), slice_from::table);
            return l;
        }
        if (!at_one) return std::nullopt;  // the table itself is unfit here
        note = error;
    }
    l = fast(p, error);
    if (l) l->table_note_ = note;
    return l;
}

std::optional<gnfw_lens> gnfw_lens::fast(const lens_parameters& p, std::string& error) {
    std::optional<gnfw_lens> l = accurate(p, error);
    if (!l) return std::nullopt;
    const true_slice_spacing spacing = true_slice_spacing_for(p.q);
    // The spacings are chosen so that this holds; never a lens off its bounds.
    if (!fast_errors_of(spacing.bound, p.q).hold()) {
        error = strprintf("the fast lens from the true profile at q %s would not keep its bounds; the accurate "
                          "way does", shortest(p.q).c_str());
        return std::nullopt;
    }
    std::optional<profile_slice> s = profile_slice::of_profile(
        p.alpha, true_x_min, true_x_max, true_decades * spacing.per_decade + 1, spacing.below_per_decade, error);
    if (!s) return std::nullopt;
    l->take_slice(std::move(*s), slice_from::true_profile);
    return l;
}

double gnfw_lens::slice_x_min() const { return slice_ ? slice_low_ : 0.0; }
double gnfw_lens::slice_x_max() const { return slice_ ? slice_->x_max() : 0.0; }

std::string gnfw_lens::explain(lens_status s, double x, double y) const {
    switch (s) {
        case lens_status::ok: return "";
        case lens_status::not_finite:
            return strprintf("the point (%s, %s) is not finite", shortest(x).c_str(), shortest(y).c_str());
        case lens_status::centre:
            return strprintf("the point (%s, %s) is the lens's centre, where the deflection (alpha >= 2) or the "
                             "hessian (alpha >= 1) of slope %s has no finite value",
                             shortest(x).c_str(), shortest(y).c_str(), shortest(p_.alpha).c_str());
        case lens_status::out_of_range:
            return strprintf("the point (%s, %s) lies where the lens's values overflow or have no digits in doubles: "
                             "within about 1.5e-154 r_s of the centre but not on it, beyond about 1.3e154 r_s, or "
                             "where a value exceeds the largest double (r_s %s, kappa_s %s)",
                             shortest(x).c_str(), shortest(y).c_str(), shortest(p_.r_s).c_str(),
                             shortest(p_.kappa_s).c_str());
    }
    return "";
}

namespace {

// The loops over a point's nodes (and over a block's points), vectorised on
// the process's instruction set (lens_loops_kernel.h); the sums are then
// taken in node order, so that every path gives the same bits. Each version
// is looked up once (the process's path never changes): they run per point.

lens_node_view view_of(const lens_nodes& nodes) {
    return {nodes.u.data(),   nodes.weight.data(), nodes.delta.data(), nodes.omega.data(),    nodes.mu0.data(),
            nodes.mu1.data(), nodes.mu2.data(),    nodes.mu0_per_u.data(), nodes.size()};
}

// log xi from xi^2, in place.
void half_logs(double* s, size_t n) {
    static constexpr simd_versions<half_logs_fn> v{half_logs_portable, TARVOLIN_SIMD_UNIT(half_logs_avx2),
                                                   TARVOLIN_SIMD_UNIT(half_logs_avx512)};
    static const half_logs_fn f = v.on(simd_process_path());
    f(s, n);
}

// log xi at the nodes, xi_j^2 = S(u_j) = q R^2 u_j (1 + eta delta_j): the
// fast way's first pass.
void node_log_radii(const lens_nodes& nodes, double qR2, double eta, double* out) {
    static constexpr simd_versions<node_log_radii_fn> v{node_log_radii_portable,
                                                        TARVOLIN_SIMD_UNIT(node_log_radii_avx2),
                                                        TARVOLIN_SIMD_UNIT(node_log_radii_avx512)};
    static const node_log_radii_fn f = v.on(simd_process_path());
    f(view_of(nodes), qR2, eta, out);
}

// The terms of the node sums, node by node (kappa or mass null when not
// wanted).
void fill_terms(const lens_nodes& nodes, double e, double eta, const double* kappa, const double* mass, bool hessian,
                node_terms& out) {
    static constexpr simd_versions<fill_terms_fn> v{fill_terms_portable, TARVOLIN_SIMD_UNIT(fill_terms_avx2),
                                                    TARVOLIN_SIMD_UNIT(fill_terms_avx512)};
    const lens_term_view terms{out.b0.data(), out.b1.data(), out.e0.data(), out.e1.data(), out.e2.data(), out.c.data()};
    static const fill_terms_fn f = v.on(simd_process_path());
    f(view_of(nodes), e, eta, kappa, mass, hessian, terms);
}

node_sums sum_nodes(const lens_nodes& nodes, double e, double eta, const double* kappa, const double* mass,
                    bool hessian, node_terms& terms) {
    terms.resize(nodes.size());
    fill_terms(nodes, e, eta, kappa, mass, hessian, terms);
    node_sums s;
    const size_t n = nodes.size();
    if (kappa) {
        for (size_t j = 0; j < n; j++) {
            s.b0 += terms.b0[j];
            s.b1 += terms.b1[j];
        }
    }
    if (kappa && hessian) {
        for (size_t j = 0; j < n; j++) {
            s.e0 += terms.e0[j];
            s.e1 += terms.e1[j];
            s.e2 += terms.e2[j];
        }
    }
    if (mass) {
        for (size_t j = 0; j < n; j++) s.c += terms.c[j];
    }
    return s;
}

}  // namespace

namespace {

// What the stages of a call read of the lens.
struct lens_view {
    double q, alpha, amp, r_s, x0, y0, cos_phi, sin_phi;
    const profile_slice* slice;              // null: the accurate way everywhere
    double slice_low, slice_high;            // xi_1^2 within which the slice serves
    const lens_nodes* nodes;                 // the accurate way's (null for q = 1)
    const lens_nodes* fast_nodes;            // the fast way's
    bool slice_serves(double S1) const { return slice && S1 >= slice_low && S1 <= slice_high; }
};

// The geometry: the block's points in the lens's frame and, where the slice
// serves, the slice's values at xi_1 for the whole block in three vectorised
// calls (elsewhere the log of slice_low stands in, and is not used).
void frames_of(const lens_view& l, const double* x, const double* y, size_t n, bool potential, block_frames& f) {
    for (std::vector<double>* v : {&f.X, &f.Y, &f.log_xi, &f.kappa_1, &f.mass_1, &f.potential_1}) v->resize(n);
    for (size_t i = 0; i < n; i++) {
        const double dx = x[i] - l.x0, dy = y[i] - l.y0;
        const double X = (dx * l.cos_phi + dy * l.sin_phi) / l.r_s;
        const double Y = (dy * l.cos_phi - dx * l.sin_phi) / l.r_s;
        const double S1 = l.q * (X * X) + (Y * Y) / l.q;
        f.X[i] = X;
        f.Y[i] = Y;
        f.log_xi[i] = l.slice_serves(S1) ? S1 : l.slice_low;
    }
    if (l.slice) {
        half_logs(f.log_xi.data(), n);
        l.slice->kappa(f.log_xi.data(), n, f.kappa_1.data());
        l.slice->mass(f.log_xi.data(), n, f.mass_1.data());
        if (potential) l.slice->potential(f.log_xi.data(), n, f.potential_1.data());
    }
}

// The limits at the centre that exist, in the lens's frame.
frame_values centre_limits(const lens_view& l, const wanted& want) {
    frame_values v;
    const double q = l.q;
    v.psi = 0.0;
    v.kappa = gnfw_kappa(0.0, l.alpha);
    if (l.alpha < 2.0) {
        v.ax = v.ay = 0.0;
    } else if (want.deflection) {
        v.status = lens_status::centre;
    }
    if (l.alpha < 1.0) {
        // kappa is kappa_0 along the whole path, so q J_n = q kappa_0 times the
        // integral of w_n: 2 q kappa_0 / (1 + q) and 2 kappa_0 / (1 + q).
        v.hxx = 2.0 * q * v.kappa / (1.0 + q);
        v.hyy = 2.0 * v.kappa / (1.0 + q);
        v.hxy = 0.0;
    } else if (want.hessian) {
        v.status = lens_status::centre;
    }
    return v;
}

// The fast way's profile: at xi_1 the block's slice values, at the nodes the
// slice's. Every node lies above x_floor: xi_1 >= 10 x_min and the nodes
// reach down to exp(-12) xi_1 at most.
at_point profile_from_slice(const profile_slice& slice, const block_frames& f, size_t i, const lens_nodes* nodes,
                            double qR2, double eta, bool need_kappa, bool need_mass, bool potential,
                            node_scratch& s) {
    at_point at;
    at.kappa = f.kappa_1[i];
    at.mass = f.mass_1[i];
    if (potential) at.potential = f.potential_1[i];
    const size_t count = nodes ? nodes->size() : 0;
    if (count) node_log_radii(*nodes, qR2, eta, s.radius.data());
    if (count && need_kappa) slice.kappa(s.radius.data(), count, s.kappa.data());
    if (count && need_mass) slice.mass(s.radius.data(), count, s.mass.data());
    return at;
}

// The accurate way's profile: the true profile at the nodes and at xi_1.
at_point profile_from_gnfw(double alpha, double S1, const lens_nodes* nodes, double qR2, double eta, bool need_kappa,
                           bool need_mass, bool potential, node_scratch& s) {
    at_point at;
    const size_t count = nodes ? nodes->size() : 0;
    for (size_t j = 0; j < count; j++) {
        s.radius[j] = std::sqrt(qR2 * (nodes->u[j] * (1.0 + eta * nodes->delta[j])));  // xi(u_j)
    }
    s.radius[count] = std::sqrt(S1);
    // kappa and the mass at xi_1 whatever is wanted; the mass at the nodes
    // only for the potential (it costs a cosine a node more).
    if (need_mass) {
        gnfw_row(alpha, s.radius.data(), count + 1, s.kappa.data(), s.mass.data());
    } else {
        if (need_kappa) gnfw_row(alpha, s.radius.data(), count, s.kappa.data(), nullptr);
        gnfw_row(alpha, &s.radius[count], 1, &s.kappa[count], &s.mass[count]);
    }
    at.kappa = s.kappa[count];
    at.mass = s.mass[count];
    if (potential) at.potential = gnfw_potential(s.radius[count], alpha);
    // A node whose radius underflows to 0 contributes its limit, 0.
    for (size_t j = 0; j < count; j++) {
        if (s.radius[j] == 0.0) s.kappa[j] = s.mass[j] = 0.0;
    }
    return at;
}

// A point off the centre, in the lens's frame: the profile at xi_1 and at
// the nodes (from the slice where it serves, else the true profile), the
// node sums, and the closed forms of the leading comment over them.
frame_values off_centre(const lens_view& l, const wanted& want, double X, double Y, const block_frames& f, size_t i,
                        node_scratch& s) {
    frame_values v;
    const double q = l.q, e = (1.0 - q) * (1.0 + q);
    const double R2 = X * X + Y * Y;
    const double S1 = q * (X * X) + (Y * Y) / q;
    const double eta = (Y * Y) / R2, zeta = (X * X) / R2;
    const double qR2 = q * R2;
    const bool use_slice = l.slice_serves(S1);
    const bool integrals = want.potential || want.deflection || want.hessian;
    const lens_nodes* nodes = q < 1.0 && integrals ? (use_slice ? l.fast_nodes : l.nodes) : nullptr;
    const bool need_kappa = want.deflection || want.hessian;
    const bool need_mass = want.potential;
    const at_point at =
        use_slice ? profile_from_slice(*l.slice, f, i, nodes, qR2, eta, need_kappa, need_mass, want.potential, s)
                  : profile_from_gnfw(l.alpha, S1, nodes, qR2, eta, need_kappa, need_mass, want.potential, s);
    node_sums sums;
    if (nodes && nodes->size()) {
        sums = sum_nodes(*nodes, e, eta, need_kappa ? s.kappa.data() : nullptr, need_mass ? s.mass.data() : nullptr,
                         want.hessian, s.terms);
    }
    v.kappa = at.kappa;
    const double m_over = at.mass / qR2;
    const double j0 = m_over + sums.b0, j1 = m_over + sums.b1;
    v.ax = q * X * j0;
    v.ay = q * Y * j1;
    if (want.hessian) {
        const double q2 = q * q;
        const double k_ratio = at.kappa / (zeta + eta / (q2 * q2));  // R^2 kappa(xi_1) / P(1)
        const double rk0 = k_ratio / q - m_over - sums.e0;
        const double rk1 = k_ratio / (q2 * q) - m_over - sums.e1;
        const double rk2 = k_ratio / (q2 * q2 * q) - m_over - sums.e2;
        v.hxx = 2.0 * q * zeta * rk0 + q * j0;
        v.hyy = 2.0 * q * eta * rk2 + q * j1;
        v.hxy = 2.0 * q * ((X * Y) / R2) * rk1;
    }
    if (want.potential) v.psi = at.potential + 0.5 * sums.c;
    return v;
}

// One point in the lens's frame: a status where it has no values (not
// finite; R^2 overflowing, or subnormal or 0 off the centre: no digits to
// work with), the centre's limits, or the integrals.
frame_values in_frame(const lens_view& l, const wanted& want, double x, double y, const block_frames& f, size_t i,
                      node_scratch& s) {
    const double X = f.X[i], Y = f.Y[i];
    const double R2 = X * X + Y * Y;
    const bool centre = X == 0.0 && Y == 0.0;
    frame_values v;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        v.status = lens_status::not_finite;
    } else if (!std::isfinite(R2) || (!centre && !(R2 >= std::numeric_limits<double>::min()))) {
        v.status = lens_status::out_of_range;
    } else if (centre) {
        v = centre_limits(l, want);
    } else {
        v = off_centre(l, want, X, Y, f, i, s);
    }
    return v;
}

// A point's values in the sky's frame and the lens's units.
struct sky_values {
    double psi, ax, ay, xx, xy, yy, kappa;
};

// Back to the sky's frame (the rotation by phi) and the lens's units.
sky_values to_sky(const lens_view& l, const frame_values& v) {
    const double c = l.cos_phi, s = l.sin_phi, amp = l.amp, r_s = l.r_s;
    const double cs = c * s, cc = c * c, ss = s * s;
    return {amp * (r_s * r_s) * v.psi,
            amp * r_s * (v.ax * c - v.ay * s),
            amp * r_s * (v.ax * s + v.ay * c),
            amp * ((cc * v.hxx - 2.0 * cs * v.hxy) + ss * v.hyy),
            amp * (cs * (v.hxx - v.hyy) + (cc - ss) * v.hxy),
            amp * ((ss * v.hxx + 2.0 * cs * v.hxy) + cc * v.hyy),
            amp * v.kappa};
}

// The quantities that follow from the hessian and the convergence, whatever
// the profile: the shear and the magnification.
struct derived_values {
    double g1, g2, mu;
};

derived_values derived_of(const sky_values& v) {
    const double g1 = 0.5 * (v.xx - v.yy), g2 = v.xy;
    const double one_minus = 1.0 - v.kappa;
    return {g1, g2, 1.0 / ((one_minus * one_minus - g1 * g1) - g2 * g2)};
}

// The wanted values of point k into `out`, with its status: a value that
// overflowed (or NaN from an overflow) is not a value, and makes the point
// out of range with NaN in its place; the convergence's +inf at the centre
// is its limit.
void write_point(const lens_outputs& out, size_t k, const sky_values& v, const derived_values& d, bool centre,
                 lens_status status) {
    if (out.potential) out.potential[k] = v.psi;
    if (out.deflection_x) out.deflection_x[k] = v.ax;
    if (out.deflection_y) out.deflection_y[k] = v.ay;
    if (out.psi_xx) out.psi_xx[k] = v.xx;
    if (out.psi_xy) out.psi_xy[k] = v.xy;
    if (out.psi_yy) out.psi_yy[k] = v.yy;
    if (out.convergence) out.convergence[k] = v.kappa;
    if (out.shear_1) out.shear_1[k] = d.g1;
    if (out.shear_2) out.shear_2[k] = d.g2;
    if (out.magnification) out.magnification[k] = d.mu;
    if (status == lens_status::ok) {
        double* const wanted_values[] = {out.potential, out.deflection_x, out.deflection_y, out.psi_xx,
                                         out.psi_xy,    out.psi_yy,       out.shear_1,      out.shear_2};
        bool overflow = out.convergence && !std::isfinite(v.kappa) && !(centre && v.kappa == infinity);
        for (double* w : wanted_values) overflow = overflow || (w && !std::isfinite(w[k]));
        if (out.magnification && std::isnan(d.mu)) overflow = true;
        if (overflow) {
            status = lens_status::out_of_range;
            for (double* w : wanted_values) {
                if (w && !std::isfinite(w[k])) w[k] = not_a_number;
            }
            if (out.convergence && !std::isfinite(v.kappa)) out.convergence[k] = not_a_number;
            if (out.magnification && std::isnan(d.mu)) out.magnification[k] = not_a_number;
        }
    }
    if (out.status) out.status[k] = status;
}

}  // namespace

// The stages in order: the geometry of the block, each point in the lens's
// frame, back to the sky, the derived quantities, the outputs.
void gnfw_lens::evaluate_block(const double* x, const double* y, size_t n, const lens_outputs& out, size_t offset,
                               block& scratch) const {
    const wanted want = wanted_of(out);
    const lens_view l{p_.q,
                      p_.alpha,
                      2.0 * p_.kappa_s,
                      p_.r_s,
                      p_.x0,
                      p_.y0,
                      cos_phi_,
                      sin_phi_,
                      slice_.get(),
                      slice_ ? slice_x_min() * slice_x_min() : 0.0,
                      slice_ ? slice_->x_max() * slice_->x_max() : 0.0,
                      nodes_.get(),
                      fast_nodes_.get()};
    const size_t most = std::max(nodes_ ? nodes_->size() : 0, fast_nodes_ ? fast_nodes_->size() : 0) + 1;
    node_scratch& s = scratch.at_nodes;
    for (std::vector<double>* v : {&s.radius, &s.kappa, &s.mass}) v->resize(most);
    frames_of(l, x, y, n, want.potential, scratch.frames);
    for (size_t i = 0; i < n; i++) {
        const frame_values v = in_frame(l, want, x[i], y[i], scratch.frames, i, s);
        const sky_values sky = to_sky(l, v);
        const bool centre = scratch.frames.X[i] == 0.0 && scratch.frames.Y[i] == 0.0;
        write_point(out, offset + i, sky, derived_of(sky), centre, v.status);
    }
}

size_t gnfw_lens::evaluate(const double* x, const double* y, size_t n, const lens_outputs& out) const {
    block scratch;
    std::vector<lens_status> own;
    lens_outputs o = out;
    if (!o.status) {
        own.resize(n);
        o.status = own.data();
    }
    // Blocks of points, so that the per-point arrays stay in the cache.
    constexpr size_t block_size = 256;
    for (size_t first = 0; first < n; first += block_size) {
        evaluate_block(x + first, y + first, std::min(block_size, n - first), o, first, scratch);
    }
    for (size_t i = 0; i < n; i++) {
        if (o.status[i] != lens_status::ok) return i;
    }
    return n;
}

}  // namespace tarvolin
