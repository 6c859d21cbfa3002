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
#include <optional>
#include <string>

#include "gnfw.h"
#include "table_lookup.h"

namespace tarvolin {

namespace {

// Serves as the mark for "no value", "no bound" and "not comparable". Every ordered comparison
// with it is false, so the code below tests for it with isnan or isfinite rather than with == or
// <.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Beyond the range of the profile functions' stated bound a reference
// carries no error bound (NaN) and is not compared.
reference_value with_bound(double v, double x, double alpha) {
    // The bound is absolute, so it grows with the value: a relative bound of 1e-12 on v = 2 would
    // give 2e-12. The fabs keeps it non-negative whatever the sign of v.
    return {v, gnfw_bound_holds(x, alpha) ? gnfw_error_bound * std::fabs(v) : not_a_number};
}

}  // namespace

reference_value reference_kappa(double x, double alpha) {
    // Written as !(x > 0.0) because that also catches a NaN x, which x <= 0.0 would let through to
    // the profile function.
    if (!(x > 0.0) || !std::isfinite(x) || !std::isfinite(alpha)) return {not_a_number, not_a_number};
    return with_bound(gnfw_kappa(x, alpha), x, alpha);
}

reference_value reference_mass(double x, double alpha) {
    // The slope limit is tested before the call, so gnfw_mass is not asked for an integral that
    // does not exist. reference_kappa has no such limit, and there a steep slope loses only its
    // error bound.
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
    // A reference of exactly zero has no relative scale, so the absolute difference is returned
    // instead of a division by zero.
    return scale > 0.0 ? diff / scale : diff;
}

// The indices 0, stride, 2 * stride, ... below n, and n - 1.
std::vector<int64_t> sampled(int64_t n, int64_t stride) {
    // The stride must be positive or the loop would not advance. With n = 12 and stride 5 the
    // result is 0, 5, 10, 11; with n = 11 it is 0, 5, 10, because the last index is already there
    // and is not added twice.
    std::vector<int64_t> v;
    for (int64_t k = 0; k < n; k += stride) v.push_back(k);
    // The test of n comes first because v is empty for n <= 0, and back() on an empty vector is
    // undefined.
    if (n > 0 && v.back() != n - 1) v.push_back(n - 1);
    return v;
}

// The size of sampled(n, stride) without building it, so the two must change together. For n = 12
// and stride 5, 11 / 5 + 1 gives 3 multiples, and the remainder 1 adds the last index, which makes
// 4.
int64_t sampled_count(int64_t n, int64_t stride) {
    if (n <= 0) return 0;
    const int64_t c = (n - 1) / stride + 1;
    return (n - 1) % stride == 0 ? c : c + 1;
}

// "Checking accuracy: N of TOTAL UNIT", rewritten in place at each whole
// percentage, from any thread; a newline when done. Nothing without a file.
class progress_line {
public:
    // Only the pointer to the unit text is kept, so the text must outlive the object; the callers
    // pass string literals.
    progress_line(std::FILE* out, int64_t total, const char* unit) : out_(out), total_(total), unit_(unit) {}
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    // Ends the line that step() leaves open with a carriage return, so the object's scope decides
    // when later output may start on a fresh line. With a total of zero no step was shown and no
    // newline is due.
    ~progress_line() {
        if (out_ && total_ > 0) {
            std::fprintf(out_, "\n");
            std::fflush(out_);
        }
    }
    void step() {
        // The atomic increment gives each caller its own count, so no two threads report the same
        // number of finished items.
        const int64_t finished = ++done_;
        if (!out_) return;
        // The division needs a total above zero, which holds because step() is called once per
        // item of a loop over that total. For 4000 nodes the figure first reaches 1 at node 40.
        const int64_t percent = finished * 100 / total_;
#pragma omp critical(accuracy_progress)
        // Threads can reach this section out of order. One that arrives late with a smaller
        // percentage is dropped, so the line never runs backwards. Starting shown_ at -1 lets the
        // first step show even at 0 percent.
        if (percent > shown_) {
            shown_ = percent;
            // The closing carriage return puts the cursor back at the start for the next rewrite.
            // The count only grows from one rewrite to the next, so new text is never shorter than
            // the old and needs no padding.
            std::fprintf(out_, "Checking accuracy: %" PRId64 " of %" PRId64 " %s\r", finished, total_, unit_);
            std::fflush(out_);
        }
    }

private:
    std::FILE* out_;
    int64_t total_;
    const char* unit_;
    std::atomic<int64_t> done_{0};
    int64_t shown_ = -1;  // percentage last shown, guarded by the critical section
};

}  // namespace

