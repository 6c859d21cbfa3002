// pow(u, p) for many bases u and one exponent p, bit for bit the double that
// libm's pow returns, through SIMD where the CPU has it: lanes whose power is
// proven correctly rounded and more than 0.02 ulp from a rounding midpoint
// (where libm, accurate to 0.52 ulp, returns the same double) come from the
// SIMD kernel, the rest from libm. The method, its error bound and the
// argument are in vector_pow.cpp.
#ifndef TARVOLIN_VECTOR_POW_H
#define TARVOLIN_VECTOR_POW_H

#include <cstddef>
#include <string>
#include <vector>

#include "simd_path.h"

namespace tarvolin {

// The paths are the process's instruction sets (simd_path.h). For the vector
// pow, portable means libm: every power through libm's pow.

// out[k] = pow(u[k], p) for k < n, computed on `path` (libm for portable and
// for a path this build or CPU cannot run). Returns the number of values that
// came from libm's pow. u and out may be the same array.
std::size_t vector_pow_on(simd_path path, const double* u, std::size_t n, double p, double* out);

// The theta rule's sum of weighted powers, through `path`: for k = 0 .. n-1
// in turn, sum = pow(base[k] + x, p) * weight[k] + sum, every operation
// rounded as written and the powers libm's to the bit; returns the final sum.
// The same doubles as that loop, faster: the sum runs beside the powers.
double vector_pow_sum_on(simd_path path, const double* base, double x, const double* weight, std::size_t n,
                         double p, double sum);

// A base and an exponent.
struct pow_pair {
    double u;
    double p;
};

// The built-in check set: bases and exponents whose powers lie close to a
// rounding midpoint, found by search, and the extremes of the theta rule's
// range.
const std::vector<pow_pair>& vector_pow_check_pairs();

// A pow over a block on one path, as vector_pow_on: what the self-check
// compares with libm.
using pow_block = std::size_t (*)(simd_path path, const double* u, std::size_t n, double p, double* out);

// Number of pairs on which `path`, computed by `pow_on`, differs from libm's
// pow in any bit, for one lane and for a full block of 32 lanes.
std::size_t vector_pow_mismatches(simd_path path, const std::vector<pow_pair>& pairs,
                                  pow_block pow_on = vector_pow_on);

// The path the vector pow takes when `chosen` is asked for: a SIMD path this
// CPU runs that reproduces libm on every check pair, else portable (libm).
// `warning` receives one line (without newline) when a SIMD path fails the
// check, else is cleared. The check runs the path through `pow_on` (a test
// hands in a faulty one, to see the fallback).
simd_path checked_pow_path(simd_path chosen, std::string& warning, pow_block pow_on = vector_pow_on);

// The path of this process: checked_pow_path on simd_process_path(), done
// once (thread-safe); its warning, if any, goes to standard error once.
simd_path vector_pow_path();

// vector_pow_on(vector_pow_path(), u, n, p, out).
void vector_pow(const double* u, std::size_t n, double p, double* out);

// vector_pow_sum_on(vector_pow_path(), ...).
double vector_pow_sum(const double* base, double x, const double* weight, std::size_t n, double p, double sum);

}  // namespace tarvolin

#endif
