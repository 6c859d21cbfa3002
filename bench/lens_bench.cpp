// Points per second of the gNFW lens on one core, at 10^6 distinct points
// spread over +-5 r_s (the accurate way at 2000 of them), the fast way over the
// default grid's accurate table (291 slopes x 721 radii, computed here by
// gnfw_row as tarvolin_accurate computes it), alpha 1.5, q 0.7, phi 0.4:
//   fast_elliptical_deflection_then_hessian   deflection(x, y), then hessian(x, y)
//   fast_elliptical_potential                 potential(x, y) alone
//   fast_elliptical_all                       evaluate with every quantity at once
//   fast_spherical_deflection_then_hessian    the same lens with q = 1
//   accurate_elliptical_all                   every quantity, the accurate way
//   map_fast_all                              a 1000 x 1000 map over +-5 r_s: evaluate with every
//                                             quantity at once, the fast lens (phi 0.4 + 1e-6 k, a new
//                                             lens each time)
//   map_tabulated_all                         the same map and lenses: the lens's table built
//                                             (tabulated_lens::of), then evaluate with every quantity
//   map_tabulated_build                       the table's build alone (items: lenses)
//   fast_lens_construction                    building one fast lens (items: lenses)
//   fast_lens_new_slope_and_q                 the same, a new (alpha, q) drawn each time over the
//                                             table's slopes and q in [0.4, 1] (items: lenses)
//   sampler_step                              what a point-source fit does per step: a new fast lens
//                                             (alpha, q, phi, r_s, kappa_s all new) and its deflection
//                                             at 4 image positions, mapped to the source plane
//                                             (items: steps)
//   fast_lens_first_in_slope_cell             the same over a fresh lookup, which checks
//                                             the slope cell against gnfw first
//   fast_lens_from_true_profile               a fast lens with no table (its slice from gnfw_row), a
//                                             new (alpha, q) each time, alpha over [-1, 2.999] and q
//                                             in [0.4, 1] (items: lenses)
//   fast_lens_from_true_profile_small_q       the same with q from 0.001 to 0.05 (log-uniform), the
//                                             finer spacings (items: lenses)
//   sampler_step_beyond_the_rows              sampler_step with slopes in [-1, 0), below the
//                                             table's rows: the slice from the true profile
//                                             (items: steps)
// Run with --benchmark_enable_random_interleaving=true and repetitions so
// that the cases are timed interleaved (bench/lens_run does).
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gnfw.h"
#include "gnfw_lens.h"
#include "grid.h"
#include "table_lookup.h"
#include "tabulated_lens.h"

using namespace tarvolin;

namespace {

constexpr size_t fast_points = 1000000;
constexpr size_t accurate_points = 2000;

struct fixture {
    std::vector<table_record> records;
    std::optional<table_lookup> lookup;
    std::vector<double> x, y;
    std::vector<std::vector<double>> out;

    fixture() {
        const grid_axes axes{{0.0, 291, 0.01}, {0.001, 721, 1.0193734859}};
        records.push_back({0.0, 291.0, 0.01, 0.0});
        records.push_back({0.001, 721.0, 1.0193734859, 0.0});
        for_each_node(axes, [&](const grid_node& g) {
            double k, m;
            gnfw_row(g.alpha, &g.x, 1, &k, &m);
            records.push_back({g.alpha, g.x, k, m});
        });
        std::string error;
        lookup = table_lookup::over(records.data(), records.size(), error);
        // Two irrational rotations: distinct points, evenly spread.
        for (size_t i = 0; i < fast_points; i++) {
            x.push_back(10.0 * (std::fmod(0.6180339887498949 * (i + 1), 1.0) - 0.5));
            y.push_back(10.0 * (std::fmod(0.7548776662466927 * (i + 1), 1.0) - 0.5));
        }
        out.assign(10, std::vector<double>(fast_points));
    }

    lens_parameters parameters(double q) const {
        lens_parameters p;
        p.kappa_s = 0.7;
        p.r_s = 1.0;
        p.alpha = 1.5;
        p.q = q;
        p.phi = 0.4;
        return p;
    }

    gnfw_lens fast(double q) const {
        std::string error;
        return *gnfw_lens::fast(parameters(q), *lookup, error);
    }

