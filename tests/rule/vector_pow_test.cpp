// The vector pow against libm's pow, bit for bit: random pairs of the theta
// rule's range, the built-in check set, powers near a rounding midpoint, lanes
// at the domain's limits, special inputs, partial blocks, the forced libm path,
// the choice of path and its self-check. Every reference value is libm's pow
// itself, called here on the same arguments. Each test of a path runs once per
// path, and is skipped on a path this CPU cannot run.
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

const simd_path simd_paths[] = {simd_path::avx2, simd_path::avx512};

// A path of the vector pow as a test's parameter. On a path this CPU cannot
// run, the test is skipped and says so.
class PowPath : public ::testing::TestWithParam<simd_path> {
protected:
    void SetUp() override {
        if (!simd_path_available(GetParam())) GTEST_SKIP() << simd_path_name(GetParam()) << " is not available on this CPU";
    }
    simd_path path() const { return GetParam(); }
};

// Tests of the SIMD paths, and tests that every path, libm's too, must pass.
class SimdPath : public PowPath {};
class AnyPath : public PowPath {};

}  // namespace

namespace tarvolin {
// A path in gtest's messages: its name.
void PrintTo(simd_path path, std::ostream* os) { *os << simd_path_name(path); }
}  // namespace tarvolin

namespace {

std::string path_name(const ::testing::TestParamInfo<simd_path>& info) { return simd_path_name(info.param); }

INSTANTIATE_TEST_SUITE_P(VectorPow, SimdPath, ::testing::Values(simd_path::avx2, simd_path::avx512), path_name);
INSTANTIATE_TEST_SUITE_P(VectorPow, AnyPath, ::testing::Values(simd_path::portable, simd_path::avx2, simd_path::avx512),
                         path_name);

// Compares out[k] with libm's pow(u[k], p); returns the number of differences
// and reports the first few with their distance in ulps.
int count_differences(const std::vector<double>& u, double p, const std::vector<double>& out, simd_path path) {
    int differ = 0;
    for (std::size_t k = 0; k < u.size(); k++) {
        const double want = std::pow(u[k], p);
        if (bits_of(want) != bits_of(out[k])) {
            if (differ++ < 5) {
                ADD_FAILURE() << simd_path_name(path) << ": pow(" << strprintf("%a", u[k]) << ", " << strprintf("%a", p)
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
TEST_P(SimdPath, RandomPairsOfTheRulesRangeEqualLibm) {
    const std::vector<double> sines = rule_sines();
    std::uint64_t state = 20261221;
    std::size_t fallbacks = 0, pairs = 0;
    int differ = 0;
    for (int c = 0; c < 1000; c++) {
        const random_integral r = draw_integral(state, c);
        std::vector<double> u(sines.size()), out(sines.size());
        for (std::size_t k = 0; k < sines.size(); k++) u[k] = sines[k] + r.x;
        fallbacks += vector_pow_on(path(), u.data(), u.size(), r.p, out.data());
        pairs += u.size();
        differ += count_differences(u, r.p, out, path());
    }
    EXPECT_EQ(differ, 0);
    const double rate = static_cast<double>(fallbacks) / pairs;
    EXPECT_GT(rate, 0.03);
    EXPECT_LT(rate, 0.06);
}

// The built-in set holds powers within 1e-7 ulp of a midpoint, where only libm
// can say which way it rounds, and powers just beyond the acceptance limit.
TEST_P(SimdPath, CheckPairsEqualLibm) {
    const std::vector<pow_pair>& pairs = vector_pow_check_pairs();
    ASSERT_GE(pairs.size(), 50u);
    EXPECT_EQ(vector_pow_mismatches(path(), pairs), 0u);
    std::size_t fallbacks = 0;
    for (const pow_pair& pair : pairs) {
        double y;
        fallbacks += vector_pow_on(path(), &pair.u, 1, pair.p, &y);
    }
    // Some go to libm (the near-midpoint ones), some not (those beyond the limit).
    EXPECT_GT(fallbacks, 0u);
    EXPECT_LT(fallbacks, pairs.size());
}

// Powers 0.0165 to 0.0195 ulp from a rounding midpoint: nearer than the 0.02
// ulp that glibc's bound needs, and farther than the kernel's own error (below
// 0.0007 ulp), so each must come from libm however the acceptance limit is
// tuned; a limit that leaves less margin than the proof needs takes them.
// Distances from src/rule/vector_pow/tools/vector_pow_near_midpoint.py (mpmath,
// 200 bits), which printed this table.
TEST_P(SimdPath, PowersNearAMidpointComeFromLibm) {
    const pow_pair near_midpoint[] = {
        {0x1.efc98a7bca483p-1, -0x1.8014dad4776a8p+0},  // 0.018703 ulp from a midpoint
        {0x1.032fc72976772p+15, -0x1.699e9fac03721p+2},  // 0.018171 ulp from a midpoint
        {0x1.ffa9c06814fa2p-1, -0x1.6666666666666p+0},  // 0.017872 ulp from a midpoint
        {0x1.6441c1183f334p-1, -0x1.7f8615737fa40p-3},  // 0.019200 ulp from a midpoint
        {0x1.2c686596fd77fp+19, 0x1.893d7d2d3a1a8p+1},  // 0.016941 ulp from a midpoint
        {0x1.414f13b56d76ap+0, -0x1.f3d70a3d70a3ep+2},  // 0.017684 ulp from a midpoint
        {0x1.2837bf6b9af81p+5, -0x1.511adb43d61d4p+1},  // 0.017905 ulp from a midpoint
        {0x1.e9c4775074246p+16, -0x1.ca3d70a3d70a4p+1},  // 0.018533 ulp from a midpoint
        {0x1.ca0151573ef0cp-1, -0x1.2032e3bec8d6cp+2},  // 0.018127 ulp from a midpoint
        {0x1.950c85068a63ep-1, -0x1.470a3d70a3d70p+2},  // 0.018095 ulp from a midpoint
        {0x1.3e8cd7f3ea71ap+18, -0x1.64398b67d92b2p+2},  // 0.017211 ulp from a midpoint
        {0x1.f2265e9460300p-1, -0x1.0147ae147ae14p+2},  // 0.018678 ulp from a midpoint
        {0x1.26feabdd2e638p-1, -0x1.b0cc1e46e2e00p-7},  // 0.017614 ulp from a midpoint
        {0x1.1cd452c9ecfb6p-1, -0x1.0dd4d4e0afb68p+2},  // 0.018079 ulp from a midpoint
        {0x1.801710f66488ap-1, 0x1.8e147ae147ae2p+1},  // 0.018395 ulp from a midpoint
        {0x1.f60070d9ed4acp+20, 0x1.28f5c28f5c290p+1},  // 0.018913 ulp from a midpoint
    };
    for (const pow_pair& pair : near_midpoint) {
        // Alone, and in every lane of a full register.
        double alone;
        EXPECT_EQ(vector_pow_on(path(), &pair.u, 1, pair.p, &alone), 1u)
            << strprintf("pow(%a, %a) did not come from libm", pair.u, pair.p);
        EXPECT_EQ(bits_of(alone), bits_of(std::pow(pair.u, pair.p)));
        std::vector<double> u(8, pair.u), out(8);
        EXPECT_EQ(vector_pow_on(path(), u.data(), u.size(), pair.p, out.data()), 8u)
            << strprintf("pow(%a, %a) in a full register", pair.u, pair.p);
        EXPECT_EQ(count_differences(u, pair.p, out, path()), 0);
    }
}

// Lanes on both sides of the limit |p log u| < 700 of the proven domain (past
// it a power may overflow, or fall below the normal range where scaling by
// 2^K is no longer exact): |t| = |p log u| from 695 to 712 in steps of 0.01,
// both signs, for exponents up to the largest the kernel takes. Every lane
// equals libm; those below the limit mostly come from the kernel.
TEST_P(SimdPath, LanesOnBothSidesOfTheExponentLimitEqualLibm) {
    for (double p : {-8.0, -2.75, 1.25, 3.5, 8.0}) {
        for (double sign : {1.0, -1.0}) {
            std::vector<double> u, inside;
            for (int k = 0; k < 1700; k++) {
                const double t = sign * (695.0 + 0.01 * k);
                u.push_back(std::exp(t / p));
                if (std::fabs(t) < 699.5) inside.push_back(u.back());
            }
            std::vector<double> out(u.size());
            vector_pow_on(path(), u.data(), u.size(), p, out.data());
            EXPECT_EQ(count_differences(u, p, out, path()), 0) << "p " << p << ", t of sign " << sign;
            const std::size_t from_libm = vector_pow_on(path(), inside.data(), inside.size(), p, inside.data());
            EXPECT_LT(from_libm, inside.size() / 10) << "p " << p << ", t of sign " << sign;
        }
    }
}

// Inputs outside the proven domain go to libm lane by lane, among ordinary
// lanes that stay on the vector path; the bases next to the domain's ends
// (normal and finite) with them.
TEST_P(SimdPath, SpecialInputsGoToLibm) {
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
        {0x0.fffffffffffffp-1022, -0.98, "largest subnormal base"},
        {0x1p-1022, -0.98, "smallest normal base"},
        {0x1.0000000000001p-1022, 0.25, "next normal base"},
        {DBL_MAX, -0.25, "largest finite base"},
        {inf, -1.5, "infinite base"},
        {inf, 0.3, "infinite base, an exponent that keeps |p log u| in range"},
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
    for (const special& s : cases) {
        std::vector<double> u(11, ordinary), out(11);
        u[5] = s.u;
        vector_pow_on(path(), u.data(), u.size(), s.p, out.data());
        EXPECT_EQ(bits_of(out[5]), bits_of(std::pow(s.u, s.p))) << s.what << ": got " << strprintf("%a", out[5]);
        EXPECT_EQ(bits_of(out[0]), bits_of(std::pow(ordinary, s.p))) << s.what;
    }
    // Exponents outside the proven domain (finite, nonzero, |p| <= 8) send
    // every lane to libm; those at its ends do not.
    const std::vector<double> u = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5, 14.5, 15.5};
    for (double p : {0.0, -0.0, nan, inf, -inf, 16.5, -17.0, -1e6, 0x1.0000000000001p+3, -0x1.0000000000001p+3}) {
        std::vector<double> out(u.size());
        EXPECT_EQ(vector_pow_on(path(), u.data(), u.size(), p, out.data()), u.size()) << "p = " << p;
        EXPECT_EQ(count_differences(u, p, out, path()), 0);
    }
    for (double p : {8.0, -8.0}) {
        std::vector<double> out(u.size());
        EXPECT_LT(vector_pow_on(path(), u.data(), u.size(), p, out.data()), u.size()) << "p = " << strprintf("%a", p);
        EXPECT_EQ(count_differences(u, p, out, path()), 0);
    }
}

// Every length up to a few blocks, and in place: the padding of the last block
// must not leak, and the bases must be read before they are overwritten.
TEST_P(AnyPath, PartialBlocksAndInPlace) {
    const double p = -1.37;
    for (std::size_t n = 0; n <= 25; n++) {
        std::vector<double> u(n), out(n + 1, -7.0);
        for (std::size_t k = 0; k < n; k++) u[k] = 0.01 + 1.234 * k;
        vector_pow_on(path(), u.data(), n, p, out.data());
        EXPECT_EQ(bits_of(out[n]), bits_of(-7.0)) << "wrote past the end, n = " << n;
        out.resize(n);
        EXPECT_EQ(count_differences(u, p, out, path()), 0) << "n = " << n;
        std::vector<double> inplace = u;
        vector_pow_on(path(), inplace.data(), n, p, inplace.data());
        EXPECT_EQ(count_differences(u, p, inplace, path()), 0) << "in place, n = " << n;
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
TEST_P(AnyPath, SumOfWeightedPowersIsTheRulesLoop) {
    const std::vector<double> all_sines = rule_sines();
    const std::vector<double> sines(all_sines.begin() + 2, all_sines.end());  // nodes 2 .. 999
    std::vector<double> weights(sines.size());
    for (std::size_t k = 0; k < sines.size(); k++) weights[k] = sines[k] * (k % 2 ? 0x1.128381f1ced69p-9 : 0x1.128381f1ced69p-10);
    const std::size_t lengths[] = {0, 1, 2, 3, 5, 8, 13, 255, 256, 257, 511, 513, 998};
    std::uint64_t state = 1221;
    int differ = 0;
    for (int c = 0; c < 400; c++) {
        const random_integral r = draw_integral(state, c);
        const std::size_t n = c < 13 * 4 ? lengths[c % 13] : sines.size();
        const double start = c % 3 ? 0.0 : 1.0 / (c + 1);
        const double want = sum_as_written(sines, r.x, weights, n, r.p, start);
        const double got = vector_pow_sum_on(path(), sines.data(), r.x, weights.data(), n, r.p, start);
        if (bits_of(got) != bits_of(want) && differ++ < 5) {
            ADD_FAILURE() << "x " << strprintf("%a", r.x) << ", p " << strprintf("%a", r.p) << ", n " << n
                          << ": loop " << strprintf("%a", want) << ", got " << strprintf("%a", got);
        }
    }
    EXPECT_EQ(differ, 0);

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
        const double got = vector_pow_sum_on(path(), base.data(), o.x, weight.data(), base.size(), o.p, 0.0);
        EXPECT_EQ(bits_of(got), bits_of(want)) << o.what << ": loop " << strprintf("%a", want) << ", got "
                                               << strprintf("%a", got);
    }
}

TEST(VectorPow, LibmPathIsLibmForEveryLane) {
    const std::vector<double> u = {0.3, 1.0, 2.0, 1e7, 0x1.9bc537d1d21b9p-10};
    std::vector<double> out(u.size());
    EXPECT_EQ(vector_pow_on(simd_path::portable, u.data(), u.size(), -2.25, out.data()), u.size());
    EXPECT_EQ(count_differences(u, -2.25, out, simd_path::portable), 0);
}

// The vector pow's path for each process path: portable is libm, a SIMD path
// this CPU runs is kept once it passes the check, one it cannot run is libm.
TEST(VectorPow, PathForEveryProcessPath) {
    std::string warning;
    for (simd_path asked : {simd_path::portable, simd_path::avx2, simd_path::avx512}) {
        SCOPED_TRACE(simd_path_name(asked));
        EXPECT_EQ(checked_pow_path(asked, warning), simd_path_available(asked) ? asked : simd_path::portable);
        EXPECT_EQ(warning, "");
    }
}

// vector_pow_on with one fault for the self-check to find: the last bit of
// lane `lane` flipped wherever that lane holds check pair 7. With lane 0 the
// pair differs alone and in a block; with lane 17, in a full block only.
template <std::size_t lane>
std::size_t pow_with_one_fault(simd_path path, const double* u, std::size_t n, double p, double* out) {
    const std::size_t from_libm = vector_pow_on(path, u, n, p, out);
    const pow_pair& faulty = vector_pow_check_pairs()[7];
    if (lane < n && u[lane] == faulty.u && p == faulty.p) out[lane] = double_of_bits(bits_of(out[lane]) ^ 1u);
    return from_libm;
}

// The start-up self-check refuses a path that differs from libm in a single
// lane of a single check pair, and the run uses libm and says why.
TEST_P(SimdPath, SelfCheckRefusesAPathThatDiffersFromLibm) {
    const std::string name = simd_path_name(path());
    const std::string pairs = std::to_string(vector_pow_check_pairs().size());
    std::string warning;
    EXPECT_EQ(checked_pow_path(path(), warning, vector_pow_on), path());
    EXPECT_EQ(warning, "");
    for (pow_block faulty : {pow_with_one_fault<0>, pow_with_one_fault<17>}) {
        EXPECT_EQ(vector_pow_mismatches(path(), vector_pow_check_pairs(), faulty), 1u);
        EXPECT_EQ(checked_pow_path(path(), warning, faulty), simd_path::portable);
        EXPECT_EQ(warning, "tarvolin: " + name + " pow differs from libm pow on 1 of " + pairs +
                               " check pairs; using libm pow");
    }
}

// The whole program under every setting (the old name's libm among them):
// the same table bytes, and no warning but the note for a path this CPU
// cannot run.
TEST(VectorPow, ProgramWritesTheSameTableOnEverySetting) {
    const std::string dir = make_temp_dir();
    run_program({"/bin/mkdir", dir + "/table_src"}, dir);
    write_file(dir + "/grid.par", "-0.7 2.9 0.9 1e-5 1e5 100.0\n");
    const auto note = [](simd_path path) {
        return simd_path_available(path) ? std::string()
                                         : std::string("tarvolin: TARVOLIN_SIMD=") + simd_path_name(path) +
                                               ": this CPU cannot run it; using portable\n";
    };
    const struct {
        const char* setting;
        std::string err;
    } cases[] = {
        {"TARVOLIN_SIMD", ""},  // unset: the widest path
        {"TARVOLIN_SIMD=portable", ""},
        {"TARVOLIN_SIMD=avx2", note(simd_path::avx2)},
        {"TARVOLIN_SIMD=avx512", note(simd_path::avx512)},
        {"TARVOLIN_POW=libm", ""},
    };
    std::string first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const run_result r = run_program({TARVOLIN_TAB_BIN, "grid.par"}, dir,
                                         {std::string("TARVOLIN_DIR=") + dir, "TARVOLIN_SIMD", "TARVOLIN_POW", "TARVOLIN_MATH",
                                          c.setting, "OMP_NUM_THREADS=2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        const std::string table = read_file(dir + "/table_src/tarvolin.tab");
        EXPECT_GT(table.size(), 64u);
        if (first.empty()) first = table;
        EXPECT_TRUE(table == first) << "the path changed the table";
    }
    remove_tree(dir);
}

}  // namespace
