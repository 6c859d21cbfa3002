// Values per second of table_lookup over a real table (by default the accurate
// default table, table_src/tarvolin_accurate.tab: make accurate), at distinct
// points spread uniformly in alpha and log x over the whole grid, each point
// once per round:
//   scalar calls    t.kappa(x, alpha) in a loop;
//   vectorised      t.evaluate on each path this CPU has (the vectorised
//                   forms use the process's, simd_path.h);
//   at 256 slopes   the same points regrouped as 256 lenses of 4096 radii each,
//                   through the vectorised form and through slope_lookup
//                   (at_slope counted).
// Every case runs once per round, in an order that rotates from round to
// round; printed are the median rate over the rounds and its spread (lowest
// and highest). Times are the thread's CPU time, so that on a shared machine
// the time the thread waits for its core is not counted (a busy sibling
// hyperthread still slows it). Run it pinned to one core: taskset -c 3
// lookup_bench.
//
//   lookup_bench [--rounds N] [--tsv] [TABLE]
//
// --tsv prints one line per case and round (name, values per second) for
// bench/lookup_versus, which runs this file built against an earlier library
// (LOOKUP_BENCH_BASELINE: the cases that library has) beside the current one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include "read_bin.h"
#include "table_lookup.h"

using namespace tarvolin;

namespace {

constexpr size_t points = size_t{1} << 20;
constexpr size_t slopes = 256;

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct bench_case {
    std::string name;
    std::function<void()> run;
};

double checksum(const std::vector<double>& v) {
    double s = 0.0;
    for (double d : v) s += std::isfinite(d) ? d : 0.0;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    bool tsv = false;
    std::string path = "table_src/tarvolin_accurate.tab";
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--tsv")) {
            tsv = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: lookup_bench [--rounds N] [--tsv] [TABLE]\n");
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (rounds < 1) {
        std::fprintf(stderr, "lookup_bench: --rounds must be at least 1\n");
        return 2;
    }
    std::vector<table_record> records;
    if (read_bin_path(path.c_str(), records) < 0) {
        std::fprintf(stderr, "lookup_bench: cannot read %s (make accurate writes the default one)\n", path.c_str());
        return 1;
    }
    std::string error;
    const std::optional<table_lookup> t = table_lookup::of(std::move(records), error);
    if (!t) {
        std::fprintf(stderr, "lookup_bench: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }

    // Distinct points over the whole grid; the lens points are the same
    // radii, 4096 to each of 256 distinct slopes.
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> a(t->alpha_min(), t->alpha_max()),
        lx(std::log(t->x_min()), std::log(t->x_max()));
    std::vector<double> x(points), alpha(points), lens_alpha(points), lens_slope(slopes), out(points);
    for (size_t i = 0; i < points; i++) {
        x[i] = std::exp(lx(rng));
        alpha[i] = a(rng);
    }
    for (size_t s = 0; s < slopes; s++) lens_slope[s] = a(rng);
    const size_t per_lens = points / slopes;
    for (size_t i = 0; i < points; i++) lens_alpha[i] = lens_slope[i / per_lens];

    std::vector<bench_case> cases;
    cases.push_back({"scalar calls, kappa", [&] {
                         for (size_t i = 0; i < points; i++) out[i] = t->kappa(x[i], alpha[i]);
                     }});
    cases.push_back({"scalar calls, mass", [&] {
                         for (size_t i = 0; i < points; i++) out[i] = t->mass(x[i], alpha[i]);
                     }});
#ifdef LOOKUP_BENCH_BASELINE
    cases.push_back({"vectorised, kappa", [&] { t->kappa(x.data(), alpha.data(), points, out.data()); }});
    cases.push_back({"vectorised, mass", [&] { t->mass(x.data(), alpha.data(), points, out.data()); }});
    cases.push_back({"vectorised at 256 slopes, kappa",
                     [&] { t->kappa(x.data(), lens_alpha.data(), points, out.data()); }});
    cases.push_back({"vectorised at 256 slopes, mass",
                     [&] { t->mass(x.data(), lens_alpha.data(), points, out.data()); }});
#else
    const lookup_quantity quantities[2] = {lookup_quantity::kappa, lookup_quantity::mass};
    const char* quantity_names[2] = {"kappa", "mass"};
    for (simd_path p : {simd_path::portable, simd_path::avx2, simd_path::avx512}) {
        if (!simd_path_available(p)) continue;
        for (int q = 0; q < 2; q++) {
            const std::string label =
                p == simd_process_path() ? "vectorised, " : "vectorised " + std::string(simd_path_name(p)) + ", ";
            cases.push_back({label + quantity_names[q], [&, p, q] {
                                 t->evaluate(p, quantities[q], {x.data(), 1, alpha.data(), 1, points, out.data()});
                             }});
        }
    }
    for (int q = 0; q < 2; q++) {
        cases.push_back({std::string("vectorised at 256 slopes, ") + quantity_names[q], [&, q] {
                             t->evaluate(quantities[q], {x.data(), 1, lens_alpha.data(), 1, points, out.data()});
                         }});
        cases.push_back({std::string("slope_lookup at 256 slopes, ") + quantity_names[q], [&, q] {
                             for (size_t s = 0; s < slopes; s++) {
                                 lookup_status status;
                                 const std::optional<slope_lookup> at = t->at_slope(lens_slope[s], status);
                                 at->evaluate(simd_process_path(), quantities[q], x.data() + s * per_lens, 1,
                                              per_lens, out.data() + s * per_lens);
                             }
                         }});
    }
#endif

    std::vector<std::vector<double>> rate(cases.size());
    double sink = 0.0;
    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < cases.size(); k++) {
            const size_t c = (k + static_cast<size_t>(r)) % cases.size();
            const double start = cpu_seconds();
            cases[c].run();
            const double took = cpu_seconds() - start;
            sink += checksum(out);
            rate[c].push_back(static_cast<double>(points) / took);
            if (tsv) std::printf("%s\t%.6g\n", cases[c].name.c_str(), rate[c].back());
        }
    }
    if (tsv) return sink == 0.0 ? 1 : 0;
    std::printf("%s: %lld slopes x %lld radii; %zu distinct points, %d rounds\n", path.c_str(),
                static_cast<long long>(t->alpha_count()), static_cast<long long>(t->x_count()), points, rounds);
#ifndef LOOKUP_BENCH_BASELINE
    std::printf("the process's path: %s\n", simd_path_name(simd_process_path()));
#endif
    std::printf("%-40s %14s %24s\n", "case", "median", "lowest - highest");
    for (size_t c = 0; c < cases.size(); c++) {
        std::vector<double> v = rate[c];
        std::sort(v.begin(), v.end());
        std::printf("%-40s %9.3g /s   %9.3g - %9.3g /s\n", cases[c].name.c_str(), v[v.size() / 2], v.front(),
                    v.back());
    }
    return sink == 0.0 ? 1 : 0;
}
