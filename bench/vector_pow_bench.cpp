// The 82,000 powers of one table node through each path of vector_pow, against
// libm's pow called one by one (the floor of a bit-exact node before the vector
// pow), and the node's 82 theta sums (powers times weights, added in order)
// through vector_pow_sum_on. Counter "libm" is the share of lanes a path
// leaves to libm.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "vector_pow.h"

using namespace tarvolin;

namespace {

constexpr double node_x = 0.7;
constexpr double node_alpha = 1.3;

// The radii of the node's 82 theta integrals: the convergence's at x and the
// deflection's 81 sample radii (as in theta_bench's floor).
std::vector<double> node_radii() {
    std::vector<double> radii = {node_x};
    for (int k = 0; k < 81; k++) radii.push_back(node_x * (k + 0.5) / 81.0);
    return radii;
}

// The bases of those integrals.
std::vector<std::vector<double>> node_bases() {
    std::vector<std::vector<double>> bases;
    for (double y : node_radii()) {
        std::vector<double> b;
        for (int k = 0; k < 1000; k++) b.push_back(std::sin(0.0015707800000000001 * (k + 1)) + y);
        bases.push_back(b);
    }
    return bases;
}

void BM_pow_node_libm_calls(benchmark::State& state) {
    const auto bases = node_bases();
    const double p = node_alpha - 3.0;
    for (auto _ : state) {
        double acc = 0.0;
        for (const auto& b : bases) {
            for (double u : b) acc += std::pow(u, p);
        }
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_pow_node_libm_calls)->Unit(benchmark::kMillisecond);

void BM_pow_node_vector(benchmark::State& state) {
    const pow_path path = static_cast<pow_path>(state.range(0));
    if (!pow_path_available(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    state.SetLabel(pow_path_name(path));
    const auto bases = node_bases();
    const double p = node_alpha - 3.0;
    std::vector<double> out(1000);
    double fallbacks = 0.0, lanes = 0.0;
    for (auto _ : state) {
        double acc = 0.0;
        for (const auto& b : bases) {
            fallbacks += vector_pow_on(path, b.data(), b.size(), p, out.data());
            lanes += b.size();
            acc += out[999];
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["libm"] = fallbacks / lanes;
}
BENCHMARK(BM_pow_node_vector)
    ->Arg(static_cast<int>(pow_path::libm))
    ->Arg(static_cast<int>(pow_path::avx2))
    ->Arg(static_cast<int>(pow_path::avx512))
    ->Unit(benchmark::kMillisecond);

// The rule's 998 inner nodes: sines and Simpson-weighted sines.
struct inner_nodes {
    std::vector<double> sine, weighted;
};

inner_nodes rule_inner_nodes() {
    inner_nodes t;
    for (int k = 2; k < 1000; k++) {
        t.sine.push_back(std::sin(0.0015707800000000001 * k));
        t.weighted.push_back(t.sine.back() * (k % 2 ? 0.0020943733333333337 : 0.0010471866666666668));
    }
    return t;
}

void BM_sum_node_libm_loop(benchmark::State& state) {
    const inner_nodes t = rule_inner_nodes();
    const std::vector<double> radii = node_radii();
    const double p = node_alpha - 3.0;
    for (auto _ : state) {
        double acc = 0.0;
        for (double x : radii) {
            double sum = 0.0;
            for (std::size_t k = 0; k < t.sine.size(); k++) sum = std::pow(t.sine[k] + x, p) * t.weighted[k] + sum;
            acc += sum;
        }
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_sum_node_libm_loop)->Unit(benchmark::kMillisecond);

void BM_sum_node_vector(benchmark::State& state) {
    const pow_path path = static_cast<pow_path>(state.range(0));
    if (!pow_path_available(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    state.SetLabel(pow_path_name(path));
    const inner_nodes t = rule_inner_nodes();
    const std::vector<double> radii = node_radii();
    const double p = node_alpha - 3.0;
    for (auto _ : state) {
        double acc = 0.0;
        for (double x : radii) acc += vector_pow_sum_on(path, t.sine.data(), x, t.weighted.data(), t.sine.size(), p, 0.0);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_sum_node_vector)
    ->Arg(static_cast<int>(pow_path::libm))
    ->Arg(static_cast<int>(pow_path::avx2))
    ->Arg(static_cast<int>(pow_path::avx512))
    ->Unit(benchmark::kMillisecond);

}  // namespace
