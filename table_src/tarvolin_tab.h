// The table generator's parameter file and grid.
#ifndef TARVOLIN_TARVOLIN_TAB_H
#define TARVOLIN_TARVOLIN_TAB_H

#include <cstdint>
#include <cstdio>
#include <string>

// The six numbers of a parameter file, in the order they stand on a line.
struct grid_parameters {
    double alpha_min, alpha_max, alpha_step, x_min, x_max, x_factor;
};

// Reads `in` in pieces of at most 199 characters (a line, or part of a longer
// one) and scans each with "%lf %lf %lf %lf %lf %lf": a scan overwrites as many
// leading parameters as it converts, so the last piece that supplies a
// parameter wins. Returns how many leading parameters the file supplied (the
// most any piece converted, 0 to 6), or -1 if reading failed (errno set).
int scan_parameters(std::FILE* in, grid_parameters& p);

// Node counts of the grid: n_alpha slope rows of n_x radius nodes each. Counts
// can be zero or negative (no rows, or no nodes in a row).
struct grid_size {
    int64_t n_alpha;
    int64_t n_x;
    int64_t product;  // n_alpha * n_x, as shown on the console
};

// Sizes the grid from complete parameters. Returns an empty text, or the
// reason the parameters give no grid (naming the parameter at fault).
std::string size_grid(const grid_parameters& p, grid_size& g);

#endif
