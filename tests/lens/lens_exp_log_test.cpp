// lens_exp and lens_log against the C library, over the ranges the fast lens
// uses them on (log kappa and log mass of the slices, squared radii).
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "lens_exp_log.h"

using namespace tarvolin;

TEST(LensExpLog, WithinAFewUlpOfTheLibrary) {
    double worst_exp = 0.0, worst_log = 0.0;
    for (int i = 0; i <= 200000; i++) {
        const double x = -700.0 + 1400.0 * (i / 200000.0) + 1e-7 * std::sin(i);
        const double e = std::fabs(lens_exp(x) / std::exp(x) - 1.0);
        if (e > worst_exp) worst_exp = e;
        const double y = std::exp(-690.0 + 1380.0 * (i / 200000.0)) * (1.0 + 0.3 * std::sin(3.0 * i));
        const double want = std::log(y);
        const double l = std::fabs(lens_log(y) - want) / std::max(std::fabs(want), 1.0);
        if (l > worst_log) worst_log = l;
    }
    // Near 1, where log is small and its relative error counts.
    for (double y = 0.5; y < 2.0; y += 1e-5) {
        const double want = std::log(y);
        if (want != 0.0) worst_log = std::max(worst_log, std::fabs(lens_log(y) / want - 1.0));
    }
    std::printf("largest relative errors: lens_exp %.2e, lens_log %.2e\n", worst_exp, worst_log);
    EXPECT_LE(worst_exp, 1e-15);
    EXPECT_LE(worst_log, 1e-15);
    EXPECT_EQ(lens_exp(0.0), 1.0);
    EXPECT_EQ(lens_log(1.0), 0.0);
}
