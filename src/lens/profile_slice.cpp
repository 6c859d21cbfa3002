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
constexpr int table_below_per_decade = 32;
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
    s.below_per_decade_ = table_below_per_decade;
    const std::vector<double> radii = s.lay_out(lookup.x_min(), lookup.x_max(), n);
    // One slope's lookup: its stencil found once, the values those of the
    // 2-D lookup bit for bit.
    lookup_status status = lookup_status::ok;
    const std::optional<slope_lookup> row = lookup.at_slope(alpha, status);
    std::vector<double> kappa(n), mass(n);
    const size_t bad_kappa = row ? row->kappa(radii.data(), radii.size(), kappa.data()) : 0;
    const size_t bad_mass = row ? row->mass(radii.data(), radii.size(), mass.data()) : 0;
    for (int64_t k = 0; k < n; k++) {
        if (static_cast<size_t>(k) >= std::min(bad_kappa, bad_mass) || !(kappa[k] > 0.0) || !(mass[k] > 0.0)) {
            error = strprintf("the table gives no positive kappa and mass at x %s, alpha %s",
                              shortest(radii[k]).c_str(), shortest(alpha).c_str());
            return std::nullopt;
        }
        s.kappa_.g[k] = std::log(kappa[k]);
        s.mass_.g[k] = std::log(mass[k]);
    }
    s.finish(alpha);
    return s;
}

// The main grid's n radii, evenly spaced in log x from x_min to x_max (the
// ends exactly), with its three grids sized for them.
std::vector<double> profile_slice::lay_out(double x_min, double x_max, int64_t n) {
    x_min_ = x_min;
    x_max_ = x_max;
    const double l_min = std::log(x_min), l_max = std::log(x_max);
    const double step = (l_max - l_min) / static_cast<double>(n - 1);
    for (grid* g : {&kappa_, &mass_, &potential_}) {
        g->origin = l_min;
        g->step = step;
        g->inverse_step = 1.0 / step;
        g->g.resize(n);
    }
    std::vector<double> radii(n);
    for (int64_t k = 0; k < n; k++) {
        radii[k] = k == 0 ? x_min : k == n - 1 ? x_max : std::exp(l_min + step * static_cast<double>(k));
    }
    return radii;
}

std::optional<profile_slice> profile_slice::of_profile(double alpha, double x_min, double x_max, int64_t n,
                                                       int below_per_decade, std::string& error) {
    if (!(alpha >= -1.0 && alpha <= 2.999)) {
        error = strprintf("alpha %s lies outside the range of the accurate profile, from -1 to 2.999",
                          shortest(alpha).c_str());
        return std::nullopt;
    }
    profile_slice s;
    s.below_per_decade_ = below_per_decade;
    const std::vector<double> radii = s.lay_out(x_min, x_max, n);
    std::vector<double> kappa(n), mass(n);
    gnfw_row(alpha, radii.data(), radii.size(), kappa.data(), mass.data());
    for (int64_t k = 0; k < n; k++) {
        s.kappa_.g[k] = std::log(kappa[k]);
        s.mass_.g[k] = std::log(mass[k]);
    }
    s.finish(alpha);
    return s;
}

// The potential over the main grid and the grid below it, for a main grid
// whose kappa and mass are in place.
void profile_slice::finish(double alpha) {
    const int64_t n = static_cast<int64_t>(kappa_.g.size());
    const double l_min = kappa_.origin, step = kappa_.step;
    // Below the main grid's radii, from the accurate functions.
    const double below_step = log_ten / below_per_decade_;
    const int below_count = below_per_decade_ * below_decades + 1 + below_overlap;
    std::vector<double> radii(below_count), below_kappa(below_count), below_mass(below_count);
    const double below_origin = l_min - below_step * (below_per_decade_ * below_decades);
    for (int k = 0; k < below_count; k++) radii[k] = std::exp(below_origin + below_step * k);
    gnfw_row(alpha, radii.data(), below_count, below_kappa.data(), below_mass.data());
    for (grid* g : {&kappa_below_, &mass_below_}) {
        g->origin = below_origin;
        g->step = below_step;
        g->inverse_step = 1.0 / below_step;
        g->g.resize(below_count);
    }
    for (int k = 0; k < below_count; k++) {
        kappa_below_.g[k] = std::log(below_kappa[k]);
        mass_below_.g[k] = std::log(below_mass[k]);
    }
    x_floor_ = radii[0];
    kappa_all_ = kappa_below_.g;
    kappa_all_.insert(kappa_all_.end(), kappa_.g.begin(), kappa_.g.end());
    mass_all_ = mass_below_.g;
    mass_all_.insert(mass_all_.end(), mass_.g.begin(), mass_.g.end());
    // The potential: psi(x_min) + integral of mass over log x, cell by cell,
    // the mass at every cell's three Gauss nodes in one vectorised call.
    const double half_width = 0.5 * step;
    const double offset = half_width * gauss_3_node;
    std::vector<double> at(3 * static_cast<size_t>(n - 1)), m(at.size());
    for (int64_t k = 0; k + 1 < n; k++) {
        const double middle = l_min + step * (static_cast<double>(k) + 0.5);
        at[3 * k] = middle - offset;
        at[3 * k + 1] = middle + offset;
        at[3 * k + 2] = middle;
    }
    mass(at.data(), at.size(), m.data());
    double psi = gnfw_potential(x_min_, alpha);
    potential_.g[0] = std::log(psi);
    for (int64_t k = 0; k + 1 < n; k++) {
        const double cell = (5.0 / 9.0) * (m[3 * k] + m[3 * k + 1]) + (8.0 / 9.0) * m[3 * k + 2];
        psi += half_width * cell;
        potential_.g[k + 1] = std::log(psi);
    }
}

void profile_slice::sample_logs(std::vector<double>& log_x, std::vector<bool>& is_node) const {
    log_x.clear();
    is_node.clear();
    // The grid below up to the main grid's origin, then the main grid.
    for (const grid* g : {&kappa_below_, &kappa_}) {
        const size_t n = g == &kappa_ ? g->g.size() : static_cast<size_t>(below_per_decade_ * below_decades + 1);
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
