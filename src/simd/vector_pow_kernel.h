// The vector pow's arithmetic, written once over a small set of lane-wise
// operations `V` that each instruction-set unit supplies from its intrinsics:
// the rule's vector pow (src/rule/vector_pow, whose vector_pow.cpp derives
// every step and the error bound) and the true profile's vector math
// (src/profile/vector_math, which reuses log_stage and exp_stage) both take it
// from here, the layer below them both. Every unit that includes it is
// compiled for its own instruction set, so everything here has internal
// linkage: no definition is shared between differently compiled units.
//
// V provides the lane vocabulary of src/simd (lanes_avx2.h lists it) and
// log_entries(u, word, lo): for the `width` bases at u, word and lo of entry i
// = the top 8 fraction bits of the base (log_word[i] and log_lo[i] of
// vector_pow_tables.h, as they are, from `paired` below);
// exp_entries(kz, hi, lo): for the `width` values at kz, 2^(j/256) as a pair
// hi + lo within 2^-101 relative, |lo| < 2^-50 hi, j = the low 8 bits of each
// value's bit pattern.
#ifndef TARVOLIN_VECTOR_POW_KERNEL_H
#define TARVOLIN_VECTOR_POW_KERNEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vector_pow_tables.h"

namespace tarvolin {

namespace {

namespace vpk {

namespace tab = vector_pow_tables;

// The generated tables regrouped so that entry i of both tables of a step is
// one aligned 16-byte load (same values, nothing rounded): on AMD cores a few
// such loads and shuffles cost less than the two gathers they replace.
struct alignas(16) log_pair {
    unsigned long long word;  // log_word[i]
    double lo;                // log_lo[i]
};
struct alignas(16) exp_pair {
    double hi;  // exp_hi[j]
    double lo;  // exp_lo[j]
};
struct paired_tables {
    log_pair log[1 << tab::bits];
    exp_pair exp[1 << tab::bits];
};

constexpr paired_tables pair_tables() {
    paired_tables t{};
    for (int i = 0; i < (1 << tab::bits); i++) {
        t.log[i] = {tab::log_word[i], tab::log_lo[i]};
        t.exp[i] = {tab::exp_hi[i], tab::exp_lo[i]};
    }
    return t;
}

alignas(64) constexpr paired_tables paired = pair_tables();

// Exact sums and products (round to nearest, no underflow): hi + lo equals the
// exact result and hi is the result rounded.
template <class V>
inline void two_sum(typename V::vd a, typename V::vd b, typename V::vd& hi, typename V::vd& lo) {
    const auto s = V::add(a, b);
    const auto bb = V::sub(s, a);
    const auto ab = V::sub(s, bb);
    lo = V::add(V::sub(a, ab), V::sub(b, bb));
    hi = s;
}

// As two_sum, for |a| >= |b| (or a = 0).
template <class V>
inline void fast_two_sum(typename V::vd a, typename V::vd b, typename V::vd& hi, typename V::vd& lo) {
    const auto s = V::add(a, b);
    lo = V::sub(b, V::sub(s, a));
    hi = s;
}

template <class V>
inline void two_product(typename V::vd a, typename V::vd b, typename V::vd& hi, typename V::vd& lo) {
    const auto pr = V::mul(a, b);
    lo = V::fms(a, b, pr);
    hi = pr;
}

// Stage one, on one register of bases u and their log-table entries (word,
// l_lo): t = p log u, reduced as t = k ln2/256 + r1 + r2, k in kz = k +
// shifter, |r1| < 2^-9.5 exact, |r2| < 2^-13.4. Returns the lanes in the
// domain of the bound (positive normal finite base, |t| < 700); the other
// lanes hold no meaningful value (and nothing in them can trap).
template <class V>
inline unsigned log_stage(typename V::vd u, typename V::vi word, typename V::vd l_lo, typename V::vd p,
                          typename V::vd& r1, typename V::vd& r2, typename V::vd& kz) {
    using vd = typename V::vd;
    using vi = typename V::vi;
    const vi ub = V::as_int(u);
    const unsigned domain = V::int_greater(ub, V::set1_int(INT64_C(0x000fffffffffffff))) &
                            V::int_greater(V::set1_int(INT64_C(0x7ff0000000000000)), ub);

    // u = 2^e m, m in [1, 2); from m >= 3/2 on (fraction bit 51 set) the base
    // counts as 2^(e+1) (m/2), which the carry into the exponent gives, and
    // the entry is that of m/2.
    const vi biased = V::shr(V::int_add(ub, V::set1_int(INT64_C(1) << 51)), 52);
    const vd e = V::sub(V::as_double(V::int_or(biased, V::set1_int(INT64_C(0x4330000000000000)))),
                        V::set1(0x1.00000000003ffp+52));  // 2^52 + 1023
    const vd m = V::as_double(V::int_or(V::int_and(ub, V::set1_int(INT64_C(0x000fffffffffffff))),
                                        V::set1_int(INT64_C(0x3ff0000000000000))));
    const vd c = V::as_double(V::shl(V::int_and(word, V::set1_int(0xfffff)), 44));
    const vd l_hi = V::as_double(V::int_and(word, V::set1_int(~INT64_C(0xfffff))));

    // log(1 + r) = r + tail, r = m c - 1 exact, |r| <= rho;
    // tail = -r^2/2 + r^3 P(r), P by Estrin's scheme in r and r^2.
    const vd r = V::fma(m, c, V::set1(-1.0));
    const vd q = V::mul(r, r);
    const vd p01 = V::fma(V::set1(-0x1.0000000000000p-2), r, V::set1(0x1.5555555555555p-2));  // 1/3 - r/4
    const vd p23 = V::fma(V::set1(-0x1.5555555555555p-3), r, V::set1(0x1.999999999999ap-3));  // 1/5 - r/6
    const vd p45 = V::fma(V::set1(-0x1.0000000000000p-3), r, V::set1(0x1.2492492492492p-3));  // 1/7 - r/8
    const vd pl = V::fma(V::fma(p45, q, p23), q, p01);
    const vd tail = V::fma(q, V::set1(-0.5), V::mul(V::mul(q, r), pl));

    // log u = (e ln2_hi + l_hi) + r + low: the first sum exact in one fma, r
    // added exactly by a fast two-sum (kh = 0, or |kh| >= 2^-8 > |r|/2).
    const vd kh = V::fma(e, V::set1(tab::ln2_hi), l_hi);
    vd hi, lo;
    fast_two_sum<V>(kh, r, hi, lo);
    const vd low = V::add(V::add(tail, lo), V::fma(e, V::set1(tab::ln2_lo), l_lo));

    // t = p log u = t_hi + t_lo, p hi exact as a pair.
    vd t_hi, t_lo;
    two_product<V>(p, hi, t_hi, t_lo);
    t_lo = V::fma(p, low, t_lo);
    const unsigned in_range = V::less(V::abs(t_hi), V::set1(700.0));

    // k = round(t 256 / ln2), by the shifter.
    const vd shifter = V::set1(0x1.8p52);
    kz = V::add(V::mul(t_hi, V::set1(tab::exp_inv)), shifter);
    const vd k = V::sub(kz, shifter);
    r1 = V::fma(k, V::set1(-tab::exp_c_hi), t_hi);  // exact
    r2 = V::fma(k, V::set1(-tab::exp_c_lo), t_lo);
    return domain & in_range;
}

// The exponential table's index j of each lane, k = 256 K + j.
template <class V>
inline typename V::vi exp_index(typename V::vd kz) {
    return V::int_and(V::as_int(kz), V::set1_int((1 << tab::bits) - 1));
}

// Stage two: y = 2^K 2^(j/256) exp(r1 + r2), from stage one's results and the
// lanes' entries sc_hi + sc_lo = 2^(j/256). Returns the lanes whose y is
// proven to be the correctly rounded power and far enough from every rounding
// midpoint.
template <class V>
inline unsigned exp_stage(typename V::vd r1, typename V::vd r2, typename V::vd kz, typename V::vd sc_hi,
                          typename V::vd sc_lo, typename V::vd& y) {
    using vd = typename V::vd;
    using vi = typename V::vi;
    // exp(s) = 1 + r1 + (r2 + tail), s = r1 + r2, tail = exp(s) - 1 - s
    // = s^2/2 + s^3 Q(s) taken at s_hi = s rounded.
    const vd s_hi = V::add(r1, r2);
    const vd w = V::mul(s_hi, s_hi);
    const vd q01 = V::fma(V::set1(0x1.5555555555555p-5), s_hi, V::set1(0x1.5555555555555p-3));  // 1/6 + s/24
    const vd q23 = V::fma(V::set1(0x1.6c16c16c16c17p-10), s_hi, V::set1(0x1.1111111111111p-7));  // 1/120 + s/720
    const vd ql = V::fma(q23, w, q01);
    const vd tail = V::fma(w, V::set1(0.5), V::mul(V::mul(w, s_hi), ql));
    const vd small = V::add(r2, tail);

    // y = (sc_hi + sc_lo)(1 + r1 + small): sc_hi + sc_hi r1 exactly, the rest
    // gathered in ylow, then normalised: y_hi = y rounded.
    vd pr_hi, pr_lo, y1_hi, y1_lo, y_hi, y_lo;
    two_product<V>(sc_hi, r1, pr_hi, pr_lo);
    fast_two_sum<V>(sc_hi, pr_hi, y1_hi, y1_lo);
    vd ylow = V::add(V::add(y1_lo, pr_lo), V::fma(sc_lo, s_hi, sc_lo));
    ylow = V::fma(sc_hi, small, ylow);
    fast_two_sum<V>(y1_hi, ylow, y_hi, y_lo);

    // Accept a lane when y_hi is not a power of two and |y_lo| < lambda ulp(y_hi).
    const vi yb = V::as_int(y_hi);
    const vd limit = V::mul(V::as_double(V::int_and(yb, V::set1_int(INT64_C(0x7ff0000000000000)))),
                            V::set1(0x1.eap-54));  // lambda ulp(y_hi), lambda = 0.478515625
    unsigned ok = V::less(V::abs(y_lo), limit);
    ok &= V::int_nonzero(V::int_and(yb, V::set1_int(INT64_C(0x000fffffffffffff))));

    // Scale by 2^K: ((kb - j) << 44) is K << 52 (the shifter's bits fall off the top).
    const vi kb = V::as_int(kz);
    const vi scale = V::int_add(V::shl(V::int_sub(kb, exp_index<V>(kz)), 44),
                                V::set1_int(INT64_C(0x3ff0000000000000)));
    y = V::mul(y_hi, V::as_double(scale));
    return ok;
}

// Largest |p| covered by the error bound.
constexpr double max_exponent = 8.0;

// Whether the kernel may take exponent p at all (finite, nonzero, |p| <= max_exponent).
inline bool proven_exponent(double p) { return std::fabs(p) <= max_exponent && p != 0.0; }

// Lanes per pass: each stage runs over a whole chunk before the next, so a
// loop holds only its own stage's values and constants in registers.
constexpr std::size_t chunk = 256;

// pow(u, p) for n bases, u = base[k] + x when add_x (the rule's sine + x,
// rounded as the rule rounds it), else base[k] as it is; each register of
// results goes to emit(k, u_of_lanes, lanes, y, ok) in increasing k, where ok
// marks the lanes of y that are proven. beside() is called once per register
// in both stages, for scalar work that the vector work can hide, and
// chunk_done(len) after each chunk's last emit. The caller has checked p.
template <class V, class Emit, class Beside, class ChunkDone>
inline void pow_chunks(const double* base, double x, bool add_x, std::size_t n, double p, Emit&& emit,
                       Beside&& beside, ChunkDone&& chunk_done) {
    using vd = typename V::vd;
    using vi = typename V::vi;
    constexpr std::size_t w = V::width;
    static_assert(chunk % w == 0 && w <= 8, "a chunk is whole registers, lane bits fit a byte");
    alignas(64) double u[chunk];
    alignas(64) double r1s[chunk], r2s[chunk], kzs[chunk];
    unsigned char domain[chunk / w];
    const vd pv = V::set1(p);
    for (std::size_t start = 0; start < n; start += chunk) {
        const std::size_t len = n - start < chunk ? n - start : chunk;
        const std::size_t regs = (len + w - 1) / w;
        if (add_x) {
            for (std::size_t k = 0; k < len; k++) u[k] = base[start + k] + x;
        } else {
            for (std::size_t k = 0; k < len; k++) u[k] = base[start + k];
        }
        for (std::size_t k = len; k < regs * w; k++) u[k] = 2.0;  // padding, never emitted
        for (std::size_t v = 0; v < regs; v++) {
            vi word;
            vd l_lo, r1, r2, kz;
            V::log_entries(u + v * w, word, l_lo);
            domain[v] = static_cast<unsigned char>(log_stage<V>(V::load(u + v * w), word, l_lo, pv, r1, r2, kz));
            V::store(r1s + v * w, r1);
            V::store(r2s + v * w, r2);
            V::store(kzs + v * w, kz);
            beside();
        }
        for (std::size_t v = 0; v < regs; v++) {
            vd sc_hi, sc_lo, y;
            V::exp_entries(kzs + v * w, sc_hi, sc_lo);
            const unsigned ok = domain[v] & exp_stage<V>(V::load(r1s + v * w), V::load(r2s + v * w),
                                                         V::load(kzs + v * w), sc_hi, sc_lo, y);
            const std::size_t lanes = len - v * w < w ? len - v * w : w;
            emit(start + v * w, u + v * w, lanes, y, ok);
            beside();
        }
        chunk_done(len);
    }
}

// out[k] = pow(u[k], p) for k < n: the proven lanes from the kernel, the rest
// (and every lane when p is outside the proven range) from libm. u and out may
// be the same array. Returns the number of lanes taken from libm.
template <class V>
inline std::size_t pow_array(const double* u, std::size_t n, double p, double* out) {
    if (!proven_exponent(p)) {
        for (std::size_t k = 0; k < n; k++) out[k] = std::pow(u[k], p);
        return n;
    }
    constexpr std::size_t w = V::width;
    constexpr unsigned all = (1u << w) - 1;
    std::size_t fallbacks = 0;
    pow_chunks<V>(u, 0.0, false, n, p,
                  [&](std::size_t k, const double* ul, std::size_t lanes, typename V::vd y, unsigned ok) {
                      if (ok == all && lanes == w) {
                          V::store(out + k, y);
                          return;
                      }
                      alignas(64) double yl[w];
                      V::store(yl, y);
                      for (std::size_t l = 0; l < lanes; l++) {
                          if (ok >> l & 1u) {
                              out[k + l] = yl[l];
                          } else {
                              out[k + l] = std::pow(ul[l], p);
                              fallbacks++;
                          }
                      }
                  },
                  [] {}, [](std::size_t) {});
    return fallbacks;
}

// The theta rule's sum over its nodes: for k = 0 .. n-1 in turn,
// sum = pow(base[k] + x, p) * weight[k] + sum, each operation rounded as
// written, the powers from the kernel or libm as in pow_array. Returns the sum.
// A chunk's terms are added while the next chunk's powers are computed, a few
// per register: the additions form one long chain of latencies, which the
// powers' independent work hides.
template <class V>
inline double pow_sum(const double* base, double x, const double* weight, std::size_t n, double p, double sum) {
    if (!proven_exponent(p)) {
        for (std::size_t k = 0; k < n; k++) sum = std::pow(base[k] + x, p) * weight[k] + sum;
        return sum;
    }
    constexpr std::size_t w = V::width;
    constexpr unsigned all = (1u << w) - 1;
    alignas(64) double terms[2][chunk];
    int filling = 0;                        // terms[filling] gets this chunk's terms
    std::size_t pending = 0, added = 0;     // terms[1 - filling][added .. pending) still to add
    const auto add_pending = [&](std::size_t upto) {
        const double* t = terms[1 - filling];
        for (; added < upto; added++) sum = t[added] + sum;
    };
    pow_chunks<V>(
        base, x, true, n, p,
        [&](std::size_t k, const double* ul, std::size_t lanes, typename V::vd y, unsigned ok) {
            double* term = terms[filling] + k % chunk;
            if (lanes == w) {
                V::store(term, V::mul(y, V::load(weight + k)));
            } else {
                alignas(64) double yl[w];
                V::store(yl, y);
                for (std::size_t l = 0; l < lanes; l++) term[l] = yl[l] * weight[k + l];
            }
            if (ok != all) {
                for (std::size_t l = 0; l < lanes; l++) {
                    if (!(ok >> l & 1u)) term[l] = std::pow(ul[l], p) * weight[k + l];
                }
            }
        },
        [&] { add_pending(added + w / 2 < pending ? added + w / 2 : pending); },
        [&](std::size_t len) {
            add_pending(pending);
            filling = 1 - filling;
            pending = len;
            added = 0;
        });
    add_pending(pending);
    return sum;
}

}  // namespace vpk

}  // namespace

}  // namespace tarvolin

#endif
