// gNFW kappa and mass by Gauss-Legendre panels graded towards a branch point.
//
// The two integrals. With s = sin t, c = cos t, u = x + s and b = 3 - alpha:
//   kappa(x) = (1/x) * integral over [0, pi/2] of (s/u) (x/u)^(2 - alpha) dt
// (the defining integrand x^(1 - alpha) s u^(alpha - 3) regrouped so that no
// factor overflows). For the mass, exchange the order of integration and put
// y = v s: mass(x) = 2 * integral of s G(x/s) dt with
//   G(w) = integral over [0, w] of v^(b-1) (1 + v)^(-b) dv,
// the 3-D mass inside radius w (in 4 pi rho_s r_s^3). Integrating by parts with
// d(1 - c) = s dt (the boundary terms vanish: (1 - c) G(x/s) ~ t^2 log(1/t)):
//   mass(x) = 2 G(x) + 2 * integral over [0, pi/2] of tan(t/2) c (x/u)^b dt,
// M_cyl = M_3D plus the mass of the shells beyond x that lies in the cylinder.
// Both terms are positive, so their sum loses nothing, and the outer
// integrand shares (x/u)^(2 - alpha) with kappa's: one pow per node gives both.
//
// G in closed series (z = w / (1 + w)):
//   w <= 1: G = z^b * sum over k >= 0 of z^k / (b + k)        (z <= 1/2)
//   w > 1:  G = G(1) + log((1 + w)/2) + sum over k >= 1 of c_k (2^-k - q^k) / k,
//           q = 1/(1 + w), c_k = (-1)^k binom(b - 1, k)
// (the second from v -> q = 1/(1 + v) and (1 - q)^(b-1) = sum c_k q^k, |q| <= 1/2).
// 60 terms of ratio at most 1/2 leave less than 2^-56 of the sum.
//
// Quadrature. The integrands are analytic in t except where u = 0, at
// t = -asin x (and -pi + asin x) for x < 1 and at t = -pi/2 +- i acosh x for
// x >= 1, and at the pole of tan(t/2) at t = pi. For small x the integrands
// vary on the scale x near t = 0, so [0, pi/2] is cut into panels
// [0, d], [d, d q], [d q, d q^2], ... ending at pi/2, with
// d = min(asin(min(x, 1)), pi/4) and q <= 2, each taken by a 12-node
// Gauss-Legendre rule (gnfw_panel_ends gives them). In units of a panel's
// half-width around its centre, the nearest singularity is at distance at least
// 3: the first panel's is -d or beyond, 3 half-widths from its centre d/2, and
// for a panel [a, a q] with a >= d it is (a (q + 1)/2 + d) / (a (q - 1)/2) >= 3.
// So f is analytic inside every Bernstein ellipse E_r with r < 3 + sqrt 8, and
// the Gauss-Legendre error on a panel of half-width h is at most
//   (64/15) h M_r r^(-24) / (r^2 - 1),   M_r = max |f| on E_r
// (Trefethen, SIAM Review 50 (2008) 67, Theorem 4.5). Dividing by the panel's
// integral and minimising over r gives a relative bound per panel; the total's
// relative error is at most the largest of them, since every panel's integral
// is positive. |f| on E_r is |s/u| |x/u|^(2 - alpha) (kappa) and
// |tan(t/2) c| |x/u|^b (mass), moduli that do not depend on the branch of the
// power. tests/profile/gnfw_test.cpp (QuadratureBoundOnBernsteinEllipses) evaluates the
// bound at every panel for x from 1e-8 to 1e6 and alpha from -1 to 2.999: it
// is largest near x = 0.705 (d ~ pi/4, where the branch points -asin x and
// -pi + asin x both come near) at alpha = -1, 2.2e-14, and falls fast with
// alpha (1e-16 at alpha = 1). For x below 1e-4 the panels scale with x
// (sin t ~ t), so the bound at 1e-8 holds for smaller x too; for x >= 1 the
// panels are [0, pi/4] and [pi/4, pi/2] and the branch points only move away
// as x grows, so the bound at 1e6 holds beyond.
//
// Rounding (u = 2^-53; the vector math's bounds are derived in
// src/profile/vector_math/vector_math.cpp, and no libm value enters a node).
// Per node, as relative errors: sin and cos within 3.5 u each; u = x + s
// within 4.5 u (s's error times s/u <= 1, and the rounding); v = 1/u within
// 5.5 u and r = x v within 6.5 u, which the powers multiply by |2 - alpha| + 1
// <= 4: 26 u; the pow itself within 1.001 u (the vector pow's two stages to
// 2^-63.5, then one rounding). kappa's term w ((s v) r^e): 3.5 + 6.5 + 26 +
// 1 + 2 u. The mass's term w ((s / (1 + c)) c) (r r^e)): s and c 7 u, 1 + c
// 1.8 u, the quotient and five products 6 u, the powers 27 u. And the node's
// own rounding, which moves f by |t f'/f| <= 7 ulp = 14 u: at most 56 u =
// 6.2e-15 per node. Sums of positive terms: 12 per panel, at most 36 panels
// for x >= 1e-10: 48 ulp = 5.4e-15. G: positive terms for w <= 1; for w > 1
// the sum of the moduli of G(1), the logarithm and the tail is at most 7 G
// (alpha = -1, w ~ 2; mpmath), so with 60 terms of a few ulp each (the
// coefficients 1/(b + k) formed once per slope within 1 ulp, binom(b - 1, k)/k
// within 2k + 2 ulp, on a term below 2^-k of the sum; odd and even terms in
// two sums) the error stays below 1e-14; G's pow and log1p are libm's (glibc documents both within 1 ulp).
//
// Bound. Truncation below 1e-13 (2.2e-14 computed) plus rounding below
// 2.2e-14: relative error below 1.3e-13, stated as 1e-12, for alpha in
// [-1, 2.999] and x in [1e-10, 1e10]. Measured against the 798 mpmath values
// of tests/profile/gnfw_reference.inc (40 digits, alpha -1 to 2.999, x 1e-10 to
// 1e10): at most 5.9e-15 (tests/profile/gnfw_test.cpp prints it), at x = 0.7,
// alpha = -1. Beyond this range the method is the same and every value is
// finite for alpha in [-1, 4] and x in [1e-300, 1e300]; for alpha < -1 the
// singularity strengthens (u^(alpha - 3)) and no bound is claimed.
//
// Cost: 12 nodes (one sin, cos and pow each, for kappa and mass together)
// per panel; 2 panels for x >= 0.7, about log2(1/x) + 2 below. The panels go
// to the vector math in blocks of 16 (gnfw_terms.h), one panel to a lane,
// gnfw_row's blocks holding the panels of consecutive radii; each panel's sum
// is taken node by node in its lane and added to its radius's total in panel
// order, so a value does not depend on the block, the lane, the path (AVX-512,
// AVX2, portable) or the thread that computed it: gnfw_row and the scalar
// functions give the same bits.
//
// Every operation is IEEE double arithmetic in the order written (fused
// multiply-adds only where the vector math writes them, on every path alike):
// the same arguments give the same bits on every thread and every path.
#include "gnfw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gnfw_terms.h"

