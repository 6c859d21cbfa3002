// How far a table's values lie from the profile they stand for.
//
// The table's rule is fixed to the bit, not to the physics: its Simpson step
// is too coarse for the peak of the theta integrand near theta ~ x, so kappa
// and mass drift from the true profile at small x. The references here are
// the true profile's functions (gnfw.h, relative error at most 1e-12),
// compared node by node. An accurate table holds those very functions' values
// at its nodes, so what is measured there is the lookup between the nodes
// (table_lookup), cell by cell.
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

// The node records check_accuracy compares (their index in table order), in
// table order: every stride-th slope row and radius node, and the last of each.
std::vector<int64_t> accuracy_sample(const dump_summary& s, int64_t budget);

// Compares the nodes of a consistent table (every node, or a sample of about
// `budget`) with the references, on every core. With `progress` set, a
// progress line goes there, rewritten in place. The table is only read.
accuracy_result check_accuracy(const dump_table& table, const dump_summary& s, int64_t budget,
                               std::FILE* progress);

// Largest relative errors by slope and decade of x, and where they exceed
// accuracy_threshold.
void print_accuracy(std::FILE* out, const dump_table& table, const accuracy_result& r);

// The lookup's error between the nodes: at the centre of a cell (the mean of
// its two slopes, the geometric mean of its two radii) and the midpoints of
// its edges, kappa and mass from table_lookup against gnfw. The largest
// relative error by band of alpha (lookup_band_width wide) and decade of x, each
// cell counted where its centre lies.
constexpr double lookup_band_width = 0.5;

// The points compared in cell (i, j) of a grid whose node records start at
// `node` (n_x radii a row): the centre first, then the midpoints of its lower
// edges (alpha on row i, x on node j), and of its upper edges in the last
// cell row and column, so that every edge of the grid is met once. Returns
// how many (3 to 5) it put in `points`.
struct cell_point {
    double alpha, x;
};
size_t lookup_cell_points(const table_record* node, int64_t n_x, int64_t i, int64_t j, bool last_row,
                          bool last_column, cell_point* points);

struct lookup_worst {
    double error = 0.0, alpha = 0.0, x = 0.0;  // the largest error and where it is
    bool any = false;
};

struct lookup_accuracy {
    int64_t cells = 0;       // cells of the grid
    int64_t stride = 1;      // every stride-th cell row and column is checked (and the last of each)
    int64_t checked = 0;     // cells checked
    int64_t points = 0;      // points compared
    int64_t not_compared = 0;  // points with no lookup value or no reliable reference
    double alpha_low = 0.0;  // the first band starts here
    int x_low = 0;           // the first decade, 10^x_low
    int bands = 0, decades = 0;
    std::vector<lookup_worst> kappa, mass;  // [band * decades + decade]
    lookup_worst kappa_all, mass_all;
};

// Compares a consistent table's lookup with gnfw over every cell, or over a
// sample of about `budget` cells (0: every cell), on every core; the result
// does not depend on the number of threads. Empty (no cell) when an axis has
// fewer than two nodes. Returns an empty text, or why the table cannot be
// looked up.
std::string check_lookup_accuracy(const dump_table& table, const dump_summary& s, int64_t budget,
                                  std::FILE* progress, lookup_accuracy& r);

void print_lookup_accuracy(std::FILE* out, const dump_table& table, const dump_summary& s,
                           const lookup_accuracy& r);

// What `tarvolin_dump --accuracy` prints: which program's values the table
// holds, then for the rule's table (or one of neither kind) its nodes against
// the references, for an accurate table the lookup between the nodes.
// `budget` is the number of nodes or cells to compare, 0 for all, -1 for the
// default (default_accuracy_nodes nodes, every cell). Returns an empty text,
// or why the accuracy cannot be measured.
std::string report_accuracy(std::FILE* out, const dump_table& table, const dump_summary& s, int64_t budget,
                            std::FILE* progress);

}  // namespace tarvolin

#endif