// Tries the strides in rising order and returns the first that fits, which is therefore the finest
// allowed. For a 100 x 100 grid and a budget of 4000, stride 1 gives 10000 nodes; stride 2 gives
// 51 per axis, so 2601, and is taken.
int64_t accuracy_stride(int64_t n_alpha, int64_t n_x, int64_t budget) {
    if (budget <= 0) return 1;
    const int64_t longest = std::max(n_alpha, n_x);
    static const int64_t mantissas[3] = {1, 2, 5};
    for (int64_t decade = 1;; decade *= 10) {
        for (int64_t m : mantissas) {
            const int64_t stride = m * decade;
            const int64_t rows = sampled_count(n_alpha, stride), nodes = sampled_count(n_x, stride);
            // The second condition guarantees an end. Once the stride reaches the longer axis,
            // each axis is down to its first and last index, and a larger stride changes nothing.
            // A budget below 4 can therefore be exceeded, by up to four nodes in total.
            if (rows * nodes <= budget || stride >= longest) return stride;
        }
    }
}

std::vector<int64_t> accuracy_sample(const dump_summary& s, int64_t budget) {
    const int64_t stride = accuracy_stride(s.slope.nodes, s.radius.nodes, budget);
    std::vector<int64_t> v;
    // Rows in the outer loop and radii in the inner one make the indices ascend, which keeps each
    // row's nodes together. print_grid and print_excess depend on that grouping.
    for (int64_t i : sampled(s.slope.nodes, stride)) {
        for (int64_t j : sampled(s.radius.nodes, stride)) v.push_back(i * s.radius.nodes + j);
    }
    return v;
}

