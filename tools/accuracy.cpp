// Reference profile values by adaptive quadrature, and the table's distance
// from them.
//
// kappa: with s = sin t and u = x + s, the integrand x^(1 - alpha) s u^(alpha - 3)
// is written (1 / x) (s / u) (x / u)^(2 - alpha), whose factors stay within
// range for any x where the plain powers overflow. For alpha < 2 it peaks at
// t ~ x / (2 - alpha) and falls off as a power beyond; for alpha >= 2 it rises
// until t ~ x and flattens. Break points at that point times 10^k (k from -2
// up) give Gauss-Kronrod pieces on which the integrand is smooth.
//
// mass: exchanging the order of integration,
//   mass(x) = 2 * integral over [0, pi/2] of sin t J(x, sin t) dt,
//   J(x, s) = integral over [0, x] of y^(2 - alpha) (y + s)^(alpha - 3) dy
//           = integral over [0, log(1 + x/s)] of (1 - e^(-r))^(2 - alpha) dr
// (y = s v / (1 - v), then v = 1 - e^(-r)). This avoids a quadrature nested in
// a quadrature whose outer integrand is singular at y = 0 for alpha > 2. J grows
// like log(x / s) below s ~ x and falls as (x / s)^(3 - alpha) above it, so
// the outer integral is broken at t ~ x; its pieces and J are taken by
// tanh-sinh, which copes with the algebraic and logarithmic behaviour at their
// left ends.
#include "accuracy.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <string>

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/quadrature/tanh_sinh.hpp>

namespace {

constexpr double half_pi = 0x1.921fb54442d18p+0;  // 1.5707963267948966
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Relative targets of the quadratures; the Gauss-Kronrod estimate |K - G| is
// pessimistic, so the values come out closer than these.
constexpr double kappa_tolerance = 1e-11;
constexpr double mass_tolerance = 1e-11;
constexpr double inner_tolerance = 1e-12;
constexpr unsigned kronrod_depth = 12;

// 0, then peak * 10^k for k = -2, -1, 0, ... while below pi/2, then pi/2.
std::vector<double> break_points(double peak) {
    std::vector<double> points{0.0};
    for (double p = peak / 100.0; p > 0.0 && p < half_pi; p *= 10.0) points.push_back(p);
    points.push_back(half_pi);
    return points;
}

// Each piece is mapped onto [0, 1] before it is integrated: Boost's adaptive
// Gauss-Kronrod compares the error of the rule on [-1, 1] with a tolerance
// scaled to the piece, so a short piece would never meet it and would be
// bisected to the depth limit.
template <class F>
reference_value kronrod_pieces(F f, const std::vector<double>& points) {
    reference_value sum{0.0, 0.0};
    for (size_t i = 0; i + 1 < points.size(); i++) {
        const double a = points[i], width = points[i + 1] - points[i];
        auto on_unit = [&](double v) { return f(a + width * v); };
        double error = 0.0;
        const double q = boost::math::quadrature::gauss_kronrod<double, 31>::integrate(
            on_unit, 0.0, 1.0, kronrod_depth, kappa_tolerance, &error);
        sum.value += width * q;
        sum.error += width * error;
    }
    return sum;
}

boost::math::quadrature::tanh_sinh<double>& outer_rule() {
    static thread_local boost::math::quadrature::tanh_sinh<double> rule;
    return rule;
}

boost::math::quadrature::tanh_sinh<double>& inner_rule() {
    static thread_local boost::math::quadrature::tanh_sinh<double> rule;
    return rule;
}

// J(x, s) as above. `worst` keeps the largest relative error estimate of the
// calls so far: mass is a sum of J values with positive weights, so its
// relative error from them is at most that.
double mass_kernel(double x, double s, double alpha, double& worst) {
    const double end = std::log1p(x / s);
    const double exponent = 2.0 - alpha;
    auto f = [exponent](double r) { return std::pow(-std::expm1(-r), exponent); };
    double e = 0.0;
    const double q = inner_rule().integrate(f, 0.0, end, inner_tolerance, &e);
    if (q != 0.0) worst = std::max(worst, e / std::fabs(q));
    return q;
}

}  // namespace

reference_value reference_kappa(double x, double alpha) {
    if (!(x > 0.0) || !std::isfinite(x) || !std::isfinite(alpha)) return {not_a_number, not_a_number};
    auto f = [x, alpha](double t) {
        const double s = std::sin(t);
        const double u = x + s;
        return (s / u) * std::pow(x / u, 2.0 - alpha);
    };
    const double peak = alpha < 2.0 ? x / (2.0 - alpha) : x;
    const reference_value q = kronrod_pieces(f, break_points(peak));
    return {q.value / x, q.error / x};
}

reference_value reference_mass(double x, double alpha) {
    if (!(x > 0.0) || !std::isfinite(x) || !std::isfinite(alpha) || alpha >= 3.0) {
        return {not_a_number, not_a_number};
    }
    try {
        double inner_worst = 0.0;
        auto f = [&](double t) {
            const double s = std::sin(t);
            if (s == 0.0) return 0.0;  // s J(x, s) ~ s log(x / s) vanishes at t = 0
            return s * mass_kernel(x, s, alpha, inner_worst);
        };
        reference_value sum{0.0, 0.0};
        const std::vector<double> points = break_points(x);
        for (size_t i = 0; i + 1 < points.size(); i++) {
            const double a = points[i], width = points[i + 1] - points[i];
            auto on_unit = [&](double v) { return f(a + width * v); };
            double error = 0.0;
            const double q = outer_rule().integrate(on_unit, 0.0, 1.0, mass_tolerance, &error);
            sum.value += width * q;
            sum.error += width * error;
        }
        const double value = 2.0 * sum.value;
        return {value, 2.0 * sum.error + inner_worst * std::fabs(value)};
    } catch (const std::exception&) {
        // Boost reports an integrand that is infinite or NaN somewhere by an
        // exception: there is then no reference to compare with.
        return {not_a_number, not_a_number};
    }
}

namespace {

// A reference whose own error estimate is above this fraction of its value
// is not trusted for a comparison.
constexpr double reference_doubt = 1e-8;

double relative_error(double table, const reference_value& ref) {
    if (!std::isfinite(table) || !std::isfinite(ref.value) || !std::isfinite(ref.error)) return not_a_number;
    const double scale = std::fabs(ref.value);
    if (ref.error > reference_doubt * scale && ref.error > 1e-300) return not_a_number;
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
    std::fprintf(out, "Accuracy of %s against adaptive quadrature (Boost.Math Gauss-Kronrod and tanh-sinh)\n",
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
