// The true gNFW profile: against mpmath references, closed forms at alpha =
// 0, 1, 2, 3 and 4, the relation mass' = 2 x kappa, the physical
// normalisation (a 3-D density projected here), special values, the row API
// and the quadrature's error bound.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "gnfw_terms.h"
#include "text.h"
#include "support.h"

using namespace tarvolin;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 0x1.921fb54442d18p+1;  // 3.1415926535897931
const long double pi_l = 3.14159265358979323846264338327950288L;

double relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// ---------------------------------------------------------------- closed forms

// alpha = 1 (NFW): kappa_alpha1 and mass_alpha1 of the support file.

// H(x) = integral over [0, pi/2] of dt / (x + sin t): with tan(t/2) = v,
// 2 / sqrt(1 - x^2) atanh(sqrt((1 - x)/(1 + x))) below 1, 2 / sqrt(x^2 - 1)
// atan(sqrt((x - 1)/(x + 1))) above, 1 at x = 1. Its derivative is
// -integral of dt / (x + sin t)^2 = (1 - x^2 H) / (x (x^2 - 1)).
long double h_int(long double x) {
    if (x < 1) return 2 / std::sqrt(1 - x * x) * std::atanh(std::sqrt((1 - x) / (1 + x)));
    if (x > 1) return 2 / std::sqrt(x * x - 1) * std::atan(std::sqrt((x - 1) / (x + 1)));
    return 1;
}
long double h_prime(long double x) { return (1 - x * x * h_int(x)) / (x * (x * x - 1)); }
long double h_second(long double x) {
    const long double n = 1 - x * x * h_int(x), d = x * x * x - x;
    const long double n1 = -2 * x * h_int(x) - x * x * h_prime(x), d1 = 3 * x * x - 1;
    return (n1 * d - n * d1) / (d * d);
}

// alpha = 2: kappa = (1/x) integral of s / (x + s) = (pi/2 - x H) / x.
// mass = 2 integral of s log(1 + x/s) dt (the exchanged form with G(w) =
// log(1 + w)); by parts, with the integral of s log s = log 2 - 1:
// mass = 2 (log(x/2) + pi x / 2 + (1 - x^2) H).
long double kappa_alpha2(long double x) { return (pi_l / 2 - x * h_int(x)) / x; }
long double mass_alpha2(long double x) { return 2 * (std::log(x / 2) + pi_l * x / 2 + (1 - x * x) * h_int(x)); }

// alpha = 0: kappa = x integral of s / (x + s)^3 = x (J2 - x J3) with
// Jn = integral of (x + s)^-n, J2 = -H', J3 = H'' / 2. The mass from G(w) =
// log(1 + w) + 2/(1 + w) - 1/(2 (1 + w)^2) - 3/2, reduced the same way:
// mass = 2 log(x/2) + (2 - x^2) H - x^3 H'.
long double kappa_alpha0(long double x) { return x * (-h_prime(x) - x * h_second(x) / 2); }
long double mass_alpha0(long double x) {
    return 2 * std::log(x / 2) + (2 - x * x) * h_int(x) - x * x * x * h_prime(x);
}

// alpha = 3 and 4, where kappa stays finite: x^-2 times the integral of sin t,
// and x^-3 times the integral of sin t (x + sin t) = x + pi/4.
long double kappa_alpha3(long double x) { return 1 / (x * x); }
long double kappa_alpha4(long double x) { return (x + pi_l / 4) / (x * x * x); }

struct reference_case {
    double x, alpha, kappa, mass;
};

const reference_case mpmath_cases[] = {
#include "gnfw_reference.inc"
};

bool in_main_range(double x, double alpha) { return alpha >= -1.0 && alpha <= 2.95 && x >= 1e-6 && x <= 1e6; }

}  // namespace

// ---------------------------------------------------------------- references

