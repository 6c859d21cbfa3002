// The true profile's quadrature sums over a batch of panels, through the
// vector math (every path the same bits). Panel p has centre m[p], half-width
// h[p] and radius x[p]; its nodes are t = m - h z and m + h z for each node z
// of the rule below (largest first), and with s = sin t, c = cos t,
// u = x + s, v = 1 / u and r = x v, its sums, taken node by node in that order
// from 0, are
//   theta[p] = sum of w ((s v) r^e),   outer[p] = sum of w ((tan(t/2) c) (r r^e)),
//   shells[p] = sum of w ((c (g / s)) (r r^e)),   g = 1 - c + log((1 + c) / 2),
// each operation rounded as written, tan(t/2) = s / (1 + c), g / s as
// gnfw_terms_kernel.h's shell_over_sine forms it. One panel's sums are those
// of the same panel in any batch, at any place. The nodes lie in [0, pi/2];
// outer and shells may be null; the count is a multiple of
// gnfw_panels_width (the caller pads its arrays). gnfw.cpp uses them, and
// gnfw_potential.cpp the shells through gnfw_shell_integrals.
#ifndef TARVOLIN_GNFW_TERMS_H
#define TARVOLIN_GNFW_TERMS_H

#include <cstddef>

#include "gauss_legendre.h"
#include "vector_math.h"

namespace tarvolin {

// The profile's rule: Gauss-Legendre of 12 nodes on [-1, 1], one table for
// every user of it (gauss_legendre.h).
inline constexpr const auto& gnfw_rule = gauss_legendre_12;

constexpr std::size_t gnfw_panels_width = 8;  // the widest register's lanes

void gnfw_panel_sums_on(simd_path path, const double* m, const double* h, const double* x, std::size_t panels,
                        double e, double* theta, double* outer, double* shells);

// Per instruction set, compiled for it; gnfw_panel_sums_on calls each only on
// a CPU that has its features.
void gnfw_panel_sums_avx2(const double* m, const double* h, const double* x, std::size_t panels, double e,
                          double* theta, double* outer, double* shells);
void gnfw_panel_sums_avx512(const double* m, const double* h, const double* x, std::size_t panels, double e,
                            double* theta, double* outer, double* shells);

}  // namespace tarvolin

#endif
