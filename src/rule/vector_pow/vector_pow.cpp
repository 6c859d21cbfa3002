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
// d <= 0.478515625 + eta, eta < 6.9e-4 (below): a margin of 0.0008 ulp on top
// of glibc's 0.02. The empirical side: 10^9 pairs of the rule's range and the
// 1.7 * 10^10 powers of the default table (src/rule/vector_pow/tools/check_vector_pow), and the
// built-in check set (near-midpoint pairs where glibc's rounding is not the
// exact value's), give no difference.
//
// Domain of the SIMD lanes, checked lane by lane; everything else is libm's:
// u positive, normal and finite; p finite, nonzero, |p| <= 8 (the rule's
// exponents alpha - 3 lie in [-8, 4]); |p log u| < 700 (no overflow, no
// subnormal result); y_hi not a power of two.
//
// Method (the base u = 2^e m, m in [1, 2); v = 2^-53, the unit roundoff;
// every sum or product written as exact is the fast two-sum or fma
// two-product of vector_pow_kernel.h, exact in round-to-nearest). The figures
// are recomputed by src/rule/vector_pow/tools/vector_pow_bound.py.
// 1. log u = e' ln2 + l + log(1 + r): c = n/256 tabled by the top 8 fraction
//    bits of m so that r = m c - 1 is a multiple of 2^-60 with |r| <= rho =
//    0.00456238 < 2^-7 (fma(m, c, -1) exact); l = -log c and e' = e, or, for
//    m >= 3/2, l = -log(2c) and e' = e + 1 (the carry of fraction bit 51 into
//    the exponent). l is tabled as l_hi + l_lo within 2^-87, l_hi cut to 32
//    bits (the word's low bits carry c), l_hi = 0 or |l_hi| >= 2^-8; ln2_hi
//    has 42 bits, so kh = e' ln2_hi + l_hi is exact in one fma (both terms
//    multiples of 2^-42, |kh| < 2^10), and kh + r is exact as a fast two-sum
//    hi + lo (kh = 0, or kh's binade is at least r's). The rest, low =
//    (tail + lo) + (e' ln2_lo + l_lo), tail = -r^2/2 + r^3 P(r) ~ log(1 + r)
//    - r, P the Taylor polynomial to r^5 (terms to r^8):
//    truncation <= rho^9/9 = 2^-73.2 (alternating series); r^2 rounded once,
//    its error in tail <= v rho^2/2 = 2^-69.6; r^3 P(r) in doubles (Estrin,
//    |P| <= 0.3345, evaluation and coefficient error <= 0.7 v, three
//    roundings) <= 1.71 v rho^3 = 2^-75.6; tail rounded once <= 2^-69.5; the
//    three roundings of low (|tail + lo| < 2^-16.5, |e' ln2_lo + l_lo| <
//    2^-31.7) <= 2^-69.5, 2^-84.7 and 2^-69.5; the table and ln2 splits
//    <= 2^-87 + 1024 * 2^-102.
//    Total: |hi + low - log u| <= dL = 2^-67.5 (absolute).
// 2. t = p (hi + low) = t_hi + t_lo: p hi exact as a pair, p low added in one
//    fma, |t_lo| < 2^-13.5, rounding <= 2^-66.5. With |p| dL <= 2^-64.5:
//    |t_hi + t_lo - p log u| <= 2^-64.5 + 2^-66.5.
// 3. t = k ln2/256 + r1 + r2, k = round(t_hi 256/ln2), |k| < 2^18, k = 256 K +
//    j. ln2/256 = c_hi + c_lo + O(2^-118). r1 = t_hi - k c_hi is exact in one
//    fma: both terms are multiples of 2^-61 (of 2^-62 when |t_hi| < 2^-9,
//    where |k| <= 1) and the difference is below 2^-9.5. r2 = t_lo - k c_lo
//    rounded once (|r2| < 2^-13.5), <= 2^-66.5. s = r1 + r2, |s| <= R =
//    2^-9.44.
// 4. exp(s) - 1 = r1 + small, small = r2 + tail(s_hi) rounded, s_hi = r1 + r2
//    rounded (|s_hi - s| <= v R), tail(s) = s^2/2 + s^3 Q(s) ~ exp(s) - 1 - s,
//    Q the Taylor polynomial to s^3 (terms to s^6): truncation <= R^7/7! e^R
//    = 2^-78.4; s_hi^2 rounded, <= v R^2/2 = 2^-72.9; s^3 Q in doubles <= 0.84
//    v R^3 = 2^-81.6; tail rounded once, <= 2^-72.9; tail at s_hi instead of
//    s, <= v R (e^R - 1) = 2^-71.9; small rounded once, <= 2^-66.5. Total
//    <= 2^-66.5.
// 5. y = 2^K T (1 + r1 + small), T = 2^(j/256) tabled as a pair sc_hi + sc_lo
//    within 2^-107 relative (AVX2), or formed as the product of the pairs
//    2^(a/16) and 2^(b/256), j = 16 a + b, within 2^-101.5 (AVX-512, from
//    registers). sc_hi + sc_hi r1 is exact as a two-product and a fast
//    two-sum; sc_hi small is added to the low parts in one fma (|sum| <
//    2^-13.5 T, rounding <= 2^-66.5 T); sc_lo (1 + s_hi) for sc_lo (1 + r1 +
//    small), and the other roundings of the low part, <= 2^-72.9 T. A final
//    fast two-sum makes y_hi the rounded value of y_hi + y_lo and |y_lo| <=
//    U/2. Scaling by 2^K is exact in the normal range.
// The tables of steps 1 and 5 are read as aligned 16-byte pairs (an entry and
// its low part) regrouped at compile time from vector_pow_tables.h, the
// indices from scalar code; the values, and so every term above, are
// unchanged.
// Total relative error of y_hi + y_lo (the errors of steps 2-3 in the
// exponent, those of steps 4-5 divided by 1 + r1 + small >= 1 - 2^-9.4):
// eps <= 2^-63.5, so |y - y_hi| <= |y_lo| + eps |y| <= |y_lo| + eta U, eta =
// eps 2^53 < 6.9e-4. A lane is accepted when |y_lo| < 0.478515625 U: its
// power is at least 0.5 - 0.478515625 - 6.9e-4 = 0.0208 ulp from every
// midpoint, above the 0.02 ulp that glibc's bound needs.
//
// Order of work: the bases go through in chunks of 256, stage one (steps
// 1-3) over a whole chunk, then stage two (steps 4-5) with the libm lanes
// and, for the theta rule's sum, each term added in order as its register
// is done, so that the sum's chain of additions runs beside the powers.
//
// The path: the process's (src/simd/simd_path.h: the widest this CPU has, or
// as TARVOLIN_SIMD says), its portable path being libm; a SIMD path must
// first reproduce libm on the check set, once per process, or the run uses
// libm and says so in one line on standard error.
#include "vector_pow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "simd_versions.h"
#include "vector_pow_isa.h"

