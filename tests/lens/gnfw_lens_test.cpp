// The gNFW lens: the accurate way against mpmath references (centre region,
// far radii, q = 0.1, alpha near 3), q = 1 against the spherical functions,
// grad psi = deflection and trace = 2 convergence by differences, the fast
// way against the accurate one, the same bits on any thread count, and the
// statuses and refusals, and the same bits on every instruction-set path.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "gnfw_lens.h"
#include "gnfw_potential.h"
#include "lens_nodes.h"
#include "simd_path.h"
#include "support.h"
#include "table_lookup.h"
#include "text.h"

using namespace tarvolin;

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct reference_case {
    double alpha, q, X, Y;
    double psi, ax, ay, hxx, hxy, hyy, kappa;
};

const reference_case mpmath_cases[] = {
#include "gnfw_lens_reference.inc"
};

// Everything a lens gives at a set of points.
struct values {
    std::vector<double> psi, ax, ay, xx, xy, yy, kappa, g1, g2, mu;
    std::vector<lens_status> status;
    size_t first_bad = 0;
};

values evaluate(const gnfw_lens& l, const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    values v;
    for (std::vector<double>* a : {&v.psi, &v.ax, &v.ay, &v.xx, &v.xy, &v.yy, &v.kappa, &v.g1, &v.g2, &v.mu}) {
        a->assign(n, 0.0);
    }
    v.status.assign(n, lens_status::ok);
    lens_outputs o;
    o.potential = v.psi.data();
    o.deflection_x = v.ax.data();
    o.deflection_y = v.ay.data();
    o.psi_xx = v.xx.data();
    o.psi_xy = v.xy.data();
    o.psi_yy = v.yy.data();
    o.convergence = v.kappa.data();
    o.shear_1 = v.g1.data();
    o.shear_2 = v.g2.data();
    o.magnification = v.mu.data();
    o.status = v.status.data();
    v.first_bad = l.evaluate(x.data(), y.data(), n, o);
    return v;
}

gnfw_lens accurate_lens(const lens_parameters& p) {
    std::string error;
    std::optional<gnfw_lens> l = gnfw_lens::accurate(p, error);
    EXPECT_TRUE(l) << error;
    return *l;
}

lens_parameters params(double kappa_s, double r_s, double alpha, double q, double phi = 0.0, double x0 = 0.0,
                       double y0 = 0.0) {
    return {kappa_s, r_s, alpha, q, phi, x0, y0};
}

// The errors the lens states its bounds in: relative for the potential, of
// the vector for the deflection, of the largest component for the hessian.
struct errors {
    double psi, deflection, hessian;
};

errors errors_of(double psi, double ax, double ay, double xx, double xy, double yy, double want_psi, double want_ax,
                 double want_ay, double want_xx, double want_xy, double want_yy) {
    const double scale = std::max({std::fabs(want_xx), std::fabs(want_xy), std::fabs(want_yy)});
    return {std::fabs(psi - want_psi) / std::fabs(want_psi),
            std::hypot(ax - want_ax, ay - want_ay) / std::hypot(want_ax, want_ay),
            std::max({std::fabs(xx - want_xx), std::fabs(xy - want_xy), std::fabs(yy - want_yy)}) / scale};
}

}  // namespace

// Every mpmath case, in the lens's frame (kappa_s = 1/2, r_s = 1) and again
// for a lens turned by phi, moved and scaled, whose values follow from the
// frame's by the rotation and the units.
TEST(GnfwLensReference, AccurateAgreesWithMpmath) {
    errors worst{0, 0, 0};
    std::string where[3];
    for (const reference_case& c : mpmath_cases) {
        const std::string at = strprintf("alpha %g q %g X %.17g Y %.17g", c.alpha, c.q, c.X, c.Y);
        {
            const values v = evaluate(accurate_lens(params(0.5, 1.0, c.alpha, c.q)), {c.X}, {c.Y});
            const errors e = errors_of(v.psi[0], v.ax[0], v.ay[0], v.xx[0], v.xy[0], v.yy[0], c.psi, c.ax, c.ay,
                                       c.hxx, c.hxy, c.hyy);
            EXPECT_LE(e.psi, 1e-10) << "potential at " << at << ": " << v.psi[0] << " against " << c.psi;
            EXPECT_LE(e.deflection, 1e-10) << "deflection at " << at << ": " << v.ax[0] << ", " << v.ay[0];
            EXPECT_LE(e.hessian, 1e-10) << "hessian at " << at << ": " << v.xx[0] << ", " << v.xy[0] << ", " << v.yy[0];
            EXPECT_LE(std::fabs(v.kappa[0] / c.kappa - 1.0), 1e-12) << "convergence at " << at;
            if (e.psi > worst.psi) worst.psi = e.psi, where[0] = at;
            if (e.deflection > worst.deflection) worst.deflection = e.deflection, where[1] = at;
            if (e.hessian > worst.hessian) worst.hessian = e.hessian, where[2] = at;
        }
        {
            // The centre lies a few times the point's distance away, so that
            // rounding the point (to the doubles of x0 plus its offset) moves
            // it by a relative 1e-16 of its distance wherever it lies: a centre
            // fixed at (1.5, -2) moves a point at xi = 1e-6 r_s by 1e-10 of it.
            const double kappa_s = 0.8, r_s = 2.5, phi = 2.2, distance = r_s * std::hypot(c.X, c.Y);
            const double x0 = 1.5 * distance, y0 = -2.0 * distance;
            const double c1 = std::cos(phi), s1 = std::sin(phi);
            const double x = x0 + r_s * (c.X * c1 - c.Y * s1), y = y0 + r_s * (c.X * s1 + c.Y * c1);
            const values v = evaluate(accurate_lens(params(kappa_s, r_s, c.alpha, c.q, phi, x0, y0)), {x}, {y});
            const double a = 2.0 * kappa_s;
            const double want_xx = a * (c1 * c1 * c.hxx - 2 * c1 * s1 * c.hxy + s1 * s1 * c.hyy);
            const double want_yy = a * (s1 * s1 * c.hxx + 2 * c1 * s1 * c.hxy + c1 * c1 * c.hyy);
            const double want_xy = a * (c1 * s1 * (c.hxx - c.hyy) + (c1 * c1 - s1 * s1) * c.hxy);
            const errors e = errors_of(v.psi[0], v.ax[0], v.ay[0], v.xx[0], v.xy[0], v.yy[0], a * r_s * r_s * c.psi,
                                       a * r_s * (c.ax * c1 - c.ay * s1), a * r_s * (c.ax * s1 + c.ay * c1), want_xx,
                                       want_xy, want_yy);
            EXPECT_LE(e.psi, 1e-10) << "turned lens, potential at " << at;
            EXPECT_LE(e.deflection, 1e-10) << "turned lens, deflection at " << at;
            EXPECT_LE(e.hessian, 1e-10) << "turned lens, hessian at " << at;
        }
    }
    EXPECT_GE(sizeof mpmath_cases / sizeof mpmath_cases[0], 5u);
    std::printf("largest errors against mpmath: potential %.2e (%s), deflection %.2e (%s), hessian %.2e (%s)\n",
                worst.psi, where[0].c_str(), worst.deflection, where[1].c_str(), worst.hessian, where[2].c_str());
}

