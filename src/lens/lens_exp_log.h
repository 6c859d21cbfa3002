// exp and log for the fast lens's inner loops: plain arithmetic on doubles
// (no library call), so that a loop of them can run in SIMD registers, and
// the same bits on every machine (no contraction).
//
//   lens_exp(x) = 2^n p(r),  n = round(x / log 2), r = x - n log 2 (log 2 in
//                 two parts, the first exact in n times it), |r| <= 0.35,
//                 p the Taylor polynomial of degree 13 (remainder 0.35^14 / 14!
//                 < 5e-18) by Estrin's scheme; for |x| < 700.
//   lens_log(x) = e log 2 + 2 atanh(s),  x = m 2^e, m in [sqrt(1/2), sqrt 2),
//                 s = (m - 1) / (m + 1), |s| < 0.172; the atanh series to
//                 s^21 (remainder 0.172^23 / 23 < 2e-19); for normal x > 0.
// Each is within a few ulp: the fast lens's interpolation error (1e-9) is
// the larger by far. Internal linkage: the lens's loops build a copy for each
// instruction set (lens_loops_kernel.h), and no copy may stand in for another.
#ifndef TARVOLIN_LENS_EXP_LOG_H
#define TARVOLIN_LENS_EXP_LOG_H

#include <cstdint>
#include <cstring>

namespace tarvolin {

namespace {

namespace exp_log_constants {

constexpr double log2_high = 0x1.62e4200000000p-1;   // 0.6931467056274414, 32 low bits zero
constexpr double log2_low = 0x1.fdf473de6af28p-22;   // 4.7493250390316726e-07 = log 2 - log2_high
constexpr double inverse_log2 = 0x1.71547652b82fep+0;  // 1.4426950408889634 = 1 / log 2
constexpr double sqrt2 = 0x1.6a09e667f3bcdp+0;         // 1.4142135623730951
constexpr double round_shift = 0x1.8p52;               // 6755399441055744 = 1.5 * 2^52
constexpr double two_52 = 0x1p52;                      // 4503599627370496

inline double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

inline uint64_t to_bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

}  // namespace exp_log_constants

__attribute__((always_inline)) inline double lens_exp(double x) {
    using namespace exp_log_constants;
    // n = x / log 2 rounded to nearest, by the 1.5 * 2^52 shift, whose low
    // bits then hold n itself (no conversion instruction needed).
    const double shifted = x * inverse_log2 + round_shift;
    const double n = shifted - round_shift;
    const double r = (x - n * log2_high) - n * log2_low;
    // sum of r^k / k! for k <= 13, by Estrin's scheme: pairs, then pairs of
    // pairs, so that the chain of dependent operations is 4 deep, not 13.
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const double p01 = 1.0 + r;
    const double p23 = 0.5 + r * 0x1.5555555555555p-3;                    // 1/2!, 1/3!
    const double p45 = 0x1.5555555555555p-5 + r * 0x1.1111111111111p-7;   // 1/4!, 1/5!
    const double p67 = 0x1.6c16c16c16c17p-10 + r * 0x1.a01a01a01a01ap-13; // 1/6!, 1/7!
    const double p89 = 0x1.a01a01a01a01ap-16 + r * 0x1.71de3a556c734p-19; // 1/8!, 1/9!
    const double p1011 = 0x1.27e4fb7789f5cp-22 + r * 0x1.ae64567f544e4p-26;  // 1/10!, 1/11!
    const double p1213 = 0x1.1eed8eff8d898p-29 + r * 0x1.6124613a86d09p-33;  // 1/12!, 1/13!
    const double q0 = p01 + r2 * p23, q1 = p45 + r2 * p67, q2 = p89 + r2 * p1011;
    const double p = (q0 + r4 * q1) + r8 * (q2 + r4 * p1213);
    return p * from_bits((to_bits(shifted) + 1023) << 52);
}

__attribute__((always_inline)) inline double lens_log(double x) {
    using namespace exp_log_constants;
    const uint64_t b = to_bits(x);
    // The biased exponent as a double, through 2^52 + e (exact, no conversion).
    const double biased = from_bits((b >> 52) | 0x4330000000000000ULL) - two_52;
    const double m1 = from_bits((b & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);  // [1, 2)
    // Selections of constants only, so that a loop of these has no branch.
    const bool high = m1 > sqrt2;
    const double m = m1 * (high ? 0.5 : 1.0);
    const double de = (biased - 1023.0) + (high ? 1.0 : 0.0);
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    // sum of z^k / (2k + 1) for 1 <= k <= 10, by Estrin's scheme.
    const double p12 = 0x1.5555555555555p-2 + z * 0x1.999999999999ap-3;   // 1/3, 1/5
    const double p34 = 0x1.2492492492492p-3 + z * 0x1.c71c71c71c71cp-4;   // 1/7, 1/9
    const double p56 = 0x1.745d1745d1746p-4 + z * 0x1.3b13b13b13b14p-4;   // 1/11, 1/13
    const double p78 = 0x1.1111111111111p-4 + z * 0x1.e1e1e1e1e1e1ep-5;   // 1/15, 1/17
    const double p910 = 0x1.af286bca1af28p-5 + z * 0x1.8618618618618p-5;  // 1/19, 1/21
    const double p = z * ((p12 + z2 * p34) + z4 * (p56 + z2 * p78) + z8 * p910);
    return de * log2_high + (2.0 * s + (2.0 * s) * p + de * log2_low);
}

}  // namespace

}  // namespace tarvolin

#endif
