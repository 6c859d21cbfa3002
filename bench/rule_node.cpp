// The rule's table node against its pow floor, on the nodes a table run
// computes: rows of the default grid in table order, each node once. A node is
// nfwg_kappa and nfwg_dpl at (x, alpha), as the generator calls them; its
// floor is libm's pow called one by one on the same bases, those of every
// theta integral the node takes (its convergence's and its deflection's, the
// radii recorded from the same Romberg integration). Node and floor are timed
// interleaved, round by round; the node goes through the process's pow path
// (TARVOLIN_POW).
//
//   taskset -c 2 build/release/bench/rule_node [rounds] [rows]
//
// Prints the median time per node and per floor, their spread over the
// rounds, and the median of the rounds' node / floor ratios.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "e_nfwg.h"
#include "interleave.h"
#include "qromo.h"

using namespace tarvolin;

namespace {

struct node {
    double x, alpha;
    std::vector<double> radii;  // of the node's theta integrals
};

double recorded_alpha = 0.0;
std::vector<double>* recorded = nullptr;

// The rule's deflection integrand, recording where it is called.
double recording_integrand(double y) {
    recorded->push_back(y);
    return std::pow(y, 2.0 - recorded_alpha) * surfdens2(y, recorded_alpha);
}

// `rows` slope rows spread evenly over the default grid's 291 (0 to 2.9 by
// 0.01, a running sum), every radius of each (0.001 to 1000 by the factor
// 1.0193734859, a running product), in table order.
std::vector<node> grid_nodes(int rows) {
    std::vector<node> nodes;
    double alpha = 0.0;
    for (int i = 0, kept = 0; i <= 290 && kept < rows; i++, alpha = alpha + 0.01) {
        if (rows > 1 && i != kept * 290 / (rows - 1)) continue;
        kept++;
        double x = 0.001;
        for (int j = 0; j < 721; j++, x = x * 1.0193734859) {
            node n{x, alpha, {x}};
            recorded_alpha = alpha;
            recorded = &n.radii;
            qromo(recording_integrand, 0.0, x);
            nodes.push_back(n);
        }
    }
    return nodes;
}

// The bases of a theta integral at y, in the rule's order: nodes 1000, 1, 2 .. 999.
std::vector<double> rule_sines() {
    std::vector<double> s = {1.0, std::sin(theta_rule::step)};
    double angle = theta_rule::step;
    for (int k = 2; k < 1000; k++) {
        angle = angle + theta_rule::step;
        s.push_back(std::sin(angle));
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::vector<node> nodes = grid_nodes(rows);
    const std::vector<double> sines = rule_sines();
    std::size_t integrals = 0;
    for (const node& n : nodes) integrals += n.radii.size();

    const std::vector<bench::contender> contenders = {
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
    const bench::timings t = bench::interleave(contenders, rounds);
    const bench::spread node = bench::spread_of(t.seconds[0]), floor = bench::spread_of(t.seconds[1]);
    const bench::spread ratio = bench::ratio_of(t, 0, 1);
    const double per = 1e3 / static_cast<double>(nodes.size());
    const char* path = std::getenv("TARVOLIN_POW");
    std::printf("rule node on %zu grid nodes in table order (%d rows; %.1f theta integrals per node), "
                "TARVOLIN_POW=%s, %d interleaved rounds:\n",
                nodes.size(), rows, static_cast<double>(integrals) / nodes.size(), path ? path : "auto", rounds);
    std::printf("  node  %.4f ms (%.4f .. %.4f)\n", node.median * per, node.low * per, node.high * per);
    std::printf("  floor %.4f ms (%.4f .. %.4f)\n", floor.median * per, floor.low * per, floor.high * per);
    std::printf("  node / floor %.3f (%.3f .. %.3f)\n", ratio.median, ratio.low, ratio.high);
    return 0;
}
