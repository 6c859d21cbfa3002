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
// A point on a node gives that node's stored value, bit for bit; a point on a
// slope row (or radius column) is interpolated along that row (column) only.
// The ends of each axis are inside the grid, and so is a point beyond an end
// by at most 1e-4 of the neighbouring step (a typed x_max such as 1000 lies a
// few millionths of a step beyond the running product 999.99997...): it is
// evaluated on the end stencil, whose cubic extrapolated by at most a
// ten-thousandth of a step is as good as between nodes.
//
// Beside the records the lookup keeps g of every node (16 bytes a node) and
// its axes. It holds no mutable state: every member is const and safe to call
// from any number of threads at once. It writes nothing to the console.
#ifndef TARVOLIN_TABLE_LOOKUP_H
#define TARVOLIN_TABLE_LOOKUP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "read_bin.h"

namespace tarvolin {

enum class lookup_status { ok, outside_alpha, outside_x, not_a_number };

class table_lookup {
public:
    // Checks the table (records[0..count): two axis headers, then the node
    // records) and builds the lookup over it WITHOUT copying the records: they
    // must outlive the lookup and every copy of it. A table is accepted when
    // it passes the one table rule (check_table in read_bin.h, without the
    // loader's record limit: records beyond the announced ones are ignored),
    // both axes have at least one node, every node record carries the slope
    // and radius the headers give (a running sum and a running product, bit
    // for bit), the slopes are finite and the radii positive and finite, and
    // both axes are strictly monotone. Otherwise nullopt, with `error` naming
    // the fault.
    static std::optional<table_lookup> over(const table_record* records, size_t count, std::string& error);
    // The same over records the lookup owns (shared by its copies).
    static std::optional<table_lookup> of(std::vector<table_record> records, std::string& error);

    // NaN outside the grid or for a NaN argument.
    double kappa(double x, double alpha) const;
    double mass(double x, double alpha) const;
    double deflection(double x, double alpha) const;

    // The same, with the reason; `value` is NaN unless the status is ok.
    lookup_status kappa(double x, double alpha, double& value) const;
    lookup_status mass(double x, double alpha, double& value) const;
    lookup_status deflection(double x, double alpha, double& value) const;

    // Vectorised: out[i] for (x[i], alpha[i]), NaN for a point the scalar form
    // refuses. Returns the index of the first such point, or n when every
    // point lies in the grid. The fast path: out[i] equals the scalar value
    // bit for bit.
    size_t kappa(const double* x, const double* alpha, size_t n, double* out) const;
    size_t mass(const double* x, const double* alpha, size_t n, double* out) const;
    size_t deflection(const double* x, const double* alpha, size_t n, double* out) const;

    // A message naming the value at fault and the axis range, for a status
    // that is not ok (empty for ok), e.g.
    //   "alpha 3.5 lies outside the slope axis, from 0 to 2.9000000000000017"
    std::string explain(lookup_status s, double x, double alpha) const;

    // The axes: node counts, and the smaller and larger end node (exact
    // values from the records).
    int64_t alpha_count() const { return alpha_.n; }
    int64_t x_count() const { return x_.n; }
    double alpha_min() const { return alpha_.lowest; }
    double alpha_max() const { return alpha_.highest; }
    double x_min() const { return x_.lowest; }
    double x_max() const { return x_.highest; }
    // The table's records (headers first).
    const table_record* records() const { return records_; }

    // Beyond an axis end, how far (in units of the end step) a point may lie
    // and still count as on the axis.
    static constexpr double end_tolerance = 1e-4;

private:
    // One axis, oriented so that its coordinates increase: c[k] = sign * t_k,
    // with t the slope or log x. Weights do not change under the reflection.
    struct axis {
        int64_t n = 0;
        double sign = 1.0;
        std::vector<double> raw;   // the node values as stored (alpha, or x)
        std::vector<double> c;     // oriented coordinates
        std::vector<double> inv_den;  // per stencil start s: 1 / prod (c_k - c_m), 4 per start
        double origin = 0.0, inv_step = 0.0;  // index guess: (c - origin) * inv_step
        double low = 0.0, high = 0.0;  // accepted range of c, tolerance included
        double lowest = 0.0, highest = 0.0;
        int width = 0;  // stencil width, min(n, 4)
    };
    // Where a point lies on one axis: stencil start, width and weights.
    struct place {
        int64_t first;
        int width;
        double w[4];
    };
    enum class quantity { kappa, mass };

    table_lookup() = default;
    static std::string build_axis(axis& a, std::vector<double> raw, std::vector<double> coordinate,
                                  const char* name);
    static bool locate(const axis& a, double raw, double c, place& p);
    // A point placed on both axes.
    struct point {
        place pa, px;
        double log_x;
    };
    lookup_status prepare(double x, double alpha, point& p) const;
    double finish(quantity q, const point& p, double x, double alpha) const;
    lookup_status evaluate(quantity q, double x, double alpha, double& value) const;
    template <quantity Q>
    double interpolate(const place& pa, const place& px, double x, double log_x, double alpha) const;
    // The vectorised forms; per_x divides each value by its x (the deflection).
    size_t many(quantity q, bool per_x, const double* x, const double* alpha, size_t n, double* out) const;

    std::shared_ptr<const std::vector<table_record>> owned_;
    const table_record* records_ = nullptr;  // the headers; node k at records_[2 + k]
    axis alpha_, x_;
    // g of every node, row by row: log kappa and log((3 - alpha) mass), NaN
    // where undefined.
    std::vector<double> log_kappa_, log_mass_;
    // Per slope stencil start: every row of the stencil at a slope of 2.15 or
    // more, where the mass goes across slopes as (3 - alpha) mass / u^(3 - alpha).
    std::vector<char> steep_rows_;
};

}  // namespace tarvolin

#endif
