// The sum of the halos' quantities and the external field's, block by block.
// Sums are taken in the order halo 0, 1, ..., then the shear, then the sheet,
// one addition per clause, so that a point's bits depend on nothing else.
#include "lens_system.h"

#include <algorithm>
#include <cmath>

namespace tarvolin {

namespace {

// Points per block: the halos' scratch stays in the first-level cache.
constexpr size_t block_points = 256;

// The components one block sums, in this order in the scratch buffers.
enum component { c_psi, c_ax, c_ay, c_xx, c_xy, c_yy, c_kappa, c_g1, c_g2, components };

}  // namespace

// Takes the halos by value and moves them in, so a caller that passes an rvalue pays for no copy.
// An empty list is accepted: the system is then the external field alone. `error` is written only
// on failure.
std::optional<lens_system> lens_system::make(std::vector<gnfw_lens> halos, const external_field& field,
                                             std::string& error) {
    const struct {
        const char* name;
        double value;
    } values[] = {{"gamma1", field.gamma1}, {"gamma2", field.gamma2}, {"convergence", field.kappa},
                  {"x0", field.x0},         {"y0", field.y0}};
    // Checked in the order listed, so with several bad values the error names the first. NaN and
    // both infinities fail.
    for (const auto& v : values) {
        if (!std::isfinite(v.value)) {
            error = std::string("the external field's ") + v.name + " must be finite";
            return std::nullopt;
        }
    }
    lens_system s;
    s.halos_ = std::move(halos);
    s.field_ = field;
    return s;
}

// Cuts the points into blocks and hands each to evaluate_block with the output pointers moved
// along: 600 points go as 256, 256 and 88. With n = 0 the buffers are empty, the loop does not run
// and 0 is returned, which is also n.
size_t lens_system::evaluate(const double* x, const double* y, size_t n, const lens_outputs& out) const {
    // A block's halo values and sums, sized for the call (a single point's
    // call, as Newton's, takes little).
    const size_t block = std::min(block_points, n);
    // Nine rows of sums, then nine rows for one halo's values. The status buffer has the same two
    // halves.
    std::vector<double> scratch(2 * components * block);
    std::vector<lens_status> status(2 * block);
    size_t first = n;
    for (size_t begin = 0; begin < n; begin += block_points) {
        const size_t m = std::min(block_points, n - begin);
        // A fresh copy per block, since the offset is counted from the caller's pointers and must
        // not accumulate.
        lens_outputs o = out;
        for (double** p : {&o.potential, &o.deflection_x, &o.deflection_y, &o.psi_xx, &o.psi_xy, &o.psi_yy,
                           &o.convergence, &o.shear_1, &o.shear_2, &o.magnification}) {
            // A null pointer marks a quantity not asked for and must stay null.
            if (*p) *p += begin;
        }
        if (o.status) o.status += begin;
        evaluate_block(x + begin, y + begin, m, o, scratch, status);
        // `first` still equal to n means no bad point so far, as a found index is always below n.
        // The scan reads the scratch statuses, so it works when the caller wants no status array.
        if (first == n) {
            for (size_t i = 0; i < m; i++) {
                if (status[i] != lens_status::ok) {
                    first = begin + i;
                    break;
                }
            }
        }
    }
    return first;
}

void lens_system::evaluate_block(const double* x, const double* y, size_t n, const lens_outputs& out,
                                 std::vector<double>& scratch, std::vector<lens_status>& status) const {
    const bool magnification = out.magnification != nullptr;
    // In the order of the component enum. Components that share a condition are computed together
    // even if the caller wants one of them; magnification needs kappa and both shears, asked for
    // or not.
    const bool wanted[components] = {
        out.potential != nullptr,
        out.deflection_x != nullptr || out.deflection_y != nullptr,
        out.deflection_x != nullptr || out.deflection_y != nullptr,
        out.psi_xx != nullptr || out.psi_xy != nullptr || out.psi_yy != nullptr,
        out.psi_xx != nullptr || out.psi_xy != nullptr || out.psi_yy != nullptr,
        out.psi_xx != nullptr || out.psi_xy != nullptr || out.psi_yy != nullptr,
        out.convergence != nullptr || magnification,
        out.shear_1 != nullptr || out.shear_2 != nullptr || magnification,
        out.shear_1 != nullptr || out.shear_2 != nullptr || magnification,
    };
    // sum[c] accumulates component c over the halos; one[c] takes a halo's.
    const size_t stride = status.size() / 2;
    double* sum[components];
    double* one[components];
    // Rows lie a full stride apart even in a short last block: with 600 points the third has n =
    // 88 but stride 256, so sum[1] starts at 256 and one[0] at 2304.
    for (int c = 0; c < components; c++) {
        sum[c] = scratch.data() + c * stride;
        one[c] = scratch.data() + (components + c) * stride;
        std::fill(sum[c], sum[c] + n, 0.0);
    }
    lens_status* st = status.data();
    lens_status* halo_st = status.data() + stride;
    std::fill(st, st + n, lens_status::ok);

    // Magnification is not additive over halos, so it is left out here and derived from the
    // finished sums below.
    lens_outputs h;
    h.potential = wanted[c_psi] ? one[c_psi] : nullptr;
    h.deflection_x = wanted[c_ax] ? one[c_ax] : nullptr;
    h.deflection_y = wanted[c_ay] ? one[c_ay] : nullptr;
    h.psi_xx = wanted[c_xx] ? one[c_xx] : nullptr;
    h.psi_xy = wanted[c_xy] ? one[c_xy] : nullptr;
    h.psi_yy = wanted[c_yy] ? one[c_yy] : nullptr;
    h.convergence = wanted[c_kappa] ? one[c_kappa] : nullptr;
    h.shear_1 = wanted[c_g1] ? one[c_g1] : nullptr;
    h.shear_2 = wanted[c_g2] ? one[c_g2] : nullptr;
    h.status = halo_st;
    for (const gnfw_lens& halo : halos_) {
        halo.evaluate(x, y, n, h);
        for (int c = 0; c < components; c++) {
            if (!wanted[c]) continue;
            for (size_t i = 0; i < n; i++) sum[c][i] = sum[c][i] + one[c][i];
        }
        for (size_t i = 0; i < n; i++) {
            // The first status that is not ok sticks: ok, centre, not_finite gives centre.
            if (st[i] == lens_status::ok) st[i] = halo_st[i];
        }
    }

    const external_field& f = field_;
    for (size_t i = 0; i < n; i++) {
        const double dx = x[i] - f.x0;
        const double dy = y[i] - f.y0;
        // Needed even with no halos to report it, and the difference of two finite values can
        // itself overflow. This overrides a halo's status.
        if (!std::isfinite(dx) || !std::isfinite(dy)) st[i] = lens_status::not_finite;
        if (wanted[c_psi]) {
            const double shear = f.gamma1 * (dx * dx - dy * dy) / 2.0 + f.gamma2 * (dx * dy);
            const double sheet = f.kappa * (dx * dx + dy * dy) / 2.0;
            sum[c_psi][i] = (sum[c_psi][i] + shear) + sheet;
        }
        // c_ax stands for c_ay too, as both are wanted under the same condition; likewise c_xx and
        // c_g1 below.
        if (wanted[c_ax]) {
            sum[c_ax][i] = (sum[c_ax][i] + (f.gamma1 * dx + f.gamma2 * dy)) + f.kappa * dx;
            sum[c_ay][i] = (sum[c_ay][i] + (f.gamma2 * dx - f.gamma1 * dy)) + f.kappa * dy;
        }
        if (wanted[c_xx]) {
            sum[c_xx][i] = (sum[c_xx][i] + f.gamma1) + f.kappa;
            sum[c_xy][i] = sum[c_xy][i] + f.gamma2;
            sum[c_yy][i] = (sum[c_yy][i] - f.gamma1) + f.kappa;
        }
        if (wanted[c_kappa]) sum[c_kappa][i] = sum[c_kappa][i] + f.kappa;
        if (wanted[c_g1]) {
            sum[c_g1][i] = sum[c_g1][i] + f.gamma1;
            sum[c_g2][i] = sum[c_g2][i] + f.gamma2;
        }
        // Makes every wanted component NaN, so no infinity or partial sum gets out. Points with
        // status centre keep whatever finite components they have.
        if (st[i] == lens_status::not_finite) {
            for (int c = 0; c < components; c++) {
                if (wanted[c]) sum[c][i] = NAN;
            }
        }
    }

    double* const targets[components] = {out.potential, out.deflection_x, out.deflection_y, out.psi_xx, out.psi_xy,
                                         out.psi_yy,    out.convergence,  out.shear_1,      out.shear_2};
    for (int c = 0; c < components; c++) {
        if (targets[c]) std::copy(sum[c], sum[c] + n, targets[c]);
    }
    if (magnification) {
        for (size_t i = 0; i < n; i++) {
            // For kappa 0.4 and shear (0.2, 0) this is 1 / (0.36 - 0.04) = 3.125. The sign is
            // kept, and a zero denominator gives an infinity without changing the point's status.
            const double m = 1.0 - sum[c_kappa][i];
            const double g1 = sum[c_g1][i];
            const double g2 = sum[c_g2][i];
            out.magnification[i] = 1.0 / ((m * m - g1 * g1) - g2 * g2);
        }
    }
    if (out.status) std::copy(st, st + n, out.status);
}

}  // namespace tarvolin
