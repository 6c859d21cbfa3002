// Batch elementary functions for the true profile and the lens: sine and
// cosine on a quarter period and pow, through SIMD where the CPU has it, each
// within a stated relative error of the exact value (vector_math.cpp derives
// the bounds; tests/profile/vector_math_test.cpp measures them). Every path
// (AVX-512, AVX2 with FMA, portable) runs the same operations on each lane, so
// all give the same bits, on any thread count and whatever the batch's length
// or a value's place in it.
#ifndef TARVOLIN_VECTOR_MATH_H
#define TARVOLIN_VECTOR_MATH_H

#include <cstddef>

#include "simd_path.h"

namespace tarvolin {

// The paths are the process's instruction sets (simd_path.h); a path this
// build or CPU cannot run takes the portable one.

// Relative error bounds, in units of u = 2^-53: sin and cos for t in
// [0, pi/2]; pow for a base that is positive, normal and finite, an exponent
// with 0 < |p| <= 8 and |p log u| < 700 (p = 0 gives 1 exactly).
constexpr double sincos_error_bound = 3.5;
constexpr double pow_error_bound = 1.001;

// s[k] = sin t[k], c[k] = cos t[k] for k < n; t outside [0, pi/2] (or NaN)
// takes libm's sin and cos. Either output may be null.
void batch_sincos_on(simd_path path, const double* t, std::size_t n, double* s, double* c);
void batch_sincos(const double* t, std::size_t n, double* s, double* c);

// out[k] = pow(u[k], p) for k < n; outside the bound's domain libm's pow.
// u and out may be the same array.
void batch_pow_on(simd_path path, const double* u, std::size_t n, double p, double* out);
void batch_pow(const double* u, std::size_t n, double p, double* out);

}  // namespace tarvolin

#endif
