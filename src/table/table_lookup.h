// Values between the nodes of a table: kappa(x, alpha), mass(x, alpha) and the
// deflection mass / x, radius first and slope second.
//
// On a grid of slopes alpha_i and radii x_j, with t = log x, a value f is
// interpolated as
//   f(x, alpha) = g^-1( sum over a 4 x 4 stencil of a_p(alpha) b_q(t) g(f_pq) )
// where a_p and b_q are the Lagrange weights of cubic interpolation on the
// four nodes around the point (their true coordinates: each row's alpha and
// the logarithm of each x as the records hold them), shifted to one side at
// the ends of an axis. An axis of fewer than four nodes gets the highest
// degree its nodes allow. The transform g linearises the profile:
//   kappa:  g = log kappa                   (a power law in x is a line in t)
//   mass:   g = log((3 - alpha) * mass)     (mass diverges like 1 / (3 - alpha))
// except that across slopes where the stencil's slopes are all 2.15 or more
// the mass is interpolated as (3 - alpha) mass / u^(3 - alpha), u = x / (1 + x),
// each row's value taken from its own interpolation along log x: at large x
// (3 - alpha) mass is about 1 + (3 - alpha) log x, whose logarithm bends too
// much across slopes near alpha = 3 (3.6e-7 at x = 1000, alpha = 2.885, where
// this form gives 2.5e-9).
// Where a stencil value makes g undefined (zero, negative, not finite, or a
// slope of 3 or more) the plain values are interpolated instead.
//
// Nodes that are not finite (a table reaching alpha = 3 holds an infinite
// mass there): where the stencil holds one, the nearest stencil of finite
// nodes that still holds the point's cell is taken (shifted by one node
// along either axis or both, as at the ends of an axis); where there is none,
// or the value is not finite, the status says so (kappa_not_finite,
// mass_not_finite, deflection_not_finite) and the value is NaN. A value with
// status ok is always finite.
//
// A point on a node gives that node's stored value, bit for bit; a point on a
// slope row (or radius column) is interpolated along that row (column) only.
// The ends of each axis are inside the grid, and so is a point beyond an end
// by at most 1e-4 of the neighbouring step (a typed x_max such as 1000 lies a
// few millionths of a step beyond the running product 999.99997...): it is
// evaluated on the end stencil, whose cubic extrapolated by at most a
// ten-thousandth of a step is as good as between nodes.
//
// Every form gives the same bits: the scalar calls, the vectorised forms on
// any path (simd_path.h: portable, AVX2, AVX-512, the process's choice unless
// a call names one), any split of the points between calls or threads, and
// slope_lookup. They share one kernel (lookup_kernel.h), with the lookup's
// own log and exp. The portable path places every point by a full search of
// both axes: the reference that the others (and the scalar calls, which run
// the vector kernel on one lane) reproduce bit for bit.
//
// Beside the records the lookup keeps g of every node (16 bytes a node) and
// its axes. It holds no mutable state: every member is const and safe to call
// from any number of threads at once. It writes nothing to the console (but
// the process's choice of path, made at the first vectorised call, names a
// setting it cannot honour once on standard error: simd_path.h).
#ifndef TARVOLIN_TABLE_LOOKUP_H
#define TARVOLIN_TABLE_LOOKUP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "read_bin.h"
#include "simd_path.h"

namespace tarvolin {

enum class lookup_status {
    ok,
    outside_alpha,
    outside_x,
    not_a_number,
    kappa_not_finite,       // no finite kappa from the table's nodes there
    mass_not_finite,        // no finite mass
    deflection_not_finite,  // no finite mass, or mass / x overflows
};

enum class lookup_quantity { kappa, mass, deflection };

// A chunk of points for the batch entry: point i is (x[i * x_stride],
// alpha[i * alpha_stride]), its value goes to out[i]. Strides count doubles
// and may be 0 (one alpha for every point, without a copy) or negative.
struct lookup_points {
    const double* x = nullptr;
    std::ptrdiff_t x_stride = 1;
    const double* alpha = nullptr;
    std::ptrdiff_t alpha_stride = 1;
    std::size_t n = 0;
    double* out = nullptr;
};

struct lookup_data;
struct slope_data;
class slope_lookup;

class table_lookup {
public:
    // Checks the table (records[0..count): two axis headers, then the node
    // records) and builds the lookup over it WITHOUT copying the records: they
    // must outlive the lookup and every copy of it. A table is accepted when
    // it passes the one table rule (check_table in read_bin.h, without the
    // loader's record limit: records beyond the announced ones are ignored),
    // both axes have at least one node, every node record carries the slope
    // and radius the headers give (a running sum and a running product, bit
    // for bit), the slopes are finite and the radii positive and finite, both
    // axes are strictly monotone, and the slopes are spaced by at least the
    // smallest normal double on average. Otherwise nullopt, with `error`
    // naming the fault.
    static std::optional<table_lookup> over(const table_record* records, size_t count, std::string& error);
    // The same over records the lookup owns (shared by its copies).
    static std::optional<table_lookup> of(std::vector<table_record> records, std::string& error);

