// published_figures: the figures of the README and doc/ that need more than a
// run of the programs (tools/figures.py runs this and them, and writes or
// checks the published text).
//
//   published_figures accuracy PARFILE [--nodes N]
//       what `tarvolin_dump --accuracy table_src/tarvolin.tab` prints for the
//       table tarvolin_tab writes from PARFILE
//   published_figures at ALPHA X PARFILE
//       what `tarvolin_dump --at ALPHA X table_src/tarvolin.tab` prints for it
//   published_figures forms TABLE
//       the lookup's interpolated forms against gnfw on an accurate table, as
//       the rows of a Markdown table
//
// The rule's default table takes most of a minute on two cores, and both
// reports read only a few of its nodes: the accuracy report the nodes it
// samples, the lookup the 4 x 4 nodes around the point. So the table is built
// in memory with the rule's values (as tarvolin_tab computes them) at those
// nodes and NaN at every other, and handed to the dump's own functions. A
// NaN the report meets would show in its text, which is refused here; and
// tests/tools/published_figures_test.cpp checks the output against the dump
// of the whole table on a smaller grid.
//
// Exit status: 0, 1 for a refused input (or a report that met a node not
// computed), 2 for a wrong command line.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "accuracy.h"
#include "dump.h"
#include "file_io.h"
#include "gnfw.h"
#include "parameters.h"
#include "table_lookup.h"

using namespace tarvolin;

namespace {

// The name the reports give the table: where tarvolin_tab writes it.
const char rule_table_name[] = "table_src/tarvolin.tab";

const double not_a_number = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void usage() {
    std::fprintf(stderr, "Usage: published_figures accuracy PARFILE [--nodes N]\n"
                         "       published_figures at ALPHA X PARFILE\n"
                         "       published_figures forms TABLE\n");
    std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    std::exit(1);
}

double number(const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) usage();
    return v;
}

// The records tarvolin_tab writes for PARFILE, the node values NaN.
dump_table walked_table(const char* par_path) {
    unique_file in(std::fopen(par_path, "r"));
    const int open_errno = in ? 0 : errno;
    grid_parameters p;
    std::vector<std::string> warnings;
    const std::string refused = read_parameter_file(in.get(), open_errno, par_path, p, warnings);
    if (!refused.empty()) fail(refused);
    grid_size g;
    const std::string no_grid = size_grid(p, g);
    if (!no_grid.empty()) fail(no_grid);
    if (g.n_alpha <= 0 || g.n_x <= 0 || g.product > read_bin_max_records) {
        fail(strprintf("%s gives %" PRId64 " x %" PRId64 " nodes: no figure to draw", par_path, g.n_alpha, g.n_x));
    }
    dump_table t;
    t.path = rule_table_name;
    t.records.push_back({p.alpha_min, static_cast<double>(g.n_alpha), p.alpha_step, 0.0});
    t.records.push_back({p.x_min, static_cast<double>(g.n_x), p.x_factor, 0.0});
    for_each_node(axes_of(p, g), [&](const grid_node& n) {
        t.records.push_back({n.alpha, n.x, not_a_number, not_a_number});
    });
    t.file_size = t.records.size() * sizeof(table_record);
    return t;
}

// The rule's values at the node records `nodes`, on every core.
void compute_nodes(dump_table& t, const std::vector<int64_t>& nodes) {
    const int64_t n = static_cast<int64_t>(nodes.size());
    bool failed = false;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; k++) {
        table_record& r = t.records[static_cast<size_t>(nodes[static_cast<size_t>(k)]) + 2];
        if (!rule_node_values(r.x, r.alpha, r.kappa, r.mass)) {
#pragma omp atomic write
            failed = true;
        }
    }
    if (failed) fail("the rule's mass integral does not converge at a node of the grid");
}

dump_summary sound_summary(const dump_table& t) {
    const dump_summary s = summarise(t);
    if (!s.problems.empty()) fail("the grid gives an inconsistent table: " + s.problems.front());
    return s;
}