// The quadrature's truncation: the accurate way's panels against panels of
// width 0.5 above t = 0 and 1 down to t = -45 with 12 nodes each (the tail
// below exp(-45)), for slopes 0 to 2.99, q 0.001 to 0.9 (the accepted range's
// end), xi from 1e-6 to 1e6 and angles from 1e-4 (near the major axis, where
// small q needs narrower panels) to 1.5.
TEST(GnfwLensReference, QuadratureConverges) {
    lens_layout fine{12, {}, 0.5};
    for (double t = 0.0; t >= -45.0; t -= 1.0) fine.deep.push_back(t);
    errors worst{0, 0, 0};
    std::string where;
    for (double alpha : {0.0, 0.5, 1.0, 2.0, 2.99}) {
        for (double q : {0.001, 0.01, 0.05, 0.1, 0.4, 0.9}) {
            const lens_parameters p = params(0.5, 1.0, alpha, q, 0.0);
            std::string error;
            const gnfw_lens fine_lens = *gnfw_lens::accurate(p, fine, error);
            const gnfw_lens lens = accurate_lens(p);
            for (double xi : {1e-6, 1e-2, 1.0, 1e2, 1e6}) {
                for (double angle : {1e-4, 3e-3, 0.05, 0.8, 1.5}) {
                    const double x = xi * std::cos(angle) / std::sqrt(q), y = xi * std::sin(angle) * std::sqrt(q);
                    const values a = evaluate(lens, {x}, {y}), b = evaluate(fine_lens, {x}, {y});
                    const errors e = errors_of(a.psi[0], a.ax[0], a.ay[0], a.xx[0], a.xy[0], a.yy[0], b.psi[0],
                                               b.ax[0], b.ay[0], b.xx[0], b.xy[0], b.yy[0]);
                    const double largest = std::max({e.psi, e.deflection, e.hessian});
                    if (largest > std::max({worst.psi, worst.deflection, worst.hessian})) {
                        where = strprintf("alpha %g q %g xi %g angle %g", alpha, q, xi, angle);
                    }
                    worst = {std::max(worst.psi, e.psi), std::max(worst.deflection, e.deflection),
                             std::max(worst.hessian, e.hessian)};
                }
            }
        }
    }
    std::printf("accurate against the fine panels: potential %.1e, deflection %.1e, hessian %.1e (worst at %s)\n",
                worst.psi, worst.deflection, worst.hessian, where.c_str());
    // A fifth of the stated 1e-10, the rest left to the profile and rounding.
    EXPECT_LE(worst.psi, 2e-11);
    EXPECT_LE(worst.deflection, 2e-11);
    EXPECT_LE(worst.hessian, 2e-11);
}

// q = 1 is the spherical lens: the closed parts alone, from gnfw's functions.
TEST(GnfwLensSpherical, QEqualOneIsTheSphericalProfile) {
    const double kappa_s = 0.35, r_s = 1.7, x0 = 0.2, y0 = -0.4;
    for (double alpha : {0.0, 1.0, 2.5}) {
        const gnfw_lens l = accurate_lens(params(kappa_s, r_s, alpha, 1.0, 0.9, x0, y0));
        const std::vector<double> x = {x0 + 1e-5, x0 + 0.3, x0 - 4.0, x0 + 2e3}, y = {y0, y0 + 2.0, y0 - 1.0, y0 + 5e2};
        const values v = evaluate(l, x, y);
        for (size_t i = 0; i < x.size(); i++) {
            const double dx = x[i] - x0, dy = y[i] - y0, r = std::hypot(dx, dy), w = r / r_s;
            const double a = 2.0 * kappa_s;
            const double psi = a * r_s * r_s * gnfw_potential(w, alpha);
            const double defl = a * r_s * gnfw_deflection(w, alpha);
            const double k = a * gnfw_kappa(w, alpha), mean = a * gnfw_mass(w, alpha) / (w * w);
            // psi_ij = (mean) delta_ij + 2 (k - mean) n_i n_j for the spherical lens.
            const double nx = dx / r, ny = dy / r;
            const errors e = errors_of(v.psi[i], v.ax[i], v.ay[i], v.xx[i], v.xy[i], v.yy[i], psi, defl * nx, defl * ny,
                                       mean + 2 * (k - mean) * nx * nx, 2 * (k - mean) * nx * ny,
                                       mean + 2 * (k - mean) * ny * ny);
            SCOPED_TRACE(strprintf("alpha %g point %zu", alpha, i));
            EXPECT_LE(e.psi, 1e-14);
            EXPECT_LE(e.deflection, 1e-14);
            EXPECT_LE(e.hessian, 1e-14);
            EXPECT_LE(std::fabs(v.kappa[i] / k - 1.0), 1e-15);
        }
    }
}

namespace {

// Fourth-order central differences of a lens quantity along x or y.
template <class F>
double difference(F f, double x, double y, double h, bool along_x) {
    auto at = [&](double k) { return along_x ? f(x + k * h, y) : f(x, y + k * h); };
    return (8.0 * (at(1) - at(-1)) - (at(2) - at(-2))) / (12.0 * h);
}

}  // namespace

// grad psi = deflection, d deflection = hessian, psi_xx + psi_yy =
// 2 convergence, for turned, moved lenses, q down to 0.1 and alpha near 3.
TEST(GnfwLensDerivatives, GradientAndTraceByDifferences) {
    struct {
        double alpha, q, phi, x, y;
    } cases[] = {
        {0.0, 0.7, 0.3, 0.9, -0.4}, {1.0, 0.1, -1.1, 2.0, 0.7}, {1.5, 0.4, 2.0, -0.05, 0.03},
        {2.5, 0.2, 0.0, 30.0, -12.0}, {2.99, 0.9, 1.0, 0.6, 0.6}, {2.99, 0.1, 0.5, -1.5, 0.2},
    };
    for (const auto& c : cases) {
        const gnfw_lens l = accurate_lens(params(0.6, 1.3, c.alpha, c.q, c.phi, 0.1, -0.2));
        auto one = [&](double x, double y) { return evaluate(l, {x}, {y}); };
        const values v = one(c.x, c.y);
        const double h = 1e-3 * std::hypot(c.x - 0.1, c.y + 0.2);
        auto psi = [&](double x, double y) { return one(x, y).psi[0]; };
        auto ax = [&](double x, double y) { return one(x, y).ax[0]; };
        auto ay = [&](double x, double y) { return one(x, y).ay[0]; };
        SCOPED_TRACE(strprintf("alpha %g q %g point (%g, %g)", c.alpha, c.q, c.x, c.y));
        const double defl = std::hypot(v.ax[0], v.ay[0]);
        EXPECT_LE(std::hypot(difference(psi, c.x, c.y, h, true) - v.ax[0], difference(psi, c.x, c.y, h, false) - v.ay[0]),
                  1e-8 * defl);
        const double scale = std::max({std::fabs(v.xx[0]), std::fabs(v.xy[0]), std::fabs(v.yy[0])});
        EXPECT_LE(std::fabs(difference(ax, c.x, c.y, h, true) - v.xx[0]), 1e-8 * scale);
        EXPECT_LE(std::fabs(difference(ay, c.x, c.y, h, false) - v.yy[0]), 1e-8 * scale);
        EXPECT_LE(std::fabs(difference(ax, c.x, c.y, h, false) - v.xy[0]), 1e-8 * scale);
        EXPECT_LE(std::fabs(difference(ay, c.x, c.y, h, true) - v.xy[0]), 1e-8 * scale);
        EXPECT_LE(std::fabs(v.xx[0] + v.yy[0] - 2.0 * v.kappa[0]), 1e-12 * scale);
        EXPECT_EQ(bits_of(v.g1[0]), bits_of(0.5 * (v.xx[0] - v.yy[0])));
        EXPECT_EQ(bits_of(v.g2[0]), bits_of(v.xy[0]));
        const double m = 1.0 - v.kappa[0];
        EXPECT_EQ(bits_of(v.mu[0]), bits_of(1.0 / ((m * m - v.g1[0] * v.g1[0]) - v.g2[0] * v.g2[0])));
    }
}

