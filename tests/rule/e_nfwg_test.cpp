// Theta integral, convergence and deflection against the rule's reference
// values, and the tabled rule against a literal transcription of it.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "e_nfwg.h"
#include "literal_rule.h"
#include "support.h"

using namespace tarvolin;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

void expect_digits(double expected, double got, double rel, const char* what) {
    EXPECT_NEAR(got, expected, std::fabs(expected) * rel) << what;
}

}  // namespace

// The library's own constants of the rule against the bit patterns they must
// have, and against the way each is formed (the decimal neighbours differ by
// one ulp).
TEST(ThetaRule, ConstantsHaveTheirBitPatterns) {
    volatile double thousand = 1000.0;  // keep the compiler from folding the forming away
    const double h = 1.57078 / thousand;
    struct { const char* name; double constant; uint64_t bits; double formed; } cases[] = {
        {"step h = 1.57078 / 1000", theta_rule::step, 0x3F59BC542EAB641Dull, h},
        {"weight_end h / 3", theta_rule::weight_end, 0x3F4128381F1CED69ull, h / 3.0},
        {"weight_even 2h / 3", theta_rule::weight_even, 0x3F5128381F1CED69ull, (2.0 * h) / 3.0},
        {"weight_odd 4h / 3", theta_rule::weight_odd, 0x3F6128381F1CED69ull, (4.0 * h) / 3.0},
        {"sin_step sin(h)", theta_rule::sin_step, 0x3F59BC537D1D21B9ull, std::sin(h)},
        {"node1_factor sin(h) * (4h / 3)", theta_rule::node1_factor, 0x3ECB98C9CAD75BC2ull,
         std::sin(h) * ((4.0 * h) / 3.0)},
        {"exponent_shift -3", theta_rule::exponent_shift, 0xC008000000000000ull, -3.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits_of(c.constant), c.bits) << c.name << std::hexfloat << " = " << c.constant;
        EXPECT_EQ(bits_of(c.formed), c.bits) << c.name << " as formed" << std::hexfloat << " = " << c.formed;
    }
    // The tempting forms are one ulp off: the rule must not use them.
    EXPECT_NE(bits_of(0.00157078), bits_of(theta_rule::step));
    EXPECT_NE(bits_of(h * (1.0 / 3.0)), bits_of(theta_rule::weight_end));
    EXPECT_NE(bits_of(std::sin(h) * 4.0 * h / 3.0), bits_of(theta_rule::node1_factor));
    // At x = 0 and alpha = 2 every power is 1, so the sum is the sum of the
    // weights times the sines: the unit's constants show through exactly.
    expect_same_double(literal_surfdens2(0.0, 2.0), surfdens2(0.0, 2.0), "I(0; 2)");
}

// Reference values: the decimal columns are the rule's published values to ten
// significant digits; the bit patterns pin the rule's doubles exactly. They
// were printed (as %016llX of the bits) by a program calling surfdens2,
// nfwg_kappa and nfwg_dpl with rs = kappa_s = 1, linked against libtarvolin.a
// of commit 3b28b90 built as Release (-O2 -ffp-contract=off), and agree with
// the decimal columns. A change of the last bit anywhere on the rule's path
// (the Simpson sum, midpnt, polint, qromo) shows here.
TEST(ThetaRule, ReferenceValues) {
    struct { double x, alpha, theta, kappa; uint64_t theta_bits, kappa_bits; } cases[] = {
        {1, 1, 0.3333292516, 0.3333292516, 0x3FD5554436A45F90ull, 0x3FD5554436A45F90ull},
        {1, 0, 0.1999979591, 0.1999979591, 0x3FC999887AE82512ull, 0x3FC999887AE82512ull},
        {0.1, 0.5, 2.935179326, 0.9281852011, 0x40077B3F4C61CDF3ull, 0x3FEDB3B173659A8Eull},
        {0.5, 1.5, 0.7441633485, 1.052405900, 0x3FE7D02FA793BE70ull, 0x3FF0D6A791AD07B2ull},
        {10, 2, 0.09275718017, 0.009275718017, 0x3FB7BEEF3F4848D4ull, 0x3F82FF25CC39D3DDull},
    };
    for (const auto& c : cases) {
        char what[64];
        std::snprintf(what, sizeof what, "x = %g, alpha = %g", c.x, c.alpha);
        // The pinned doubles are the published values (checked before they are used).
        expect_digits(c.theta, double_of_bits(c.theta_bits), 5e-10, what);
        expect_digits(c.kappa, double_of_bits(c.kappa_bits), 5e-10, what);
        expect_same_double(double_of_bits(c.theta_bits), surfdens2(c.x, c.alpha), what);
        expect_same_double(double_of_bits(c.kappa_bits), nfwg_kappa(c.x, 1.0, 1.0, c.alpha), what);
    }
}

