// The instruction-set kernels of the vector pow, one unit each, compiled for
// their own instruction sets. Internal to vector_pow.cpp, which calls each only
// on a CPU that has its features. vector_pow_* fill out[0 .. n) with
// pow(u[k], p), bit for bit as libm, and return the number of lanes they took
// from libm.
#ifndef TARVOLIN_VECTOR_POW_ISA_H
#define TARVOLIN_VECTOR_POW_ISA_H

#include <cstddef>

namespace tarvolin {

std::size_t vector_pow_avx2(const double* u, std::size_t n, double p, double* out);
std::size_t vector_pow_avx512(const double* u, std::size_t n, double p, double* out);

// The theta rule's sum of weighted powers (vector_pow_sum_on) on each path.
double vector_pow_sum_avx2(const double* base, double x, const double* weight, std::size_t n, double p, double sum);
double vector_pow_sum_avx512(const double* base, double x, const double* weight, std::size_t n, double p,
                             double sum);

}  // namespace tarvolin

#endif
