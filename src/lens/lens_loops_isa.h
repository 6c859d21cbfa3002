// The lens's vectorised loops, one version per instruction set: defined by
// lens_loops_kernel.h in lens_loops_portable.cpp, lens_loops_avx2.cpp and
// lens_loops_avx512.cpp, and called through simd_versions.h on the process's
// path. Every version gives the same bits. Internal to the lens.
#ifndef TARVOLIN_LENS_LOOPS_ISA_H
#define TARVOLIN_LENS_LOOPS_ISA_H

#include <cstddef>

namespace tarvolin {

// One of a slice's grids: `size` values from `values`, at origin + k / inverse_step.
struct slice_grid_view {
    const double* values;
    double size, origin, inverse_step;
};

// A lens's quadrature nodes (lens_nodes.h), `size` of each.
struct lens_node_view {
    const double *u, *weight, *delta, *omega, *mu0, *mu1, *mu2, *mu0_per_u;
    std::size_t size;
};

// The terms of the node sums, one array of the nodes' count each.
struct lens_term_view {
    double *b0, *b1, *e0, *e1, *e2, *c;
};

// s[j] = log sqrt(s[j]): log xi from xi^2, in place.
using half_logs_fn = void (*)(double* s, std::size_t n);
// out[j] = log xi_j, xi_j^2 = qR2 u_j (1 + eta delta_j).
using node_log_radii_fn = void (*)(const lens_node_view& nodes, double qR2, double eta, double* out);
// The terms of the node sums from kappa and the mass at the nodes (either
// null when not wanted; e0 .. e2 only with `hessian`).
using fill_terms_fn = void (*)(const lens_node_view& nodes, double e, double eta, const double* kappa,
                               const double* mass, bool hessian, const lens_term_view& out);
// out[i] = the interpolant of grid g at log_x[i].
using slice_values_fn = void (*)(const slice_grid_view& g, const double* log_x, std::size_t n, double* out);
// The same on `below` where log_x[i] lies under main's origin, else on main.
using slice_values_split_fn = void (*)(const slice_grid_view& main, const slice_grid_view& below,
                                       const double* log_x, std::size_t n, double* out);

#define TARVOLIN_LENS_LOOPS_DECLARE(set)                                                                         \
    void half_logs_##set(double* s, std::size_t n);                                                              \
    void node_log_radii_##set(const lens_node_view& nodes, double qR2, double eta, double* out);                 \
    void fill_terms_##set(const lens_node_view& nodes, double e, double eta, const double* kappa,                \
                          const double* mass, bool hessian, const lens_term_view& out);                          \
    void slice_values_##set(const slice_grid_view& g, const double* log_x, std::size_t n, double* out);          \
    void slice_values_split_##set(const slice_grid_view& main, const slice_grid_view& below, const double* log_x, \
                                  std::size_t n, double* out);
TARVOLIN_LENS_LOOPS_DECLARE(portable)
TARVOLIN_LENS_LOOPS_DECLARE(avx2)
TARVOLIN_LENS_LOOPS_DECLARE(avx512)
#undef TARVOLIN_LENS_LOOPS_DECLARE

}  // namespace tarvolin

#endif
