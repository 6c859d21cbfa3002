// The spherical gNFW potential: against mpmath references, the NFW closed
// form, psi' = deflection, special values, the row form and the
// quadrature's error bound.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "gnfw_potential.h"
#include "support.h"
#include "text.h"

using namespace tarvolin;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 0x1.921fb54442d18p+1;  // 3.1415926535897931

double relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

struct reference_case {
    double x, alpha, potential;
};

const reference_case mpmath_cases[] = {
#include "gnfw_potential_reference.inc"
};

// NFW (alpha = 1): psi = log(x/2)^2 - acosh(1/x)^2 below 1 and
// log(x/2)^2 + acos(1/x)^2 above (Golse & Kneib, A&A 390 (2002) 821,
// eq. 13, in these units; its derivative is mass_alpha1 / x). In long
// double: the two squares cancel to about x^2 log(2/x) at small x.
long double potential_alpha1(long double x) {
    const long double l = std::log(x / 2);
    if (x < 1) return l * l - std::acosh(1 / x) * std::acosh(1 / x);
    return l * l + std::acos(1 / x) * std::acos(1 / x);
}

}  // namespace

TEST(GnfwPotential, AgreesWithMpmath) {
    double worst = 0.0;
    std::string where;
    for (const reference_case& c : mpmath_cases) {
        const double got = gnfw_potential(c.x, c.alpha);
        const double e = relative(got, c.potential);
        const std::string at = strprintf("x %.17g alpha %.17g", c.x, c.alpha);
        ASSERT_TRUE(gnfw_bound_holds(c.x, c.alpha)) << at;
        EXPECT_LE(e, gnfw_error_bound) << at << ": " << got << " against " << c.potential;
        if (e > worst) worst = e, where = at;
    }
    EXPECT_GE(sizeof mpmath_cases / sizeof mpmath_cases[0], 100u);
    std::printf("largest relative error of the potential against mpmath: %.2e (%s)\n", worst, where.c_str());
}

// The NFW closed form, and psi' = deflection by a fourth-order central
// difference of step 1e-3 x (truncation and rounding near 1e-12).
TEST(GnfwPotential, ClosedFormAndDerivative) {
    for (double x : {0.01, 0.1, 0.5, 0.9, 0.999, 1.0, 1.001, 1.5, 3.0, 30.0, 1e3, 1e6}) {
        const double want = static_cast<double>(potential_alpha1(x));
        EXPECT_LE(relative(gnfw_potential(x, 1.0), want), 1e-13) << "x " << x;
    }
    for (double alpha : {-1.0, 0.0, 0.7, 1.0, 1.6, 2.0, 2.5, 2.95}) {
        for (double x : {1e-5, 3e-3, 0.2, 0.7, 1.0, 1.3, 4.0, 50.0, 1e4}) {
            const double h = 1e-3 * x;
            const double d = (8.0 * (gnfw_potential(x + h, alpha) - gnfw_potential(x - h, alpha)) -
                              (gnfw_potential(x + 2 * h, alpha) - gnfw_potential(x - 2 * h, alpha))) / (12.0 * h);
            EXPECT_LE(relative(d, gnfw_deflection(x, alpha)), 1e-9) << "alpha " << alpha << " x " << x;
        }
    }
}

TEST(GnfwPotential, SpecialValues) {
    struct {
        double x, alpha, want;
    } cases[] = {
        {nan_, 1.0, nan_}, {-1.0, 1.0, nan_}, {-inf, 1.0, nan_}, {1.0, nan_, nan_}, {1.0, inf, nan_},
        {1.0, -inf, nan_}, {0.0, 1.0, 0.0},   {-0.0, 2.5, 0.0},  {0.0, 3.5, 0.0},   {inf, 1.0, inf},
        {1.0, 3.0, inf},   {1e-3, 3.5, inf},
    };
    for (const auto& c : cases) {
        const double got = gnfw_potential(c.x, c.alpha);
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << "x " << c.x << " alpha " << c.alpha << ": " << got;
        } else {
            EXPECT_EQ(bits_of(got), bits_of(c.want)) << "x " << c.x << " alpha " << c.alpha << ": " << got;
        }
    }
    // Finite and increasing out to the edges, for slopes up to 2.999.
    for (double alpha : {-1.0, 0.0, 2.999}) {
        double last = 0.0;
        for (double x = 1e-300; x <= 1e300; x *= 1e20) {
            const double p = gnfw_potential(x, alpha);
            EXPECT_TRUE(std::isfinite(p) && p >= last) << "alpha " << alpha << " x " << x << ": " << p;
            last = p;
        }
    }
}

