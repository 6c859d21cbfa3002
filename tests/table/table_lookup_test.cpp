// table_lookup: exact at the nodes, within the stated errors of the true
// profile between the nodes of the default grid's spacing, the axis ends,
// refusals, descending and tiny axes, invalid tables, nodes that are not
// finite or 0, extreme slope steps, the lookup's log and exp, and the
// vectorised forms on every path and slope_lookup, bit for bit as the scalar
// form.
#include "table_lookup.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "lanes_portable.h"
#include "lookup_kernel.h"
#include "support.h"

using namespace tarvolin;

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The default grid's spacing (table_src/tarvolin.par).
constexpr double default_step = 0x1.47ae147ae147bp-7;    // 0.01
constexpr double default_factor = 0x1.04f5a928599acp+0;  // 1.0193734859

std::pair<double, double> true_profile(double x, double alpha) {
    return {gnfw_kappa(x, alpha), gnfw_mass(x, alpha)};
}

table_lookup lookup_of(std::vector<table_record> records) {
    std::string error;
    std::optional<table_lookup> t = table_lookup::of(std::move(records), error);
    EXPECT_TRUE(t) << error;
    if (!t) throw std::runtime_error(error);
    return *t;
}

std::string hex(double v) { return strprintf("%a", v); }

void expect_same(double expected, double got, const std::string& what) {
    EXPECT_EQ(bits_of(expected), bits_of(got)) << what << ": expected " << hex(expected) << ", got " << hex(got)
                                               << " (" << ulps_between(expected, got) << " ulp apart)";
}

double relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

TEST(TableLookup, ExactAtEveryNode) {
    // Values with no pattern the interpolation could reproduce by itself.
    const grid_axes axes{{0.0, 7, 0.3}, {0.01, 9, 2.5}};
    const table_lookup t = lookup_of(table_of(axes, [](double x, double alpha) {
        return std::make_pair(1.0 + std::sin(7 * x + alpha), std::exp(std::cos(3 * alpha) + x));
    }));
    for_each_node(axes, [&](const grid_node& g) {
        const table_record& r = t.records()[2 + g.index];
        const std::string at = "node " + std::to_string(g.index);
        expect_same(r.kappa, t.kappa(r.x, r.alpha), at + " kappa");
        expect_same(r.mass, t.mass(r.x, r.alpha), at + " mass");
        expect_same(r.mass / r.x, t.deflection(r.x, r.alpha), at + " deflection");
    });
}

// Cell centres, edge midpoints and quarter points of the cells of patches of
// the default grid's spacing, against the true profile, within doc/lookup.md's
// stated worst errors between the nodes of the default grid, slope band by
// slope band (the lookup's rows of its table of interpolated forms, made by
// tools/figures.py over the whole grid). Reference: gnfw (relative error at
// most 1e-12). A cell next to a patch edge that is not an end of the default
// grid has a stencil the default grid does not have, and is left out.
TEST(TableLookup, WithinTheStatedErrorsBetweenNodes) {
    struct band {
        double below;  // cells whose centre lies below this slope
        double kappa, mass;  // stated to two digits, so allowed up to half a unit more
    };
    const band bands[] = {{2.15, 3.95e-9, 5.15e-9}, {2.5, 5.05e-10, 1.65e-9}, {HUGE_VAL, 2.25e-10, 4.35e-9}};
    struct {
        const char* where;
        double alpha_min;
        double x_min;
    } patches[] = {
        {"flat slopes, small radii", 0.0, 0.001},
        {"slopes about 1, small radii (the worst of all)", 0.85, 0.001},
        {"steep slopes, small radii", 2.6, 0.001},
        {"steep slopes, radii about 1", 2.6, 0.3},
        {"slopes 2.3 to 2.6 (the steep stencils begin), large radii", 2.3, 100.0},
        {"steep slopes, large radii", 2.6, 100.0},
        {"flat slopes, large radii", 0.0, 100.0},
    };
    // Fractions of a cell in alpha and in log x.
    const double fractions[][2] = {{0.5, 0.5}, {0.5, 0.0}, {0.0, 0.5}, {0.25, 0.75}, {0.75, 0.25}};
    for (const auto& p : patches) {
        SCOPED_TRACE(p.where);
        const grid_axes axes{{p.alpha_min, 31, default_step}, {p.x_min, 121, default_factor}};
        const table_lookup t = lookup_of(table_of(axes, true_profile));
        const table_record* node = t.records() + 2;
        const int64_t n_a = axes.alpha.count, n_x = axes.x.count;
        // Which patch edges are ends of the default grid (slopes 0 to 2.9, radii 0.001 to 1000).
        const bool first_row = p.alpha_min == 0.0, last_row = t.alpha_max() > 2.89;
        const bool first_column = p.x_min == 0.001, last_column = t.x_max() > 999.0;
        double worst_kappa = 0.0, worst_mass = 0.0;
        int failures = 0;
        std::string first_failure;
        for (int64_t i = first_row ? 0 : 1; i < n_a - (last_row ? 1 : 2); i++) {
            for (int64_t j = first_column ? 0 : 1; j < n_x - (last_column ? 1 : 2); j++) {
                const table_record& a = node[i * n_x + j];
                const table_record& b = node[(i + 1) * n_x + j + 1];
                const double centre = 0.5 * (a.alpha + b.alpha);
                const band& in = *std::find_if(std::begin(bands), std::end(bands),
                                               [&](const band& c) { return centre < c.below; });
                for (const auto& f : fractions) {
                    const double alpha = a.alpha + f[0] * (b.alpha - a.alpha);
                    const double x = std::exp(std::log(a.x) + f[1] * (std::log(b.x) - std::log(a.x)));
                    const double k = relative(t.kappa(x, alpha), gnfw_kappa(x, alpha));
                    const double m = relative(t.mass(x, alpha), gnfw_mass(x, alpha));
                    const double d = relative(t.deflection(x, alpha), gnfw_deflection(x, alpha));
                    if (!(k <= in.kappa && m <= in.mass && d <= in.mass) && failures++ == 0) {
                        first_failure = strprintf("alpha %.17g, x %.17g: kappa %.3g (at most %.3g), mass %.3g, "
                                                  "deflection %.3g (at most %.3g)", alpha, x, k, in.kappa, m, d,
                                                  in.mass);
                    }
                    worst_kappa = std::max(worst_kappa, k);
                    worst_mass = std::max(worst_mass, m);
                }
            }
        }
        EXPECT_EQ(failures, 0) << "points beyond the stated error, the first: " << first_failure;
        // The bound is not met by accident: plain linear interpolation would
        // be far off.
        EXPECT_GT(worst_kappa, 1e-12);
        EXPECT_GT(worst_mass, 1e-12);
    }
}