// Every case of the mpmath table, all within the range of the stated bound:
// 1e-12 in the usual range (alpha to 2.95, x from 1e-6 to 1e6) and out to
// alpha 2.999 and x from 1e-10 to 1e10 alike.
TEST(GnfwReference, AgreesWithMpmath) {
    double worst_in = 0.0, worst_out = 0.0;
    std::string where_in, where_out;
    for (const reference_case& c : mpmath_cases) {
        const double k = gnfw_kappa(c.x, c.alpha), m = gnfw_mass(c.x, c.alpha);
        const double ek = relative(k, c.kappa), em = relative(m, c.mass);
        const std::string at = strprintf("x %.17g alpha %.17g", c.x, c.alpha);
        ASSERT_TRUE(gnfw_bound_holds(c.x, c.alpha)) << at;
        EXPECT_LE(ek, gnfw_error_bound) << "kappa at " << at << ": " << k << " against " << c.kappa;
        EXPECT_LE(em, gnfw_error_bound) << "mass at " << at << ": " << m << " against " << c.mass;
        const double e = std::max(ek, em);
        if (in_main_range(c.x, c.alpha)) {
            if (e > worst_in) worst_in = e, where_in = at;
        } else if (e > worst_out) {
            worst_out = e, where_out = at;
        }
    }
    EXPECT_GT(sizeof mpmath_cases / sizeof mpmath_cases[0], 500u);
    std::printf("largest relative error against mpmath: %.2e (%s) in the main range, %.2e (%s) beyond\n",
                worst_in, where_in.c_str(), worst_out, where_out.c_str());
}

TEST(GnfwReference, ClosedForms) {
    struct {
        double alpha;
        long double (*kappa)(long double);
        long double (*mass)(long double);  // null where the mass is infinite
    } forms[] = {
        {0.0, kappa_alpha0, mass_alpha0}, {1.0, kappa_alpha1, mass_alpha1}, {2.0, kappa_alpha2, mass_alpha2},
        {3.0, kappa_alpha3, nullptr},     {4.0, kappa_alpha4, nullptr},
    };
    // The closed forms lose digits to cancellation: the masses at small x
    // (log(x/2) against F or H, by a factor of about 1/x^2 for alpha = 1),
    // alpha = 0 at large x and near x = 1. Their points stay where long double
    // still holds 1e-13; the mpmath table covers the rest.
    const double radii[] = {1e-4, 0.01, 0.1, 0.5, 0.9, 0.999, 1.0, 1.001, 1.1, 2.0, 10.0, 1e3, 1e5};
    for (const auto& f : forms) {
        for (double x : radii) {
            if (f.alpha == 0.0 && (std::fabs(x - 1.0) < 0.05 || x > 100.0 || x < 1e-3)) continue;
            SCOPED_TRACE(strprintf("alpha %g x %g", f.alpha, x));
            const double want_k = static_cast<double>(f.kappa(x));
            EXPECT_LE(relative(gnfw_kappa(x, f.alpha), want_k), 1e-13) << gnfw_kappa(x, f.alpha) << " " << want_k;
            if (f.mass && x >= 0.01) {
                const double want_m = static_cast<double>(f.mass(x));
                EXPECT_LE(relative(gnfw_mass(x, f.alpha), want_m), 1e-13) << gnfw_mass(x, f.alpha) << " " << want_m;
            } else if (!f.mass) {
                EXPECT_EQ(gnfw_mass(x, f.alpha), inf);
            }
        }
    }
    // The values the rule's table misses most (alpha 2.9 at x = 1 and alpha 0
    // at x = 0.001), and x = 1 of NFW exactly.
    EXPECT_NEAR(gnfw_kappa(1.0, 1.0), 1.0 / 3.0, 1e-16);
    EXPECT_NEAR(gnfw_mass(1.0, 1.0), 2.0 * (1.0 - std::log(2.0)), 1e-15);
    EXPECT_NEAR(gnfw_mass(1.0, 2.9), 20.437285344245806653, 20.44 * 1e-12);  // mpmath, 40 digits
}

// mass'(x) = 2 x kappa(x): a fourth-order central difference with step
// 1e-3 x, whose truncation (~1e-13) and rounding (~1e-13) errors stay far
// below the tolerance.
TEST(GnfwReference, MassDerivativeIsTwoXKappa) {
    for (double alpha : {-1.0, -0.3, 0.0, 0.7, 1.0, 1.6, 2.0, 2.5, 2.95}) {
        for (double x : {1e-5, 3e-3, 0.2, 0.7, 1.0, 1.3, 4.0, 50.0, 1e4}) {
            const double h = 1e-3 * x;
            const double d = (8.0 * (gnfw_mass(x + h, alpha) - gnfw_mass(x - h, alpha)) -
                              (gnfw_mass(x + 2 * h, alpha) - gnfw_mass(x - 2 * h, alpha))) / (12.0 * h);
            const double want = 2.0 * x * gnfw_kappa(x, alpha);
            EXPECT_LE(relative(d, want), 1e-9) << "alpha " << alpha << " x " << x << ": " << d << " " << want;
        }
    }
}

