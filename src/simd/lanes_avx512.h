// The lane operations of AVX-512 (foundation instructions only), eight doubles
// to a register; the vocabulary is listed in lanes_avx2.h. Included only by
// units compiled with -mavx512f, so everything here has internal linkage.
#ifndef TARVOLIN_LANES_AVX512_H
#define TARVOLIN_LANES_AVX512_H

#include <immintrin.h>

#include <cstdint>

namespace tarvolin {

namespace {

// Shifts, gathers and unpacks through their masked forms: the plain forms' unused source operand
// makes GCC 12 warn of an uninitialised value inside its header.
struct avx512_lanes {
    using vd = __m512d;
    using vi = __m512i;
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
