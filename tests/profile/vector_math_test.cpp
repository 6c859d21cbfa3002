// The vector math: sine, cosine and pow within their stated bounds on every
// path this CPU can run, and the same bits on every path, at every place in a
// batch and for every batch length. The references are long double sinl, cosl
// and powl (glibc's, within about one ulp of a 64-bit significand: 2^-63
// relative, 0.001 u of the double bound they check).
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "text.h"
#include "vector_math.h"

using namespace tarvolin;

namespace {

// Half the spacing of doubles just above 1, the largest relative error of a correctly rounded
// result. Errors and bounds in these tests are counted in it: 1 + 2^-52 against a true value of 1
// is an error of 2.0 u.
constexpr double u = 0x1p-53;
constexpr double pio2 = 0x1.921fb54442d18p+0;  // pi/2 rounded down
constexpr double pio4 = 0x1.921fb54442d18p-1;  // pio2 / 2, where the reduction switches

const simd_path all_paths[] = {simd_path::portable, simd_path::avx2, simd_path::avx512};

std::vector<simd_path> available_paths() {
    std::vector<simd_path> paths;
    for (simd_path p : all_paths) {
        if (simd_path_available(p)) paths.push_back(p);
        else std::printf("path %s: not on this CPU, not checked\n", simd_path_name(p));
    }
    return paths;
}

// Relative error in units of u against a long double reference.
double error_in_u(double got, long double want) {
    // A relative error has no meaning against a true zero, so only a zero of either sign passes;
    // infinity exceeds any bound.
    if (want == 0) return got == 0 ? 0.0 : INFINITY;
    // The difference is taken in long double: rounding the reference to double first would hide
    // errors of a fraction of u.
    return static_cast<double>(std::fabs((static_cast<long double>(got) - want) / want)) / u;
}

// Angles over [0, pi/2]: a uniform spread, both sides of the switch at pi/4,
// the ends and tiny angles.
std::vector<double> quarter_angles() {
    std::vector<double> t;
    // The fixed seed gives the same angles on every run, so a reported worst case can be found
    // again.
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> any(0.0, pio2);
    for (int k = 0; k < 200000; k++) t.push_back(any(rng));
    // Fifty consecutive doubles on each side of both points. Those above pio2 leave the range and
    // alternate in the batch with those below, so angles in range are also computed next to
    // neighbours that are not.
    for (double c : {pio4, pio2}) {
        double below = c, above = c;
        for (int k = 0; k < 50; k++) {
            t.push_back(below = std::nextafter(below, 0.0));
            t.push_back(above = std::nextafter(above, 0.0) == above ? above : std::nextafter(above, 2.0));
        }
    }
    // These five must stay last, with 0.0 first among them: the sine and cosine test finds t = 0
    // at size() - 5.
    for (double tiny : {0.0, 1e-300, 1e-20, 1e-8, 1e-3}) t.push_back(tiny);
    return t;
}

}  // namespace

TEST(VectorMath, SineAndCosineWithinTheirBound) {
    const std::vector<double> t = quarter_angles();
    std::vector<double> s(t.size()), c(t.size());
    for (simd_path path : available_paths()) {
        batch_sincos_on(path, t.data(), t.size(), s.data(), c.data());
        double worst_s = 0.0, worst_c = 0.0;
        double at_s = 0.0, at_c = 0.0;
        for (size_t k = 0; k < t.size(); k++) {
            if (t[k] > pio2) continue;  // past pi/2: libm's, checked below
            const double es = error_in_u(s[k], sinl(t[k])), ec = error_in_u(c[k], cosl(t[k]));
            if (es > worst_s) worst_s = es, at_s = t[k];
            if (ec > worst_c) worst_c = ec, at_c = t[k];
        }
        std::printf("%s: largest error sin %.3f u (t %a), cos %.3f u (t %a); bound %.1f u\n", simd_path_name(path),
                    worst_s, at_s, worst_c, at_c, sincos_error_bound);
        EXPECT_LE(worst_s, sincos_error_bound) << simd_path_name(path) << " sin at " << at_s;
        EXPECT_LE(worst_c, sincos_error_bound) << simd_path_name(path) << " cos at " << at_c;
        EXPECT_EQ(bits_of(s[t.size() - 5]), bits_of(0.0));  // t = 0 exactly
        EXPECT_EQ(bits_of(c[t.size() - 5]), bits_of(1.0));
    }
}

