// Sine, cosine and pow over batches, each within a derived bound of the exact
// value, the same bits on every path. u = 2^-53, the unit roundoff; every
// rounding below is one IEEE operation in round to nearest, relative error at
// most u; w = z^2.
//
// sin and cos of t in [0, pi/2] (vector_math_kernel.h, sincos):
// - Reduction. z = t for t < pi/4 (pio2_hi / 2 as a double); else z = (pio2_hi
//   - t) + pio2_lo, the subtraction exact (Sterbenz: t in [pio2_hi/2,
//   pio2_hi]), the addition rounded once, pi/2 - pio2_hi - pio2_lo = -1.5e-33:
//   z within u relative of pi/2 - t, 0 < z <= pi/4 + 2^-53, and sin t = cos z,
//   cos t = sin z. A relative error d in z moves sin z by at most |z cot z| d
//   <= d and cos z by |z tan z| d <= (pi/4) d.
// - sin z = z + z^3 P(w), P the Taylor polynomial to z^17 (8 coefficients,
//   each the nearest double): truncation z^19/19! <= 0.0011 u of sin z on
//   [0, pi/4] (alternating series of decreasing terms). P by Horner's scheme
//   in fma: the roundings of the steps and of the coefficients each add at
//   most u times sum |s_k| w^k = 1.063 |P| (w <= 0.617), the rounding of w
//   adds |P'(w)| w u <= 0.034 |P| u: P within 2.2 u. z^3 = z (z z) rounded
//   twice: the product z^3 P within 4.2 u of itself, and |z^3 P| <= 0.1142
//   sin z (z^2/6 over sin z / z, at pi/4), so 0.48 u of sin z; the final fma
//   rounds once, u. sin z within 1.48 u.
// - cos z = 1 + w R(w), R the Taylor polynomial to z^18 (9 coefficients, R(0)
//   = -1/2 exact): truncation z^20/20! <= 4.2e-5 u of cos z. R by Horner in
//   fma: 1.108 u from the roundings, 1.108 u from the coefficients, 0.055 u
//   from w's rounding: 2.27 u. The final fma takes w R exactly; w within u,
//   so w R within 3.27 u of itself, and |w R| <= 0.4362 cos z (z^2/2 over
//   cos z at pi/4): 1.43 u, plus the final rounding u. cos z within 2.43 u.
// - With the reduction: sin t within max(1.48, 2.43 + 0.79) u = 3.22 u, cos t
//   within max(2.43, 1.48 + 1) u = 2.48 u. Stated: 3.5 u
//   (sincos_error_bound), for every t in [0, pi/2]; t = 0 gives 0 and 1
//   exactly. Outside [0, pi/2] the lanes take libm's sin and cos.
// The figures are recomputed by tools/vector_math_constants.py.
//
// pow(u, p) (vector_math_kernel.h, pow_lanes): the vector pow's two stages
// (src/simd/vector_pow_kernel.h; src/rule/vector_pow/vector_pow.cpp derives
// them) give y_hi + y_lo within
// eps = 2^-63.5 relative of the exact power, y_hi the sum rounded, for a base
// positive, normal and finite, 0 < |p| <= 8 and |p log u| < 700; the result
// y_hi 2^K (exact scaling: the result is normal) is then within u + eps =
// 1.0007 u of the exact power: stated 1.001 u (pow_error_bound). Their
// tables are read as the same 16-byte entries on every path (the vector pow's
// AVX-512 form of the exponential's table is not used), so every path forms
// the same values. The
// acceptance test of the vector pow (a lane near a rounding midpoint) is not
// applied: the bound holds on every lane of the domain. p = 0 gives 1; lanes
// outside the domain take libm's pow.
//
// The path: the process's (src/simd/simd_path.h: AVX-512 or AVX2 with FMA from
// the CPU, the portable vocabulary, std::fma, exact on any IEEE machine, or as
// TARVOLIN_SIMD says). All lanes run the same operations in the same order on
// every path, so the path, the batch length and a value's place in the batch
// change no bit.
#include "vector_math.h"

#include "lanes_portable.h"
#include "simd_versions.h"
#include "vector_math_isa.h"
#include "vector_math_kernel.h"

namespace tarvolin {

namespace {

using sincos_fn = void (*)(const double* t, std::size_t n, double* s, double* c);
using pow_fn = void (*)(const double* u, std::size_t n, double p, double* out);

void batch_sincos_portable(const double* t, std::size_t n, double* s, double* c) {
    vmk::batch_sincos<portable_lanes>(t, n, s, c);
}

void batch_pow_portable(const double* u, std::size_t n, double p, double* out) {
    vmk::batch_pow<portable_lanes>(u, n, p, out);
}

}  // namespace

void batch_sincos_on(simd_path path, const double* t, std::size_t n, double* s, double* c) {
    static constexpr simd_versions<sincos_fn> versions{batch_sincos_portable, TARVOLIN_SIMD_UNIT(batch_sincos_avx2),
                                                       TARVOLIN_SIMD_UNIT(batch_sincos_avx512)};
    versions.on(path)(t, n, s, c);
}

void batch_sincos(const double* t, std::size_t n, double* s, double* c) {
    batch_sincos_on(simd_process_path(), t, n, s, c);
}

void batch_pow_on(simd_path path, const double* u, std::size_t n, double p, double* out) {
    static constexpr simd_versions<pow_fn> versions{batch_pow_portable, TARVOLIN_SIMD_UNIT(batch_pow_avx2),
                                                    TARVOLIN_SIMD_UNIT(batch_pow_avx512)};
    versions.on(path)(u, n, p, out);
}

void batch_pow(const double* u, std::size_t n, double p, double* out) {
    batch_pow_on(simd_process_path(), u, n, p, out);
}

}  // namespace tarvolin
