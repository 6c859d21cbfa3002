// The rule's table node against its pow floor, on the nodes a table run
// computes: rows of the default grid in table order, each node once. A node is
// nfwg_kappa and nfwg_dpl at (x, alpha), as the generator calls them; its
// floor is libm's pow called one by one on the same bases, those of every
// theta integral the node takes (its convergence's and its deflection's, the
// radii recorded from the same Romberg integration). Beside them, the same
// powers, block by distinct block (each theta integral's 1000 bases), through
// vector_pow_on on each SIMD path of this CPU. All are timed interleaved,
// round by round; the node goes through the process's pow path
// (TARVOLIN_SIMD; portable is libm).
//
//   taskset -c 2 build/release/bench/rule_node [rounds] [rows]
//
// Prints the median time per node of each, its spread over the rounds, and
// the median (and spread) of the rounds' ratios to the floor.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "e_nfwg.h"
#include "grid_nodes.h"
#include "interleave.h"
#include "vector_pow.h"

using namespace tarvolin;
using bench::node;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::vector<node> nodes = bench::grid_nodes(rows);
    const std::vector<double> sines = bench::rule_sines();
    std::size_t integrals = 0;
    for (const node& n : nodes) integrals += n.radii.size();

    std::vector<bench::contender> contenders = {
        {"node",
         [&] {
             double acc = 0.0;
             for (const node& n : nodes) {
                 acc += nfwg_kappa(n.x, 1.0, 1.0, n.alpha);
                 acc += nfwg_dpl(n.x, 1.0, 1.0, n.alpha) * n.x;
             }
             return acc;
         }},
        {"floor",
         [&] {
             double acc = 0.0;
             for (const node& n : nodes) {
                 const double p = n.alpha - 3.0;
                 for (double y : n.radii) {
                     for (double s : sines) acc += std::pow(s + y, p);
                 }
             }
             return acc;
         }},
    };
    for (simd_path path : {simd_path::avx2, simd_path::avx512}) {
        if (!simd_path_available(path)) continue;
        contenders.push_back({std::string("vector_pow_on ") + simd_path_name(path), [&, path] {
                                  std::vector<double> block(sines.size());
                                  double acc = 0.0;
                                  for (const node& n : nodes) {
                                      const double p = n.alpha - 3.0;
                                      for (double y : n.radii) {
                                          for (std::size_t k = 0; k < sines.size(); k++) block[k] = sines[k] + y;
                                          vector_pow_on(path, block.data(), block.size(), p, block.data());
                                          acc += block[999];
                                      }
                                  }
                                  return acc;
                              }});
    }
    const bench::timings t = bench::interleave(contenders, rounds);
    const double per = 1e3 / static_cast<double>(nodes.size());
    std::printf("rule node on %zu grid nodes in table order (%d rows; %.1f theta integrals per node), "
                "pow path %s, %d interleaved rounds:\n",
                nodes.size(), rows, static_cast<double>(integrals) / nodes.size(), simd_path_name(vector_pow_path()),
                rounds);
    for (std::size_t c = 0; c < contenders.size(); c++) {
        const bench::spread time = bench::spread_of(t.seconds[c]);
        std::printf("  %-20s %.4f ms per node (%.4f .. %.4f)", contenders[c].name.c_str(), time.median * per,
                    time.low * per, time.high * per);
        if (c != 1) {
            const bench::spread ratio = bench::ratio_of(t, c, 1);
            std::printf(", / floor %.3f (%.3f .. %.3f)", ratio.median, ratio.low, ratio.high);
        }
        std::printf("\n");
    }
    return 0;
}