// ---------------------------------------------------------------- the fast way

namespace {

// An accurate table in memory: slopes 1.3 to 1.7 and 2.8 to 2.99 by 0.01,
// radii 0.001 to 1000 at the default spacing, from gnfw_row.
std::vector<table_record> accurate_table(double alpha_min, double alpha_max, double scale = 1.0) {
    grid_axes axes;
    axes.alpha = {alpha_min, static_cast<int64_t>(std::lround((alpha_max - alpha_min) / 0.01)) + 1, 0.01};
    axes.x = {0.001, 721, 1.0193734859};
    return table_of(axes, [&](double x, double alpha) {
        double k, m;
        gnfw_row(alpha, &x, 1, &k, &m);
        return std::make_pair(k * scale, m * scale);
    });
}

table_lookup lookup_of(const std::vector<table_record>& records) {
    std::string error;
    std::optional<table_lookup> t = table_lookup::over(records.data(), records.size(), error);
    EXPECT_TRUE(t) << error;
    return *t;
}

// Points spread over +-span r_s around the centre, none on it.
void spread(size_t n, double span, std::vector<double>& x, std::vector<double>& y) {
    x.resize(n);
    y.resize(n);
    for (size_t i = 0; i < n; i++) {
        x[i] = span * (2.0 * std::fmod(0.6180339887 * (i + 1), 1.0) - 1.0);
        y[i] = span * (2.0 * std::fmod(0.7548776662 * (i + 1), 1.0) - 1.0);
    }
}

}  // namespace

TEST(GnfwLensFast, WithinItsBoundsOfTheAccurateWay) {
    const std::vector<table_record> records = accurate_table(1.3, 1.7);
    const std::vector<table_record> steep = accurate_table(2.8, 2.99);
    const table_lookup t = lookup_of(records), t_steep = lookup_of(steep);
    struct {
        const table_lookup* table;
        double alpha, q;
    } cases[] = {{&t, 1.5, 0.7}, {&t, 1.37, 0.1}, {&t, 1.5, 1.0}, {&t_steep, 2.955, 0.3}, {&t, 1.5, 0.2}};
    std::vector<double> x, y;
    spread(400, 5.0, x, y);
    // The centre pixel itself, the centre region and far radii, where the
    // fast way hands over.
    for (double r : {0.0, 1e-7, 1e-4, 0.004, 0.011, 0.03, 900.0, 1100.0, 1e5, 1e6}) {
        x.push_back(r * 0.8);
        y.push_back(r * -0.6);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("alpha %g q %g", c.alpha, c.q));
        const lens_parameters p = params(0.7, 1.0, c.alpha, c.q, 0.4, 0.0, 0.0);
        std::string error;
        std::optional<gnfw_lens> fast = gnfw_lens::fast(p, *c.table, error);
        ASSERT_TRUE(fast) << error;
        EXPECT_TRUE(fast->is_fast());
        const values f = evaluate(*fast, x, y), a = evaluate(accurate_lens(p), x, y);
        // The centre is the one point without every value (alpha >= 1).
        ASSERT_EQ(f.first_bad, a.first_bad);
        errors worst{0, 0, 0};
        for (size_t i = 0; i < x.size(); i++) {
            EXPECT_EQ(f.status[i], a.status[i]) << i;
            const double r = std::hypot(x[i], y[i]);
            const double xi = std::sqrt(c.q) * r;  // at most xi for this point
            if (xi > 1100.0 || r / std::sqrt(c.q) < fast->slice_x_min()) {
                // Outside the slice: the accurate way itself, bit for bit.
                const std::vector<double> values::*all[] = {&values::psi, &values::ax, &values::ay, &values::xx,
                                                             &values::xy, &values::yy, &values::kappa, &values::g1,
                                                             &values::g2, &values::mu};
                for (const auto field : all) EXPECT_EQ(bits_of((f.*field)[i]), bits_of((a.*field)[i])) << i;
            }
            if (a.status[i] != lens_status::ok) continue;
            const errors e = errors_of(f.psi[i], f.ax[i], f.ay[i], f.xx[i], f.xy[i], f.yy[i], a.psi[i], a.ax[i],
                                       a.ay[i], a.xx[i], a.xy[i], a.yy[i]);
            worst = {std::max(worst.psi, e.psi), std::max(worst.deflection, e.deflection),
                     std::max(worst.hessian, e.hessian)};
        }
        EXPECT_LE(worst.psi, 1e-8);
        EXPECT_LE(worst.deflection, 1e-8);
        EXPECT_LE(worst.hessian, 1e-6);
        std::printf("fast against accurate, alpha %g q %g: potential %.1e, deflection %.1e, hessian %.1e\n", c.alpha,
                    c.q, worst.psi, worst.deflection, worst.hessian);
    }
}

