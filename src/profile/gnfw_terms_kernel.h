// gnfw_terms.h's integrands over a lane vocabulary `V` of src/simd, from the
// vector math's sincos and pow. Included only by units compiled for one
// instruction set (or the portable vocabulary): internal linkage.
#ifndef TARVOLIN_GNFW_TERMS_KERNEL_H
#define TARVOLIN_GNFW_TERMS_KERNEL_H

#include <cmath>
#include <cstddef>

#include "vector_math_kernel.h"

namespace tarvolin {

namespace {

namespace gtk {

// Nodes per pass: each stage runs over a whole pass before the next, so that
// the long chain of one register's operations (sine, quotient, logarithm,
// exponential) overlaps those of the others instead of waiting on itself.
constexpr std::size_t pass = 192;

// n a multiple of the width: the caller pads its arrays.
template <class V>
inline void gnfw_terms(const double* t, const double* x, std::size_t n, double e, double* f_theta, double* f_outer) {
    using vd = typename V::vd;
    constexpr std::size_t w = V::width;
    const vd ev = V::set1(e), one = V::set1(1.0);
    const bool kernel_pow = vmk::proven_exponent(e);
    alignas(64) double ratio[pass], s_over_u[pass], tan_cos[pass], r1s[pass], r2s[pass], kzs[pass];
    unsigned char domain[pass / w];
    for (std::size_t start = 0; start < n; start += pass) {
        const std::size_t len = n - start < pass ? n - start : pass;
        // Stage one: the sine and cosine, u = x + s, r = x / u and the factors
        // of the two integrands that do not involve the power.
        for (std::size_t k = 0; k < len; k += w) {
            const vd tv = V::load(t + start + k);
            vd s, c;
            vmk::sincos<V>(tv, s, c);
            const unsigned quarter = vmk::quarter_period<V>(tv);
            s = vmk::patch<V>(s, quarter, tv, [](double a) { return std::sin(a); });
            c = vmk::patch<V>(c, quarter, tv, [](double a) { return std::cos(a); });
            const vd xv = V::load(x + start + k);
            const vd u = V::add(xv, s);
            V::store(ratio + k, V::div(xv, u));
            V::store(s_over_u + k, V::div(s, u));
            if (f_outer) {
                const vd half_tan = V::div(s, V::add(one, c));  // tan(t/2), without cancellation
                V::store(tan_cos + k, V::mul(half_tan, c));
            }
        }
        // Stage two: the logarithm of r, times e, reduced for the exponential.
        if (kernel_pow) {
            for (std::size_t k = 0; k < len; k += w) {
                vd r1, r2, kz;
                typename V::vi word, l_lo;
                const vd r = V::load(ratio + k);
                V::load_pairs(vpk::paired.log, vmk::log_entry<V>(r), word, l_lo);
                domain[k / w] = static_cast<unsigned char>(
                    vpk::log_stage<V>(r, word, V::as_double(l_lo), ev, r1, r2, kz));
                V::store(r1s + k, r1);
                V::store(r2s + k, r2);
                V::store(kzs + k, kz);
            }
        }
        // Stage three: the power and the integrands.
        for (std::size_t k = 0; k < len; k += w) {
            const vd r = V::load(ratio + k);
            vd p = one;  // e = 0: r^0 = 1, as pow gives it
            if (kernel_pow) {
                typename V::vi sc_hi, sc_lo;
                const vd kz = V::load(kzs + k);
                V::load_pairs(vpk::paired.exp, vpk::exp_index<V>(kz), sc_hi, sc_lo);
                vpk::exp_stage<V>(V::load(r1s + k), V::load(r2s + k), kz, V::as_double(sc_hi), V::as_double(sc_lo), p);
                p = vmk::patch<V>(p, domain[k / w], r, [e](double a) { return std::pow(a, e); });
            } else if (e != 0.0) {
                p = vmk::patch<V>(p, 0u, r, [e](double a) { return std::pow(a, e); });
            }
            V::store(f_theta + start + k, V::mul(V::load(s_over_u + k), p));
            if (f_outer) V::store(f_outer + start + k, V::mul(V::load(tan_cos + k), V::mul(r, p)));
        }
    }
}

}  // namespace gtk

}  // namespace

}  // namespace tarvolin

#endif
