// vector_pow_search: bases and exponents of the theta rule's range whose
// powers lie nearest a rounding midpoint, the hard cases for a pow that must
// reproduce libm's rounding. Distances from binary128 powq (libquadmath, about
// 2^-59 ulp of a double); src/rule/vector_pow/tools/check_vector_pow confirms them at 200 bits.
//
//   vector_pow_search N SEED   looks at N random pairs (drawn as in
//                              vector_pow_check) and prints, one per line,
//                              "u p distance" (hex, hex, ulps) for the pairs
//                              within 2^-16 ulp of a midpoint, and for those
//                              within 0.0005 ulp of the vector pow's acceptance
//                              limit, 0.021484375 ulp from a midpoint.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <quadmath.h>

#include "vector_pow_random.h"

using namespace tarvolin;

namespace {

// Distance of the exact power from the nearest midpoint of doubles, in ulps
// of the power's binade.
double midpoint_distance(double u, double p) {
    const __float128 y = powq(static_cast<__float128>(u), static_cast<__float128>(p));
    const double r = static_cast<double>(y);
    int e;
    std::frexp(r, &e);
    const __float128 ulp = ldexpq(static_cast<__float128>(1.0), e - 53);
    double frac = static_cast<double>((y - static_cast<__float128>(r)) / ulp);
    return 0.5 - std::fabs(frac);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vector_pow_search PAIRS SEED\n");
        return 2;
    }
    const long pairs = std::atol(argv[1]);
    const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    const std::vector<double> sines = rule_sines();
#pragma omp parallel for schedule(dynamic, 16)
    for (long c = 0; c < pairs / 1000; c++) {
        std::uint64_t state = seed * 0x100000000ULL + static_cast<std::uint64_t>(c);
        const random_integral r = draw_integral(state, c);
        const double p = r.p;
        for (double s : sines) {
            const double u = s + r.x;
            const double d = midpoint_distance(u, p);
            if (d < 0x1p-16 || std::fabs(d - 0.021484375) < 0.0005) {
#pragma omp critical
                std::printf("%a %a %.9g\n", u, p, d);
            }
        }
    }
    return 0;
}