// With no table, the slice from the true profile keeps the fast way's bounds
// against the accurate way at the ends of the slope range and between, and at
// each band's smallest q (slice_check.h) and the range's, where the largest
// share of a point's nodes lies in the slice: points over +-30 r_s and along
// both axes (the slice serves xi_1 from 2 r_s at q 0.001).
TEST(GnfwLensFast, FromTheTrueProfileWithinItsBounds) {
    struct {
        double alpha, q;
    } cases[] = {{-1.0, 0.7}, {2.999, 0.7}, {-1.0, 1.0}, {2.999, 0.3}, {0.5, 0.3}, {1.37, 0.05}, {-1.0, 0.05},
                 {2.2, 0.01}, {-1.0, 0.01}, {0.0, 0.001}, {1.37, 0.001}, {2.999, 0.001}, {-1.0, 0.001}};
    std::vector<double> x, y;
    spread(150, 30.0, x, y);
    for (double t : {0.05, 0.3, 1.0, 2.5, 7.0, 20.0}) {
        x.insert(x.end(), {t, 0.0, -t, 0.7 * t});
        y.insert(y.end(), {0.0, t, 1e-3 * t, -0.7 * t});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("alpha %g, q %g", c.alpha, c.q));
        std::string error;
        const lens_parameters p = params(0.7, 1.0, c.alpha, c.q, 0.4);
        const std::optional<gnfw_lens> f = gnfw_lens::fast(p, error);
        ASSERT_TRUE(f) << error;
        EXPECT_EQ(f->slice_source(), slice_from::true_profile);
        EXPECT_EQ(f->slice_x_max(), 1e3);
        const values a = evaluate(accurate_lens(p), x, y), v = evaluate(*f, x, y);
        errors worst{0.0, 0.0, 0.0};
        size_t in_slice = 0;
        for (size_t i = 0; i < x.size(); i++) {
            ASSERT_EQ(v.status[i], a.status[i]) << i;
            const double xi = std::sqrt(c.q * x[i] * x[i] + y[i] * y[i] / c.q);  // phi moves it: a rough count
            in_slice += xi >= f->slice_x_min();
            const errors e = errors_of(v.psi[i], v.ax[i], v.ay[i], v.xx[i], v.xy[i], v.yy[i], a.psi[i], a.ax[i],
                                       a.ay[i], a.xx[i], a.xy[i], a.yy[i]);
            worst = {std::max(worst.psi, e.psi), std::max(worst.deflection, e.deflection),
                     std::max(worst.hessian, e.hessian)};
        }
        EXPECT_GT(in_slice, x.size() / 2);
        EXPECT_LE(worst.psi, 1e-8);
        EXPECT_LE(worst.deflection, 1e-8);
        EXPECT_LE(worst.hessian, 1e-6);
        std::printf("true-profile slice against accurate, alpha %g q %g: potential %.1e, deflection %.1e, hessian "
                    "%.1e\n", c.alpha, c.q, worst.psi, worst.deflection, worst.hessian);
    }
}

// A slope beyond the table's rows takes its slice from the true profile and
// says why; a table unfit for the fast way even at q = 1 is refused.
TEST(GnfwLensFast, RefusesWhatItCannotDo) {
    const std::vector<table_record> records = accurate_table(1.3, 1.7);
    const std::vector<table_record> off = accurate_table(1.3, 1.7, 1.0 + 1e-6);
    const table_lookup t = lookup_of(records), t_off = lookup_of(off);
    std::string error;
    const std::optional<gnfw_lens> beyond = gnfw_lens::fast(params(1.0, 1.0, 1.8, 0.5), t, error);
    ASSERT_TRUE(beyond) << error;
    EXPECT_EQ(beyond->slice_source(), slice_from::true_profile);
    EXPECT_EQ(beyond->table_note(), "alpha 1.8 lies outside the table's slope axis, from 1.3 to 1.7000000000000004");
    EXPECT_FALSE(gnfw_lens::fast(params(1.0, 1.0, 1.5, 0.5), t_off, error));
    EXPECT_NE(error.find("the fast lens needs an accurate table (written by tarvolin_accurate)"), std::string::npos)
        << error;
    grid_axes three;
    three.alpha = {1.3, 5, 0.01};
    three.x = {0.001, 3, 1000.0};
    const std::vector<table_record> few = table_of(three, [](double x, double alpha) {
        double k, m;
        gnfw_row(alpha, &x, 1, &k, &m);
        return std::make_pair(k, m);
    });
    EXPECT_FALSE(gnfw_lens::fast(params(1.0, 1.0, 1.32, 1.0), lookup_of(few), error));
    EXPECT_EQ(error, "the fast lens cannot check the table near alpha 1.32: the table has 3 radii; the fast lens "
                     "interpolates cubically and needs at least 4");
    EXPECT_FALSE(gnfw_lens::fast(params(1.0, 1.0, 1.5, 0.0), t, error));
    EXPECT_EQ(error, "q 0: the axis ratio must lie in [0.001, 1]");
    EXPECT_FALSE(gnfw_lens::fast(params(1.0, 1.0, 1.5, 0.0), error));
    EXPECT_EQ(error, "q 0: the axis ratio must lie in [0.001, 1]");
    EXPECT_FALSE(gnfw_lens::fast(params(1.0, 1.0, 3.0, 0.5), error));
    EXPECT_EQ(error, "alpha 3: the slope must lie in [-1, 2.999], the range of the accurate profile");
}

namespace {

// A table of a few slope rows from alpha_min by alpha_step and radii from
// 0.001 by `factor` up to 1000, from gnfw_row; every node scaled by `scale`
// except those within 10 % of x = 0.001, 1 and 1000.
std::vector<table_record> table_spaced(double alpha_min, int64_t rows, double alpha_step, double factor,
                                       double scale = 1.0) {
    grid_axes axes;
    axes.alpha = {alpha_min, rows, alpha_step};
    axes.x = {0.001, static_cast<int64_t>(std::floor(std::log(1e6) / std::log(factor) + 1e-9)) + 1, factor};
    return table_of(axes, [&](double x, double alpha) {
        double k, m;
        gnfw_row(alpha, &x, 1, &k, &m);
        const bool kept =
            std::fabs(x / 0.001 - 1.0) < 0.1 || std::fabs(x - 1.0) < 0.1 || std::fabs(x / 1000.0 - 1.0) < 0.1;
        return kept ? std::make_pair(k, m) : std::make_pair(k * scale, m * scale);
    });
}

}  // namespace

