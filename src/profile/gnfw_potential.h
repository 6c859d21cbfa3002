// The lensing potential of the spherical generalised NFW halo, for scale
// radius 1 and characteristic convergence 1 (the units of gnfw.h):
//
//   potential(x) = integral over [0, x] of mass(y) / y dy
//                = 2 * integral over [0, x] of y kappa(y) log(x / y) dy,
//
// the solution of lap psi = 2 kappa with psi(0) = 0, so that psi' = mass / x =
// gnfw_deflection. A lens of convergence 2 kappa_s kappa(R / r_s) has the
// potential 2 kappa_s r_s^2 potential(R / r_s).
//
// Accuracy: relative error at most 1e-12 for alpha in [-1, 2.999] and x in
// [1e-10, 1e10] (gnfw_potential.cpp's leading comment derives the bound), the
// range and bound of gnfw.h. Beyond it the values stay finite for alpha below 3
// and x in [1e-300, 1e300], with no bound claimed.
//
// Special values: NaN for an x that is NaN or negative, or a slope that is not
// finite; 0 at x = 0; +inf at x = +inf, and for alpha >= 3 at every x > 0
// (the centre's mass is infinite).
//
// Pure functions: no state, safe on any number of threads, the same bits for
// the same arguments whatever the thread count, the batch and the SIMD path
// (the quadrature runs in gnfw.h's vector math).
#ifndef TARVOLIN_GNFW_POTENTIAL_H
#define TARVOLIN_GNFW_POTENTIAL_H

#include <cstddef>

namespace tarvolin {

double gnfw_potential(double x, double alpha);

// potential[i] at x[i] for i < n, bit for bit gnfw_potential(x[i], alpha),
// the radii in any order.
void gnfw_potential_row(double alpha, const double* x, size_t n, double* potential);

}  // namespace tarvolin

#endif