    // NaN outside the grid, for a NaN argument, or where the table gives no
    // finite value.
    double kappa(double x, double alpha) const;
    double mass(double x, double alpha) const;
    double deflection(double x, double alpha) const;

    // The same, with the reason; `value` is NaN unless the status is ok, and
    // finite when it is.
    lookup_status kappa(double x, double alpha, double& value) const;
    lookup_status mass(double x, double alpha, double& value) const;
    lookup_status deflection(double x, double alpha, double& value) const;

    // Vectorised: out[i] for (x[i], alpha[i]), NaN for a point the scalar form
    // refuses. Returns the index of the first such point, or n when every
    // point has a value. out[i] equals the scalar value bit for bit.
    size_t kappa(const double* x, const double* alpha, size_t n, double* out) const;
    size_t mass(const double* x, const double* alpha, size_t n, double* out) const;
    size_t deflection(const double* x, const double* alpha, size_t n, double* out) const;

    // The batch entry, for callers that split many points between threads
    // (each thread its own chunk): the vectorised form over strided inputs,
    // on the process's path or on a given one (a path this build or CPU
    // cannot run runs portable). Thread-safe, holds no state; the same bits on every path. A
    // chunk with one alpha (alpha_stride 0) of many points goes through a
    // slope_lookup.
    size_t evaluate(lookup_quantity q, const lookup_points& p) const;
    size_t evaluate(simd_path path, lookup_quantity q, const lookup_points& p) const;

    // Whether the table holds slope alpha: ok, not_a_number or outside_alpha.
    // The one rule for slopes, applied by every call of the lookup (and so by
    // tarvolin_dump --at) and by the lens: from the axis's first node to its
    // last, and up to end_tolerance of the end step beyond either, so that
    // the slope a parameter file names as the axis's end is inside although
    // the running sum of steps ends a few ulps short of it.
    lookup_status slope_status(double alpha) const;

    // One slope for many radii (a lens): the slope's stencil and weights found
    // once. nullopt, with the status, for a slope outside the axis or NaN.
    std::optional<slope_lookup> at_slope(double alpha, lookup_status& status) const;

    // A message naming the value at fault and the axis range, for a status
    // that is not ok (empty for ok), e.g.
    //   "alpha 3.5 lies outside the slope axis, from 0 to 2.9000000000000017"
    // For the not-finite statuses it names the node that is not finite.
    std::string explain(lookup_status s, double x, double alpha) const;

    // The axes: node counts, and the smaller and larger end node (exact
    // values from the records).
    int64_t alpha_count() const;
    int64_t x_count() const;
    double alpha_min() const;
    double alpha_max() const;
    double x_min() const;
    double x_max() const;
    // The table's records (headers first).
    const table_record* records() const;

    // Data that a layer above derives from the table and keeps with it (the
    // fast lens's checks of its slope cells): the object for `key`, made by
    // `make` at the first call for that key and shared from then on by every
    // copy of the lookup. Thread-safe: `make` runs under the lookup's lock.
    std::shared_ptr<void> attachment(const void* key, const std::function<std::shared_ptr<void>()>& make) const;

    // Beyond an axis end, how far (in units of the end step) a point may lie
    // and still count as on the axis.
    static constexpr double end_tolerance = 1e-4;

private:
    friend class slope_lookup;
    explicit table_lookup(std::shared_ptr<const lookup_data> d) : d_(std::move(d)) {}
    std::shared_ptr<const lookup_data> d_;
};

// The lookup at one slope (table_lookup::at_slope): for kappa and for the mass
// away from the steep rows, g is combined across the slope's stencil rows
// once for every radius node (n_x values), so that a point costs one
// interpolation along log x. Every value equals table_lookup's at (x, alpha)
// bit for bit: the combination is the one table_lookup makes at each point.
// Immutable and thread-safe like table_lookup, whose data it shares.
class slope_lookup {
public:
    double alpha() const;

    lookup_status kappa(double x, double& value) const;
    lookup_status mass(double x, double& value) const;
    lookup_status deflection(double x, double& value) const;

    // out[i] for x[i]; the index of the first refused point, or n.
    size_t kappa(const double* x, size_t n, double* out) const;
    size_t mass(const double* x, size_t n, double* out) const;
    size_t deflection(const double* x, size_t n, double* out) const;
    size_t evaluate(simd_path path, lookup_quantity q, const double* x, std::ptrdiff_t x_stride, size_t n,
                    double* out) const;

    std::string explain(lookup_status s, double x) const;

private:
    friend class table_lookup;
    slope_lookup(table_lookup t, std::shared_ptr<const slope_data> s) : table_(std::move(t)), s_(std::move(s)) {}
    table_lookup table_;
    std::shared_ptr<const slope_data> s_;
};

}  // namespace tarvolin

#endif
