// The vector pow's arithmetic, written once over a small set of lane-wise
// operations `V` that each instruction-set unit (vector_pow_avx2.cpp,
// vector_pow_avx512.cpp) supplies from its intrinsics; the derivation of every
// step and of the error bound is in vector_pow.cpp. Included only by those
// units, each compiled for its own instruction set, so everything here has
// internal linkage: no definition is shared between differently compiled units.
//
// V provides: types vd (doubles), vi (64-bit integers), constant `width`;
// load, store, set1, add, sub, mul, fma and fms (a*b + c and a*b - c, rounded
// once), abs, as_int, as_double, int and/or/add/sub/shl/shr, set1_int,
// log_table (log_word[i] and log_lo[i] of vector_pow_tables.h, as they are,
// for i < 256, from `paired` below),
// exp2_table (2^(j/256) for j < 256 as a pair hi + lo, within 2^-101 relative,
// |lo| < 2^-50 hi), and masks as bit sets of lanes: less (a < b), int_greater
// (a > b, signed) and int_nonzero.
#ifndef TARVOLIN_VECTOR_POW_KERNEL_H
#define TARVOLIN_VECTOR_POW_KERNEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vector_pow_tables.h"

namespace {

namespace vpk {

namespace tab = vector_pow_tables;

// The generated tables regrouped so that entry i of both tables of a step is
// one aligned 16-byte load (same values, nothing rounded): on AMD cores a few
// such loads and shuffles cost less than the two gathers they replace.
struct alignas(16) log_pair {
    unsigned long long word;  // log_word[i]
    double lo;                // log_lo[i]
};
struct alignas(16) exp_pair {
    double hi;  // exp_hi[j]
    double lo;  // exp_lo[j]
};
struct paired_tables {
    log_pair log[1 << tab::bits];
    exp_pair exp[1 << tab::bits];
};

constexpr paired_tables pair_tables() {
    paired_tables t{};
    for (int i = 0; i < (1 << tab::bits); i++) {
        t.log[i] = {tab::log_word[i], tab::log_lo[i]};
        t.exp[i] = {tab::exp_hi[i], tab::exp_lo[i]};
    }
    return t;
}

alignas(64) constexpr paired_tables paired = pair_tables();

// Exact sums and products (round to nearest, no underflow): hi + lo equals the
// exact result and hi is the result rounded.
template <class V>
inline void two_sum(typename V::vd a, typename V::vd b, typename V::vd& hi, typename V::vd& lo) {
    const auto s = V::add(a, b);
    const auto bb = V::sub(s, a);
    const auto ab = V::sub(s, bb);
    lo = V::add(V::sub(a, ab), V::sub(b, bb));
    hi = s;
}

// As two_sum, for |a| >= |b| (or a = 0).
template <class V>
inline void fast_two_sum(typename V::vd a, typename V::vd b, typename V::vd& hi, typename V::vd& lo) {
    const auto s = V::add(a, b);
    lo = V::sub(b, V::sub(s, a));
    hi = s;
}

template <class V>
inline void two_product(typename V::vd a, typename V::vd b, typename V::vd& hi, typename V::vd& lo) {
    const auto pr = V::mul(a, b);
    lo = V::fms(a, b, pr);
    hi = pr;
}

// y = u^p for the lanes whose bit is set in the returned mask; the other lanes
// of y hold no meaningful value and must be taken from libm. The caller has
// checked that p is finite, nonzero and |p| <= max_exponent.
template <class V>
inline unsigned pow_block(const double* u_in, double p_in, typename V::vd& y) {
    using vd = typename V::vd;
    using vi = typename V::vi;
    const vd u = V::load(u_in);
    const vd p = V::set1(p_in);
    const vi ub = V::as_int(u);

    // Positive, normal, finite bases only.
    unsigned ok = V::int_greater(ub, V::set1_int(INT64_C(0x000fffffffffffff))) &
                  V::int_greater(V::set1_int(INT64_C(0x7ff0000000000000)), ub);
    if (ok == 0) {  // a block with no base in the domain (infinite, say) is all libm's
        y = u;
        return 0;
    }

    // u = 2^e m, m in [1, 2); i the top 8 fraction bits.
    const vi biased = V::shr(ub, 52);
    const vd e = V::sub(V::as_double(V::int_or(biased, V::set1_int(INT64_C(0x4330000000000000)))),
                        V::set1(0x1.00000000003ffp+52));  // 2^52 + 1023
    const vd m = V::as_double(V::int_or(V::int_and(ub, V::set1_int(INT64_C(0x000fffffffffffff))),
                                        V::set1_int(INT64_C(0x3ff0000000000000))));
    const vi i = V::int_and(V::shr(ub, 52 - tab::bits), V::set1_int((1 << tab::bits) - 1));
    vi word;
    vd mlc_lo;
    V::log_table(i, word, mlc_lo);
    const vd c = V::as_double(V::shl(V::int_and(word, V::set1_int(0xfffff)), 44));
    const vd mlc_hi = V::as_double(V::int_and(word, V::set1_int(~INT64_C(0xfffff))));  // -log c, 32 bits

    // log(1 + r), r = m c - 1 exact, |r| <= rho: r + (-r^2/2 + r^3 P(r)).
    const vd r = V::fma(m, c, V::set1(-1.0));
    const vd q = V::mul(r, r);
    // P by Estrin's scheme in r and r^2, for a shorter dependency chain.
    const vd p01 = V::fma(V::set1(-0x1.0000000000000p-2), r, V::set1(0x1.5555555555555p-2));  // 1/3 - r/4
    const vd p23 = V::fma(V::set1(-0x1.5555555555555p-3), r, V::set1(0x1.999999999999ap-3));  // 1/5 - r/6
    const vd p45 = V::fma(V::set1(-0x1.0000000000000p-3), r, V::set1(0x1.2492492492492p-3));  // 1/7 - r/8
    const vd pl = V::fma(V::fma(p45, q, p23), q, p01);
    const vd log_tail = V::fma(q, V::set1(-0.5), V::mul(V::mul(q, r), pl));
    vd s_hi1, s_lo1;
    fast_two_sum<V>(r, log_tail, s_hi1, s_lo1);

    // log u = e ln2 + (-log c) + log(1 + r) = b_hi + low, the high parts summed
    // exactly.
    vd a_hi, a_lo, b_hi, b_lo;
    // Fast two-sum: e = 0, or e ln2_hi lies in a binade at least as high as
    // that of -log c <= ln 2.
    fast_two_sum<V>(V::mul(e, V::set1(tab::ln2_hi)), mlc_hi, a_hi, a_lo);
    two_sum<V>(a_hi, s_hi1, b_hi, b_lo);
    vd low = V::add(a_lo, b_lo);
    low = V::add(low, mlc_lo);
    low = V::add(low, V::mul(e, V::set1(tab::ln2_lo)));
    low = V::add(low, s_lo1);

    // t = p log u.
    vd t_hi, t_lo;
    two_product<V>(p, b_hi, t_hi, t_lo);
    t_lo = V::add(t_lo, V::mul(p, low));
    ok &= V::less(V::abs(t_hi), V::set1(700.0));
    if (ok == 0) {  // likewise a block whose powers all overflow or underflow
        y = t_hi;
        return 0;
    }

    // t = k ln2/256 + s, k = round(t 256 / ln2); k = 256 K + j.
    const vd shifter = V::set1(0x1.8p52);
    const vd kz = V::add(V::mul(t_hi, V::set1(tab::exp_inv)), shifter);
    const vd k = V::sub(kz, shifter);
    const vi kb = V::as_int(kz);
    const vi j = V::int_and(kb, V::set1_int((1 << tab::bits) - 1));
    const vd r1 = V::fma(k, V::set1(-tab::exp_c_hi), t_hi);  // exact
    const vd r2 = V::fma(k, V::set1(-tab::exp_c_lo), t_lo);
    vd s_hi, s_lo;
    two_sum<V>(r1, r2, s_hi, s_lo);

    // exp(s) - 1 = s_hi + (s_hi^2/2 + s_hi^3 Q(s_hi)) + s_lo (1 + s_hi), s = s_hi + s_lo.
    const vd w = V::mul(s_hi, s_hi);
    const vd q01 = V::fma(V::set1(0x1.5555555555555p-5), s_hi, V::set1(0x1.5555555555555p-3));  // 1/6 + s/24
    const vd q23 = V::fma(V::set1(0x1.6c16c16c16c17p-10), s_hi, V::set1(0x1.1111111111111p-7));  // 1/120 + s/720
    const vd ql = V::fma(q23, w, q01);
    const vd exp_tail = V::fma(w, V::set1(0.5), V::mul(V::mul(w, s_hi), ql));
    vd h2, l2;
    fast_two_sum<V>(s_hi, exp_tail, h2, l2);
    const vd em_lo = V::add(l2, V::fma(s_lo, s_hi, s_lo));

    // y = 2^(j/256) (1 + em), then normalised: y_hi = y rounded.
    vd sc_hi, sc_lo;
    V::exp2_table(j, sc_hi, sc_lo);
    vd pr_hi, pr_lo, y1_hi, y1_lo, y_hi, y_lo;
    two_product<V>(sc_hi, h2, pr_hi, pr_lo);
    fast_two_sum<V>(sc_hi, pr_hi, y1_hi, y1_lo);
    vd ylow = V::add(y1_lo, pr_lo);
    ylow = V::add(ylow, V::mul(sc_hi, em_lo));
    ylow = V::add(ylow, V::mul(sc_lo, h2));
    ylow = V::add(ylow, sc_lo);
    fast_two_sum<V>(y1_hi, ylow, y_hi, y_lo);

    // Accept a lane when y_hi is not a power of two and |y_lo| < lambda ulp(y_hi).
    const vi yb = V::as_int(y_hi);
    const vd limit = V::mul(V::as_double(V::int_and(yb, V::set1_int(INT64_C(0x7ff0000000000000)))),
                            V::set1(0x1.eap-54));  // lambda ulp(y_hi), lambda = 0.478515625
    ok &= V::less(V::abs(y_lo), limit);
    ok &= V::int_nonzero(V::int_and(yb, V::set1_int(INT64_C(0x000fffffffffffff))));

    // Scale by 2^K: ((kb - j) << 44) is K << 52 (the shifter's bits fall off the top).
    const vi scale = V::int_add(V::shl(V::int_sub(kb, j), 44), V::set1_int(INT64_C(0x3ff0000000000000)));
    y = V::mul(y_hi, V::as_double(scale));
    return ok;
}

// Two registers of V as one block of twice the width: two independent
// dependency chains interleaved, so that the long latency of one block's
// chain is hidden behind the other's.
template <class V> struct twice {
    struct vd { typename V::vd a, b; };
    struct vi { typename V::vi a, b; };
    static constexpr int width = 2 * V::width;
    static vd load(const double* p) { return {V::load(p), V::load(p + V::width)}; }
    static void store(double* p, vd x) { V::store(p, x.a); V::store(p + V::width, x.b); }
    static vd set1(double x) { return {V::set1(x), V::set1(x)}; }
    static vd add(vd x, vd y) { return {V::add(x.a, y.a), V::add(x.b, y.b)}; }
    static vd sub(vd x, vd y) { return {V::sub(x.a, y.a), V::sub(x.b, y.b)}; }
    static vd mul(vd x, vd y) { return {V::mul(x.a, y.a), V::mul(x.b, y.b)}; }
    static vd fma(vd x, vd y, vd z) { return {V::fma(x.a, y.a, z.a), V::fma(x.b, y.b, z.b)}; }
    static vd fms(vd x, vd y, vd z) { return {V::fms(x.a, y.a, z.a), V::fms(x.b, y.b, z.b)}; }
    static vd abs(vd x) { return {V::abs(x.a), V::abs(x.b)}; }
    static vi as_int(vd x) { return {V::as_int(x.a), V::as_int(x.b)}; }
    static vd as_double(vi x) { return {V::as_double(x.a), V::as_double(x.b)}; }
    static vi set1_int(long long x) { return {V::set1_int(x), V::set1_int(x)}; }
    static vi int_and(vi x, vi y) { return {V::int_and(x.a, y.a), V::int_and(x.b, y.b)}; }
    static vi int_or(vi x, vi y) { return {V::int_or(x.a, y.a), V::int_or(x.b, y.b)}; }
    static vi int_add(vi x, vi y) { return {V::int_add(x.a, y.a), V::int_add(x.b, y.b)}; }
    static vi int_sub(vi x, vi y) { return {V::int_sub(x.a, y.a), V::int_sub(x.b, y.b)}; }
    static vi shl(vi x, int n) { return {V::shl(x.a, n), V::shl(x.b, n)}; }
    static vi shr(vi x, int n) { return {V::shr(x.a, n), V::shr(x.b, n)}; }
    static void log_table(vi i, vi& word, vd& lo) {
        V::log_table(i.a, word.a, lo.a);
        V::log_table(i.b, word.b, lo.b);
    }
    static void exp2_table(vi j, vd& hi, vd& lo) {
        V::exp2_table(j.a, hi.a, lo.a);
        V::exp2_table(j.b, hi.b, lo.b);
    }
    static unsigned less(vd x, vd y) { return V::less(x.a, y.a) | V::less(x.b, y.b) << V::width; }
    static unsigned int_greater(vi x, vi y) { return V::int_greater(x.a, y.a) | V::int_greater(x.b, y.b) << V::width; }
    static unsigned int_nonzero(vi x) { return V::int_nonzero(x.a) | V::int_nonzero(x.b) << V::width; }
};

// Largest |p| covered by the error bound.
constexpr double max_exponent = 16.0;

// out[k] = pow(u[k], p) for k < n: the proven lanes from pow_block, the rest
// (and every lane when p is outside the proven range) from libm. Returns the
// number of lanes taken from libm.
template <class V>
inline std::size_t pow_array(const double* u, std::size_t n, double p, double* out) {
    if (!(std::fabs(p) <= max_exponent) || p == 0.0) {
        for (std::size_t k = 0; k < n; k++) out[k] = std::pow(u[k], p);
        return n;
    }
    constexpr int w = V::width;
    constexpr unsigned all = (1u << w) - 1;
    std::size_t fallbacks = 0;
    for (std::size_t k = 0; k < n; k += w) {
        const std::size_t lanes = n - k < static_cast<std::size_t>(w) ? n - k : w;
        double ub[w];  // the bases of this block (the last one padded with 2)
        const double* src = u + k;
        if (lanes < static_cast<std::size_t>(w)) {
            for (int l = 0; l < w; l++) ub[l] = static_cast<std::size_t>(l) < lanes ? u[k + l] : 2.0;
            src = ub;
        }
        typename V::vd y;
        const unsigned ok = pow_block<V>(src, p, y);
        if (ok == all && lanes == static_cast<std::size_t>(w)) {
            V::store(out + k, y);
            continue;
        }
        for (std::size_t l = 0; l < lanes; l++) ub[l] = u[k + l];  // before out, which may be u, changes
        double yb[w];
        V::store(yb, y);
        for (std::size_t l = 0; l < lanes; l++) {
            if (ok >> l & 1u) {
                out[k + l] = yb[l];
            } else {
                out[k + l] = std::pow(ub[l], p);
                fallbacks++;
            }
        }
    }
    return fallbacks;
}

}  // namespace vpk

}  // namespace

#endif
