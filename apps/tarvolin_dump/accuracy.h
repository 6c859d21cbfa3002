// How far a table's values lie from the profile they stand for.
//
// The table's rule is fixed to the bit, not to the physics: its Simpson step
// is too coarse for the peak of the theta integrand near theta ~ x, so kappa
// and mass drift from the true profile at small x. The references here are
// the true profile's functions (gnfw.h, relative error at most 1e-12),
// compared node by node.
#ifndef TARVOLIN_TOOLS_ACCURACY_H
#define TARVOLIN_TOOLS_ACCURACY_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dump.h"

namespace tarvolin {

// A reference value and a bound on its absolute error.
struct reference_value {
    double value;
    double error;
};

// True convergence kappa(x) = x^(1 - alpha) * integral over [0, pi/2] of
// sin t (x + sin t)^(alpha - 3) dt, for scale radius and characteristic
// convergence 1 (gnfw_kappa). NaN for an x that is not positive and finite.
// The error is NaN (no bound) outside alpha in [-1, 2.999], x in [1e-10, 1e10].
reference_value reference_kappa(double x, double alpha);

// True enclosed-mass value mass(x) = 2 * integral over [0, x] of y kappa(y) dy.
// NaN for an x that is not positive and finite, and where the integral does
// not exist (alpha >= 3); gnfw_mass otherwise, with its error as for kappa.
reference_value reference_mass(double x, double alpha);

// Relative errors of one checked node.
struct accuracy_node {
    int64_t row = 0, node = 0;  // slope row and radius node
    double alpha = 0.0, x = 0.0;
    double kappa_error = 0.0;   // |table - reference| / |reference|; NaN when not comparable
    double mass_error = 0.0;
};

struct accuracy_result {
    int64_t total = 0;    // nodes in the table
    int64_t stride = 1;   // every stride-th slope row and radius node is checked
    std::vector<accuracy_node> nodes;  // the nodes checked, in table order
};

// Errors above this are listed node range by node range.
constexpr double accuracy_threshold = 1e-3;

// Nodes checked when the caller sets no other budget.
constexpr int64_t default_accuracy_nodes = 4000;

// The stride (1, 2, 5, 10, 20, 50, ...) that checks at most `budget` nodes of
// an n_alpha x n_x grid, taking every stride-th row and node plus the last of
// each; 1 when budget is 0 (every node).
int64_t accuracy_stride(int64_t n_alpha, int64_t n_x, int64_t budget);

// Compares the nodes of a consistent table (every node, or a sample of about
// `budget`) with the references, on every core. With `progress` set, a
// progress line goes there, rewritten in place. The table is only read.
accuracy_result check_accuracy(const dump_table& table, const dump_summary& s, int64_t budget,
                               std::FILE* progress);

// Largest relative errors by slope and decade of x, and where they exceed
// accuracy_threshold.
void print_accuracy(std::FILE* out, const dump_table& table, const accuracy_result& r);

}  // namespace tarvolin

#endif
