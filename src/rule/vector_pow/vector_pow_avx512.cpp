// The vector pow on AVX-512 (foundation instructions only), eight lanes to a
// register. Compiled with -mavx512f for this file alone;
// vector_pow.cpp calls it only after the CPU has shown the feature.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "lanes_avx512.h"
#include "vector_pow_isa.h"
#include "vector_pow_kernel.h"

namespace tarvolin {

namespace {

// The AVX-512 vocabulary (lanes_avx512.h) and the vector pow's table entries;
// unpacks through their masked forms: the plain forms' unused source operand
// makes GCC 12 warn of an uninitialised value inside its header.
struct avx512 : avx512_lanes {
    // The eight 16-byte entries into even and odd lanes' quarters, then split;
    // the indices from scalar code.
    static void log_entries(const double* u, vi& word, vd& lo) {
        const auto at = [u](int l) {
            std::uint64_t b;
            std::memcpy(&b, u + l, sizeof b);
            const std::uint64_t i = b >> (52 - vpk::tab::bits) & 0xff;
            return _mm_load_si128(reinterpret_cast<const __m128i*>(&vpk::paired.log[i]));
        };
        __m512i even = _mm512_zextsi128_si512(at(0));
        even = _mm512_inserti32x4(even, at(2), 1);
        even = _mm512_inserti32x4(even, at(4), 2);
        even = _mm512_inserti32x4(even, at(6), 3);
        __m512i odd = _mm512_zextsi128_si512(at(1));
        odd = _mm512_inserti32x4(odd, at(3), 1);
        odd = _mm512_inserti32x4(odd, at(5), 2);
        odd = _mm512_inserti32x4(odd, at(7), 3);
        word = _mm512_maskz_unpacklo_epi64(0xff, even, odd);
        lo = as_double(_mm512_maskz_unpackhi_epi64(0xff, even, odd));
    }
    // 2^(j/256) = 2^(a/16) 2^(b/256), j = 16 a + b, from 16-entry tables held in
    // registers (two-source permutes) instead of two gathers: the product of the
    // pairs, A_lo B_lo dropped (< 2^-106) and two fma roundings (< 2^-102).
    static vd lookup16(const double* table, vi index) {
        return _mm512_permutex2var_pd(_mm512_load_pd(table), index, _mm512_load_pd(table + 8));
    }
    static void exp_entries(const double* kz, vd& hi, vd& lo) {
        namespace tab = vector_pow_tables;
        const vi j = vpk::exp_index<avx512>(load(kz));
        const vi a = shr(j, 4);
        const vi b = int_and(j, set1_int(15));
        const vd a_hi = lookup16(tab::exp16_hi, a), a_lo = lookup16(tab::exp16_lo, a);
        const vd b_hi = lookup16(tab::exp256_hi, b), b_lo = lookup16(tab::exp256_lo, b);
        hi = _mm512_mul_pd(a_hi, b_hi);
        const vd err = _mm512_fmsub_pd(a_hi, b_hi, hi);
        lo = _mm512_fmadd_pd(a_hi, b_lo, _mm512_fmadd_pd(a_lo, b_hi, err));
    }
    static unsigned less(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static unsigned int_greater(vi a, vi b) { return _mm512_cmpgt_epi64_mask(a, b); }
    static unsigned int_nonzero(vi a) { return _mm512_test_epi64_mask(a, a); }
};

}  // namespace

std::size_t vector_pow_avx512(const double* u, std::size_t n, double p, double* out) {
    return vpk::pow_array<avx512>(u, n, p, out);
}

double vector_pow_sum_avx512(const double* base, double x, const double* weight, std::size_t n, double p,
                             double sum) {
    return vpk::pow_sum<avx512>(base, x, weight, n, p, sum);
}

}  // namespace tarvolin
