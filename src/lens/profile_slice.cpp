// A slope's profile on grids uniform in log x. Cubic Lagrange interpolation
// on the four nodes k - 1 .. k + 2 around s = (log x - origin) / step, with
// f = s - k in [0, 1) (the end stencils shifted inwards):
//   weights -f (f - 1)(f - 2) / 6, (f + 1)(f - 1)(f - 2) / 2,
//           -(f + 1) f (f - 2) / 2, (f + 1) f (f - 1) / 6.
#include "profile_slice.h"

#include <algorithm>
#include <cmath>

#include "gnfw.h"
#include "gnfw_potential.h"
#include "lens_loops_isa.h"
#include "lens_loops_kernel.h"
#include "simd_versions.h"
#include "text.h"

namespace tarvolin {

namespace {

constexpr double log_ten = 0x1.26bb1bbb55516p+1;  // 2.3025850929940459 = log 10
constexpr int below_per_decade = 32;
constexpr int below_decades = 5;
// Three nodes of the grid over the table's radii beyond it, so that the
// stencils at its first cells have nodes on both sides.
constexpr int below_overlap = 3;
// The 3-point Gauss-Legendre rule on [-1, 1]: nodes 0 and +-sqrt(3/5),
// weights 8/9 and 5/9.
constexpr double gauss_3_node = 0x1.8c97ef43f7248p-1;  // 0.7745966692414834 = sqrt(3/5)

}  // namespace

double profile_slice::grid::at(double log_x) const {
    return lens_loops::interpolate(g.data(), static_cast<double>(g.size()), origin, inverse_step, log_x);
}

// The loop over a point's nodes is the fast lens's inner loop: vectorised,
// on the process's instruction set (lens_loops_kernel.h), its version looked
// up once.
void profile_slice::many(const grid& main, const grid& below, const double* all, const double* log_x, size_t n,
                         double* out) {
    static constexpr simd_versions<slice_values_split_fn> v{slice_values_split_portable,
                                                            TARVOLIN_SIMD_UNIT(slice_values_split_avx2),
                                                            TARVOLIN_SIMD_UNIT(slice_values_split_avx512)};
    const double below_size = static_cast<double>(below.g.size());
    const slice_grid_view main_view{all + below.g.size(), static_cast<double>(main.g.size()), main.origin,
                                    main.inverse_step};
    const slice_grid_view below_view{all, below_size, below.origin, below.inverse_step};
    static const slice_values_split_fn f = v.on(simd_process_path());
    f(main_view, below_view, log_x, n, out);
}

double profile_slice::kappa(double log_x) const { return below_or_main(kappa_, kappa_below_, log_x).at(log_x); }
double profile_slice::mass(double log_x) const { return below_or_main(mass_, mass_below_, log_x).at(log_x); }
double profile_slice::potential(double log_x) const { return potential_.at(log_x); }

void profile_slice::many(const grid& g, const double* log_x, size_t n, double* out) {
    static constexpr simd_versions<slice_values_fn> v{slice_values_portable, TARVOLIN_SIMD_UNIT(slice_values_avx2),
                                                      TARVOLIN_SIMD_UNIT(slice_values_avx512)};
    static const slice_values_fn f = v.on(simd_process_path());
    f({g.g.data(), static_cast<double>(g.g.size()), g.origin, g.inverse_step}, log_x, n, out);
}

void profile_slice::potential(const double* log_x, size_t n, double* out) const { many(potential_, log_x, n, out); }

void profile_slice::kappa(const double* log_x, size_t n, double* out) const {
    many(kappa_, kappa_below_, kappa_all_.data(), log_x, n, out);
}

void profile_slice::mass(const double* log_x, size_t n, double* out) const {
    many(mass_, mass_below_, mass_all_.data(), log_x, n, out);
}

std::optional<profile_slice> profile_slice::of(const table_lookup& lookup, double alpha, std::string& error) {
    if (!(alpha >= -1.0 && alpha <= 2.999)) {
        error = strprintf("alpha %s lies outside the range of the accurate profile, from -1 to 2.999",
                          shortest(alpha).c_str());
        return std::nullopt;
    }
    if (lookup.slope_status(alpha) != lookup_status::ok) {
        error = strprintf("alpha %s lies outside the table's slope axis, from %s to %s", shortest(alpha).c_str(),
                          shortest(lookup.alpha_min()).c_str(), shortest(lookup.alpha_max()).c_str());
        return std::nullopt;
    }
    const int64_t n = lookup.x_count();
    if (n < 4) {
        error = strprintf("the table has %lld radii; the fast lens interpolates cubically and needs at least 4",
                          static_cast<long long>(n));
        return std::nullopt;
    }
    profile_slice s;
    s.x_min_ = lookup.x_min();
    s.x_max_ = lookup.x_max();
    const double l_min = std::log(s.x_min_), l_max = std::log(s.x_max_);
    const double step = (l_max - l_min) / static_cast<double>(n - 1);
    for (grid* g : {&s.kappa_, &s.mass_, &s.potential_}) {
        g->origin = l_min;
        g->step = step;
        g->inverse_step = 1.0 / step;
        g->g.resize(n);
    }
    // The ends exactly, the others by the even spacing.
    auto radius = [&](int64_t k) {
        return k == 0 ? s.x_min_ : k == n - 1 ? s.x_max_ : std::exp(l_min + step * static_cast<double>(k));
    };
    for (int64_t k = 0; k < n; k++) {
        const double x = radius(k);
        double kappa, mass;
        if (lookup.kappa(x, alpha, kappa) != lookup_status::ok || lookup.mass(x, alpha, mass) != lookup_status::ok ||
            !(kappa > 0.0) || !(mass > 0.0)) {
            error = strprintf("the table gives no positive kappa and mass at x %s, alpha %s", shortest(x).c_str(),
                              shortest(alpha).c_str());
            return std::nullopt;
        }
        s.kappa_.g[k] = std::log(kappa);
        s.mass_.g[k] = std::log(mass);
    }
    // The potential: psi(x_min) + integral of mass over log x, cell by cell.
    const double half_width = 0.5 * step;
    double psi = gnfw_potential(s.x_min_, alpha);
    s.potential_.g[0] = std::log(psi);
    for (int64_t k = 0; k + 1 < n; k++) {
        const double middle = l_min + step * (static_cast<double>(k) + 0.5);
        const double offset = half_width * gauss_3_node;
        const double cell = (5.0 / 9.0) * (s.mass_.at(middle - offset) + s.mass_.at(middle + offset)) +
                            (8.0 / 9.0) * s.mass_.at(middle);
        psi += half_width * cell;
        s.potential_.g[k + 1] = std::log(psi);
    }
    // Below the table's radii, from the accurate functions.
    const double below_step = log_ten / below_per_decade;
    const int below_count = below_per_decade * below_decades + 1 + below_overlap;
    std::vector<double> radii(below_count), kappa(below_count), mass(below_count);
    const double below_origin = l_min - below_step * (below_per_decade * below_decades);
    for (int k = 0; k < below_count; k++) radii[k] = std::exp(below_origin + below_step * k);
    gnfw_row(alpha, radii.data(), below_count, kappa.data(), mass.data());
    for (grid* g : {&s.kappa_below_, &s.mass_below_}) {
        g->origin = below_origin;
        g->step = below_step;
        g->inverse_step = 1.0 / below_step;
        g->g.resize(below_count);
    }
    for (int k = 0; k < below_count; k++) {
        s.kappa_below_.g[k] = std::log(kappa[k]);
        s.mass_below_.g[k] = std::log(mass[k]);
    }
    s.x_floor_ = radii[0];
    s.kappa_all_ = s.kappa_below_.g;
    s.kappa_all_.insert(s.kappa_all_.end(), s.kappa_.g.begin(), s.kappa_.g.end());
    s.mass_all_ = s.mass_below_.g;
    s.mass_all_.insert(s.mass_all_.end(), s.mass_.g.begin(), s.mass_.g.end());
    return s;
}

void profile_slice::sample_logs(std::vector<double>& log_x, std::vector<bool>& is_node) const {
    log_x.clear();
    is_node.clear();
    // The grid below up to the main grid's origin, then the main grid.
    for (const grid* g : {&kappa_below_, &kappa_}) {
        const size_t n = g == &kappa_ ? g->g.size() : below_per_decade * below_decades + 1;
        for (size_t k = 0; k < n; k++) {
            const double at = g->origin + g->step * static_cast<double>(k);
            if (k > 0) {
                log_x.push_back(at - 0.5 * g->step);
                is_node.push_back(false);
            }
            log_x.push_back(at);
            is_node.push_back(true);
        }
    }
}

}  // namespace tarvolin