// ---------------------------------------------------------------- normalisation

namespace {

// A physical halo: rho(r) = rho_s / ((r/r_s)^alpha (1 + r/r_s)^(3 - alpha)).
struct halo {
    double rho_s, r_s, alpha;
    double density(double r) const {
        const double y = r / r_s;
        return rho_s / (std::pow(y, alpha) * std::pow(1.0 + y, 3.0 - alpha));
    }
};

// Sigma(R) = integral over the line of sight of rho = 2 integral over z > 0 of
// rho(sqrt(R^2 + z^2)) dz; with z = R sinh v the integrand is even and
// analytic in v, so the trapezoidal rule converges geometrically.
double surface_density(const halo& h, double radius) {
    const double step = 1.0 / 64;
    double sum = 0.5 * h.density(radius);
    for (int k = 1; k < 64 * 60; k++) {
        const double v = k * step;
        sum += h.density(radius * std::cosh(v)) * std::cosh(v);
    }
    return 2.0 * radius * step * sum;
}

// Tanh-sinh rule for an integral over [a, b]: the trapezoidal rule in u after
// x = a + (b - a) / (1 + exp(-pi sinh u)), which copes with algebraic end
// singularities (x - a is formed without cancellation near a).
template <class F>
double tanh_sinh(F f, double a, double b) {
    const double step = 1.0 / 128;
    double sum = 0.0;
    for (int k = -128 * 4; k <= 128 * 4; k++) {
        const double u = k * step;
        const double q = 0.5 * pi * std::sinh(u);
        const double weight = 0.5 * pi * std::cosh(u) / (std::cosh(q) * std::cosh(q));
        const double at = a + (b - a) / (1.0 + std::exp(-2.0 * q));
        if (!(at > a && at < b)) continue;
        sum += weight * f(at);
    }
    return 0.5 * (b - a) * step * sum;
}

// M_cyl(R): all of the sphere r < R, and of each shell r > R the fraction
// 1 - sqrt(1 - R^2/r^2) of its area inside the cylinder (its two polar caps).
// The shells beyond R are taken in w = R / r.
double cylinder_mass(const halo& h, double radius) {
    auto inner = [&](double r) { return 4.0 * pi * r * r * h.density(r); };
    auto outer = [&](double w) {
        const double r = radius / w;
        return 4.0 * pi * r * r * h.density(r) * (1.0 - std::sqrt(1.0 - w * w)) * radius / (w * w);
    };
    return tanh_sinh(inner, 0.0, radius) + tanh_sinh(outer, 0.0, 1.0);
}

}  // namespace

// kappa = Sigma / (2 rho_s r_s), mass = M_cyl / (2 pi rho_s r_s^3) and the
// deflection that mass over x, for a halo in physical units, so that no
// factor of 2 (or pi, or x) goes astray.
TEST(GnfwNormalisation, KappaAndMassOfAProjectedHalo) {
    for (double alpha : {0.0, 0.5, 1.0, 1.5, 2.5}) {
        const halo h{2.5, 3.0, alpha};
        for (double radius : {0.3, 3.0, 12.0}) {
            SCOPED_TRACE(strprintf("alpha %g R %g", alpha, radius));
            const double x = radius / h.r_s;
            const double sigma = surface_density(h, radius);
            EXPECT_LE(relative(gnfw_kappa(x, alpha), sigma / (2.0 * h.rho_s * h.r_s)), 1e-10);
            const double m = cylinder_mass(h, radius) / (2.0 * pi * h.rho_s * h.r_s * h.r_s * h.r_s);
            EXPECT_LE(relative(gnfw_mass(x, alpha), m), 1e-9);
            EXPECT_LE(relative(gnfw_deflection(x, alpha), m / x), 1e-9);
        }
    }
}

// ---------------------------------------------------------------- special values

