// The vector pow against libm's pow, bit for bit: random pairs of the theta
// rule's range, the built-in check set, special inputs, partial blocks, the
// forced libm path and the choice of path. Every reference value is libm's pow
// itself, called here on the same arguments.
#include "vector_pow.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "text.h"
#include "vector_pow_random.h"

using namespace tarvolin;

namespace {

const pow_path simd_paths[] = {pow_path::avx2, pow_path::avx512};

// Compares out[k] with libm's pow(u[k], p); returns the number of differences
// and reports the first few with their distance in ulps.
int count_differences(const std::vector<double>& u, double p, const std::vector<double>& out, pow_path path) {
    int differ = 0;
    for (std::size_t k = 0; k < u.size(); k++) {
        const double want = std::pow(u[k], p);
        if (bits_of(want) != bits_of(out[k])) {
            if (differ++ < 5) {
                ADD_FAILURE() << pow_path_name(path) << ": pow(" << strprintf("%a", u[k]) << ", " << strprintf("%a", p)
                              << ") libm " << strprintf("%a", want) << ", got " << strprintf("%a", out[k]) << " ("
                              << ulps_between(want, out[k]) << " ulp)";
            }
        }
    }
    return differ;
}

// 10^6 pairs: 1000 integrals, each of one exponent p = alpha - 3 with alpha
// uniform in [-5, 7] (every other one on the 0.01 grid of the tables), over
// the rule's 1000 bases sin(theta) + x with log10 x uniform in [-7, 7]. The
// share of lanes left to libm must be near the 4.3% that the acceptance limit
// implies (twice 0.0215 ulp around each midpoint), or the path proves nothing.
TEST(VectorPow, RandomPairsOfTheRulesRangeEqualLibm) {
    const std::vector<double> sines = rule_sines();
    for (pow_path path : simd_paths) {
        if (!pow_path_available(path)) {
            std::printf("%s not available on this CPU\n", pow_path_name(path));
            continue;
        }
        std::uint64_t state = 20261221;
        std::size_t fallbacks = 0, pairs = 0;
        int differ = 0;
        for (int c = 0; c < 1000; c++) {
            const random_integral r = draw_integral(state, c);
            std::vector<double> u(sines.size()), out(sines.size());
            for (std::size_t k = 0; k < sines.size(); k++) u[k] = sines[k] + r.x;
            fallbacks += vector_pow_on(path, u.data(), u.size(), r.p, out.data());
            pairs += u.size();
            differ += count_differences(u, r.p, out, path);
        }
        EXPECT_EQ(differ, 0) << pow_path_name(path);
        const double rate = static_cast<double>(fallbacks) / pairs;
        EXPECT_GT(rate, 0.03) << pow_path_name(path);
        EXPECT_LT(rate, 0.06) << pow_path_name(path);
    }
}

// The built-in set holds powers within 1e-7 ulp of a midpoint, where only libm
// can say which way it rounds, and powers just beyond the acceptance limit.
TEST(VectorPow, CheckPairsEqualLibm) {
    const std::vector<pow_pair>& pairs = vector_pow_check_pairs();
    ASSERT_GE(pairs.size(), 50u);
    for (pow_path path : simd_paths) {
        if (!pow_path_available(path)) continue;
        EXPECT_EQ(vector_pow_mismatches(path, pairs), 0u) << pow_path_name(path);
        std::size_t fallbacks = 0;
        for (const pow_pair& pair : pairs) {
            double y;
            fallbacks += vector_pow_on(path, &pair.u, 1, pair.p, &y);
        }
        // Some go to libm (the near-midpoint ones), some not (those beyond the limit).
        EXPECT_GT(fallbacks, 0u) << pow_path_name(path);
        EXPECT_LT(fallbacks, pairs.size()) << pow_path_name(path);
    }
}

// Inputs outside the proven domain go to libm lane by lane, among ordinary
// lanes that stay on the vector path.
TEST(VectorPow, SpecialInputsGoToLibm) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct special {
        double u, p;
        const char* what;
    };
    const special cases[] = {
        {0.0, -2.5, "zero base"},
        {-0.0, 3.0, "negative zero base"},
        {-2.0, 3.0, "negative base, integer exponent"},
        {-2.0, 0.5, "negative base"},
        {0x1p-1074, -0.5, "subnormal base"},
        {0x1.ffffp-1023, 1.5, "largest subnormals"},
        {inf, -1.5, "infinite base"},
        {-inf, 3.0, "negative infinite base"},
        {nan, 2.0, "NaN base"},
        {1.0, 0.75, "base one"},
        {1e300, 3.0, "overflow"},
        {1e-300, 1.1, "subnormal result"},
        {1e-300, 2.0, "underflow"},
        {2.0, 1023.5, "exponent beyond the proven range"},
        {0x1p+700, 1.0, "result beyond the reduction range"},
        {4.0, 0.5, "exact power of two"},
        {0x1.8p+0, 2.0, "exact result"},
        {0x1.0000001p+0, 2.0, "exact midpoint result"},
    };
    const double ordinary = 1.7;
    for (pow_path path : simd_paths) {
        if (!pow_path_available(path)) continue;
        for (const special& s : cases) {
            std::vector<double> u(11, ordinary), out(11);
            u[5] = s.u;
            vector_pow_on(path, u.data(), u.size(), s.p, out.data());
            EXPECT_EQ(bits_of(out[5]), bits_of(std::pow(s.u, s.p)))
                << pow_path_name(path) << ", " << s.what << ": got " << strprintf("%a", out[5]);
            EXPECT_EQ(bits_of(out[0]), bits_of(std::pow(ordinary, s.p))) << pow_path_name(path) << ", " << s.what;
        }
        // Exponents outside the proven domain send every lane to libm.
        for (double p : {0.0, -0.0, nan, inf, -inf, 16.5, -17.0, -1e6}) {
            const std::vector<double> u = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};
            std::vector<double> out(u.size());
            EXPECT_EQ(vector_pow_on(path, u.data(), u.size(), p, out.data()), u.size())
                << pow_path_name(path) << ", p = " << p;
            EXPECT_EQ(count_differences(u, p, out, path), 0);
        }
    }
}

