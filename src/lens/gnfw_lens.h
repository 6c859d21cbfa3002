// The lens of a generalised NFW halo, spherical or elliptical, evaluated at
// arrays of points.
//
// Parameters: kappa_s (= rho_s r_s / Sigma_cr), r_s (the scale radius, in the
// caller's angular unit), alpha (the inner slope), q (the axis ratio,
// 0.001 <= q <= 1, a needle of a thousand to one at most), phi (the position
// angle of the major axis, radians, counter-clockwise from +x) and the centre
// (x0, y0). In the lens's frame
//   x1 = (x - x0) cos phi + (y - y0) sin phi,  x2 = -(x - x0) sin phi + (y - y0) cos phi,
//   xi^2 = q x1^2 + x2^2 / q,
// the convergence is 2 kappa_s kappa(xi / r_s; alpha), kappa being the
// table's (gnfw_kappa; the factor 2 because the table's kappa is
// Sigma / (2 rho_s r_s)). The potential psi solves lap psi = 2 convergence
// with psi = 0 at the centre; the deflection is grad psi, the hessian
// (psi_xx, psi_xy, psi_yy), the shear g1 = (psi_xx - psi_yy) / 2, g2 = psi_xy,
// the magnification 1 / ((1 - convergence)^2 - g1^2 - g2^2). Coordinates and
// the deflection are in the unit of r_s, the potential in its square.
//
// Two ways, one interface:
//   accurate  the accurate profile (gnfw.h, gnfw_potential.h) at every
//             quadrature node: relative error at most 1e-10 for the potential,
//             the deflection vector (|error| / |deflection|) and the hessian
//             (|error| / largest |component|), alpha in [0, 2.99], q in
//             [0.001, 1] (against mpmath from 0.1, by the quadrature's
//             convergence below), xi from 1e-6 to 1e6 r_s (gnfw_lens.cpp
//             derives it); slopes in [-1, 2.999] are accepted.
//   fast      a slice of the profile at the lens's slope (profile_slice.h)
//             wherever xi / r_s lies between 10 times the slice's smallest
//             radius (more for q below 0.16, see slice_x_min) and its
//             largest, the accurate way elsewhere: error at most 1e-8 for the
//             potential and the deflection and 1e-6 for the hessian; every
//             slope in [-1, 2.999] and q in [0.001, 1]. The slice is an
//             accurate table's lookup where the table holds the slope
//             (table_lookup::slope_status) and its check against the true
//             profile between its nodes at the lens's slope cell keeps those
//             bounds at this q; elsewhere it is built from the true profile
//             itself over [1e-3, 1e3] (slice_source() says which). A table
//             whose check fails even at q = 1 is refused (gnfw_lens.cpp
//             derives the rule).
//
// A point that is not finite gives NaN everywhere and the status not_finite.
// At the centre itself (the point equal to (x0, y0)) the potential is 0 and
// the convergence its limit (+inf for alpha >= 1, with status ok); the
// deflection is 0 for alpha < 2 and the hessian finite for alpha < 1; where
// they have no value there (the deflection for alpha >= 2, the hessian, shear
// and magnification for alpha >= 1) they are NaN with the status centre. A
// value that is not finite anywhere else is NaN with the status out_of_range,
// except the magnification, which is infinite on a critical curve (where
// (1 - convergence)^2 = shear^2 exactly). So a value with status ok is finite
// but for those two limits.
//
// A lens is immutable: any number of threads may evaluate one at once, and a
// point's values do not depend on the other points of a call or on the
// thread count. Nothing is printed.
#ifndef TARVOLIN_GNFW_LENS_H
#define TARVOLIN_GNFW_LENS_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "table_lookup.h"

