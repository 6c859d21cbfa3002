/*
 * Steps through a grid with the radius varying fastest, updating slope and radius from the
 * previous node's values.
 */
#include "grid.h"

namespace tarvolin {

int64_t node_count(const grid_axes& a) {
    int64_t n = 0;
    // The signs are tested before the product because counts of -2 and -3 would give 6 nodes.
    if (a.alpha.count <= 0 || a.x.count <= 0 || __builtin_mul_overflow(a.alpha.count, a.x.count, &n)) return 0;
    return n;
}

grid_walk::grid_walk(const grid_axes& axes)
    : axes_(axes), total_(node_count(axes)), node_{0, 0, 0, axes.alpha.start, axes.x.start} {}

void grid_walk::advance() {
    node_.index++;
    if (++node_.column == axes_.x.count) {
        node_.column = 0;
        node_.row++;
        node_.alpha = node_.alpha + axes_.alpha.step;
        node_.x = axes_.x.start;
    } else {
        node_.x = axes_.x.step * node_.x;
    }
}

}  // namespace tarvolin
