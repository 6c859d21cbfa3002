// The lane operations of AVX2 with FMA, four doubles to a register: the
// vocabulary that the vector kernels (vector pow, vector math, the lookup) are
// written over. Included only by units compiled with -mavx2 -mfma, so
// everything here has internal linkage.
//
// A lane vocabulary provides: types vd (doubles), vi (64-bit integers) and vm
// (a mask register), constant `width`; load, store, set1, add, sub, mul, div,
// fma and fms (a*b + c and a*b - c, rounded once), abs, min and max (the
// second operand when unordered), trunc (toward zero), as_int, as_double,
// set1_int, int_and, int_or, int_add, int_sub, shl, shr (logical), gather and
// gather_int (lanes from a table at the lanes' indices), lookup16 and
// lookup32 (entries of a 64-byte aligned table of 16 or 32 doubles),
// load_pairs (the two halves of 16-byte table entries at the lanes' indices:
// fewer cycles than two gathers on AMD cores), select_less (a < b ? x : y per
// lane); mask registers from lt, le and eq, with and_, or_, not_, any,
// mask_bits and select (m ? a : b), and lt_and, le_and, ne_and (a mask and a
// comparison at once); and masks as bit sets of lanes: less (a < b),
// int_greater (a > b, signed), int_nonzero. Loads at indices held in memory
// (32-bit, one per lane: store_index writes whole doubles in [0, 2^31) as
// such), since a core reads them there faster than it moves them out of a
// register: load4 (four consecutive doubles from each lane's index), load8
// (eight), load4x4 (four rows of four, one index for all).
#ifndef TARVOLIN_LANES_AVX2_H
#define TARVOLIN_LANES_AVX2_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tarvolin {

