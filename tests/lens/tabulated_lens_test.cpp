// The tabulated lens against the lens it was built from and the accurate way.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "gnfw_lens.h"
#include "support.h"
#include "table_lookup.h"
#include "tabulated_lens.h"
#include "text.h"

using namespace tarvolin;

namespace {

// An accurate table in memory, slopes 0 to 2.99 by 0.01 and the default
// radii, from gnfw_row (as tarvolin_accurate writes it).
const table_lookup& lookup() {
    static const std::vector<table_record> records = [] {
        grid_axes axes;
        axes.alpha = {0.0, 300, 0.01};
        axes.x = {0.001, 721, 1.0193734859};
        return table_of(axes, [](double x, double alpha) {
            double k, m;
            gnfw_row(alpha, &x, 1, &k, &m);
            return std::make_pair(k, m);
        });
    }();
    static const table_lookup t = [] {
        std::string error;
        return *table_lookup::over(records.data(), records.size(), error);
    }();
    return t;
}

// A map of n x n pixel centres over +-5 r_s around the centre, then points
// near the centre (xi 1e-4 to 0.03 r_s, below and across the tabulated
// radii) and far out (50 to 5e4 r_s, across and beyond them), each at
// several angles, some on the axes.
struct points {
    std::vector<double> x, y;
    points(const lens_parameters& p, int n) {
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) {
                x.push_back(p.x0 + p.r_s * (-5.0 + 10.0 * (j + 0.5) / n));
                y.push_back(p.y0 + p.r_s * (-5.0 + 10.0 * (i + 0.5) / n));
            }
        }
        for (double r : {1e-4, 1e-3, 5e-3, 0.012, 0.03, 50.0, 800.0, 5e3, 5e4}) {
            for (double angle : {0.0, 0.3, 1.1, 1.5707963267948966, 2.5, 4.0}) {
                x.push_back(p.x0 + p.r_s * r * std::cos(angle));
                y.push_back(p.y0 + p.r_s * r * std::sin(angle));
            }
        }
    }
    size_t size() const { return x.size(); }
};

// Every quantity at the points.
struct values {
    std::vector<double> v[10];
    std::vector<lens_status> status;
    size_t first_bad = 0;
    template <class L>
    values(const L& lens, const points& at) {
        const size_t n = at.size();
        for (auto& a : v) a.assign(n, 0.0);
        status.assign(n, lens_status::ok);
        lens_outputs o;
        double** slot[10] = {&o.potential, &o.deflection_x, &o.deflection_y, &o.psi_xx, &o.psi_xy,
                             &o.psi_yy,    &o.convergence,  &o.shear_1,      &o.shear_2, &o.magnification};
        for (int k = 0; k < 10; k++) *slot[k] = v[k].data();
        o.status = status.data();
        first_bad = lens.evaluate(at.x.data(), at.y.data(), n, o);
    }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct errors {
    double potential = 0, deflection = 0, hessian = 0, convergence = 0;
};

// The largest relative errors of `got` against `want` by the lens's norms:
// the potential, the deflection vector, the hessian against its largest
// component, the convergence.
errors compare(const values& got, const values& want) {
    errors e;
    for (size_t i = 0; i < want.status.size(); i++) {
        const auto& g = got.v;
        const auto& w = want.v;
        e.potential = std::max(e.potential, std::fabs(g[0][i] - w[0][i]) / std::fabs(w[0][i]));
        e.deflection = std::max(e.deflection, std::hypot(g[1][i] - w[1][i], g[2][i] - w[2][i]) /
                                                  std::hypot(w[1][i], w[2][i]));
        const double scale = std::max({std::fabs(w[3][i]), std::fabs(w[4][i]), std::fabs(w[5][i])});
        e.hessian = std::max(e.hessian, std::max({std::fabs(g[3][i] - w[3][i]), std::fabs(g[4][i] - w[4][i]),
                                                  std::fabs(g[5][i] - w[5][i])}) / scale);
        e.convergence = std::max(e.convergence, std::fabs(g[6][i] - w[6][i]) / std::fabs(w[6][i]));
    }
    return e;
}

}  // namespace

