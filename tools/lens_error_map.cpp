// lens_error_map: how far the fast lens over a table lies from the accurate
// lens.
//
//   lens_error_map TABLE
//
// For slopes 0.305, 1.005, 1.505, 2.005, 2.505 and 2.895 (midway between the
// default grid's slope rows; those within the table's slope axis) and axis
// ratios 0.1, 0.4, 0.7 and 1, at 3000 points: 2000 spread
// evenly over +-5 r_s and 1000 at elliptical radii spread in log from 10
// times the table's smallest radius to its largest, at angles spread over
// the circle. Printed per slope and axis ratio: the largest relative error
// of the potential, of the deflection vector and of the hessian (against its
// largest component), marking the lenses whose slice came from the true
// profile (where the table's check refused this q). On every core; exit status 1 for a table that cannot
// be read or looked up, 2 for a wrong command line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gnfw_lens.h"
#include "read_bin.h"
#include "table_lookup.h"

using namespace tarvolin;

namespace {

struct worst {
    double psi = 0.0, deflection = 0.0, hessian = 0.0;
};

void points(double x_low, double x_high, double q, std::vector<double>& x, std::vector<double>& y) {
    for (int i = 1; i <= 2000; i++) {
        x.push_back(10.0 * (std::fmod(0.6180339887498949 * i, 1.0) - 0.5));
        y.push_back(10.0 * (std::fmod(0.7548776662466927 * i, 1.0) - 0.5));
    }
    for (int i = 0; i < 1000; i++) {
        const double xi = x_low * std::pow(x_high / x_low, (i + 0.5) / 1000.0);
        const double angle = 6.283185307179586 * std::fmod(0.6180339887498949 * i, 1.0);
        x.push_back(xi * std::cos(angle) / std::sqrt(q));
        y.push_back(xi * std::sin(angle) * std::sqrt(q));
    }
}

worst compare(const gnfw_lens& fast, const gnfw_lens& accurate, const std::vector<double>& x,
              const std::vector<double>& y) {
    const size_t n = x.size();
    std::vector<std::vector<double>> v(12, std::vector<double>(n));
    for (int way = 0; way < 2; way++) {
        lens_outputs o;
        o.potential = v[6 * way].data();
        o.deflection_x = v[6 * way + 1].data();
        o.deflection_y = v[6 * way + 2].data();
        o.psi_xx = v[6 * way + 3].data();
        o.psi_xy = v[6 * way + 4].data();
        o.psi_yy = v[6 * way + 5].data();
        (way ? accurate : fast).evaluate(x.data(), y.data(), n, o);
    }
    worst w;
    for (size_t i = 0; i < n; i++) {
        w.psi = std::max(w.psi, std::fabs(v[0][i] / v[6][i] - 1.0));
        w.deflection = std::max(w.deflection, std::hypot(v[1][i] - v[7][i], v[2][i] - v[8][i]) / std::hypot(v[7][i], v[8][i]));
        const double scale = std::max({std::fabs(v[9][i]), std::fabs(v[10][i]), std::fabs(v[11][i])});
        w.hessian = std::max(w.hessian, std::max({std::fabs(v[3][i] - v[9][i]), std::fabs(v[4][i] - v[10][i]),
                                                  std::fabs(v[5][i] - v[11][i])}) / scale);
    }
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lens_error_map TABLE\n");
        return 2;
    }
    std::vector<table_record> records;
    if (read_bin_path(argv[1], records) < 0) return 1;
    std::string error;
    const std::optional<table_lookup> t = table_lookup::of(std::move(records), error);
    if (!t) {
        std::fprintf(stderr, "ERROR: table %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const double slopes[] = {0.305, 1.005, 1.505, 2.005, 2.505, 2.895};
    const double ratios[] = {0.1, 0.4, 0.7, 1.0};
    std::printf("Largest error of the fast lens against the accurate lens (3000 points each):\n");
    std::printf("  alpha     q   potential  deflection    hessian\n");
    worst all;
    std::vector<std::string> lines(6 * 4);
#pragma omp parallel for schedule(dynamic) collapse(2)
    for (int a = 0; a < 6; a++) {
        for (int r = 0; r < 4; r++) {
            const double alpha = slopes[a], q = ratios[r];
            if (alpha < t->alpha_min() || alpha > t->alpha_max()) continue;
            lens_parameters p;
            p.kappa_s = 0.5;
            p.r_s = 1.0;
            p.alpha = alpha;
            p.q = q;
            p.phi = 0.3;
            std::string e;
            const std::optional<gnfw_lens> fast = gnfw_lens::fast(p, *t, e);
            const std::optional<gnfw_lens> accurate = gnfw_lens::accurate(p, e);
            if (!fast || !accurate) {
                lines[4 * a + r] = "  " + e + "\n";
                continue;
            }
            std::vector<double> x, y;
            points(fast->slice_x_min(), fast->slice_x_max(), q, x, y);
            const worst w = compare(*fast, *accurate, x, y);
            char line[128];
            // A lens the table's check refused at this q took its slice from the true profile.
            const char* source =
                fast->slice_source() == slice_from::true_profile ? "  (slice from the true profile)" : "";
            std::snprintf(line, sizeof line, "  %5.3f  %3.1f  %10.1e  %10.1e  %10.1e%s\n", alpha, q, w.psi,
                          w.deflection, w.hessian, source);
            lines[4 * a + r] = line;
#pragma omp critical
            all = {std::max(all.psi, w.psi), std::max(all.deflection, w.deflection), std::max(all.hessian, w.hessian)};
        }
    }
    for (const std::string& l : lines) std::fputs(l.c_str(), stdout);
    std::printf("  all          %10.1e  %10.1e  %10.1e\n", all.psi, all.deflection, all.hessian);
    return 0;
}