namespace tarvolin {

namespace {

#include "vector_pow_check_pairs.inc"

using pow_block_fn = std::size_t (*)(const double* u, std::size_t n, double p, double* out);
using pow_sum_fn = double (*)(const double* base, double x, const double* weight, std::size_t n, double p,
                              double sum);

std::size_t libm_pow(const double* u, std::size_t n, double p, double* out) {
    for (std::size_t k = 0; k < n; k++) out[k] = std::pow(u[k], p);
    return n;
}

double libm_pow_sum(const double* base, double x, const double* weight, std::size_t n, double p, double sum) {
    for (std::size_t k = 0; k < n; k++) sum = std::pow(base[k] + x, p) * weight[k] + sum;
    return sum;
}

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

std::size_t vector_pow_on(simd_path path, const double* u, std::size_t n, double p, double* out) {
    static constexpr simd_versions<pow_block_fn> versions{libm_pow, TARVOLIN_SIMD_UNIT(vector_pow_avx2),
                                                      TARVOLIN_SIMD_UNIT(vector_pow_avx512)};
    return versions.on(path)(u, n, p, out);
}

double vector_pow_sum_on(simd_path path, const double* base, double x, const double* weight, std::size_t n,
                         double p, double sum) {
    static constexpr simd_versions<pow_sum_fn> versions{libm_pow_sum, TARVOLIN_SIMD_UNIT(vector_pow_sum_avx2),
                                                    TARVOLIN_SIMD_UNIT(vector_pow_sum_avx512)};
    return versions.on(path)(base, x, weight, n, p, sum);
}

const std::vector<pow_pair>& vector_pow_check_pairs() {
    static const std::vector<pow_pair> pairs(std::begin(check_pairs), std::end(check_pairs));
    return pairs;
}

std::size_t vector_pow_mismatches(simd_path path, const std::vector<pow_pair>& pairs, pow_block pow_on) {
    std::size_t differ = 0;
    for (const pow_pair& pair : pairs) {
        double got;
        pow_on(path, &pair.u, 1, pair.p, &got);
        // 32 lanes of one exponent as well, so that full blocks of every path are checked.
        double lanes[32], outs[32];
        for (double& l : lanes) l = pair.u;
        pow_on(path, lanes, 32, pair.p, outs);
        const std::uint64_t want = bits_of(std::pow(pair.u, pair.p));
        bool same = bits_of(got) == want;
        for (double o : outs) same = same && bits_of(o) == want;
        if (!same) differ++;
    }
    return differ;
}

simd_path checked_pow_path(simd_path chosen, std::string& warning, pow_block pow_on) {
    warning.clear();
    const simd_path path = simd_runnable(chosen);
    if (path == simd_path::portable) return path;
    const std::vector<pow_pair>& pairs = vector_pow_check_pairs();
    const std::size_t differ = vector_pow_mismatches(path, pairs, pow_on);
    if (differ != 0) {
        warning = std::string("tarvolin: ") + simd_path_name(path) + " pow differs from libm pow on " +
                  std::to_string(differ) + " of " + std::to_string(pairs.size()) +
                  " check pairs; using libm pow";
        return simd_path::portable;
    }
    return path;
}

simd_path vector_pow_path() {
    static const simd_path path = [] {
        std::string warning;
        const simd_path checked = checked_pow_path(simd_process_path(), warning);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
        return checked;
    }();
    return path;
}

void vector_pow(const double* u, std::size_t n, double p, double* out) {
    vector_pow_on(vector_pow_path(), u, n, p, out);
}

double vector_pow_sum(const double* base, double x, const double* weight, std::size_t n, double p, double sum) {
    return vector_pow_sum_on(vector_pow_path(), base, x, weight, n, p, sum);
}

}  // namespace tarvolin
