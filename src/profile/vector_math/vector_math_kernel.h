// The vector math's arithmetic, written once over a lane vocabulary `V` of
// src/simd (lanes_avx2.h lists it); vector_math.cpp derives the error bounds.
// Included only by units compiled for one instruction set (or for the portable
// vocabulary), so everything here has internal linkage. The powers reuse the
// two stages of the vector pow (its logarithm and exponential, proven there to
// 2^-63.5 relative), with their tables read as the same 16-byte entries on
// every path, so that every path forms the same values.
#ifndef TARVOLIN_VECTOR_MATH_KERNEL_H
#define TARVOLIN_VECTOR_MATH_KERNEL_H

#include <cmath>
#include <cstddef>

#include "vector_pow_kernel.h"

namespace tarvolin {

namespace {

namespace vmk {

// pi/2 = pio2_hi + pio2_lo + O(2^-109).
constexpr double pio2_hi = 0x1.921fb54442d18p+0;  // 1.5707963267948966
constexpr double pio2_lo = 0x1.1a62633145c07p-54;  // 6.123233995736766e-17
constexpr double pio4_hi = 0x1.921fb54442d18p-1;  // pio2_hi / 2, 0.78539816339744828
constexpr double past_pio2 = 0x1.921fb54442d19p+0;  // the double after pio2_hi

// Taylor coefficients, the nearest doubles
// (src/profile/vector_math/tools/vector_math_constants.py):
// sin z = z + z^3 (s[0] + s[1] z^2 + ... + s[7] z^14), to z^17;
// cos z = 1 + z^2 (c[0] + c[1] z^2 + ... + c[8] z^16), to z^18.
constexpr double sin_coefficient[] = {
    -0x1.5555555555555p-3,   // -1/3!
    0x1.1111111111111p-7,    // 1/5!
    -0x1.a01a01a01a01ap-13,  // -1/7!
    0x1.71de3a556c734p-19,   // 1/9!
    -0x1.ae64567f544e4p-26,  // -1/11!
    0x1.6124613a86d09p-33,   // 1/13!
    -0x1.ae7f3e733b81fp-41,  // -1/15!
    0x1.952c77030ad4ap-49,   // 1/17!
};
constexpr double cos_coefficient[] = {
    -0x1.0000000000000p-1,   // -1/2!
    0x1.5555555555555p-5,    // 1/4!
    -0x1.6c16c16c16c17p-10,  // -1/6!
    0x1.a01a01a01a01ap-16,   // 1/8!
    -0x1.27e4fb7789f5cp-22,  // -1/10!
    0x1.1eed8eff8d898p-29,   // 1/12!
    -0x1.93974a8c07c9dp-37,  // -1/14!
    0x1.ae7f3e733b81fp-45,   // 1/16!
    -0x1.6827863b97d97p-53,  // -1/18!
};

// Horner's scheme in w, one fma per coefficient, highest first.
template <class V, std::size_t N>
inline typename V::vd horner(typename V::vd w, const double (&coefficient)[N]) {
    auto acc = V::set1(coefficient[N - 1]);
    for (std::size_t k = N - 1; k-- > 0;) acc = V::fma(acc, w, V::set1(coefficient[k]));
    return acc;
}

// The lanes of t in [0, pi/2]: sign bit clear (not -0, so that sin(-0) stays
// libm's -0) and below the double after pio2_hi (not NaN).
template <class V>
inline unsigned quarter_period(typename V::vd t) {
    return V::int_greater(V::as_int(t), V::set1_int(-1)) & V::less(t, V::set1(past_pio2));
}

// sin t and cos t for t in [0, pi/2]: z = t below pi/4, else z = pi/2 - t
// (pio2_hi - t exact, pio2_lo added) and the two swapped.
template <class V>
inline void sincos(typename V::vd t, typename V::vd& s, typename V::vd& c) {
    using vd = typename V::vd;
    const vd reflected = V::add(V::sub(V::set1(pio2_hi), t), V::set1(pio2_lo));
    const vd z = V::select_less(t, V::set1(pio4_hi), t, reflected);
    const vd w = V::mul(z, z);
    const vd sz = V::fma(V::mul(z, w), horner<V>(w, sin_coefficient), z);
    const vd cz = V::fma(w, horner<V>(w, cos_coefficient), V::set1(1.0));
    s = V::select_less(t, V::set1(pio4_hi), sz, cz);
    c = V::select_less(t, V::set1(pio4_hi), cz, sz);
}

namespace tab = vector_pow_tables;

// The logarithm table's entry of each lane of u: its top 8 fraction bits.
template <class V>
inline typename V::vi log_entry(typename V::vd u) {
    return V::int_and(V::shr(V::as_int(u), 52 - tab::bits), V::set1_int((1 << tab::bits) - 1));
}

// pow(u, p) of the lanes of u, for an exponent with 0 < |p| <= 8 (checked by
// the caller): the vector pow's logarithm and exponential stages. Returns the
// lanes in the bound's domain; the others hold no meaningful value.
template <class V>
inline unsigned pow_lanes(typename V::vd u, typename V::vd p, typename V::vd& y) {
    using vd = typename V::vd;
    using vi = typename V::vi;
    vi word, l_lo, sc_hi, sc_lo;
    V::load_pairs(vpk::paired.log, log_entry<V>(u), word, l_lo);
    vd r1, r2, kz;
    const unsigned domain = vpk::log_stage<V>(u, word, V::as_double(l_lo), p, r1, r2, kz);
    V::load_pairs(vpk::paired.exp, vpk::exp_index<V>(kz), sc_hi, sc_lo);
    vpk::exp_stage<V>(r1, r2, kz, V::as_double(sc_hi), V::as_double(sc_lo), y);
    return domain;
}

// Lanes outside `ok` of y replaced by f(lane of a).
template <class V, class F>
inline typename V::vd patch(typename V::vd y, unsigned ok, typename V::vd a, F f) {
    constexpr unsigned all = (1u << V::width) - 1;
    if (ok == all) return y;
    alignas(64) double yl[V::width], al[V::width];
    V::store(yl, y);
    V::store(al, a);
    for (int l = 0; l < V::width; l++) {
        if (!(ok >> l & 1u)) yl[l] = f(al[l]);
    }
    return V::load(yl);
}

// Calls f(k, lanes of in at k) for every register of in[0 .. n), the last one
// filled out with `pad`; f stores what it makes through store_lanes(out, k, n, y).
template <class V, class F>
inline void for_each_register(const double* in, std::size_t n, double pad, F f) {
    constexpr std::size_t w = V::width;
    std::size_t k = 0;
    for (; k + w <= n; k += w) f(k, V::load(in + k));
    if (k < n) {
        alignas(64) double last[w];
        for (std::size_t l = 0; l < w; l++) last[l] = k + l < n ? in[k + l] : pad;
        f(k, V::load(last));
    }
}

// out[k .. k + width) = y, cut at n.
template <class V>
inline void store_lanes(double* out, std::size_t k, std::size_t n, typename V::vd y) {
    if (k + V::width <= n) {
        V::store(out + k, y);
        return;
    }
    alignas(64) double yl[V::width];
    V::store(yl, y);
    for (std::size_t l = 0; k + l < n; l++) out[k + l] = yl[l];
}

template <class V>
inline void batch_sincos(const double* t, std::size_t n, double* s, double* c) {
    for_each_register<V>(t, n, 0.0, [&](std::size_t k, typename V::vd tv) {
        typename V::vd sv, cv;
        sincos<V>(tv, sv, cv);
        const unsigned ok = quarter_period<V>(tv);
        sv = patch<V>(sv, ok, tv, [](double a) { return std::sin(a); });
        cv = patch<V>(cv, ok, tv, [](double a) { return std::cos(a); });
        if (s) store_lanes<V>(s, k, n, sv);
        if (c) store_lanes<V>(c, k, n, cv);
    });
}

// Whether the lanes may take exponent p (0 < |p| <= 8, as the vector pow).
inline bool proven_exponent(double p) { return vpk::proven_exponent(p); }

template <class V>
inline void batch_pow(const double* u, std::size_t n, double p, double* out) {
    if (p == 0.0) {  // pow(u, 0) = 1 for every u, NaN included
        for (std::size_t k = 0; k < n; k++) out[k] = 1.0;
        return;
    }
    if (!proven_exponent(p)) {
        for (std::size_t k = 0; k < n; k++) out[k] = std::pow(u[k], p);
        return;
    }
    const typename V::vd pv = V::set1(p);
    for_each_register<V>(u, n, 1.5, [&](std::size_t k, typename V::vd uv) {
        typename V::vd y;
        const unsigned ok = pow_lanes<V>(uv, pv, y);
        store_lanes<V>(out, k, n, patch<V>(y, ok, uv, [p](double a) { return std::pow(a, p); }));
    });
}

}  // namespace vmk

}  // namespace

}  // namespace tarvolin

#endif
