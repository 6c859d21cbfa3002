// The spherical gNFW lensing potential as one integral over shells.
//
// The kernel. In 2-D, lap psi = 2 kappa gives psi' = mass / x, and a thin
// spherical shell of radius r (table mass dm = 2 r^2 rho(r) dr, rho in units
// of rho_s) holds the fraction f(w) = 1 - sqrt(1 - w^2) of its mass inside the
// cylinder of radius x = w r (w < 1), all of it for w >= 1. Its potential with
// psi(0) = 0 is dm g(x / r), g(w) = integral over [0, w] of f(v) / v dv:
//   g(w) = 1 - sqrt(1 - w^2) + log((1 + sqrt(1 - w^2)) / 2)    (w <= 1)
//   g(w) = 1 - log 2 + log w                                    (w >= 1)
// (elementary: d/dv [log(1 + sqrt(1 - v^2)) - sqrt(1 - v^2)] = f(v) / v). So
//   psi(x) = 2 * integral over r > 0 of r^2 rho(r) g(x / r) dr.
// The shells inside x give, with G the 3-D mass of gnfw.cpp,
//   G(w) = integral over [0, w] of v^(b-1) (1 + v)^(-b) dv,   b = 3 - alpha,
// and L(x) = integral over [0, x] of G(r) / r dr (by parts, the log),
//   2 (1 - log 2) G(x) + 2 L(x);
// the shells beyond x, with r = x / sin t as in gnfw.cpp (s = sin t,
// c = cos t, u = x + s: r^2 rho dr = (c / s) (x / u)^b dt, and g(s) =
// 1 - c + log((1 + c) / 2)),
//   2 * integral over [0, pi/2] of (c / s) g (x / u)^b dt.
// Every term is positive. The same form follows from gnfw.cpp's mass,
// mass = 2 G + 2 * integral of tan(t/2) c (x/u)^b dt, integrated once in x
// and once more by parts in t, g being the primitive of tan(t/2) c that
// vanishes at 0.
//
// G and L in closed series. With z = v / (1 + v) the integrand of G is
// z^(b-1) / (1 - z) dz, so for w <= 1 (z <= 1/2):
//   G = z^b * sum over k >= 0 of z^k / (b + k),
//   L = z^b * sum over k >= 0 of S_k z^k / (b + k),   S_k = sum over j <= k of 1 / (b + j)
// (L: dr / r = dz / (z (1 - z)), and 1 / (1 - z) = sum z^m). For w > 1, with
// q = 1 / (1 + w) <= 1/2 and c_k = (-1)^k binom(b - 1, k) as in gnfw.cpp,
//   G = G(1) + log((1 + w) / 2) + sum over k >= 1 of c_k (2^-k - q^k) / k,
//   L = L(1) + A log w + log(w)^2 / 2 + sum over k >= 1 of (H_k - C_k) (2^-k - q^k) / k,
// H_k the harmonic numbers, C_k = sum over j <= k of c_j / j and
// A = G(1) - log 2 + sum over k >= 1 of c_k 2^-k / k (integrate G(r) / r from
// 1 to w term by term: the integral of q^k dr / r from 1 to w is
// sum over m >= k of (2^-m - q^m) / m). Terms fall by at least 1/2 each; 60
// terms leave less than 2^-56 of the sum (the w <= 1 sums stop there).
//
// Quadrature of the outer integral: the panels of gnfw.cpp (gnfw_panel_ends),
// each by the 12-node Gauss-Legendre rule. The integrand's singularities are
// those of gnfw.cpp's mass integrand, u = 0 (t = -asin x, -pi + asin x for x <
// 1, -pi/2 +- i acosh x beyond) and, instead of the pole of tan(t/2), the
// logarithmic branch point of log((1 + c)/2) at t = pi, where also c / s has
// its pole (c / s g is analytic at t = 0: g = t^2/4 + O(t^4)). So the same
// ellipses E_r, r < 3 + sqrt 8, are free of singularities and the bound
// (64/15) h M_r r^-24 / (r^2 - 1) of Trefethen, SIAM Review 50 (2008) 67,
// Theorem 4.5, holds on every panel. tests/profile/gnfw_potential_test.cpp
// (QuadratureBoundOnBernsteinEllipses) evaluates it, relative to the panel's
// integral, for x from 1e-8 to 1e6 and alpha from -1 to 2.999: below 1e-13
// everywhere (the test prints the largest). For x below 1e-4 the panels scale
// with x and the integrand with them, and beyond x = 1 the panels stay fixed
// while the branch points move away, as in gnfw.cpp.
//
// The quadrature runs in the vector math with kappa's and the mass's
// (gnfw_shell_integrals, gnfw_terms.h), g / s formed without a logarithm as
// gnfw_terms_kernel.h's shell_over_sine derives: g / s = tan(t/2) ((2 - a) -
// 2 w^2 Q(w^2)) / (4 - a), a = 1 - c, w = a / (4 - a) <= 1/3.
//
// Rounding (u = 2^-53). Per node, as relative errors: s and c within 3.5 u
// (the vector sincos); tan(t/2) = s / (1 + c) 7.3 u; a = s tan(t/2) 11.8 u;
// 1 / (4 - a) 6 u (a <= 1 enters 4 - a at most a third); w 19 u and w^2
// 39 u, which the bracket takes at most 0.09 of its size (2 w^2 Q <= 0.08,
// the bracket >= 0.92), with 2 - a (12.8 u, a / (2 - a) <= 1): the bracket
// 18 u; g / s 33 u; times c 38 u; r r^e as for the mass in gnfw.cpp 28 u; the
// weighted product 68 u; and the node's own rounding (|t f'/f| <= 7 ulp =
// 14 u): at most 82 u = 9.1e-15. The sums of positive terms add 48 ulp (36
// panels at most for x >= 1e-10, 12 nodes each), 5.4e-15. The series of G and
// L are sums of positive terms for w <= 1; for w > 1 the moduli of L(1),
// A log w and the tail add up to at most 55 L (alpha = -1 near w = 1.5; 18 L
// at alpha = 0; mpmath), G's to 7 G (gnfw.cpp), and each part is within about
// 10 ulp of its own size (60 terms of a few ulp, their coefficients formed
// once per slope), so their error stays below 550 ulp = 1.3e-13 of L. Every
// term of psi is positive, so psi's relative error is at most the largest of
// its terms'.
//
// Bound. Truncation below 1e-13 plus rounding below 1.5e-13: relative error
// below 3e-13, stated as 1e-12 (gnfw_error_bound), for alpha in [-1, 2.999]
// and x in [1e-10, 1e10]. Measured against the 110 mpmath values of
// tests/profile/gnfw_potential_reference.inc (40 digits, alpha -1 to 2.999, x
// 1e-10 to 1e10): at most 4.4e-15, at x = 0.7 and alpha = -1.
//
// Every operation is IEEE double arithmetic in the order written (fused
// multiply-adds only where the vector math writes them, on every path alike):
// the same arguments give the same bits on every thread and every path, and
// gnfw_potential is gnfw_potential_row of one radius.
#include "gnfw_potential.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gnfw.h"