// A table is taken only where the fast way keeps its bounds with it: coarser
// accurate tables, a coarse slope axis and a table right only near a few
// radii are refused at alpha 1.37 where they fail at q = 1, and a refusal
// names the bound it would break and the error it measured; the default
// spacing is taken down to the q its bound allows there, and below it the
// slice comes from the true profile, the note naming the table's bound.
TEST(GnfwLensFast, TakesOnlyTablesItKeepsItsBoundsWith) {
    const double decade = 1.0193734859;  // the default grid's 120 radii a decade
    enum { table, true_profile, refused };
    struct {
        const char* name;
        std::vector<table_record> table;
        double q;
        int outcome;
    } cases[] = {
        {"120 a decade", table_spaced(1.35, 5, 0.01, decade), 0.7, table},
        {"120 a decade", table_spaced(1.35, 5, 0.01, decade), 0.1, table},
        {"120 a decade", table_spaced(1.35, 5, 0.01, decade), 1.0, table},
        {"120 a decade", table_spaced(1.35, 5, 0.01, decade), 0.03, true_profile},
        {"120 a decade", table_spaced(1.35, 5, 0.01, decade), 0.001, true_profile},
        {"47 a decade", table_spaced(1.35, 5, 0.01, std::pow(10.0, 1.0 / 47)), 0.7, refused},
        {"20 a decade", table_spaced(1.35, 5, 0.01, 1.122), 0.7, refused},
        {"10 a decade", table_spaced(1.35, 5, 0.01, std::pow(10.0, 0.1)), 0.7, refused},
        {"6 a decade", table_spaced(1.35, 5, 0.01, std::pow(10.0, 1.0 / 6)), 0.7, refused},
        {"slope step 0.5, factor 3", table_spaced(0.5, 4, 0.5, 3.0), 0.7, refused},
        {"scaled by 1.001 but near three radii", table_spaced(1.35, 5, 0.01, decade, 1.001), 1.0, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("%s, q %g", c.name, c.q));
        const table_lookup t = lookup_of(c.table);
        std::string error;
        const std::optional<gnfw_lens> l = gnfw_lens::fast(params(0.7, 1.0, 1.37, c.q, 0.4), t, error);
        EXPECT_EQ(l.has_value(), c.outcome != refused) << error;
        if (c.outcome == table) {
            EXPECT_EQ(l->slice_source(), slice_from::table);
            EXPECT_EQ(l->table_note(), "");
            continue;
        }
        if (c.outcome == true_profile) {
            ASSERT_TRUE(l);
            EXPECT_EQ(l->slice_source(), slice_from::true_profile);
            error = l->table_note();
        }
        const std::string bound = c.q >= 0.03 ? "above its bound 1e-08" : "bound";
        EXPECT_NE(error.find(strprintf("the fast lens over this table at alpha 1.37, q %s could be off by up to ",
                                       shortest(c.q).c_str())),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find(bound), std::string::npos) << error;
        EXPECT_NE(error.find("the table's kappa and mass lie up to "), std::string::npos) << error;
        EXPECT_NE(error.find("needs an accurate table (written by tarvolin_accurate)"), std::string::npos) << error;
    }
}

// Over an accurate table of the default spacing (its slopes around the
// default table's worst cell, near alpha 0.93), a sampler's lens is never
// refused: every slope in [-1, 2.999] and q in [0.001, 1] gives a fast lens,
// from the table at q = 1 within its rows.
TEST(GnfwLensFast, NoSlopeOrAxisRatioRefusedOverAnAccurateTable) {
    const std::vector<table_record> records = table_spaced(0.9, 8, 0.01, 1.0193734859);
    const table_lookup t = lookup_of(records);
    for (double alpha : {-1.0, 0.0, 0.9, 0.935, 0.97, 1.5, 2.999}) {
        for (double q : {1.0, 0.33, 0.05, 0.001}) {
            SCOPED_TRACE(strprintf("alpha %g, q %g", alpha, q));
            std::string error;
            const std::optional<gnfw_lens> l = gnfw_lens::fast(params(0.7, 1.0, alpha, q, 0.4), t, error);
            ASSERT_TRUE(l) << error;
            const bool in_rows = alpha >= 0.9 && alpha <= 0.97;
            if (q == 1.0) {
                EXPECT_EQ(l->slice_source() == slice_from::table, in_rows) << l->table_note();
            }
        }
    }
}

