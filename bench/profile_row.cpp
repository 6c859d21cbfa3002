// The true profile's rows as a table run computes them: gnfw_row, kappa and
// mass at each of the default grid's 721 radii (0.001 to 1000 by the factor
// 1.0193734859), on `rows` distinct slopes spread over 0 to 2.9, each row once
// per round; beside it, interleaved in the same rounds, gnfw_potential_row on
// the same rows and the scalar gnfw_potential radius by radius. The figure is
// the median over rounds of radii per second with its spread. The path is the
// process's (TARVOLIN_SIMD).
//
//   taskset -c 2 build/release/bench/profile_row [rounds] [rows]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gnfw.h"
#include "gnfw_potential.h"
#include "interleave.h"
#include "simd_path.h"

using namespace tarvolin;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 30;
    std::vector<double> x;
    for (double v = 0.001; x.size() < 721; v = v * 1.0193734859) x.push_back(v);
    std::vector<double> slopes;
    for (int k = 0; k < rows; k++) slopes.push_back(2.9 * k / (rows > 1 ? rows - 1 : 1));
    std::vector<double> kappa(x.size()), mass(x.size()), psi(x.size());
    const std::vector<bench::contender> contenders = {
        {"row",
         [&] {
             double acc = 0.0;
             for (double alpha : slopes) {
                 gnfw_row(alpha, x.data(), x.size(), kappa.data(), mass.data());
                 acc += kappa[360] + mass[360];
             }
             return acc;
         }},
        {"potential row",
         [&] {
             double acc = 0.0;
             for (double alpha : slopes) {
                 gnfw_potential_row(alpha, x.data(), x.size(), psi.data());
                 acc += psi[360];
             }
             return acc;
         }},
        {"potential, scalar",
         [&] {
             double acc = 0.0;
             for (double alpha : slopes) {
                 for (double xi : x) acc += gnfw_potential(xi, alpha);
             }
             return acc;
         }},
    };
    const bench::timings t = bench::interleave(contenders, rounds);
    const double radii = static_cast<double>(rows) * x.size();
    // The first line's form is what bench/against reads.
    const bench::spread s = bench::spread_of(t.seconds[0]);
    std::printf("gnfw_row, kappa and mass, %d slopes x %zu radii, path %s, %d rounds:\n", rows, x.size(),
                simd_path_name(simd_process_path()), rounds);
    std::printf("  %.3f million radii/s (%.3f .. %.3f)\n", radii / s.median * 1e-6, radii / s.high * 1e-6,
                radii / s.low * 1e-6);
    const char* labels[] = {"gnfw_potential_row", "gnfw_potential, one radius a call"};
    for (size_t c = 1; c < contenders.size(); c++) {
        const bench::spread p = bench::spread_of(t.seconds[c]);
        std::printf("%s: %.3f million radii/s (%.3f .. %.3f)\n", labels[c - 1], radii / p.median * 1e-6,
                    radii / p.high * 1e-6, radii / p.low * 1e-6);
    }
    return 0;
}
