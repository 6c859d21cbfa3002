// The lane operations on one double at a time, in portable C++ (std::fma for
// the fused operations, exact on every IEEE machine): the vocabulary listed in
// lanes_avx2.h, for CPUs without AVX2 and FMA. A kernel written over it gives
// the same bits as over the SIMD vocabularies, lane for lane.
#ifndef TARVOLIN_LANES_PORTABLE_H
#define TARVOLIN_LANES_PORTABLE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvolin {

namespace {

// Supplies the operations a kernel template needs with a double as the register, a bool as the
// mask and an unsigned 64-bit word as the integer register. Nothing holds state: values go from
// load through arithmetic and comparisons to select and store, while as_int and as_double cross to
// bit patterns and back. Every comparison is false for a NaN operand, so a NaN drops out of a
// chain of lt_and, le_and and ne_and.
struct portable_lanes {
    using vd = double;
    using vi = std::uint64_t;
    using vm = bool;
    static constexpr int width = 1;
    static vd load(const double* p) { return *p; }
    static void store(double* p, vd a) { *p = a; }
    static vd set1(double a) { return a; }
    static vd add(vd a, vd b) { return a + b; }
    static vd sub(vd a, vd b) { return a - b; }
    static vd mul(vd a, vd b) { return a * b; }
    static vd div(vd a, vd b) { return a / b; }
    static vd fma(vd a, vd b, vd c) { return std::fma(a, b, c); }
    // Negating c is exact, so a * b - c is still rounded only once.
    static vd fms(vd a, vd b, vd c) { return std::fma(a, b, -c); }
    static vd abs(vd a) { return std::fabs(a); }
    // As the SIMD minimum and maximum: the second operand when unordered.
    static vd min(vd a, vd b) { return a < b ? a : b; }
    // The operand order matters: max(NaN, 0) is 0 but max(0, NaN) is NaN, and start_of relies on
    // the first to turn a NaN coordinate into start 0.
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
    // The mask is ignored because one lane leaves nothing to pack; whether the lane counts as kept
    // comes from mask_bits.
    static vd compress(vm, vd a) { return a; }
    static vm lt_and(vm m, vd a, vd b) { return m && a < b; }
    static vm le_and(vm m, vd a, vd b) { return m && a <= b; }
    // Written as two orderings because a != b would be true for NaN, which must clear the lane
    // here.
    static vm ne_and(vm m, vd a, vd b) { return m && (a < b || b < a); }
    static vd lookup16(const double* table, vi i) { return table[i]; }
    static vd lookup32(const double* table, vi i) { return table[i]; }
    // Indices: doubles holding whole numbers in [0, 2^31).
    static void store_index(std::int32_t* at, vd a) { *at = static_cast<std::int32_t>(a); }
    // Reads four consecutive doubles from the index on: *at = 8 gives base[8] to base[11].
    static void load4(const double* base, const std::int32_t* at, vd out[4]) {
        for (int q = 0; q < 4; q++) out[q] = base[*at + q];
    }
    static void load8(const double* base, const std::int32_t* at, vd out[8]) {
        for (int q = 0; q < 8; q++) out[q] = base[*at + q];
    }
    static void load4x4(const double* const row[4], const std::int32_t* at, vd out[4][4]) {
        for (int p = 0; p < 4; p++) load4(row[p], at, out[p]);
    }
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
    // A negative argument wraps modulo 2^64, so int_add and int_sub then act as two's complement
    // arithmetic.
    static vi set1_int(long long a) { return static_cast<vi>(a); }
    static vi int_and(vi a, vi b) { return a & b; }
    static vi int_or(vi a, vi b) { return a | b; }
    static vi int_add(vi a, vi b) { return a + b; }
    static vi int_sub(vi a, vi b) { return a - b; }
    static vi shl(vi a, int n) { return a << n; }
    // A logical shift, since vi is unsigned: exp_of adds 4096 to K before halving and takes off
    // 2048 after, so K = -3 gives 4093 >> 1 = 2046, then -2.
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
    // Compared as signed, or a wrapped -1 would exceed every other value.
    static unsigned int_greater(vi a, vi b) {
        return static_cast<std::int64_t>(a) > static_cast<std::int64_t>(b) ? 1u : 0u;
    }
    static unsigned int_nonzero(vi a) { return a != 0 ? 1u : 0u; }
};

}  // namespace

}  // namespace tarvolin

#endif