// Every length up to a few blocks, and in place: the padding of the last block
// must not leak, and the bases must be read before they are overwritten.
TEST(VectorPow, PartialBlocksAndInPlace) {
    const double p = -1.37;
    for (pow_path path : {pow_path::libm, pow_path::avx2, pow_path::avx512}) {
        if (!pow_path_available(path)) continue;
        for (std::size_t n = 0; n <= 25; n++) {
            std::vector<double> u(n), out(n + 1, -7.0);
            for (std::size_t k = 0; k < n; k++) u[k] = 0.01 + 1.234 * k;
            vector_pow_on(path, u.data(), n, p, out.data());
            EXPECT_EQ(bits_of(out[n]), bits_of(-7.0)) << "wrote past the end, n = " << n;
            out.resize(n);
            EXPECT_EQ(count_differences(u, p, out, path), 0) << "n = " << n;
            std::vector<double> inplace = u;
            vector_pow_on(path, inplace.data(), n, p, inplace.data());
            EXPECT_EQ(count_differences(u, p, inplace, path), 0) << "in place, n = " << n;
        }
    }
}

// The rule's sum written out: what vector_pow_sum_on must give bit for bit.
double sum_as_written(const std::vector<double>& base, double x, const std::vector<double>& weight, std::size_t n,
                      double p, double sum) {
    for (std::size_t k = 0; k < n; k++) sum = std::pow(base[k] + x, p) * weight[k] + sum;
    return sum;
}

// The fused sum against the loop on every path: random integrals of the rule's
// range at every length that ends a register or a chunk early, and integrals
// whose bases or weights leave the proven domain in single lanes.
TEST(VectorPow, SumOfWeightedPowersIsTheRulesLoop) {
    const std::vector<double> all_sines = rule_sines();
    const std::vector<double> sines(all_sines.begin() + 2, all_sines.end());  // nodes 2 .. 999
    std::vector<double> weights(sines.size());
    for (std::size_t k = 0; k < sines.size(); k++) weights[k] = sines[k] * (k % 2 ? 0x1.128381f1ced69p-9 : 0x1.128381f1ced69p-10);
    const std::size_t lengths[] = {0, 1, 2, 3, 5, 8, 13, 255, 256, 257, 511, 513, 998};
    for (pow_path path : {pow_path::libm, pow_path::avx2, pow_path::avx512}) {
        if (!pow_path_available(path)) continue;
        std::uint64_t state = 1221;
        int differ = 0;
        for (int c = 0; c < 400; c++) {
            const random_integral r = draw_integral(state, c);
            const std::size_t n = c < 13 * 4 ? lengths[c % 13] : sines.size();
            const double start = c % 3 ? 0.0 : 1.0 / (c + 1);
            const double want = sum_as_written(sines, r.x, weights, n, r.p, start);
            const double got = vector_pow_sum_on(path, sines.data(), r.x, weights.data(), n, r.p, start);
            if (bits_of(got) != bits_of(want) && differ++ < 5) {
                ADD_FAILURE() << pow_path_name(path) << ": x " << strprintf("%a", r.x) << ", p " << strprintf("%a", r.p)
                              << ", n " << n << ": loop " << strprintf("%a", want) << ", got " << strprintf("%a", got);
            }
        }
        EXPECT_EQ(differ, 0) << pow_path_name(path);

        // One odd lane per case, in the middle of a register, the rest ordinary.
        const double inf = std::numeric_limits<double>::infinity();
        struct odd_lane {
            double base, x, weight, p;
            const char* what;
        };
        const odd_lane cases[] = {
            {-0.25, 0.25, 1.0, -2.5, "base + x is zero"},
            {-0.75, 0.25, 1.0, -2.0, "base + x is negative"},
            {inf, 0.5, 1.0, -1.5, "infinite base"},
            {0x1p-1060, 0.0, 1.0, -0.5, "subnormal base"},
            {0.5, 0.5, 0.0, -1.2, "zero weight"},
            {1e-300, 0.0, 1.0, 2.0, "power underflows"},
            {0.5, 0.25, 1.0, 9.0, "exponent beyond the proven range"},
            {0.5, 0.25, 1.0, 0.0, "zero exponent"},
        };
        for (const odd_lane& o : cases) {
            std::vector<double> base(37, 0.3), weight(37, 0.125);
            base[18] = o.base;
            weight[18] = o.weight;
            for (std::size_t k = 0; k < base.size(); k++) base[k] = k == 18 ? base[k] : base[k] + 0.01 * k - o.x;
            const double want = sum_as_written(base, o.x, weight, base.size(), o.p, 0.0);
            const double got = vector_pow_sum_on(path, base.data(), o.x, weight.data(), base.size(), o.p, 0.0);
            EXPECT_EQ(bits_of(got), bits_of(want))
                << pow_path_name(path) << ", " << o.what << ": loop " << strprintf("%a", want) << ", got "
                << strprintf("%a", got);
        }
    }
}