// Within the fast way's stated errors (1e-8 for the potential and the
// deflection, 1e-6 for the hessian) of the accurate way, whose own error is
// 1e-10 for q >= 0.1, over a map, near the centre and far out, at shallow and
// steep slopes, round and flattened, built from the fast way and (round, as
// it is quick there) from the accurate way. Below q 0.1 the accurate way
// states no such error, so the flattest lens a table serves is compared with
// the fast lens it was built from (over radii up to 20 r_s, to keep the build
// within a few seconds); the map then lies mostly below the radii where a
// fast lens that flat uses its slice.
TEST(TabulatedLens, WithinTheStatedErrors) {
    struct case_ {
        double alpha, q;
        bool fast;
        double xi_max;
    };
    const case_ cases[] = {
        {0.0, 0.7, true, 1e4},   {1.5, 1.0, true, 1e4}, {1.5, 0.7, true, 1e4},  {2.98, 0.7, true, 1e4},
        {1.0, 0.1, true, 1e4},   {2.5, 0.3, true, 1e4}, {1.5, 1.0, false, 1e4}, {1.5, tabulated_q_min, true, 20.0},
    };
    for (const case_& c : cases) {
        const lens_parameters p{0.7, 1.3, c.alpha, c.q, 0.4, 0.1, -0.2};
        std::string error;
        const std::optional<gnfw_lens> original =
            c.fast ? gnfw_lens::fast(p, lookup(), error) : gnfw_lens::accurate(p, error);
        ASSERT_TRUE(original) << error;
        tabulated_options options;
        options.xi_max = c.xi_max;
        const std::optional<tabulated_lens> t = tabulated_lens::of(*original, &lookup(), options, error);
        ASSERT_TRUE(t) << error;
        const bool needle = c.q < 0.1;
        std::optional<gnfw_lens> reference = needle ? original : gnfw_lens::accurate(p, error);
        const points at(p, 60);
        const values got(*t, at), want(*reference, at);
        const errors e = compare(got, want);
        const tabulated_summary& s = t->summary();
        std::printf("alpha %g q %g %s: %zu x %zu nodes, %zu of %zu cells given back; errors %.2g %.2g %.2g %.2g\n",
                    c.alpha, c.q, c.fast ? "fast" : "accurate", s.radial_nodes, s.angle_nodes, s.cells_given_back,
                    s.cells, e.potential, e.deflection, e.hessian, e.convergence);
        const std::string what = strprintf("alpha %g q %g", c.alpha, c.q);
        EXPECT_LE(e.potential, 1e-8) << what;
        EXPECT_LE(e.deflection, 1e-8) << what;
        EXPECT_LE(e.hessian, 1e-6) << what;
        EXPECT_LE(e.convergence, 1e-8) << what;
        // The checks pass at the grid the build starts from, or one step finer:
        // an interpolation that errs more (a wrong stencil, say) shows as a
        // table many times larger.
        EXPECT_LE(s.bytes, size_t{12} << 20) << what;
        // The table serves most of the map (the rest is the lens's own values).
        size_t served = 0;
        for (size_t i = 0; i < at.size(); i++) served += t->tabulates(at.x[i], at.y[i]);
        EXPECT_GT(served, needle ? at.size() / 10 : at.size() * 9 / 10) << what;
    }
}

// Points the table does not serve are the original lens's, bit for bit, its
// statuses and NaN included: not finite, the centre (where the deflection
// has no value for alpha >= 2 and the hessian none for alpha >= 1), below
// and beyond the tabulated radii.
TEST(TabulatedLens, OtherPointsAreTheLenss) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double alpha : {0.5, 1.5, 2.5}) {
        const lens_parameters p{0.7, 1.3, alpha, 0.6, 0.4, 0.1, -0.2};
        std::string error;
        const std::optional<gnfw_lens> original = gnfw_lens::fast(p, lookup(), error);
        ASSERT_TRUE(original) << error;
        const std::optional<tabulated_lens> t = tabulated_lens::of(*original, &lookup(), error);
        ASSERT_TRUE(t) << error;
        points at(p, 0);
        const double odd[][2] = {{nan, 0.0}, {0.0, inf}, {p.x0, p.y0}, {p.x0 + 1e-9, p.y0}, {p.x0 + 3e4, p.y0}};
        for (const auto& o : odd) {
            at.x.push_back(o[0]);
            at.y.push_back(o[1]);
        }
        const values got(*t, at), want(*original, at);
        EXPECT_EQ(got.first_bad, want.first_bad) << alpha;
        for (size_t i = 0; i < at.size(); i++) {
            if (t->tabulates(at.x[i], at.y[i])) continue;
            EXPECT_EQ(got.status[i], want.status[i]) << i;
            for (int k = 0; k < 10; k++) {
                EXPECT_TRUE(same_bits(got.v[k][i], want.v[k][i]))
                    << "alpha " << alpha << " point " << i << " quantity " << k << ": " << got.v[k][i] << " "
                    << want.v[k][i];
            }
        }
        // The odd points are never the table's, and the centre keeps its status.
        for (size_t i = at.size() - 5; i < at.size(); i++) EXPECT_FALSE(t->tabulates(at.x[i], at.y[i])) << i;
        EXPECT_EQ(got.status[at.size() - 5], lens_status::not_finite);
        EXPECT_EQ(got.status[at.size() - 3], alpha >= 1.0 ? lens_status::centre : lens_status::ok);
    }
}

