// The triangle search of image_finder.h. Cells live on an integer lattice of
// the finest cell's side u = h / 2^levels (h the level-0 side), so that a
// vertex shared by cells of any level is one vertex, evaluated once, at
// x_min + i u, y_min + j u.
#include "image_finder.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tarvolin {

namespace {

struct cell {
    int64_t i, j, side;  // lower-left corner and side, in lattice units
};

// Newton's iterations at most, and the halvings of a step that does not
// lower the residual.
constexpr int newton_steps = 60;
constexpr int halvings = 40;

// The residual at which Newton stops, relative to the box's half-diagonal:
// a few roundings of the lens equation's terms.
constexpr double converged = 0x1p-50;  // 8.8817841970012523e-16

struct field_at {
    double ax, ay, xx, xy, yy;
    bool ok;
};

field_at deflection_and_hessian(const lens_system& s, double x, double y) {
    field_at f{};
    lens_outputs o;
    o.deflection_x = &f.ax;
    o.deflection_y = &f.ay;
    o.psi_xx = &f.xx;
    o.psi_xy = &f.xy;
    o.psi_yy = &f.yy;
    s.evaluate(&x, &y, 1, o);
    f.ok = std::isfinite(f.ax) && std::isfinite(f.ay) && std::isfinite(f.xx) && std::isfinite(f.xy) &&
           std::isfinite(f.yy);
    return f;
}

}  // namespace

std::optional<image_grid> image_grid::map(const lens_system& system, const image_search& search,
                                          std::string& error) {
    const double width = search.x_max - search.x_min;
    const double height = search.y_max - search.y_min;
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0.0) || !(height > 0.0)) {
        error = "the search box must be finite and not empty (x_min < x_max, y_min < y_max)";
        return std::nullopt;
    }
    if (search.cells < 2 || search.cells > 4096) {
        error = "cells must be in [2, 4096]";
        return std::nullopt;
    }
    if (search.levels < 0 || search.levels > 20) {
        error = "levels must be in [0, 20]";
        return std::nullopt;
    }
    if (!(search.margin >= 0.0 && search.margin <= 1.0) || !(search.accept > 0.0) || !(search.merge > 0.0)) {
        error = "margin must be in [0, 1], accept and merge positive";
        return std::nullopt;
    }

    image_grid g(system);
    g.search_ = search;
    g.scale_ = std::hypot(width, height) / 2.0;
    const double h = std::max(width, height) / search.cells;
    g.step_ = h;
    const int64_t nx = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(width / h)));
    const int64_t ny = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(height / h)));
    const int64_t top = int64_t{1} << search.levels;  // lattice units per level-0 side
    const double u = h / static_cast<double>(top);

    // Vertices by lattice point; pending ones are evaluated a level at a time.
    std::unordered_map<uint64_t, uint32_t> index;
    std::vector<double> det;
    size_t evaluated = 0;
    auto vertex = [&](int64_t i, int64_t j) -> uint32_t {
        const uint64_t key = (static_cast<uint64_t>(i) << 32) | static_cast<uint64_t>(j);
        auto found = index.find(key);
        if (found != index.end()) return found->second;
        const uint32_t k = static_cast<uint32_t>(g.vx_.size());
        index.emplace(key, k);
        g.vx_.push_back(search.x_min + static_cast<double>(i) * u);
        g.vy_.push_back(search.y_min + static_cast<double>(j) * u);
        return k;
    };
    auto evaluate_pending = [&]() {
        const size_t n = g.vx_.size();
        g.bx_.resize(n);
        g.by_.resize(n);
        det.resize(n);
        const size_t m = n - evaluated;
        std::vector<double> ax(m), ay(m), xx(m), xy(m), yy(m);
        lens_outputs o;
        o.deflection_x = ax.data();
        o.deflection_y = ay.data();
        o.psi_xx = xx.data();
        o.psi_xy = xy.data();
        o.psi_yy = yy.data();
        system.evaluate(g.vx_.data() + evaluated, g.vy_.data() + evaluated, m, o);
        for (size_t k = 0; k < m; k++) {
            const size_t v = evaluated + k;
            g.bx_[v] = g.vx_[v] - ax[k];
            g.by_[v] = g.vy_[v] - ay[k];
            det[v] = (1.0 - xx[k]) * (1.0 - yy[k]) - xy[k] * xy[k];
        }
        evaluated = n;
    };

    std::vector<cell> current;
    for (int64_t j = 0; j < ny; j++) {
        for (int64_t i = 0; i < nx; i++) current.push_back({i * top, j * top, top});
    }
    for (int64_t j = 0; j <= ny; j++) {
        for (int64_t i = 0; i <= nx; i++) vertex(i * top, j * top);
    }
    evaluate_pending();

    auto corners = [&](const cell& c) {
        return std::array<uint32_t, 4>{vertex(c.i, c.j), vertex(c.i + c.side, c.j), vertex(c.i + c.side, c.j + c.side),
                                       vertex(c.i, c.j + c.side)};
    };
    auto holds_centre = [&](const cell& c) {
        const double x0 = search.x_min + static_cast<double>(c.i) * u;
        const double y0 = search.y_min + static_cast<double>(c.j) * u;
        const double x1 = search.x_min + static_cast<double>(c.i + c.side) * u;
        const double y1 = search.y_min + static_cast<double>(c.j + c.side) * u;
        for (const gnfw_lens& halo : system.halos()) {
            const lens_parameters& p = halo.parameters();
            if (p.x0 >= x0 && p.x0 <= x1 && p.y0 >= y0 && p.y0 <= y1) return true;
        }
        return false;
    };
    auto leaf = [&](const std::array<uint32_t, 4>& k) {
        g.tri_.push_back({k[0], k[1], k[2]});
        g.tri_.push_back({k[0], k[2], k[3]});
    };

    for (int level = 0; level <= search.levels; level++) {
        std::vector<cell> next;
        for (const cell& c : current) {
            const std::array<uint32_t, 4> k = corners(c);
            bool cut = false;
            if (level < search.levels) {
                int negative = 0;
                bool finite = true;
                for (uint32_t v : k) {
                    finite = finite && std::isfinite(det[v]) && std::isfinite(g.bx_[v]) && std::isfinite(g.by_[v]);
                    negative += det[v] < 0.0;
                }
                cut = !finite || (negative != 0 && negative != 4) || holds_centre(c);
            }
            if (!cut) {
                leaf(k);
                continue;
            }
            const int64_t s = c.side / 2;
            for (int64_t dj = 0; dj < 2; dj++) {
                for (int64_t di = 0; di < 2; di++) next.push_back({c.i + di * s, c.j + dj * s, s});
            }
            for (int64_t dj = 0; dj <= 2; dj++) {
                for (int64_t di = 0; di <= 2; di++) vertex(c.i + di * s, c.j + dj * s);
            }
        }
        evaluate_pending();
        current.swap(next);
    }
    return g;
}