namespace tarvolin {

struct lens_parameters {
    double kappa_s = 0.0, r_s = 0.0, alpha = 0.0, q = 1.0, phi = 0.0, x0 = 0.0, y0 = 0.0;
};

// out_of_range: a finite point whose values this lens cannot compute in
// doubles: closer to the centre than about 1.5e-154 r_s but not on it, so
// far out that its squared radius in r_s overflows, or where a value itself
// overflows (a potential beyond the largest double, kappa_s near it).
enum class lens_status { ok, not_finite, centre, out_of_range };

// The quantities one call computes at each point; a null pointer is a
// quantity not wanted (and not computed).
struct lens_outputs {
    double* potential = nullptr;
    double* deflection_x = nullptr;
    double* deflection_y = nullptr;
    double* psi_xx = nullptr;
    double* psi_xy = nullptr;
    double* psi_yy = nullptr;
    double* convergence = nullptr;
    double* shear_1 = nullptr;
    double* shear_2 = nullptr;
    double* magnification = nullptr;
    lens_status* status = nullptr;
};

// The quantities a call can ask for, by name, each with its components in the
// order the per-quantity calls give them: the one list the accessors of every
// binding (the Python package's Lens and LensSystem) are made from.
struct lens_quantity {
    const char* name;
    size_t count;
    double* lens_outputs::*members[3];
};
inline constexpr lens_quantity lens_quantities[] = {
    {"potential", 1, {&lens_outputs::potential}},
    {"deflection", 2, {&lens_outputs::deflection_x, &lens_outputs::deflection_y}},
    {"hessian", 3, {&lens_outputs::psi_xx, &lens_outputs::psi_xy, &lens_outputs::psi_yy}},
    {"convergence", 1, {&lens_outputs::convergence}},
    {"shear", 2, {&lens_outputs::shear_1, &lens_outputs::shear_2}},
    {"magnification", 1, {&lens_outputs::magnification}},
};

// The per-quantity calls of a lens whose evaluate(x, y, n, lens_outputs)
// computes every wanted quantity: one quantity each, `status` (optional) per
// point, the index of the first point whose status is not ok (or n). Written
// once here for every lens that derives from it.
template <class Lens>
class lens_calls {
public:
    size_t potential(const double* x, const double* y, size_t n, double* psi, lens_status* status = nullptr) const {
        lens_outputs o;
        o.potential = psi;
        return run(x, y, n, o, status);
    }
    size_t deflection(const double* x, const double* y, size_t n, double* ax, double* ay,
                      lens_status* status = nullptr) const {
        lens_outputs o;
        o.deflection_x = ax;
        o.deflection_y = ay;
        return run(x, y, n, o, status);
    }
    size_t hessian(const double* x, const double* y, size_t n, double* xx, double* xy, double* yy,
                   lens_status* status = nullptr) const {
        lens_outputs o;
        o.psi_xx = xx;
        o.psi_xy = xy;
        o.psi_yy = yy;
        return run(x, y, n, o, status);
    }
    size_t convergence(const double* x, const double* y, size_t n, double* kappa,
                       lens_status* status = nullptr) const {
        lens_outputs o;
        o.convergence = kappa;
        return run(x, y, n, o, status);
    }
    size_t shear(const double* x, const double* y, size_t n, double* g1, double* g2,
                 lens_status* status = nullptr) const {
        lens_outputs o;
        o.shear_1 = g1;
        o.shear_2 = g2;
        return run(x, y, n, o, status);
    }
    size_t magnification(const double* x, const double* y, size_t n, double* mu,
                         lens_status* status = nullptr) const {
        lens_outputs o;
        o.magnification = mu;
        return run(x, y, n, o, status);
    }

private:
    size_t run(const double* x, const double* y, size_t n, lens_outputs& o, lens_status* status) const {
        o.status = status;
        return static_cast<const Lens&>(*this).evaluate(x, y, n, o);
    }
};

class profile_slice;
struct lens_nodes;

// Where a lens's slice came from: none for the accurate way, the table's
// lookup, or the true profile itself (gnfw_row on the slice's own grid).
enum class slice_from { none, table, true_profile };
struct lens_layout;

class gnfw_lens : public lens_calls<gnfw_lens> {
public:
    // nullopt, with `error` naming the parameter and its range, for a
    // parameter the way cannot take.
    static std::optional<gnfw_lens> accurate(const lens_parameters& p, std::string& error);
    // The fast way; the lookup is read here only (the lens keeps its slice).
    // Where the lookup does not hold alpha, or its check fails at this q but
    // passes at q = 1, the slice comes from the true profile instead (the
    // lens's table_note() says why); a table that fails its check at q = 1
    // is refused, as a table not fit for the fast way.
    static std::optional<gnfw_lens> fast(const lens_parameters& p, const table_lookup& lookup, std::string& error);
    // The fast way with no table: the slice from the true profile, over
    // xi / r_s in [1e-3, 1e3], its spacing chosen for q and its error
    // measured at build (slice_check.h). Every alpha in [-1, 2.999] and
    // q in [0.001, 1]; nullopt only for parameters the accurate way refuses.
    static std::optional<gnfw_lens> fast(const lens_parameters& p, std::string& error);
    // For the error analysis and its test: the accurate way on other
    // quadrature panels (lens_nodes.h).
    static std::optional<gnfw_lens> accurate(const lens_parameters& p, const lens_layout& layout, std::string& error);

    // Every wanted quantity at (x[i], y[i]) for i < n. Returns the index of
    // the first point whose status is not ok, or n.
    size_t evaluate(const double* x, const double* y, size_t n, const lens_outputs& out) const;


    const lens_parameters& parameters() const { return p_; }
    bool is_fast() const { return slice_ != nullptr; }
    slice_from slice_source() const { return source_; }
    // Why a lens built over a table took its slice from the true profile
    // (empty otherwise).
    const std::string& table_note() const { return table_note_; }

    // A message for a status that is not ok (empty for ok), naming the point.
    std::string explain(lens_status s, double x, double y) const;

    // Where the fast way uses its slice: xi / r_s in [slice_x_min, slice_x_max]
    // (0 and 0 for the accurate way).
    double slice_x_min() const;
    double slice_x_max() const;

private:
    gnfw_lens() = default;
    static bool check(const lens_parameters& p, std::string& error);
    struct block;
    void evaluate_block(const double* x, const double* y, size_t n, const lens_outputs& out, size_t offset,
                        block& scratch) const;

    lens_parameters p_;
    double cos_phi_ = 1.0, sin_phi_ = 0.0;
    std::shared_ptr<const lens_nodes> nodes_;       // the accurate way's
    std::shared_ptr<const lens_nodes> fast_nodes_;  // the fast way's
    std::shared_ptr<const profile_slice> slice_;
    double slice_low_ = 0.0;  // the smallest xi_1 / r_s the slice serves
    slice_from source_ = slice_from::none;
    std::string table_note_;
    void take_slice(profile_slice&& s, slice_from from);
};

}  // namespace tarvolin

#endif
