// The bound on a slice's error over a slope cell: at slopes across the cell
// (its rows, quarters and middle) the slice's kappa and mass lie within it of
// gnfw's, at four points per interval of the slice's samples, on tables of
// the default spacing, of 20 radii a decade, of slope step 0.5 with radius
// factor 3, and of nodes scaled by 1.001 except near x = 1.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "profile_slice.h"
#include "slice_check.h"
#include "support.h"

using namespace tarvolin;

namespace {

std::vector<table_record> table(double alpha_min, int64_t rows, double alpha_step, int64_t radii, double factor,
                                double scale = 1.0) {
    grid_axes axes;
    axes.alpha = {alpha_min, rows, alpha_step};
    axes.x = {0.001, radii, factor};
    return table_of(axes, [&](double x, double alpha) {
        double k, m;
        gnfw_row(alpha, &x, 1, &k, &m);
        const double s = std::fabs(x - 1.0) < 0.1 ? 1.0 : scale;
        return std::make_pair(k * s, m * s);
    });
}

// The slice's largest relative error in kappa and mass against gnfw at four
// points per interval of its samples (nodes and midpoints).
double error_between_samples(const profile_slice& s, double alpha) {
    std::vector<double> logs, l;
    std::vector<bool> nodes;
    s.sample_logs(logs, nodes);
    for (size_t i = 0; i + 1 < logs.size(); i++) {
        for (int j = 0; j < 4; j++) l.push_back(logs[i] + (logs[i + 1] - logs[i]) * (j / 4.0));
    }
    std::vector<double> x(l.size()), k(l.size()), m(l.size()), sk(l.size()), sm(l.size());
    for (size_t i = 0; i < l.size(); i++) x[i] = std::exp(l[i]);
    gnfw_row(alpha, x.data(), x.size(), k.data(), m.data());
    s.kappa(l.data(), l.size(), sk.data());
    s.mass(l.data(), l.size(), sm.data());
    double e = 0.0;
    for (size_t i = 0; i < l.size(); i++) {
        e = std::max({e, std::fabs(sk[i] / k[i] - 1.0), std::fabs(sm[i] / m[i] - 1.0)});
    }
    return e;
}

}  // namespace

TEST(SliceCheck, BoundHoldsAcrossTheCell) {
    struct {
        const char* name;
        std::vector<table_record> records;
        double cell_low, cell_high;  // the cell swept
        double tight;                // the error reaches at least this share of the bound
    } cases[] = {
        {"120 radii a decade", table(1.33, 6, 0.01, 721, 1.0193734859), 1.35, 1.36, 0.5},
        {"20 radii a decade", table(1.33, 6, 0.01, 121, 1.122), 1.35, 1.36, 0.5},
        {"slope step 0.5, factor 3", table(0.0, 5, 0.5, 14, 3.0), 1.0, 1.5, 0.5},
        {"first cell, slope step 0.5", table(0.0, 5, 0.5, 14, 3.0), 0.0, 0.5, 0.5},
        // A stored node's error counts with its largest weight, 2.66.
        {"scaled by 1.001 but near x = 1", table(1.33, 6, 0.01, 721, 1.0193734859, 1.001), 1.35, 1.36, 0.2},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::optional<table_lookup> t = table_lookup::over(c.records.data(), c.records.size(), error);
        ASSERT_TRUE(t) << error;
        double worst = 0.0;
        for (double f : {0.0, 0.25, 0.5, 0.75, 0.97}) {
            const double alpha = c.cell_low + f * (c.cell_high - c.cell_low);
            SCOPED_TRACE(strprintf("%s, alpha %.17g", c.name, alpha));
            const slice_error b = slice_error_at(*t, alpha);
            ASSERT_TRUE(b.fault.empty()) << b.fault;
            const std::optional<profile_slice> s = profile_slice::of(*t, alpha, error);
            ASSERT_TRUE(s) << error;
            const double e = error_between_samples(*s, alpha);
            EXPECT_LE(e, b.bound);
            worst = std::max(worst, e / b.bound);
        }
        std::printf("%s: the slice's error reaches %.2f of the bound\n", c.name, worst);
        // Not a bound that any table would meet: it follows the error.
        EXPECT_GE(worst, c.tight) << c.name;
    }
}

// A slice from the true profile: at every 0.01 of alpha over [-1, 2.999]
// (both ends) and for each band of q, the measured bound stays within the
// band's stated one, which the lens takes a priori; and at the ends and
// where the error peaks the measured bound holds between the samples too.
TEST(SliceCheck, TrueProfileSliceWithinItsBandAtEverySlope) {
    for (double q : {1.0, 0.05, 0.01, 0.001}) {
        const true_slice_spacing band = true_slice_spacing_for(q);
        double worst = 0.0, worst_alpha = 0.0;
        for (int i = 0; i <= 400; i++) {
            const double alpha = i == 400 ? 2.999 : -1.0 + 0.01 * i;
            SCOPED_TRACE(strprintf("q %g, alpha %.17g", q, alpha));
            std::string error;
            const std::optional<profile_slice> s = profile_slice::of_profile(
                alpha, 1e-3, 1e3, 6 * band.per_decade + 1, band.below_per_decade, error);
            ASSERT_TRUE(s) << error;
            const slice_error b = profile_slice_error(*s, alpha);
            EXPECT_LE(b.bound, band.bound);
            if (b.bound > worst) {
                worst = b.bound;
                worst_alpha = alpha;
            }
            if (i == 0 || i == 400 || i == 237) {
                EXPECT_LE(error_between_samples(*s, alpha), b.bound);
            }
        }
        std::printf("q from %g: bound %.2g at alpha %g, stated %.2g\n", band.q_min, worst, worst_alpha, band.bound);
    }
}
