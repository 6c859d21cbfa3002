// The table's distance from the true profile.
//
// The references are the profile functions of gnfw.h (relative error at most
// gnfw_error_bound where gnfw_bound_holds, derived in gnfw.cpp), so a table
// value is compared with the profile it stands for, not with the rule that
// made it.
#include "accuracy.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "gnfw.h"

namespace tarvolin {

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Beyond the range of the profile functions' stated bound a reference
// carries no error bound (NaN) and is not compared.
reference_value with_bound(double v, double x, double alpha) {
    return {v, gnfw_bound_holds(x, alpha) ? gnfw_error_bound * std::fabs(v) : not_a_number};
}

}  // namespace

reference_value reference_kappa(double x, double alpha) {
    if (!(x > 0.0) || !std::isfinite(x) || !std::isfinite(alpha)) return {not_a_number, not_a_number};
    return with_bound(gnfw_kappa(x, alpha), x, alpha);
}

reference_value reference_mass(double x, double alpha) {
    if (!(x > 0.0) || !std::isfinite(x) || !std::isfinite(alpha) || alpha >= 3.0) {
        return {not_a_number, not_a_number};
    }
    return with_bound(gnfw_mass(x, alpha), x, alpha);
}

namespace {

double relative_error(double table, const reference_value& ref) {
    if (!std::isfinite(table) || !std::isfinite(ref.value) || !std::isfinite(ref.error)) return not_a_number;
    const double scale = std::fabs(ref.value);
    const double diff = std::fabs(table - ref.value);
    return scale > 0.0 ? diff / scale : diff;
}

// The indices 0, stride, 2 * stride, ... below n, and n - 1.
std::vector<int64_t> sampled(int64_t n, int64_t stride) {
    std::vector<int64_t> v;
    for (int64_t k = 0; k < n; k += stride) v.push_back(k);
    if (n > 0 && v.back() != n - 1) v.push_back(n - 1);
    return v;
}

int64_t sampled_count(int64_t n, int64_t stride) {
    if (n <= 0) return 0;
    const int64_t c = (n - 1) / stride + 1;
    return (n - 1) % stride == 0 ? c : c + 1;
}

}  // namespace

int64_t accuracy_stride(int64_t n_alpha, int64_t n_x, int64_t budget) {
    if (budget <= 0) return 1;
    const int64_t longest = std::max(n_alpha, n_x);
    static const int64_t mantissas[3] = {1, 2, 5};
    for (int64_t decade = 1;; decade *= 10) {
        for (int64_t m : mantissas) {
            const int64_t stride = m * decade;
            const int64_t rows = sampled_count(n_alpha, stride), nodes = sampled_count(n_x, stride);
            if (rows * nodes <= budget || stride >= longest) return stride;
        }
    }
}

accuracy_result check_accuracy(const dump_table& t, const dump_summary& s, int64_t budget, std::FILE* progress) {
    accuracy_result r;
    r.total = s.announced;
    r.stride = accuracy_stride(s.slope.nodes, s.radius.nodes, budget);
    for (int64_t i : sampled(s.slope.nodes, r.stride)) {
        for (int64_t j : sampled(s.radius.nodes, r.stride)) {
            const table_record& rec = table_node(t.records, i, j);
            accuracy_node n;
            n.row = i;
            n.node = j;
            n.alpha = rec.alpha;
            n.x = rec.x;
            r.nodes.push_back(n);
        }
    }

    const int64_t count = static_cast<int64_t>(r.nodes.size());
    std::atomic<int64_t> done{0};
    int64_t shown = -1;  // percentage last shown, guarded by the critical section
    // Nodes are independent and each result lands in its own slot, so the
    // report does not depend on the number of threads.
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < count; k++) {
        accuracy_node& n = r.nodes[static_cast<size_t>(k)];
        const table_record& rec = table_node(t.records, n.row, n.node);
        n.kappa_error = relative_error(rec.kappa, reference_kappa(rec.x, rec.alpha));
        n.mass_error = relative_error(rec.mass, reference_mass(rec.x, rec.alpha));
        const int64_t finished = ++done;
        if (progress) {
            const int64_t percent = finished * 100 / count;
#pragma omp critical(accuracy_progress)
            if (percent > shown) {
                shown = percent;
                std::fprintf(progress, "Checking accuracy: %" PRId64 " of %" PRId64 " nodes\r", finished, count);
                std::fflush(progress);
            }
        }
    }
    if (progress && count > 0) {
        std::fprintf(progress, "\n");
        std::fflush(progress);
    }
    return r;
}

