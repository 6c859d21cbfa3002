// Midpoint-rule stages and Romberg integration.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "midpnt.h"
#include "nrutil.h"
#include "qromo.h"
#include "support.h"

using namespace tarvolin;

namespace {

std::vector<double> samples;  // abscissae the integrand was called at, in order
double (*inner)(double) = nullptr;

double recording(double y) {
    samples.push_back(y);
    return inner(y);
}

double one(double) { return 1.0; }
double zero(double) { return 0.0; }
double square(double y) { return y * y; }
double cube(double y) { return y * y * y; }
double nan_at_centre(double y) { return y == 1.0 ? std::numeric_limits<double>::quiet_NaN() : y; }

// Records like `recording`, and raises *raised at its 10th call.
std::atomic<int>* raised = nullptr;
double raising(double y) {
    if (samples.size() == 9) raised->store(SIGTERM);
    return recording(y);
}

double integrate_recording(double (*f)(double), double a, double b) {
    samples.clear();
    inner = f;
    return qromo(recording, a, b);
}

}  // namespace

TEST(Midpoint, FirstThreeStagesSampleTheNewMidpointsOnly) {
    samples.clear();
    inner = one;
    EXPECT_EQ(midpnt(recording, 0.0, 3.0, 1), 3.0);
    EXPECT_EQ(samples, std::vector<double>({1.5}));

    samples.clear();
    EXPECT_NEAR(midpnt(recording, 0.0, 3.0, 2), 3.0, 1e-15);
    EXPECT_EQ(samples, std::vector<double>({0.5, 2.5}));

    samples.clear();
    EXPECT_NEAR(midpnt(recording, 0.0, 3.0, 3), 3.0, 1e-15);
    const double expected[] = {1.0 / 6, 5.0 / 6, 7.0 / 6, 11.0 / 6, 13.0 / 6, 17.0 / 6};
    ASSERT_EQ(samples.size(), 6u);
    for (size_t i = 0; i < 6; i++) EXPECT_NEAR(samples[i], expected[i], 1e-15) << "point " << i;
}

TEST(Midpoint, StageIsTheMidpointRuleOnThreeToTheNMinusOneIntervals) {
    // Stage 4 over [0, 1] for y^2: 27 equal intervals of width 1/27.
    midpnt(square, 0.0, 1.0, 1);
    midpnt(square, 0.0, 1.0, 2);
    midpnt(square, 0.0, 1.0, 3);
    const double stage4 = midpnt(square, 0.0, 1.0, 4);
    double direct = 0.0;
    for (int k = 0; k < 27; k++) direct += std::pow((k + 0.5) / 27.0, 2);
    EXPECT_NEAR(stage4, direct / 27.0, 1e-15);
}

// A stop flag makes an integration give up through nrerror, on a thread that
// defers its fatal errors only: at the start of a stage, and within one (the
// flag raised at the 10th of stage 9's 4374 points ends it after the 64th
// pair). Elsewhere the flag changes nothing.
TEST(Midpoint, StopFlagEndsAnIntegrationOnADeferringThreadOnly) {
    std::atomic<int> flag(0);
    const std::atomic<int>* was = nrerror_stop_when(&flag);
    const bool deferred = nrerror_defer(true);
    const auto stops = [](int32_t stage) {
        try {
            midpnt(raising, 0.0, 1.0, stage);
        } catch (const nr_fatal_error& e) {
            EXPECT_EQ(e.text, "integration stopped");
            return true;
        }
        return false;
    };
    for (int32_t n = 1; n <= 8; n++) midpnt(square, 0.0, 1.0, n);
    samples.clear();
    inner = square;
    raised = &flag;
    EXPECT_TRUE(stops(9));
    EXPECT_EQ(samples.size(), 128u) << "the stop is looked for every 64 pairs of points";
    samples.clear();
    EXPECT_TRUE(stops(10));
    EXPECT_EQ(samples.size(), 0u) << "the stop is looked for at the start of a stage";

    nrerror_defer(false);  // where nrerror would report and exit, the flag is not looked at
    const double v = integrate_recording(square, 0.0, 2.0);
    EXPECT_NEAR(v, 8.0 / 3.0, 8.0 / 3.0 * 1e-12);
    nrerror_stop_when(was);
    nrerror_defer(deferred);
}

TEST(Romberg, SamplesStrictlyInsideAndStopsAtTheFirstPassingStage) {
    const double v = integrate_recording(square, 0.0, 2.0);
    EXPECT_NEAR(v, 8.0 / 3.0, 8.0 / 3.0 * 1e-12);
    EXPECT_EQ(samples.size(), 81u) << "stage 5 passes, after 1 + 2 + 6 + 18 + 54 points";
    for (double y : samples) {
        EXPECT_GT(y, 0.0);
        EXPECT_LT(y, 2.0);
    }
    // No point is evaluated twice in one integration.
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(Romberg, ZeroIntegrandConvergesOnEquality) {
    EXPECT_EQ(bits_of(integrate_recording(zero, 0.0, 5.0)), bits_of(0.0));
    EXPECT_EQ(samples.size(), 81u);
}

TEST(Romberg, EmptyIntervalGivesZero) {
    EXPECT_EQ(integrate_recording(square, 1.5, 1.5), 0.0);
    EXPECT_EQ(samples.size(), 81u);
    for (double y : samples) EXPECT_EQ(y, 1.5);
}

TEST(Romberg, ReversedLimitsGiveTheNegative) {
    const double forward = integrate_recording(cube, 0.5, 2.0);
    const std::vector<double> forward_samples = samples;
    const double backward = integrate_recording(cube, 2.0, 0.5);
    EXPECT_NEAR(backward, -forward, std::fabs(forward) * 1e-12);
    EXPECT_NEAR(forward, (16.0 - 0.0625) / 4.0, 1e-10);
    EXPECT_GT(samples.front(), samples.back()) << "samples run from a down towards b";
}

TEST(Romberg, EachIntegrationStartsAfresh) {
    const double alone = integrate_recording(cube, 0.0, 1.0);
    integrate_recording(square, -3.0, 7.0);
    EXPECT_EQ(bits_of(integrate_recording(cube, 0.0, 1.0)), bits_of(alone));
}

// A NaN at the first sample spoils every estimate: all 14 stages run, 3^13
// points in all, and the integration ends in the fatal error.
TEST(Romberg, NaNIntegrandFailsAfterFourteenStages) {
    const bool was = nrerror_defer(true);
    std::string text;
    try {
        integrate_recording(nan_at_centre, 0.0, 2.0);
    } catch (const nr_fatal_error& e) {
        text = e.text;
    }
    nrerror_defer(was);
    EXPECT_EQ(text, "Too many steps in routing qromo");
    EXPECT_EQ(samples.size(), 1594323u);
}

TEST(RombergDeathTest, NoConvergenceEndsTheProcessWithTheReport) {
    inner = nan_at_centre;
    EXPECT_EXIT(qromo(nan_at_centre, 0.0, 2.0), testing::ExitedWithCode(1),
                "^Numerical Recipes run-time error\\.\\.\\.\nToo many steps in routing qromo\n"
                "\\.\\.\\.now exiting to system\\.\\.\\.\n$");
}
