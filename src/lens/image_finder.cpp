// The triangle search of image_finder.h. Cells live on an integer lattice of
// the finest cell's side u = h / 2^levels (h the level-0 side), so that a
// vertex shared by cells of any level is one vertex, evaluated once, at
// x_min + i u, y_min + j u.
#include "image_finder.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "text.h"

namespace tarvolin {

namespace {

// Newton's iterations at most, and the halvings of a step that does not
// lower the residual.
constexpr int newton_steps = 60;
// The first trial is the full step, so the shortest of the 40 is 2^-39 of it, about 1.8e-12.
constexpr int halvings = 40;

// The residual at which Newton stops, relative to the box's half-diagonal:
// a few roundings of the lens equation's terms.
constexpr double converged = 0x1p-50;  // 8.8817841970012523e-16

// The deflection (ax, ay) and the hessian at one point. With ok false at least one of the five is
// not finite, and none may enter a Newton step.
struct field_at {
    double ax, ay, xx, xy, yy;
    bool ok;
};

// Asks for five quantities at one point and leaves the other pointers null, so nothing else is
// computed. No status is requested: finiteness of the five values alone decides ok.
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

// Packs i into the high 32 bits and j into the low 32, so both must lie in [0, 2^32): a negative j
// would overwrite the bits of i. With at most 1024 cells and 20 levels the indices stay near 2^30.
uint64_t image_grid::key(int64_t i, int64_t j) {
    return (static_cast<uint64_t>(i) << 32) | static_cast<uint64_t>(j);
}

// Returns the id of the vertex with key k, appending it if new; for a known key x and y are
// ignored. A new vertex has no mapped position or determinant until evaluate runs.
uint32_t image_grid::vertex_store::add(uint64_t k, double x, double y) {
    auto found = index.find(k);
    if (found != index.end()) return found->second;
    const uint32_t id = static_cast<uint32_t>(this->x.size());
    index.emplace(k, id);
    this->x.push_back(x);
    this->y.push_back(y);
    return id;
}

// Maps the vertices appended since the last call, in one batch. Vertices are only ever appended,
// so `evaluated` splits the arrays into a finished front and a pending tail, and ids handed out
// earlier stay valid.
void image_grid::vertex_store::evaluate(const lens_system& system) {
    const size_t n = x.size();
    const size_t m = n - evaluated;
    if (m == 0) return;
    bx.resize(n);
    by.resize(n);
    det.resize(n);
    // One buffer cut into five runs of m: with m = 100, psi_xx fills 200 to 299.
    std::vector<double> values(5 * m);
    lens_outputs o;
    o.deflection_x = values.data();
    o.deflection_y = values.data() + m;
    o.psi_xx = values.data() + 2 * m;
    o.psi_xy = values.data() + 3 * m;
    o.psi_yy = values.data() + 4 * m;
    system.evaluate(x.data() + evaluated, y.data() + evaluated, m, o);
    for (size_t k = 0; k < m; k++) {
        const size_t v = evaluated + k;
        // The lens equation: the source position that this image-plane point maps to.
        bx[v] = x[v] - o.deflection_x[k];
        by[v] = y[v] - o.deflection_y[k];
        // det A with A = I - H; its sign change between vertices is what reveals a critical curve.
        // Values that are not finite are stored as they come, and images() tests for them.
        det[v] = (1.0 - o.psi_xx[k]) * (1.0 - o.psi_yy[k]) - o.psi_xy[k] * o.psi_xy[k];
    }
    evaluated = n;
}

// Checks the settings, then lays out and evaluates the level-0 vertices. No source position
// enters, so one grid serves any number of images() calls, which leave it unchanged.
std::optional<image_grid> image_grid::map(const lens_system& system, const image_search& search,
                                          std::string& error) {
    const double width = search.x_max - search.x_min;
    const double height = search.y_max - search.y_min;
    // A NaN or infinite bound shows up in the differences, so testing width and height covers all
    // four bounds.
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0.0) || !(height > 0.0)) {
        error = "the search box must be finite and not empty (x_min < x_max, y_min < y_max)";
        return std::nullopt;
    }
    // Each refusal names the setting and its value.
    if (search.cells < 2 || search.cells > 1024) {
        error = strprintf("cells %d: must be in [2, 1024]", search.cells);
        return std::nullopt;
    }
    if (search.levels < 0 || search.levels > 20) {
        error = strprintf("levels %d: must be in [0, 20]", search.levels);
        return std::nullopt;
    }
    // Written as a negated comparison so that NaN is refused too. Zero is allowed and switches the
    // core test off.
    if (!(search.core >= 0.0) || !std::isfinite(search.core)) {
        error = strprintf("core %s: must be finite and not negative", shortest(search.core).c_str());
        return std::nullopt;
    }
    if (!(search.margin >= 0.0 && search.margin <= 1.0)) {
        error = strprintf("margin %s: must be in [0, 1]", shortest(search.margin).c_str());
        return std::nullopt;
    }
    if (!(search.accept > 0.0) || !(search.merge > 0.0)) {
        error = strprintf("accept %s and merge %s: must be positive", shortest(search.accept).c_str(),
                          shortest(search.merge).c_str());
        return std::nullopt;
    }

