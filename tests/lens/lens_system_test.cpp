// The lens system: the sum of its halos and its external field, bit for bit
// against the halos' own values summed in the documented order; grad psi =
// deflection and grad deflection = hessian by differences (the shear's and
// the sheet's signs); the derived quantities from the summed hessian; the
// same bits one point at a time as in one call; statuses and refusals.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw_lens.h"
#include "lens_system.h"
#include "support.h"

using namespace tarvolin;

namespace {

// Halos and an external field are built through factories that report failure in a string, then
// evaluated at given points into a values object, which holds ten numbered result arrays and a
// status per point. The tests read results by that number, so the pointer order in outputs() fixes
// the meaning of every index below. Lone halos and whole systems go through the same evaluation
// helper, which lets a system's output be compared with sums of its halos' output, with finite
// differences of itself, or with one-point calls.
gnfw_lens accurate_halo(double kappa_s, double r_s, double alpha, double x0, double y0, double q = 1.0) {
    std::string error;
    std::optional<gnfw_lens> l = gnfw_lens::accurate({kappa_s, r_s, alpha, q, 0.3, x0, y0}, error);
    EXPECT_TRUE(l) << error;
    return *l;
}

lens_system system_of(std::vector<gnfw_lens> halos, const external_field& f) {
    std::string error;
    std::optional<lens_system> s = lens_system::make(std::move(halos), f, error);
    EXPECT_TRUE(s) << error;
    return *s;
}

// Every quantity at a set of points.
struct values {
    // Index order: 0 potential, 1 and 2 deflection x and y, 3 to 5 hessian xx, xy, yy, 6
    // convergence, 7 and 8 shear, 9 magnification.
    std::vector<double> v[10];
    std::vector<lens_status> status;
    explicit values(size_t n) : status(n) {
        for (auto& c : v) c.assign(n, 0.0);
    }
    // The result points into this object's vectors, so it is valid only while the object lives and
    // its vectors keep their size.
    lens_outputs outputs() {
        lens_outputs o;
        // Addresses of the pointer members, so that one loop can set them. Reordering this list
        // renumbers v, and the literal indices in the tests would then read other quantities.
        double** p[10] = {&o.potential, &o.deflection_x, &o.deflection_y, &o.psi_xx,  &o.psi_xy,
                          &o.psi_yy,    &o.convergence,  &o.shear_1,      &o.shear_2, &o.magnification};
        for (int c = 0; c < 10; c++) *p[c] = v[c].data();
        o.status = status.data();
        return o;
    }
};

// The count comes from x alone, so y must be at least as long. A template because gnfw_lens and
// lens_system share the evaluate call but are separate types here.
template <class Lens>
values all_of(const Lens& l, const std::vector<double>& x, const std::vector<double>& y) {
    values r(x.size());
    l.evaluate(x.data(), y.data(), x.size(), r.outputs());
    return r;
}

// Fixed, scattered points in the square from -3 to 3, the same on every run. The fractional part
// of a multiple of i + 1 is stretched from [0, 1) to [-3, 3): for i = 0, x = 3 (2 * 0.618 - 1) =
// 0.708 and y = 3 (2 * 0.755 - 1) = 1.529.
void points(size_t n, std::vector<double>& x, std::vector<double>& y) {
    x.resize(n);
    y.resize(n);
    for (size_t i = 0; i < n; i++) {
        x[i] = 3.0 * (2.0 * std::fmod(0.6180339887 * (i + 1), 1.0) - 1.0);
        y[i] = 3.0 * (2.0 * std::fmod(0.7548776662 * (i + 1), 1.0) - 1.0);
    }
}

}  // namespace

