// Reading a parameter file and sizing the grid it describes.
#include "parameters.h"

#include <algorithm>
#include <cinttypes>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "text.h"

namespace tarvolin {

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
        if (n == 0) break;
        line[n] = '\0';
        if (nul) {
            seen.nul_line = line_number;
            supplied = scan_not_text;
            break;
        }
        const int got = std::sscanf(line, "%lf %lf %lf %lf %lf %lf", &p.alpha_min, &p.alpha_max,
                                    &p.alpha_step, &p.x_min, &p.x_max, &p.x_factor);
        supplied = std::max(supplied, got);
        for (int i = 0; i < got; i++) {
            if (seen.first_line[i] == 0) seen.first_line[i] = line_number;
            seen.last_line[i] = line_number;
        }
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
    if (!(q > -9223372036854775808.0 && q < 9223372036854775808.0)) return false;
    n = static_cast<int64_t>(q);
    return true;
}

}  // namespace

std::string size_grid(const grid_parameters& p, grid_size& g) {
    // The ends of the axes must be numbers; a step may be infinite.
    const int ends[4] = {0, 1, 3, 4};
    const double values[6] = {p.alpha_min, p.alpha_max, p.alpha_step, p.x_min, p.x_max, p.x_factor};
    for (int i : ends) {
        if (!std::isfinite(values[i])) {
            return strprintf("%s is %f: the ends of an axis must be finite numbers", parameter_names[i], values[i]);
        }
    }
    for (int i : {2, 5}) {
        if (std::isnan(values[i])) return strprintf("%s is %f: a step must be a number", parameter_names[i], values[i]);
    }
    if (p.alpha_step == 0.0) return "alpha_step is 0: the slope axis would never advance";
    if (p.x_min == 0.0) return "x_min is 0: the radius axis advances by multiplication and would stay at 0";
    if (p.x_factor == 1.0) return "x_factor is 1: the radius axis would never advance";
    if (!(p.x_factor > 0.0)) {
        return strprintf("x_factor is %.17g: the radius factor must be positive", p.x_factor);
    }
    const double ratio = p.x_max / p.x_min;
    // A quotient that overflows or underflows (1e300 / 1e-300) still has a
    // logarithm: the difference of the two ends' logarithms, taken only then,
    // so that every grid whose quotient is a positive finite number keeps the
    // count it has always had. Ends of opposite signs, or an x_max of 0, leave
    // the radius axis nowhere to go.
    const bool same_signs = (p.x_max > 0.0) == (p.x_min > 0.0) && p.x_max != 0.0;
    const bool ratio_lost = !std::isfinite(ratio) || ratio == 0.0;
    if (!(ratio > 0.0) && !(same_signs && ratio_lost)) {
        return strprintf("x_max / x_min is %.17g: it must be positive for the radius axis to reach x_max", ratio);
    }

    // The slack 1.01 counts a node up to a hundredth of a step beyond the axis end.
    const double q_alpha = (p.alpha_max - p.alpha_min) / p.alpha_step + 1.01;
    const double log_ratio = ratio_lost ? std::log(std::fabs(p.x_max)) - std::log(std::fabs(p.x_min)) : std::log(ratio);
    const double log_factor = std::log(p.x_factor);
    const double q_x = log_ratio / log_factor + 1.01;
    // NaN comes only from an infinite step over an axis whose length overflowed.
    if (std::isnan(q_alpha)) {
        return strprintf("alpha_min %.17g, alpha_max %.17g and alpha_step %.17g give no number of slope rows",
                         p.alpha_min, p.alpha_max, p.alpha_step);
    }
    if (std::isnan(q_x)) {
        return strprintf("x_min %.17g, x_max %.17g and x_factor %.17g give no number of radius nodes", p.x_min,
                         p.x_max, p.x_factor);
    }
    if (!to_count(q_alpha, g.n_alpha)) {
        return strprintf("alpha_min %.17g, alpha_max %.17g and alpha_step %.17g give more slope rows than a "
                      "64-bit count holds", p.alpha_min, p.alpha_max, p.alpha_step);
    }
    if (!to_count(q_x, g.n_x)) {
        return strprintf("x_min %.17g, x_max %.17g and x_factor %.17g give more radius nodes than a "
                      "64-bit count holds", p.x_min, p.x_max, p.x_factor);
    }
    if (__builtin_mul_overflow(g.n_alpha, g.n_x, &g.product)) {
        return strprintf("%" PRId64 " slope rows of %" PRId64 " radius nodes are more nodes than a 64-bit "
                      "count holds", g.n_alpha, g.n_x);
    }
    // Two headers and 32 bytes a node must fit a file's signed 64-bit size.
    constexpr int64_t most_nodes = (INT64_MAX - 64) / 32;
    if (g.n_alpha > 0 && g.n_x > 0 && g.product > most_nodes) {
        return strprintf("%" PRId64 " slope rows of %" PRId64 " radius nodes are more nodes than a table file "
                         "holds (at most %" PRId64 ")", g.n_alpha, g.n_x, most_nodes);
    }
    return std::string();
}

