// The instruction-set units of the vector math, each compiled for its own
// instruction set; internal to vector_math.cpp, which calls each only on a CPU
// that has its features.
#ifndef TARVOLIN_VECTOR_MATH_ISA_H
#define TARVOLIN_VECTOR_MATH_ISA_H

#include <cstddef>

namespace tarvolin {

void batch_sincos_avx2(const double* t, std::size_t n, double* s, double* c);
void batch_sincos_avx512(const double* t, std::size_t n, double* s, double* c);
void batch_pow_avx2(const double* u, std::size_t n, double p, double* out);
void batch_pow_avx512(const double* u, std::size_t n, double p, double* out);

}  // namespace tarvolin

#endif
