// The images of a point source: every theta with theta - grad psi(theta) =
// beta in a box of the image plane, for a lens system (lens_system.h).
//
// The search (after Schneider, Ehlers & Falco, Gravitational Lenses, 1992,
// sec. 11.2, and Keeton's triangle method, astro-ph/0102340):
//   1. a square grid of cells over the box is mapped to the source plane,
//      beta = theta - alpha(theta), with det A = (1 - psi_xx)(1 - psi_yy) - psi_xy^2
//      at every vertex;
//   2. a cell whose corners' det A differ in sign (a critical curve crosses
//      it: images pair up there), whose corner has no value, or that holds a
//      halo's centre is cut into four, down to `levels` times; the leaves,
//      two triangles each, tile the box;
//   3. every triangle whose mapped triangle holds beta (within a margin of
//      `margin` of its size, which covers the seams between leaves of
//      different levels) seeds Newton's method on the lens equation with the
//      system's own hessian, from the point of the triangle that the
//      linear map takes to beta; steps are halved while the residual grows;
//   4. roots are kept when the residual |beta - theta + alpha| is at most
//      `accept` times the box's half-diagonal, and merged when closer than
//      `merge` times it.
// Steps 1-2 do not depend on the source: an image_grid serves every source.
//
// What it can miss: an image outside the box; two images closer than the
// finest cell that no triangle's map separates (a source within about the
// finest cell's mapped size of a fold or cusp, where the pair's two images
// are both about a critical curve: the deeper the levels, the closer); an
// image closer to a halo's centre than the finest cell where the deflection's
// derivative diverges (alpha >= 1: the demagnified central image of a steep
// cusp). The tests check the counts across folds and cusps, the odd number
// of images of a non-singular system, and the positions against an
// independent root search.
//
// Magnifications are 1 / det A at the image (signed: negative for a saddle),
// the Fermat potential |theta - beta|^2 / 2 - psi; images come sorted by it
// (the order of arrival). Deterministic: the same bits on every call.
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
    double accept = 1e-9;   // largest residual kept, relative to the box's half-diagonal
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
    bool about_centre(const cell& c) const;  // a halo's centre in the cell or a neighbour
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
// twice the largest radius at which, along any of eight directions, the
// radial part of theta - alpha changes sign (the outermost critical region),
// or of 10 times the largest r_s when there is none; at least |beta - centre|
// times 1.5 beyond that.
image_search default_search(const lens_system& system, double beta1, double beta2);

}  // namespace tarvolin

#endif
