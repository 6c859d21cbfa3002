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
#include <string>

namespace tarvolin {

enum class math_path { portable, avx2, avx512 };

// "portable", "avx2" or "avx512".
const char* math_path_name(math_path path);

// Whether this CPU can run the path (portable always can).
bool math_path_available(math_path path);

// The path for `setting` (the value of TARVOLIN_MATH, or null): "portable",
// "avx2" or "avx512" that path if the CPU has it; null, "" or "auto" the
// widest path the CPU has. `warning` receives one line (without newline) when
// the choice falls back or the setting is not understood, else is cleared.
math_path select_math_path(const char* setting, std::string& warning);

// The path of this process: select_math_path on TARVOLIN_MATH, done once
// (thread-safe); its warning, if any, goes to standard error once.
math_path vector_math_path();

// Relative error bounds, in units of u = 2^-53: sin and cos for t in
// [0, pi/2]; pow for a base that is positive, normal and finite, an exponent
// with 0 < |p| <= 8 and |p log u| < 700 (p = 0 gives 1 exactly).
constexpr double sincos_error_bound = 3.5;
constexpr double pow_error_bound = 1.001;

// s[k] = sin t[k], c[k] = cos t[k] for k < n; t outside [0, pi/2] (or NaN)
// takes libm's sin and cos. Either output may be null.
void batch_sincos_on(math_path path, const double* t, std::size_t n, double* s, double* c);
void batch_sincos(const double* t, std::size_t n, double* s, double* c);

// out[k] = pow(u[k], p) for k < n; outside the bound's domain libm's pow.
// u and out may be the same array.
void batch_pow_on(math_path path, const double* u, std::size_t n, double p, double* out);
void batch_pow(const double* u, std::size_t n, double p, double* out);

}  // namespace tarvolin

#endif