TEST(ThetaRule, EdgeValues) {
    // alpha = 3: every power is 1, whatever x, even 0 or NaN.
    for (double x : {0.0, 1e-300, 0.5, 7.0, 1e300, nan_}) {
        expect_digits(0.99998367320521, surfdens2(x, 3.0), 5e-14, "I(x; 3)");
        expect_same_double(surfdens2(1.0, 3.0), surfdens2(x, 3.0), "I(x; 3) independent of x");
    }
    expect_digits(1.5702564066667, surfdens2(0.0, 2.0), 5e-14, "I(0; 2) = 1000h - h/3");
    expect_digits(0.33332925163, surfdens2(1.0, 1.0), 5e-11, "I(1; 1)");
    expect_digits(7.9575785466, surfdens2(0.0, 1.0), 5e-11, "I(0; 1)");
}

TEST(Convergence, AtZeroRadiusFollowsThePowerOfZero) {
    EXPECT_EQ(nfwg_kappa(0.0, 1.0, 1.0, 1.5), inf);
    EXPECT_EQ(bits_of(nfwg_kappa(0.0, 1.0, 1.0, 0.5)), bits_of(0.0));
    expect_same_double(surfdens2(0.0, 1.0), nfwg_kappa(0.0, 1.0, 1.0, 1.0), "kappa(0; 1) = I(0; 1)");
}

TEST(Convergence, DependsOnRadiusOnlyThroughItsRatioToTheScale) {
    for (double alpha : {0.0, 0.7, 1.0, 2.3}) {
        expect_same_double(nfwg_kappa(1.0, 1.0, 1.0, alpha), nfwg_kappa(2.0, 2.0, 1.0, alpha), "r = rs");
        expect_same_double(nfwg_kappa(0.25, 1.0, 3.0, alpha), nfwg_kappa(1.0, 4.0, 3.0, alpha), "r / rs = 1/4");
    }
}

// kappa_s multiplies the power before the theta integral does, (x^(1 - alpha)
// kappa_s) I: a power of two scales the pinned value of kappa_s = 1 exactly,
// and kappa_s = 0.7 gives the pinned bits below, at points where the other
// order gives another double. Those bits were printed by a program calling
// nfwg_kappa(x, 1, 0.7, alpha), linked against libtarvolin.a of commit
// b1b89b5 built as Release; the decimals are 0.7 times the published values.
TEST(Convergence, CharacteristicConvergenceMultipliesThePowerFirst) {
    struct { double x, alpha, kappa_1; uint64_t kappa_1_bits; double kappa_07; uint64_t kappa_07_bits; } cases[] = {
        {0.5, 1.5, 1.052405900, 0x3FF0D6A791AD07B2ull, 0.7366841300, 0x3FE792EA98BF0AC6ull},
        {10, 2, 0.009275718017, 0x3F82FF25CC39D3DDull, 0.006493002612, 0x3F7A98681DEA8F01ull},
    };
    for (const auto& c : cases) {
        char what[64];
        std::snprintf(what, sizeof what, "x = %g, alpha = %g", c.x, c.alpha);
        expect_digits(c.kappa_1, double_of_bits(c.kappa_1_bits), 5e-10, what);
        expect_digits(c.kappa_07, double_of_bits(c.kappa_07_bits), 5e-10, what);
        for (double ks : {0.25, 4.0}) {
            expect_same_double(double_of_bits(c.kappa_1_bits) * ks, nfwg_kappa(c.x, 1.0, ks, c.alpha), what);
        }
        expect_same_double(double_of_bits(c.kappa_07_bits), nfwg_kappa(c.x, 1.0, 0.7, c.alpha), what);
    }
}

