// The lens's loops over points and nodes: log xi from xi^2, the log radii of
// a point's nodes, the terms of its node sums and the slice's cubic
// interpolant (profile_slice.cpp's leading comment gives its weights).
// Included by one unit per instruction set (lens_loops_portable.cpp, _avx2
// with -mavx2 -mfma, _avx512 with -mavx512f), each expanding
// TARVOLIN_LENS_LOOPS_UNIT once, and by profile_slice.cpp for the single
// interpolant. Everything here, lens_exp and lens_log with it, has internal
// linkage, so that a copy built for one instruction set is never handed to a
// caller built for another.
//
// The loops carry `omp simd` (the lens's -fopenmp-simd), have no chain from
// one lane to the next and no branch (selections of values at hand), and
// write plain IEEE operations; -ffp-contract=off forms no fused multiply-add
// even where -mfma offers one. So every version gives the same bits.
#ifndef TARVOLIN_LENS_LOOPS_KERNEL_H
#define TARVOLIN_LENS_LOOPS_KERNEL_H

#include <cmath>
#include <cstddef>

#include "lens_exp_log.h"
#include "lens_loops_isa.h"

namespace tarvolin {

namespace {

namespace lens_loops {

// The interpolant at log_x on the grid whose values start at g: `size`
// values from `origin`, spaced by 1 / inverse_step. Written without
// branches, so that the loops calling it vectorise.
__attribute__((always_inline)) inline double interpolate(const double* g, double size, double origin,
                                                         double inverse_step, double log_x) {
    const double s = (log_x - origin) * inverse_step;
    const double floor_s = std::floor(s);
    const double last = size - 3.0;
    const double low = floor_s < 1.0 ? 1.0 : floor_s;
    const double k = low > last ? last : low;
    const double f = s - k;
    const double fm = f - 1.0, fm2 = f - 2.0, fp = f + 1.0;
    const double w0 = -(f * fm * fm2) / 6.0;
    const double w1 = (fp * fm * fm2) / 2.0;
    const double w2 = -(fp * f * fm2) / 2.0;
    const double w3 = (fp * f * fm) / 6.0;
    const int first = static_cast<int>(k) - 1;
    return lens_exp(((w0 * g[first] + w1 * g[first + 1]) + w2 * g[first + 2]) + w3 * g[first + 3]);
}

inline void half_logs(double* s, std::size_t n) {
#pragma omp simd
    for (std::size_t j = 0; j < n; j++) s[j] = 0.5 * lens_log(s[j]);
}

inline void node_log_radii(const lens_node_view& nodes, double qR2, double eta, double* out) {
    const std::size_t n = nodes.size;
    const double* u = nodes.u;
    const double* delta = nodes.delta;
#pragma omp simd
    for (std::size_t j = 0; j < n; j++) out[j] = 0.5 * lens_log(qR2 * (u[j] * (1.0 + eta * delta[j])));
}

// Node by node; gnfw_lens.cpp then sums the terms in node order.
inline void fill_terms(const lens_node_view& nodes, double e, double eta, const double* kappa, const double* mass,
                       bool hessian, const lens_term_view& out) {
    const std::size_t n = nodes.size;
    const double* delta = nodes.delta;
    const double* omega = nodes.omega;
    const double* weight = nodes.weight;
    const double* mu0 = nodes.mu0;
    const double* mu1 = nodes.mu1;
    const double* mu2 = nodes.mu2;
    if (kappa) {
        double* b0 = out.b0;
        double* b1 = out.b1;
#pragma omp simd
        for (std::size_t j = 0; j < n; j++) {
            const double d = delta[j];
            const double pi = eta * (d * (2.0 + d));
            const double k = weight[j] * kappa[j];
            b0[j] = k * (mu0[j] - pi);
            b1[j] = k * (mu1[j] - pi);
        }
    }
    if (kappa && hessian) {
        double* e0 = out.e0;
        double* e1 = out.e1;
        double* e2 = out.e2;
#pragma omp simd
        for (std::size_t j = 0; j < n; j++) {
            const double d = delta[j];
            const double pi = eta * (d * (2.0 + d));
            const double k = weight[j] * kappa[j];
            const double p = 1.0 + pi;
            const double o = omega[j];
            const double cross = 2.0 * eta * ((o * o) * d);
            const double common = -2.0 * pi - pi * pi;
            const double scale = k / (p * p);
            const double m0 = mu0[j], m1 = mu1[j], m2 = mu2[j];
            const double n0 = 0.5 * d, n1 = 1.5 * d, n2 = 2.5 * d;
            e0[j] = scale * (p * (((m0 + n0) + m0 * n0) + common) - cross * (1.0 + m0));
            e1[j] = scale * (p * (((m1 + n1) + m1 * n1) + common) - cross * (1.0 + m1));
            e2[j] = scale * (p * (((m2 + n2) + m2 * n2) + common) - cross * (1.0 + m2));
        }
    }
    if (mass) {
        const double* mu0_per_u = nodes.mu0_per_u;
        double* c = out.c;
#pragma omp simd
        for (std::size_t j = 0; j < n; j++) {
            const double d = delta[j];
            const double w = (mu0_per_u[j] - (eta * e) * (omega[j] * ((1.0 + d) - mu0[j]))) / (1.0 + eta * d);
            c[j] = (weight[j] * mass[j]) * w;
        }
    }
}

inline void slice_values(const slice_grid_view& g, const double* log_x, std::size_t n, double* out) {
    const double* values = g.values;
    const double size = g.size, origin = g.origin, inverse_step = g.inverse_step;
    for (std::size_t i = 0; i < n; i++) out[i] = interpolate(values, size, origin, inverse_step, log_x[i]);
}

// The fast lens's inner loop, each lane choosing its grid.
inline void slice_values_split(const slice_grid_view& main, const slice_grid_view& below, const double* log_x,
                               std::size_t n, double* out) {
    const double* main_values = main.values;
    const double* below_values = below.values;
    const double main_size = main.size, below_size = below.size;
    const double main_origin = main.origin, below_origin = below.origin;
    const double main_inverse = main.inverse_step, below_inverse = below.inverse_step;
#pragma omp simd
    for (std::size_t i = 0; i < n; i++) {
        const bool under = log_x[i] < main_origin;
        out[i] = interpolate(under ? below_values : main_values, under ? below_size : main_size,
                             under ? below_origin : main_origin, under ? below_inverse : main_inverse, log_x[i]);
    }
}

}  // namespace lens_loops

}  // namespace

}  // namespace tarvolin

