// A lens system: any number of gNFW halos (gnfw_lens, each accurate or fast,
// with its own parameters and centre), an external shear and a constant
// convergence (a mass sheet), evaluated at arrays of points.
//
// With (dx, dy) = (x - x0, y - y0) about the external field's centre, the
// shear (gamma1, gamma2) and the sheet kappa add the potential
//   psi_ext = gamma1 (dx^2 - dy^2) / 2 + gamma2 dx dy + kappa (dx^2 + dy^2) / 2,
// the deflection (gamma1 dx + gamma2 dy + kappa dx, gamma2 dx - gamma1 dy + kappa dy)
// and the hessian (kappa + gamma1, gamma2, kappa - gamma1). The system's
// potential, deflection and hessian are the sums of the halos' (in the order
// they were given) and then the external field's; the convergence, shear and
// magnification follow from the summed hessian as gnfw_lens derives them
// from its own (gnfw_lens.h: one convention for both). Each component's error
// is at most the sum of the halos' stated errors (gnfw_lens.h), in absolute
// terms, plus a few roundings of the sum.
//
// A point's status is the first halo's status that is not ok (not_finite, or
// centre where a halo's quantity has no value: those quantities are NaN).
//
// Immutable; any number of threads may evaluate one at once, and a point's
// values do not depend on the other points or the thread count.
#ifndef TARVOLIN_LENS_SYSTEM_H
#define TARVOLIN_LENS_SYSTEM_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gnfw_lens.h"

namespace tarvolin {

struct external_field {
    double gamma1 = 0.0, gamma2 = 0.0;  // the external shear
    double kappa = 0.0;                 // the mass sheet's convergence
    double x0 = 0.0, y0 = 0.0;          // the centre of both
};

class lens_system {
public:
    // nullopt, with `error` naming the value, for an external field that is
    // not finite.
    static std::optional<lens_system> make(std::vector<gnfw_lens> halos, const external_field& field,
                                           std::string& error);

    // Every wanted quantity at (x[i], y[i]) for i < n (lens_outputs as for
    // gnfw_lens). Returns the index of the first point whose status is not
    // ok, or n.
    size_t evaluate(const double* x, const double* y, size_t n, const lens_outputs& out) const;

    const std::vector<gnfw_lens>& halos() const { return halos_; }
    const external_field& field() const { return field_; }

private:
    lens_system() = default;
    void evaluate_block(const double* x, const double* y, size_t n, const lens_outputs& out,
                        std::vector<double>& scratch, std::vector<lens_status>& status) const;

    std::vector<gnfw_lens> halos_;
    external_field field_;
};

}  // namespace tarvolin

#endif