// The default grid: its last radius is the running product 999.9999725436239,
// and x = 1000 as typed lies 1.4e-6 of a step beyond it; its last slope is the
// running sum 2.899999999999982.
TEST(TableLookup, AxisEndsAcceptedOutsideRefused) {
    const grid_axes axes{{0.0, 291, default_step}, {0.001, 721, default_factor}};
    // Only the first and last three rows matter; a cheap stand-in elsewhere
    // keeps the test fast.
    const table_lookup t = lookup_of(table_of(axes, [](double x, double alpha) {
        if (alpha > 0.025 && alpha < 2.875) return std::make_pair(1.0, 1.0);
        return true_profile(x, alpha);
    }));
    EXPECT_EQ(t.x_max(), 0x1.f3ffff19ade1ap+9);  // 999.9999725436239
    EXPECT_EQ(t.alpha_max(), 0x1.733333333330bp+1);  // 2.899999999999982
    EXPECT_EQ(t.x_min(), 0.001);
    EXPECT_EQ(t.alpha_min(), 0.0);
    EXPECT_EQ(t.alpha_count(), 291);
    EXPECT_EQ(t.x_count(), 721);

    struct {
        double x, alpha;
        lookup_status status;
        const char* message;
    } cases[] = {
        {1000.0, 0.0, lookup_status::ok, ""},
        {1000.0, 2.9, lookup_status::ok, ""},  // typed 2.9, 1.8e-14 beyond the running sum 2.899999999999982
        {0.001, 2.89, lookup_status::ok, ""},
        {1.0, -1e-16, lookup_status::ok, ""},
        // The tolerance, 1e-4 of a step (a factor of 1 + 1.919e-6), either side.
        {1000.0017, 0.0, lookup_status::ok, ""},
        {0.0009999982, 0.0, lookup_status::ok, ""},
        {1000.0021, 0.0, lookup_status::outside_x,
         "x 1000.0021 lies outside the radius axis, from 0.001 to 999.9999725436239"},
        {0.000999998, 0.0, lookup_status::outside_x,
         "x 0.000999998 lies outside the radius axis, from 0.001 to 999.9999725436239"},
        {0.000999, 0.0, lookup_status::outside_x,
         "x 0.000999 lies outside the radius axis, from 0.001 to 999.9999725436239"},
        {0.0, 1.0, lookup_status::outside_x, "x 0 lies outside the radius axis, from 0.001 to 999.9999725436239"},
        {-1.0, 1.0, lookup_status::outside_x, "x -1 lies outside the radius axis, from 0.001 to 999.9999725436239"},
        {HUGE_VAL, 1.0, lookup_status::outside_x,
         "x inf lies outside the radius axis, from 0.001 to 999.9999725436239"},
        {1.0, 2.9001, lookup_status::outside_alpha,
         "alpha 2.9001 lies outside the slope axis, from 0 to 2.899999999999982"},
        {1.0, -1e-5, lookup_status::outside_alpha,
         "alpha -1e-05 lies outside the slope axis, from 0 to 2.899999999999982"},
        {1.0, -HUGE_VAL, lookup_status::outside_alpha,
         "alpha -inf lies outside the slope axis, from 0 to 2.899999999999982"},
        {nan_value, 1.0, lookup_status::not_a_number, "x nan is not a number"},
        {1.0, nan_value, lookup_status::not_a_number, "alpha nan is not a number"},
        {0.0, nan_value, lookup_status::not_a_number, "alpha nan is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("x %.17g, alpha %.17g", c.x, c.alpha));
        double k = 0.0, m = 0.0, d = 0.0;
        EXPECT_EQ(t.kappa(c.x, c.alpha, k), c.status);
        EXPECT_EQ(t.mass(c.x, c.alpha, m), c.status);
        EXPECT_EQ(t.deflection(c.x, c.alpha, d), c.status);
        EXPECT_EQ(t.explain(c.status, c.x, c.alpha), c.message);
        // The slope rule alone, which the lens applies, is the calls' rule.
        const lookup_status slope = std::isnan(c.alpha)                         ? lookup_status::not_a_number
                                    : c.status == lookup_status::outside_alpha ? lookup_status::outside_alpha
                                                                                 : lookup_status::ok;
        EXPECT_EQ(t.slope_status(c.alpha), slope);
        if (c.status != lookup_status::ok) {
            EXPECT_TRUE(std::isnan(k) && std::isnan(m) && std::isnan(d));
            EXPECT_TRUE(std::isnan(t.kappa(c.x, c.alpha)) && std::isnan(t.mass(c.x, c.alpha)));
            continue;
        }
        // Just beyond an end, the end stencil carries on: still the profile.
        EXPECT_LT(relative(k, gnfw_kappa(c.x, c.alpha)), 1e-10) << k;
        EXPECT_LT(relative(m, gnfw_mass(c.x, c.alpha)), 1e-10) << m;
    }
}

// A descending slope axis and a descending radius axis give the values of the
// same nodes walked the other way, but for the order of the sums.
TEST(TableLookup, DescendingAxes) {
    auto values = [](double x, double alpha) {
        return std::make_pair(std::exp(alpha * std::log(x) - x), (3 - alpha) * x * x / (1 + x));
    };
    const grid_axes up{{0.0, 5, 0.5}, {0.01, 5, 10.0}};
    const grid_axes down{{2.0, 5, -0.5}, {100.0, 5, 0.1}};
    const table_lookup a = lookup_of(table_of(up, values));
    const table_lookup b = lookup_of(table_of(down, values));
    EXPECT_EQ(b.alpha_min(), 0.0);
    EXPECT_EQ(b.alpha_max(), 2.0);
    EXPECT_EQ(b.x_max(), 100.0);
    for (double alpha : {0.0, 0.3, 1.0, 1.26, 1.9, 2.0}) {
        for (double x : {0.01, 0.013, 0.5, 1.0, 3.0, 77.0}) {
            // The nodes shared by both walks (0.01 * 10^j and 100 * 0.1^j
            // differ in their last bits) are compared away from them.
            EXPECT_NEAR(a.kappa(x, alpha), b.kappa(x, alpha), 1e-13 * std::fabs(a.kappa(x, alpha)))
                << alpha << " " << x;
            EXPECT_NEAR(a.mass(x, alpha), b.mass(x, alpha), 1e-13 * std::fabs(a.mass(x, alpha)))
                << alpha << " " << x;
        }
    }
    EXPECT_EQ(b.explain(lookup_status::outside_alpha, 1.0, 2.5),
              "alpha 2.5 lies outside the slope axis, from 2 to 0");
}

// Axes of 1, 2 and 3 nodes get the degree their nodes allow: a profile whose
// logarithm is a polynomial of that degree in alpha and log x comes back to
// rounding; a single node is the only point of its axis.
TEST(TableLookup, TinyAxes) {
    struct {
        int64_t n_alpha, n_x;
    } cases[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 3}, {1, 3}, {3, 2}, {2, 5}, {5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("%lld x %lld", static_cast<long long>(c.n_alpha), static_cast<long long>(c.n_x)));
        const int da = static_cast<int>(std::min<int64_t>(c.n_alpha - 1, 3));
        const int dx = static_cast<int>(std::min<int64_t>(c.n_x - 1, 3));
        // log kappa = (1 + alpha + alpha^2 / 4 + ...) (1 - t / 3 + t^2 / 7 + ...), t = log x, cut at
        // the degrees; log((3 - alpha) mass) the same plus 0.5.
        auto poly = [](double v, int degree, double a1, double a2, double a3) {
            const double c[4] = {1.0, a1, a2, a3};
            double s = 0.0, p = 1.0;
            for (int k = 0; k <= degree; k++, p *= v) s += c[k] * p;
            return s;
        };
        auto g = [&](double x, double alpha) {
            return poly(alpha, da, 1.0, 0.25, -0.125) * poly(std::log(x), dx, -1.0 / 3, 1.0 / 7, 1.0 / 50);
        };
        auto values = [&](double x, double alpha) {
            return std::make_pair(std::exp(g(x, alpha)), std::exp(g(x, alpha) + 0.5) / (3.0 - alpha));
        };
        const grid_axes axes{{0.5, c.n_alpha, 0.5}, {0.25, c.n_x, 3.0}};
        const table_lookup t = lookup_of(table_of(axes, values));
        const double alpha_end = t.alpha_max(), x_end = t.x_max();
        for (double fa : {0.0, 0.3, 0.5, 0.91, 1.0}) {
            for (double fx : {0.0, 0.2, 0.5, 0.77, 1.0}) {
                const double alpha = 0.5 + fa * (alpha_end - 0.5);
                const double x = std::exp(std::log(0.25) + fx * (std::log(x_end) - std::log(0.25)));
                const auto want = values(x, alpha);
                EXPECT_NEAR(t.kappa(x, alpha), want.first, 1e-13 * want.first) << alpha << " " << x;
                EXPECT_NEAR(t.mass(x, alpha), want.second, 1e-13 * want.second) << alpha << " " << x;
            }
        }
        double v;
        if (c.n_alpha == 1) {
            EXPECT_EQ(t.kappa(1.0, 0.5000001, v), lookup_status::outside_alpha);
            if (c.n_x == 1) expect_same(values(0.25, 0.5).first, t.kappa(0.25, 0.5), "the one node");
        }
        if (c.n_x == 1) {
            EXPECT_EQ(t.kappa(0.2500001, 0.5, v), lookup_status::outside_x);
        }
    }
}

