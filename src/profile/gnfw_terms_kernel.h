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

template <class V>
inline void gnfw_terms(const double* t, std::size_t n, double x, double e, double* f_theta, double* f_outer) {
    using vd = typename V::vd;
    const vd xv = V::set1(x), ev = V::set1(e), one = V::set1(1.0);
    const bool kernel_pow = vmk::proven_exponent(e);
    vmk::for_each_register<V>(t, n, 0.5, [&](std::size_t k, vd tv) {
        vd s, c;
        vmk::sincos<V>(tv, s, c);
        const unsigned quarter = vmk::quarter_period<V>(tv);
        s = vmk::patch<V>(s, quarter, tv, [](double a) { return std::sin(a); });
        c = vmk::patch<V>(c, quarter, tv, [](double a) { return std::cos(a); });
        const vd u = V::add(xv, s);
        const vd r = V::div(xv, u);
        vd p = one;  // e = 0: r^0 = 1, as pow gives it
        if (kernel_pow) {
            const unsigned ok = vmk::pow_lanes<V>(r, ev, p);
            p = vmk::patch<V>(p, ok, r, [e](double a) { return std::pow(a, e); });
        } else if (e != 0.0) {
            p = vmk::patch<V>(p, 0u, r, [e](double a) { return std::pow(a, e); });
        }
        vmk::store_lanes<V>(f_theta, k, n, V::mul(V::div(s, u), p));
        if (f_outer) {
            const vd half_tan = V::div(s, V::add(one, c));  // tan(t/2), without cancellation
            vmk::store_lanes<V>(f_outer, k, n, V::mul(V::mul(half_tan, c), V::mul(r, p)));
        }
    });
}

}  // namespace gtk

}  // namespace

}  // namespace tarvolin

#endif
