// The vector pow's arithmetic, written once over a small set of lane-wise
// operations `V` that each instruction-set unit (vector_pow_avx2.cpp,
// vector_pow_avx512.cpp) supplies from its intrinsics; the derivation of every
// step and of the error bound is in vector_pow.h. Included only by those
// units, each compiled for its own instruction set, so everything here has
// internal linkage: no definition is shared between differently compiled units.
//
// V provides: types vd (doubles), vi (64-bit integers), constant `width`;
// load, store, set1, add, sub, mul, fma (a*b + c, rounded once), abs,
// as_int, as_double, int and/or/add/sub/shl/shr, set1_int, gather (doubles of
// a table at integer indices), and masks as bit sets of lanes: less (a < b),
// int_greater (a > b, signed) and int_nonzero.
#ifndef TARVOLIN_VECTOR_POW_KERNEL_H
#define TARVOLIN_VECTOR_POW_KERNEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vector_pow_tables.h"

namespace {

namespace vpk {

namespace tab = vector_pow_tables;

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
    lo = V::fma(a, b, V::sub(V::set1(0.0), pr));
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

    // u = 2^e m, m in [1, 2); i the top 8 fraction bits.
    const vi biased = V::shr(ub, 52);
    const vd e = V::sub(V::as_double(V::int_or(biased, V::set1_int(INT64_C(0x4330000000000000)))),
                        V::set1(0x1.00000000003ffp+52));  // 2^52 + 1023
    const vd m = V::as_double(V::int_or(V::int_and(ub, V::set1_int(INT64_C(0x000fffffffffffff))),
                                        V::set1_int(INT64_C(0x3ff0000000000000))));
    const vi i = V::int_and(V::shr(ub, 52 - tab::bits), V::set1_int((1 << tab::bits) - 1));
    const vd c = V::gather(tab::log_c, i);
    const vd t_hi = V::gather(tab::log_hi, i);
    const vd t_lo = V::gather(tab::log_lo, i);

    // log(1 + r), r = m c - 1 exact, |r| <= rho: r - r^2/2 + r^3 P(r).
    const vd r = V::fma(m, c, V::set1(-1.0));
    vd q_hi, q_lo;
    two_product<V>(r, r, q_hi, q_lo);
    vd pl = V::set1(0x1.c71c71c71c71cp-4);         // 1/9
    pl = V::fma(pl, r, V::set1(-0x1.0000000000000p-3));  // -1/8
    pl = V::fma(pl, r, V::set1(0x1.2492492492492p-3));   // 1/7
    pl = V::fma(pl, r, V::set1(-0x1.5555555555555p-3));  // -1/6
    pl = V::fma(pl, r, V::set1(0x1.999999999999ap-3));   // 1/5
    pl = V::fma(pl, r, V::set1(-0x1.0000000000000p-2));  // -1/4
    pl = V::fma(pl, r, V::set1(0x1.5555555555555p-2));   // 1/3
    const vd half = V::set1(0.5);
    const vd log_tail = V::mul(V::mul(q_hi, r), pl);
    vd s1_hi, s1_lo, s2_hi, s2_lo;
    fast_two_sum<V>(r, V::sub(V::set1(0.0), V::mul(q_hi, half)), s1_hi, s1_lo);
    fast_two_sum<V>(s1_hi, log_tail, s2_hi, s2_lo);
    const vd log1p_lo = V::sub(V::add(s1_lo, s2_lo), V::mul(q_lo, half));

    // log u = e ln2 + (-log c) + log(1 + r), summed exactly in the high parts.
    vd a_hi, a_lo, b_hi, b_lo, l_hi, l_lo;
    two_sum<V>(V::mul(e, V::set1(tab::ln2_hi)), t_hi, a_hi, a_lo);
    two_sum<V>(a_hi, s2_hi, b_hi, b_lo);
    vd low = V::add(a_lo, b_lo);
    low = V::add(low, t_lo);
    low = V::add(low, V::mul(e, V::set1(tab::ln2_lo)));
    low = V::add(low, log1p_lo);
    two_sum<V>(b_hi, low, l_hi, l_lo);