namespace {

struct avx2_lanes {
    using vd = __m256d;
    using vi = __m256i;
    using vm = __m256d;  // all ones where true
    static constexpr int width = 4;
    static vd load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, vd a) { _mm256_storeu_pd(p, a); }
    static vd set1(double a) { return _mm256_set1_pd(a); }
    static vd add(vd a, vd b) { return _mm256_add_pd(a, b); }
    static vd sub(vd a, vd b) { return _mm256_sub_pd(a, b); }
    static vd mul(vd a, vd b) { return _mm256_mul_pd(a, b); }
    static vd div(vd a, vd b) { return _mm256_div_pd(a, b); }
    static vd fma(vd a, vd b, vd c) { return _mm256_fmadd_pd(a, b, c); }
    static vd fms(vd a, vd b, vd c) { return _mm256_fmsub_pd(a, b, c); }
    static vd abs(vd a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static vd min(vd a, vd b) { return _mm256_min_pd(a, b); }
    static vd max(vd a, vd b) { return _mm256_max_pd(a, b); }
    static vd trunc(vd a) { return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static vm lt(vd a, vd b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static vm le(vd a, vd b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static vm eq(vd a, vd b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static vm all() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
    static vm and_(vm a, vm b) { return _mm256_and_pd(a, b); }
    static vm or_(vm a, vm b) { return _mm256_or_pd(a, b); }
    static vm not_(vm a) { return _mm256_xor_pd(a, all()); }
    static bool any(vm a) { return _mm256_movemask_pd(a) != 0; }
    static unsigned mask_bits(vm a) { return static_cast<unsigned>(_mm256_movemask_pd(a)); }
    static vd select(vm m, vd a, vd b) { return _mm256_blendv_pd(b, a, m); }
    // The lanes of a where m is set, in order, in the low lanes (the others
    // unspecified): a permutation of 32-bit halves from a table by the mask.
    static vd compress(vm m, vd a) {
        alignas(32) static constexpr std::int32_t order[16][8] = {
            {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {2, 3, 0, 1, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
            {4, 5, 0, 1, 2, 3, 6, 7}, {0, 1, 4, 5, 2, 3, 6, 7}, {2, 3, 4, 5, 0, 1, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
            {6, 7, 0, 1, 2, 3, 4, 5}, {0, 1, 6, 7, 2, 3, 4, 5}, {2, 3, 6, 7, 0, 1, 4, 5}, {0, 1, 2, 3, 6, 7, 4, 5},
            {4, 5, 6, 7, 0, 1, 2, 3}, {0, 1, 4, 5, 6, 7, 2, 3}, {2, 3, 4, 5, 6, 7, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7},
        };
        const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(order[mask_bits(m)]));
        return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(a), p));
    }
    static vm lt_and(vm m, vd a, vd b) { return and_(m, lt(a, b)); }
    static vm le_and(vm m, vd a, vd b) { return and_(m, le(a, b)); }
    static vm ne_and(vm m, vd a, vd b) { return and_(m, _mm256_cmp_pd(a, b, _CMP_NEQ_OQ)); }
    static vd lookup16(const double* table, vi i) { return gather(table, i); }
    static vd lookup32(const double* table, vi i) { return gather(table, i); }
    static void store_index(std::int32_t* at, vd a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_cvttpd_epi32(a));
    }
    // out[q] = base[at[l] + q] in lane l: a row load per lane and a
    // transpose, cheaper than four gathers.
    static void load4(const double* base, const std::int32_t* at, vd out[4]) {
        const vd r[4] = {_mm256_loadu_pd(base + at[0]), _mm256_loadu_pd(base + at[1]), _mm256_loadu_pd(base + at[2]),
                         _mm256_loadu_pd(base + at[3])};
        transpose(r, out);
    }
    // out[q] = base[at[l] + q], q = 0 .. 7, in lane l.
    static void load8(const double* base, const std::int32_t* at, vd out[8]) {
        load4(base, at, out);
        load4(base + 4, at, out + 4);
    }
    // out[p][q] = row[p][at[l] + q] in lane l.
    static void load4x4(const double* const row[4], const std::int32_t* at, vd out[4][4]) {
#pragma GCC unroll 4
        for (int p = 0; p < 4; p++) load4(row[p], at, out[p]);
    }
    static void transpose(const vd r[4], vd out[4]) {
        const vd t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);  // r0_0 r1_0 r0_2 r1_2, ...
        const vd t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    static vi as_int(vd a) { return _mm256_castpd_si256(a); }
    static vd as_double(vi a) { return _mm256_castsi256_pd(a); }
    static vi set1_int(long long a) { return _mm256_set1_epi64x(a); }
    static vi int_and(vi a, vi b) { return _mm256_and_si256(a, b); }
    static vi int_or(vi a, vi b) { return _mm256_or_si256(a, b); }
    static vi int_add(vi a, vi b) { return _mm256_add_epi64(a, b); }
    static vi int_sub(vi a, vi b) { return _mm256_sub_epi64(a, b); }
    static vi shl(vi a, int n) { return _mm256_slli_epi64(a, n); }
    static vi shr(vi a, int n) { return _mm256_srli_epi64(a, n); }
    // Through the masked form: the plain form's unused source operand makes
    // GCC 12 warn of an uninitialised value inside its header.
    static vd gather(const double* table, vi index) {
        return _mm256_mask_i64gather_pd(_mm256_setzero_pd(), table, index, all(), 8);
    }
    static vi gather_int(const unsigned long long* table, vi index) {
        return _mm256_i64gather_epi64(reinterpret_cast<const long long*>(table), index, 8);
    }
    static void load_pairs(const void* table, vi index, vi& first, vi& second) {
        alignas(32) std::uint64_t i[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(i), index);
        const auto entry = [table](std::uint64_t k) {
            return _mm_load_si128(static_cast<const __m128i*>(table) + k);
        };
        const vi x02 = _mm256_inserti128_si256(_mm256_castsi128_si256(entry(i[0])), entry(i[2]), 1);
        const vi x13 = _mm256_inserti128_si256(_mm256_castsi128_si256(entry(i[1])), entry(i[3]), 1);
        first = _mm256_unpacklo_epi64(x02, x13);
        second = _mm256_unpackhi_epi64(x02, x13);
    }
    static vd select_less(vd a, vd b, vd x, vd y) { return _mm256_blendv_pd(y, x, _mm256_cmp_pd(a, b, _CMP_LT_OQ)); }
    static unsigned less(vd a, vd b) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)));
    }
    static unsigned int_greater(vi a, vi b) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(a, b))));
    }
    static unsigned int_nonzero(vi a) {
        const vi zero = _mm256_cmpeq_epi64(a, _mm256_setzero_si256());
        return ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(zero))) & 0xfu;
    }
};

}  // namespace

}  // namespace tarvolin

#endif