namespace {

// Decade of a positive x: 10^d <= x < 10^(d+1), with a little slack so that a
// running product that lands a few ulps below a power of ten counts in the
// decade it stands for.
int decade_of(double x) { return static_cast<int>(std::floor(std::log10(x) + 1e-9)); }

// Largest of the comparable errors; NaN when there is none.
struct largest {
    double value = not_a_number;
    void add(double e) {
        if (!std::isnan(e) && (std::isnan(value) || e > value)) value = e;
    }
};

// Slopes and radii as labels: ten significant digits show a slope as the
// step made it (0.3, not the running sum's 0.30000000000000004).
std::string label(double v, int digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string error_text(double e) {
    if (std::isnan(e)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1e", e);
    return buf;
}

void print_grid(std::FILE* out, const accuracy_result& r, bool kappa) {
    std::vector<int64_t> rows;
    std::map<int64_t, double> row_alpha;
    std::vector<int> decades;
    for (const accuracy_node& n : r.nodes) {
        if (rows.empty() || rows.back() != n.row) rows.push_back(n.row), row_alpha[n.row] = n.alpha;
        if (n.x > 0.0 && std::isfinite(n.x)) decades.push_back(decade_of(n.x));
    }
    std::sort(decades.begin(), decades.end());
    decades.erase(std::unique(decades.begin(), decades.end()), decades.end());

    std::map<std::pair<int64_t, int>, largest> cell;
    std::map<int64_t, largest> by_row;
    std::map<int, largest> by_decade;
    largest all;
    for (const accuracy_node& n : r.nodes) {
        const double e = kappa ? n.kappa_error : n.mass_error;
        by_row[n.row].add(e);
        all.add(e);
        if (n.x > 0.0 && std::isfinite(n.x)) {
            cell[{n.row, decade_of(n.x)}].add(e);
            by_decade[decade_of(n.x)].add(e);
        }
    }

    size_t width = 5;  // "alpha"
    for (int64_t row : rows) width = std::max(width, label(row_alpha[row], 10).size());
    std::fprintf(out, "Largest relative error of %s, by slope and decade of x (column 1e-02 holds 0.01 <= x < 0.1):\n",
                 kappa ? "kappa" : "mass");
    std::fprintf(out, "  %*s", static_cast<int>(width), "alpha");
    for (int d : decades) {
        char head[16];
        std::snprintf(head, sizeof head, "1e%+03d", d);
        std::fprintf(out, " %8s", head);
    }
    std::fprintf(out, " %8s\n", "all x");
    for (int64_t row : rows) {
        std::fprintf(out, "  %*s", static_cast<int>(width), label(row_alpha[row], 10).c_str());
        for (int d : decades) {
            auto it = cell.find({row, d});
            std::fprintf(out, " %8s", error_text(it == cell.end() ? not_a_number : it->second.value).c_str());
        }
        std::fprintf(out, " %8s\n", error_text(by_row[row].value).c_str());
    }
    std::fprintf(out, "  %*s", static_cast<int>(width), "all");
    for (int d : decades) std::fprintf(out, " %8s", error_text(by_decade[d].value).c_str());
    std::fprintf(out, " %8s\n", error_text(all.value).c_str());
}

// Per slope row, the runs of neighbouring checked nodes whose error exceeds
// the threshold.
void print_excess(std::FILE* out, const accuracy_result& r, bool kappa) {
    const char* name = kappa ? "kappa" : "mass";
    bool any = false;
    size_t k = 0;
    while (k < r.nodes.size()) {
        const int64_t row = r.nodes[k].row;
        const double alpha = r.nodes[k].alpha;
        int64_t checked = 0, above = 0;
        std::string runs;
        bool in_run = false;
        double run_first = 0.0, run_last = 0.0;
        auto close_run = [&]() {
            if (!in_run) return;
            runs += runs.empty() ? "x " : "; x ";
            runs += label(run_first, 6);
            if (run_last != run_first) runs += " to " + label(run_last, 6);
            in_run = false;
        };
        for (; k < r.nodes.size() && r.nodes[k].row == row; k++) {
            const accuracy_node& n = r.nodes[k];
            checked++;
            const double e = kappa ? n.kappa_error : n.mass_error;
            if (e > accuracy_threshold) {
                if (!in_run) run_first = n.x;
                run_last = n.x;
                in_run = true;
                above++;
            } else {
                close_run();
            }
        }
        close_run();
        if (above == 0) continue;
        any = true;
        std::fprintf(out, "  %s, alpha %s: %" PRId64 " of %" PRId64 " nodes: %s\n", name, label(alpha, 10).c_str(),
                     above, checked, runs.c_str());
    }
    if (!any) std::fprintf(out, "  %s: nowhere\n", name);
}

}  // namespace

void print_accuracy(std::FILE* out, const dump_table& t, const accuracy_result& r) {
    std::fprintf(out, "Accuracy of %s against the true profile (gnfw, relative error at most 1e-12)\n",
                 t.path.c_str());
    if (r.stride == 1) {
        std::fprintf(out, "Nodes checked: %zu of %" PRId64 "\n", r.nodes.size(), r.total);
    } else {
        std::fprintf(out, "Nodes checked: %zu of %" PRId64 " (the slope rows and radius nodes whose index is a "
                     "multiple of %" PRId64 ", and the last of each)\n", r.nodes.size(), r.total, r.stride);
    }
    if (r.nodes.empty()) return;
    int64_t incomparable = 0;
    for (const accuracy_node& n : r.nodes) {
        if (std::isnan(n.kappa_error) || std::isnan(n.mass_error)) incomparable++;
    }
    if (incomparable > 0) {
        std::fprintf(out, "Not compared at %" PRId64 " node%s: a non-finite table value, or no reliable reference\n",
                     incomparable, incomparable == 1 ? "" : "s");
    }
    std::fprintf(out, "\n");
    print_grid(out, r, true);
    std::fprintf(out, "\n");
    print_grid(out, r, false);
    std::fprintf(out, "\nRelative error above %s:\n", error_text(accuracy_threshold).c_str());
    print_excess(out, r, true);
    print_excess(out, r, false);
}

}  // namespace tarvolin
