// Fixed work for counting instructions under callgrind, which unlike a timer
// gives the same figure on a busy machine: `instructions MODE` does, 20 times,
// one table node (node), the 82,000 pow calls of one node on its inputs
// (floor), or the node's 82 theta integrals by the rule as written (literal);
// `none` does only the set-up, to be subtracted.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "e_nfwg.h"
#include "literal_rule.h"

using namespace tarvolin;

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "none";
    const double x = 0.7, alpha = 1.3;
    const int repeats = 20;
    std::vector<double> radii = {x};  // the convergence's radius, then the deflection's 81 samples
    for (int k = 0; k < 81; k++) radii.push_back(x * (k + 0.5) / 81.0);
    std::vector<double> bases;
    for (double y : radii) {
        for (int k = 0; k < 1000; k++) bases.push_back(std::sin(0.0015707800000000001 * (k + 1)) + y);
    }
    surfdens2(1.0, 1.0);  // forms the tabled sines outside the counted work
    volatile double sink = 0.0;
    for (int r = 0; r < repeats; r++) {
        if (!std::strcmp(mode, "node")) {
            sink = sink + nfwg_kappa(x, 1.0, 1.0, alpha);
            sink = sink + nfwg_dpl(x, 1.0, 1.0, alpha) * x;
        } else if (!std::strcmp(mode, "floor")) {
            double acc = 0.0;
            for (double b : bases) acc += std::pow(b, alpha - 3.0);
            sink = sink + acc;
        } else if (!std::strcmp(mode, "literal")) {
            for (double y : radii) sink = sink + literal_surfdens2(y, alpha);
        }
    }
    std::printf("%d\n", repeats);
    return 0;
}
