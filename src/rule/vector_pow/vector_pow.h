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

namespace tarvolin {

enum class pow_path { libm, avx2, avx512 };

// "libm", "avx2" or "avx512".
const char* pow_path_name(pow_path path);

// Whether this CPU can run the path (libm always can).
bool pow_path_available(pow_path path);

// out[k] = pow(u[k], p) for k < n, computed on `path` (libm for a path this
// CPU cannot run). Returns the number of values that came from libm's pow.
// u and out may be the same array.
std::size_t vector_pow_on(pow_path path, const double* u, std::size_t n, double p, double* out);

// The theta rule's sum of weighted powers, through `path`: for k = 0 .. n-1
// in turn, sum = pow(base[k] + x, p) * weight[k] + sum, every operation
// rounded as written and the powers libm's to the bit; returns the final sum.
// The same doubles as that loop, faster: the sum runs beside the powers.
double vector_pow_sum_on(pow_path path, const double* base, double x, const double* weight, std::size_t n,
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
using pow_block = std::size_t (*)(pow_path path, const double* u, std::size_t n, double p, double* out);

// Number of pairs on which `path`, computed by `pow_on`, differs from libm's
// pow in any bit, for one lane and for a full block of 32 lanes.
std::size_t vector_pow_mismatches(pow_path path, const std::vector<pow_pair>& pairs,
                                  pow_block pow_on = vector_pow_on);

// The path for a run, from `setting` (the value of TARVOLIN_POW, or null):
// "libm" chooses libm; "avx2" or "avx512" that path if the CPU has it; null,
// "" or "auto" the widest path the CPU has. A SIMD path must then reproduce
// libm on every check pair, or the run uses libm. `warning` receives one line
// (without newline) when the choice falls back or the setting is not
// understood, else is cleared. The check runs the path through `pow_on`
// (a test hands in a faulty one, to see the fallback).
pow_path select_pow_path(const char* setting, std::string& warning, pow_block pow_on = vector_pow_on);

// The path of this process: select_pow_path on TARVOLIN_POW, done once
// (thread-safe); its warning, if any, goes to standard error once.
pow_path vector_pow_path();

// vector_pow_on(vector_pow_path(), u, n, p, out).
void vector_pow(const double* u, std::size_t n, double p, double* out);

// vector_pow_sum_on(vector_pow_path(), ...).
double vector_pow_sum(const double* base, double x, const double* weight, std::size_t n, double p, double sum);

}  // namespace tarvolin

#endif