TEST(LensSystem, SumsItsHalosAndItsFieldInOrder) {
    const gnfw_lens a = accurate_halo(0.8, 1.5, 1.2, 0.1, -0.2);
    const gnfw_lens b = accurate_halo(0.2, 0.5, 0.4, 1.3, 0.7);
    // No term is zero and the centre is off the origin, so a dropped term or an offset taken from
    // the origin changes the sums.
    const external_field f{0.07, -0.03, 0.05, 0.4, -0.1};
    const lens_system s = system_of({a, b}, f);
    std::vector<double> x, y;
    points(300, x, y);  // more than a block
    const values got = all_of(s, x, y), va = all_of(a, x, y), vb = all_of(b, x, y);
    for (size_t i = 0; i < x.size(); i++) {
        const double dx = x[i] - f.x0, dy = y[i] - f.y0;
        // The brackets are part of the expectation: floating-point addition is not associative, so
        // the halos are added first, then the shear, then the sheet. Regrouping them can change
        // the last bits and fail the comparison.
        const double want[9] = {
            ((va.v[0][i] + vb.v[0][i]) + (f.gamma1 * (dx * dx - dy * dy) / 2.0 + f.gamma2 * (dx * dy))) +
                f.kappa * (dx * dx + dy * dy) / 2.0,
            ((va.v[1][i] + vb.v[1][i]) + (f.gamma1 * dx + f.gamma2 * dy)) + f.kappa * dx,
            ((va.v[2][i] + vb.v[2][i]) + (f.gamma2 * dx - f.gamma1 * dy)) + f.kappa * dy,
            ((va.v[3][i] + vb.v[3][i]) + f.gamma1) + f.kappa,
            (va.v[4][i] + vb.v[4][i]) + f.gamma2,
            ((va.v[5][i] + vb.v[5][i]) - f.gamma1) + f.kappa,
            (va.v[6][i] + vb.v[6][i]) + f.kappa,
            (va.v[7][i] + vb.v[7][i]) + f.gamma1,
            (va.v[8][i] + vb.v[8][i]) + f.gamma2,
        };
        for (int c = 0; c < 9; c++) {
            expect_same_double(want[c], got.v[c][i], "component " + std::to_string(c) + " at " + std::to_string(i));
        }
        // The determinant comes from the summed convergence and shear, subtracting left to right.
        // The form (1 - xx)(1 - yy) - xy^2 is equal in algebra but can round differently.
        const double m = 1.0 - want[6];
        expect_same_double(1.0 / ((m * m - want[7] * want[7]) - want[8] * want[8]), got.v[9][i], "magnification");
        EXPECT_EQ(got.status[i], lens_status::ok);
    }
}

// Differences of the potential and the deflection: each of the external
// field's terms with a wrong sign or factor shows here, as would a halo added
// with another's centre.
TEST(LensSystem, GradientsByDifferences) {
    struct {
        const char* what;
        external_field f;
    } cases[] = {
        {"shear 1", {0.1, 0.0, 0.0, 0.3, -0.2}},
        {"shear 2", {0.0, 0.1, 0.0, 0.3, -0.2}},
        {"sheet", {0.0, 0.0, 0.2, 0.3, -0.2}},
        {"all", {-0.08, 0.06, -0.1, -0.5, 0.4}},
    };
    const gnfw_lens a = accurate_halo(0.8, 1.5, 0.7, 0.1, -0.2);
    const gnfw_lens b = accurate_halo(0.2, 0.5, 0.4, 1.3, 0.7);
    const double h = 1e-4;  // central differences: errors about h^2 times the third derivatives
    for (const auto& c : cases) {
        const lens_system s = system_of({a, b}, c.f);
        std::vector<double> x, y;
        points(20, x, y);
        for (size_t i = 0; i < x.size(); i++) {
            // Entries 0 and 1 step in x, 2 and 3 in y, and 4 is the point itself, whose analytic
            // values the differences are held against.
            const std::vector<double> px = {x[i] + h, x[i] - h, x[i], x[i], x[i]};
            const std::vector<double> py = {y[i], y[i], y[i] + h, y[i] - h, y[i]};
            const values v = all_of(s, px, py);
            const double ax = (v.v[0][0] - v.v[0][1]) / (2 * h), ay = (v.v[0][2] - v.v[0][3]) / (2 * h);
            const double xx = (v.v[1][0] - v.v[1][1]) / (2 * h), yy = (v.v[2][2] - v.v[2][3]) / (2 * h);
            // The mixed derivative is taken both ways, from each deflection component, and both
            // must match the one stored psi_xy.
            const double xy = (v.v[1][2] - v.v[1][3]) / (2 * h), yx = (v.v[2][0] - v.v[2][1]) / (2 * h);
            // Well above the h^2 = 1e-8 scale of the truncation error, yet far below a sign
            // mistake: flipping a shear of 0.1 moves psi_xx by 0.2.
            const double tol = 1e-6;
            EXPECT_NEAR(ax, v.v[1][4], tol) << c.what << " point " << i;
            EXPECT_NEAR(ay, v.v[2][4], tol) << c.what << " point " << i;
            EXPECT_NEAR(xx, v.v[3][4], tol) << c.what << " point " << i;
            EXPECT_NEAR(xy, v.v[4][4], tol) << c.what << " point " << i;
            EXPECT_NEAR(yx, v.v[4][4], tol) << c.what << " point " << i;
            EXPECT_NEAR(yy, v.v[5][4], tol) << c.what << " point " << i;
            // The convergence and shear of the summed hessian.
            EXPECT_NEAR(v.v[6][4], (v.v[3][4] + v.v[5][4]) / 2.0, 1e-12) << c.what;
            // These are identities within a single evaluation, with no differencing, hence the
            // much tighter 1e-12.
            EXPECT_NEAR(v.v[7][4], (v.v[3][4] - v.v[5][4]) / 2.0, 1e-12) << c.what;
            EXPECT_NEAR(v.v[8][4], v.v[4][4], 1e-12) << c.what;
        }
    }
}

