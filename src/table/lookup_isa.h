// The instruction-set units of the lookup, one each, compiled for their own
// instruction sets. Internal to table_lookup.cpp, which calls each only on a
// CPU that has its features. Each fills out[0 .. n) (n a multiple of its lane
// count: 4 for AVX2, 8 for AVX-512) for `what` (a lookup_kernel quantity
// code) and sets a bit in `special` for every point the scalar form must
// decide (lookup_kernel::points).
#ifndef TARVOLIN_LOOKUP_ISA_H
#define TARVOLIN_LOOKUP_ISA_H

#include <cstddef>
#include <cstdint>

#include "lookup_kernel.h"

namespace tarvolin {

void lookup_points_avx2(const lookup_kernel::view& v, int what, const double* x, const double* alpha, std::size_t n,
                        double* out, std::uint64_t* special);
void lookup_points_avx512(const lookup_kernel::view& v, int what, const double* x, const double* alpha,
                          std::size_t n, double* out, std::uint64_t* special);

// At one slope.
void lookup_slope_avx2(const lookup_kernel::view& v, const lookup_kernel::slope_view& s, int what, const double* x,
                       std::size_t n, double* out, std::uint64_t* special);
void lookup_slope_avx512(const lookup_kernel::view& v, const lookup_kernel::slope_view& s, int what,
                         const double* x, std::size_t n, double* out, std::uint64_t* special);

}  // namespace tarvolin

#endif