bool image_grid::newton(double beta1, double beta2, double& x, double& y, double& residual) const {
    field_at f = deflection_and_hessian(system_, x, y);
    if (!f.ok) return false;
    double rx = beta1 - (x - f.ax);
    double ry = beta2 - (y - f.ay);
    double r = std::hypot(rx, ry);
    const double stop = converged * scale_;
    for (int step = 0; step < newton_steps && r > stop; step++) {
        // A^{-1} r with A = I - H.
        const double a = 1.0 - f.xx, b = -f.xy, d = 1.0 - f.yy;
        const double det = a * d - b * b;
        if (!(det != 0.0) || !std::isfinite(det)) return false;
        double sx = (d * rx - b * ry) / det;
        double sy = (a * ry - b * rx) / det;
        const double length = std::hypot(sx, sy);
        if (length > step_) {
            sx = sx * (step_ / length);
            sy = sy * (step_ / length);
        }
        bool lowered = false;
        for (int k = 0; k < halvings; k++) {
            const double tx = x + sx, ty = y + sy;
            const field_at t = deflection_and_hessian(system_, tx, ty);
            if (t.ok) {
                const double qx = beta1 - (tx - t.ax);
                const double qy = beta2 - (ty - t.ay);
                const double q = std::hypot(qx, qy);
                if (q < r) {
                    x = tx, y = ty, f = t, rx = qx, ry = qy, r = q;
                    lowered = true;
                    break;
                }
            }
            sx = sx / 2.0;
            sy = sy / 2.0;
        }
        if (!lowered) break;  // at the lens's own resolution: no step lowers the residual
    }
    residual = r;
    return r <= search_.accept * scale_;
}