// The tabled sines must not move one bit: the tabled rule and the literal one
// agree everywhere, over and well beyond the usual range of the table.
TEST(ThetaRule, TabledRuleEqualsLiteralRuleBitForBit) {
    std::vector<double> xs = {0.0, 5e-324, 1e-300, 1e-12, 1e-6, 1e-3, 0.5, 1.0, 2.0, 1e3, 1e6, 1e30, 1e300, inf};
    std::vector<double> alphas = {-5.0, -1.0, 0.0, 0.5, 1.0, 1.5, 2.0, 2.9, 3.0, 3.5, 7.0};
    std::mt19937_64 gen(20261221);
    std::uniform_real_distribution<double> log_x(-7.0, 7.0), slope(-2.0, 5.0);
    for (int i = 0; i < 4000; i++) {
        xs.push_back(std::pow(10.0, log_x(gen)));
        alphas.push_back(slope(gen));
    }
    int64_t compared = 0, differing = 0;
    for (size_t i = 0; i < xs.size(); i++) {
        const double x = xs[i];
        const double a = alphas[i % alphas.size()];
        const double tabled = surfdens2(x, a), literal = literal_surfdens2(x, a);
        compared++;
        if (bits_of(tabled) != bits_of(literal)) {
            if (differing++ < 5) ADD_FAILURE() << std::hexfloat << "x = " << x << " alpha = " << a
                                               << ": literal " << literal << ", tabled " << tabled;
        }
    }
    // Every special x against every special slope as well.
    for (double x : {0.0, 1e-300, 1.0, 1e300, inf}) {
        for (double a : {-5.0, 0.0, 1.0, 2.0, 3.0, 7.0}) {
            compared++;
            if (bits_of(surfdens2(x, a)) != bits_of(literal_surfdens2(x, a))) {
                differing++;
                ADD_FAILURE() << "x = " << x << " alpha = " << a;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << compared << " pairs";
}

// Decimal columns and bit patterns as for the theta integral above (same
// program, same commit); the mass is r times the pinned deflection.
TEST(Deflection, ReferenceValues) {
    struct { double r, alpha, deflection, mass; uint64_t deflection_bits; } cases[] = {
        {1, 1, 0.6137132307, 0.6137132307, 0x3FE3A389EDDC03A0ull},
        {1, 0, 0.2803699629, 0.2803699629, 0x3FD1F194DB565F7Eull},
        {0.1, 0.5, 0.1012724173, 0.01012724173, 0x3FB9ECFD3846D1FEull},
        {0.5, 1.5, 1.011744778, 0.5058723889, 0x3FF0301B4ACDFB78ull},
        {10, 2, 0.5368166631, 5.368166631, 0x3FE12D9A237EB123ull},
    };
    for (const auto& c : cases) {
        char what[64];
        std::snprintf(what, sizeof what, "r = %g, alpha = %g", c.r, c.alpha);
        const double pinned = double_of_bits(c.deflection_bits);
        expect_digits(c.deflection, pinned, 5e-10, what);
        expect_digits(c.mass, pinned * c.r, 5e-10, what);
        expect_same_double(pinned, nfwg_dpl(c.r, 1.0, 1.0, c.alpha), what);
    }
}

TEST(Deflection, ZeroRadiusGivesPositiveZeroAndStillSetsTheSlope) {
    nfwg_dpl(1.0, 1.0, 1.0, 1.7);
    const double integrand_17 = scmass(0.5);
    for (double r : {0.0, -0.0}) {
        nfwg_dpl(1.0, 1.0, 1.0, 0.3);
        EXPECT_EQ(bits_of(nfwg_dpl(r, 3.0, 2.0, 1.7)), bits_of(0.0));
        expect_same_double(integrand_17, scmass(0.5), "the integrand of slope 1.7 after a zero radius");
    }
}

// scmass(y) = y kappa(y) for kappa_s = rs = 1, of the slope of the latest
// deflection: against y nfwg_kappa(y), the same factors rounded in another
// order (a few ulp apart); a slope left from an earlier call is far off.
TEST(Deflection, IntegrandIsTheEnclosedMassIntegrandOfTheLatestSlope) {
    for (double alpha : {0.0, 1.0, 2.5, 1.0}) {
        nfwg_dpl(0.8, 1.0, 1.0, alpha);
        for (double y : {1e-4, 0.3, 0.79}) {
            expect_digits(y * nfwg_kappa(y, 1.0, 1.0, alpha), scmass(y), 1e-15, "scmass");
        }
    }
}

TEST(Deflection, ScaleRadiusAndCharacteristicConvergence) {
    // The prefactor divides by r, not by r / rs: r = rs = 2 gives half of r = rs = 1.
    const double one = nfwg_dpl(1.0, 1.0, 1.0, 1.0), two = nfwg_dpl(2.0, 2.0, 1.0, 1.0);
    expect_same_double(one * 0.5, two, "r = rs = 2");
    expect_digits(0.3068566153, two, 5e-10, "r = rs = 2");
    // (kappa_s + kappa_s) / r is rounded before it meets the integral, so a
    // power-of-two kappa_s scales the result exactly.
    for (double ks : {0.5, 4.0}) expect_same_double(one * ks, nfwg_dpl(1.0, 1.0, ks, 1.0), "kappa_s");
    expect_digits(one * 3.0, nfwg_dpl(1.0, 1.0, 3.0, 1.0), 1e-15, "kappa_s = 3");
}
