// The lane operations of AVX2 with FMA, four doubles to a register: the
// vocabulary that the vector kernels (vector pow, vector math) are written
// over. Included only by units compiled with -mavx2 -mfma, so everything here
// has internal linkage.
//
// A lane vocabulary provides: types vd (doubles) and vi (64-bit integers),
// constant `width`; load, store, set1, add, sub, mul, div, fma and fms (a*b + c
// and a*b - c, rounded once), abs, as_int, as_double, set1_int, int_and,
// int_or, int_add, int_sub, shl, shr (logical), gather and gather_int (lanes
// from a table at the lanes' indices), load_pairs (the two halves of 16-byte
// table entries at the lanes' indices: fewer cycles than two gathers on AMD
// cores), select_less (a < b ? x : y per lane),
// and masks as bit sets of lanes: less (a < b), int_greater (a > b, signed),
// int_nonzero.
#ifndef TARVOLIN_LANES_AVX2_H
#define TARVOLIN_LANES_AVX2_H

#include <immintrin.h>

#include <cstdint>

namespace tarvolin {

namespace {

struct avx2_lanes {
    using vd = __m256d;
    using vi = __m256i;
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
    static vi as_int(vd a) { return _mm256_castpd_si256(a); }
    static vd as_double(vi a) { return _mm256_castsi256_pd(a); }
    static vi set1_int(long long a) { return _mm256_set1_epi64x(a); }
    static vi int_and(vi a, vi b) { return _mm256_and_si256(a, b); }
    static vi int_or(vi a, vi b) { return _mm256_or_si256(a, b); }
    static vi int_add(vi a, vi b) { return _mm256_add_epi64(a, b); }
    static vi int_sub(vi a, vi b) { return _mm256_sub_epi64(a, b); }
    static vi shl(vi a, int n) { return _mm256_slli_epi64(a, n); }
    static vi shr(vi a, int n) { return _mm256_srli_epi64(a, n); }
    static vd gather(const double* table, vi index) { return _mm256_i64gather_pd(table, index, 8); }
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
