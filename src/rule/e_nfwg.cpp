// gNFW convergence and deflection.
//
// The theta integral I(x; alpha) = integral over [0, pi/2] of
// sin(t) (x + sin(t))^(alpha - 3) dt is taken by a fixed composite Simpson rule
// with 1000 steps of h = 1.57078 / 1000 (so the range stops 1.6e-5 short of
// pi/2), node 0 omitted (its sine is 0) and the last sine taken as exactly 1.
// kappa(x) = kappa_s x^(1 - alpha) I(x; alpha), and the deflection is
// (2 kappa_s / r) times the integral of y kappa(y) / kappa_s over [0, r / rs].
//
// Table values are reproducible to the last bit, so every floating-point
// operation here is written in the order that fixes its result: each term is
// the power times the (already rounded) product of sine and weight, added to
// the running sum node by node in increasing order.
#include "e_nfwg.h"

#include <cmath>

#include "qromo.h"
#include "vector_pow.h"

namespace tarvolin {

namespace {

using namespace theta_rule;

constexpr int inner_nodes = 998;  // nodes 2 .. 999, in pairs (even, odd)

// Sines of nodes 2..999 and their products with the Simpson weights. They
// depend on neither x nor alpha, so they are formed once, exactly as the rule
// forms them: the angle advances by repeated addition of h (node k's angle is
// not k * h), and sine times weight is rounded before it meets the power.
struct theta_nodes {
    double sine[inner_nodes];
    double weighted[inner_nodes];
};

theta_nodes make_theta_nodes() {
    theta_nodes t;
    double angle = step;
    for (int k = 0; k < inner_nodes; k += 2) {
        angle = angle + step;
        t.sine[k] = std::sin(angle);
        t.weighted[k] = t.sine[k] * weight_even;
        angle = angle + step;
        t.sine[k + 1] = std::sin(angle);
        t.weighted[k + 1] = t.sine[k + 1] * weight_odd;
    }
    return t;
}

// Formed on first use, so that a theta integral taken during another unit's
// static initialisation still sees the table.
const theta_nodes& tabled_nodes() {
    static const theta_nodes t = make_theta_nodes();
    return t;
}

// Slope of the latest nfwg_dpl call, read by the integrand scmass, which the
// integrator hands nothing but the abscissa. Per thread, so that deflections
// on different threads do not disturb each other.
thread_local double alpha_e = 0.0;

}  // namespace

double surfdens2(double x, double alpha) {
    const double p = alpha + exponent_shift;
    // Nodes 1000 and 1 first, then nodes 2..999 in order, each term the power
    // times the weighted sine, added as it comes (vector_pow_sum: libm's
    // powers to the bit, the same roundings as this loop written out).
    const theta_nodes& nodes = tabled_nodes();
    double ends[2] = {1.0 + x, sin_step + x};  // node 1000: sine exactly 1
    vector_pow(ends, 2, p, ends);
    const double last = ends[0] * weight_end;
    const double first = ends[1] * node1_factor;
    double sum = first + last;
    sum = vector_pow_sum(nodes.sine, x, nodes.weighted, inner_nodes, p, sum);
    return sum;
}

double nfwg_kappa(double r, double rs, double kappa_s, double alpha) {
    const double x = r / rs;
    const double u = std::pow(x, 1.0 - alpha);
    const double theta = surfdens2(x, alpha);
    return (u * kappa_s) * theta;
}

double scmass(double y) {
    const double a = alpha_e;
    const double theta = surfdens2(y, a);
    return std::pow(y, 2.0 - a) * theta;
}

double nfwg_dpl(double r, double rs, double kappa_s, double alpha) {
    alpha_e = alpha;
    if (r == 0.0) return 0.0;
    const double f = (kappa_s + kappa_s) / r;
    const double b = r / rs;
    const double q = qromo(scmass, 0.0, b);
    return q * f;
}

}  // namespace tarvolin
