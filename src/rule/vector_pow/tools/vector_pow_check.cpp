// vector_pow_check: the vector pow against libm's pow on many pairs of the
// theta rule's range, on every core; run by src/rule/vector_pow/tools/check_vector_pow.
//
//   vector_pow_check random N     N pairs: integrals of 1000 powers, each of one
//                                 exponent p = alpha - 3, alpha uniform in [-5, 7]
//                                 (every other integral on the 0.01 grid), and the
//                                 rule's bases sin(theta) + x, log10 x uniform in
//                                 [-7, 7]
//   vector_pow_check table PAR    every theta integral of the table PAR describes
//                                 (the convergence's and the deflection's), for
//                                 the fallback rate of a real run
//
// For each SIMD path this CPU has: pairs, mismatches (must be 0) and the share
// of lanes taken from libm. Exit status 0 when no pair differs.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <omp.h>

#include "e_nfwg.h"
#include "qromo.h"
#include "vector_pow.h"
#include "vector_pow_random.h"

using namespace tarvolin;

namespace {

constexpr int nodes = rule_nodes;

struct tally {
    std::uint64_t pairs = 0, mismatches = 0, fallbacks = 0;
};

// One integral's powers on `path` against libm.
void check_integral(simd_path path, const std::vector<double>& sines, double x, double p, tally& t) {
    double u[nodes], got[nodes];
    for (int k = 0; k < nodes; k++) u[k] = sines[k] + x;
    t.fallbacks += vector_pow_on(path, u, nodes, p, got);
    for (int k = 0; k < nodes; k++) {
        const double want = std::pow(u[k], p);
        if (std::memcmp(&want, &got[k], sizeof want) != 0) {
            if (t.mismatches < 10) {
#pragma omp critical
                std::fprintf(stderr, "mismatch %s: pow(%a, %a) = %a, got %a\n", simd_path_name(path), u[k], p,
                             want, got[k]);
            }
            t.mismatches++;
        }
    }
    t.pairs += nodes;
}

tally run_random(simd_path path, std::uint64_t integrals) {
    const std::vector<double> sines = rule_sines();
    tally total;
#pragma omp parallel
    {
        tally t;
#pragma omp for schedule(dynamic, 64)
        for (std::int64_t c = 0; c < static_cast<std::int64_t>(integrals); c++) {
            std::uint64_t state = 0x5eed0000ULL + static_cast<std::uint64_t>(c);
            const random_integral r = draw_integral(state, c);
            check_integral(path, sines, r.x, r.p, t);
        }
#pragma omp critical
        {
            total.pairs += t.pairs;
            total.mismatches += t.mismatches;
            total.fallbacks += t.fallbacks;
        }
    }
    return total;
}

// Radii at which the deflection integral evaluates the theta integral, by
// running the integrator on an integrand that records its abscissae.
thread_local std::vector<double>* recorded = nullptr;
double recording_integrand(double y) {
    recorded->push_back(y);
    return scmass(y);
}

bool read_grid(const char* file, double g[6]) {
    FILE* f = std::fopen(file, "r");
    if (!f) return false;
    char line[200];
    while (std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "%lf %lf %lf %lf %lf %lf", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
    }
    std::fclose(f);
    return true;
}

tally run_table(simd_path path, const double g[6]) {
    const std::vector<double> sines = rule_sines();
    const std::int64_t n_alpha = static_cast<std::int64_t>((g[1] - g[0]) / g[2] + 1.01);
    const std::int64_t n_x = static_cast<std::int64_t>(std::log(g[4] / g[3]) / std::log(g[5]) + 1.01);
    tally total;
#pragma omp parallel
    {
        tally t;
        std::vector<double> radii;
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < n_alpha; i++) {
            double alpha = g[0];
            for (std::int64_t k = 0; k < i; k++) alpha = alpha + g[2];
            double x = g[3];
            for (std::int64_t j = 0; j < n_x; j++) {
                radii.assign(1, x);
                recorded = &radii;
                nfwg_dpl(x, 1.0, 1.0, alpha);  // sets the slope for scmass
                if (x != 0.0) qromo(recording_integrand, 0.0, x);
                recorded = nullptr;
                for (double y : radii) check_integral(path, sines, y, alpha + (-3.0), t);
                x = x * g[5];
            }
        }
#pragma omp critical
        {
            total.pairs += t.pairs;
            total.mismatches += t.mismatches;
            total.fallbacks += t.fallbacks;
        }
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "random") && std::strcmp(argv[1], "table"))) {
        std::fprintf(stderr, "usage: vector_pow_check random PAIRS | table PARFILE\n");
        return 2;
    }
    double grid[6] = {0, 0, 0, 0, 0, 0};
    std::uint64_t integrals = 0;
    if (!std::strcmp(argv[1], "random")) {
        integrals = std::strtoull(argv[2], nullptr, 10) / nodes;
    } else if (!read_grid(argv[2], grid)) {
        std::fprintf(stderr, "vector_pow_check: cannot read %s\n", argv[2]);
        return 2;
    }
    std::printf("threads: %d\n", omp_get_max_threads());
    bool clean = true;
    for (simd_path path : {simd_path::avx2, simd_path::avx512}) {
        if (!simd_path_available(path)) {
            std::printf("%s: not available on this CPU\n", simd_path_name(path));
            continue;
        }
        const double start = omp_get_wtime();
        const tally t = integrals ? run_random(path, integrals) : run_table(path, grid);
        std::printf("%s: %" PRIu64 " pairs, %" PRIu64 " mismatches, %" PRIu64 " from libm (%.3f%%), %.1f s\n",
                    simd_path_name(path), t.pairs, t.mismatches, t.fallbacks,
                    t.pairs ? 100.0 * t.fallbacks / t.pairs : 0.0, omp_get_wtime() - start);
        std::fflush(stdout);
        clean = clean && t.mismatches == 0;
    }
    return clean ? 0 : 1;
}
