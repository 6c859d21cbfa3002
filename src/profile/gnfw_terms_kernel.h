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

template <class V>
inline void panel_sums(const double* m, const double* h, const double* x, std::size_t panels, double e,
                       double* theta, double* outer) {
    using vd = typename V::vd;
    constexpr std::size_t w = V::width;
    static_assert(pass % w == 0 && gnfw_panels_width % w == 0, "whole registers");
    constexpr std::size_t regs = pass / w;
    const vd ev = V::set1(e), one = V::set1(1.0);
    const bool kernel_pow = vmk::proven_exponent(e);
    // [node j][register]: node j of the register's panels.
    alignas(64) double ratio[rule_nodes][pass], s_over_u[rule_nodes][pass], tan_cos[rule_nodes][pass];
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
                if (outer) {
                    const vd half_tan = V::div(s, V::add(one, c));  // tan(t/2), without cancellation
                    V::store(tan_cos[j] + g * w, V::mul(half_tan, c));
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
            vd sum_theta = V::set1(0.0), sum_outer = V::set1(0.0);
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
                if (outer) {
                    sum_outer = V::add(sum_outer, V::mul(weight, V::mul(V::load(tan_cos[j] + g * w), V::mul(r, p))));
                }
            }
            V::store(theta + start + g * w, sum_theta);
            if (outer) V::store(outer + start + g * w, sum_outer);
        }
    }
}

}  // namespace gtk

}  // namespace

}  // namespace tarvolin

#endif
