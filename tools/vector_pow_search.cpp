// vector_pow_search: bases and exponents of the theta rule's range whose
// powers lie nearest a rounding midpoint, the hard cases for a pow that must
// reproduce libm's rounding. Distances from binary128 powq (libquadmath, about
// 2^-59 ulp of a double); tools/check_vector_pow confirms them at 200 bits.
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

namespace {

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double uniform(std::uint64_t& state) { return (splitmix(state) >> 11) * 0x1p-53; }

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
    const double h = 1.57078 / 1000.0;
    std::vector<double> sines = {1.0, std::sin(h)};
    double angle = h;
    for (int k = 2; k < 1000; k++) {
        angle = angle + h;
        sines.push_back(std::sin(angle));
    }
#pragma omp parallel for schedule(dynamic, 16)
    for (long c = 0; c < pairs / 1000; c++) {
        std::uint64_t state = seed * 0x100000000ULL + static_cast<std::uint64_t>(c);
        const double x = std::pow(10.0, -7.0 + 14.0 * uniform(state));
        double alpha = -5.0 + 12.0 * uniform(state);
        if (c % 2) alpha = std::floor(alpha * 100.0) * 0.01;
        const double p = alpha + (-3.0);
        for (double s : sines) {
            const double u = s + x;
            const double d = midpoint_distance(u, p);
            if (d < 0x1p-16 || std::fabs(d - 0.021484375) < 0.0005) {
#pragma omp critical
                std::printf("%a %a %.9g\n", u, p, d);
            }
        }
    }
    return 0;
}