TEST(LensSystem, SameBitsOnePointAtATime) {
    const gnfw_lens a = accurate_halo(0.8, 1.5, 1.2, 0.1, -0.2);
    const lens_system s = system_of({a, a}, {0.05, 0.01, 0.02, 0.0, 0.0});
    std::vector<double> x, y;
    points(600, x, y);
    x[400] = std::numeric_limits<double>::quiet_NaN();  // in the second block
    values all(x.size());
    // The return value is the index of the first point whose status is not ok, here the NaN.
    EXPECT_EQ(s.evaluate(x.data(), y.data(), x.size(), all.outputs()), 400u);
    // Steps by 7 up to 399, which is 7 * 57, then by 1 through the NaN at 400. The break below
    // ends the sweep after point 421.
    for (size_t i = 0; i < x.size(); i += (i < 399 ? 7 : 1)) {
        const values one = all_of(s, std::vector<double>{x[i]}, std::vector<double>{y[i]});
        for (int c = 0; c < 10; c++) expect_same_double(all.v[c][i], one.v[c][0], "component " + std::to_string(c));
        EXPECT_EQ(all.status[i], one.status[0]) << "point " << i;
        if (i > 420) break;
    }
}

TEST(LensSystem, StatusesOfCentresAndPointsWithoutValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const gnfw_lens cusp = accurate_halo(0.8, 1.5, 1.5, 0.5, 0.0);
    const gnfw_lens core = accurate_halo(0.2, 1.0, 0.5, -1.0, 0.0);
    const lens_system s = system_of({cusp, core}, {0.05, 0.0, 0.0, 0.0, 0.0});
    const std::vector<double> x = {0.2, 0.5, nan, -1.0};
    const std::vector<double> y = {0.1, 0.0, 0.0, 0.0};
    values v(x.size());
    // Points 1 and 2 both lack values; the lower index is returned.
    EXPECT_EQ(s.evaluate(x.data(), y.data(), x.size(), v.outputs()), 1u);
    EXPECT_EQ(v.status[0], lens_status::ok);
    // At the cusp's centre the potential and deflection have values, the
    // hessian and magnification none.
    EXPECT_EQ(v.status[1], lens_status::centre);
    EXPECT_TRUE(std::isfinite(v.v[0][1]) && std::isfinite(v.v[1][1]));
    EXPECT_TRUE(std::isnan(v.v[3][1]) && std::isnan(v.v[9][1]));
    EXPECT_EQ(v.status[2], lens_status::not_finite);
    // One NaN coordinate is enough to leave the point without any value, although its y is finite.
    for (int c = 0; c < 10; c++) EXPECT_TRUE(std::isnan(v.v[c][2])) << "component " << c;
    // The core's centre (alpha < 1): every quantity has a value.
    EXPECT_EQ(v.status[3], lens_status::ok);
    for (int c = 0; c < 10; c++) EXPECT_TRUE(std::isfinite(v.v[c][3])) << "component " << c;
}

TEST(LensSystem, RefusesAFieldThatIsNotFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        external_field f;
        const char* named;
    } cases[] = {{{inf, 0, 0, 0, 0}, "gamma1"}, {{0, NAN, 0, 0, 0}, "gamma2"}, {{0, 0, -inf, 0, 0}, "convergence"},
                 {{0, 0, 0, NAN, 0}, "x0"},     {{0, 0, 0, 0, inf}, "y0"}};
    for (const auto& c : cases) {
        std::string error;
        // With no halos, which make accepts when the field is finite, only the field can cause the
        // refusal. The error string is new for each case, so a message cannot carry over.
        EXPECT_FALSE(lens_system::make({}, c.f, error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}
