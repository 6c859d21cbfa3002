// The lane operations on one double at a time, in portable C++ (std::fma for
// the fused operations, exact on every IEEE machine): the vocabulary listed in
// lanes_avx2.h, for CPUs without AVX2 and FMA. A kernel written over it gives
// the same bits as over the SIMD vocabularies, lane for lane.
#ifndef TARVOLIN_LANES_PORTABLE_H
#define TARVOLIN_LANES_PORTABLE_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvolin {

namespace {

struct portable_lanes {
    using vd = double;
    using vi = std::uint64_t;
    static constexpr int width = 1;
    static vd load(const double* p) { return *p; }
    static void store(double* p, vd a) { *p = a; }
    static vd set1(double a) { return a; }
    static vd add(vd a, vd b) { return a + b; }
    static vd sub(vd a, vd b) { return a - b; }
    static vd mul(vd a, vd b) { return a * b; }
    static vd div(vd a, vd b) { return a / b; }
    static vd fma(vd a, vd b, vd c) { return std::fma(a, b, c); }
    static vd fms(vd a, vd b, vd c) { return std::fma(a, b, -c); }
    static vd abs(vd a) { return std::fabs(a); }
    static vi as_int(vd a) {
        vi b;
        std::memcpy(&b, &a, sizeof b);
        return b;
    }
    static vd as_double(vi a) {
        vd d;
        std::memcpy(&d, &a, sizeof d);
        return d;
    }
    static vi set1_int(long long a) { return static_cast<vi>(a); }
    static vi int_and(vi a, vi b) { return a & b; }
    static vi int_or(vi a, vi b) { return a | b; }
    static vi int_add(vi a, vi b) { return a + b; }
    static vi int_sub(vi a, vi b) { return a - b; }
    static vi shl(vi a, int n) { return a << n; }
    static vi shr(vi a, int n) { return a >> n; }
    static vd gather(const double* table, vi index) { return table[index]; }
    static vi gather_int(const unsigned long long* table, vi index) { return table[index]; }
    static void load_pairs(const void* table, vi index, vi& first, vi& second) {
        const auto* entry = static_cast<const unsigned char*>(table) + 16 * index;
        std::memcpy(&first, entry, sizeof first);
        std::memcpy(&second, entry + 8, sizeof second);
    }
    static vd select_less(vd a, vd b, vd x, vd y) { return a < b ? x : y; }
    static unsigned less(vd a, vd b) { return a < b ? 1u : 0u; }
    static unsigned int_greater(vi a, vi b) {
        return static_cast<std::int64_t>(a) > static_cast<std::int64_t>(b) ? 1u : 0u;
    }
    static unsigned int_nonzero(vi a) { return a != 0 ? 1u : 0u; }
};

}  // namespace

}  // namespace tarvolin

#endif