    image_grid g(system);
    g.search_ = search;
    g.scale_ = std::hypot(width, height) / 2.0;
    // Cells are square, sized by the longer side; the shorter side's count is rounded up, so the
    // grid may reach past the box. A 4 by 3 box with 10 cells has h = 0.4 and 8 rows, ending 0.2
    // above y_max.
    const double h = std::max(width, height) / search.cells;
    g.step_ = h;
    const int64_t nx = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(width / h)));
    const int64_t ny = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(height / h)));
    // A power of two, so a cell can be halved exactly `levels` times: 8, 4, 2, 1 for three levels.
    const int64_t top = int64_t{1} << search.levels;  // lattice units per level-0 side
    g.unit_ = h / static_cast<double>(top);

    std::vector<cell> current;
    for (int64_t j = 0; j < ny; j++) {
        for (int64_t i = 0; i < nx; i++) current.push_back({i * top, j * top, top});
    }
    // Row by row, nx + 1 vertices each, without an entry in the store's index: images() finds them
    // by position, so this order and columns_ must agree.
    for (int64_t j = 0; j <= ny; j++) {
        for (int64_t i = 0; i <= nx; i++) {
            g.base_.x.push_back(g.x_at(i * top));
            g.base_.y.push_back(g.y_at(j * top));
        }
    }
    g.base_.evaluate(system);
    g.columns_ = nx + 1;
    g.top_ = top;
    g.leaves_ = std::move(current);
    return g;
}

// True strictly within the core radius of any halo's centre. The radius is a plain circular
// distance, the same for each halo whatever its r_s or q.
bool image_grid::in_core(double x, double y) const {
    if (!(search_.core > 0.0)) return false;
    for (const gnfw_lens& halo : system_.halos()) {
        const lens_parameters& p = halo.parameters();
        if (std::hypot(x - p.x0, y - p.y0) < search_.core) return true;
    }
    return false;
}

// Appends the four half-size children to next and registers the vertices they need. The side must
// be even, which holds for a power of two above 1. The store must be evaluated before the
// children's corners are read.
void image_grid::split(const cell& c, std::vector<cell>& next, vertex_store& store) const {
    const int64_t s = c.side / 2;
    for (int64_t dj = 0; dj < 2; dj++) {
        for (int64_t di = 0; di < 2; di++) next.push_back({c.i + di * s, c.j + dj * s, s});
    }
    // The nine points of the 3 by 3 pattern include the parent's own corners and edge points
    // shared with neighbours; add() keeps one copy of each.
    for (int64_t dj = 0; dj <= 2; dj++) {
        for (int64_t di = 0; di <= 2; di++) {
            const int64_t i = c.i + di * s, j = c.j + dj * s;
            const uint64_t k = key(i, j);
            if (i % top_ == 0 && j % top_ == 0) continue;  // a level-0 vertex
            store.add(k, x_at(i), y_at(j));
        }
    }
}

