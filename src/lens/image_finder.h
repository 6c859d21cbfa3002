// The images of a point source: every theta with theta - grad psi(theta) =
// beta in a box of the image plane, for a lens system (lens_system.h).
//
// The search (after Schneider, Ehlers & Falco, Gravitational Lenses, 1992,
// sec. 11.2, and Keeton's triangle method, astro-ph/0102340):
//   1. a square grid of `cells` cells along the box's longer side is mapped
//      to the source plane, beta = theta - alpha(theta), with
//      det A = (1 - psi_xx)(1 - psi_yy) - psi_xy^2 at every vertex (image_grid:
//      done once for every source);
//   2. for a source, a cell whose corners' det A differ in sign (a critical
//      curve crosses it: images pair up there) or have no value, and whose
//      mapped corners' box, widened by its larger side times the cell's
//      side over the level-0 side, holds beta, is cut into four, down to
//      `levels` times; a cell inside a halo's `core` is not;
//   3. every leaf's two triangles whose mapped triangle holds beta within a
//      barycentric `margin` (which covers the map's curvature over a cell
//      and the seams between leaves of different levels) seed Newton's
//      method on the lens equation with the system's own hessian, from the
//      point the triangle's linear map takes to beta; a step is at most a
//      level-0 cell and is halved while it does not lower the residual;
//   4. a root is kept when its residual |beta - theta + alpha| is at most
//      `accept` times the box's half-diagonal, and roots closer than `merge`
//      times it are one image.
// Newton converges to the lens's own root: an image's position error is its
// inverse magnification matrix times the lens's deflection error (gnfw_lens.h).
//
// What it can miss: an image outside the box or inside a core; the images
// of a source so near a fold or cusp that its merging images lie within a
// finest cell and no triangle's map holds the source (measured on the tests'
// lenses: none missed at 1e-5 of the caustic point's distance from the
// centre with the default levels, 1e-7 with 8); an image closer to a halo's
// centre than the finest cell where the deflection's derivative diverges
// (alpha >= 1: the demagnified central image of a steep cusp). A pair closer
// to its caustic than `accept` may be found as one image or none.
//
// Magnifications are 1 / det A at the image (signed: negative for a saddle),
// the Fermat potential |theta - beta|^2 / 2 - psi; images come sorted by it
// (the order of arrival). Deterministic: the same bits on every call and
// thread.
#ifndef TARVOLIN_IMAGE_FINDER_H
#define TARVOLIN_IMAGE_FINDER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lens_system.h"

namespace tarvolin {

struct image_search {
    double x_min = -1.0, x_max = 1.0, y_min = -1.0, y_max = 1.0;  // the box
    int cells = 24;      // cells along the box's longer side (square cells)
    int levels = 4;      // times a cell about a critical curve or a centre is cut into four
    double margin = 0.2;    // barycentric margin of a triangle's containment test
    double accept = 1e-12;  // largest residual kept, relative to the box's half-diagonal
    double merge = 1e-7;    // roots closer than this (relative to the half-diagonal) are one
    double core = 0.0;      // images closer than this to a halo's centre are not sought
};

struct lens_image {
    double x = 0.0, y = 0.0;
    double magnification = 0.0;  // 1 / det A, signed
    double fermat = 0.0;         // |theta - beta|^2 / 2 - psi
    double residual = 0.0;       // |beta - theta + alpha(theta)| at the root
};

class image_grid {
public:
    // nullopt, with `error` naming the setting, for a box or setting out of
    // range (an empty box, cells outside [2, 1024], levels outside [0, 20]).
    static std::optional<image_grid> map(const lens_system& system, const image_search& search,
                                         std::string& error);

    // The images of the source (beta1, beta2), sorted by Fermat potential.
    std::vector<lens_image> images(double beta1, double beta2) const;

    // Evaluations of the lens the grid took, and its triangles (for the
    // benchmarks' statement of the search's size).
    size_t vertices() const { return base_.x.size(); }
    size_t cells() const { return leaves_.size(); }

private:
    struct cell {
        int64_t i, j, side;  // lower-left corner and side, in lattice units
    };
    // Vertices, their maps beta and det A (by lattice point in `index` for
    // a source's own); those after `evaluated` wait for one call of the lens.
    struct vertex_store {
        std::vector<double> x, y, bx, by, det;
        std::unordered_map<uint64_t, uint32_t> index;
        size_t evaluated = 0;
        uint32_t add(uint64_t key, double x, double y);
        void evaluate(const lens_system& system);
    };

    explicit image_grid(const lens_system& system) : system_(system) {}
    static uint64_t key(int64_t i, int64_t j);
    double x_at(int64_t i) const { return search_.x_min + static_cast<double>(i) * unit_; }
    double y_at(int64_t j) const { return search_.y_min + static_cast<double>(j) * unit_; }
    bool in_core(double x, double y) const;
    // c's four children into `next`, their new vertices into `store`.
    void split(const cell& c, std::vector<cell>& next, vertex_store& store) const;
    bool newton(double beta1, double beta2, double& x, double& y, double& residual) const;

    lens_system system_;
    image_search search_;
    double scale_ = 1.0;   // the box's half-diagonal
    double step_ = 1.0;    // the level-0 cell's side: Newton's longest step
    double unit_ = 1.0;    // the finest cell's side
    vertex_store base_;    // the level-0 vertices, row by row, which every source shares
    int64_t columns_ = 0;  // level-0 vertices in a row
    int64_t top_ = 1;      // lattice units in a level-0 side
    std::vector<cell> leaves_;
};

// The box a search of a system's images uses by default: a square about the
// first halo's centre (the external field's without halos) of half-width
// twice the largest radius, among 49 from 1e-3 to 1e3 times the halos'
// extent by factors of 10^(1/8), at which the radial part of theta - alpha
// changes sign along any of eight directions (about the Einstein radius),
// or 10 times the halos' extent (largest centre distance plus r_s) when
// there is none; plus the source's distance from that centre.
image_search default_search(const lens_system& system, double beta1, double beta2);

}  // namespace tarvolin

#endif