TEST(GnfwSpecialValues, TableOfCases) {
    struct {
        double x, alpha, kappa, mass, deflection;
    } cases[] = {
        // no value: x NaN or negative, alpha not finite
        {nan_, 1.0, nan_, nan_, nan_},
        {-1.0, 1.0, nan_, nan_, nan_},
        {-0.0 - 1e-300, 0.5, nan_, nan_, nan_},
        {-inf, 1.0, nan_, nan_, nan_},
        {1.0, nan_, nan_, nan_, nan_},
        {1.0, inf, nan_, nan_, nan_},
        {1.0, -inf, nan_, nan_, nan_},
        // x = 0: the central convergence 1/((1 - alpha)(2 - alpha)) below
        // alpha 1, infinite from 1 on; an empty disc; the deflection's limit.
        {0.0, 0.0, 0.5, 0.0, 0.0},
        {0.0, -1.0, 1.0 / 6.0, 0.0, 0.0},
        {-0.0, 0.5, 1.0 / 0.75, 0.0, 0.0},
        {0.0, 1.0, inf, 0.0, 0.0},
        {0.0, 1.5, inf, 0.0, 0.0},
        {0.0, 2.0, inf, 0.0, pi},
        {0.0, 2.5, inf, 0.0, inf},
        {0.0, 3.0, inf, 0.0, inf},
        // alpha >= 3: the centre's mass diverges, kappa stays finite
        {2.0, 3.0, 0.25, inf, inf},
        {1e-3, 3.5, -1.0, inf, inf},
        // x = +inf
        {inf, 1.0, 0.0, inf, 0.0},
        {inf, 3.0, 0.0, inf, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("x %a alpha %a", c.x, c.alpha));
        const double got[3] = {gnfw_kappa(c.x, c.alpha), gnfw_mass(c.x, c.alpha), gnfw_deflection(c.x, c.alpha)};
        const double want[3] = {c.kappa, c.mass, c.deflection};
        const char* names[3] = {"kappa", "mass", "deflection"};
        for (int i = 0; i < 3; i++) {
            if (std::isnan(want[i])) {
                EXPECT_TRUE(std::isnan(got[i])) << names[i] << " " << got[i];
            } else if (want[i] == -1.0) {
                EXPECT_TRUE(std::isfinite(got[i]) && got[i] > 0.0) << names[i] << " " << got[i];
            } else if (i == 0 && c.x == 2.0) {
                EXPECT_LE(relative(got[i], want[i]), 1e-14) << names[i] << " " << got[i];
            } else {
                EXPECT_EQ(bits_of(got[i]), bits_of(want[i])) << names[i] << ": " << got[i] << " (" << std::hexfloat
                                                             << got[i] << ") for " << want[i];
            }
        }
    }
    // The limits at x = 0 are approached: kappa for alpha < 1, the deflection
    // pi at alpha = 2.
    EXPECT_LE(relative(gnfw_kappa(1e-9, -0.5), 1.0 / (1.5 * 2.5)), 1e-9);
    EXPECT_LE(relative(gnfw_deflection(1e-9, 2.0), pi), 1e-7);
}

// Beyond the main range every value stays finite and positive.
TEST(GnfwSpecialValues, FiniteOutToTheEdges) {
    for (double alpha : {-1.0, 0.0, 2.95, 2.99, 2.999, 3.5, 4.0}) {
        for (double x = 1e-10; x <= 1.0001e10; x *= 10.0) {
            SCOPED_TRACE(strprintf("alpha %g x %g", alpha, x));
            const double k = gnfw_kappa(x, alpha);
            EXPECT_TRUE(std::isfinite(k) && k > 0.0) << k;
            if (alpha < 3.0) {
                const double m = gnfw_mass(x, alpha);
                EXPECT_TRUE(std::isfinite(m) && m > 0.0) << m;
            }
        }
    }
    // Far beyond: the values that exist as doubles, the others underflow to
    // 0 (mass ~ x^2 / 0.75 at x = 1e-300, kappa ~ x^-2 at 1e300).
    EXPECT_LE(relative(gnfw_kappa(1e-300, 0.5), 1.0 / 0.75), 1e-12);
    EXPECT_EQ(gnfw_mass(1e-300, 0.5), 0.0);
    EXPECT_EQ(gnfw_kappa(1e300, 0.5), 0.0);
    EXPECT_LE(relative(gnfw_mass(1e300, 0.5), gnfw_mass(1e299, 0.5) + 2.0 * std::log(10.0)), 1e-12);
}

// ---------------------------------------------------------------- row API

