// A gNFW lens's values from its own table, for maps: many points of one lens.
//
// Built once from a gnfw_lens (accurate or fast) through its evaluate alone.
// In the lens's frame (X, Y in units of r_s, S = xi^2 = q X^2 + Y^2 / q) take
// tau in [0, pi/2] with tan tau = |Y| / (sqrt q |X|), halfway between the
// polar angle and the ellipse's own (the quantities' features in it are about
// sqrt q wide on both axes). The potential, the hessian and the convergence
// are even in X and in Y, each deflection component odd in its own
// coordinate, psi_XY odd in both; so the table holds, at nodes uniform in
// log xi and (at the middles of nu equal cells) in tau, the even functions
//   psi / P,  a_X / (X D),  a_Y / (Y D),  (psi_XX - X^2 E) / D,
//   (psi_YY - Y^2 E) / D,  E S / D  with E = psi_XY / (X Y),  kappa / K,
// P, D and K the potential, the deflection over xi and the convergence of
// the same lens made round (q = 1, the same way and slope) at the same xi,
// from a radial table of their logs (step 1/128 in log xi, cubic Lagrange).
// At q = 1 every ratio is constant in tau, and for q < 1 they vary slowly in
// log xi. Even about tau = 0 and pi/2, the nodes beyond the ends are the
// reflections of those inside, so every stencil is centred. A point's values
// are a tensor quintic Lagrange interpolation of the ratios in (log xi, tau),
// times P, D, K and the point's own X, Y and S: one quadrant serves four.
//
// Error. Lagrange interpolation on 6 nodes of spacing h errs by at most
// h^6 max|f^(6)| |w(s)| / 720 with |w(s)| = |s (s-1) ... (s-5)| <= 225/64 in
// the middle cell (Davis, Interpolation and Approximation, 1963, thm 3.1.1),
// in each direction. The sixth derivatives are not known beforehand, so the
// build checks: it compares the table with the lens at every cell's centre
// and edge midpoints (where each direction's error peaks: the middles of the
// cells and, in tau, 0 and pi/2, the middles of the cells beside their
// reflections), refines the grid (twice the nodes in each direction whose
// own error, measured on the other direction's nodes, exceeds half the
// budget) while a check exceeds the budget, half the fast way's stated
// errors (5e-9 relative for the potential and the deflection vector, 5e-7
// of the largest component for the hessian), and, at the largest grid
// allowed, gives every cell beside a failed check back to the lens itself.
// Against an accurate lens (error 1e-10) that keeps the table within the
// fast way's stated errors; against a fast lens, whose measured error is
// below 6e-9 of the accurate way, the test measures the sum (at most 1.1e-9,
// 9.1e-10 and 4.1e-9 over its maps against the accurate way, q 0.1 to 1,
// slopes 0 to 2.98).
// The angle nodes needed grow as 1 / sqrt q (64 at q 0.7, 512 at q 0.01), so
// the table serves q >= 0.01 only.
//
// Points outside the tabulated radii (for a fast lens, within those where
// it uses its slice: elsewhere a build would pay the accurate way at every
// node), in a cell given back, not finite or at the centre are computed by
// the original lens itself, with its statuses and NaN: which way serves a
// point depends on the point alone, so its values are the same bits in
// every batch and on every thread. Immutable once built.
#ifndef TARVOLIN_TABULATED_LENS_H
#define TARVOLIN_TABULATED_LENS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gnfw_lens.h"

namespace tarvolin {

// The flattest lens a table serves: the angle nodes grow as 1 / sqrt q (512
// at q 0.01, a 9 MB table built in about 2 s).
constexpr double tabulated_q_min = 0.01;

struct tabulated_options {
    // The tabulated radii, in r_s (for a fast lens, within those where it
    // uses its slice).
    double xi_min = 1e-3, xi_max = 1e4;
    size_t max_bytes = size_t{32} << 20; // the table's largest size
};

// What the build did.
struct tabulated_summary {
    size_t radial_nodes = 0, angle_nodes = 0, cells = 0, cells_given_back = 0, bytes = 0;
    // The largest relative difference from the lens over the check points of
    // the cells kept: potential, deflection, hessian.
    double potential_error = 0.0, deflection_error = 0.0, hessian_error = 0.0;
};

struct tabulated_positions;

class tabulated_lens : public lens_calls<tabulated_lens> {
public:
    // nullopt, with `error` saying why, for options out of range or a lens
    // the table cannot serve (more than a quarter of its cells given back).
    // `lookup`: the table a fast lens was built from (null for an accurate lens).
    static std::optional<tabulated_lens> of(const gnfw_lens& lens, const table_lookup* lookup, std::string& error);
    static std::optional<tabulated_lens> of(const gnfw_lens& lens, const table_lookup* lookup,
                                            const tabulated_options& options, std::string& error);

    // As gnfw_lens::evaluate: every wanted quantity at (x[i], y[i]); the index
    // of the first point whose status is not ok, or n.
    size_t evaluate(const double* x, const double* y, size_t n, const lens_outputs& out) const;


    // Whether the table (not the original lens) serves the point.
    bool tabulates(double x, double y) const;

    const gnfw_lens& original() const { return original_; }
    const tabulated_summary& summary() const { return summary_; }
    std::string explain(lens_status s, double x, double y) const { return original_.explain(s, x, y); }

    // The budget of the build's checks: half the fast way's stated errors.
    static constexpr double potential_budget = 5e-9, deflection_budget = 5e-9, hessian_budget = 5e-7;

private:
    explicit tabulated_lens(const gnfw_lens& l) : original_(l) {}
    struct grid;
    struct located;
    bool build(const gnfw_lens& sphere, const tabulated_options& options, std::string& error);
    bool radial_scales(const gnfw_lens& sphere, double lo, double hi, std::string& error);
    void scales(double log_s, double out[3]) const;
    void fill(const grid& g, std::vector<double>& values) const;
    located locate(double x, double y) const;
    located locate(const tabulated_positions& b, size_t i) const;
    void frame_point(double xi, double tau, double& X, double& Y) const;
    void interpolate(const located& at, double out[7]) const;
    void tabulated_block(const double* x, const double* y, size_t n, const lens_outputs& out, size_t offset,
                         std::vector<size_t>& given_back) const;

    gnfw_lens original_;
    double cos_phi_ = 1.0, sin_phi_ = 0.0, q_ = 1.0, root_q_ = 1.0;
    // The radial table: log xi_k = l0_ + k h1_, k < n1_, 4 values a radius.
    double l0_ = 0.0, h1_ = 0.0;
    size_t n1_ = 0;
    std::shared_ptr<const std::vector<double>> radial_;
    // Radial nodes log xi_k = lx0_ + k h_, k < nr_ (one beyond each end of the
    // tabulated radii); angle nodes u_j = -1 + (j + 1/2) hu_, j < nu_.
    double lx0_ = 0.0, h_ = 0.0, hu_ = 0.0, s_low_ = 0.0, s_high_ = 0.0;
    size_t nr_ = 0, nu_ = 0;
    std::shared_ptr<const std::vector<double>> values_;    // 8 a node, node (k, j) at (k nu_ + j) 8
    std::shared_ptr<const std::vector<uint8_t>> served_;   // a cell (k - 1, piece) at (k - 1)(nu_ + 1) + piece
    tabulated_summary summary_;
};

}  // namespace tarvolin

#endif