// Where a stencil value has no logarithm (zero or negative), the plain values
// are interpolated: cubic, so a cubic comes back to rounding.
TEST(TableLookup, PlainValuesWhereTheLogarithmFails) {
    auto cubic = [](double x, double alpha) {
        const double t = std::log(x);
        return -1.0 + alpha * alpha * alpha / 10 + t * t * t / 100 - alpha * t / 2;
    };
    const grid_axes axes{{0.0, 8, 0.25}, {0.01, 9, 3.0}};
    const table_lookup t = lookup_of(table_of(axes, [&](double x, double alpha) {
        return std::make_pair(cubic(x, alpha), cubic(x, alpha));
    }));
    int negative = 0, positive = 0;
    for (double alpha : {0.1, 0.6, 1.13, 1.7}) {
        for (double x : {0.011, 0.2, 1.7, 40.0, 60.0}) {
            const double want = cubic(x, alpha);
            (want < 0 ? negative : positive)++;
            EXPECT_NEAR(t.kappa(x, alpha), want, 1e-12) << alpha << " " << x;
            EXPECT_NEAR(t.mass(x, alpha), want, 1e-12) << alpha << " " << x;
        }
    }
    EXPECT_GT(negative, 0);
    EXPECT_GT(positive, 0);
}

TEST(TableLookup, RefusesInvalidTables) {
    const std::vector<table_record> good = table_of(grid_axes{{0.0, 3, 0.5}, {1.0, 4, 2.0}}, [](double, double) {
        return std::make_pair(1.0, 2.0);
    });
    struct {
        const char* what;
        void (*edit)(std::vector<table_record>&);
        const char* message;
    } cases[] = {
        {"no records", [](std::vector<table_record>& r) { r.clear(); },
         "a table starts with two axis headers; this one holds 0 records"},
        {"one header", [](std::vector<table_record>& r) { r.resize(1); },
         "a table starts with two axis headers; this one holds 1 record"},
        {"NaN count", [](std::vector<table_record>& r) { r[1].x = nan_value; },
         "the radius-axis count nan does not read as a 32-bit count"},
        {"no radius node", [](std::vector<table_record>& r) { r[1].x = 0.0; },
         "the axis counts 3 and 0 give no slope row or no radius node"},
        {"counts of opposite signs", [](std::vector<table_record>& r) { r[0].x = -3.0; },
         "the axis counts -2 and 4 give a negative number of nodes"},
        {"two negative counts",  // -2 and -4 read as -1 and -3: three nodes announced, none in a row
         [](std::vector<table_record>& r) {
             r[0].x = -2.0;
             r[1].x = -4.0;
         },
         "the axis counts -1 and -3 give no slope row or no radius node"},
        {"counts beyond 32 bits",
         [](std::vector<table_record>& r) {
             r[0].x = 1e5;
             r[1].x = 1e5;
         },
         "the axis counts 100000 and 100000 give more nodes than a 32-bit count holds"},
        {"cut short", [](std::vector<table_record>& r) { r.pop_back(); },
         "the headers announce 12 node records; the table holds only 11"},
        {"misplaced record", [](std::vector<table_record>& r) { r[2 + 5].x = 2.5; },
         "node record 5 (slope row 1, radius node 1) holds alpha 0.5 and x 2.5 where the headers give alpha 0.5 "
         "and x 2"},
        {"stalled slope axis",
         [](std::vector<table_record>& r) {
             r[0].kappa = 0.0;
             for (size_t k = 2; k < r.size(); k++) r[k].alpha = 0.0;
         },
         "the slope axis is not strictly monotone: node 0 is 0, node 1 is 0"},
        {"radius axis of factor 1",
         [](std::vector<table_record>& r) {
             r[1].kappa = 1.0;
             for (size_t k = 2; k < r.size(); k++) r[k].x = 1.0;
         },
         "the radius axis (in log x) is not strictly monotone: node 0 is 1, node 1 is 1"},
        {"negative radii",
         [](std::vector<table_record>& r) {
             r[1].alpha = -1.0;
             for (size_t k = 2; k < r.size(); k++) r[k].x = -r[k].x;
         },
         "radius node 0 has x -1, not a positive finite number"},
        {"slopes spaced by subnormal steps",
         [](std::vector<table_record>& r) {
             r[0].kappa = 1e-310;
             for (size_t k = 2; k < r.size(); k++) r[k].alpha = static_cast<double>((k - 2) / 4) * 1e-310;
         },
         "the slope axis is too finely spaced to interpolate on: its mean step 1e-310 is below the smallest normal "
         "double, 2.2250738585072014e-308"},
        {"infinite slope",
         [](std::vector<table_record>& r) {
             r[0].alpha = HUGE_VAL;
             for (size_t k = 2; k < r.size(); k++) r[k].alpha = HUGE_VAL;
         },
         "slope row 0 has alpha inf"},
    };
    for (const auto& c : cases) {
        std::vector<table_record> r = good;
        c.edit(r);
        std::string error;
        EXPECT_FALSE(table_lookup::over(r.data(), r.size(), error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_FALSE(table_lookup::of(r, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }
    // What the loader accepts is accepted: a count just below a whole number,
    // records beyond the announced ones, a reserved field that is not 0.
    const auto accepted = {
        +[](std::vector<table_record>& r) { r[0].x = 2.995; },
        +[](std::vector<table_record>& r) { r.push_back(r.back()); },
        +[](std::vector<table_record>& r) { r[1].mass = 1.0; },
    };
    for (auto edit : accepted) {
        std::vector<table_record> r = good;
        edit(r);
        std::string error;
        const std::optional<table_lookup> t = table_lookup::over(r.data(), r.size(), error);
        ASSERT_TRUE(t) << error;
        EXPECT_EQ(t->alpha_count(), 3);
        EXPECT_EQ(t->x_count(), 4);
    }
    std::string error;
    EXPECT_FALSE(table_lookup::over(nullptr, 5, error));
    EXPECT_EQ(error, "a table starts with two axis headers; this one holds 0 records");
    EXPECT_TRUE(table_lookup::over(good.data(), good.size(), error));
    EXPECT_EQ(error, "");
}

// A table reaching alpha = 3 made of the true profile, as tarvolin_accurate
// makes it (the slopes of `0 3.05 0.05 ...`): the mass is infinite on the last
// row (alpha 3.05) and finite, near its pole, on the row before (the running
// sum 2.9999999999999973). Between finite rows the stencil shifts off the
// infinite row; where every stencil holds it, the status says so. Reference:
// gnfw (relative error at most 1e-12); a slope step of 0.05, five times the
// default's, interpolates to about 1e-6 (error as h^4: 625 times the
// default's).
TEST(TableLookup, NodesThatAreNotFinite) {
    const grid_axes axes{{0.0, 62, 0.05}, {0.25, 60, default_factor}};
    const table_lookup t = lookup_of(table_of(axes, true_profile));
    const table_record& pole = t.records()[2 + 61 * 60 + 30];
    ASSERT_EQ(pole.mass, HUGE_VAL) << "the profile's mass at alpha " << pole.alpha;
    ASSERT_TRUE(std::isfinite(t.records()[2 + 60 * 60 + 30].mass));

    struct {
        double x, alpha;
        lookup_status mass;  // the deflection's status follows the mass's
    } cases[] = {
        {0.5, 2.96, lookup_status::ok},  // 49.19
        {0.3, 2.951, lookup_status::ok},
        {0.7, 2.99, lookup_status::ok},
        {0.5, 2.9999, lookup_status::ok},
        {0.5, 2.91, lookup_status::ok},  // its stencil reaches the finite row at the pole
        {0.5, 2.9999999999999982, lookup_status::mass_not_finite},  // between the pole's row and the infinite one
        {0.5, 3.0, lookup_status::mass_not_finite},
        {0.5, 3.02, lookup_status::mass_not_finite},
        {pole.x, pole.alpha, lookup_status::mass_not_finite},  // on an infinite node
    };
    std::vector<double> xs, alphas;
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("x %.17g, alpha %.17g", c.x, c.alpha));
        double k, m, d;
        ASSERT_EQ(t.kappa(c.x, c.alpha, k), lookup_status::ok);
        EXPECT_LT(relative(k, gnfw_kappa(c.x, c.alpha)), 1e-8);
        EXPECT_EQ(t.mass(c.x, c.alpha, m), c.mass);
        const lookup_status deflection = c.mass == lookup_status::ok ? c.mass : lookup_status::deflection_not_finite;
        EXPECT_EQ(t.deflection(c.x, c.alpha, d), deflection);
        if (c.mass == lookup_status::ok) {
            EXPECT_LT(relative(m, gnfw_mass(c.x, c.alpha)), 2e-6) << m;
            EXPECT_LT(relative(d, gnfw_deflection(c.x, c.alpha)), 2e-6) << d;
        } else {
            EXPECT_TRUE(std::isnan(m) && std::isnan(d) && std::isnan(t.mass(c.x, c.alpha))) << m << " " << d;
        }
        xs.push_back(c.x);
        alphas.push_back(c.alpha);
    }
    EXPECT_NEAR(t.mass(0.5, 2.96), 49.19, 0.005);
    const double x35 = t.records()[2 + 35].x;
    EXPECT_EQ(t.explain(lookup_status::mass_not_finite, 0.5, 3.02),
              "mass at alpha 3.02, x 0.5: every stencil of nodes around the point holds a mass that is not finite "
              "(inf at slope row 61, radius node 35: alpha 3.049999999999997, x " + shortest(x35) + ")");
    EXPECT_EQ(t.explain(lookup_status::deflection_not_finite, pole.x, pole.alpha),
              "deflection at alpha 3.049999999999997, x " + shortest(pole.x) + ": the table's mass there is inf "
              "(slope row 61, radius node 30: alpha 3.049999999999997, x " + shortest(pole.x) + ")");
    std::vector<double> out(xs.size());
    EXPECT_EQ(t.mass(xs.data(), alphas.data(), xs.size(), out.data()), 5u);
    EXPECT_EQ(t.kappa(xs.data(), alphas.data(), xs.size(), out.data()), xs.size());
}

// The plain values' interpolation from its definition, in long double: on each
// axis the Lagrange weights of the four nodes around the point (the two on
// either side, shifted inwards at an end), or the node alone when the point is
// on it, over the stored kappa.
long double plain_kappa(const table_lookup& t, double x, double alpha) {
    const table_record* node = t.records() + 2;
    const int64_t n_a = t.alpha_count(), n_x = t.x_count();
    struct stencil {
        int64_t first = 0;
        int width = 4;
        long double w[4] = {1, 0, 0, 0};
    };
    auto place = [](int64_t n, long double c, auto coordinate) {
        stencil s;
        int64_t k = 0;
        while (k < n - 2 && coordinate(k + 1) <= c) k++;
        for (int64_t on : {k, k + 1}) {
            if (coordinate(on) == c) {
                s.first = on;
                s.width = 1;
                return s;
            }
        }
        s.first = std::clamp<int64_t>(k - 1, 0, n - 4);
        for (int m = 0; m < 4; m++) {
            s.w[m] = 1;
            for (int l = 0; l < 4; l++) {
                if (l != m) {
                    s.w[m] *= (c - coordinate(s.first + l)) / (coordinate(s.first + m) - coordinate(s.first + l));
                }
            }
        }
        return s;
    };
    const stencil a = place(n_a, alpha, [&](int64_t i) { return static_cast<long double>(node[i * n_x].alpha); });
    const stencil r = place(n_x, std::log(static_cast<long double>(x)),
                            [&](int64_t j) { return std::log(static_cast<long double>(node[j].x)); });
    long double sum = 0;
    for (int p = 0; p < a.width; p++) {
        for (int q = 0; q < r.width; q++) sum += a.w[p] * r.w[q] * node[(a.first + p) * n_x + r.first + q].kappa;
    }
    return sum;
}

// One kappa node of the default grid, row 100 and column 300 (alpha 1, x
// 0.316), made NaN or 0, with the true profile around it. Beside a NaN node
// the lookup takes the nearest stencil of finite nodes that holds the point's
// cell, which for x = 0.32546 (between columns 301 and 302) lies forward:
// along alpha at 1.015, along x at 0.995, where every slope stencil holds row
// 100; with a second NaN node at row 103, column 303, only a shift along both
// axes (alpha forward, x back) misses both. Such a stencil puts the point in
// its first or last cell, where the cubic's remainder factor
// |t (t - 1) (t - 2) (t - 3)| reaches 1 (t in [0, 1]), against 9/16 at the
// middle cell's centre: the test allows 16/9 of the stated error between nodes. Beside a node of 0 kappa has no logarithm, and
// the plain values are interpolated (plain_kappa above): where the node's
// weight is positive a logarithm of -inf would give exactly 0, where it is
// negative +inf.
TEST(TableLookup, BesideNaNOrZeroNodes) {
    const grid_axes axes{{0.0, 291, default_step}, {0.001, 721, default_factor}};
    // The true profile where the cases' stencils reach; a cheap stand-in elsewhere keeps the test fast.
    const std::vector<table_record> good = table_of(axes, [](double x, double alpha) {
        if (alpha < 0.955 || alpha > 1.055 || x < 0.29 || x > 0.35) return std::make_pair(1.0, 1.0);
        return true_profile(x, alpha);
    });
    // The stated largest error of kappa between nodes at slopes 0.5 to 1.5 and radii 0.1 to 1 (the README's
    // accuracy map: 7.7e-10 and 6.0e-10), half a unit of its last digit added.
    const double shifted_bound = 16.0 / 9.0 * 7.75e-10;
    struct {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> nodes;  // (row, column) of the edited nodes
        double value;
        double x, alpha;
        bool plain;  // the plain form; else a stencil of finite nodes, within shifted_bound
    } cases[] = {
        {"NaN, stencil forward along alpha", {{100, 300}}, nan_value, 0.32546, 1.015, false},
        {"NaN, stencil forward along x", {{100, 300}}, nan_value, 0.32546, 0.995, false},
        {"two NaNs, stencil shifted along both axes", {{100, 300}, {103, 303}}, nan_value, 0.32546, 1.015, false},
        {"0, weight > 0, in the cell before it", {{100, 300}}, 0.0, 0.313, 0.995, true},
        {"0, weight > 0, in the cell after it", {{100, 300}}, 0.0, 0.319, 1.005, true},
        {"0, weight > 0, on its radius column", {{100, 300}}, 0.0, 0x1.43d135e65dc5fp-2, 1.003, true},
        {"0, weight > 0, an outer node on both axes", {{100, 300}}, 0.0, 0.32546, 1.015, true},
        {"0, weight < 0", {{100, 300}}, 0.0, 0.32546, 0.995, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strprintf("%s: x %.17g, alpha %.17g", c.what, c.x, c.alpha));
        std::vector<table_record> records = good;
        for (const auto& [row, column] : c.nodes) records[2 + row * axes.x.count + column].kappa = c.value;
        const table_lookup t = lookup_of(std::move(records));
        ASSERT_EQ(t.records()[2 + 300].x, 0x1.43d135e65dc5fp-2);  // 0.31622776239914246: column 300
        double k = nan_value;
        const lookup_status status = t.kappa(c.x, c.alpha, k);
        EXPECT_EQ(status, lookup_status::ok) << t.explain(status, c.x, c.alpha);
        if (status != lookup_status::ok) continue;
        const double truth = gnfw_kappa(c.x, c.alpha);
        if (c.plain) {
            const long double want = plain_kappa(t, c.x, c.alpha);
            EXPECT_LT(std::fabs(k - want) / want, 1e-13) << k << " against " << static_cast<double>(want);
            // The plain form is not the profile's: the 0 node pulls it off.
            EXPECT_GT(relative(k, truth), 1e-3) << k;
        } else {
            EXPECT_LT(relative(k, truth), shifted_bound) << k << " against " << truth;
        }
        // The vectorised forms hand such points to the scalar form.
        for (simd_path path : {simd_path::avx2, simd_path::avx512}) {
            if (!simd_path_available(path)) continue;
            std::vector<double> got(16, nan_value);
            EXPECT_EQ(t.evaluate(path, lookup_quantity::kappa, {&c.x, 0, &c.alpha, 0, got.size(), got.data()}),
                      got.size());
            for (double g : got) expect_same(k, g, simd_path_name(path));
        }
    }
}

// Slope steps far from 1: the weights are those of coordinates scaled by a
// power of two, so neither their products underflow nor overflow. kappa =
// exp(A(u) B(log x)), u = alpha / step, A and B cubic, is interpolated exactly
// but for rounding; so is the mass where 3 - alpha is positive.
TEST(TableLookup, ExtremeSlopeSteps) {
    auto shape = [](double u, double x) {
        const double t = std::log(x);
        return (1.0 + u / 4 - u * u / 20 + u * u * u / 100) * (0.5 - t / 3 + t * t / 7 + t * t * t / 50);
    };
    for (double step : {1e-110, 0.25, 1e200}) {
        SCOPED_TRACE(strprintf("step %g", step));
        const grid_axes axes{{0.0, 7, step}, {0.1, 6, 2.0}};
        const table_lookup t = lookup_of(table_of(axes, [&](double x, double alpha) {
            const double v = std::exp(shape(alpha / step, x));
            return std::make_pair(v, v / (3.0 - alpha));
        }));
        for (double u : {0.4, 1.5, 2.75, 5.9}) {
            for (double x : {0.13, 0.7, 3.0}) {
                const double alpha = u * step, want = std::exp(shape(u, x));
                EXPECT_LT(relative(t.kappa(x, alpha), want), 1e-13) << u << " " << x;
                if (step < 1.0) {
                    EXPECT_LT(relative(t.mass(x, alpha), want / (3.0 - alpha)), 1e-13) << u << " " << x;
                }
            }
        }
    }
}

// The lookup's log and exp against long double libm (errors far below these
// bounds), by their derived bounds: |log error| <= 2^-53 |log x| + 2^-53.4,
// exp's relative error < 2^-51 for a normal result.
TEST(TableLookup, OwnLogAndExp) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<uint64_t> any_positive(1, 0x7fefffffffffffffULL);  // every finite positive double
    double worst_log = 0.0;
    for (int i = 0; i < 200000; i++) {
        const double x = double_of_bits(any_positive(rng));
        const long double want = std::log(static_cast<long double>(x));
        const long double err = std::fabs(lookup_kernel::log_of<portable_lanes>(x) - want);
        const long double bound = std::ldexp(std::fabs(want), -53) + std::exp2(-53.4L);
        worst_log = std::max(worst_log, static_cast<double>(err / bound));
        if (err > bound) ADD_FAILURE() << "log " << hex(x) << ": error " << static_cast<double>(err);
    }
    std::uniform_real_distribution<double> exponent(-708.0, 709.7);
    double worst_exp = 0.0;
    for (int i = 0; i < 200000; i++) {
        const double y = exponent(rng);
        const long double want = std::exp(static_cast<long double>(y));
        const double rel = static_cast<double>(std::fabs(lookup_kernel::exp_of<portable_lanes>(y) - want) / want);
        worst_exp = std::max(worst_exp, rel);
        if (rel > 0x1p-51) ADD_FAILURE() << "exp " << hex(y) << ": relative error " << rel;
    }
    // The bounds are not loose by orders of magnitude.
    EXPECT_GT(worst_log, 0.05);
    EXPECT_GT(worst_exp, 0x1p-55);
    struct {
        double y, want;
    } ends[] = {{-745.2, 0.0}, {-1400.0, 0.0}, {-HUGE_VAL, 0.0}, {710.0, HUGE_VAL}, {1e300, HUGE_VAL},
                {HUGE_VAL, HUGE_VAL}, {0.0, 1.0}, {-0.0, 1.0}};
    for (const auto& e : ends) expect_same(e.want, lookup_kernel::exp_of<portable_lanes>(e.y), "exp " + hex(e.y));
    EXPECT_TRUE(std::isnan(lookup_kernel::exp_of<portable_lanes>(nan_value)));
    // A subnormal result is within an ulp of the subnormal spacing.
    EXPECT_NEAR(lookup_kernel::exp_of<portable_lanes>(-740.0), std::exp(-740.0), 0x1p-1074);
}

// The vectorised forms on every path this CPU has, the batch entry with
// strides, and slope_lookup give the scalar form's bits, NaN where that
// refuses, and the index of the first refused point; over tables that send
// points down every branch: steep rows, nodes that are not finite, descending
// axes, tiny axes, a tiny slope step.
TEST(TableLookup, EveryFormGivesTheScalarBits) {
    struct {
        const char* what;
        grid_axes axes;
        double alpha_low, alpha_high, x_low, x_high;  // the sample's range, a little beyond the grid
    } tables[] = {
        {"crossing into the steep rows", {{2.0, 60, 0.015}, {0.002, 300, default_factor}}, 1.95, 2.95, 0.0015, 0.7},
        {"reaching alpha 3", {{2.5, 12, 0.05}, {0.25, 60, default_factor}}, 2.45, 3.1, 0.2, 0.8},
        {"descending axes", {{2.0, 30, -0.05}, {50.0, 200, 1.0 / default_factor}}, 0.5, 2.05, 0.9, 60.0},
        {"three slopes, two radii", {{0.5, 3, 0.5}, {0.25, 2, 3.0}}, 0.4, 1.6, 0.2, 0.8},
        {"a slope step of 1e-110", {{0.0, 9, 1e-110}, {0.01, 40, 1.2}}, -1e-111, 9e-110, 0.009, 20.0},
    };
    const lookup_quantity quantities[] = {lookup_quantity::kappa, lookup_quantity::mass, lookup_quantity::deflection};
    auto scalar = [](const table_lookup& t, lookup_quantity q, double x, double alpha, double& v) {
        if (q == lookup_quantity::kappa) return t.kappa(x, alpha, v);
        return q == lookup_quantity::mass ? t.mass(x, alpha, v) : t.deflection(x, alpha, v);
    };
    std::vector<simd_path> paths{simd_path::portable};
    for (simd_path p : {simd_path::avx2, simd_path::avx512}) {
        if (simd_path_available(p)) paths.push_back(p);
    }
    if (paths.size() < 3) std::printf("[ NOTE     ] this CPU lacks a vector path; only %zu checked\n", paths.size());
    for (const auto& tc : tables) {
        SCOPED_TRACE(tc.what);
        const table_lookup t = lookup_of(table_of(tc.axes, true_profile));
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> a(tc.alpha_low, tc.alpha_high),
            lx(std::log(tc.x_low), std::log(tc.x_high));
        const size_t n = 1013;  // neither a multiple of the lanes nor of a chunk
        std::vector<double> x(n), alpha(n);
        for (size_t i = 0; i < n; i++) {
            x[i] = std::exp(lx(rng));
            alpha[i] = a(rng);
        }
        // Nodes, a slope row, a radius column, NaN, beside a node on either
        // axis (where a cell ends).
        const table_record* node = t.records() + 2;
        const int64_t last = t.alpha_count() * t.x_count() - 1;
        for (size_t i = 0; i < 40; i++) {
            const table_record& r = node[(i * 7919) % (last + 1)];
            x[10 * i] = r.x;
            alpha[10 * i + 1] = r.alpha;
            x[10 * i + 2] = r.x;
            alpha[10 * i + 2] = r.alpha;
            x[10 * i + 3] = std::nextafter(r.x, 0.0);
            x[10 * i + 4] = std::nextafter(r.x, HUGE_VAL);
            alpha[10 * i + 5] = std::nextafter(r.alpha, -HUGE_VAL);
            alpha[10 * i + 6] = std::nextafter(r.alpha, HUGE_VAL);
        }
        x[500] = nan_value;
        alpha[501] = nan_value;
        std::vector<double> strided(2 * n);  // x at every other double
        for (size_t i = 0; i < n; i++) strided[2 * i] = x[i];

        for (lookup_quantity q : quantities) {
            // The reference: the scalar path's full search.
            std::vector<double> want(n);
            const size_t first = t.evaluate(simd_path::portable, q, {x.data(), 1, alpha.data(), 1, n, want.data()});
            ASSERT_LT(first, n);
            for (size_t i = 0; i < n; i++) {
                double v;
                const lookup_status s = scalar(t, q, x[i], alpha[i], v);
                EXPECT_EQ(s == lookup_status::ok, std::isfinite(v)) << i;
                EXPECT_EQ(s != lookup_status::ok, i == first || (i > first && std::isnan(want[i]))) << i;
                expect_same(want[i], v, "scalar call " + std::to_string(i));
            }
            for (simd_path path : paths) {
                const std::string at = std::string(simd_path_name(path)) + " " + std::to_string(int(q)) + " ";
                std::vector<double> got(n);
                EXPECT_EQ(t.evaluate(path, q, {x.data(), 1, alpha.data(), 1, n, got.data()}), first) << at;
                for (size_t i = 0; i < n; i++) expect_same(want[i], got[i], at + std::to_string(i));
                std::vector<double> from_strided(n);
                t.evaluate(path, q, {strided.data(), 2, alpha.data(), 1, n, from_strided.data()});
                for (size_t i = 0; i < n; i++) {
                    expect_same(want[i], from_strided[i], at + "strided " + std::to_string(i));
                }
            }
            // One slope for every point (alpha stride 0): slope_lookup inside.
            for (size_t k : {size_t{1}, size_t{2}, size_t{10}, size_t{11}, size_t{12}}) {
                const double slope = alpha[k];
                std::vector<double> one(n), got(n);
                size_t one_first = n;
                for (size_t i = 0; i < n; i++) {
                    if (scalar(t, q, x[i], slope, one[i]) != lookup_status::ok && one_first == n) one_first = i;
                }
                for (simd_path path : paths) {
                    const std::string at = strprintf("%s at slope %.17g ", simd_path_name(path), slope);
                    EXPECT_EQ(t.evaluate(path, q, {x.data(), 1, &slope, 0, n, got.data()}), one_first) << at;
                    for (size_t i = 0; i < n; i++) expect_same(one[i], got[i], at + std::to_string(i));
                }
                lookup_status status;
                const std::optional<slope_lookup> s = t.at_slope(slope, status);
                ASSERT_TRUE(s) << slope;
                for (size_t i = 0; i < n; i += 37) {
                    double v;
                    const lookup_status got_status = q == lookup_quantity::kappa ? s->kappa(x[i], v)
                                                     : q == lookup_quantity::mass ? s->mass(x[i], v)
                                                                                  : s->deflection(x[i], v);
                    EXPECT_EQ(got_status == lookup_status::ok, std::isfinite(one[i]));
                    expect_same(one[i], v, "slope_lookup " + std::to_string(i));
                }
            }
        }
    }
    lookup_status status;
    const table_lookup t = lookup_of(table_of(tables[0].axes, true_profile));
    EXPECT_FALSE(t.at_slope(1.0, status));
    EXPECT_EQ(status, lookup_status::outside_alpha);
    EXPECT_FALSE(t.at_slope(nan_value, status));
    EXPECT_EQ(status, lookup_status::not_a_number);
    std::vector<double> inside_x{0.01, 0.1}, inside_alpha{2.1, 2.5}, out(2);
    EXPECT_EQ(t.kappa(inside_x.data(), inside_alpha.data(), 2, out.data()), 2u);
    EXPECT_EQ(t.kappa(inside_x.data(), inside_alpha.data(), 0, out.data()), 0u);
}

// Beside every node, on either axis (the node and doubles up to 1024 away on
// each side), where the index guess from the mean spacing can miss the cell
// by one: every path gives the scalar form's bits. The default grid, and one
// whose axes the guess misses just above nodes 2 and n - 3 (for one to five
// doubles), where it would put a point of the cell after the first and the
// cell before the last on the stencil before its own (axes tried until both
// had it). The values are a cheap stand-in with the profile's shape; only
// agreement is checked.
TEST(TableLookup, BesideEveryNodeEveryPathAgrees) {
    const grid_axes grids[] = {
        {{0.0, 291, default_step}, {0.001, 721, default_factor}},
        {{0.0, 11, 0.03}, {0.01, 380, default_factor}},
    };
    for (const grid_axes& axes : grids) {
        SCOPED_TRACE(strprintf("%lld slopes, %lld radii", static_cast<long long>(axes.alpha.count),
                               static_cast<long long>(axes.x.count)));
        const table_lookup t = lookup_of(table_of(axes, [](double x, double alpha) {
            return std::make_pair(std::pow(x, -alpha) * std::pow(1.0 + x, alpha - 3.0),
                                  std::pow(x, 3.0 - alpha) / ((3.0 - alpha) * std::pow(1.0 + x, 0.5)));
        }));
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> a(t.alpha_min(), t.alpha_max()),
            lx(std::log(t.x_min()), std::log(t.x_max()));
        std::vector<double> x, alpha;
        const table_record* node = t.records() + 2;
        auto beside = [](double v, int k) {
            for (; k < 0; k++) v = std::nextafter(v, -HUGE_VAL);
            for (; k > 0; k--) v = std::nextafter(v, HUGE_VAL);
            return v;
        };
        for (int k : {0, -1, 1, -4, 4, -16, 16, -64, 64, -256, 256, -1024, 1024}) {
            for (int64_t i = 0; i < t.alpha_count(); i++) {
                x.push_back(std::exp(lx(rng)));
                alpha.push_back(beside(node[i * t.x_count()].alpha, k));
            }
            for (int64_t j = 0; j < t.x_count(); j++) {
                x.push_back(beside(node[j].x, k));
                alpha.push_back(a(rng));
            }
        }
        const size_t n = x.size();
        for (lookup_quantity q : {lookup_quantity::kappa, lookup_quantity::mass, lookup_quantity::deflection}) {
            std::vector<double> want(n), got(n);
            t.evaluate(simd_path::portable, q, {x.data(), 1, alpha.data(), 1, n, want.data()});
            for (simd_path path : {simd_path::avx2, simd_path::avx512}) {
                if (!simd_path_available(path)) continue;
                t.evaluate(path, q, {x.data(), 1, alpha.data(), 1, n, got.data()});
                for (size_t i = 0; i < n; i++) {
                    expect_same(want[i], got[i],
                                strprintf("%s %d: x %a, alpha %a", simd_path_name(path), int(q), x[i], alpha[i]));
                }
            }
            for (size_t i = 0; i < n; i += 7) {
                double v;
                if (q == lookup_quantity::kappa) t.kappa(x[i], alpha[i], v);
                if (q == lookup_quantity::mass) t.mass(x[i], alpha[i], v);
                if (q == lookup_quantity::deflection) t.deflection(x[i], alpha[i], v);
                expect_same(want[i], v, strprintf("scalar call %d: x %a, alpha %a", int(q), x[i], alpha[i]));
            }
        }
    }
}

// Copies share what they own, outlive the original, and many threads may look
// up at once.
TEST(TableLookup, CopiesAndThreads) {
    const grid_axes axes{{0.0, 40, 0.05}, {0.01, 50, 1.2}};
    std::optional<table_lookup> original;
    {
        std::string error;
        original = table_lookup::of(table_of(axes, true_profile), error);
        ASSERT_TRUE(original) << error;
    }
    const table_lookup copy = *original;
    const double want = original->mass(0.33, 1.234);
    original.reset();
    expect_same(want, copy.mass(0.33, 1.234), "copy");

    std::vector<double> x(5000), alpha(5000), serial(5000);
    for (size_t i = 0; i < x.size(); i++) {
        x[i] = 0.01 * std::pow(1.2, 49.0 * i / x.size());
        alpha[i] = 1.95 * ((i * 7919) % x.size()) / x.size();
        serial[i] = copy.kappa(x[i], alpha[i]);
    }
    // All the points from each of 4 threads at once, and a chunk of them
    // each, as the Python package splits an array.
    std::vector<std::vector<double>> got(4, std::vector<double>(x.size()));
    std::vector<double> chunked(x.size());
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&] { copy.kappa(x.data(), alpha.data(), x.size(), g.data()); });
    const size_t part = x.size() / 4 + 1;
    for (size_t start = 0; start < x.size(); start += part) {
        threads.emplace_back([&, start] {
            const size_t n = std::min(part, x.size() - start);
            copy.evaluate(lookup_quantity::kappa,
                          {x.data() + start, 1, alpha.data() + start, 1, n, chunked.data() + start});
        });
    }
    for (auto& th : threads) th.join();
    got.push_back(chunked);
    for (const auto& g : got) {
        for (size_t i = 0; i < x.size(); i++) expect_same(serial[i], g[i], "thread value " + std::to_string(i));
    }
}

}  // namespace
