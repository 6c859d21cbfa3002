// Neville interpolation and extrapolation.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "polint.h"
#include "support.h"

using namespace tarvolin;

namespace {

struct outcome {
    double y, dy;
};

// Runs polint on points given element 0 first, passing them offset by one as
// the routine expects.
outcome interpolate(std::vector<double> xs, std::vector<double> ys, double x, double dy_before = -7.0) {
    xs.insert(xs.begin(), 0.0);
    ys.insert(ys.begin(), 0.0);
    outcome o{0.0, dy_before};
    polint(xs.data(), ys.data(), static_cast<int32_t>(xs.size() - 1), x, &o.y, &o.dy);
    return o;
}

}  // namespace

TEST(Polint, WorkedExamples) {
    struct { std::vector<double> xs, ys; double x, y, dy; } cases[] = {
        // Both abscissae 0.5 away: the lower index starts, the run grows upwards.
        {{1, 2}, {1, 4}, 1.5, 2.5, 1.5},
        {{1, 2, 3}, {1, 4, 9}, 1.5, 2.25, -0.25},
        // Extrapolation: starts at point 3 and grows downwards twice.
        {{1, 2, 3}, {1, 4, 9}, 10.0, 100.0, 56.0},
    };
    for (const auto& c : cases) {
        const outcome o = interpolate(c.xs, c.ys, c.x);
        EXPECT_EQ(o.y, c.y) << "x = " << c.x;
        EXPECT_EQ(o.dy, c.dy) << "x = " << c.x;
    }
}

TEST(Polint, SinglePointGivesItsOrdinateAndLeavesTheErrorAlone) {
    const outcome o = interpolate({3.0}, {-2.5}, 100.0, 123.0);
    EXPECT_EQ(o.y, -2.5);
    EXPECT_EQ(o.dy, 123.0);
}

TEST(Polint, AtAnAbscissaEveryCorrectionIsZero) {
    const std::vector<double> xs = {0.3, 1.1, 2.0, 2.7, 4.4}, ys = {5.0, -1.0, 0.25, 9.5, 3.0};
    for (size_t k = 0; k < xs.size(); k++) {
        const outcome o = interpolate(xs, ys, xs[k]);
        EXPECT_EQ(bits_of(o.y), bits_of(ys[k])) << "k = " << k;
        EXPECT_EQ(o.dy, 0.0) << "k = " << k;
    }
}

// As the Romberg driver calls it: five decreasing step parameters and x = 0.
// For y = h^4 the quartic through all five is y itself (0 at h = 0) and the
// cubic through the four newest is h^4 - (h - h2)(h - h3)(h - h4)(h - h5), so
// an error estimate of P(1..5) - P(2..5) is h2 h3 h4 h5 = 9^-10, whereas a last
// step upwards would give P(1..5) - P(1..4) = -(h1 h2 h3 h4) = -9^-6.
TEST(Polint, RombergExtrapolationGrowsDownwardsFromTheNewestPoint) {
    std::vector<double> hs, ys;
    double h = 1.0;
    for (int j = 0; j < 5; j++) {
        hs.push_back(h);
        ys.push_back(h * h * h * h);
        h = h / 9.0;
    }
    const outcome o = interpolate(hs, ys, 0.0);
    EXPECT_NEAR(o.y, 0.0, 1e-15);
    EXPECT_NEAR(o.dy, std::pow(9.0, -10), std::pow(9.0, -10) * 1e-9);
}

TEST(Polint, NaNInputsComeOutNaN) {
    const double nan_ = std::numeric_limits<double>::quiet_NaN();
    const outcome o = interpolate({1, 2, 3}, {1, nan_, 9}, 1.5);
    EXPECT_TRUE(std::isnan(o.y));
    EXPECT_TRUE(std::isnan(o.dy));
}

TEST(PolintDeathTest, EqualAbscissaeEndTheProcess) {
    const char* report = "^Numerical Recipes run-time error\\.\\.\\.\nError in routine polint\n"
                         "\\.\\.\\.now exiting to system\\.\\.\\.\n$";
    // Adjacent and two apart, and equal ordinates too.
    EXPECT_EXIT(interpolate({1, 1, 3}, {1, 2, 9}, 0.5), testing::ExitedWithCode(1), report);
    EXPECT_EXIT(interpolate({1, 2, 1}, {4, 4, 4}, 0.5), testing::ExitedWithCode(1), report);
}
