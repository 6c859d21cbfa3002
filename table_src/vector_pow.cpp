// pow(u, p) for a block of bases of one exponent, returning libm's own bits:
// SIMD lanes return the correctly rounded power where they prove it lies more
// than 0.02 ulp from every rounding midpoint, all other lanes call libm.
//
// Why that is libm's answer. glibc documents its pow as accurate to about
// 0.52 ulp (ulp of the exact result's binade). Let y be the exact power, y_hi
// a double that is not a power of two, U = ulp(y_hi), and |y - y_hi| <= d U
// with d < 0.48. Then y_hi is y rounded (the midpoints next to y_hi are
// y_hi +- U/2), and every other double lies at least (1 - d) U > 0.52 U from
// y, so a result within 0.52 ulp of y can only be y_hi. The SIMD lanes accept
// d <= 0.478515625 + eta, eta < 3.6e-4 (below): a margin of 0.0011 ulp on top
// of glibc's 0.02. The empirical side: 10^9 pairs of the rule's range and the
// 1.7 * 10^10 powers of the default table (tools/check_vector_pow), and the
// built-in check set (near-midpoint pairs where glibc's rounding is not the
// exact value's), give no difference.
//
// Domain of the SIMD lanes, checked lane by lane; everything else is libm's:
// u positive, normal and finite; p finite, nonzero, |p| <= 16 (the rule's
// exponents alpha - 3 lie in [-8, 4]); |p log u| < 700 (no overflow, no
// subnormal result); y_hi not a power of two.
//
// Method (the base u = 2^e m, m in [1, 2); v = 2^-53, the unit roundoff;
// every sum or product written as exact is the two-sum, fast two-sum or fma
// two-product of vector_pow_kernel.h, exact in round-to-nearest):
// 1. log u = e ln2 + (-log c) + log(1 + r), c = n/256 tabled by the top 8
//    fraction bits of m so that r = m c - 1 is a multiple of 2^-60 with
//    |r| <= rho = 0.00456238 < 2^-7: fma(m, c, -1) is exact.
//    log(1 + r) = r + w, w = -r^2/2 + r^3 P(r), P the Taylor polynomial to
//    r^5 (terms to r^8): truncation <= rho^9/9 = 2^-73.2 (alternating
//    series); r^2 rounded once, its error in r^2/2 <= v rho^2/2 = 2^-69.6;
//    r^3 P(r) in doubles (Estrin, |P| <= 0.3345, evaluation and coefficient
//    error <= 0.7 v, three roundings) <= 1.71 v rho^3 = 2^-75.6; w rounded
//    once <= 2^-69.6; r + w split exactly by a fast two-sum. log(1 + r):
//    <= 2^-68.5. -log c tabled as a pair, its high part cut to 32 bits (the
//    word's low bits carry c), within 2^-86; e ln2 = e ln2_hi (exact, 42-bit
//    ln2_hi) + e ln2_lo, split error 1022 * 2^-102; the high parts summed
//    exactly, the five roundings of the low parts (all below 2^-31.7 in
//    magnitude) <= 2^-82.4.
//    Total: |b_hi + low - log u| <= dL = 2^-68.5 (absolute).
// 2. t = p (b_hi + low): p b_hi exact as a pair, p low and one sum rounded,
//    <= 2^-79.7. |t_hi + t_lo - p log u| <= |p| dL + 2^-79.7 <= 2^-64.5 for
//    |p| <= 16 (2^-65.5 for |p| <= 8).
// 3. t = k ln2/256 + s, k = round(t_hi 256/ln2), |k| < 2^18, k = 256 K + j.
//    ln2/256 = c_hi + c_lo + O(2^-118). t_hi - k c_hi is exact in one fma:
//    both terms are multiples of 2^-61 (of 2^-62 when |t_hi| < 2^-9, where
//    |k| <= 1) and the difference is below 2^-9.5. t_lo - k c_lo rounded
//    once (|t_lo| < 2^-27.7), <= 2^-80.7; one exact two-sum. s = s_hi + s_lo, |s_hi| <= R =
//    2^-9.53, |s_lo| <= 2^-63.
// 4. exp(s) - 1 = s_hi + (s_hi^2/2 + s_hi^3 Q(s_hi)) + s_lo (1 + s_hi), Q the
//    Taylor polynomial to s^3 (terms to s^6): truncation <= R^7/7! e^R =
//    2^-79.0; s_hi^2 rounded, <= v R^2/2 = 2^-73.1; s^3 Q in doubles
//    <= 0.84 v R^3 = 2^-81.8; the bracket rounded once, <= 2^-73.1; the
//    dropped s_lo (exp(s_hi) - 1 - s_hi) <= 2^-83.1. Total <= 2^-72.0.
// 5. y = 2^K 2^(j/256) (1 + (exp(s) - 1)), 2^(j/256) tabled as a pair within
//    2^-107 relative (AVX2), or formed as the product of the pairs 2^(a/16)
//    and 2^(b/256), j = 16 a + b, within 2^-101.5 (AVX-512, from registers);
//    the product's low part rounded six times <= 2^-100;
//    a final fast two-sum makes y_hi the rounded value of y_hi + y_lo and
//    |y_lo| <= U/2. Scaling by 2^K is exact in the normal range.
// The tables of steps 1 and 5 are read as aligned 16-byte pairs (an entry and
// its low part) regrouped at compile time from vector_pow_tables.h, by loads
// instead of gathers; the values, and so every term above, are unchanged.
// Total relative error of y_hi + y_lo: eps <= 2^-64.5 (2^-65.5 for |p| <= 8),
// so |y - y_hi| <= |y_lo| + eps |y| <= |y_lo| + eta U, eta = eps 2^53 <
// 3.6e-4. A lane is accepted when |y_lo| < 0.478515625 U: its power is at
// least 0.5 - 0.478515625 - 3.6e-4 = 0.02113 ulp from every midpoint, above
// the 0.02 ulp that glibc's bound needs.
//
// The path: AVX-512 or AVX2 with FMA from the CPU (__builtin_cpu_supports),
// libm without them or when TARVOLIN_POW=libm; a SIMD path must first
// reproduce libm on the check set, once per process, or the run uses libm
// and says so in one line on standard error.
#include "vector_pow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "vector_pow_isa.h"

