// Random integrals of the theta rule's range, for checking the vector pow
// against libm: the one generator that the test, vector_pow_check and
// vector_pow_search draw from, so that all three see the same distribution.
//
// An integral is 1000 powers (sin theta_k + x)^p over the rule's nodes, with
// log10 x uniform in [-7, 7] and p = alpha - 3, alpha uniform in [-5, 7];
// every odd-numbered integral has its alpha on the 0.01 grid of the tables.
// Header only: vector_pow_search does not link the library.
#ifndef TARVOLIN_TOOLS_VECTOR_POW_RANDOM_H
#define TARVOLIN_TOOLS_VECTOR_POW_RANDOM_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarvolin {

constexpr int rule_nodes = 1000;

// The rule's sines for nodes 1000, 1, 2 .. 999, formed as the rule forms them.
inline std::vector<double> rule_sines() {
    const double h = 1.57078 / 1000.0;
    std::vector<double> s = {1.0, std::sin(h)};
    double angle = h;
    for (int k = 2; k < rule_nodes; k++) {
        angle = angle + h;
        s.push_back(std::sin(angle));
    }
    return s;
}

// SplitMix64: a 64-bit generator that any seed starts well.
inline std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Uniform in [0, 1) on the 2^-53 grid.
inline double uniform(std::uint64_t& state) { return (splitmix(state) >> 11) * 0x1p-53; }

// The radius x and the exponent p of one integral.
struct random_integral {
    double x;
    double p;
};

// Integral number `c`, drawn from `state`.
inline random_integral draw_integral(std::uint64_t& state, std::int64_t c) {
    const double x = std::pow(10.0, -7.0 + 14.0 * uniform(state));
    double alpha = -5.0 + 12.0 * uniform(state);
    if (c % 2) alpha = std::floor(alpha * 100.0) * 0.01;
    return {x, alpha + (-3.0)};
}

}  // namespace tarvolin

#endif