// Damped Newton iteration on the lens equation from (x, y), which is moved in place. True means
// the final residual is within the acceptance limit. On false x and y may have moved and residual
// may be unset, so the caller must use neither.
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
        // The inverse of the symmetric matrix (a, b; b, d) applied to the residual. For a = 0.5, b
        // = 0, d = 1 and r = (0.1, 0), det is 0.5 and the step (0.2, 0): the image moves twice as
        // far as the source.
        double sx = (d * rx - b * ry) / det;
        double sy = (a * ry - b * rx) / det;
        const double length = std::hypot(sx, sy);
        // Near a critical curve det is small and the raw step huge; capping it at one level-0
        // side, direction kept, stops the iteration from leaping to a distant part of the plane.
        if (length > step_) {
            sx = sx * (step_ / length);
            sy = sy * (step_ / length);
        }
        bool lowered = false;
        for (int k = 0; k < halvings; k++) {
            const double tx = x + sx, ty = y + sy;
            // A trial inside a core ends the search as a failure instead of being shortened, as
            // images there are not sought.
            if (in_core(tx, ty)) return false;
            const field_at t = deflection_and_hessian(system_, tx, ty);
            if (t.ok) {
                const double qx = beta1 - (tx - t.ax);
                const double qy = beta2 - (ty - t.ay);
                const double q = std::hypot(qx, qy);
                // Only a strict decrease is taken, so r falls with each accepted step. The trial's
                // field is kept with it, which gives the next step its hessian without another
                // evaluation.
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
    // Looser or tighter than the stopping residual as the caller sets it: a search that stalled or
    // used up its steps still counts if it came close enough.
    return r <= search_.accept * scale_;
}

// Refines cells near critical curves level by level, seeds Newton from triangles whose image holds
// the source, and returns the distinct images sorted by Fermat potential. A source that is not
// finite gives an empty list.
std::vector<lens_image> image_grid::images(double beta1, double beta2) const {
    std::vector<lens_image> found;
    if (!std::isfinite(beta1) || !std::isfinite(beta2)) return found;
    const double lowest = -search_.margin;
    const double merge = search_.merge * scale_;

    // The vertices this source adds to the grid's own.
    vertex_store local;
    const double top = static_cast<double>(int64_t{1} << search_.levels);
    struct corner {
        double x, y, bx, by, det;
    };
    // Level-0 vertices come from the grid, others from this source's store, where split must have
    // added them. With top_ = 8 and 11 columns, (16, 8) is base vertex 1 * 11 + 2 = 13, while (12,
    // 8) is local. Returning a copy keeps corners valid while the store grows.
    auto at = [&](int64_t i, int64_t j) {
        if (i % top_ == 0 && j % top_ == 0) {
            const size_t v = static_cast<size_t>((j / top_) * columns_ + i / top_);
            return corner{base_.x[v], base_.y[v], base_.bx[v], base_.by[v], base_.det[v]};
        }
        const uint32_t v = local.index.at(key(i, j));
        return corner{local.x[v], local.y[v], local.bx[v], local.by[v], local.det[v]};
    };

    auto seed = [&](double x, double y) {
        if (in_core(x, y)) return;
        for (const lens_image& im : found) {
            // A seed on an image found already adds nothing.
            if (std::hypot(im.x - x, im.y - y) <= merge) return;
        }
        double residual;
        if (!newton(beta1, beta2, x, y, residual)) return;
        // Different seeds can converge to one image, so the distance is tested again after Newton,
        // and the position with the smaller residual is kept.
        for (lens_image& im : found) {
            if (std::hypot(im.x - x, im.y - y) <= merge) {
                if (residual < im.residual) im.x = x, im.y = y, im.residual = residual;
                return;
            }
        }
        lens_image im;
        im.x = x, im.y = y, im.residual = residual;
        found.push_back(im);
    };
    // Triangle (a, b, c): a seed where its linear map takes beta, kept in
    // the triangle, when beta lies in the mapped triangle (within the
    // margin).
    auto triangle = [&](const corner& a, const corner& b, const corner& c) {
        // Solves beta = a + l1 (b - a) + l2 (c - a) in the source plane. With a, b, c mapped to
        // (0, 0), (2, 0), (0, 1) and beta = (1, 0.25), area is 2, l1 = 0.5, l2 = 0.25 and l0 =
        // 0.25. Dividing by the signed area makes triangles that the lens turns over work alike.
        const double e1x = b.bx - a.bx, e1y = b.by - a.by;
        const double e2x = c.bx - a.bx, e2y = c.by - a.by;
        const double px = beta1 - a.bx, py = beta2 - a.by;
        const double area = e1x * e2y - e1y * e2x;
        if (!(area != 0.0) || !std::isfinite(area)) return;
        const double l1 = (px * e2y - py * e2x) / area;
        const double l2 = (e1x * py - e1y * px) / area;
        const double l0 = 1.0 - l1 - l2;
        // The margin lets neighbouring triangles both claim a source on their common edge, so
        // rounding cannot lose it; seed() merges the duplicates.
        if (!(l0 >= lowest && l1 >= lowest && l2 >= lowest)) return;
        // Clamping c2 against 1 - c1 keeps the point in the triangle: l1 = 1.02 and l2 = -0.01
        // give exactly vertex b.
        const double c1 = std::clamp(l1, 0.0, 1.0);
        const double c2 = std::clamp(l2, 0.0, 1.0 - c1);
        seed(a.x + c1 * (b.x - a.x) + c2 * (c.x - a.x), a.y + c1 * (b.y - a.y) + c2 * (c.y - a.y));
    };

    // One pass per level. Each split halves the side and a cell of side 1 is never split, so there
    // are at most levels + 1 passes.
    std::vector<cell> current = leaves_, next;
    for (;;) {
        std::vector<std::array<corner, 4>> tested;
        for (const cell& c : current) {
            const std::array<corner, 4> k = {at(c.i, c.j), at(c.i + c.side, c.j), at(c.i + c.side, c.j + c.side),
                                             at(c.i, c.j + c.side)};
            // A cell a critical curve crosses (its corners' det A differ in
            // sign, or one has none) whose map may reach beta: the box of its
            // mapped corners, widened on every side by its larger side times
            // the cell's side over the level-0 side (the fold's bulge beyond
            // the corners is of second order in the cell's side, the box of
            // first).
            int negative = 0;
            bool finite = true;
            double lo_x = k[0].bx, hi_x = k[0].bx, lo_y = k[0].by, hi_y = k[0].by;
            for (const corner& v : k) {
                // With a value that is not finite the box below means nothing, so `finite` alone
                // then makes the cell both critical and near.
                finite = finite && std::isfinite(v.det) && std::isfinite(v.bx) && std::isfinite(v.by);
                negative += v.det < 0.0;
                lo_x = std::min(lo_x, v.bx), hi_x = std::max(hi_x, v.bx);
                lo_y = std::min(lo_y, v.by), hi_y = std::max(hi_y, v.by);
            }
            // Shrinks with the cell: a mapped box 0.2 wide, from a cell of side 4 where top is 8,
            // is widened by 0.1.
            const double reach = std::max(hi_x - lo_x, hi_y - lo_y) * static_cast<double>(c.side) / top;
            const bool critical = !finite || (negative != 0 && negative != 4);
            const bool near = !finite || (beta1 >= lo_x - reach && beta1 <= hi_x + reach && beta2 >= lo_y - reach &&
                                          beta2 <= hi_y + reach);
            // A cell inside a core is left as it is: images there are not
            // sought.
            bool core = search_.core > 0.0;
            for (const corner& v : k) core = core && in_core(v.x, v.y);
            // A split cell is not tested itself; its children are, in the next pass.
            if (critical && near && !core && c.side > 1) {
                split(c, next, local);
                continue;
            }
            tested.push_back(k);
        }
        // Both triangles share the diagonal from corner 0 to corner 2, so together they cover the
        // cell without a gap.
        for (const std::array<corner, 4>& k : tested) {
            triangle(k[0], k[1], k[2]);
            triangle(k[0], k[2], k[3]);
        }
        if (next.empty()) break;
        // Must come before the next pass, which reads the mapped corners of the new cells. One
        // call maps the whole level's new vertices.
        local.evaluate(system_);
        current.swap(next);
        next.clear();
    }

    for (lens_image& im : found) {
        double psi, mu;
        lens_outputs o;
        o.potential = &psi;
        o.magnification = &mu;
        system_.evaluate(&im.x, &im.y, 1, o);
        const double dx = im.x - beta1, dy = im.y - beta2;
        im.magnification = mu;
        // Half the squared distance from the source minus the potential; for one source, lower
        // values mean earlier arrival.
        im.fermat = (dx * dx + dy * dy) / 2.0 - psi;
    }
    // Ties fall back to x, then y, so the order does not depend on which triangle found an image
    // first.
    std::sort(found.begin(), found.end(), [](const lens_image& a, const lens_image& b) {
        return a.fermat < b.fermat || (a.fermat == b.fermat && (a.x < b.x || (a.x == b.x && a.y < b.y)));
    });
    return found;
}

// A square box around the first halo, or the field's origin if there is none, sized by the largest
// radius at which the radial deflection overtakes or drops below the distance. Settings other than
// the box keep their defaults.
image_search default_search(const lens_system& system, double beta1, double beta2) {
    double cx = system.field().x0, cy = system.field().y0, r_ref = 0.0;
    if (!system.halos().empty()) {
        cx = system.halos()[0].parameters().x0;
        cy = system.halos()[0].parameters().y0;
    }
    // The farthest any halo's centre plus its scale radius reaches from the box centre; it stays 0
    // without halos, and the ray scan is then skipped.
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
        // The exponent runs from -3 at m = 0 through 0 at m = 24 to 3 at m = 48.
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
                // The mapped point's component along the ray: negative where the deflection
                // carries the point past the centre, positive where it falls short.
                const double inner = r[m - 1] - (ax[k - 1] * ux[d] + ay[k - 1] * uy[d]);
                const double outer = r[m] - (ax[k] * ux[d] + ay[k] * uy[d]);
                // Takes the outer radius of the bracketing pair, so the crossing is overestimated
                // by at most a factor 10^(1/8), about 1.33, rather than cut off.
                if ((inner < 0.0) != (outer < 0.0)) r_e = std::max(r_e, r[m]);
            }
        }
    }
    // Adding the source's offset keeps it well inside the box: r_e = 1.5 and an offset of 0.4 give
    // a half-side of 3.4. Without a crossing the half-side is at least 10, so the box is never
    // empty.
    const double half = (r_e > 0.0 ? 2.0 * r_e : 10.0 * std::max(r_ref, 1.0)) + std::hypot(beta1 - cx, beta2 - cy);
    image_search search;
    search.x_min = cx - half;
    search.x_max = cx + half;
    search.y_min = cy - half;
    search.y_max = cy + half;
    return search;
}

}  // namespace tarvolin
