// The image search: image counts on either side of a cusp and of a fold of a
// spherical halo with an external shear (caustic points from the profile's
// own deflection and convergence, not the lens's), the odd number of images
// of a non-singular system, the magnifications of a fold's pair, the order
// of arrival and the parity of the first image, the same bits from threads
// sharing one grid, and the refusals.
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "image_finder.h"
#include "support.h"

using namespace tarvolin;

namespace {

// A spherical halo of Einstein radius about 1.2 (alpha 0.5) or 1.5
// (alpha 1.5) with the shear (gamma, 0).
struct spherical_case {
    const char* what;
    double kappa_s, r_s, alpha, gamma;
    double core;               // the search's core
    size_t inside, outside;    // images inside and outside the tangential caustic
};

const spherical_case cases[] = {
    {"core alpha 0.5, all images", 0.9, 2.0, 0.5, 0.05, 0.0, 5, 3},
    {"cusp alpha 1.5, bright images", 0.25, 3.0, 1.5, 0.1, 0.05, 4, 2},
    {"cusp alpha 1.5, weak shear", 0.25, 3.0, 1.5, 0.02, 0.05, 4, 2},
};

lens_system system_of(const spherical_case& c) {
    std::string error;
    std::optional<gnfw_lens> l = gnfw_lens::accurate({c.kappa_s, c.r_s, c.alpha, 1.0, 0.0, 0.0, 0.0}, error);
    EXPECT_TRUE(l) << error;
    std::optional<lens_system> s = lens_system::make({*l}, {c.gamma, 0.0, 0.0, 0.0, 0.0}, error);
    EXPECT_TRUE(s) << error;
    return *s;
}

image_grid grid_of(const lens_system& s, double core, int levels = image_search().levels) {
    image_search search;
    search.levels = levels;
    search.x_min = search.y_min = -2.5;
    search.x_max = search.y_max = 2.5;
    search.core = core;
    std::string error;
    std::optional<image_grid> g = image_grid::map(s, search, error);
    EXPECT_TRUE(g) << error;
    return *g;
}

// The halo's deflection and convergence at radius r, from the profile
// (gnfw.h), as the lens defines them (gnfw_lens.h: convergence
// 2 kappa_s kappa(r / r_s)).
double deflection_at(const spherical_case& c, double r) {
    return 2.0 * c.kappa_s * c.r_s * gnfw_deflection(r / c.r_s, c.alpha);
}
double kappa_at(const spherical_case& c, double r) { return 2.0 * c.kappa_s * gnfw_kappa(r / c.r_s, c.alpha); }

// The root of f in [a, b] (f(a), f(b) of opposite signs), by bisection.
double root(const std::function<double(double)>& f, double a, double b) {
    const bool a_negative = f(a) < 0.0;
    EXPECT_NE(a_negative, f(b) < 0.0) << "no sign change in [" << a << ", " << b << "]";
    for (int k = 0; k < 200 && b - a > 1e-15 * b; k++) {
        const double m = (a + b) / 2.0;
        ((f(m) < 0.0) == a_negative ? a : b) = m;
    }
    return (a + b) / 2.0;
}

// Where theta = r (cos phi, sin phi) maps, and det A there: the halo's
// hessian has the radial eigenvalue 2 kappa - alpha / r and the tangential
// alpha / r, that is kappa I - gamma_h (cos 2phi, sin 2phi; sin 2phi, -cos 2phi)
// with gamma_h = alpha / r - kappa; the external shear adds (gamma, 0; 0, -gamma).
struct mapped {
    double b1, b2, det;
};
mapped map_at(const spherical_case& c, double r, double phi) {
    const double a = deflection_at(c, r), k = kappa_at(c, r), gh = a / r - k;
    const double xx = k - gh * std::cos(2 * phi) + c.gamma, yy = k + gh * std::cos(2 * phi) - c.gamma;
    const double xy = -gh * std::sin(2 * phi);
    const double x = r * std::cos(phi), y = r * std::sin(phi);
    return {x - a * std::cos(phi) - c.gamma * x, y - a * std::sin(phi) + c.gamma * y,
            (1 - xx) * (1 - yy) - xy * xy};
}

}  // namespace

