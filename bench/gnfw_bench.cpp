// The true profile against the rule, side by side in one run: one node of the
// rule (nfwg_kappa and nfwg_dpl), one accurate node (kappa and mass at one
// radius), and one row of the default grid's 721 radii. The cores this run may
// use are shown in the context ("cores_allowed"); run it under taskset -c 2
// for one core.
//
//   taskset -c 2 build/bench/gnfw_bench
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "e_nfwg.h"
#include "gnfw.h"

using namespace tarvolin;

namespace {

constexpr double node_x = 0.7;  // the node of theta_bench
constexpr double node_alpha = 1.3;

// The default grid's radii: 0.001 to 1000 by the factor 1.0193734859, as a
// running product like the generator's.
std::vector<double> default_radii() {
    std::vector<double> x;
    for (double v = 0.001; v <= 1000.0 * (1 + 1e-12); v *= 1.0193734859) x.push_back(v);
    return x;
}

void BM_rule_node(benchmark::State& state) {
    double x = node_x;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nfwg_kappa(x, 1.0, 1.0, node_alpha));
        benchmark::DoNotOptimize(nfwg_dpl(x, 1.0, 1.0, node_alpha) * x);
    }
}
BENCHMARK(BM_rule_node)->Unit(benchmark::kMicrosecond);

// kappa and mass by the two scalar functions (two quadratures).
void BM_gnfw_node_scalar(benchmark::State& state) {
    const double x = state.range(0) == 0 ? node_x : 1e-3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gnfw_kappa(x, node_alpha));
        benchmark::DoNotOptimize(gnfw_mass(x, node_alpha));
    }
    state.SetLabel(state.range(0) == 0 ? "x 0.7" : "x 0.001");
}
BENCHMARK(BM_gnfw_node_scalar)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// kappa and mass of one radius through the row API (one quadrature for both).
void BM_gnfw_node(benchmark::State& state) {
    const double x = state.range(0) == 0 ? node_x : 1e-3;
    double k = 0.0, m = 0.0;
    for (auto _ : state) {
        gnfw_row(node_alpha, &x, 1, &k, &m);
        benchmark::DoNotOptimize(k);
        benchmark::DoNotOptimize(m);
    }
    state.SetLabel(state.range(0) == 0 ? "x 0.7" : "x 0.001");
}
BENCHMARK(BM_gnfw_node)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One row of the default grid; items are nodes, so items_per_second is nodes per second.
void BM_gnfw_row_721(benchmark::State& state) {
    const std::vector<double> x = default_radii();
    std::vector<double> k(x.size()), m(x.size());
    for (auto _ : state) {
        gnfw_row(node_alpha, x.data(), x.size(), k.data(), m.data());
        benchmark::DoNotOptimize(k.data());
        benchmark::DoNotOptimize(m.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
    state.counters["radii"] = benchmark::Counter(static_cast<double>(x.size()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_gnfw_row_721)->Unit(benchmark::kMillisecond);

// The same row on every allowed core at once (wall-clock time per row, all
// threads together): 291 rows of it make the default table.
int allowed_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}
BENCHMARK(BM_gnfw_row_721)->Name("BM_gnfw_row_721_threads")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Threads(allowed_cores());

const bool context_set = [] {
    benchmark::AddCustomContext("cores_allowed", std::to_string(allowed_cores()));
    return true;
}();

}  // namespace
