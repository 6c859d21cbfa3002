// The quadrature nodes of the elliptical lens's one-dimensional integrals
// (gnfw_lens.cpp's leading comment derives them). They depend on the axis
// ratio alone, so a lens computes them once.
//
// The integrals run over u in [0, 1], taken in t = log(u / (1 - e u)),
// e = 1 - q^2, from t_low to t_high = log(1 / q^2), on Gauss-Legendre panels:
// ceil(t_high / 2) equal panels over [0, t_high] and then the edges of
// `deep` below 0. Per node the lens needs u, the weight times du/dt, and
// functions of delta = e u / (1 - e u) = e exp(t).
#ifndef TARVOLIN_LENS_NODES_H
#define TARVOLIN_LENS_NODES_H

#include <cstddef>
#include <vector>

namespace tarvolin {

// A panel layout: the rule's node count, the panel edges below t = 0, from 0
// down, and the widest panel over [0, log(1/q^2)].
struct lens_layout {
    int rule_nodes;
    std::vector<double> deep;
    double top_width = 2.0;
};

// The nodes, one array per quantity, all of one length.
struct lens_nodes {
    std::vector<double> u;        // the node in u
    std::vector<double> weight;   // Gauss-Legendre weight times du/dt = u (1 - e u)
    std::vector<double> delta;    // e u / (1 - e u)
    std::vector<double> omega;    // 1 / (1 - e u) = 1 + delta
    std::vector<double> mu0, mu1, mu2;  // omega^(n + 1/2) - 1, n = 0, 1, 2
    std::vector<double> mu0_per_u;      // mu0 / u
    size_t size() const { return u.size(); }
};

// The nodes for axis ratio q in (0, 1) and a layout.
lens_nodes make_lens_nodes(double q, const lens_layout& layout);

// The layouts of the two ways: accurate (10 nodes a panel, down to t = -35)
// and fast (8 nodes a panel, down to t = -24).
const lens_layout& accurate_lens_layout();
const lens_layout& fast_lens_layout();

}  // namespace tarvolin

#endif
