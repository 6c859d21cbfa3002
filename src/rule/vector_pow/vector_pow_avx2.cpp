// The vector pow on AVX2 with FMA, four lanes to a register.
// Compiled with -mavx2 -mfma for this file alone; vector_pow.cpp calls it only
// after the CPU has shown both features.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "lanes_avx2.h"
#include "vector_pow_isa.h"
#include "vector_pow_kernel.h"

namespace tarvolin {

namespace {

// Lanes 0..3 of (first, second) from the 16-byte entries i0 .. i3: table
// indices come from scalar code, which runs beside the vector arithmetic
// instead of taking its ports for extractions.
inline void load_pairs(const void* base, std::uint64_t i0, std::uint64_t i1, std::uint64_t i2, std::uint64_t i3,
                       __m256i& first, __m256i& second) {
    const char* b = static_cast<const char*>(base);
    const __m256i x02 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(b + 16 * i0))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(b + 16 * i2)), 1);  // f0 s0 f2 s2
    const __m256i x13 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(b + 16 * i1))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(b + 16 * i3)), 1);  // f1 s1 f3 s3
    first = _mm256_unpacklo_epi64(x02, x13);
    second = _mm256_unpackhi_epi64(x02, x13);
}

inline std::uint64_t bits_at(const double* p) {
    std::uint64_t b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

// The AVX2 vocabulary (lanes_avx2.h) and the vector pow's table entries.
struct avx2 : avx2_lanes {
    static void log_entries(const double* u, vi& word, vd& lo) {
        const auto i = [u](int l) { return bits_at(u + l) >> (52 - vpk::tab::bits) & 0xff; };
        vi second;
        load_pairs(vpk::paired.log, i(0), i(1), i(2), i(3), word, second);
        lo = as_double(second);
    }
    static void exp_entries(const double* kz, vd& hi, vd& lo) {
        const auto j = [kz](int l) { return bits_at(kz + l) & 0xff; };
        vi first, second;
        load_pairs(vpk::paired.exp, j(0), j(1), j(2), j(3), first, second);
        hi = as_double(first);
        lo = as_double(second);
    }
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

std::size_t vector_pow_avx2(const double* u, std::size_t n, double p, double* out) {
    return vpk::pow_array<avx2>(u, n, p, out);
}

double vector_pow_sum_avx2(const double* base, double x, const double* weight, std::size_t n, double p, double sum) {
    return vpk::pow_sum<avx2>(base, x, weight, n, p, sum);
}

}  // namespace tarvolin
