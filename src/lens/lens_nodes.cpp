// Gauss-Legendre nodes in t = log(u / (1 - e u)) over [t_low, log(1 / q^2)].
// With d = e exp(t): u = exp(t) / (1 + d), du/dt = u / (1 + d), and
// omega = 1 / (1 - e u) = 1 + d, formed without cancellation for every t.
#include "lens_nodes.h"

#include <cmath>

#include "gauss_legendre.h"

namespace tarvolin {

namespace {

// Builds the quadrature table for one axis ratio: make_lens_nodes lays panel edges from t_high
// down to the layout's deepest edge, and add_panels appends mirrored node pairs, panel by panel,
// to all eight arrays. Index j must mean the same node in each array, since the lens loops read
// them in parallel.
template <size_t N>
void add_panels(const gauss_node (&rule)[N], const std::vector<double>& edges, double e, lens_nodes& out) {
    for (size_t p = 0; p + 1 < edges.size(); p++) {
        const double a = edges[p + 1], b = edges[p];  // edges run downwards
        const double h = 0.5 * (b - a), m = 0.5 * (a + b);
        for (const gauss_node& n : rule) {
            for (const double t : {m - h * n.z, m + h * n.z}) {
                const double et = std::exp(t);
                // At the top edge with q = 0.5, e = 0.75 and et = 4, so d = 3, omega = 4 and u =
                // 1.
                const double d = e * et;
                const double omega = 1.0 + d;
                const double u = et / omega;
                const double log_omega = std::log1p(d);
                out.u.push_back(u);
                out.weight.push_back(h * n.w * (u / omega));
                out.delta.push_back(d);
                out.omega.push_back(omega);
                // Deep panels have d near 1e-15, where omega^(1/2) - 1 would lose its digits;
                // log1p and expm1 keep them, and mu0 / u tends to e / 2.
                out.mu0.push_back(std::expm1(0.5 * log_omega));
                out.mu1.push_back(std::expm1(1.5 * log_omega));
                out.mu2.push_back(std::expm1(2.5 * log_omega));
                out.mu0_per_u.push_back(out.mu0.back() / u);
            }
        }
    }
}

}  // namespace

lens_nodes make_lens_nodes(double q, const lens_layout& layout) {
    // Factored because 1 - q * q cancels as q nears 1.
    const double e = (1.0 - q) * (1.0 + q);
    const double t_high = -2.0 * std::log(q);
    std::vector<double> edges;
    const int top = static_cast<int>(std::ceil(t_high / layout.top_width));
    // Stops above t = 0, so `deep` must begin with 0 to close the last of these panels.
    for (int k = 0; k < top; k++) edges.push_back(t_high * (top - k) / top);
    for (const double d : layout.deep) edges.push_back(d);
    lens_nodes out;
    switch (layout.rule_nodes) {
        case 6: add_panels(gauss_legendre_6, edges, e, out); break;
        case 8: add_panels(gauss_legendre_8, edges, e, out); break;
        case 10: add_panels(gauss_legendre_10, edges, e, out); break;
        // Any other rule_nodes value also gets the 12-node rule.
        default: add_panels(gauss_legendre_12, edges, e, out); break;
    }
    return out;
}

const lens_layout& accurate_lens_layout() {
    static const lens_layout layout{10, {0.0, -2.0, -6.0, -12.0, -22.0, -35.0}};
    return layout;
}

const lens_layout& fast_lens_layout() {
    // Ending at -24 leaves out u below about 4e-11.
    static const lens_layout layout{8, {0.0, -2.5, -7.0, -14.0, -24.0}};
    return layout;
}

}  // namespace tarvolin
