// The fast lens's slice of a table: its vectorised loops give the scalar
// forms' bits, and its values lie within the lookup's error of gnfw's
// between the nodes, above and below the table's radii.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "gnfw_potential.h"
#include "profile_slice.h"
#include "support.h"

using namespace tarvolin;

namespace {

// A table of gnfw's kappa and mass is computed over a narrow band of slopes, a slice is cut from
// it at one slope, and that slice is evaluated on a fine run of log radii. Each value is then
// checked twice: against the one-point overload for identical bits, and against gnfw itself for
// relative error.
std::vector<table_record> accurate_band(double alpha_min, int64_t rows) {
    grid_axes axes;
    axes.alpha = {alpha_min, rows, 0.01};
    // Radii grow by a constant factor, about 120 to a decade, so the 720 steps run from 0.001 to
    // about 1000.
    axes.x = {0.001, 721, 1.0193734859};
    return table_of(axes, [](double x, double alpha) {
        double k, m;
        gnfw_row(alpha, &x, 1, &k, &m);
        return std::make_pair(k, m);
    });
}

}  // namespace

TEST(ProfileSlice, VectorLoopsAreTheScalarFormAndCloseToGnfw) {
    const std::vector<table_record> records = accurate_band(0.9, 21);
    std::string error;
    const std::optional<table_lookup> t = table_lookup::over(records.data(), records.size(), error);
    ASSERT_TRUE(t) << error;
    for (double alpha : {0.95, 1.0, 1.07}) {
        const std::optional<profile_slice> s = profile_slice::of(*t, alpha, error);
        ASSERT_TRUE(s) << error;
        std::vector<double> logs;
        // The step is about 0.71 of the table's log spacing of 0.0192, so samples land at shifting
        // places between nodes.
        for (double l = std::log(s->x_floor()); l < std::log(1000.0); l += 0.0137) logs.push_back(l);
        std::vector<double> k(logs.size()), m(logs.size()), p(logs.size());
        s->kappa(logs.data(), logs.size(), k.data());
        s->mass(logs.data(), logs.size(), m.data());
        s->potential(logs.data(), logs.size(), p.data());
        double worst_k = 0.0, worst_m = 0.0, worst_p = 0.0;
        for (size_t i = 0; i < logs.size(); i++) {
            SCOPED_TRACE(strprintf("alpha %g log x %.17g", alpha, logs[i]));
            // Bits rather than values are compared, so even a last-place difference between the
            // two overloads stops the test.
            ASSERT_EQ(bits_of(k[i]), bits_of(s->kappa(logs[i])));
            ASSERT_EQ(bits_of(m[i]), bits_of(s->mass(logs[i])));
            ASSERT_EQ(bits_of(p[i]), bits_of(s->potential(logs[i])));
            const double x = std::exp(logs[i]);
            worst_k = std::max(worst_k, std::fabs(k[i] / gnfw_kappa(x, alpha) - 1.0));
            worst_m = std::max(worst_m, std::fabs(m[i] / gnfw_mass(x, alpha) - 1.0));
            // The potential is held to gnfw only from x_min up, while kappa and mass are compared
            // from x_floor.
            if (x >= s->x_min()) worst_p = std::max(worst_p, std::fabs(p[i] / gnfw_potential(x, alpha) - 1.0));
        }
        std::printf("slice at alpha %g against gnfw: kappa %.1e, mass %.1e, potential %.1e\n", alpha, worst_k, worst_m,
                    worst_p);
        EXPECT_LE(worst_k, 1e-8);
        EXPECT_LE(worst_m, 1e-8);
        EXPECT_LE(worst_p, 1e-8);
    }
}
