// Cost of the pieces of one table node. A node of nonzero radius takes one
// theta integral for the convergence and 81 for the deflection, each of 1000
// pow calls: the 82,000 pow calls of a node are the floor no bit-exact build
// could go below before the vector pow. A whole node against its floor, on
// distinct grid-order nodes, is bench/rule_node's.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "e_nfwg.h"
#include "literal_rule.h"

using namespace tarvolin;

namespace {

constexpr double node_x = 0.7;
constexpr double node_alpha = 1.3;

void BM_theta_literal(benchmark::State& state) {
    double x = node_x;
    for (auto _ : state) benchmark::DoNotOptimize(literal_surfdens2(x, node_alpha));
}
BENCHMARK(BM_theta_literal);

void BM_theta_tabled(benchmark::State& state) {
    double x = node_x;
    for (auto _ : state) benchmark::DoNotOptimize(surfdens2(x, node_alpha));
}
BENCHMARK(BM_theta_tabled);

// 1000 pow calls on the inputs of one theta integral.
void BM_pow_1000(benchmark::State& state) {
    double bases[1000];
    for (int k = 0; k < 1000; k++) bases[k] = std::sin(0.0015707800000000001 * (k + 1)) + node_x;
    const double p = node_alpha - 3.0;
    for (auto _ : state) {
        double acc = 0.0;
        for (int k = 0; k < 1000; k++) acc += std::pow(bases[k], p);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_pow_1000);

// The 82,000 pow calls of one node: the bases of the convergence's theta
// integral at x and of the deflection's 81 sample radii.
void BM_pow_node_floor(benchmark::State& state) {
    std::vector<double> bases;
    std::vector<double> radii = {node_x};
    for (int k = 0; k < 81; k++) radii.push_back(node_x * (k + 0.5) / 81.0);
    for (double y : radii) {
        for (int k = 0; k < 1000; k++) bases.push_back(std::sin(0.0015707800000000001 * (k + 1)) + y);
    }
    const double p = node_alpha - 3.0;
    for (auto _ : state) {
        double acc = 0.0;
        for (double b : bases) acc += std::pow(b, p);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_pow_node_floor)->Unit(benchmark::kMillisecond);

// The same floor on one thread and on every core at once (wall-clock time per
// node, all threads together): how far this machine lets independent pow work scale,
// the ceiling for the speed-up of a parallel run.
const int every_core = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
BENCHMARK(BM_pow_node_floor)->Name("BM_pow_node_floor_threads")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Threads(1)->Threads(every_core);

void BM_deflection(benchmark::State& state) {
    double x = node_x;
    for (auto _ : state) benchmark::DoNotOptimize(nfwg_dpl(x, 1.0, 1.0, node_alpha));
}
BENCHMARK(BM_deflection)->Unit(benchmark::kMillisecond);

}  // namespace
