// The vector math on AVX2 with FMA, four lanes to a register. Compiled with
// -mavx2 -mfma for this file alone; vector_math.cpp calls it only on a CPU
// that has both features.
#include "lanes_avx2.h"
#include "vector_math_isa.h"
#include "vector_math_kernel.h"

namespace tarvolin {

void batch_sincos_avx2(const double* t, std::size_t n, double* s, double* c) {
    vmk::batch_sincos<avx2_lanes>(t, n, s, c);
}

void batch_pow_avx2(const double* u, std::size_t n, double p, double* out) {
    vmk::batch_pow<avx2_lanes>(u, n, p, out);
}

}  // namespace tarvolin