// Sources just inside and just outside a cusp (on either axis), a fold (the
// tangential critical curve's point at phi = 0.6, and its image) and the
// radial caustic, at a distance of `near` times the point's distance from
// the centre: 1e-5 at the default levels (4), 1e-7 at 8 (a search without
// its refinement about critical curves miscounts at 1e-5).
TEST(ImageFinder, CountsAcrossCuspsAndFolds) {
    const struct {
        int levels;
        double near;
    } depths[] = {{4, 1e-5}, {8, 1e-7}};
    for (const spherical_case& c : cases) {
        const lens_system s = system_of(c);
        // The cusps: images on the x axis where alpha / r = 1 + gamma map to
        // (+-2 gamma r, 0); on the y axis, alpha / r = 1 - gamma, to (0, +-2 gamma r).
        const double r_x = root([&](double r) { return deflection_at(c, r) / r - (1 + c.gamma); }, 0.3, 3.0);
        const double r_y = root([&](double r) { return deflection_at(c, r) / r - (1 - c.gamma); }, 0.3, 3.0);
        const double phi = 0.6;
        const double r_f = root([&](double r) { return map_at(c, r, phi).det; }, 0.8 * r_x, 1.2 * r_y);
        const mapped fold = map_at(c, r_f, phi);
        const struct {
            const char* where;
            double b1, b2;
        } points[] = {{"cusp +x", 2 * c.gamma * r_x, 0.0},
                      {"cusp -y", 0.0, -2 * c.gamma * r_y},
                      {"fold", fold.b1, fold.b2}};
        for (const auto& d : depths) {
            const image_grid g = grid_of(s, c.core, d.levels);
            for (const auto& p : points) {
                for (double side : {-1.0, 1.0}) {
                    const double f = 1.0 + side * d.near;
                    const std::vector<lens_image> im = g.images(p.b1 * f, p.b2 * f);
                    EXPECT_EQ(im.size(), side < 0 ? c.inside : c.outside)
                        << c.what << ", " << p.where << (side < 0 ? " inside" : " outside") << ", levels "
                        << d.levels;
                }
            }
        }
    }
}

// The radial caustic of a spherical NFW halo (alpha 1) without shear: the
// circle of radius max over r of alpha(r) - r; inside it three images,
// outside one.
TEST(ImageFinder, CountsAcrossARadialCaustic) {
    const spherical_case c = {"NFW", 0.0, 5.0, 1.0, 0.0, 0.0, 3, 1};
    spherical_case n = c;
    n.kappa_s = 1.0 / (2.0 * n.r_s * gnfw_deflection(1.0 / n.r_s, n.alpha));  // Einstein radius 1
    const lens_system s = system_of(n);
    // The radial critical curve: d alpha / dr = 2 kappa - alpha / r = 1.
    const double r_r =
        root([&](double r) { return 2.0 * kappa_at(n, r) - deflection_at(n, r) / r - 1.0; }, 0.01, 0.9);
    const double caustic = deflection_at(n, r_r) - r_r;
    const image_grid g = grid_of(s, 0.0);
    for (double side : {-1.0, 1.0}) {
        const double b = caustic * (1.0 + side * 1e-5);
        EXPECT_EQ(g.images(0.6 * b, 0.8 * b).size(), side < 0 ? n.inside : n.outside) << (side < 0 ? "inside" : "outside");
    }
}

// A non-singular system (alpha < 1: the deflection is smooth at the centre)
// has an odd number of images for every source off its caustics; sources
// on a spiral across and beyond the caustics.
TEST(ImageFinder, OddNumberOfImagesOfANonSingularSystem) {
    const spherical_case& c = cases[0];
    const lens_system s = system_of(c);
    const image_grid g = grid_of(s, 0.0);
    int seen[6] = {};
    for (int k = 0; k < 300; k++) {
        const double r = 0.002 * k, t = 0.37 * k;
        const std::vector<lens_image> im = g.images(r * std::cos(t), r * std::sin(t));
        EXPECT_EQ(im.size() % 2, 1u) << "source " << k << ": " << im.size() << " images";
        if (im.size() < 6) seen[im.size()]++;
    }
    // The spiral crosses every region: 5, 3 and 1 images.
    EXPECT_GT(seen[5], 0);
    EXPECT_GT(seen[3], 0);
    EXPECT_GT(seen[1], 0);
}

// Near a fold the two merging images have magnifications of opposite sign
// and nearly equal size: mu_+ + mu_- -> 0 as the source nears the fold (the
// next order is of the order of the distance's square root).
TEST(ImageFinder, MagnificationsOfAFoldPair) {
    const spherical_case& c = cases[1];
    const lens_system s = system_of(c);
    const image_grid g = grid_of(s, c.core);
    const double phi = 0.6;
    const double r_x = root([&](double r) { return deflection_at(c, r) / r - (1 + c.gamma); }, 0.3, 3.0);
    const double r_y = root([&](double r) { return deflection_at(c, r) / r - (1 - c.gamma); }, 0.3, 3.0);
    const double r_f = root([&](double r) { return map_at(c, r, phi).det; }, 0.8 * r_x, 1.2 * r_y);
    const mapped fold = map_at(c, r_f, phi);
    double last = 1.0;
    for (double e : {1e-2, 1e-3, 1e-4}) {
        const std::vector<lens_image> im = g.images(fold.b1 * (1 - e), fold.b2 * (1 - e));
        ASSERT_EQ(im.size(), 4u) << "e = " << e;
        // The pair: the two largest |mu|.
        std::vector<lens_image> by_size = im;
        std::sort(by_size.begin(), by_size.end(),
                  [](const lens_image& a, const lens_image& b) { return std::fabs(a.magnification) > std::fabs(b.magnification); });
        const double a = by_size[0].magnification, b = by_size[1].magnification;
        EXPECT_LT(a * b, 0.0) << "e = " << e;
        const double ratio = std::fabs(a + b) / (std::fabs(a) + std::fabs(b));
        EXPECT_LT(ratio, 0.6 * last) << "e = " << e;
        EXPECT_LT(ratio, 4.0 * std::sqrt(e)) << "e = " << e;
        last = ratio;
    }
}