namespace tarvolin {

namespace {

constexpr double half_pi = 0x1.921fb54442d18p+0;  // 1.5707963267948966
constexpr double pi = 0x1.921fb54442d18p+1;       // 3.1415926535897931
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The Gauss-Legendre rule is gnfw_terms.h's gnfw_rule.
static_assert(2 * sizeof gnfw_rule / sizeof gnfw_rule[0] == gnfw_rule_nodes, "the rule's size");

constexpr double quarter_pi = 0x1.921fb54442d18p-1;  // 0.78539816339744828
constexpr double log_half_pi = 0x1.ce6bb25aa1316p-2;  // 0.4515827052894549 = log(pi/2)
constexpr double log_two = 0x1.62e42fefa39efp-1;      // 0.69314718055994529 = log 2

// Calls f(a, b) for the panels in order: [0, d] with
// d = min(asin(min(x, 1)), pi/4), then [d, d q], [d q, d q^2], ... ending
// exactly at pi/2, with q = (pi/2 / d)^(1/count) <= 2.
template <class F>
void for_each_panel(double x, F f) {
    const double d = std::min(x < 1.0 ? std::asin(x) : half_pi, quarter_pi);
    // log(pi/2 / d) > 0, finite for every positive x; for d = pi/4 (every x
    // from 0.7071 on) the same value, formed once.
    static const double span_quarter = log_half_pi - std::log(quarter_pi);
    const double span = d == quarter_pi ? span_quarter : log_half_pi - std::log(d);
    const int count = static_cast<int>(std::ceil(span / log_two));
    const double q = count > 1 ? std::exp(span / count) : 0.0;  // unused for one panel
    f(0.0, d);
    double a = d;
    for (int i = 1; i <= count; i++) {
        const double b = i == count ? half_pi : a * q;
        f(a, b);
        a = b;
    }
}

// The integrals over [0, pi/2], before their prefactors:
//   theta = integral of (s / u) (x / u)^(2 - alpha) dt,             kappa = theta / x
//   outer = integral of tan(t/2) cos t (x / u)^(3 - alpha) dt,      with s = sin t, u = x + s,
//   shells = integral of (cos t / s) g (x / u)^(3 - alpha) dt,      the potential's (gnfw_potential.cpp).
struct integrals {
    double theta = 0.0;
    double outer = 0.0;
    double shells = 0.0;
};

// Which integrals a pass takes besides theta.
enum class wanted { kappa, kappa_and_mass, shells };

// Panels taken together, of one radius or of several: their sums come from
// one batch of the vector math (gnfw_panel_sums_on), and each panel's sum is
// added to its radius's integrals in the order of its panels.
constexpr int block_panels = 16;
static_assert(block_panels % gnfw_panels_width == 0, "a full block is whole registers");

struct panel_block {
    alignas(64) double m[block_panels];  // centre
    alignas(64) double h[block_panels];  // half-width
    alignas(64) double x[block_panels];  // radius
    integrals* total[block_panels];
    int panels = 0;
};

// Each panel: the rule's sum times the half-width, added to its radius's total.
template <wanted W>
void add_block(panel_block& block, double exponent, simd_path path) {
    alignas(64) double theta[block_panels], other[block_panels];
    // Spare lanes get an inner panel; their sums are not used.
    const size_t panels = block.panels;
    const size_t padded = (panels + gnfw_panels_width - 1) / gnfw_panels_width * gnfw_panels_width;
    for (size_t p = panels; p < padded; p++) block.m[p] = quarter_pi, block.h[p] = 0.5, block.x[p] = 1.0;
    gnfw_panel_sums_on(path, block.m, block.h, block.x, padded, exponent, theta,
                       W == wanted::kappa_and_mass ? other : nullptr, W == wanted::shells ? other : nullptr);
    for (size_t p = 0; p < panels; p++) {
        integrals& total = *block.total[p];
        total.theta += block.h[p] * theta[p];
        if (W == wanted::kappa_and_mass) total.outer += block.h[p] * other[p];
        if (W == wanted::shells) total.shells += block.h[p] * other[p];
    }
    block.panels = 0;
}

// The panels of radius x into the block, whose sums go to `total`; full blocks
// are summed on the way.
template <wanted W>
void add_radius(double x, integrals& total, panel_block& block, double exponent, simd_path path) {
    for_each_panel(x, [&](double a, double b) {
        const int p = block.panels++;
        block.h[p] = 0.5 * (b - a);
        block.m[p] = 0.5 * (a + b);
        block.x[p] = x;
        block.total[p] = &total;
        if (block.panels == block_panels) add_block<W>(block, exponent, path);
    });
}

template <wanted W>
integrals integrate(double x, double alpha, simd_path path) {
    integrals total;
    panel_block block;
    add_radius<W>(x, total, block, 2.0 - alpha, path);
    if (block.panels > 0) add_block<W>(block, 2.0 - alpha, path);
    return total;
}

// The integrals of a row of radii, through shared blocks: totals[i] of x[i]
// for every i with take(i); each is complete once the block holding its last
// panel is summed.
template <wanted W, class Take>
std::vector<integrals> integrate_row(double alpha, const double* x, size_t n, Take take) {
    const simd_path path = simd_process_path();
    std::vector<integrals> totals(n);
    panel_block block;
    for (size_t i = 0; i < n; i++) {
        if (take(i)) add_radius<W>(x[i], totals[i], block, 2.0 - alpha, path);
    }
    if (block.panels > 0) add_block<W>(block, 2.0 - alpha, path);
    return totals;
}

// The coefficients of G's two series, which depend on the slope alone: made
// once per row by gnfw_row and once per call by gnfw_mass, by the same
// operations, so that both give the same bits.
constexpr int series_terms = 60;
struct g_series {
    double b;                          // 3 - alpha
    double inverse[series_terms + 2];  // 1 / (b + k), k = 0 .. 61
    double binomial[series_terms + 1];  // c_k / k = (-1)^k binom(b - 1, k) / k, k = 1 .. 60
    double g1;                         // G(1)
};

// sum over k >= 0 of z^k / (b + k), for 0 < z <= 1/2: the odd and the even
// terms in two sums, so that neither waits for the other.
double power_series(double z, const g_series& g) {
    const double z2 = z * z;
    double even = g.inverse[0], odd = 0.0;
    double z_odd = z, z_even = z2;
    for (int k = 1; k <= series_terms; k += 2) {
        odd += z_odd * g.inverse[k];
        const double term = z_even * g.inverse[k + 1];
        even += term;
        if (term < 0x1p-56 * even) break;
        z_odd *= z2;
        z_even *= z2;
    }
    return even + odd;
}

// 1 / k for k = 1 .. series_terms, each rounded once: the binomial
// coefficients' running product then waits on multiplications, not divisions.
struct reciprocals {
    double of[series_terms + 1];
    reciprocals() {
        of[0] = 0.0;
        for (int k = 1; k <= series_terms; k++) of[k] = 1.0 / k;
    }
};

g_series make_series(double b) {
    static const reciprocals inv;
    g_series g;
    g.b = b;
    for (int k = 0; k <= series_terms + 1; k++) g.inverse[k] = 1.0 / (b + k);
    const double beta = b - 1.0;
    double c = 1.0;
    g.binomial[0] = 0.0;
    for (int k = 1; k <= series_terms; k++) {
        c *= (k - 1 - beta) * inv.of[k];
        g.binomial[k] = c * inv.of[k];
    }
    g.g1 = std::pow(0.5, b) * power_series(0.5, g);
    return g;
}

// G(w) = integral over [0, w] of v^(b - 1) (1 + v)^(-b) dv, the 3-D mass
// inside radius w in units of 4 pi rho_s r_s^3, b = 3 - alpha > 0.
double mass_3d(double w, const g_series& g) {
    if (w <= 1.0) {
        const double z = w / (1.0 + w);
        return std::pow(z, g.b) * power_series(z, g);
    }
    // The tail's odd and even terms in two sums, as in power_series.
    const double q0 = 1.0 / (1.0 + w);
    const double q2 = q0 * q0;
    double q_odd = q0, q_even = q2, half_odd = 0.5, half_even = 0.25, odd = 0.0, even = 0.0;
    for (int k = 1; k < series_terms; k += 2) {
        odd += g.binomial[k] * (half_odd - q_odd);
        even += g.binomial[k + 1] * (half_even - q_even);
        q_odd *= q2;
        q_even *= q2;
        half_odd *= 0.25;
        half_even *= 0.25;
    }
    return g.g1 + std::log1p(0.5 * (w - 1.0)) + (odd + even);
}

bool no_value(double x, double alpha) { return std::isnan(x) || x < 0.0 || !std::isfinite(alpha); }

double kappa_at(double x, const integrals& q) { return q.theta / x; }

double mass_at(double x, const g_series& g, const integrals& q) { return 2.0 * (mass_3d(x, g) + q.outer); }

}  // namespace

double gnfw_kappa(double x, double alpha) {
    if (no_value(x, alpha)) return not_a_number;
    if (x == 0.0) return alpha < 1.0 ? 1.0 / ((1.0 - alpha) * (2.0 - alpha)) : infinity;
    if (x == infinity) return 0.0;
    return kappa_at(x, integrate<wanted::kappa>(x, alpha, simd_process_path()));
}

double gnfw_mass(double x, double alpha) {
    if (no_value(x, alpha)) return not_a_number;
    if (x == 0.0) return 0.0;
    if (alpha >= 3.0 || x == infinity) return infinity;
    return mass_at(x, make_series(3.0 - alpha), integrate<wanted::kappa_and_mass>(x, alpha, simd_process_path()));
}

double gnfw_deflection(double x, double alpha) {
    if (no_value(x, alpha)) return not_a_number;
    if (x == 0.0) return alpha < 2.0 ? 0.0 : alpha == 2.0 ? pi : infinity;
    if (alpha >= 3.0) return infinity;
    if (x == infinity) return 0.0;
    return gnfw_mass(x, alpha) / x;
}

std::vector<double> gnfw_panel_ends(double x) {
    std::vector<double> ends;
    if (!(x > 0.0) || x == infinity) return ends;
    ends.push_back(0.0);
    for_each_panel(x, [&](double, double b) { ends.push_back(b); });
    return ends;
}

void gnfw_row(double alpha, const double* x, size_t n, double* kappa, double* mass) {
    // The radii whose values come from the quadrature; the others are the
    // scalar functions' special values.
    const bool finite_mass = std::isfinite(alpha) && alpha < 3.0;
    auto integrable = [&](size_t i) {
        return !no_value(x[i], alpha) && x[i] != 0.0 && x[i] != infinity && (finite_mass || !mass);
    };
    if (!mass) {
        const std::vector<integrals> totals = integrate_row<wanted::kappa>(alpha, x, n, integrable);
        for (size_t i = 0; i < n; i++) kappa[i] = integrable(i) ? kappa_at(x[i], totals[i]) : gnfw_kappa(x[i], alpha);
        return;
    }
    const g_series series = make_series(finite_mass ? 3.0 - alpha : 1.0);
    const std::vector<integrals> totals = integrate_row<wanted::kappa_and_mass>(alpha, x, n, integrable);
    for (size_t i = 0; i < n; i++) {
        const double xi = x[i];
        if (!integrable(i)) {
            if (kappa) kappa[i] = gnfw_kappa(xi, alpha);
            mass[i] = gnfw_mass(xi, alpha);
            continue;
        }
        if (kappa) kappa[i] = kappa_at(xi, totals[i]);
        mass[i] = mass_at(xi, series, totals[i]);
    }
}

void gnfw_deflection_row(double alpha, const double* x, size_t n, double* deflection) {
    gnfw_row(alpha, x, n, nullptr, deflection);
    // Where gnfw_deflection divides gnfw_mass by x, the same division; the
    // rest are its special values.
    const bool finite_mass = std::isfinite(alpha) && alpha < 3.0;
    for (size_t i = 0; i < n; i++) {
        const double xi = x[i];
        const bool divided = finite_mass && xi > 0.0 && xi != infinity;
        deflection[i] = divided ? deflection[i] / xi : gnfw_deflection(xi, alpha);
    }
}

void gnfw_shell_integrals(double alpha, const double* x, size_t n, double* shells) {
    auto integrable = [&](size_t i) {
        return !no_value(x[i], alpha) && x[i] != 0.0 && x[i] != infinity && alpha < 3.0;
    };
    const std::vector<integrals> totals = integrate_row<wanted::shells>(alpha, x, n, integrable);
    for (size_t i = 0; i < n; i++) shells[i] = integrable(i) ? totals[i].shells : not_a_number;
}

}  // namespace tarvolin