// A point's values are the same bits alone, in a batch, and on threads
// evaluating parts of the batch at once.
TEST(TabulatedLens, SameBitsInEveryBatchAndThread) {
    const lens_parameters p{0.7, 1.3, 1.5, 0.5, 0.4, 0.1, -0.2};
    std::string error;
    const std::optional<gnfw_lens> original = gnfw_lens::fast(p, lookup(), error);
    ASSERT_TRUE(original) << error;
    const std::optional<tabulated_lens> t = tabulated_lens::of(*original, &lookup(), error);
    ASSERT_TRUE(t) << error;
    const points at(p, 40);
    const size_t n = at.size();
    const values whole(*t, at);
    std::vector<double> alone(n), threaded(n);
    for (size_t i = 0; i < n; i++) t->potential(&at.x[i], &at.y[i], 1, &alone[i]);
    std::vector<double> hxx(n), hxy(n), hyy(n);
    std::vector<std::thread> threads;
    for (size_t part = 0; part < 4; part++) {
        threads.emplace_back([&, part] {
            const size_t begin = n * part / 4, end = n * (part + 1) / 4;
            t->potential(&at.x[begin], &at.y[begin], end - begin, &threaded[begin]);
            t->hessian(&at.x[begin], &at.y[begin], end - begin, &hxx[begin], &hxy[begin], &hyy[begin]);
        });
    }
    for (std::thread& th : threads) th.join();
    for (size_t i = 0; i < n; i++) {
        EXPECT_TRUE(same_bits(alone[i], whole.v[0][i])) << i;
        EXPECT_TRUE(same_bits(threaded[i], whole.v[0][i])) << i;
        EXPECT_TRUE(same_bits(hxx[i], whole.v[3][i]) && same_bits(hxy[i], whole.v[4][i]) &&
                    same_bits(hyy[i], whole.v[5][i]))
            << i;
    }
}

// What cannot be built is refused with a reason.
TEST(TabulatedLens, Refusals) {
    const lens_parameters p{0.7, 1.3, 1.5, 0.5, 0.4, 0.0, 0.0};
    std::string error;
    const std::optional<gnfw_lens> original = gnfw_lens::fast(p, lookup(), error);
    ASSERT_TRUE(original) << error;
    struct case_ {
        double xi_min, xi_max;
        size_t max_bytes;
        const table_lookup* lookup;
        const char* says;
    };
    const case_ cases[] = {
        {0.0, 1e3, size_t{48} << 20, &lookup(), "must be positive"},
        {1.0, 1.5, size_t{48} << 20, &lookup(), "factor of 2"},
        {1e-3, 1e4, 1000, &lookup(), "cannot serve it"},
        {1e-3, 1e4, size_t{48} << 20, nullptr, "needs the lookup"},
    };
    lens_parameters flat = p;
    flat.q = std::nextafter(tabulated_q_min, 0.0);
    const std::optional<gnfw_lens> needle = gnfw_lens::fast(flat, lookup(), error);
    ASSERT_TRUE(needle) << error;
    EXPECT_FALSE(tabulated_lens::of(*needle, &lookup(), error));
    EXPECT_NE(error.find("serves q >= 0.01"), std::string::npos) << error;
    for (const case_& c : cases) {
        tabulated_options o;
        o.xi_min = c.xi_min;
        o.xi_max = c.xi_max;
        o.max_bytes = c.max_bytes;
        error.clear();
        EXPECT_FALSE(tabulated_lens::of(*original, c.lookup, o, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}
