// How far the fast lens's slice (profile_slice.h) may lie from the true
// profile at a slope: a bound on the relative error of its kappa and mass
// at every radius it serves, for every slope of one cell of the table's slope
// axis, measured once per cell against gnfw and kept with the table
// (table_lookup::attachment), so that the lenses of a fit pay for a cell once.
//
// The slice at slope alpha is the table's cubic interpolation across the
// slope rows of alpha's stencil, then along log x on the table's radii; in
// logarithms, kappa and (below the steep rows) the mass are the tensor
// product of the two cubics, so the slice at alpha is the cubic in alpha of
// the row slices. Its log error at (alpha, t = log x) is
//   e(alpha, t) = sum_p a_p(alpha) e_p(t) + E(alpha, t),
// e_p the error of row p's slice, a_p the cubic's weights and E the cubic's
// own error across slopes, f'''' (alpha - alpha_0)..(alpha - alpha_3) / 24:
// with f'''' alike over the stencil, E(alpha, t) = rho(alpha) E(m, t), m the
// cell's middle slope and rho the ratio of the products (0 at the rows, 1 at
// m, at most 1.067 on an end cell). The rows' errors are the interpolation
// error along log x, alike from row to row, so sum_p a_p e_p = e_row, and
// with E(m, t) = e(m, t) - e_row(t),
//   |e(alpha, t)| <= |1 - rho| |e_row(t)| + |rho| |e(m, t)|.
// The check measures each stencil row's slice and the slice at m at every
// node and every midpoint of the slice's grids (profile_slice::sample_logs),
// where a cubic's own error is smallest and largest (the product
// (c - c_0)..(c - c_3) is largest at a cell's midpoint; an end cell's largest
// is 1.067 times its midpoint's), against gnfw_row (relative error 1e-12),
// and bounds the error at alpha anywhere in the cell by
//   B(alpha) = 1.1 (|1 - rho| S_rows + |rho| S_m) + 2.66 R,
// S the largest error seen at the samples, R the largest at a stencil row's
// nodes. The factor 1.1 covers the end cells' 1.067 and the change of f''''
// across a cell (samples at 8 points a cell agree with the midpoints' to 3
// digits on tables of 6 to 120 radii a decade). R is the part that is not
// smooth: a stored node's error, which the midpoints' weights may hide
// (errors alternating from node to node vanish at the midpoints) and which
// reaches a point with weight at most 1.63 along each axis (the Lebesgue
// constant of the end cells), 1.63^2 = 2.66 in all. The grid below the
// table's radii is gnfw's at alpha itself, smooth in alpha: the samples hold
// its error too. A table that is right at a few nodes only cannot pass:
// every stored node of the stencil rows and every cell midpoint enters S.
#ifndef TARVOLIN_SLICE_CHECK_H
#define TARVOLIN_SLICE_CHECK_H

#include <string>

#include "table_lookup.h"

namespace tarvolin {
class profile_slice;
}

namespace tarvolin {

struct slice_error {
    double bound;     // B(alpha) above (infinite where a sample slice cannot be built)
    double measured;  // S, the largest error at the samples
    double alpha, x;  // the sample where it was seen
    std::string fault;  // why a sample slice could not be built, or empty
};

// The bound for slope alpha, which the lookup holds (slope_status ok).
// Thread-safe; the first lens in a slope cell measures it (a few ms).
slice_error slice_error_at(const table_lookup& lookup, double alpha);

// The bound for a slice built from the true profile itself
// (profile_slice::of_profile) at alpha. Its nodes are gnfw_row's values, so
// its error is the cubic's own error in log x, largest at the cells'
// midpoints, plus the nodes' own (gnfw_error_bound, reaching a point with
// weight at most 1.63, the end cells' Lebesgue constant). With S the largest
// difference from gnfw_row at the midpoints of both grids, which holds the
// reference's error once and the nodes' at most 1.63 times, the cubic's own
// error at a midpoint is at most S + 2.63 e, e = gnfw_error_bound, and
//   B = 1.1 (S + 2.63 e) + 1.63 e,
// 1.1 for the end cells and the change of the fourth derivative across a
// cell, as above. Costs one gnfw_row at the slice's midpoints.
slice_error profile_slice_error(const profile_slice& s, double alpha);

// The spacing of a slice from the true profile over x in [1e-3, 1e3] for a
// lens of axis ratio q >= q_min, and the bound B that profile_slice_error
// stays within at every slope in [-1, 2.999] with it. The cubic's error
// falls as h^4 with the spacing h in log x, and the fast way's bound asks for
// B <= 9e-9 / (1 + 0.3 (1/q - 1)) (gnfw_lens.cpp), so each band's spacing is
// that of 60 radii a decade (which gives B = 2.7e-8 at alpha -1, the
// largest) and 32 below (2.4e-9) scaled by (B_found / B)^(1/4) with a margin.
// B is stated a priori, not measured per lens: the error is smooth in alpha
// (a power law in x and 1 + x between which the slopes move), and
// tests/lens/slice_check_test.cpp measures it at every 0.01 of alpha.
struct true_slice_spacing {
    double q_min;
    int per_decade, below_per_decade;
    double bound;
};
true_slice_spacing true_slice_spacing_for(double q);

}  // namespace tarvolin

#endif