    // t = p log u.
    vd t_hi_, t_lo_;
    two_product<V>(p, l_hi, t_hi_, t_lo_);
    t_lo_ = V::add(t_lo_, V::mul(p, l_lo));
    ok &= V::less(V::abs(t_hi_), V::set1(700.0));

    // t = k ln2/256 + s, k = round(t 256 / ln2); k = 256 K + j.
    const vd shifter = V::set1(0x1.8p52);
    const vd kz = V::add(V::mul(t_hi_, V::set1(tab::exp_inv)), shifter);
    const vd k = V::sub(kz, shifter);
    const vi kb = V::as_int(kz);
    const vi j = V::int_and(kb, V::set1_int((1 << tab::bits) - 1));
    const vd r1 = V::sub(t_hi_, V::mul(k, V::set1(tab::exp_c1)));  // exact
    vd kc2_hi, kc2_lo, a2, b2, s_hi, c2;
    two_product<V>(k, V::set1(tab::exp_c2), kc2_hi, kc2_lo);
    two_sum<V>(r1, V::sub(V::set1(0.0), kc2_hi), a2, b2);
    two_sum<V>(a2, t_lo_, s_hi, c2);
    vd s_lo = V::add(b2, c2);
    s_lo = V::sub(s_lo, kc2_lo);
    s_lo = V::sub(s_lo, V::mul(k, V::set1(tab::exp_c3)));

    // exp(s) - 1 = s + s^2/2 + s^3 Q(s) + s_lo (1 + s_hi), s = s_hi + s_lo.
    vd w_hi, w_lo;
    two_product<V>(s_hi, s_hi, w_hi, w_lo);
    vd ql = V::set1(0x1.a01a01a01a01ap-13);         // 1/5040
    ql = V::fma(ql, s_hi, V::set1(0x1.6c16c16c16c17p-10));  // 1/720
    ql = V::fma(ql, s_hi, V::set1(0x1.1111111111111p-7));   // 1/120
    ql = V::fma(ql, s_hi, V::set1(0x1.5555555555555p-5));   // 1/24
    ql = V::fma(ql, s_hi, V::set1(0x1.5555555555555p-3));   // 1/6
    const vd exp_tail = V::mul(V::mul(w_hi, s_hi), ql);
    vd h1, l1, h2, l2;
    fast_two_sum<V>(s_hi, V::mul(w_hi, half), h1, l1);
    fast_two_sum<V>(h1, exp_tail, h2, l2);
    vd em_lo = V::add(l1, l2);
    em_lo = V::add(em_lo, V::mul(w_lo, half));
    em_lo = V::add(em_lo, V::fma(s_lo, s_hi, s_lo));

    // y = 2^(j/256) (1 + em), then normalised: y_hi = y rounded.
    const vd sc_hi = V::gather(tab::exp_hi, j);
    const vd sc_lo = V::gather(tab::exp_lo, j);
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
    const vd ulp = V::mul(V::as_double(V::int_and(yb, V::set1_int(INT64_C(0x7ff0000000000000)))),
                          V::set1(0x1p-52));
    ok &= V::less(V::abs(y_lo), V::mul(ulp, V::set1(0x1.eap-2)));  // lambda = 0.478515625
    ok &= V::int_nonzero(V::int_and(yb, V::set1_int(INT64_C(0x000fffffffffffff))));

    // Scale by 2^K: ((kb - j) << 44) is K << 52 (the shifter's bits fall off the top).
    const vi scale = V::int_add(V::shl(V::int_sub(kb, j), 44), V::set1_int(INT64_C(0x3ff0000000000000)));
    y = V::mul(y_hi, V::as_double(scale));
    return ok;
}

// Largest |p| covered by the error bound.
constexpr double max_exponent = 64.0;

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
