// The true lensing profile of the generalised NFW halo, rho(r) =
// rho_s / ((r/r_s)^alpha (1 + r/r_s)^(3 - alpha)), for scale radius 1 and
// characteristic convergence 1, to a relative error of 1e-12:
//
//   kappa(x) = x^(1 - alpha) * integral over [0, pi/2] of sin t (x + sin t)^(alpha - 3) dt
//            = Sigma(x r_s) / (2 rho_s r_s)
//   mass(x)  = 2 * integral over [0, x] of y kappa(y) dy
//            = M_cyl(x r_s) / (2 pi rho_s r_s^3)
//   deflection(x) = mass(x) / x
//
// Accuracy: relative error at most 1e-12 for alpha in [-1, 2.999] and x in
// [1e-10, 1e10] (gnfw.cpp's leading comment derives the bound). Beyond that
// the same method gives finite values for alpha up to 4 and x in
// [1e-300, 1e300] (a true value below the smallest double underflows to 0),
// with no bound claimed.
//
// Special values: NaN for an x that is NaN or negative, or a slope that is
// not finite. The mass is +inf for alpha >= 3 at every x > 0 (the density's
// centre holds an infinite mass); kappa stays finite there. At x = 0: kappa
// is 1 / ((1 - alpha)(2 - alpha)) for alpha < 1 and +inf for alpha >= 1; the
// mass is 0 (an empty disc); the deflection is its limit from above, 0 for
// alpha < 2, pi for alpha = 2 and +inf for alpha > 2. At x = +inf: kappa 0,
// mass +inf, deflection 0 (+inf for alpha >= 3).
//
// Pure functions: no state, safe on any number of threads, and the same bits
// for the same arguments whatever the thread count and whatever SIMD path the
// vector math takes (AVX-512, AVX2 with FMA or portable, chosen at run time;
// TARVOLIN_SIMD=portable|avx2|avx512|auto sets it, simd_path.h).
#ifndef TARVOLIN_GNFW_H
#define TARVOLIN_GNFW_H

#include <cstddef>
#include <vector>

namespace tarvolin {

double gnfw_kappa(double x, double alpha);
double gnfw_mass(double x, double alpha);
double gnfw_deflection(double x, double alpha);

// One row of a table: kappa[i] and mass[i] at x[i] for i < n, bit for bit the
// values gnfw_kappa(x[i], alpha) and gnfw_mass(x[i], alpha). The radii may
// come in any order; either output may be null when it is not wanted.
void gnfw_row(double alpha, const double* x, size_t n, double* kappa, double* mass);

// deflection[i] at x[i] for i < n, bit for bit gnfw_deflection(x[i], alpha),
// from gnfw_row's mass.
void gnfw_deflection_row(double alpha, const double* x, size_t n, double* deflection);

// The stated bound on the relative error, and where it holds: alpha in
// [-1, 2.999] and x in [1e-10, 1e10].
constexpr double gnfw_error_bound = 1e-12;
inline bool gnfw_bound_holds(double x, double alpha) {
    return alpha >= -1.0 && alpha <= 2.999 && x >= 1e-10 && x <= 1e10;
}

// For the error analysis (gnfw.cpp's leading comment) and its test: the
// quadrature's panels at x, their ends from 0 to pi/2 (empty for an x that is
// not positive and finite), each integrated by a Gauss-Legendre rule of
// gnfw_rule_nodes nodes.
constexpr int gnfw_rule_nodes = 12;
std::vector<double> gnfw_panel_ends(double x);

// For the lensing potential (gnfw_potential.h): shells[i] = the integral over
// [0, pi/2] of (cos t / sin t) g(t) (x / (x + sin t))^(3 - alpha) dt at
// x = x[i], g = 1 - cos t + log((1 + cos t) / 2), by the same panels and rule
// as kappa and mass (and within the same relative error); NaN where x[i] is
// not positive and finite or alpha is not below 3. A radius's value does not
// depend on the others in the call.
void gnfw_shell_integrals(double alpha, const double* x, size_t n, double* shells);

}  // namespace tarvolin

#endif