// The versions of lens_loops_isa.h for one instruction set.
#define TARVOLIN_LENS_LOOPS_UNIT(set)                                                                           \
    namespace tarvolin {                                                                                        \
    void half_logs_##set(double* s, std::size_t n) { lens_loops::half_logs(s, n); }                             \
    void node_log_radii_##set(const lens_node_view& nodes, double qR2, double eta, double* out) {               \
        lens_loops::node_log_radii(nodes, qR2, eta, out);                                                       \
    }                                                                                                           \
    void fill_terms_##set(const lens_node_view& nodes, double e, double eta, const double* kappa,               \
                          const double* mass, bool hessian, const lens_term_view& out) {                        \
        lens_loops::fill_terms(nodes, e, eta, kappa, mass, hessian, out);                                       \
    }                                                                                                           \
    void slice_values_##set(const slice_grid_view& g, const double* log_x, std::size_t n, double* out) {        \
        lens_loops::slice_values(g, log_x, n, out);                                                             \
    }                                                                                                           \
    void slice_values_split_##set(const slice_grid_view& main, const slice_grid_view& below,                    \
                                  const double* log_x, std::size_t n, double* out) {                            \
        lens_loops::slice_values_split(main, below, log_x, n, out);                                             \
    }                                                                                                           \
    }

#endif
