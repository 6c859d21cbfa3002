// Values per second of table_lookup on the default grid (291 slopes x 721
// radii), at points spread uniformly in alpha and log x over the whole grid.
// The cost does not depend on the values, only on where the points fall (the
// steep rows take five more exponentials), so the table holds a positive
// closed form: the alpha = 1 shape x^(1 - alpha) / (1 + x)^2 and its mass.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "grid.h"
#include "table_lookup.h"

using namespace tarvolin;

namespace {

constexpr int64_t points = 4096;

struct fixture {
    std::vector<table_record> records;
    std::optional<table_lookup> lookup;
    std::vector<double> x, alpha, out;

    fixture() {
        const grid_axes axes{{0.0, 291, 0.01}, {0.001, 721, 1.0193734859}};
        records.push_back({0.0, 291.0, 0.01, 0.0});
        records.push_back({0.001, 721.0, 1.0193734859, 0.0});
        for_each_node(axes, [&](const grid_node& g) {
            const double k = std::pow(g.x, 1.0 - g.alpha) / ((1.0 + g.x) * (1.0 + g.x));
            records.push_back({g.alpha, g.x, k, g.x * g.x * k / (3.0 - g.alpha)});
        });
        std::string error;
        lookup = table_lookup::over(records.data(), records.size(), error);
        std::mt19937_64 rng(13);
        std::uniform_real_distribution<double> a(0.0, 2.9), t(std::log(0.001), std::log(999.9));
        for (int64_t i = 0; i < points; i++) {
            alpha.push_back(a(rng));
            x.push_back(std::exp(t(rng)));
        }
        out.resize(points);
    }
};

const fixture& shared() {
    static const fixture f;
    return f;
}

template <double (table_lookup::*F)(double, double) const>
void BM_scalar(benchmark::State& state) {
    const fixture& f = shared();
    for (auto _ : state) {
        for (int64_t i = 0; i < points; i++) benchmark::DoNotOptimize(((*f.lookup).*F)(f.x[i], f.alpha[i]));
    }
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK_TEMPLATE(BM_scalar, &table_lookup::kappa)->Name("scalar_kappa");
BENCHMARK_TEMPLATE(BM_scalar, &table_lookup::mass)->Name("scalar_mass");

template <size_t (table_lookup::*F)(const double*, const double*, size_t, double*) const>
void BM_vector(benchmark::State& state) {
    fixture& f = const_cast<fixture&>(shared());
    for (auto _ : state) {
        benchmark::DoNotOptimize(((*f.lookup).*F)(f.x.data(), f.alpha.data(), points, f.out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK_TEMPLATE(BM_vector, &table_lookup::kappa)->Name("vector_kappa");
BENCHMARK_TEMPLATE(BM_vector, &table_lookup::mass)->Name("vector_mass");
BENCHMARK_TEMPLATE(BM_vector, &table_lookup::deflection)->Name("vector_deflection");

}  // namespace
