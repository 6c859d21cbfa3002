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
// d <= 0.478515625 + eta, eta < 1.0e-5 (below): a margin of 0.0015 ulp on top
// of glibc's 0.02. The empirical side: 10^9 pairs of the rule's range
// (tools/check_vector_pow) and the built-in check set (near-midpoint pairs
// where glibc's rounding is not the exact value's) give no difference.
//
// Domain of the SIMD lanes, checked lane by lane; everything else is libm's:
// u positive, normal and finite; p finite, nonzero, |p| <= 64;
// |p log u| < 700 (no overflow, no subnormal result); y_hi not a power of two.
//
// Method (the base u = 2^e m, m in [1, 2); v = 2^-53, the unit roundoff;
// every sum or product written as exact is the two-sum, fast two-sum or fma
// two-product of vector_pow_kernel.h, exact in round-to-nearest):
// 1. log u = e ln2 + (-log c) + log(1 + r), c = n/256 tabled by the top 8
//    fraction bits of m so that r = m c - 1 is a multiple of 2^-60 with
//    |r| <= rho = 0.00456238 < 2^-7: fma(m, c, -1) is exact.
//    log(1 + r) = r - r^2/2 + r^3 P(r), P the Taylor polynomial to r^6
//    (terms to r^9): truncation <= rho^10/10 = 2^-81.0 (alternating series);
//    r^2 exact as a pair; r^3 P(r) in doubles, |P| <= 0.3345, Horner and
//    coefficient error <= 0.6 v, three roundings: error <= 1.61 v rho^3 =
//    2^-75.6; the pair sums exact, their low parts' roundings <= 2^-111.
//    -log c tabled as a pair within 2^-108; e ln2 = e ln2_hi (exact, 42-bit
//    ln2_hi) + e ln2_lo, split error 1022 * 2^-102; the five roundings of
//    the low parts, all below 2^-34 in magnitude, <= 2^-84.7.
//    Total: |l_hi + l_lo - log u| <= dL = 2^-75.6 (absolute).
// 2. t = p (l_hi + l_lo): p l_hi exact as a pair, p l_lo and one sum rounded,
//    <= 2^-95 for |t| < 700. |t_hi + t_lo - p log u| <= |p| dL + 2^-95
//    <= 2^-69.6 for |p| <= 64 (2^-72.6 for the rule's |p| <= 8).
// 3. t = k ln2/256 + s, k = round(t_hi 256/ln2), |k| < 2^18, k = 256 K + j.
//    ln2/256 = c1 + c2 + c3 + O(2^-148), c1 of 32 bits: k c1 exact, and
//    t_hi - k c1 exact (both are multiples of ulp(t_hi), and the difference is
//    below 2^53 ulp(t_hi)); k c2 exact as a pair; two exact two-sums; the low
//    part's roundings <= 2^-112. s = s_hi + s_lo, |s_hi| <= R = 2^-9.52,
//    |s_lo| <= 2^-61.3.
// 4. exp(s) - 1 = s_hi + s_hi^2/2 + s_hi^3 Q(s_hi) + s_lo (1 + s_hi), Q the
//    Taylor polynomial to s^4 (terms to s^7): truncation <= R^8/8! = 2^-91.5;
//    the dropped s_lo (exp(s_hi) - 1 - s_hi) <= 2^-81.4; s^3 Q in doubles,
//    error <= 0.84 v R^3 = 2^-81.8; low parts' roundings <= 2^-110.
//    Total <= 2^-80.5.
// 5. y = 2^K 2^(j/256) (1 + (exp(s) - 1)), 2^(j/256) tabled as a pair within
//    2^-107 relative; the product's low part rounded four times <= 2^-101;
//    a final fast two-sum makes y_hi the rounded value of y_hi + y_lo and
//    |y_lo| <= U/2. Scaling by 2^K is exact in the normal range.
// Total relative error of y_hi + y_lo: eps <= 2^-69.6 + 2^-80.5 < 2^-69.6
// (2^-72.6 for |p| <= 8), so |y - y_hi| <= |y_lo| + eps |y| <= |y_lo| + eta U,
// eta = eps 2^53 < 1.0e-5. A lane is accepted when |y_lo| < 0.478515625 U:
// its power is at least 0.5 - 0.478515625 - 1.0e-5 = 0.021474 ulp from
// every midpoint, above the 0.02 ulp that glibc's bound needs.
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
        // Eight lanes of one exponent as well, so that the full blocks are checked.
        double lanes[8], outs[8];
        for (double& l : lanes) l = pair.u;
        vector_pow_on(path, lanes, 8, pair.p, outs);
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
