// The parameter file of a table and the size of the grid it describes.
#ifndef TARVOLIN_PARAMETERS_H
#define TARVOLIN_PARAMETERS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "grid.h"

namespace tarvolin {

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
    // For each parameter, the first and the last line (from 1) that set it, 0
    // for none. A later line setting a parameter again overrides the earlier
    // one, which may well be a mistake.
    int64_t first_line[6] = {0, 0, 0, 0, 0, 0};
    int64_t last_line[6] = {0, 0, 0, 0, 0, 0};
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

// Reads the parameter file `name`, opened as `in` (null, with `open_errno`,
// if it could not be opened): the six parameters of a file that can be read,
// is text and supplies all six. Returns an empty text, or the reason the file
// is refused, naming it. Appends to `warnings` what the file holds that is
// likely a mistake though it is read: a line longer than 199 characters read
// in pieces, a parameter that a later line sets again.
std::string read_parameter_file(std::FILE* in, int open_errno, const std::string& name, grid_parameters& p,
                                std::vector<std::string>& warnings);

// Node counts of the grid: n_alpha slope rows of n_x radius nodes each. Counts
// can be zero or negative (no rows, or no nodes in a row).
struct grid_size {
    int64_t n_alpha;
    int64_t n_x;
    int64_t product;  // n_alpha * n_x, as shown on the console
};

// Sizes the grid from complete parameters: each count is its number of steps
// plus 1.01, truncated toward zero, the radius steps being
// log(x_max / x_min) / log(x_factor), or (log|x_max| - log|x_min|) /
// log(x_factor) where the quotient overflows or underflows. Returns an empty
// text, or the reason the parameters give no grid (naming the parameter at
// fault): an axis end that is not finite, a step of 0 or NaN, a radius factor
// of 1 or not positive, radius ends of opposite signs or an x_max of 0, a
// count or node count beyond 64 bits or a table larger than a file can be. An
// infinite step or factor is no fault: it gives an axis of one node (its step
// is never taken).
std::string size_grid(const grid_parameters& p, grid_size& g);

// Warnings for a grid without nodes (a count of 0 or less), naming the count
// and the parameters that give it, for the parameter file `name`; none for a
// grid with nodes.
std::vector<std::string> empty_grid_warnings(const std::string& name, const grid_parameters& p, const grid_size& g);

// The axes a parameter file and its sizing describe.
grid_axes axes_of(const grid_parameters& p, const grid_size& g);

}  // namespace tarvolin

#endif