TEST(VectorMath, PowWithinItsBound) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> exponent_of_ten(-10.0, 0.0);
    std::vector<double> base;
    for (int k = 0; k < 20000; k++) base.push_back(std::pow(10.0, exponent_of_ten(rng)));
    for (double near_one = 1.0; base.size() < 20100;) base.push_back(near_one = std::nextafter(near_one, 0.0));
    for (double b : {1.0, 1.5, 2.0, 1e10, 1e-300, 0x1p-1022}) base.push_back(b);
    std::vector<double> out(base.size());
    for (simd_path path : available_paths()) {
        double worst = 0.0;
        std::string where;
        for (double p : {-2.0, -1.3, -1.0, -0.5, 0.001, 0.7, 1.0, 2.2, 3.0, 8.0, -8.0}) {
            batch_pow_on(path, base.data(), base.size(), p, out.data());
            for (size_t k = 0; k < base.size(); k++) {
                if (!(std::fabs(p * std::log(base[k])) < 700.0)) continue;  // outside the domain: libm's
                const double e = error_in_u(out[k], powl(static_cast<long double>(base[k]), p));
                if (e > worst) worst = e, where = strprintf("%a ^ %g", base[k], p);
            }
        }
        std::printf("%s: largest pow error %.4f u (%s); bound %.3f u\n", simd_path_name(path), worst, where.c_str(),
                    pow_error_bound);
        EXPECT_LE(worst, pow_error_bound) << simd_path_name(path) << " at " << where;
    }
}

// Outside the bounds' domains the lanes give libm's values; p = 0 gives 1.
TEST(VectorMath, OutsideTheDomainLibmValues) {
    const double nan_ = std::nan(""), inf = INFINITY;
    const std::vector<double> t = {-0.5, 2.0, 100.0, nan_, -0.0, 1e300};
    const std::vector<double> b = {-2.0, 0.0, 4e-320, inf, nan_, 1e300};
    for (simd_path path : available_paths()) {
        SCOPED_TRACE(simd_path_name(path));
        std::vector<double> s(t.size()), c(t.size()), y(b.size());
        batch_sincos_on(path, t.data(), t.size(), s.data(), c.data());
        for (size_t k = 0; k < t.size(); k++) {
            EXPECT_EQ(bits_of(s[k]), bits_of(std::sin(t[k]))) << t[k];
            EXPECT_EQ(bits_of(c[k]), bits_of(std::cos(t[k]))) << t[k];
        }
        for (double p : {2.5, -0.5, 9.0}) {
            batch_pow_on(path, b.data(), b.size(), p, y.data());
            for (size_t k = 0; k < b.size(); k++) {
                EXPECT_EQ(bits_of(y[k]), bits_of(std::pow(b[k], p))) << b[k] << " ^ " << p;
            }
        }
        batch_pow_on(path, b.data(), b.size(), 0.0, y.data());
        for (double v : y) EXPECT_EQ(v, 1.0);
    }
}

// Every path, every batch length and every place in a batch give the bits of
// the portable path on one value.
TEST(VectorMath, SameBitsOnEveryPathLengthAndPlace) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> angle(0.0, pio2), exponent_of_ten(-12.0, 1.0);
    std::vector<double> t, b;
    for (int k = 0; k < 4099; k++) t.push_back(angle(rng)), b.push_back(std::pow(10.0, exponent_of_ten(rng)));
    const double p = -1.7;
    std::vector<double> s1(t.size()), c1(t.size()), y1(t.size());
    for (size_t k = 0; k < t.size(); k++) {
        batch_sincos_on(simd_path::portable, &t[k], 1, &s1[k], &c1[k]);
        batch_pow_on(simd_path::portable, &b[k], 1, p, &y1[k]);
    }
    for (simd_path path : available_paths()) {
        for (size_t length : {size_t{1}, size_t{3}, size_t{7}, size_t{9}, size_t{4099}}) {
            for (size_t start = 0; start + length <= t.size(); start += length * 37 + 1) {
                std::vector<double> s(length), c(length), y(length);
                batch_sincos_on(path, &t[start], length, s.data(), c.data());
                batch_pow_on(path, &b[start], length, p, y.data());
                for (size_t k = 0; k < length; k++) {
                    const size_t i = start + k;
                    ASSERT_EQ(bits_of(s[k]), bits_of(s1[i])) << simd_path_name(path) << " sin " << t[i];
                    ASSERT_EQ(bits_of(c[k]), bits_of(c1[i])) << simd_path_name(path) << " cos " << t[i];
                    ASSERT_EQ(bits_of(y[k]), bits_of(y1[i])) << simd_path_name(path) << " pow " << b[i];
                }
            }
        }
    }
}