// The report as text, refused if it met a node that was not computed.
std::string captured(const std::function<void(std::FILE*)>& write) {
    std::FILE* f = std::tmpfile();
    if (!f) fail(std::string("no temporary file: ") + std::strerror(errno));
    write(f);
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

int accuracy(const char* par_path, int64_t budget) {
    dump_table t = walked_table(par_path);
    const dump_summary s = sound_summary(t);
    std::vector<int64_t> nodes = accuracy_sample(s, budget < 0 ? default_accuracy_nodes : budget);
    for (int64_t k : kind_nodes(s)) nodes.push_back(k);
    compute_nodes(t, nodes);
    const std::string text = captured([&](std::FILE* out) {
        const std::string refused = report_accuracy(out, t, s, budget, nullptr);
        if (!refused.empty()) fail(refused);
    });
    if (text.find("Values: the rule's") == std::string::npos || text.find("Not compared") != std::string::npos) {
        fail("the report read a node that was not computed:\n" + text);
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}

// Index of the node of `values` nearest to v.
int64_t nearest(const std::vector<double>& values, double v) {
    int64_t best = 0;
    for (int64_t k = 1; k < static_cast<int64_t>(values.size()); k++) {
        if (std::fabs(values[k] - v) < std::fabs(values[best] - v)) best = k;
    }
    return best;
}

int at(double alpha, double x, const char* par_path) {
    dump_table t = walked_table(par_path);
    const dump_summary s = sound_summary(t);
    std::vector<double> slopes, log_radii;
    for (int64_t i = 0; i < s.slope.nodes; i++) slopes.push_back(table_node(t.records, i, 0).alpha);
    for (int64_t j = 0; j < s.radius.nodes; j++) log_radii.push_back(std::log(table_node(t.records, 0, j).x));
    if (!(x > 0.0)) fail("X must be positive");
    // Every 4 x 4 stencil of a cell next to the nearest node lies within
    // three nodes of it, the shifted stencils at the axis ends included.
    const int64_t row = nearest(slopes, alpha), column = nearest(log_radii, std::log(x));
    std::vector<int64_t> nodes;
    for (int64_t i = std::max<int64_t>(row - 3, 0); i <= std::min(row + 3, s.slope.nodes - 1); i++) {
        for (int64_t j = std::max<int64_t>(column - 3, 0); j <= std::min(column + 3, s.radius.nodes - 1); j++) {
            nodes.push_back(i * s.radius.nodes + j);
        }
    }
    compute_nodes(t, nodes);
    lookup_result r;
    const std::string refused = look_up(t, s, alpha, x, r);
    if (!refused.empty()) fail(refused);
    const std::string text = captured([&](std::FILE* out) { print_lookup(out, t, s, alpha, x, r); });
    if (text.find("nan") != std::string::npos) fail("the lookup read a node that was not computed:\n" + text);
    std::fputs(text.c_str(), stdout);
    return 0;
}

// ---------------------------------------------------------------- forms

// Cubic Lagrange interpolation over the 4 x 4 nodes around a point, as the
// lookup places them (the stencil shifted to one side at the axis ends), of
// g(value) for the transforms the lookup was chosen from.
enum class form { plain_mass, log_mass, log_scaled_mass, plain_kappa };

double lagrange_weight(const double* c, int p, double t) {
    double w = 1.0;
    for (int m = 0; m < 4; m++) {
        if (m != p) w *= (t - c[m]) / (c[p] - c[m]);
    }
    return w;
}

double interpolated(const table_record* node, int64_t n_a, int64_t n_x, int64_t i, int64_t j, double alpha,
                    double x, form f) {
    const int64_t si = std::min(std::max<int64_t>(i - 1, 0), n_a - 4);
    const int64_t sj = std::min(std::max<int64_t>(j - 1, 0), n_x - 4);
    double ca[4], cx[4];
    for (int p = 0; p < 4; p++) {
        ca[p] = node[(si + p) * n_x].alpha;
        cx[p] = std::log(node[sj + p].x);
    }
    const double t = std::log(x);
    double sum = 0.0;
    for (int p = 0; p < 4; p++) {
        const double wa = lagrange_weight(ca, p, alpha);
        for (int q = 0; q < 4; q++) {
            const table_record& r = node[(si + p) * n_x + sj + q];
            double g = 0.0;
            switch (f) {
                case form::plain_mass: g = r.mass; break;
                case form::log_mass: g = std::log(r.mass); break;
                case form::log_scaled_mass: g = std::log((3.0 - r.alpha) * r.mass); break;
                case form::plain_kappa: g = r.kappa; break;
            }
            sum += wa * lagrange_weight(cx, q, t) * g;
        }
    }
    switch (f) {
        case form::log_mass: return std::exp(sum);
        case form::log_scaled_mass: return std::exp(sum) / (3.0 - alpha);
        default: return sum;
    }
}

// 9.1e-07 as 9.1e-7.
std::string short_exponent(double e) {
    std::string t = strprintf("%.1e", e);
    const size_t at = t.find("e-0");
    if (at != std::string::npos) t.erase(at + 2, 1);
    return t;
}

int forms(const char* path) {
    dump_table t;
    const std::string unreadable = dump_read(path, t);
    if (!unreadable.empty()) fail(unreadable);
    const dump_summary s = sound_summary(t);
    if (find_kind(t, s).kind != table_kind::true_profile) fail(std::string(path) + " is no accurate table");
    std::string refused;
    const std::optional<table_lookup> lookup = table_lookup::over(t.records.data(), t.records.size(), refused);
    if (!lookup) fail(refused);
    const int64_t n_a = s.slope.nodes, n_x = s.radius.nodes;
    if (n_a < 4 || n_x < 4) fail(std::string(path) + " has fewer than 4 nodes on an axis");
    const table_record* node = t.records.data() + 2;

    // Rows of the Markdown table; columns are the slope bands of the cells.
    constexpr int rows = 6, bands = 3;
    const char* names[rows] = {"mass", "log mass", "log((3 − alpha) mass)",
                               "the lookup's mass (the row above, steep stencils as described)", "kappa",
                               "log kappa (the lookup's)"};
    auto band_of = [](double alpha) { return alpha < 2.15 ? 0 : alpha < 2.5 ? 1 : 2; };
    std::vector<double> worst(static_cast<size_t>(n_a - 1) * rows * bands, 0.0);  // per cell row, merged below
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < n_a - 1; i++) {
        double* w = &worst[static_cast<size_t>(i) * rows * bands];
        for (int64_t j = 0; j < n_x - 1; j++) {
            cell_point p[5];
            const size_t n = lookup_cell_points(node, n_x, i, j, i == n_a - 2, j == n_x - 2, p);
            const int b = band_of(p[0].alpha);
            for (size_t q = 0; q < n; q++) {
                const double alpha = p[q].alpha, x = p[q].x;
                double kappa = 0.0, mass = 0.0;
                gnfw_row(alpha, &x, 1, &kappa, &mass);
                const double got[rows] = {
                    interpolated(node, n_a, n_x, i, j, alpha, x, form::plain_mass),
                    interpolated(node, n_a, n_x, i, j, alpha, x, form::log_mass),
                    interpolated(node, n_a, n_x, i, j, alpha, x, form::log_scaled_mass),
                    lookup->mass(x, alpha),
                    interpolated(node, n_a, n_x, i, j, alpha, x, form::plain_kappa),
                    lookup->kappa(x, alpha),
                };
                for (int r = 0; r < rows; r++) {
                    const double e = std::fabs(got[r] / (r < 4 ? mass : kappa) - 1.0);
                    double& slot = w[r * bands + b];
                    if (!(e <= slot)) slot = e;  // NaN sticks: it shows in the table
                }
            }
        }
    }
    std::printf("| interpolated | alpha < 2.15 | 2.15 to 2.5 | 2.5 to %s |\n|---|---|---|---|\n",
                strprintf("%.2g", lookup->alpha_max()).c_str());
    for (int r = 0; r < rows; r++) {
        std::printf("| %s |", names[r]);
        for (int b = 0; b < bands; b++) {
            double e = 0.0;
            for (int64_t i = 0; i < n_a - 1; i++) {
                const double v = worst[(static_cast<size_t>(i) * rows + r) * bands + b];
                if (!(v <= e)) e = v;
            }
            std::printf(" %s |", short_exponent(e).c_str());
        }
        std::printf("\n");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) usage();
    const std::string what = argv[1];
    if (what == "accuracy" && (argc == 3 || argc == 5)) {
        long long budget = -1;
        if (argc == 5) {
            if (std::strcmp(argv[3], "--nodes") != 0) usage();
            char* end = nullptr;
            budget = std::strtoll(argv[4], &end, 10);
            if (end == argv[4] || *end != '\0' || budget < 0) usage();
        }
        return accuracy(argv[2], budget);
    }
    if (what == "at" && argc == 5) return at(number(argv[2]), number(argv[3]), argv[4]);
    if (what == "forms" && argc == 3) return forms(argv[2]);
    usage();
}
