// The lookup on AVX-512 (foundation instructions only), eight lanes to a
// register. Compiled with -mavx512f for this file alone (the kernel writes no
// fused multiply-add and -ffp-contract=off forms none: every lane rounds as
// the scalar form does); table_lookup.cpp calls it only after the CPU has
// shown the feature.
#include "lanes_avx512.h"
#include "lookup_isa.h"
#include "lookup_kernel.h"

namespace tarvolin {

void lookup_points_avx512(const lookup_kernel::view& v, int what, const double* x, const double* alpha,
                          std::size_t n, double* out, std::uint64_t* special) {
    using namespace lookup_kernel;
    if (what == kappa_code) return points<avx512_lanes, kappa_code>(v, x, alpha, n, out, special);
    if (what == mass_code) return points<avx512_lanes, mass_code>(v, x, alpha, n, out, special);
    points<avx512_lanes, deflection_code>(v, x, alpha, n, out, special);
}

void lookup_slope_avx512(const lookup_kernel::view& v, const lookup_kernel::slope_view& s, int what,
                         const double* x, std::size_t n, double* out, std::uint64_t* special) {
    using namespace lookup_kernel;
    if (what == kappa_code) return points_at_slope<avx512_lanes, kappa_code>(v, s, x, n, out, special);
    if (what == mass_code) return points_at_slope<avx512_lanes, mass_code>(v, s, x, n, out, special);
    points_at_slope<avx512_lanes, deflection_code>(v, s, x, n, out, special);
}

}  // namespace tarvolin
