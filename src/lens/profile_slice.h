// The gNFW profile at one slope, for the fast lens: log kappa, log mass and
// log potential on a grid uniform in log x over a table's radii, taken from
// the table's lookup (or over radii of the caller's choice, from gnfw_row),
// with a coarser grid below the smallest radius taken from the accurate
// functions. Values between the grid's nodes by cubic Lagrange interpolation
// in log x.
//
// Over the table's radii the grid has the table's own number of radii, evenly
// spaced in log x from the first to the last, and its kappa and mass are the
// lookup's at those radii (2-D lookups, once per slice). The potential is
// integral of mass / x from the first radius on, by a 3-point Gauss rule per
// cell of the mass's interpolant, started at gnfw_potential of the first
// radius. Below it, 32 radii per decade (or the caller's) for 5 decades,
// from gnfw_row (the fast lens's nodes reach 4.2 decades below the smallest
// xi_1 it serves).
//
// exp by lens_exp (lens_exp_log.h). Immutable once built: any number of threads
// may read one.
#ifndef TARVOLIN_PROFILE_SLICE_H
#define TARVOLIN_PROFILE_SLICE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table_lookup.h"

namespace tarvolin {

class profile_slice {
public:
    // nullopt, with `error` naming the fault, when the lookup does not hold
    // alpha (table_lookup::slope_status), has fewer than 4 radii, or gives no
    // positive kappa and mass at a radius. How close the slice lies to the
    // true profile is slice_check.h's to bound.
    static std::optional<profile_slice> of(const table_lookup& lookup, double alpha, std::string& error);
    // The same with no table: the main grid's n >= 4 radii from x_min to
    // x_max, evenly spaced in log x, their kappa and mass from gnfw_row, and
    // below_per_decade radii a decade below (the table's slice has 32).
    // nullopt, with `error`, for alpha outside [-1, 2.999].
    static std::optional<profile_slice> of_profile(double alpha, double x_min, double x_max, int64_t n,
                                                   int below_per_decade, std::string& error);

    // log x at every node of the slice's grids and every midpoint between
    // neighbouring nodes, from x_floor to x_max: where cubic interpolation
    // errs least and most. is_node[i] says which.
    void sample_logs(std::vector<double>& log_x, std::vector<bool>& is_node) const;

    // The table's radii: the slice's values stand for the table's between them.
    double x_min() const { return x_min_; }
    double x_max() const { return x_max_; }
    // Where the grid below the table's radii begins.
    double x_floor() const { return x_floor_; }

    // At log x (natural), for x in [x_floor, x_max]; the potential for x in
    // [x_min, x_max]. Outside, the end stencils extrapolate.
    double kappa(double log_x) const;
    double mass(double log_x) const;
    double potential(double log_x) const;
    // The same at n points: out[i] at log_x[i].
    void kappa(const double* log_x, size_t n, double* out) const;
    void mass(const double* log_x, size_t n, double* out) const;
    void potential(const double* log_x, size_t n, double* out) const;

private:
    // One grid: g at origin + k * step, k < g.size().
    struct grid {
        double origin = 0.0, step = 0.0, inverse_step = 0.0;
        std::vector<double> g;
        double at(double log_x) const;
    };
    // main over [x_min, x_max], below under x_min; all their values, below's first.
    static void many(const grid& main, const grid& below, const double* all, const double* log_x, size_t n,
                     double* out);
    static void many(const grid& g, const double* log_x, size_t n, double* out);
    const grid& below_or_main(const grid& main, const grid& below, double log_x) const {
        return log_x < main.origin ? below : main;
    }

    std::vector<double> lay_out(double x_min, double x_max, int64_t n);
    void finish(double alpha);

    int below_per_decade_ = 0;
    double x_min_ = 0.0, x_max_ = 0.0, x_floor_ = 0.0;
    grid kappa_, mass_, potential_;       // over the table's radii
    grid kappa_below_, mass_below_;       // below them
    std::vector<double> kappa_all_, mass_all_;  // below's values, then the table's
};

}  // namespace tarvolin

#endif
