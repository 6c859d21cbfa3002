// The parameter file of a table and the size of the grid it describes.
#ifndef TARVOLIN_PARAMETERS_H
#define TARVOLIN_PARAMETERS_H

#include <cstdint>
#include <cstdio>
#include <string>

// The six numbers of a parameter file, in the order they stand on a line.
struct grid_parameters {
    double alpha_min, alpha_max, alpha_step, x_min, x_max, x_factor;
};

// Their names, in the same order, for messages.
constexpr const char* parameter_names[6] = {"alpha_min", "alpha_max", "alpha_step",
                                            "x_min",     "x_max",     "x_factor"};

// What a scan of a parameter file noticed besides the parameters.
struct parameter_scan_notes {
    // Line (from 1) holding the first NUL byte, or 0: no text file holds one,
    // so reading stops there.
    int64_t nul_line = 0;
    // First line longer than 199 characters whose second or later piece
    // converted a number, or 0: such a line sets parameters from the middle of
    // its text, which is rarely what its author meant.
    int64_t split_line = 0;
};

// Results of scan_parameters other than a count of parameters.
constexpr int scan_read_failed = -1;
constexpr int scan_not_text = -2;

// Reads `in` in pieces of at most 199 characters (a line, or part of a longer
// one) and scans each with "%lf %lf %lf %lf %lf %lf": a scan overwrites as many
// leading parameters as it converts, so the last piece that supplies a
// parameter wins. Returns how many leading parameters the file supplied (the
// most any piece converted, 0 to 6), scan_read_failed if reading failed (errno
// set), or scan_not_text at a NUL byte (its line in notes->nul_line).
int scan_parameters(std::FILE* in, grid_parameters& p, parameter_scan_notes* notes = nullptr);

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
