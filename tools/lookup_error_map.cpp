// lookup_error_map: how far table_lookup's values lie from the true profile
// between the nodes of a table.
//
//   lookup_error_map TABLE
//
// At the centre of every cell (the mean of its two slopes, the geometric mean
// of its two radii) kappa and mass are looked up and compared with gnfw
// (relative error at most 1e-12). Printed: the worst relative error of each,
// by band of alpha (0.5 wide) and decade of x, and where the worst of all
// lies. On every core; exit status 1 for a table that cannot be read or
// looked up, 2 for a wrong command line.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <omp.h>

#include "dump.h"
#include "gnfw.h"
#include "table_lookup.h"

using namespace tarvolin;

namespace {

constexpr double band_width = 0.5;

struct worst {
    double error = 0.0, alpha = 0.0, x = 0.0;
    void note(double e, double a, double v) {
        if (e > error || std::isnan(e)) error = e, alpha = a, x = v;
    }
    void merge(const worst& o) {
        if (o.error > error || std::isnan(o.error)) *this = o;
    }
};

struct error_map {
    double alpha_low = 0.0, x_low = 0.0;  // the first band and decade
    int bands = 0, decades = 0;
    std::vector<worst> kappa, mass;  // [band * decades + decade]
    worst kappa_all, mass_all;
    int64_t cells = 0;
};

error_map map_errors(const table_lookup& t) {
    error_map m;
    const table_record* node = t.records() + 2;
    const int64_t n_a = t.alpha_count(), n_x = t.x_count();
    m.alpha_low = std::floor(t.alpha_min() / band_width) * band_width;
    m.x_low = std::floor(std::log10(t.x_min()));
    m.bands = static_cast<int>(std::floor((t.alpha_max() - m.alpha_low) / band_width)) + 1;
    m.decades = static_cast<int>(std::floor(std::log10(t.x_max()) - m.x_low)) + 1;
    const size_t size = static_cast<size_t>(m.bands) * static_cast<size_t>(m.decades);
    m.kappa.assign(size, worst{});
    m.mass.assign(size, worst{});
    m.cells = (n_a - 1) * (n_x - 1);
    auto slot = [&](double alpha, double x) {
        int b = static_cast<int>(std::floor((alpha - m.alpha_low) / band_width));
        int d = static_cast<int>(std::floor(std::log10(x) - m.x_low));
        b = std::min(std::max(b, 0), m.bands - 1);
        d = std::min(std::max(d, 0), m.decades - 1);
        return static_cast<size_t>(b) * static_cast<size_t>(m.decades) + static_cast<size_t>(d);
    };
#pragma omp parallel
    {
        std::vector<worst> kappa(size), mass(size);
#pragma omp for schedule(dynamic)
        for (int64_t i = 0; i < n_a - 1; i++) {
            const double alpha = 0.5 * (node[i * n_x].alpha + node[(i + 1) * n_x].alpha);
            for (int64_t j = 0; j < n_x - 1; j++) {
                const double x = std::sqrt(node[j].x * node[j + 1].x);
                const size_t s = slot(alpha, x);
                kappa[s].note(std::fabs(t.kappa(x, alpha) / gnfw_kappa(x, alpha) - 1.0), alpha, x);
                mass[s].note(std::fabs(t.mass(x, alpha) / gnfw_mass(x, alpha) - 1.0), alpha, x);
            }
        }
#pragma omp critical
        for (size_t s = 0; s < size; s++) {
            m.kappa[s].merge(kappa[s]);
            m.mass[s].merge(mass[s]);
        }
    }
    for (size_t s = 0; s < size; s++) {
        m.kappa_all.merge(m.kappa[s]);
        m.mass_all.merge(m.mass[s]);
    }
    return m;
}

void print_map(const error_map& m, const char* name, const std::vector<worst>& cells, const worst& all) {
    std::printf("Largest relative error of %s at cell centres, by slope band and decade of x:\n", name);
    std::printf("  alpha     ");
    for (int d = 0; d < m.decades; d++) std::printf("   1e%+03d", static_cast<int>(m.x_low) + d);
    std::printf("    all x\n");
    for (int b = 0; b < m.bands; b++) {
        const double low = m.alpha_low + b * band_width;
        std::printf("  %3.1f-%3.1f  ", low, low + band_width);
        worst row;
        for (int d = 0; d < m.decades; d++) {
            const worst& w = cells[static_cast<size_t>(b) * static_cast<size_t>(m.decades) + static_cast<size_t>(d)];
            row.merge(w);
            std::printf(" %7.1e", w.error);
        }
        std::printf("  %7.1e\n", row.error);
    }
    std::printf("  worst: %.1e at alpha %s, x %s\n\n", all.error, shortest(all.alpha).c_str(),
                shortest(all.x).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "Usage: lookup_error_map TABLE\n");
        return 2;
    }
    dump_table table;
    const std::string unreadable = dump_read(argv[1], table);
    if (!unreadable.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", unreadable.c_str());
        return 1;
    }
    std::string refused;
    const std::optional<table_lookup> t = table_lookup::over(table.records.data(), table.records.size(), refused);
    if (!t) {
        std::fprintf(stderr, "ERROR: table %s cannot be looked up: %s\n", argv[1], refused.c_str());
        return 1;
    }
    if (t->alpha_count() < 2 || t->x_count() < 2) {
        std::fprintf(stderr, "ERROR: table %s has no cell: %" PRId64 " x %" PRId64 " nodes\n", argv[1],
                     t->alpha_count(), t->x_count());
        return 1;
    }
    const error_map m = map_errors(*t);
    std::printf("Table: %s\nCells: %" PRId64 " (%" PRId64 " slopes x %" PRId64 " radii), compared with gnfw at "
                "their centres\n\n", argv[1], m.cells, t->alpha_count(), t->x_count());
    print_map(m, "kappa", m.kappa, m.kappa_all);
    print_map(m, "mass", m.mass, m.mass_all);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
