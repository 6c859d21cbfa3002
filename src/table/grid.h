// The walk over a grid in table order.
//
// Slope row i holds the slope alpha_min with alpha_step added i times in
// succession (a running sum, not alpha_min + i * alpha_step), and radius node j
// of every row the radius x_min multiplied j times in succession by x_factor (a
// running product restarted at x_min in each row, not x_min * x_factor^j). The
// table records carry exactly these values, so every generator and every check
// of a table walks the grid through this one type.
#ifndef TARVOLIN_GRID_H
#define TARVOLIN_GRID_H

#include <cstdint>

namespace tarvolin {

// One axis: its first value, its node count (0 or less: no node) and its
// step (added, slope axis) or factor (multiplied, radius axis).
struct grid_axis {
    double start;
    int64_t count;
    double step;
};

// A grid: n_alpha slope rows of n_x radius nodes.
struct grid_axes {
    grid_axis alpha;
    grid_axis x;
};

// Nodes in the grid: alpha.count * x.count, or 0 when either count is 0 or
// less (or the product overflows, which a sized grid never does).
int64_t node_count(const grid_axes& a);

// One node of the walk.
struct grid_node {
    int64_t index;  // in table order, from 0: node record 2 + index
    int64_t row;    // slope row i
    int64_t column; // radius node j
    double alpha;
    double x;
};

// A cursor over the nodes in table order:
//   for (grid_walk w(axes); !w.done(); w.advance()) use(w.node());
class grid_walk {
public:
    explicit grid_walk(const grid_axes& axes);
    bool done() const { return node_.index >= total_; }
    const grid_node& node() const { return node_; }
    void advance();

private:
    grid_axes axes_;
    int64_t total_;
    grid_node node_;
};

// Calls f(node) for every node in table order.
template <class F>
void for_each_node(const grid_axes& axes, F&& f) {
    for (grid_walk w(axes); !w.done(); w.advance()) f(w.node());
}

}  // namespace tarvolin

#endif