std::vector<std::string> empty_grid_warnings(const std::string& name, const grid_parameters& p,
                                             const grid_size& g) {
    std::vector<std::string> w;
    if (g.n_alpha <= 0) {
        w.push_back(strprintf("parameter file %s: alpha_min %.17g, alpha_max %.17g and alpha_step %.17g give %" PRId64
                              " slope rows; the table holds its two headers only",
                              name.c_str(), p.alpha_min, p.alpha_max, p.alpha_step, g.n_alpha));
    }
    if (g.n_x <= 0) {
        w.push_back(strprintf("parameter file %s: x_min %.17g, x_max %.17g and x_factor %.17g give %" PRId64
                              " radius nodes in a row; the table holds its two headers only",
                              name.c_str(), p.x_min, p.x_max, p.x_factor, g.n_x));
    }
    return w;
}

std::string read_parameter_file(std::FILE* in, int open_errno, const std::string& name, grid_parameters& p,
                                std::vector<std::string>& warnings) {
    if (!in) return strprintf("cannot open parameter file %s: %s", name.c_str(), std::strerror(open_errno));
    parameter_scan_notes notes;
    errno = 0;
    const int supplied = scan_parameters(in, p, &notes);
    if (supplied == scan_read_failed) {
        return strprintf("cannot read parameter file %s: %s", name.c_str(), std::strerror(errno != 0 ? errno : EIO));
    }
    if (supplied == scan_not_text) {
        return strprintf("parameter file %s is not a text file: line %" PRId64 " holds a NUL byte", name.c_str(),
                         notes.nul_line);
    }
    if (notes.split_line != 0) {
        warnings.push_back(strprintf("line %" PRId64 " of parameter file %s is longer than 199 characters; "
                                     "its part from character 200 on was read as a line of its own and supplied "
                                     "numbers", notes.split_line, name.c_str()));
    }
    if (supplied < 6) {
        std::string missing;
        for (int i = supplied; i < 6; i++) missing += std::string(missing.empty() ? "" : ", ") + parameter_names[i];
        return strprintf("parameter file %s does not supply %s (each line gives up to six numbers: "
                         "alpha_min alpha_max alpha_step x_min x_max x_factor)", name.c_str(), missing.c_str());
    }
    for (int i = 0; i < 6; i++) {
        if (notes.last_line[i] != notes.first_line[i]) {
            warnings.push_back(strprintf("parameter file %s: line %" PRId64 " sets %s again (first set on line %"
                                         PRId64 "); the last line wins", name.c_str(), notes.last_line[i],
                                         parameter_names[i], notes.first_line[i]));
        }
    }
    return std::string();
}

grid_axes axes_of(const grid_parameters& p, const grid_size& g) {
    return grid_axes{{p.alpha_min, g.n_alpha, p.alpha_step}, {p.x_min, g.n_x, p.x_factor}};
}

}  // namespace tarvolin