    lens_outputs all() {
        lens_outputs o;
        o.potential = out[0].data();
        o.deflection_x = out[1].data();
        o.deflection_y = out[2].data();
        o.psi_xx = out[3].data();
        o.psi_xy = out[4].data();
        o.psi_yy = out[5].data();
        o.convergence = out[6].data();
        o.shear_1 = out[7].data();
        o.shear_2 = out[8].data();
        o.magnification = out[9].data();
        return o;
    }
};

fixture& shared() {
    static fixture f;
    return f;
}

void deflection_then_hessian(benchmark::State& state, double q) {
    fixture& f = shared();
    const gnfw_lens l = f.fast(q);
    for (auto _ : state) {
        l.deflection(f.x.data(), f.y.data(), fast_points, f.out[0].data(), f.out[1].data());
        l.hessian(f.x.data(), f.y.data(), fast_points, f.out[2].data(), f.out[3].data(), f.out[4].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * fast_points);
}

void BM_fast_elliptical_deflection_then_hessian(benchmark::State& state) { deflection_then_hessian(state, 0.7); }
void BM_fast_spherical_deflection_then_hessian(benchmark::State& state) { deflection_then_hessian(state, 1.0); }

void BM_fast_elliptical_potential(benchmark::State& state) {
    fixture& f = shared();
    const gnfw_lens l = f.fast(0.7);
    for (auto _ : state) {
        l.potential(f.x.data(), f.y.data(), fast_points, f.out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * fast_points);
}

void BM_fast_elliptical_all(benchmark::State& state) {
    fixture& f = shared();
    const gnfw_lens l = f.fast(0.7);
    const lens_outputs o = f.all();
    for (auto _ : state) {
        l.evaluate(f.x.data(), f.y.data(), fast_points, o);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * fast_points);
}

void BM_accurate_elliptical_all(benchmark::State& state) {
    fixture& f = shared();
    std::string error;
    const gnfw_lens l = *gnfw_lens::accurate(f.parameters(0.7), error);
    const lens_outputs o = f.all();
    for (auto _ : state) {
        l.evaluate(f.x.data(), f.y.data(), accurate_points, o);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * accurate_points);
}

// A 1000 x 1000 map's pixel centres over +-5 r_s, and a lens new at every
// iteration (its position angle moved), as a map of each model would.
struct map_points {
    std::vector<double> x, y;
    map_points() {
        for (size_t i = 0; i < 1000; i++) {
            for (size_t j = 0; j < 1000; j++) {
                x.push_back(-5.0 + 0.01 * (static_cast<double>(j) + 0.5));
                y.push_back(-5.0 + 0.01 * (static_cast<double>(i) + 0.5));
            }
        }
    }
};

void map_case(benchmark::State& state, bool tabulated) {
    fixture& f = shared();
    static const map_points m;
    const lens_outputs o = f.all();
    size_t k = 0;
    for (auto _ : state) {
        lens_parameters p = f.parameters(0.7);
        p.phi += 1e-6 * static_cast<double>(k++);
        std::string error;
        const std::optional<gnfw_lens> l = gnfw_lens::fast(p, *f.lookup, error);
        if (tabulated) {
            const std::optional<tabulated_lens> t = tabulated_lens::of(*l, &*f.lookup, error);
            if (!t) {
                state.SkipWithError(error.c_str());
                return;
            }
            t->evaluate(m.x.data(), m.y.data(), m.x.size(), o);
        } else {
            l->evaluate(m.x.data(), m.y.data(), m.x.size(), o);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * m.x.size());
}

void BM_map_fast_all(benchmark::State& state) { map_case(state, false); }
void BM_map_tabulated_all(benchmark::State& state) { map_case(state, true); }

void BM_map_tabulated_build(benchmark::State& state) {
    fixture& f = shared();
    size_t k = 0;
    for (auto _ : state) {
        lens_parameters p = f.parameters(0.7);
        p.phi += 1e-6 * static_cast<double>(k++);
        std::string error;
        const std::optional<gnfw_lens> l = gnfw_lens::fast(p, *f.lookup, error);
        benchmark::DoNotOptimize(tabulated_lens::of(*l, &*f.lookup, error));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_fast_lens_construction(benchmark::State& state) {
    fixture& f = shared();
    double alpha = 1.2;
    for (auto _ : state) {
        lens_parameters p = f.parameters(0.7);
        p.alpha = alpha;
        alpha = alpha < 1.8 ? alpha + 0.001 : 1.2;  // a new slope each time, as in a fit
        std::string error;
        benchmark::DoNotOptimize(gnfw_lens::fast(p, *f.lookup, error));
    }
    state.SetItemsProcessed(state.iterations());
}

// A sampler's parameters: a fixed pseudo-random walk (Weyl sequences in each
// coordinate), so that every step sees a lens it has not seen before.
struct draws {
    double alpha_low = 0.0, alpha_span = 2.9;  // the default table's slopes
    size_t k = 0;
    static double frac(double a, size_t k) { return std::fmod(a * static_cast<double>(k + 1), 1.0); }
    lens_parameters next() {
        lens_parameters p;
        p.alpha = alpha_low + alpha_span * frac(0.6180339887498949, k);
        p.q = 0.4 + 0.6 * frac(0.7548776662466927, k);  // the default table's fast way takes q >= 0.33 everywhere
        p.phi = 3.141592653589793 * frac(0.5698402909980532, k);
        p.r_s = 5.0 + 10.0 * frac(0.4142135623730950, k);
        p.kappa_s = 0.1 + 0.3 * frac(0.7320508075688772, k);
        k++;
        return p;
    }
};

void BM_fast_lens_new_slope_and_q(benchmark::State& state) {
    fixture& f = shared();
    draws d;
    for (auto _ : state) {
        lens_parameters p = f.parameters(0.7);
        const lens_parameters n = d.next();
        p.alpha = n.alpha;
        p.q = n.q;
        std::string error;
        benchmark::DoNotOptimize(gnfw_lens::fast(p, *f.lookup, error));
    }
    state.SetItemsProcessed(state.iterations());
}

void sampler_step(benchmark::State& state, draws d) {
    fixture& f = shared();
    // Four image positions of a quad, in the unit of r_s's draws (arcseconds, say).
    const double x[4] = {1.1, -0.9, 0.3, -0.2}, y[4] = {0.4, -0.5, 1.2, -1.0};
    double ax[4], ay[4], bx[4], by[4];
    for (auto _ : state) {
        std::string error;
        const std::optional<gnfw_lens> l = gnfw_lens::fast(d.next(), *f.lookup, error);
        if (!l) {
            state.SkipWithError(error.c_str());
            break;
        }
        l->deflection(x, y, 4, ax, ay);
        for (int i = 0; i < 4; i++) {
            bx[i] = x[i] - ax[i];
            by[i] = y[i] - ay[i];
        }
        benchmark::DoNotOptimize(bx);
        benchmark::DoNotOptimize(by);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_sampler_step(benchmark::State& state) { sampler_step(state, draws{}); }
void BM_sampler_step_beyond_the_rows(benchmark::State& state) { sampler_step(state, draws{-1.0, 1.0}); }

void from_true_profile(benchmark::State& state, double q_low, double q_high) {
    draws d{-1.0, 3.999};
    for (auto _ : state) {
        lens_parameters p = d.next();
        // q log-uniform over [q_low, q_high], by its own sequence.
        p.q = q_low * std::pow(q_high / q_low, draws::frac(0.8164965809277260, d.k));
        std::string error;
        benchmark::DoNotOptimize(gnfw_lens::fast(p, error));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_fast_lens_from_true_profile(benchmark::State& state) { from_true_profile(state, 0.4, 1.0); }
void BM_fast_lens_from_true_profile_small_q(benchmark::State& state) { from_true_profile(state, 0.001, 0.05); }

void BM_fast_lens_first_in_slope_cell(benchmark::State& state) {
    fixture& f = shared();
    double alpha = 1.2;
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        const std::optional<table_lookup> fresh = table_lookup::over(f.records.data(), f.records.size(), error);
        lens_parameters p = f.parameters(0.7);
        p.alpha = alpha;
        alpha = alpha < 1.8 ? alpha + 0.001 : 1.2;
        state.ResumeTiming();
        benchmark::DoNotOptimize(gnfw_lens::fast(p, *fresh, error));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_fast_elliptical_deflection_then_hessian)->Name("fast_elliptical_deflection_then_hessian")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fast_elliptical_potential)->Name("fast_elliptical_potential")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fast_elliptical_all)->Name("fast_elliptical_all")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fast_spherical_deflection_then_hessian)->Name("fast_spherical_deflection_then_hessian")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_accurate_elliptical_all)->Name("accurate_elliptical_all")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_fast_all)->Name("map_fast_all")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_tabulated_all)->Name("map_tabulated_all")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_tabulated_build)->Name("map_tabulated_build")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fast_lens_construction)->Name("fast_lens_construction")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fast_lens_new_slope_and_q)->Name("fast_lens_new_slope_and_q")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sampler_step)->Name("sampler_step")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fast_lens_first_in_slope_cell)->Name("fast_lens_first_in_slope_cell")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fast_lens_from_true_profile)->Name("fast_lens_from_true_profile")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fast_lens_from_true_profile_small_q)->Name("fast_lens_from_true_profile_small_q")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sampler_step_beyond_the_rows)->Name("sampler_step_beyond_the_rows")->Unit(benchmark::kMicrosecond);

}  // namespace