// Slopes of every branch: below -1 and above 3 (where the mass is infinite),
// non-integer ones among them, so that a branch taken by a slope's integer
// part alone shows.
TEST(GnfwRow, BitForBitTheScalarFunctions) {
    std::vector<double> x;
    for (double v = 1e-3; v < 1000.0; v *= 1.0193734859) x.push_back(v);
    std::vector<double> down(x.rbegin(), x.rend());
    std::vector<double> odd = {5.0, 1e-8, 0.0, nan_, -2.0, inf, 0.9999999, 1.0, 3e7, 0.25};
    for (double alpha : {-2.5, -1.0, 0.0, 1.3, 2.0, 2.95, 3.0, 3.5, 3.9, nan_, inf}) {
        for (const std::vector<double>* radii : {&x, &down, &odd}) {
            const size_t n = radii->size();
            std::vector<double> k(n), m(n), k_only(n), m_only(n), d(n);
            gnfw_row(alpha, radii->data(), n, k.data(), m.data());
            gnfw_row(alpha, radii->data(), n, k_only.data(), nullptr);
            gnfw_row(alpha, radii->data(), n, nullptr, m_only.data());
            gnfw_deflection_row(alpha, radii->data(), n, d.data());
            for (size_t i = 0; i < n; i++) {
                const double xi = (*radii)[i];
                SCOPED_TRACE(strprintf("alpha %g x %a", alpha, xi));
                const uint64_t want_k = bits_of(gnfw_kappa(xi, alpha)), want_m = bits_of(gnfw_mass(xi, alpha));
                EXPECT_EQ(bits_of(k[i]), want_k);
                EXPECT_EQ(bits_of(m[i]), want_m);
                EXPECT_EQ(bits_of(k_only[i]), want_k);
                EXPECT_EQ(bits_of(m_only[i]), want_m);
                EXPECT_EQ(bits_of(d[i]), bits_of(gnfw_deflection(xi, alpha)));
            }
        }
    }
    gnfw_row(1.0, nullptr, 0, nullptr, nullptr);  // an empty row touches nothing
}

// Rows computed at once on several threads give the bits of a serial run.
TEST(GnfwRow, SameBitsOnEveryThreadCount) {
    std::vector<double> x;
    for (double v = 1e-6; v < 1e6; v *= 1.37) x.push_back(v);
    const double slopes[] = {-1.0, 0.4, 1.0, 1.9, 2.7, 2.999};
    const size_t rows = sizeof slopes / sizeof slopes[0], n = x.size();
    std::vector<double> serial_k(rows * n), serial_m(rows * n), k(rows * n), m(rows * n);
    for (size_t r = 0; r < rows; r++) gnfw_row(slopes[r], x.data(), n, &serial_k[r * n], &serial_m[r * n]);
    std::vector<std::thread> threads;
    for (size_t r = 0; r < rows; r++) {
        threads.emplace_back([&, r] { gnfw_row(slopes[r], x.data(), n, &k[r * n], &m[r * n]); });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < rows * n; i++) {
        EXPECT_EQ(bits_of(k[i]), bits_of(serial_k[i])) << "alpha " << slopes[i / n] << " x " << x[i % n];
        EXPECT_EQ(bits_of(m[i]), bits_of(serial_m[i])) << "alpha " << slopes[i / n] << " x " << x[i % n];
    }
}

// The only part that depends on the CPU, the panel sums, gives the same bits
// on every path this CPU can run, for panels of every kind of radius and
// slopes whose exponent is zero, small or outside the vector pow's range.
TEST(GnfwRow, SameBitsOnEveryMathPath) {
    std::vector<double> m, h, x;
    for (double xi : {1e-300, 1e-10, 1e-3, 0.3, 0.70710678, 0.9, 1.0, 7.0, 1e10, 1e300}) {
        const std::vector<double> ends = gnfw_panel_ends(xi);
        for (size_t i = 0; i + 1 < ends.size(); i++) {
            m.push_back(0.5 * (ends[i] + ends[i + 1]));
            h.push_back(0.5 * (ends[i + 1] - ends[i]));
            x.push_back(xi);
        }
    }
    while (m.size() % gnfw_panels_width) m.push_back(0.7), h.push_back(0.1), x.push_back(2.0);
    const size_t n = m.size();
    for (double e : {3.0, 2.0 - 1.3, 0.0, -1e-3, -2.0, 12.0}) {
        std::vector<double> theta0(n), outer0(n), shells0(n), kappa_only(n), shells_only(n);
        gnfw_panel_sums_on(simd_path::portable, m.data(), h.data(), x.data(), n, e, theta0.data(), outer0.data(),
                           shells0.data());
        gnfw_panel_sums_on(simd_path::portable, m.data(), h.data(), x.data(), n, e, kappa_only.data(), nullptr,
                           nullptr);
        gnfw_panel_sums_on(simd_path::portable, m.data(), h.data(), x.data(), n, e, kappa_only.data(), nullptr,
                           shells_only.data());
        for (size_t k = 0; k < n; k++) {
            ASSERT_EQ(bits_of(kappa_only[k]), bits_of(theta0[k])) << k;
            ASSERT_EQ(bits_of(shells_only[k]), bits_of(shells0[k])) << k;
        }
        for (simd_path path : {simd_path::avx2, simd_path::avx512}) {
            if (!simd_path_available(path)) {
                std::printf("path %s: not on this CPU, not checked\n", simd_path_name(path));
                continue;
            }
            std::vector<double> theta(n), outer(n), shells(n);
            gnfw_panel_sums_on(path, m.data(), h.data(), x.data(), n, e, theta.data(), outer.data(), shells.data());
            for (size_t k = 0; k < n; k++) {
                SCOPED_TRACE(strprintf("%s e %g panel m %a h %a x %g", simd_path_name(path), e, m[k], h[k], x[k]));
                EXPECT_EQ(bits_of(theta[k]), bits_of(theta0[k]));
                EXPECT_EQ(bits_of(outer[k]), bits_of(outer0[k]));
                EXPECT_EQ(bits_of(shells[k]), bits_of(shells0[k]));
            }
        }
    }
}

