// The AVX2 vocabulary of lanes (four doubles to a register; see
// lanes_scalar.h for the meaning of each operation). Included only by units
// compiled with -mavx2 -mfma, which run only on a CPU that has both; its
// definitions have internal linkage, so that none is shared with a unit
// compiled for another instruction set.
#ifndef TARVOLIN_LANES_AVX2_H
#define TARVOLIN_LANES_AVX2_H

#include <immintrin.h>

namespace tarvolin {

namespace {

// Gathers through their masked forms: the plain forms' unused source operand
// makes GCC 12 warn of an uninitialised value inside its header.
struct avx2_lanes {
    using vd = __m256d;
    using vm = __m256d;  // all ones where true
    using vi = __m256i;  // 64-bit integers
    using vindex = __m128i;  // 32-bit indices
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
    static vindex index(vd a) { return _mm256_cvttpd_epi32(a); }
    static vd gather64(const double* base, vi i) {
        return _mm256_mask_i64gather_pd(_mm256_setzero_pd(), base, i, all(), 8);
    }
    static vd lookup16(const double* table, vi i) { return gather64(table, i); }
    static vd lookup32(const double* table, vi i) { return gather64(table, i); }
    // out[q] = base[i + q] lane by lane: a row load per lane and a transpose,
    // cheaper than four gathers.
    static void load4(const double* base, vindex i, vd out[4]) {
        alignas(16) int at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
        const vd r0 = _mm256_loadu_pd(base + at[0]), r1 = _mm256_loadu_pd(base + at[1]);
        const vd r2 = _mm256_loadu_pd(base + at[2]), r3 = _mm256_loadu_pd(base + at[3]);
        const vd t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);  // r0_0 r1_0 r0_2 r1_2, r0_1 ...
        const vd t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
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
};

}  // namespace

}  // namespace tarvolin

#endif
