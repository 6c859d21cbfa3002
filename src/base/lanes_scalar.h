// One lane in plain C++, the vocabulary of lanes_avx2.h and lanes_avx512.h
// over a single double: code written over a lanes type (a kernel template)
// runs here as the scalar form, operation for operation the doubles a vector
// lane computes. Comparisons give bool, integer lanes are 64-bit patterns,
// gathers are loads.
#ifndef TARVOLIN_LANES_SCALAR_H
#define TARVOLIN_LANES_SCALAR_H

#include <cstdint>
#include <cstring>

namespace tarvolin {

namespace {

struct scalar_lanes {
    using vd = double;
    using vm = bool;
    using vi = std::uint64_t;
    using vindex = std::int64_t;
    static constexpr int width = 1;
    static vd load(const double* p) { return *p; }
    static void store(double* p, vd a) { *p = a; }
    static vd set1(double a) { return a; }
    static vd add(vd a, vd b) { return a + b; }
    static vd sub(vd a, vd b) { return a - b; }
    static vd mul(vd a, vd b) { return a * b; }
    static vd div(vd a, vd b) { return a / b; }
    // As the SIMD minimum and maximum: the second operand when unordered.
    static vd min(vd a, vd b) { return a < b ? a : b; }
    static vd max(vd a, vd b) { return a > b ? a : b; }
    // Toward zero, for |a| < 2^63.
    static vd trunc(vd a) { return static_cast<double>(static_cast<std::int64_t>(a)); }
    static vm lt(vd a, vd b) { return a < b; }
    static vm le(vd a, vd b) { return a <= b; }
    static vm eq(vd a, vd b) { return a == b; }
    static vm and_(vm a, vm b) { return a && b; }
    static vm or_(vm a, vm b) { return a || b; }
    static vm not_(vm a) { return !a; }
    static bool any(vm a) { return a; }
    static unsigned mask_bits(vm a) { return a ? 1u : 0u; }
    static vd select(vm m, vd a, vd b) { return m ? a : b; }
    // Indices: doubles holding whole numbers in [0, 2^31).
    static vindex index(vd a) { return static_cast<std::int64_t>(a); }
    static vd gather64(const double* base, vi i) { return base[i]; }
    // Entry i of a table of 16 or of 32 doubles (64-byte aligned).
    static vd lookup16(const double* table, vi i) { return table[i]; }
    static vd lookup32(const double* table, vi i) { return table[i]; }
    // out[q] = base[i + q], q = 0..3: four consecutive doubles per lane.
    static void load4(const double* base, vindex i, vd out[4]) {
        for (int q = 0; q < 4; q++) out[q] = base[i + q];
    }
    static vi as_int(vd a) {
        vi b;
        std::memcpy(&b, &a, sizeof b);
        return b;
    }
    static vd as_double(vi b) {
        vd a;
        std::memcpy(&a, &b, sizeof a);
        return a;
    }
    static vi set1_int(long long a) { return static_cast<vi>(a); }
    static vi int_and(vi a, vi b) { return a & b; }
    static vi int_or(vi a, vi b) { return a | b; }
    static vi int_add(vi a, vi b) { return a + b; }
    static vi int_sub(vi a, vi b) { return a - b; }
    static vi shl(vi a, int n) { return a << n; }
    static vi shr(vi a, int n) { return a >> n; }
};

}  // namespace

}  // namespace tarvolin

#endif
