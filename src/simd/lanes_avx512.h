// The lane operations of AVX-512 (foundation instructions only), eight doubles
// to a register; the vocabulary is listed in lanes_avx2.h. Included only by
// units compiled with -mavx512f, so everything here has internal linkage.
#ifndef TARVOLIN_LANES_AVX512_H
#define TARVOLIN_LANES_AVX512_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tarvolin {

namespace {

// Shifts, minima, maxima, rounding, conversions, gathers and unpacks through their masked forms: the plain forms' unused source operand
// makes GCC 12 warn of an uninitialised value inside its header.
struct avx512_lanes {
    using vd = __m512d;
    using vi = __m512i;
    using vm = __mmask8;
    static constexpr int width = 8;
    static vd load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, vd a) { _mm512_storeu_pd(p, a); }
    static vd set1(double a) { return _mm512_set1_pd(a); }
    static vd add(vd a, vd b) { return _mm512_add_pd(a, b); }
    static vd sub(vd a, vd b) { return _mm512_sub_pd(a, b); }
    static vd mul(vd a, vd b) { return _mm512_mul_pd(a, b); }
    static vd div(vd a, vd b) { return _mm512_div_pd(a, b); }
    static vd fma(vd a, vd b, vd c) { return _mm512_fmadd_pd(a, b, c); }
    static vd fms(vd a, vd b, vd c) { return _mm512_fmsub_pd(a, b, c); }
    static vd abs(vd a) { return _mm512_abs_pd(a); }
    static vd min(vd a, vd b) { return _mm512_maskz_min_pd(0xff, a, b); }
    static vd max(vd a, vd b) { return _mm512_maskz_max_pd(0xff, a, b); }
    static vd trunc(vd a) { return _mm512_maskz_roundscale_pd(0xff, a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static vm lt(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static vm le(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static vm eq(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static vm and_(vm a, vm b) { return static_cast<vm>(a & b); }
    static vm or_(vm a, vm b) { return static_cast<vm>(a | b); }
    static vm not_(vm a) { return static_cast<vm>(~a); }
    static bool any(vm a) { return a != 0; }
    static unsigned mask_bits(vm a) { return a; }
    static vd select(vm m, vd a, vd b) { return _mm512_mask_blend_pd(m, b, a); }
    static vd compress(vm m, vd a) { return _mm512_maskz_compress_pd(m, a); }
    // m & (a < b), m & (a <= b), m & (a != b, false where unordered): one
    // masked compare each, where m & lt(a, b) costs GCC 12 a trip of both
    // masks through general registers (it has no 8-bit mask logic without
    // AVX-512 DQ).
    static vm lt_and(vm m, vd a, vd b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_LT_OQ); }
    static vm le_and(vm m, vd a, vd b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_LE_OQ); }
    static vm ne_and(vm m, vd a, vd b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_NEQ_OQ); }
    // From registers by two-source permutes instead of a gather.
    static vd lookup16(const double* table, vi i) {
        return _mm512_permutex2var_pd(_mm512_load_pd(table), i, _mm512_load_pd(table + 8));
    }
    static vd lookup32(const double* table, vi i) {
        const vd low = lookup16(table, i), high = lookup16(table + 16, i);
        return _mm512_mask_blend_pd(_mm512_test_epi64_mask(i, _mm512_set1_epi64(16)), low, high);
    }
    static void store_index(std::int32_t* at, vd a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm512_maskz_cvttpd_epi32(0xff, a));
    }
    // out[q] = base[at[l] + q] in lane l: lanes l and l + 4 share a register
    // (a row load each), then two unpacks and four two-source permutes,
    // cheaper than four gathers.
    static void load4(const double* base, const std::int32_t* at, vd out[4]) {
        vd z[4];
#pragma GCC unroll 4
        for (int l = 0; l < 4; l++) {
            z[l] = _mm512_maskz_insertf64x4(0xff, _mm512_castpd256_pd512(_mm256_loadu_pd(base + at[l])),
                                            _mm256_loadu_pd(base + at[l + 4]), 1);
        }
        transpose(z, out);
    }
    // out[q] = base[at[l] + q], q = 0 .. 7, in lane l: a register from each
    // lane (one cache line where base + at[l] is 64-byte aligned) and an 8 x 8
    // transpose, three rounds of eight shuffles.
    [[gnu::always_inline]] static void load8(const double* base, const std::int32_t* at, vd out[8]) {
        vd r[8], t[8], u[8];
#pragma GCC unroll 8
        for (int l = 0; l < 8; l++) r[l] = _mm512_loadu_pd(base + at[l]);
        // t[2k] = lanes 2k, 2k + 1 interleaved at the even elements, t[2k + 1] at the odd ones.
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            t[2 * k] = _mm512_maskz_unpacklo_pd(0xff, r[2 * k], r[2 * k + 1]);
            t[2 * k + 1] = _mm512_maskz_unpackhi_pd(0xff, r[2 * k], r[2 * k + 1]);
        }
        // u: four lanes' elements e, e + 4 (u[0]: 0, 4; u[1]: 2, 6; u[2]: 1, 5; u[3]: 3, 7), then the same
        // of lanes 4 .. 7.
        const __m512i even = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
        const __m512i odd = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
#pragma GCC unroll 2
        for (int h = 0; h < 2; h++) {
            u[4 * h] = _mm512_permutex2var_pd(t[4 * h], even, t[4 * h + 2]);
            u[4 * h + 1] = _mm512_permutex2var_pd(t[4 * h], odd, t[4 * h + 2]);
            u[4 * h + 2] = _mm512_permutex2var_pd(t[4 * h + 1], even, t[4 * h + 3]);
            u[4 * h + 3] = _mm512_permutex2var_pd(t[4 * h + 1], odd, t[4 * h + 3]);
        }
        out[0] = _mm512_maskz_shuffle_f64x2(0xff, u[0], u[4], 0x44);
        out[4] = _mm512_maskz_shuffle_f64x2(0xff, u[0], u[4], 0xee);
        out[2] = _mm512_maskz_shuffle_f64x2(0xff, u[1], u[5], 0x44);
        out[6] = _mm512_maskz_shuffle_f64x2(0xff, u[1], u[5], 0xee);
        out[1] = _mm512_maskz_shuffle_f64x2(0xff, u[2], u[6], 0x44);
        out[5] = _mm512_maskz_shuffle_f64x2(0xff, u[2], u[6], 0xee);
        out[3] = _mm512_maskz_shuffle_f64x2(0xff, u[3], u[7], 0x44);
        out[7] = _mm512_maskz_shuffle_f64x2(0xff, u[3], u[7], 0xee);
    }
    // out[p][q] = row[p][at[l] + q] in lane l.
    static void load4x4(const double* const row[4], const std::int32_t* at, vd out[4][4]) {
#pragma GCC unroll 4
        for (int p = 0; p < 4; p++) load4(row[p], at, out[p]);
    }
    // z[l] = lane l's four values | lane l + 4's; out[q] their q-th values.
    static void transpose(const vd z[4], vd out[4]) {
        // t0 = z0_0 z1_0 z0_2 z1_2 | the same of lanes 4, 5; t1 the odd elements.
        const vd t0 = _mm512_maskz_unpacklo_pd(0xff, z[0], z[1]), t1 = _mm512_maskz_unpackhi_pd(0xff, z[0], z[1]);
        const vd t2 = _mm512_maskz_unpacklo_pd(0xff, z[2], z[3]), t3 = _mm512_maskz_unpackhi_pd(0xff, z[2], z[3]);
        const __m512i low = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
        const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
        out[0] = _mm512_permutex2var_pd(t0, low, t2);
        out[1] = _mm512_permutex2var_pd(t1, low, t3);
        out[2] = _mm512_permutex2var_pd(t0, high, t2);
        out[3] = _mm512_permutex2var_pd(t1, high, t3);
    }
    static vi as_int(vd a) { return _mm512_castpd_si512(a); }
    static vd as_double(vi a) { return _mm512_castsi512_pd(a); }
    static vi set1_int(long long a) { return _mm512_set1_epi64(a); }
    static vi int_and(vi a, vi b) { return _mm512_and_si512(a, b); }
    static vi int_or(vi a, vi b) { return _mm512_or_si512(a, b); }
    static vi int_add(vi a, vi b) { return _mm512_add_epi64(a, b); }
    static vi int_sub(vi a, vi b) { return _mm512_sub_epi64(a, b); }
    static vi shl(vi a, int n) { return _mm512_maskz_slli_epi64(0xff, a, n); }
    static vi shr(vi a, int n) { return _mm512_maskz_srli_epi64(0xff, a, n); }
    static vd gather(const double* table, vi index) {
        return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, index, table, 8);
    }
    static vi gather_int(const unsigned long long* table, vi index) {
        return _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, index, table, 8);
    }
    static void load_pairs(const void* table, vi index, vi& first, vi& second) {
        alignas(64) std::uint64_t i[8];
        _mm512_store_si512(i, index);
        const auto entry = [table](std::uint64_t k) {
            return _mm_load_si128(static_cast<const __m128i*>(table) + k);
        };
        __m512i even = _mm512_zextsi128_si512(entry(i[0]));
        even = _mm512_inserti32x4(even, entry(i[2]), 1);
        even = _mm512_inserti32x4(even, entry(i[4]), 2);
        even = _mm512_inserti32x4(even, entry(i[6]), 3);
        __m512i odd = _mm512_zextsi128_si512(entry(i[1]));
        odd = _mm512_inserti32x4(odd, entry(i[3]), 1);
        odd = _mm512_inserti32x4(odd, entry(i[5]), 2);
        odd = _mm512_inserti32x4(odd, entry(i[7]), 3);
        first = _mm512_maskz_unpacklo_epi64(0xff, even, odd);
        second = _mm512_maskz_unpackhi_epi64(0xff, even, odd);
    }
    static vd select_less(vd a, vd b, vd x, vd y) {
        return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a, b, _CMP_LT_OQ), y, x);
    }
    static unsigned less(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static unsigned int_greater(vi a, vi b) { return _mm512_cmpgt_epi64_mask(a, b); }
    static unsigned int_nonzero(vi a) { return _mm512_test_epi64_mask(a, a); }
};

}  // namespace

}  // namespace tarvolin

#endif
