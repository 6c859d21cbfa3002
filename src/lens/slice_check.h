// How far the fast lens's slice (profile_slice.h) may lie from the true
// profile at a slope: a bound on the relative error of its kappa and mass
// at every radius it serves, for every slope of one cell of the table's slope
// axis, measured once per cell against gnfw and kept with the table
// (table_lookup::attachment), so that the lenses of a fit pay for a cell once.
//
// The slice at slope alpha is the table's cubic interpolation across the
// four slope rows of alpha's stencil, then along log x on the table's radii;
// in logarithms, kappa and (below the steep rows) the mass are the tensor
// product of the two cubics, so the slice at alpha is the cubic in alpha of
// the row slices. Write the slice's log error at (alpha, t = log x) as
//   e(alpha, t) = sum_p a_p(alpha) e_p(t) + E_alpha(alpha, t),
// e_p the error of row p's slice and E_alpha the cubic's own error across
// slopes, and along one slice likewise
//   e_p(t) = sum_q b_q(t) d_pq + E_x(t),
// d_pq the error at node q. A cubic's own error is f'''' (c - c_0)..(c - c_3)
// / 24, whose product is largest at the cell's midpoint (an end cell's
// largest is 1.067 times its midpoint's), and the weights' absolute sum
// (the Lebesgue constant) is at most 1.63 on any cell. So the check measures
// each stencil row's slice and the slice at the cell's middle slope, at every
// node and every midpoint of the slice's grids (profile_slice::sample_logs),
// against gnfw_row (relative error 1e-12), and bounds the error anywhere in
// the cell by
//   B = 1.1 S + 2.66 R,
// S the largest error seen at any of those samples and R the largest at a
// stencil row's nodes (the stored records, which the midpoints' weights may
// hide, each reaching a point with weight at most 1.63^2 = 2.66 across the
// two axes); the factor 1.1 covers the end cells' 1.067 and the change of
// f'''' across a cell (samples at 8 points a cell agree with the midpoints'
// to 3 digits on tables of 6 to 120 radii a decade). A table that is right at
// a few nodes only cannot pass: every stored node of the stencil rows and
// every cell midpoint enters S.
#ifndef TARVOLIN_SLICE_CHECK_H
#define TARVOLIN_SLICE_CHECK_H

#include <string>

#include "table_lookup.h"

namespace tarvolin {

struct slice_error {
    double bound;     // B above (infinite where a sample slice cannot be built)
    double measured;  // S, the largest error at the samples
    double alpha, x;  // the sample where it was seen
    std::string fault;  // why a sample slice could not be built, or empty
};

// The bound for slope alpha, which the lookup holds (slope_status ok).
// Thread-safe; the first lens in a slope cell measures it (a few ms).
slice_error slice_error_at(const table_lookup& lookup, double alpha);

}  // namespace tarvolin

#endif