namespace {

#include "vector_pow_check_pairs.inc"

std::size_t libm_pow(const double* u, std::size_t n, double p, double* out) {
    for (std::size_t k = 0; k < n; k++) out[k] = std::pow(u[k], p);
    return n;
}

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

const char* pow_path_name(pow_path path) {
    switch (path) {
        case pow_path::avx2: return "avx2";
        case pow_path::avx512: return "avx512";
        case pow_path::libm: break;
    }
    return "libm";
}

bool pow_path_available(pow_path path) {
#if defined(__x86_64__) && defined(TARVOLIN_VECTOR_POW_X86)
    __builtin_cpu_init();  // the first call may come from a static initialiser, before libgcc's
    switch (path) {
        case pow_path::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case pow_path::avx512: return __builtin_cpu_supports("avx512f");
        case pow_path::libm: return true;
    }
#endif
    return path == pow_path::libm;
}

std::size_t vector_pow_on(pow_path path, const double* u, std::size_t n, double p, double* out) {
#if defined(__x86_64__) && defined(TARVOLIN_VECTOR_POW_X86)
    if (pow_path_available(path)) {
        if (path == pow_path::avx2) return vector_pow_avx2(u, n, p, out);
        if (path == pow_path::avx512) return vector_pow_avx512(u, n, p, out);
    }
#else
    (void)path;
#endif
    return libm_pow(u, n, p, out);
}

const std::vector<pow_pair>& vector_pow_check_pairs() {
    static const std::vector<pow_pair> pairs(std::begin(check_pairs), std::end(check_pairs));
    return pairs;
}

std::size_t vector_pow_mismatches(pow_path path, const std::vector<pow_pair>& pairs) {
    std::size_t differ = 0;
    for (const pow_pair& pair : pairs) {
        double got;
        vector_pow_on(path, &pair.u, 1, pair.p, &got);
        // 32 lanes of one exponent as well, so that full blocks of every path are checked.
        double lanes[32], outs[32];
        for (double& l : lanes) l = pair.u;
        vector_pow_on(path, lanes, 32, pair.p, outs);
        const std::uint64_t want = bits_of(std::pow(pair.u, pair.p));
        bool same = bits_of(got) == want;
        for (double o : outs) same = same && bits_of(o) == want;
        if (!same) differ++;
    }
    return differ;
}

pow_path select_pow_path(const char* setting, std::string& warning) {
    warning.clear();
    const std::string s = setting ? setting : "";
    pow_path path = pow_path::libm;
    if (s == "libm") return pow_path::libm;
    if (s.empty() || s == "auto") {
        if (pow_path_available(pow_path::avx512)) {
            path = pow_path::avx512;
        } else if (pow_path_available(pow_path::avx2)) {
            path = pow_path::avx2;
        }
    } else if (s == "avx2" || s == "avx512") {
        path = s == "avx2" ? pow_path::avx2 : pow_path::avx512;
        if (!pow_path_available(path)) {
            warning = "tarvolin: TARVOLIN_POW=" + s + ": this CPU cannot run it; using libm pow";
            return pow_path::libm;
        }
    } else {
        warning = "tarvolin: TARVOLIN_POW=" + s + " is not one of libm, avx2, avx512, auto; using libm pow";
        return pow_path::libm;
    }
    if (path == pow_path::libm) return path;
    const std::vector<pow_pair>& pairs = vector_pow_check_pairs();
    const std::size_t differ = vector_pow_mismatches(path, pairs);
    if (differ != 0) {
        warning = std::string("tarvolin: ") + pow_path_name(path) + " pow differs from libm pow on " +
                  std::to_string(differ) + " of " + std::to_string(pairs.size()) +
                  " check pairs; using libm pow";
        return pow_path::libm;
    }
    return path;
}

pow_path vector_pow_path() {
    static const pow_path path = [] {
        std::string warning;
        const pow_path chosen = select_pow_path(std::getenv("TARVOLIN_POW"), warning);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
        return chosen;
    }();
    return path;
}

void vector_pow(const double* u, std::size_t n, double p, double* out) {
    vector_pow_on(vector_pow_path(), u, n, p, out);
}
