// Grid-order nodes of the rule as a table run computes them, with the radii
// of every theta integral each takes (recorded from the same Romberg
// integration), and the rule's sines: the inputs of the benchmarks that time
// nodes and their powers on distinct data.
#ifndef TARVOLIN_BENCH_GRID_NODES_H
#define TARVOLIN_BENCH_GRID_NODES_H

#include <cmath>
#include <vector>

#include "e_nfwg.h"
#include "qromo.h"

namespace tarvolin::bench {

namespace grid_nodes_detail {
inline double recorded_alpha = 0.0;
inline std::vector<double>* recorded = nullptr;

// The rule's deflection integrand, recording where it is called.
inline double recording_integrand(double y) {
    recorded->push_back(y);
    return std::pow(y, 2.0 - recorded_alpha) * surfdens2(y, recorded_alpha);
}
}  // namespace grid_nodes_detail

struct node {
    double x, alpha;
    std::vector<double> radii;  // of the node's theta integrals
};

// `rows` slope rows spread evenly over the default grid's 291 (0 to 2.9 by
// 0.01, a running sum), every radius of each (0.001 to 1000 by the factor
// 1.0193734859, a running product), in table order.
inline std::vector<node> grid_nodes(int rows) {
    std::vector<node> nodes;
    double alpha = 0.0;
    for (int i = 0, kept = 0; i <= 290 && kept < rows; i++, alpha = alpha + 0.01) {
        if (rows > 1 && i != kept * 290 / (rows - 1)) continue;
        kept++;
        double x = 0.001;
        for (int j = 0; j < 721; j++, x = x * 1.0193734859) {
            node n{x, alpha, {x}};
            grid_nodes_detail::recorded_alpha = alpha;
            grid_nodes_detail::recorded = &n.radii;
            qromo(grid_nodes_detail::recording_integrand, 0.0, x);
            nodes.push_back(n);
        }
    }
    return nodes;
}

// The bases of a theta integral at y, in the rule's order: nodes 1000, 1, 2 .. 999.
inline std::vector<double> rule_sines() {
    std::vector<double> s = {1.0, std::sin(theta_rule::step)};
    double angle = theta_rule::step;
    for (int k = 2; k < 1000; k++) {
        angle = angle + theta_rule::step;
        s.push_back(std::sin(angle));
    }
    return s;
}

}  // namespace tarvolin::bench

#endif