// The radii in both orders: a row's per-slope coefficients are made as its
// radii first need them (those of x > 1 after those of x <= 1, or before).
TEST(GnfwPotential, RowIsBitForBitTheScalarFunction) {
    std::vector<double> x = {5.0, 1e-8, 0.0, nan_, -2.0, inf, 0.9999999, 1.0, 1.0000001, 3e7, 0.25};
    for (int order = 0; order < 2; order++) {
        if (order == 1) std::reverse(x.begin(), x.end());
        for (double alpha : {-1.0, 0.0, 1.3, 2.0, 2.95, 2.999, 3.0}) {
            std::vector<double> row(x.size());
            gnfw_potential_row(alpha, x.data(), x.size(), row.data());
            for (size_t i = 0; i < x.size(); i++) {
                EXPECT_EQ(bits_of(row[i]), bits_of(gnfw_potential(x[i], alpha)))
                    << "alpha " << alpha << " x " << x[i] << " order " << order;
            }
        }
    }
    gnfw_potential_row(1.0, nullptr, 0, nullptr);
}

namespace {

// g = a + log(1 - a/2), a = 1 - cos t = 2 sin(t/2)^2, without the
// cancellation of the two terms at small |a|: there a/2 - sum over k >= 2 of
// (a/2)^k / k.
template <class T>
T shell_kernel(T t) {
    const T half_sine = std::sin(t / 2.0);
    const T a = 2.0 * half_sine * half_sine;
    if (std::abs(a) > 0.5) return a + std::log(1.0 - a / 2.0);
    T sum = a / 2.0, power = a / 2.0;
    for (int k = 2; k < 60; k++) {
        power *= a / 2.0;
        sum -= power / static_cast<double>(k);
    }
    return sum;
}

// The 12-node Gauss-Legendre bound of one panel [a, b] of the outer integral
// (bernstein_panel_bound, 256 points on each ellipse).
double panel_bound(double a, double b, double x, double alpha) {
    const double e = 3.0 - alpha;
    auto f = [&](double t) {
        const double s = std::sin(t), c = std::cos(t);
        return c / s * shell_kernel(t) * std::pow(x / (x + s), e);
    };
    auto modulus = [&](std::complex<double> t) {
        const std::complex<double> s = std::sin(t), c = std::cos(t), u = x + s;
        return std::abs(c / s * shell_kernel(t)) * std::pow(std::abs(x / u), e);
    };
    return bernstein_panel_bound(a, b, 12, f, modulus, 256, 1.15);
}

}  // namespace

// The truncation bound gnfw_potential.cpp states, at every panel of a spread
// of x and alpha: below 1e-13 (its worst case, x = 0.705 and alpha = -1,
// where gnfw's branch points come nearest, included).
TEST(GnfwPotential, QuadratureBoundOnBernsteinEllipses) {
    double worst = 0.0;
    std::string where;
    for (double alpha : {-1.0, 1.5, 2.999}) {
        for (double x : {1e-8, 0.3, 0.705, 1.0, 1e6}) {
            const std::vector<double> ends = gnfw_panel_ends(x);
            for (size_t i = 0; i + 1 < ends.size(); i++) {
                const double b = panel_bound(ends[i], ends[i + 1], x, alpha);
                if (b > worst) worst = b, where = strprintf("x %g alpha %g panel %zu", x, alpha, i);
            }
        }
    }
    std::printf("largest truncation bound of the potential: %.2e (%s)\n", worst, where.c_str());
    EXPECT_LT(worst, 1e-13) << where;
}
