// gnfw_terms.h's panel sums over a lane vocabulary `V` of src/simd, one panel
// to a lane, from the vector math's sincos and pow. Included only by units
// compiled for one instruction set (or the portable vocabulary): internal
// linkage.
#ifndef TARVOLIN_GNFW_TERMS_KERNEL_H
#define TARVOLIN_GNFW_TERMS_KERNEL_H

#include <cmath>
#include <cstddef>

#include "gnfw_terms.h"
#include "vector_math_kernel.h"

namespace tarvolin {

namespace {

namespace gtk {

constexpr std::size_t rule_nodes = 2 * sizeof gnfw_rule / sizeof gnfw_rule[0];

// Panels per pass: each stage runs over a whole pass (its panels' 12 nodes
// each) before the next, so that the long chain of one register's operations
// (sine, quotient, logarithm, exponential) overlaps those of the others
// instead of waiting on itself.
constexpr std::size_t pass = 16;

// 1 / (2k + 3) for k = 0 .. 15, the nearest doubles (Q's coefficients below;
// Python's float.hex(1 / (2k + 3)) gives them).
constexpr double odd_reciprocals[16] = {
    0x1.5555555555555p-2,  // 1/3
    0x1.999999999999ap-3,  // 1/5
    0x1.2492492492492p-3,  // 1/7
    0x1.c71c71c71c71cp-4,  // 1/9
    0x1.745d1745d1746p-4,  // 1/11
    0x1.3b13b13b13b14p-4,  // 1/13
    0x1.1111111111111p-4,  // 1/15
    0x1.e1e1e1e1e1e1ep-5,  // 1/17
    0x1.af286bca1af28p-5,  // 1/19
    0x1.8618618618618p-5,  // 1/21
    0x1.642c8590b2164p-5,  // 1/23
    0x1.47ae147ae147bp-5,  // 1/25
    0x1.2f684bda12f68p-5,  // 1/27
    0x1.1a7b9611a7b96p-5,  // 1/29
    0x1.0842108421084p-5,  // 1/31
    0x1.f07c1f07c1f08p-6,  // 1/33
};

// g(s) / s for the potential's shells, g = a + log(1 - a/2), a = 1 - c =
// s tan(t/2) in [0, 1] on [0, pi/2]. With y = 1 - a/2 = (1 - w) / (1 + w),
// w = a / (4 - a) in [0, 1/3], log y = -2 atanh w = -2 (w + w^3 Q(w^2)),
// Q(v) = sum over k >= 0 of v^k / (2k + 3) (Abramowitz & Stegun 4.1.27), and
// a - 2w = w (2 - a), so
//   g = w ((2 - a) - 2 w^2 Q(w^2)),   g / s = tan(t/2) ((2 - a) - 2 w^2 Q) / (4 - a):
// no cancellation (the bracket is in [0.92, 2]) and no logarithm. With
// w^2 <= 1/9, the terms of Q beyond k = 15 add less than 2^-57 of the bracket.
template <class V>
inline typename V::vd shell_over_sine(typename V::vd s, typename V::vd half_tan) {
    using vd = typename V::vd;
    const vd a = V::mul(s, half_tan);
    const vd inverse = V::div(V::set1(1.0), V::sub(V::set1(4.0), a));  // 1 / (4 - a)
    const vd w = V::mul(a, inverse);
    const vd w2 = V::mul(w, w);
    // Q by Estrin's scheme: pairs c_2i + c_(2i+1) w^2, then Horner in w^4,
    // half the dependent operations of Horner in w^2.
    vd pair[8];
    for (int i = 0; i < 8; i++) pair[i] = V::fma(V::set1(odd_reciprocals[2 * i + 1]), w2, V::set1(odd_reciprocals[2 * i]));
    const vd w4 = V::mul(w2, w2);
    vd q = pair[7];
    for (int i = 7; i-- > 0;) q = V::fma(q, w4, pair[i]);
    const vd bracket = V::sub(V::sub(V::set1(2.0), a), V::mul(V::add(w2, w2), q));
    return V::mul(V::mul(half_tan, bracket), inverse);
}

// The sums with the outputs fixed at compile time, so that each form keeps
// only its own work in registers.
template <class V, bool with_outer, bool with_shells>
inline void panel_sums_of(const double* m, const double* h, const double* x, std::size_t panels, double e,
                          double* theta, double* outer, double* shells) {
    using vd = typename V::vd;
    constexpr std::size_t w = V::width;
    static_assert(pass % w == 0 && gnfw_panels_width % w == 0, "whole registers");
    constexpr std::size_t regs = pass / w;
    const vd ev = V::set1(e), one = V::set1(1.0);
    const bool kernel_pow = vmk::proven_exponent(e);
    // [node j][register]: node j of the register's panels.
    alignas(64) double ratio[rule_nodes][pass], s_over_u[rule_nodes][pass], tan_cos[rule_nodes][pass];
    alignas(64) double shell_cos[rule_nodes][pass];
    alignas(64) double r1s[rule_nodes][pass], r2s[rule_nodes][pass], kzs[rule_nodes][pass];
    unsigned char domain[rule_nodes][regs];
    for (std::size_t start = 0; start < panels; start += pass) {
        const std::size_t used = (panels - start < pass ? panels - start : pass) / w;
        // Stage one: the nodes, their sine and cosine, v = 1 / (x + s), r = x v
        // and the integrands' factors that do not involve the power.
        for (std::size_t g = 0; g < used; g++) {
            const std::size_t p = start + g * w;
            const vd mv = V::load(m + p), hv = V::load(h + p), xv = V::load(x + p);
            for (std::size_t j = 0; j < rule_nodes; j++) {
                const vd offset = V::mul(hv, V::set1(gnfw_rule[j / 2].z));
                const vd tv = j % 2 ? V::add(mv, offset) : V::sub(mv, offset);
                vd s, c;
                vmk::sincos<V>(tv, s, c);
                const unsigned quarter = vmk::quarter_period<V>(tv);
                s = vmk::patch<V>(s, quarter, tv, [](double a) { return std::sin(a); });
                c = vmk::patch<V>(c, quarter, tv, [](double a) { return std::cos(a); });
                const vd inverse = V::div(one, V::add(xv, s));  // 1 / u
                V::store(ratio[j] + g * w, V::mul(xv, inverse));
                V::store(s_over_u[j] + g * w, V::mul(s, inverse));
                if (with_outer || with_shells) {
                    const vd half_tan = V::div(s, V::add(one, c));  // tan(t/2), without cancellation
                    if (with_outer) V::store(tan_cos[j] + g * w, V::mul(half_tan, c));
                    if (with_shells) V::store(shell_cos[j] + g * w, V::mul(c, shell_over_sine<V>(s, half_tan)));
                }
            }
        }
        // Stage two: the logarithm of r, times e, reduced for the exponential.
        if (kernel_pow) {
            for (std::size_t j = 0; j < rule_nodes; j++) {
                for (std::size_t g = 0; g < used; g++) {
                    vd r1, r2, kz;
                    typename V::vi word, l_lo;
                    const vd r = V::load(ratio[j] + g * w);
                    V::load_pairs(vpk::paired.log, vmk::log_entry<V>(r), word, l_lo);
                    domain[j][g] =
                        static_cast<unsigned char>(vpk::log_stage<V>(r, word, V::as_double(l_lo), ev, r1, r2, kz));
                    V::store(r1s[j] + g * w, r1);
                    V::store(r2s[j] + g * w, r2);
                    V::store(kzs[j] + g * w, kz);
                }
            }
        }
        // Stage three: the powers, the integrands and the sums, node by node.
        for (std::size_t g = 0; g < used; g++) {
            vd sum_theta = V::set1(0.0), sum_outer = V::set1(0.0), sum_shells = V::set1(0.0);
            for (std::size_t j = 0; j < rule_nodes; j++) {
                const vd r = V::load(ratio[j] + g * w);
                vd p = one;  // e = 0: r^0 = 1, as pow gives it
                if (kernel_pow) {
                    typename V::vi sc_hi, sc_lo;
                    const vd kz = V::load(kzs[j] + g * w);
                    V::load_pairs(vpk::paired.exp, vpk::exp_index<V>(kz), sc_hi, sc_lo);
                    vpk::exp_stage<V>(V::load(r1s[j] + g * w), V::load(r2s[j] + g * w), kz, V::as_double(sc_hi),
                                      V::as_double(sc_lo), p);
                    p = vmk::patch<V>(p, domain[j][g], r, [e](double a) { return std::pow(a, e); });
                } else if (e != 0.0) {
                    p = vmk::patch<V>(p, 0u, r, [e](double a) { return std::pow(a, e); });
                }
                const vd weight = V::set1(gnfw_rule[j / 2].w);
                sum_theta = V::add(sum_theta, V::mul(weight, V::mul(V::load(s_over_u[j] + g * w), p)));
                if (with_outer) {
                    sum_outer = V::add(sum_outer, V::mul(weight, V::mul(V::load(tan_cos[j] + g * w), V::mul(r, p))));
                }
                if (with_shells) {
                    sum_shells =
                        V::add(sum_shells, V::mul(weight, V::mul(V::load(shell_cos[j] + g * w), V::mul(r, p))));
                }
            }
            V::store(theta + start + g * w, sum_theta);
            if (with_outer) V::store(outer + start + g * w, sum_outer);
            if (with_shells) V::store(shells + start + g * w, sum_shells);
        }
    }
}

template <class V>
inline void panel_sums(const double* m, const double* h, const double* x, std::size_t panels, double e,
                       double* theta, double* outer, double* shells) {
    if (outer && shells) return panel_sums_of<V, true, true>(m, h, x, panels, e, theta, outer, shells);
    if (outer) return panel_sums_of<V, true, false>(m, h, x, panels, e, theta, outer, shells);
    if (shells) return panel_sums_of<V, false, true>(m, h, x, panels, e, theta, outer, shells);
    panel_sums_of<V, false, false>(m, h, x, panels, e, theta, outer, shells);
}

}  // namespace gtk

}  // namespace

}  // namespace tarvolin

#endif
