// The powers of the rule's theta integrals through each path of vector_pow,
// against libm's pow called one by one (the floor of a bit-exact node before
// the vector pow), and the theta sums (powers times weights, added in order)
// through vector_pow_sum_on. The blocks are distinct, as in a table run: the
// theta integrals of every 24th node of three rows of the default grid (alpha
// 0, 1.45 and 2.9; 7380 blocks), each block's bases formed as the rule forms
// them, by every contender alike; the nodes are found before the timing. Counter "libm" is the share of lanes a
// path leaves to libm; items are powers.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "grid_nodes.h"
#include "vector_pow.h"

using namespace tarvolin;

namespace {

// Every 24th node of 3 rows of the default grid: 90 nodes, 7380 distinct blocks.
const std::vector<bench::node>& sample_nodes() {
    static const std::vector<bench::node> nodes = [] {
        std::vector<bench::node> all = bench::grid_nodes(3), some;
        for (std::size_t k = 0; k < all.size(); k += 24) some.push_back(all[k]);
        return some;
    }();
    return nodes;
}

std::size_t sample_powers() {
    std::size_t n = 0;
    for (const bench::node& node : sample_nodes()) n += 1000 * node.radii.size();
    return n;
}

void BM_pow_node_libm_calls(benchmark::State& state) {
    const std::vector<double> sines = bench::rule_sines();
    sample_nodes();
    for (auto _ : state) {
        double acc = 0.0;
        for (const bench::node& node : sample_nodes()) {
            const double p = node.alpha - 3.0;
            for (double y : node.radii) {
                for (double s : sines) acc += std::pow(s + y, p);
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sample_powers()));
}
BENCHMARK(BM_pow_node_libm_calls)->Unit(benchmark::kMillisecond);

void BM_pow_node_vector(benchmark::State& state) {
    const simd_path path = static_cast<simd_path>(state.range(0));
    if (!simd_path_available(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    state.SetLabel(simd_path_name(path));
    const std::vector<double> sines = bench::rule_sines();
    sample_nodes();
    std::vector<double> block(sines.size());
    double fallbacks = 0.0, lanes = 0.0;
    for (auto _ : state) {
        double acc = 0.0;
        for (const bench::node& node : sample_nodes()) {
            const double p = node.alpha - 3.0;
            for (double y : node.radii) {
                for (std::size_t k = 0; k < sines.size(); k++) block[k] = sines[k] + y;
                fallbacks += vector_pow_on(path, block.data(), block.size(), p, block.data());
                lanes += block.size();
                acc += block[999];
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["libm"] = fallbacks / lanes;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sample_powers()));
}
BENCHMARK(BM_pow_node_vector)
    ->Arg(static_cast<int>(simd_path::portable))
    ->Arg(static_cast<int>(simd_path::avx2))
    ->Arg(static_cast<int>(simd_path::avx512))
    ->Unit(benchmark::kMillisecond);

// The rule's 998 inner nodes: sines and Simpson-weighted sines, as e_nfwg.cpp forms them.
struct inner_nodes {
    std::vector<double> sine, weighted;
};

inner_nodes rule_inner_nodes() {
    const std::vector<double> sines = bench::rule_sines();  // nodes 1000, 1, 2 .. 999
    inner_nodes t;
    for (int k = 2; k < 1000; k++) {
        t.sine.push_back(sines[k]);
        t.weighted.push_back(t.sine.back() * (k % 2 ? theta_rule::weight_odd : theta_rule::weight_even));
    }
    return t;
}

void BM_sum_node_libm_loop(benchmark::State& state) {
    const inner_nodes t = rule_inner_nodes();
    sample_nodes();
    for (auto _ : state) {
        double acc = 0.0;
        for (const bench::node& node : sample_nodes()) {
            const double p = node.alpha - 3.0;
            for (double x : node.radii) {
                double sum = 0.0;
                for (std::size_t k = 0; k < t.sine.size(); k++) sum = std::pow(t.sine[k] + x, p) * t.weighted[k] + sum;
                acc += sum;
            }
        }
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_sum_node_libm_loop)->Unit(benchmark::kMillisecond);

void BM_sum_node_vector(benchmark::State& state) {
    const simd_path path = static_cast<simd_path>(state.range(0));
    if (!simd_path_available(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    state.SetLabel(simd_path_name(path));
    const inner_nodes t = rule_inner_nodes();
    sample_nodes();
    for (auto _ : state) {
        double acc = 0.0;
        for (const bench::node& node : sample_nodes()) {
            const double p = node.alpha - 3.0;
            for (double x : node.radii) {
                acc += vector_pow_sum_on(path, t.sine.data(), x, t.weighted.data(), t.sine.size(), p, 0.0);
            }
        }
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_sum_node_vector)
    ->Arg(static_cast<int>(simd_path::portable))
    ->Arg(static_cast<int>(simd_path::avx2))
    ->Arg(static_cast<int>(simd_path::avx512))
    ->Unit(benchmark::kMillisecond);

}  // namespace