TEST(VectorPow, LibmPathIsLibmForEveryLane) {
    const std::vector<double> u = {0.3, 1.0, 2.0, 1e7, 0x1.9bc537d1d21b9p-10};
    std::vector<double> out(u.size());
    EXPECT_EQ(vector_pow_on(pow_path::libm, u.data(), u.size(), -2.25, out.data()), u.size());
    EXPECT_EQ(count_differences(u, -2.25, out, pow_path::libm), 0);
}

TEST(VectorPow, PathChoice) {
    std::string warning;
    EXPECT_EQ(select_pow_path("libm", warning), pow_path::libm);
    EXPECT_EQ(warning, "");

    const pow_path widest = pow_path_available(pow_path::avx512) ? pow_path::avx512
                            : pow_path_available(pow_path::avx2) ? pow_path::avx2
                                                                 : pow_path::libm;
    for (const char* setting : {static_cast<const char*>(nullptr), "", "auto"}) {
        EXPECT_EQ(select_pow_path(setting, warning), widest) << (setting ? setting : "(unset)");
        EXPECT_EQ(warning, "");
    }
    for (pow_path path : simd_paths) {
        const pow_path got = select_pow_path(pow_path_name(path), warning);
        if (pow_path_available(path)) {
            EXPECT_EQ(got, path);
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_EQ(got, pow_path::libm);
            EXPECT_EQ(warning, std::string("tarvolin: TARVOLIN_POW=") + pow_path_name(path) +
                                   ": this CPU cannot run it; using libm pow");
        }
    }
    EXPECT_EQ(select_pow_path("sse", warning), pow_path::libm);
    EXPECT_EQ(warning, "tarvolin: TARVOLIN_POW=sse is not one of libm, avx2, avx512, auto; using libm pow");
}

// The whole program under both settings: the same table bytes, and no warning.
TEST(VectorPow, ProgramWritesTheSameTableWithLibm) {
    const std::string dir = make_temp_dir();
    run_program({"/bin/mkdir", dir + "/table_src"}, dir);
    write_file(dir + "/grid.par", "-0.7 2.9 0.9 1e-5 1e5 100.0\n");
    std::string tables[2];
    const char* settings[2] = {"TARVOLIN_POW=libm", "TARVOLIN_POW"};
    for (int s = 0; s < 2; s++) {
        const run_result r = run_program({TARVOLIN_TAB_BIN, "grid.par"}, dir,
                                         {std::string("TARVOLIN_DIR=") + dir, settings[s], "OMP_NUM_THREADS=2"});
        EXPECT_EQ(r.status, 0) << settings[s] << ": " << r.err;
        EXPECT_EQ(r.err, "") << settings[s];
        tables[s] = read_file(dir + "/table_src/tarvolin.tab");
    }
    EXPECT_GT(tables[0].size(), 64u);
    EXPECT_TRUE(tables[0] == tables[1]) << "the vector path changed the table";
    remove_tree(dir);
}

}  // namespace