namespace tarvolin {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double log_two = 0x1.62e42fefa39efp-1;          // 0.69314718055994529 = log 2
constexpr double one_minus_log_two = 0x1.3a37a020b8c22p-2;  // 0.30685281944005469 = 1 - log 2
constexpr double tiny_share = 0x1p-56;

// G and L at one radius.
struct sphere {
    double g = 0.0, l = 0.0;
};

// The coefficients of the series that depend on the slope alone, made once
// per row by gnfw_potential_row and once per call by gnfw_potential, by the
// same operations, so that both give the same bits.
constexpr int inner_terms = 64;  // z <= 1/2: the sums stop by k = 57 (2^-56)
constexpr int outer_terms = 60;
struct slope_series {
    double b;                              // 3 - alpha
    double inverse[inner_terms];           // 1 / (b + k)
    double harmonic[inner_terms];          // S_k, the running sum of inverse
    bool outer = false;                    // whether the rest is made (an x > 1 met)
    double g1 = 0.0, l1 = 0.0, a = 0.0;    // G(1), L(1) and A
    double tail_g[outer_terms + 1] = {};   // c_k / k
    double tail_l[outer_terms + 1] = {};   // (H_k - C_k) / k
};

// w <= 1: the sums in z = w / (1 + w) <= 1/2, their odd and even terms in
// separate sums (as gnfw.cpp's power_series), so that neither waits for the
// other; they stop once an even term falls below 2^-56 of its sums.
sphere inner_series(double w, const slope_series& k) {
    const double z = w / (1.0 + w);
    const double z2 = z * z;
    double even_g = k.inverse[0], even_l = k.harmonic[0] * k.inverse[0], odd_g = 0.0, odd_l = 0.0;
    double z_odd = z, z_even = z2;
    for (int i = 1; i + 1 < inner_terms; i += 2) {
        const double term_odd = z_odd * k.inverse[i];
        odd_g += term_odd;
        odd_l += k.harmonic[i] * term_odd;
        const double term = z_even * k.inverse[i + 1];
        even_g += term;
        even_l += k.harmonic[i + 1] * term;
        if (term < tiny_share * even_g && k.harmonic[i + 1] * term < tiny_share * even_l) break;
        z_odd *= z2;
        z_even *= z2;
    }
    const double zb = std::pow(z, k.b);
    return {zb * (even_g + odd_g), zb * (even_l + odd_l)};
}

slope_series inner_coefficients(double b) {
    slope_series k;
    k.b = b;
    double harmonic = 0.0;
    for (int i = 0; i < inner_terms; i++) {
        k.inverse[i] = 1.0 / (b + i);
        harmonic += k.inverse[i];
        k.harmonic[i] = harmonic;
    }
    return k;
}

// The constants and coefficients of the w > 1 sums, once per slope.
void add_outer_coefficients(slope_series& k) {
    if (k.outer) return;
    const sphere one = inner_series(1.0, k);
    const double beta = k.b - 1.0;
    double c = 1.0, half_k = 1.0, a = one.g - log_two, c_sum = 0.0, harmonic = 0.0;
    for (int i = 1; i <= outer_terms; i++) {
        c *= (i - 1 - beta) / i;
        half_k *= 0.5;
        a += c * half_k / i;
        c_sum += c / i;
        harmonic += 1.0 / i;
        k.tail_g[i] = c / i;
        k.tail_l[i] = (harmonic - c_sum) / i;
    }
    k.g1 = one.g;
    k.l1 = one.l;
    k.a = a;
    k.outer = true;
}

// w > 1: the sums in q = 1 / (1 + w) < 1/2, odd and even terms apart.
sphere outer_series(double w, const slope_series& k) {
    const double q0 = 1.0 / (1.0 + w);
    const double q2 = q0 * q0;
    double q_odd = q0, q_even = q2, half_odd = 0.5, half_even = 0.25;
    double odd_g = 0.0, even_g = 0.0, odd_l = 0.0, even_l = 0.0;
    for (int i = 1; i < outer_terms; i += 2) {
        const double step_odd = half_odd - q_odd, step_even = half_even - q_even;
        odd_g += k.tail_g[i] * step_odd;
        even_g += k.tail_g[i + 1] * step_even;
        odd_l += k.tail_l[i] * step_odd;
        even_l += k.tail_l[i + 1] * step_even;
        q_odd *= q2;
        q_even *= q2;
        half_odd *= 0.25;
        half_even *= 0.25;
    }
    const double log_w = std::log(w);
    return {k.g1 + std::log1p(0.5 * (w - 1.0)) + (odd_g + even_g),
            k.l1 + k.a * log_w + 0.5 * (log_w * log_w) + (odd_l + even_l)};
}

bool no_value(double x, double alpha) { return std::isnan(x) || x < 0.0 || !std::isfinite(alpha); }

// psi at an x > 0, finite, for alpha < 3, from its shell integral (gnfw_shell_integrals).
double potential_at(double x, const slope_series& k, double shells) {
    const sphere inside = x <= 1.0 ? inner_series(x, k) : outer_series(x, k);
    return 2.0 * (inside.l + one_minus_log_two * inside.g) + 2.0 * shells;
}

// The value where the quadrature does not apply, or NaN when it does.
double special_value(double x, double alpha, bool& special) {
    special = true;
    if (no_value(x, alpha)) return not_a_number;
    if (x == 0.0) return 0.0;
    if (alpha >= 3.0 || x == infinity) return infinity;
    special = false;
    return not_a_number;
}

}  // namespace

double gnfw_potential(double x, double alpha) {
    double psi;
    gnfw_potential_row(alpha, &x, 1, &psi);
    return psi;
}

void gnfw_potential_row(double alpha, const double* x, size_t n, double* potential) {
    // The shells of every radius in one pass of the vector math, then the
    // series; the special values over both.
    std::vector<double> shells(n);
    gnfw_shell_integrals(alpha, x, n, shells.data());
    slope_series k{};
    bool have_series = false;
    for (size_t i = 0; i < n; i++) {
        bool special;
        const double v = special_value(x[i], alpha, special);
        if (special) {
            potential[i] = v;
            continue;
        }
        if (!have_series) {
            k = inner_coefficients(3.0 - alpha);
            have_series = true;
        }
        if (x[i] > 1.0) add_outer_coefficients(k);
        potential[i] = potential_at(x[i], k, shells[i]);
    }
}

}  // namespace tarvolin
