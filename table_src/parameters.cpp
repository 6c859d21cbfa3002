// Reading a parameter file and sizing the grid it describes.
#include "parameters.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "text.h"

// Turns parameter text into six doubles and those into node counts, in two steps that share only
// the grid_parameters struct. scan_parameters overwrites p piece by piece, so a result below 6
// leaves p only partly set, and size_grid relies on its caller having checked for 6. size_grid
// reports a refusal as text, and g may already hold some counts by then.
int scan_parameters(std::FILE* in, grid_parameters& p, parameter_scan_notes* notes) {
    char line[200];
    int supplied = 0;
    parameter_scan_notes seen;
    int64_t line_number = 1;
    bool continued = false;  // this piece continues a line longer than 199 characters
    for (;;) {
        // One piece as fgets takes it, read by hand to see a NUL byte in it.
        size_t n = 0;
        bool nul = false;
        int c;
        while (n < sizeof line - 1 && (c = std::getc(in)) != EOF) {
            line[n++] = static_cast<char>(c);
            nul = nul || c == '\0';
            if (c == '\n') break;
        }
        // Nothing was read, so the input has ended or failed; a last line without a newline has n
        // > 0 and is still scanned.
        if (n == 0) break;
        line[n] = '\0';
        if (nul) {
            seen.nul_line = line_number;
            supplied = scan_not_text;
            break;
        }
        const int got = std::sscanf(line, "%lf %lf %lf %lf %lf %lf", &p.alpha_min, &p.alpha_max,
                                    &p.alpha_step, &p.x_min, &p.x_max, &p.x_factor);
        // A blank piece makes sscanf return EOF (-1), which the maximum ignores. A line of two
        // numbers after a full one replaces alpha_min and alpha_max, and supplied stays 6.
        supplied = std::max(supplied, got);
        if (continued && got > 0 && seen.split_line == 0) seen.split_line = line_number;
        continued = line[n - 1] != '\n';
        if (!continued) line_number++;
    }
    if (notes) *notes = seen;
    return std::ferror(in) ? scan_read_failed : supplied;
}

namespace {

// Truncates a node count toward zero, refusing what a signed 64-bit count cannot hold.
bool to_count(double q, int64_t& n) {
    // Written as a negated range test so that NaN is refused too; converting an out-of-range
    // double to int64_t is undefined.
    if (!(q > -9223372036854775808.0 && q < 9223372036854775808.0)) return false;
    n = static_cast<int64_t>(q);
    return true;
}

}  // namespace

std::string size_grid(const grid_parameters& p, grid_size& g) {
    const double values[6] = {p.alpha_min, p.alpha_max, p.alpha_step, p.x_min, p.x_max, p.x_factor};
    for (int i = 0; i < 6; i++) {
        if (!std::isfinite(values[i])) {
            return strprintf("%s is %f: every parameter must be a finite number", parameter_names[i], values[i]);
        }
    }
    if (p.alpha_step == 0.0) return "alpha_step is 0: the slope axis would never advance";
    if (p.x_min == 0.0) return "x_min is 0: the radius axis advances by multiplication and would stay at 0";
    if (p.x_factor == 1.0) return "x_factor is 1: the radius axis would never advance";
    if (!(p.x_factor > 0.0)) {
        return strprintf("x_factor is %.17g: the radius factor must be positive", p.x_factor);
    }
    // Two negative ends pass, since only their ratio matters: -1 to -10 gives 10.
    const double ratio = p.x_max / p.x_min;
    if (!(ratio > 0.0)) {
        return strprintf("x_max / x_min is %.17g: it must be positive for the radius axis to reach x_max", ratio);
    }

    // The slack 1.01 counts a node up to a hundredth of a step beyond the axis end.
    const double q_alpha = (p.alpha_max - p.alpha_min) / p.alpha_step + 1.01;
    const double log_ratio = std::log(ratio);
    const double log_factor = std::log(p.x_factor);
    // For x from 1 to 100 by a factor of 10, 2 + 1.01 truncates to 3 nodes: 1, 10, 100. A factor
    // of 0.1 gives -2 + 1.01, hence 0 nodes.
    const double q_x = log_ratio / log_factor + 1.01;
    if (!to_count(q_alpha, g.n_alpha)) {
        return strprintf("alpha_min %.17g, alpha_max %.17g and alpha_step %.17g give more slope rows than a "
                      "64-bit count holds", p.alpha_min, p.alpha_max, p.alpha_step);
    }
    if (!to_count(q_x, g.n_x)) {
        return strprintf("x_min %.17g, x_max %.17g and x_factor %.17g give more radius nodes than a "
                      "64-bit count holds", p.x_min, p.x_max, p.x_factor);
    }
    // Two negative counts give a positive product, so the product's sign alone cannot show an
    // empty grid.
    if (__builtin_mul_overflow(g.n_alpha, g.n_x, &g.product)) {
        return strprintf("%" PRId64 " slope rows of %" PRId64 " radius nodes are more nodes than a 64-bit "
                      "count holds", g.n_alpha, g.n_x);
    }
    return std::string();
}