// The slopes a table holds are the lookup's (table_lookup::slope_status): a
// slope axis's typed end is inside although its running sum ends short of it
// (2.8 + 10 steps of 0.01 is 2.8999999999999977), as is -1e-16 on an axis
// from 0; beyond the end tolerance (1e-4 of a step) the slice comes from the
// true profile, the note naming the axis in shortest form.
TEST(GnfwLensFast, SlopesTheTableHolds) {
    const std::vector<table_record> to_end = table_spaced(2.8, 11, 0.01, 1.0193734859);
    const std::vector<table_record> from_zero = table_spaced(0.0, 4, 0.01, 1.0193734859);
    const table_lookup end = lookup_of(to_end), zero = lookup_of(from_zero);
    struct {
        const table_lookup* table;
        double alpha;
        const char* note;  // empty: from the table
    } cases[] = {
        {&end, 2.9, ""},
        {&end, 2.8, ""},
        {&end, 2.9 + 5e-7, ""},
        {&end, 2.900002, "alpha 2.900002 lies outside the table's slope axis, from 2.8 to 2.8999999999999977"},
        {&end, 2.799998, "alpha 2.799998 lies outside the table's slope axis, from 2.8 to 2.8999999999999977"},
        {&zero, -1e-16, ""},
        {&zero, 0.0, ""},
        {&zero, -1e-5, "alpha -1e-05 lies outside the table's slope axis, from 0 to 0.03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("alpha %s", shortest(c.alpha).c_str()));
        std::string error;
        const std::optional<gnfw_lens> l = gnfw_lens::fast(params(0.7, 1.0, c.alpha, 0.7), *c.table, error);
        ASSERT_TRUE(l) << error;
        EXPECT_EQ(l->table_note(), c.note);
        EXPECT_EQ(l->slice_source(), *c.note == 0 ? slice_from::table : slice_from::true_profile);
        EXPECT_EQ(c.table->slope_status(c.alpha) == lookup_status::ok, *c.note == 0);
    }
}

// ---------------------------------------------------------------- behaviour

// Both ends of every documented range are taken (and give finite values
// with status ok at a point), and the first double past each is refused,
// naming the parameter and its range.
TEST(GnfwLensParameters, RangesEndWhereDocumented) {
    const double big = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min();
    const char* slope = "the slope must lie in [-1, 2.999], the range of the accurate profile";
    struct {
        lens_parameters p;
        std::string error;  // empty: taken
    } cases[] = {
        {params(tiny, 1.0, 1.0, 0.5), ""},
        {params(big, 1.0, 1.0, 0.5), ""},
        {params(0.0, 1.0, 1.0, 0.5), "kappa_s 0: must be positive and finite"},
        {params(-1.0, 1.0, 1.0, 0.5), "kappa_s -1: must be positive and finite"},
        {params(inf, 1.0, 1.0, 0.5), "kappa_s inf: must be positive and finite"},
        {params(1.0, tiny, 1.0, 0.5), ""},
        {params(1.0, big, 1.0, 0.5), ""},
        {params(1.0, 0.0, 1.0, 0.5), "r_s 0: must be positive and finite"},
        {params(1.0, inf, 1.0, 0.5), "r_s inf: must be positive and finite"},
        {params(1.0, nan_, 1.0, 0.5), "r_s nan: must be positive and finite"},
        {params(1.0, 1.0, 1.0, 0.001), ""},
        {params(1.0, 1.0, 1.0, 1.0), ""},
        {params(1.0, 1.0, 1.0, 0.0), "q 0: the axis ratio must lie in [0.001, 1]"},
        {params(1.0, 1.0, 1.0, std::nextafter(0.001, 0.0)),
         "q 0.0009999999999999998: the axis ratio must lie in [0.001, 1]"},
        {params(1.0, 1.0, 1.0, std::nextafter(1.0, 2.0)),
         "q 1.0000000000000002: the axis ratio must lie in [0.001, 1]"},
        {params(1.0, 1.0, 1.0, nan_), "q nan: the axis ratio must lie in [0.001, 1]"},
        {params(1.0, 1.0, -1.0, 0.5), ""},
        {params(1.0, 1.0, 2.999, 0.5), ""},
        {params(1.0, 1.0, std::nextafter(-1.0, -2.0), 0.5), std::string("alpha -1.0000000000000002: ") + slope},
        {params(1.0, 1.0, std::nextafter(2.999, 3.0), 0.5), std::string("alpha 2.9990000000000006: ") + slope},
        {params(1.0, 1.0, 3.0, 0.5), std::string("alpha 3: ") + slope},
        {params(1.0, 1.0, nan_, 0.5), std::string("alpha nan: ") + slope},
        {params(1.0, 1.0, 1.0, 0.5, big, -big, big), ""},
        {params(1.0, 1.0, 1.0, 0.5, inf), "phi inf: must be finite"},
        {params(1.0, 1.0, 1.0, 0.5, 0.0, nan_), "x0 nan: the centre must be finite"},
        {params(1.0, 1.0, 1.0, 0.5, 0.0, 0.0, -inf), "y0 -inf: the centre must be finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.empty() ? "taken" : c.error);
        std::string error;
        const std::optional<gnfw_lens> l = gnfw_lens::accurate(c.p, error);
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(l.has_value(), c.error.empty());
        if (!l) continue;
        // A point half a scale radius from the centre.
        const lens_parameters& p = c.p;
        const double x = p.x0 + 0.5 * p.r_s * std::cos(0.3), y = p.y0 + 0.5 * p.r_s * std::sin(0.3);
        const values v = evaluate(*l, {x}, {y});
        // Values that overflow doubles (kappa_s or r_s near the largest
        // double, a centre there) have a status; the others are ok.
        const bool extreme = p.kappa_s > 1e300 || p.r_s > 1e300 || p.r_s < 1e-300 || std::fabs(p.x0) > 1e300;
        EXPECT_EQ(v.status[0], extreme ? v.status[0] : lens_status::ok);
        const bool finite = std::isfinite(v.psi[0]) && std::isfinite(v.ax[0]) && std::isfinite(v.ay[0]) &&
                            std::isfinite(v.xx[0]) && std::isfinite(v.xy[0]) && std::isfinite(v.yy[0]) &&
                            std::isfinite(v.kappa[0]) && std::isfinite(v.g1[0]) && std::isfinite(v.mu[0]);
        EXPECT_TRUE(v.status[0] != lens_status::ok || finite) << v.psi[0] << " " << v.ax[0] << " " << v.xx[0];
        // (A point r_s / 2 from a centre at the largest double is the centre.)
        EXPECT_TRUE(v.status[0] == lens_status::ok || v.status[0] == lens_status::out_of_range ||
                    (extreme && v.status[0] == lens_status::centre))
            << static_cast<int>(v.status[0]) << " at " << x << ", " << y;
    }
}

// NaN and infinite points, and the centre: NaN with a status where there is
// no value, the limits where there is one.
TEST(GnfwLensStatus, PointsWithoutAValue) {
    const double x0 = 0.5, y0 = -0.25;
    const std::vector<double> x = {1.0, nan_, inf, x0, 1.0}, y = {1.0, 0.0, 0.0, y0, -inf};
    for (double alpha : {0.5, 1.5, 2.5}) {
        const gnfw_lens l = accurate_lens(params(0.4, 1.0, alpha, 0.6, 0.3, x0, y0));
        const values v = evaluate(l, x, y);
        SCOPED_TRACE(strprintf("alpha %g", alpha));
        EXPECT_EQ(v.first_bad, 1u);
        for (size_t i : {1, 2, 4}) {
            EXPECT_EQ(v.status[i], lens_status::not_finite);
            EXPECT_TRUE(std::isnan(v.psi[i]) && std::isnan(v.ax[i]) && std::isnan(v.xx[i]) && std::isnan(v.kappa[i]));
        }
        EXPECT_EQ(l.explain(v.status[1], x[1], y[1]), "the point (nan, 0) is not finite");
        // The centre.
        EXPECT_EQ(v.psi[3], 0.0);
        EXPECT_EQ(v.kappa[3], 0.8 * gnfw_kappa(0.0, alpha));
        EXPECT_EQ(v.status[3], alpha < 1.0 ? lens_status::ok : lens_status::centre);
        if (alpha < 2.0) {
            EXPECT_EQ(v.ax[3], 0.0);
            EXPECT_EQ(v.ay[3], 0.0);
        } else {
            EXPECT_TRUE(std::isnan(v.ax[3]));
        }
        if (alpha < 1.0) {
            // The limit of the hessian at the centre, approached from a point
            // nearby (kappa moves like xi^(1 - alpha) there: 1e-7 at 1e-14).
            const values near = evaluate(l, {x0 + 1e-14}, {y0 + 2e-14});
            EXPECT_NEAR(v.xx[3], near.xx[0], 1e-6 * std::fabs(near.xx[0]));
            EXPECT_NEAR(v.xy[3], near.xy[0], 1e-6 * std::fabs(near.xx[0]));
            EXPECT_NEAR(v.yy[3], near.yy[0], 1e-6 * std::fabs(near.yy[0]));
        } else {
            EXPECT_TRUE(std::isnan(v.xx[3]) && std::isnan(v.g1[3]) && std::isnan(v.mu[3]));
            EXPECT_NE(l.explain(v.status[3], x0, y0).find("is the lens's centre"), std::string::npos);
        }
        // Asking for the potential alone at the centre is no fault.
        double psi;
        lens_status s;
        EXPECT_EQ(l.potential(&x0, &y0, 1, &psi, &s), 1u);
        EXPECT_EQ(s, lens_status::ok);
    }
}

namespace {

// What a case expects of each value it asks for.
enum class expect { finite, zero, plus_inf, nan };
enum wanted_bits { psi = 1, deflection = 2, hessian = 4, convergence = 8, shear = 16, magnification = 32 };

}  // namespace

// The status never lies: at the centre, the limits that exist (with status
// ok) and NaN with status centre where there is none; beside and far from it,
// values in doubles or NaN with status out_of_range. Each case asks for some
// quantities at one point, called after a regular point (r_s 1), so that the
// call returns 1 for a point without every value asked for and 2 otherwise.
TEST(GnfwLensStatus, CentreAndBeyondTable) {
    using e = expect;
    const double below_1 = std::nextafter(1.0, 0.0), below_2 = std::nextafter(2.0, 0.0);
    struct {
        double alpha, r_s, x, y;
        int want;
        lens_status status;
        expect value;  // of every value asked for
    } cases[] = {
        // The centre.
        {below_1, 1.0, 0.0, 0.0, hessian | shear | magnification, lens_status::ok, e::finite},
        {1.0, 1.0, 0.0, 0.0, hessian, lens_status::centre, e::nan},
        {1.0, 1.0, 0.0, 0.0, shear, lens_status::centre, e::nan},
        {1.0, 1.0, 0.0, 0.0, magnification, lens_status::centre, e::nan},
        {1.5, 1.0, 0.0, 0.0, hessian, lens_status::centre, e::nan},
        {below_1, 1.0, 0.0, 0.0, convergence, lens_status::ok, e::finite},
        {1.0, 1.0, 0.0, 0.0, convergence, lens_status::ok, e::plus_inf},
        {1.5, 1.0, 0.0, 0.0, convergence, lens_status::ok, e::plus_inf},
        {2.5, 1.0, 0.0, 0.0, convergence, lens_status::ok, e::plus_inf},
        {below_2, 1.0, 0.0, 0.0, deflection, lens_status::ok, e::zero},
        {2.0, 1.0, 0.0, 0.0, deflection, lens_status::centre, e::nan},
        {2.001, 1.0, 0.0, 0.0, deflection, lens_status::centre, e::nan},
        {2.0, 1.0, 0.0, 0.0, psi, lens_status::ok, e::zero},
        {2.999, 1.0, 0.0, 0.0, psi, lens_status::ok, e::zero},
        // Beside it: subnormal or zero squared radii off the centre.
        {1.5, 1.0, 1e-160, 1e-160, deflection | convergence, lens_status::out_of_range, e::nan},
        {2.5, 1.0, 1e-155, 0.0, deflection, lens_status::out_of_range, e::nan},
        {0.5, 1.0, 1e-170, 0.0, convergence, lens_status::out_of_range, e::nan},
        {1.0, 1e300, 3.0, -4.0, psi | hessian, lens_status::out_of_range, e::nan},
        // The smallest radii with digits to work with.
        {1.5, 1.0, 1e-150, 1e-150, deflection | hessian | convergence, lens_status::ok, e::finite},
        {2.5, 1.0, 1e-152, 0.0, psi | deflection, lens_status::ok, e::finite},
        // Far out: R^2 overflows, or the potential does.
        {1.5, 1.0, 1e200, 0.0, psi | deflection, lens_status::out_of_range, e::nan},
        {1.5, 1.0, 0.0, -1e160, deflection, lens_status::out_of_range, e::nan},
        {1.5, 1.0, 1e150, 1e150, deflection | hessian, lens_status::ok, e::finite},
        {1.5, 1e300, 1e300, 0.0, psi, lens_status::out_of_range, e::nan},
        {1.5, 1e300, 1e300, 0.0, deflection | hessian, lens_status::ok, e::finite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("alpha %s, r_s %g, point (%g, %g), wanted %d", shortest(c.alpha).c_str(), c.r_s, c.x,
                               c.y, c.want));
        const gnfw_lens l = accurate_lens(params(1.0, c.r_s, c.alpha, 0.5));
        // (With r_s 1e300 no point has a potential in doubles: the case's alone.)
        const size_t at = c.r_s == 1.0 ? 1 : 0;
        std::vector<double> x = {1.0, c.x}, y = {0.5, c.y};
        x.erase(x.begin(), x.begin() + (1 - at));
        y.erase(y.begin(), y.begin() + (1 - at));
        std::vector<double> v[10];
        for (std::vector<double>& a : v) a.assign(2, 0.0);
        std::vector<lens_status> status(2, lens_status::ok);
        lens_outputs o;
        if (c.want & psi) o.potential = v[0].data();
        if (c.want & deflection) o.deflection_x = v[1].data(), o.deflection_y = v[2].data();
        if (c.want & hessian) o.psi_xx = v[3].data(), o.psi_xy = v[4].data(), o.psi_yy = v[5].data();
        if (c.want & convergence) o.convergence = v[6].data();
        if (c.want & shear) o.shear_1 = v[7].data(), o.shear_2 = v[8].data();
        if (c.want & magnification) o.magnification = v[9].data();
        o.status = status.data();
        EXPECT_EQ(l.evaluate(x.data(), y.data(), at + 1, o), c.status == lens_status::ok ? at + 1 : at);
        EXPECT_EQ(status[0], at == 1 ? lens_status::ok : c.status);
        EXPECT_EQ(status[at], c.status);
        const double* asked[] = {o.potential, o.deflection_x, o.deflection_y, o.psi_xx, o.psi_xy,
                                 o.psi_yy, o.convergence, o.shear_1, o.shear_2, o.magnification};
        for (const double* a : asked) {
            if (!a) continue;
            const double got = a[at];
            switch (c.value) {
                case e::finite: EXPECT_TRUE(std::isfinite(got)) << got; break;
                case e::zero: EXPECT_EQ(got, 0.0); break;
                case e::plus_inf: EXPECT_EQ(got, inf); break;
                case e::nan: EXPECT_TRUE(std::isnan(got)) << got; break;
            }
        }
        if (c.status == lens_status::out_of_range) {
            const std::string why = l.explain(status[at], c.x, c.y);
            EXPECT_EQ(why.find("centre,"), std::string::npos) << why;
            EXPECT_NE(why.find("overflow"), std::string::npos) << why;
        }
    }
}

// A point's values are the same bits alone, in any batch and on any thread,
// the accurate way's and the fast way's from the true profile.
TEST(GnfwLensThreads, SameBitsOnEveryThreadCount) {
    std::string error;
    const std::optional<gnfw_lens> fast = gnfw_lens::fast(params(0.5, 1.2, -0.7, 0.4, 0.8, 0.1, 0.2), error);
    ASSERT_TRUE(fast) << error;
    for (const gnfw_lens& l : {accurate_lens(params(0.5, 1.2, 1.7, 0.4, 0.8, 0.1, 0.2)), *fast}) {
        SCOPED_TRACE(l.is_fast() ? "fast" : "accurate");
        std::vector<double> x, y;
        spread(64, 3.0, x, y);
        const values serial = evaluate(l, x, y);
        std::vector<values> parts(4);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 4; t++) {
            threads.emplace_back([&, t] {
                const std::vector<double> px(x.begin() + 16 * t, x.begin() + 16 * (t + 1));
                const std::vector<double> py(y.begin() + 16 * t, y.begin() + 16 * (t + 1));
                parts[t] = evaluate(l, px, py);
            });
        }
        for (std::thread& t : threads) t.join();
        for (size_t i = 0; i < x.size(); i++) {
            const values& p = parts[i / 16];
            const size_t k = i % 16;
            EXPECT_EQ(bits_of(p.psi[k]), bits_of(serial.psi[i])) << i;
            EXPECT_EQ(bits_of(p.ax[k]), bits_of(serial.ax[i])) << i;
            EXPECT_EQ(bits_of(p.ay[k]), bits_of(serial.ay[i])) << i;
            EXPECT_EQ(bits_of(p.xx[k]), bits_of(serial.xx[i])) << i;
            EXPECT_EQ(bits_of(p.xy[k]), bits_of(serial.xy[i])) << i;
            EXPECT_EQ(bits_of(p.yy[k]), bits_of(serial.yy[i])) << i;
        }
        // One quantity alone gives the bits of the call that computes them all.
        std::vector<double> psi(x.size()), g1(x.size()), g2(x.size());
        l.potential(x.data(), y.data(), x.size(), psi.data());
        l.shear(x.data(), y.data(), x.size(), g1.data(), g2.data());
        for (size_t i = 0; i < x.size(); i++) {
            EXPECT_EQ(bits_of(psi[i]), bits_of(serial.psi[i])) << i;
            EXPECT_EQ(bits_of(g1[i]), bits_of(serial.g1[i])) << i;
            EXPECT_EQ(bits_of(g2[i]), bits_of(serial.g2[i])) << i;
        }
    }
}

// Fast lenses built on several threads at once over one table share its
// slope cells' checks: each is taken, and gives the bits of a lens built
// alone over a fresh lookup of the same records; those beyond the table's
// rows take the true profile's slice, the bits of one built with no table.
TEST(GnfwLensThreads, FastLensesBuiltAtOnce) {
    const std::vector<table_record> records = table_spaced(1.3, 12, 0.01, 1.0193734859);
    const table_lookup shared = lookup_of(records);
    const double alphas[] = {1.355, 1.355, 1.36, 1.372, 1.38, 1.355, 1.39, 1.372, 1.6, -0.5, 1.6};
    const size_t n = std::size(alphas);
    std::vector<std::optional<gnfw_lens>> built(n);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < n; t++) {
        threads.emplace_back([&, t] {
            std::string error;
            built[t] = gnfw_lens::fast(params(0.7, 1.0, alphas[t], 0.6, 0.2), shared, error);
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<double> x, y;
    spread(16, 4.0, x, y);
    for (size_t t = 0; t < n; t++) {
        SCOPED_TRACE(strprintf("alpha %g", alphas[t]));
        ASSERT_TRUE(built[t]);
        const bool beyond = alphas[t] > 1.41 || alphas[t] < 1.3;
        EXPECT_EQ(built[t]->slice_source(), beyond ? slice_from::true_profile : slice_from::table);
        std::string error;
        const std::optional<gnfw_lens> alone =
            beyond ? gnfw_lens::fast(params(0.7, 1.0, alphas[t], 0.6, 0.2), error)
                   : gnfw_lens::fast(params(0.7, 1.0, alphas[t], 0.6, 0.2), lookup_of(records), error);
        ASSERT_TRUE(alone) << error;
        const values a = evaluate(*built[t], x, y), b = evaluate(*alone, x, y);
        for (size_t i = 0; i < x.size(); i++) {
            EXPECT_EQ(bits_of(a.psi[i]), bits_of(b.psi[i])) << i;
            EXPECT_EQ(bits_of(a.ax[i]), bits_of(b.ax[i])) << i;
            EXPECT_EQ(bits_of(a.xx[i]), bits_of(b.xx[i])) << i;
        }
    }
}

namespace {

// Every value and status of fast and accurate lenses (slices of a steep and a
// shallow table, q from 0.1 to 1, the centre region, the slice's ends and far
// radii), one line per point, each double in %a.
std::string lens_bits() {
    const std::vector<table_record> shallow = accurate_table(1.3, 1.7), steep = accurate_table(2.8, 2.99);
    const table_lookup t = lookup_of(shallow), t_steep = lookup_of(steep);
    struct {
        const table_lookup* table;  // null: the accurate way
        double alpha, q;
    } cases[] = {{&t, 1.5, 0.7},      {&t, 1.37, 0.1},      {&t, 1.5, 1.0},        {&t_steep, 2.955, 0.3},
                 {nullptr, 1.7, 0.4}, {nullptr, 0.5, 0.05}, {nullptr, 2.99, 0.001}, {nullptr, -1.0, 1.0}};
    std::vector<double> x, y;
    spread(300, 5.0, x, y);
    for (double r : {0.0, 1e-7, 1e-4, 0.004, 0.011, 0.03, 900.0, 1100.0, 1e5}) {
        x.push_back(r * 0.8);
        y.push_back(r * -0.6);
    }
    std::string text;
    for (const auto& c : cases) {
        const lens_parameters p = params(0.7, 1.3, c.alpha, c.q, 0.4, 0.05, -0.1);
        std::string error;
        const std::optional<gnfw_lens> l = c.table ? gnfw_lens::fast(p, *c.table, error) : gnfw_lens::accurate(p, error);
        EXPECT_TRUE(l) << error;
        if (!l) continue;
        const values v = evaluate(*l, x, y);
        for (size_t i = 0; i < x.size(); i++) {
            text += strprintf("alpha %g q %g point %zu status %d:", c.alpha, c.q, i, static_cast<int>(v.status[i]));
            for (const std::vector<double>* a : {&v.psi, &v.ax, &v.ay, &v.xx, &v.xy, &v.yy, &v.kappa, &v.g1, &v.g2,
                                                 &v.mu}) {
                text += strprintf(" %a", (*a)[i]);
            }
            text += "\n";
        }
    }
    return text;
}

}  // namespace

// The same bits on every instruction-set path. The path is the process's, so
// the test runs itself once per TARVOLIN_SIMD setting; each run writes its
// path and lens_bits to the file LENS_BITS_FILE names, and returns.
TEST(GnfwLensSimd, SameBitsOnEveryPath) {
    if (const char* file = std::getenv("LENS_BITS_FILE")) {
        write_file(file, std::string(simd_path_name(simd_process_path())) + "\n" + lens_bits());
        return;
    }
    const std::string here = lens_bits();
    const std::string dir = make_temp_dir(), file = dir + "/bits";
    for (simd_path path : {simd_path::portable, simd_path::avx2, simd_path::avx512}) {
        const std::string name = simd_path_name(path);
        if (!simd_path_available(path)) {
            std::printf("path %s: not on this CPU, not checked\n", name.c_str());
            continue;
        }
        SCOPED_TRACE(name);
        const run_result r = run_program({"/proc/self/exe", "--gtest_filter=GnfwLensSimd.SameBitsOnEveryPath"}, dir,
                                         {"LENS_BITS_FILE=" + file, "TARVOLIN_SIMD=" + name, "TARVOLIN_POW",
                                          "TARVOLIN_MATH"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string got = read_file(file);
        ASSERT_EQ(got.substr(0, got.find('\n')), name);
        const std::string bits = got.substr(got.find('\n') + 1);
        // The first line that differs, rather than two whole files.
        size_t line = 0;
        while (line < here.size() && line < bits.size()) {
            const size_t end = here.find('\n', line);
            if (here.compare(line, end - line + 1, bits, line, end - line + 1) != 0) break;
            line = end + 1;
        }
        EXPECT_EQ(bits.substr(line, bits.find('\n', line) - line), here.substr(line, here.find('\n', line) - line));
        EXPECT_EQ(bits.size(), here.size());
        std::printf("path %s: %zu bytes of lens values, the same bits as this process's\n", name.c_str(),
                    bits.size());
    }
    remove_tree(dir);
}
