// The integrands of the true profile at a batch of quadrature nodes, through
// the vector math (every path the same bits): with s = sin t, c = cos t,
// u = x + s and r = x / u,
//   f_theta[k] = (s / u) r^e,   f_outer[k] = (tan(t/2) c) (r r^e),   t = t[k], x = x[k],
// each operation rounded as written, tan(t/2) = s / (1 + c). The nodes lie in
// [0, pi/2]; f_outer may be null; n is a multiple of gnfw_terms_width (the
// caller pads the arrays). gnfw.cpp sums them.
#ifndef TARVOLIN_GNFW_TERMS_H
#define TARVOLIN_GNFW_TERMS_H

#include <cstddef>

#include "vector_math.h"

namespace tarvolin {

constexpr std::size_t gnfw_terms_width = 8;  // the widest register's lanes

void gnfw_terms_on(math_path path, const double* t, const double* x, std::size_t n, double e, double* f_theta,
                   double* f_outer);

// Per instruction set, compiled for it; gnfw_terms_on calls each only on a CPU
// that has its features.
void gnfw_terms_avx2(const double* t, const double* x, std::size_t n, double e, double* f_theta, double* f_outer);
void gnfw_terms_avx512(const double* t, const double* x, std::size_t n, double e, double* f_theta, double* f_outer);

}  // namespace tarvolin

#endif