std::vector<lens_image> image_grid::images(double beta1, double beta2) const {
    std::vector<lens_image> found;
    if (!std::isfinite(beta1) || !std::isfinite(beta2)) return found;
    const double lowest = -search_.margin;
    const double merge = search_.merge * scale_;
    for (const std::array<uint32_t, 3>& t : tri_) {
        const double x0 = bx_[t[0]], y0 = by_[t[0]];
        const double e1x = bx_[t[1]] - x0, e1y = by_[t[1]] - y0;
        const double e2x = bx_[t[2]] - x0, e2y = by_[t[2]] - y0;
        const double px = beta1 - x0, py = beta2 - y0;
        const double area = e1x * e2y - e1y * e2x;
        if (!(area != 0.0) || !std::isfinite(area)) continue;
        const double l1 = (px * e2y - py * e2x) / area;
        const double l2 = (e1x * py - e1y * px) / area;
        const double l0 = 1.0 - l1 - l2;
        if (!(l0 >= lowest && l1 >= lowest && l2 >= lowest)) continue;
        // The seed: the preimage under the triangle's linear map, kept in it.
        const double c1 = std::clamp(l1, 0.0, 1.0), c2 = std::clamp(l2, 0.0, 1.0 - std::clamp(l1, 0.0, 1.0));
        double x = vx_[t[0]] + c1 * (vx_[t[1]] - vx_[t[0]]) + c2 * (vx_[t[2]] - vx_[t[0]]);
        double y = vy_[t[0]] + c1 * (vy_[t[1]] - vy_[t[0]]) + c2 * (vy_[t[2]] - vy_[t[0]]);
        bool seen = false;
        for (const lens_image& im : found) {
            // A seed on an image found already adds nothing.
            if (std::hypot(im.x - x, im.y - y) <= merge) seen = true;
        }
        if (seen) continue;
        double residual;
        if (!newton(beta1, beta2, x, y, residual)) continue;
        bool merged = false;
        for (lens_image& im : found) {
            if (std::hypot(im.x - x, im.y - y) <= merge) {
                if (residual < im.residual) im.x = x, im.y = y, im.residual = residual;
                merged = true;
            }
        }
        if (!merged) {
            lens_image im;
            im.x = x, im.y = y, im.residual = residual;
            found.push_back(im);
        }
    }
    for (lens_image& im : found) {
        double psi, mu;
        lens_outputs o;
        o.potential = &psi;
        o.magnification = &mu;
        system_.evaluate(&im.x, &im.y, 1, o);
        const double dx = im.x - beta1, dy = im.y - beta2;
        im.magnification = mu;
        im.fermat = (dx * dx + dy * dy) / 2.0 - psi;
    }
    std::sort(found.begin(), found.end(), [](const lens_image& a, const lens_image& b) {
        return a.fermat < b.fermat || (a.fermat == b.fermat && (a.x < b.x || (a.x == b.x && a.y < b.y)));
    });
    return found;
}

image_search default_search(const lens_system& system, double beta1, double beta2) {
    double cx = system.field().x0, cy = system.field().y0, r_ref = 0.0;
    if (!system.halos().empty()) {
        cx = system.halos()[0].parameters().x0;
        cy = system.halos()[0].parameters().y0;
    }
    for (const gnfw_lens& halo : system.halos()) {
        const lens_parameters& p = halo.parameters();
        r_ref = std::max(r_ref, std::hypot(p.x0 - cx, p.y0 - cy) + p.r_s);
    }
    // Eight directions, radii 1e-3 to 1e3 r_ref by factors of 10^(1/8).
    constexpr int radii = 49;
    const double s = 0x1.6a09e667f3bcdp-1;  // 0.70710678118654757 = sqrt(1/2)
    const double ux[8] = {1.0, s, 0.0, -s, -1.0, -s, 0.0, s};
    const double uy[8] = {0.0, s, 1.0, s, 0.0, -s, -1.0, -s};
    double r_e = 0.0;
    if (r_ref > 0.0) {
        std::vector<double> x(8 * radii), y(8 * radii), r(radii), ax(8 * radii), ay(8 * radii);
        for (int m = 0; m < radii; m++) r[m] = r_ref * std::pow(10.0, (m - 24) / 8.0);
        for (int d = 0; d < 8; d++) {
            for (int m = 0; m < radii; m++) {
                x[d * radii + m] = cx + r[m] * ux[d];
                y[d * radii + m] = cy + r[m] * uy[d];
            }
        }
        lens_outputs o;
        o.deflection_x = ax.data();
        o.deflection_y = ay.data();
        system.evaluate(x.data(), y.data(), x.size(), o);
        for (int d = 0; d < 8; d++) {
            for (int m = 1; m < radii; m++) {
                const size_t k = d * radii + m;
                const double inner = r[m - 1] - (ax[k - 1] * ux[d] + ay[k - 1] * uy[d]);
                const double outer = r[m] - (ax[k] * ux[d] + ay[k] * uy[d]);
                if ((inner < 0.0) != (outer < 0.0)) r_e = std::max(r_e, r[m]);
            }
        }
    }
    const double half = (r_e > 0.0 ? 2.0 * r_e : 10.0 * std::max(r_ref, 1.0)) + std::hypot(beta1 - cx, beta2 - cy);
    image_search search;
    search.x_min = cx - half;
    search.x_max = cx + half;
    search.y_min = cy - half;
    search.y_max = cy + half;
    return search;
}

}  // namespace tarvolin