// Images come by arrival (Fermat potential); the first is a minimum of it
// (a positive magnification), and every image solves the lens equation.
TEST(ImageFinder, ArrivalOrderParityAndResiduals) {
    const spherical_case& c = cases[0];
    const lens_system s = system_of(c);
    const image_grid g = grid_of(s, 0.0);
    for (int k = 0; k < 40; k++) {
        const double b1 = 0.01 * k - 0.2, b2 = 0.007 * k - 0.1;
        const std::vector<lens_image> im = g.images(b1, b2);
        ASSERT_FALSE(im.empty());
        EXPECT_GT(im[0].magnification, 0.0) << "source " << k;
        for (size_t i = 0; i < im.size(); i++) {
            if (i > 0) {
                EXPECT_LE(im[i - 1].fermat, im[i].fermat) << "source " << k;
            }
            double ax, ay;
            lens_outputs o;
            o.deflection_x = &ax;
            o.deflection_y = &ay;
            s.evaluate(&im[i].x, &im[i].y, 1, o);
            EXPECT_LT(std::hypot(b1 - (im[i].x - ax), b2 - (im[i].y - ay)), 1e-13) << "source " << k;
        }
    }
}

TEST(ImageFinder, SameBitsFromThreadsSharingAGrid) {
    const spherical_case& c = cases[1];
    const lens_system s = system_of(c);
    const image_grid g = grid_of(s, c.core);
    auto solve_all = [&g](std::vector<double>& out) {
        for (int k = 0; k < 60; k++) {
            for (const lens_image& im : g.images(0.003 * k - 0.09, 0.002 * k - 0.05)) {
                out.insert(out.end(), {im.x, im.y, im.magnification, im.fermat});
            }
        }
    };
    std::vector<double> alone;
    solve_all(alone);
    std::vector<std::vector<double>> each(4);
    std::vector<std::thread> threads;
    for (auto& e : each) threads.emplace_back([&solve_all, &e] { solve_all(e); });
    for (auto& t : threads) t.join();
    for (const auto& e : each) {
        ASSERT_EQ(e.size(), alone.size());
        for (size_t i = 0; i < e.size(); i++) expect_same_double(alone[i], e[i], "value " + std::to_string(i));
    }
}

TEST(ImageFinder, RefusesBadSearches) {
    const lens_system s = system_of(cases[0]);
    const struct {
        const char* what;
        std::function<void(image_search&)> change;
        const char* named;
    } bad[] = {
        {"empty box", [](image_search& p) { p.x_max = p.x_min; }, "box"},
        {"infinite box", [](image_search& p) { p.y_max = INFINITY; }, "box"},
        {"one cell", [](image_search& p) { p.cells = 1; }, "cells 1: must be in [2, 1024]"},
        {"too many cells", [](image_search& p) { p.cells = 1025; }, "cells 1025: must be in [2, 1024]"},
        {"negative levels", [](image_search& p) { p.levels = -1; }, "levels -1: must be in [0, 20]"},
        {"too many levels", [](image_search& p) { p.levels = 21; }, "levels 21: must be in [0, 20]"},
        {"negative core", [](image_search& p) { p.core = -1.0; }, "core -1: must be finite and not negative"},
        {"infinite core", [](image_search& p) { p.core = INFINITY; }, "core inf: must be finite and not negative"},
        {"margin past 1", [](image_search& p) { p.margin = 1.5; }, "margin 1.5: must be in [0, 1]"},
        {"no acceptance", [](image_search& p) { p.accept = 0.0; }, "accept 0 and merge 1e-07: must be positive"},
    };
    for (const auto& b : bad) {
        image_search search;
        b.change(search);
        std::string error;
        EXPECT_FALSE(image_grid::map(s, search, error)) << b.what;
        EXPECT_NE(error.find(b.named), std::string::npos) << b.what << ": " << error;
    }
    // The ends of the ranges are taken (the largest grid over the external
    // field alone, which is quick to evaluate): a pure shear maps a source
    // to one image.
    std::string error;
    const lens_system shear = *lens_system::make({}, {0.3, 0.1, 0.0, 0.0, 0.0}, error);
    for (auto change : std::vector<std::function<void(image_search&)>>{
             [](image_search& p) { p.cells = 2, p.levels = 20; }, [](image_search& p) { p.cells = 1024, p.levels = 0; }}) {
        image_search search;
        change(search);
        std::optional<image_grid> g = image_grid::map(shear, search, error);
        ASSERT_TRUE(g) << error;
        EXPECT_EQ(g->images(0.1, 0.2).size(), 1u);
    }
}