accuracy_result check_accuracy(const dump_table& t, const dump_summary& s, int64_t budget, std::FILE* progress) {
    accuracy_result r;
    r.total = s.announced;
    // Computed from the same arguments as inside accuracy_sample, so the stride reported is the
    // one the sample was taken with.
    r.stride = accuracy_stride(s.slope.nodes, s.radius.nodes, budget);
    for (int64_t k : accuracy_sample(s, budget)) {
        const table_record& rec = node_record(t, k);
        accuracy_node n;
        // Undoes the row * radii + node numbering of accuracy_sample: with 50 radii, k = 120 is
        // row 2, node 20. A sampled index exists only when there are radii, so the divisor is not
        // zero.
        n.row = k / s.radius.nodes;
        n.node = k % s.radius.nodes;
        n.alpha = rec.alpha;
        n.x = rec.x;
        // The list is filled completely before the parallel loop starts. The threads hold
        // references into it, and growing it there would invalidate them.
        r.nodes.push_back(n);
    }

    const int64_t count = static_cast<int64_t>(r.nodes.size());
    progress_line shown(progress, count, "nodes");
    // Nodes are independent and each result lands in its own slot, so the
    // report does not depend on the number of threads.
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < count; k++) {
        accuracy_node& n = r.nodes[static_cast<size_t>(k)];
        const table_record& rec = table_node(t.records, n.row, n.node);
        n.kappa_error = relative_error(rec.kappa, reference_kappa(rec.x, rec.alpha));
        n.mass_error = relative_error(rec.mass, reference_mass(rec.x, rec.alpha));
        shown.step();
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
    // Starts as NaN rather than 0, so that "nothing comparable" stays distinct from an error of
    // exactly zero.
    double value = not_a_number;
    void add(double e) {
        // The isnan(value) test admits the first error; without it e > NaN would be false and the
        // value would stay NaN for good.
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

// Two significant digits keep an entry short enough for the 8-character columns: 0.00123 becomes
// 1.2e-03.
std::string error_text(double e) {
    if (std::isnan(e)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1e", e);
    return buf;
}

// Works in two passes over the nodes: the first finds which slope rows and decades occur, the
// second gathers the largest error per cell, row and decade. The layout thus follows the nodes
// checked, and a decade without any gets no column.
void print_grid(std::FILE* out, const accuracy_result& r, bool kappa) {
    std::vector<int64_t> rows;
    std::map<int64_t, double> row_alpha;
    std::vector<int> decades;
    for (const accuracy_node& n : r.nodes) {
        // Comparing with the last row alone is enough to avoid duplicates, because the nodes come
        // in table order.
        if (rows.empty() || rows.back() != n.row) rows.push_back(n.row), row_alpha[n.row] = n.alpha;
        // A radius that is not positive and finite has no logarithm to place it by. Its errors are
        // NaN anyway, since the references refuse it, so leaving it out of the decades hides no
        // figure.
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
        // The width of 3 includes the sign, so the exponent has at least two digits: -2 gives
        // 1e-02 and 1 gives 1e+01.
        std::snprintf(head, sizeof head, "1e%+03d", d);
        std::fprintf(out, " %8s", head);
    }
    std::fprintf(out, " %8s\n", "all x");
    for (int64_t row : rows) {
        std::fprintf(out, "  %*s", static_cast<int>(width), label(row_alpha[row], 10).c_str());
        for (int d : decades) {
            // A row need not have a node in every decade that others have. Such a gap is passed on
            // as NaN and prints as "-", as does a cell whose errors were all NaN.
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
    // One turn handles one slope row. The inner loop moves k on, and it takes at least one node
    // since the row number was read from node k itself, so the outer loop ends.
    while (k < r.nodes.size()) {
        const int64_t row = r.nodes[k].row;
        const double alpha = r.nodes[k].alpha;
        int64_t checked = 0, above = 0;
        std::string runs;
        bool in_run = false;
        double run_first = 0.0, run_last = 0.0;
        // Turns the open run into text and does nothing when none is open, so it can be called
        // after every node below the threshold. A run of a single radius prints once, without
        // "to".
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
            // NaN fails this test, so a node that could not be compared ends a run but still
            // counts as checked. In a sampled table, neighbours are the nearest checked nodes, and
            // a range says nothing about the nodes skipped inside it.
            if (e > accuracy_threshold) {
                if (!in_run) run_first = n.x;
                run_last = n.x;
                in_run = true;
                above++;
            } else {
                close_run();
            }
        }
        // Closes a run that reaches the row's last node. Errors 2e-3, 3e-3, 5e-4, 2e-3 at x =
        // 0.001 to 0.004 give "3 of 4 nodes: x 0.001 to 0.002; x 0.004".
        close_run();
        if (above == 0) continue;
        any = true;
        std::fprintf(out, "  %s, alpha %s: %" PRId64 " of %" PRId64 " nodes: %s\n", name, label(alpha, 10).c_str(),
                     above, checked, runs.c_str());
    }
    if (!any) std::fprintf(out, "  %s: nowhere\n", name);
}

}  // namespace

void print_accuracy(std::FILE* out, const dump_table&, const accuracy_result& r) {
    if (r.stride == 1) {
        std::fprintf(out, "Nodes checked: %zu of %" PRId64 "\n", r.nodes.size(), r.total);
    } else {
        std::fprintf(out, "Nodes checked: %zu of %" PRId64 " (the slope rows and radius nodes whose index is a "
                     "multiple of %" PRId64 ", and the last of each)\n", r.nodes.size(), r.total, r.stride);
    }
    if (r.nodes.empty()) return;
    int64_t incomparable = 0;
    for (const accuracy_node& n : r.nodes) {
        // A node counts once even if both quantities fail. If only one does, the other still
        // enters its own grid below.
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

size_t lookup_cell_points(const table_record* node, int64_t n_x, int64_t i, int64_t j, bool last_row,
                          bool last_column, cell_point* p) {
    // a and b are opposite corners of the cell, which is enough because a row shares its slope and
    // a column its radius. The caller must keep i and j below the last row and column, or b would
    // lie outside the grid.
    const table_record& a = node[i * n_x + j];
    const table_record& b = node[(i + 1) * n_x + j + 1];
    const double alpha = 0.5 * (a.alpha + b.alpha);
    // The geometric mean is the midpoint in log x: radii 0.01 and 0.04 give 0.02.
    const double x = std::sqrt(a.x * b.x);
    size_t n = 0;
    // The centre has to stay first, since check_lookup_accuracy places the whole cell by p[0].
    p[n++] = {alpha, x};
    p[n++] = {alpha, a.x};
    p[n++] = {a.alpha, x};
    // An upper edge is the lower edge of the next cell, so it is added only where no next cell
    // exists. On a grid of 3 x 3 nodes, the 4 cells give 12 points plus 2 for each outer side: 4
    // centres and 12 edges, each once.
    if (last_row) p[n++] = {b.alpha, x};
    if (last_column) p[n++] = {alpha, b.x};
    return n;
}

namespace {

// The worst of one cell row's cells, by slot; a tie keeps the first in table
// order, so that merging the rows in order gives the same result on any
// number of threads.
void note(lookup_worst& w, double e, double alpha, double x) {
    // The any flag lets a first error of zero be recorded. The caller passes finite errors only,
    // so the comparison is not upset by NaN.
    if (!w.any || e > w.error) w = {e, alpha, x, true};
}

// A slot without any point never replaces one with a point, and on equal errors the earlier one
// stays.
void merge(lookup_worst& w, const lookup_worst& o) {
    if (o.any && (!w.any || o.error > w.error)) w = o;
}

}  // namespace

std::string check_lookup_accuracy(const dump_table& t, const dump_summary& s, int64_t budget, std::FILE* progress,
                                  lookup_accuracy& r) {
    // Cleared first, so neither a refusal nor a grid without cells leaves figures of an earlier
    // check behind.
    r = lookup_accuracy{};
    std::string refused;
    const std::optional<table_lookup> lookup = table_lookup::over(t.records.data(), t.records.size(), refused);
    if (!lookup) return "the table cannot be looked up: " + refused;
    const int64_t n_a = s.slope.nodes, n_x = s.radius.nodes;
    // Leaves checked at 0, on which print_lookup_accuracy stops before its maps.
    if (n_a < 2 || n_x < 2) return std::string();
    r.cells = (n_a - 1) * (n_x - 1);
    r.stride = accuracy_stride(n_a - 1, n_x - 1, budget);
    // Rounded down to a multiple of the band width, also below zero: with a width of 0.5, a lowest
    // slope of 0.3 starts the bands at 0.0 and one of -0.2 at -0.5.
    r.alpha_low = std::floor(lookup->alpha_min() / lookup_band_width) * lookup_band_width;
    r.x_low = static_cast<int>(std::floor(std::log10(lookup->x_min())));
    // The + 1 counts the band that holds the largest slope itself: from 0.0 to 2.0 in steps of 0.5
    // there are 5 bands, the last starting at 2.0. The decades are counted the same way.
    r.bands = static_cast<int>(std::floor((lookup->alpha_max() - r.alpha_low) / lookup_band_width)) + 1;
    r.decades = static_cast<int>(std::floor(std::log10(lookup->x_max()))) - r.x_low + 1;
    const size_t slots = static_cast<size_t>(r.bands) * static_cast<size_t>(r.decades);
    // Flattens band and decade into one index. With bands from 0.0, decades from -3 and 5 decades,
    // slope 1.2 is band 2 and x = 0.05 is decade 1, so slot 11. The clamps keep a point on the rim
    // inside the vectors if rounding pushes it over.
    auto slot = [&](double alpha, double x) {
        const int b = std::min(std::max(static_cast<int>(std::floor((alpha - r.alpha_low) / lookup_band_width)), 0),
                               r.bands - 1);
        const int d = std::min(std::max(static_cast<int>(std::floor(std::log10(x))) - r.x_low, 0), r.decades - 1);
        return static_cast<size_t>(b) * static_cast<size_t>(r.decades) + static_cast<size_t>(d);
    };
    // Sampled over cells, of which each axis has one fewer than nodes. The last cell row and
    // column are always included, so the grid's upper edges are met at any stride.
    const std::vector<int64_t> rows = sampled(n_a - 1, r.stride), columns = sampled(n_x - 1, r.stride);
    // The first two records are not nodes, and lookup_cell_points counts its indices from the
    // first node.
    const table_record* node = t.records.data() + 2;

    // One result per cell row, merged in row order below.
    struct row_result {
        std::vector<lookup_worst> kappa, mass;
        int64_t points = 0, not_compared = 0;
    };
    const int64_t row_count = static_cast<int64_t>(rows.size());
    std::vector<row_result> per_row(rows.size());
    {
        // The braces around the loop end the progress line's life, and with it its line on the
        // console, before the merging starts.
        progress_line shown(progress, row_count, "cell rows");
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t k = 0; k < row_count; k++) {
            row_result& out = per_row[static_cast<size_t>(k)];
            // Each cell row has its own full set of slots, so threads write to no shared result
            // and need no lock. The cost is memory proportional to the sampled rows times the
            // slots.
            out.kappa.assign(slots, lookup_worst{});
            out.mass.assign(slots, lookup_worst{});
            const int64_t i = rows[static_cast<size_t>(k)];
            for (int64_t j : columns) {
                cell_point p[5];
                const size_t n = lookup_cell_points(node, n_x, i, j, i == n_a - 2, j == n_x - 2, p);
                // All points of a cell go to the slot of its centre, even if an edge lies in
                // another decade. A cell from x = 0.09 to 0.12 has its centre near 0.104, so its
                // edge at 0.09 counts with the decade from 0.1.
                const size_t at = slot(p[0].alpha, p[0].x);
                for (size_t q = 0; q < n; q++) {
                    const double alpha = p[q].alpha, x = p[q].x;
                    double kappa = 0.0, mass = 0.0;
                    gnfw_row(alpha, &x, 1, &kappa, &mass);
                    // Taken as a ratio, so a zero reference yields an infinity or NaN, which the
                    // finiteness test below sorts out along with a lookup that gave no finite
                    // value.
                    const double ek = std::fabs(lookup->kappa(x, alpha) / kappa - 1.0);
                    const double em = std::fabs(lookup->mass(x, alpha) / mass - 1.0);
                    out.points++;
                    // The point is dropped for both quantities if either fails, so kappa and mass
                    // are judged on the same set of points. It has already been added to points,
                    // which therefore includes those not compared.
                    if (!gnfw_bound_holds(x, alpha) || !std::isfinite(ek) || !std::isfinite(em)) {
                        out.not_compared++;
                        continue;
                    }
                    note(out.kappa[at], ek, alpha, x);
                    note(out.mass[at], em, alpha, x);
                }
            }
            shown.step();
        }
    }

    // Each sampled row visits every sampled column, so the product is the exact number of cells
    // checked.
    r.checked = row_count * static_cast<int64_t>(columns.size());
    r.kappa.assign(slots, lookup_worst{});
    r.mass.assign(slots, lookup_worst{});
    for (const row_result& row : per_row) {
        r.points += row.points;
        r.not_compared += row.not_compared;
        for (size_t q = 0; q < slots; q++) {
            merge(r.kappa[q], row.kappa[q]);
            merge(r.mass[q], row.mass[q]);
        }
    }
    // The overall worst comes from the slots already merged, so on a tie it is the one in the
    // lowest band, then the lowest decade.
    for (size_t q = 0; q < slots; q++) {
        merge(r.kappa_all, r.kappa[q]);
        merge(r.mass_all, r.mass[q]);
    }
    return std::string();
}

namespace {

void print_lookup_map(std::FILE* out, const lookup_accuracy& r, const char* name, const std::vector<lookup_worst>& w,
                      const lookup_worst& all) {
    std::fprintf(out, "Largest relative error of %s between the nodes, by slope band and decade of x:\n", name);
    std::fprintf(out, "  alpha     ");
    // Each heading takes eight characters, the same as the " %7s" of the entries below; the two
    // formats must change together.
    for (int d = 0; d < r.decades; d++) std::fprintf(out, "   1e%+03d", r.x_low + d);
    std::fprintf(out, "    all x\n");
    for (int b = 0; b < r.bands; b++) {
        const double low = r.alpha_low + b * lookup_band_width;
        std::fprintf(out, "  %3.1f-%3.1f  ", low, low + lookup_band_width);
        lookup_worst row;
        for (int d = 0; d < r.decades; d++) {
            // The index must follow the band and decade order that check_lookup_accuracy used to
            // fill the slots.
            const lookup_worst& c = w[static_cast<size_t>(b) * static_cast<size_t>(r.decades) + static_cast<size_t>(d)];
            merge(row, c);
            // A slot no point fell into holds an error of 0.0, which would read as a perfect
            // match; the any flag turns it into "-".
            std::fprintf(out, " %7s", error_text(c.any ? c.error : not_a_number).c_str());
        }
        std::fprintf(out, "  %7s\n", error_text(row.any ? row.error : not_a_number).c_str());
    }
    if (all.any) {
        std::fprintf(out, "  worst: %s at alpha %s, x %s\n", error_text(all.error).c_str(), shortest(all.alpha).c_str(),
                     shortest(all.x).c_str());
    }
}

}  // namespace

void print_lookup_accuracy(std::FILE* out, const dump_table&, const dump_summary& s, const lookup_accuracy& r) {
    std::fprintf(out, "At its nodes the lookup gives the table's own values; between them it is compared with gnfw "
                      "at the centre of each cell and the midpoints of its edges\n");
    if (r.stride == 1) {
        std::fprintf(out, "Cells checked: %" PRId64 " of %" PRId64 " (%" PRId64 " slopes x %" PRId64
                     " radii), at %" PRId64 " points\n", r.checked, r.cells, s.slope.nodes, s.radius.nodes, r.points);
    } else {
        std::fprintf(out, "Cells checked: %" PRId64 " of %" PRId64 " (%" PRId64 " slopes x %" PRId64
                     " radii), at %" PRId64 " points (the cells whose slope row and radius node index are multiples "
                     "of %" PRId64 ", and the last of each)\n", r.checked, r.cells, s.slope.nodes, s.radius.nodes,
                     r.points, r.stride);
    }
    if (r.checked == 0) return;
    if (r.not_compared > 0) {
        std::fprintf(out, "Not compared at %" PRId64 " point%s: no lookup value, or no reliable reference\n",
                     r.not_compared, r.not_compared == 1 ? "" : "s");
    }
    std::fprintf(out, "\n");
    print_lookup_map(out, r, "kappa", r.kappa, r.kappa_all);
    std::fprintf(out, "\n");
    print_lookup_map(out, r, "mass", r.mass, r.mass_all);
}

// The kind of table decides what is measured, and the measuring comes before the first line of the
// report. A refusal thus leaves out untouched, and the progress line is finished before the report
// begins.
std::string report_accuracy(std::FILE* out, const dump_table& t, const dump_summary& s, int64_t budget,
                            std::FILE* progress) {
    const kind_finding kind = find_kind(t, s);
    if (kind.kind == table_kind::true_profile) {
        lookup_accuracy r;
        // A negative budget means every cell here, while the node check below replaces it with
        // default_accuracy_nodes. An explicit 0 means everything in both.
        const std::string refused = check_lookup_accuracy(t, s, budget < 0 ? 0 : budget, progress, r);
        if (!refused.empty()) return refused;
        std::fprintf(out, "Accuracy of %s against the true profile (gnfw, relative error at most 1e-12)\n",
                     t.path.c_str());
        std::fprintf(out, "%s\n", kind_text(kind).c_str());
        print_lookup_accuracy(out, t, s, r);
        return std::string();
    }
    const accuracy_result r = check_accuracy(t, s, budget < 0 ? default_accuracy_nodes : budget, progress);
    std::fprintf(out, "Accuracy of %s against the true profile (gnfw, relative error at most 1e-12)\n",
                 t.path.c_str());
    if (kind.kind != table_kind::no_nodes) std::fprintf(out, "%s\n", kind_text(kind).c_str());
    print_accuracy(out, t, r);
    return std::string();
}

}  // namespace tarvolin