// ---------------------------------------------------------------- error bound

namespace {

// The Gauss-Legendre bound of one panel [a, b] for the integrand of kappa
// (outer false) or of the mass's outer term (bernstein_panel_bound, 512
// points on each ellipse).
double panel_bound(double a, double b, double x, double alpha, bool outer) {
    const double e = (2.0 - alpha) + (outer ? 1.0 : 0.0);
    auto f = [&](double t) {
        const double s = std::sin(t), c = std::cos(t), u = x + s;
        return (outer ? s / (1.0 + c) * c : s / u) * std::pow(x / u, e);
    };
    auto modulus = [&](std::complex<double> t) {
        const std::complex<double> s = std::sin(t), u = x + s;
        const std::complex<double> g = outer ? std::tan(t / 2.0) * std::cos(t) : s / u;
        return std::abs(g) * std::pow(std::abs(x / u), e);
    };
    return bernstein_panel_bound(a, b, gnfw_rule_nodes, f, modulus, 512, 1.1);
}

}  // namespace

// The truncation bound the unit states, at every panel of a spread of x and
// alpha: below 1e-13 (2.2e-14 at worst, near x = 0.705, alpha = -1).
TEST(GnfwBound, QuadratureBoundOnBernsteinEllipses) {
    double worst = 0.0;
    std::string where;
    for (double alpha : {-1.0, 0.0, 1.0, 2.0, 2.95, 2.999}) {
        for (double x : {1e-8, 1e-4, 0.01, 0.3, 0.7, 0.705, 0.71, 0.9, 1.0, 1.5, 10.0, 1e6}) {
            const std::vector<double> ends = gnfw_panel_ends(x);
            ASSERT_GE(ends.size(), 3u);
            EXPECT_EQ(ends.front(), 0.0);
            EXPECT_EQ(ends.back(), pi / 2);
            for (size_t i = 0; i + 1 < ends.size(); i++) {
                ASSERT_LT(ends[i], ends[i + 1]);
                if (i >= 1) {
                    EXPECT_LE(ends[i + 1] / ends[i], 2.0 * (1 + 1e-15)) << x;
                }
                for (bool outer : {false, true}) {
                    const double b = panel_bound(ends[i], ends[i + 1], x, alpha, outer);
                    if (b > worst) worst = b, where = strprintf("x %g alpha %g panel %zu", x, alpha, i);
                }
            }
        }
    }
    std::printf("largest truncation bound: %.2e (%s)\n", worst, where.c_str());
    EXPECT_LT(worst, 1e-13) << where;
    // The range the stated bound covers, edges included.
    EXPECT_TRUE(gnfw_bound_holds(1e-10, -1.0) && gnfw_bound_holds(1e10, 2.999));
    EXPECT_FALSE(gnfw_bound_holds(9e-11, 0.0) || gnfw_bound_holds(2e10, 0.0));
    EXPECT_FALSE(gnfw_bound_holds(1.0, -1.01) || gnfw_bound_holds(1.0, 3.0) || gnfw_bound_holds(nan_, 1.0));
    EXPECT_TRUE(gnfw_panel_ends(0.0).empty());
    EXPECT_TRUE(gnfw_panel_ends(nan_).empty());
}
