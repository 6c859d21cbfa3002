// What the C++ code computes, for the Python package's tests and benchmark to
// compare with:
//
//   python_reference accurate         stdin "x alpha" lines; prints gnfw_kappa,
//                                     gnfw_mass and gnfw_deflection
//   python_reference lookup TABLE     stdin "x alpha" lines; prints the lookup's
//                                     kappa, mass and deflection (nan outside)
//   python_reference read_bin TABLE   loads TABLE with read_bin_path; prints
//                                     "records N" or "refused", exit 0 or 1
//   python_reference time TABLE FILE [RUNS]
//                                     points per second of gnfw_kappa and of
//                                     the lookup's vectorised kappa, one core,
//                                     at the points in FILE: n doubles x, then
//                                     n doubles alpha, native byte order; the
//                                     best of RUNS runs (5 by default)
//
// Values are printed with %a, so the comparison is of bit patterns.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gnfw.h"
#include "read_bin.h"
#include "table_lookup.h"

using namespace tarvolin;

namespace {

int usage() {
    std::fprintf(stderr, "usage: python_reference accurate | lookup TABLE | read_bin TABLE | time TABLE POINTS [RUNS]\n");
    return 2;
}

std::optional<table_lookup> lookup_of(const char* path) {
    // read_bin's "Finished reading ..." line comes before the values.
    std::vector<table_record> records;
    if (read_bin_path(path, records) < 0) return std::nullopt;
    std::string error;
    std::optional<table_lookup> l = table_lookup::of(std::move(records), error);
    if (!l) std::fprintf(stderr, "ERROR: table %s: %s\n", path, error.c_str());
    return l;
}

template <class F>
int each_point(F f) {
    double x, alpha;
    while (std::scanf("%lf %lf", &x, &alpha) == 2) f(x, alpha);
    return 0;
}

// The benchmark's points, as bench_python.py writes them.
bool read_points(const char* path, std::vector<double>& x, std::vector<double>& alpha) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<double> all;
    double buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, sizeof(double), 4096, f)) > 0) all.insert(all.end(), buffer, buffer + got);
    std::fclose(f);
    if (all.empty() || all.size() % 2) return false;
    x.assign(all.begin(), all.begin() + all.size() / 2);
    alpha.assign(all.begin() + all.size() / 2, all.end());
    return true;
}

template <class F>
double points_per_second(size_t n, int runs, F f) {
    // The best of the runs: the machine is shared.
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        if (n / dt.count() > best) best = n / dt.count();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "accurate" && argc == 2) {
        return each_point([](double x, double alpha) {
            std::printf("%a %a %a\n", gnfw_kappa(x, alpha), gnfw_mass(x, alpha), gnfw_deflection(x, alpha));
        });
    }
    if (mode == "read_bin" && argc == 3) {
        std::vector<table_record> records;
        const int count = read_bin_path(argv[2], records);
        if (count < 0) {
            std::printf("refused\n");
            return 1;
        }
        std::printf("records %d\n", count);
        return 0;
    }
    if ((mode == "lookup" && argc == 3) || (mode == "time" && (argc == 4 || argc == 5))) {
        const std::optional<table_lookup> l = lookup_of(argv[2]);
        if (!l) return 1;
        if (mode == "lookup") {
            return each_point([&l](double x, double alpha) {
                std::printf("%a %a %a\n", l->kappa(x, alpha), l->mass(x, alpha), l->deflection(x, alpha));
            });
        }
        std::vector<double> x, alpha;
        if (!read_points(argv[3], x, alpha)) {
            std::fprintf(stderr, "ERROR: cannot read the points in %s\n", argv[3]);
            return 1;
        }
        const int runs = argc == 5 ? std::atoi(argv[4]) : 5;
        if (runs < 1) return usage();
        const size_t n = x.size();
        std::vector<double> out(n);
        volatile double sink = 0;  // keeps the timed work
        const double lookup_rate = points_per_second(n, runs, [&] {
            l->kappa(x.data(), alpha.data(), n, out.data());
            sink = sink + out[n / 2];
        });
        const double accurate_rate = points_per_second(n, runs, [&] {
            for (size_t i = 0; i < n; ++i) out[i] = gnfw_kappa(x[i], alpha[i]);
            sink = sink + out[n / 2];
        });
        std::printf("lookup kappa %.6g points/s\naccurate kappa %.6g points/s\n", lookup_rate, accurate_rate);
        return 0;
    }
    return usage();
}
