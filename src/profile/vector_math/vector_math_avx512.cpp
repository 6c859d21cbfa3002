// The vector math on AVX-512 (foundation instructions only), eight lanes to a
// register. Compiled with -mavx512f for this file alone; vector_math.cpp
// calls it only on a CPU that has the feature.
#include "lanes_avx512.h"
#include "vector_math_isa.h"
#include "vector_math_kernel.h"

namespace tarvolin {

void batch_sincos_avx512(const double* t, std::size_t n, double* s, double* c) {
    vmk::batch_sincos<avx512_lanes>(t, n, s, c);
}

void batch_pow_avx512(const double* u, std::size_t n, double p, double* out) {
    vmk::batch_pow<avx512_lanes>(u, n, p, out);
}

}  // namespace tarvolin
