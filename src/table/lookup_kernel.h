// The lookup's arithmetic, written once over a vocabulary of lane operations:
// a lanes type L supplies them (src/simd/lanes_*.h: one lane in plain C++ for
// the scalar form, four under AVX2, eight under AVX-512), and
// every lane computes exactly the doubles that the scalar form computes, in
// the same order: additions, subtractions, multiplications and divisions,
// each rounded as written (no fused multiply-add, no estimates), comparisons,
// selections, integer operations on bit patterns, and loads. Internal to
// table_lookup.cpp and the vector units.
//
// log and exp are the lookup's own, since no library gives the same bits in
// every lane width. Their errors enter the lookup only through log x, a
// coordinate on an axis of steps of about 0.02, and through exp of the
// interpolated logarithm, both far below its 5e-9 (v = 2^-53):
// - log x, x = 2^e m, m in [1, 2), m_i the centre of m's 32nd of [1, 2):
//   log x = e ln2 + log m_i + log(1 + r), r = (m - m_i) / m_i, |r| <= 2^-6
//   (m - m_i exact, r rounded in the product with the rounded 1 / m_i: an
//   absolute error below 2 v 2^-6 = 2^-58). log(1 + r) by its Taylor
//   polynomial to r^8: truncation <= |r|^9 / 9 < 2^-57.1, evaluation
//   (Estrin, the roundings of terms below |r|^2 / 2 <= 2^-13) < 2^-64. e ln2_hi
//   is exact, and so is its sum with log m_i as a two-sum hi + err; the table
//   entry (v/2), the low parts' three additions (each below 2^-5: 2^-59
//   each) and the final hi + lo (half an ulp of the result) add the rest.
//   Total: |error| <= v |log x| + 2^-53.4.
// - exp y = 2^K 2^(j/16) exp(r), N = 16 K + j = y 16 / ln2 rounded, r =
//   (y - N c_hi) - N c_lo with c_hi + c_lo = ln2 / 16 (the first subtraction
//   exact: N c_hi is exact and lies within a factor 2 of y), |r| <= 2^-5.5,
//   rounded once (2^-58.5). exp(r) - 1 = p by its Taylor polynomial to r^7:
//   truncation <= |r|^8 / 8! e^|r| < 2^-59.4; evaluation (Estrin), below
//   0.2 ulp of p <= 0.022. The table entry 2^(j/16) (0.5 ulp), T + T p
//   (0.5 ulp, T p to 0.01 ulp) and the scaling 2^K in two exact steps (one
//   rounding where the result is subnormal). Total: relative error < 1.1 ulp
//   < 2^-51 for a normal result.
//   y is clamped to [-1400, 1400] (exp is 0 or infinite beyond -745 and
//   710), so that both steps of 2^K are normal doubles; NaN stays NaN.
// The tables have 16 and 32 entries: AVX-512 looks them up by permutes from
// registers (lookup16, lookup32), the others by loads; the values are the
// same.
#ifndef TARVOLIN_LOOKUP_KERNEL_H
#define TARVOLIN_LOOKUP_KERNEL_H

#include <cstddef>
#include <cstdint>

#include "lookup_tables.h"

namespace tarvolin::lookup_kernel {

// One axis as the kernel reads it: c_k = scale * t_k, t the slope or log x,
// scale = +-2^-e chosen so that the coordinates increase and their mean step
// is about 1 (whatever the step of the table: weights never underflow or
// overflow, and a power of two changes no rounding).
struct axis_view {
    const double* c = nullptr;        // n coordinates
    const double* inv_den = nullptr;  // per stencil start s: 1 / prod_{l != m} (c_{s+m} - c_{s+l}), m = 0..3
    double scale = 1.0;
    double origin = 0.0, inv_step = 0.0;  // index guess (c - origin) * inv_step
    double low = 0.0, high = 0.0;         // accepted range of c
    double last_start = 0.0;              // n - 4
};

// The table as the kernel reads it.
struct view {
    axis_view a, x;
    const double* g[2] = {nullptr, nullptr};  // log kappa, log((3 - alpha) mass), row by row; NaN where undefined
    // The slope stencil starts at which the mass goes across slopes steeply:
    // steep_first to steep_last (an empty range where none).
    double steep_first = 1.0, steep_last = 0.0;
    const double* alpha = nullptr;            // each row's slope as stored
    double n_x = 0.0;
    bool fast = false;  // both axes have four nodes or more
};

// One slope placed for good (slope_lookup): its stencil start and weights,
// and the logarithms combined across its rows at every radius.
struct slope_view {
    double alpha = 0.0;
    double s = 0.0;                       // first row of the stencil
    double w[4] = {0.0, 0.0, 0.0, 0.0};   // weights of its rows
    double row_alpha[4] = {0.0, 0.0, 0.0, 0.0};
    const double* combined[2] = {nullptr, nullptr};  // per radius node, as g
    bool steep = false;  // the mass goes across slopes steeply
};

enum quantity_code { kappa_code = 0, mass_code = 1, deflection_code = 2 };

// Internal linkage: each unit compiled for its own instruction set keeps its
// own copy of every function below.
namespace {

template <class L>
using vd = typename L::vd;
template <class L>
using vm = typename L::vm;

// The sum ((w0 v0 + w1 v1) + w2 v2) + w3 v3: the weighted sum of a stencil
// in every direction.
template <class L>
inline vd<L> weighted(const vd<L> w[4], vd<L> v0, vd<L> v1, vd<L> v2, vd<L> v3) {
    return L::add(L::add(L::add(L::mul(w[0], v0), L::mul(w[1], v1)), L::mul(w[2], v2)), L::mul(w[3], v3));
}

template <class L>
inline vd<L> log_of(vd<L> x) {
    namespace tab = lookup_tables;
    const vm<L> tiny = L::lt(x, L::set1(0x1p-1022));
    x = L::select(tiny, L::mul(x, L::set1(0x1p54)), x);
    const vd<L> shift = L::select(tiny, L::set1(-54.0), L::set1(0.0));
    const typename L::vi b = L::as_int(x);
    // The biased exponent as a double: its bits under those of 2^52.
    const vd<L> e_biased =
        L::sub(L::as_double(L::int_or(L::shr(b, 52), L::set1_int(0x4330000000000000))), L::set1(0x1p52));
    const vd<L> e = L::add(L::sub(e_biased, L::set1(1023.0)), shift);
    const typename L::vi fraction = L::int_and(b, L::set1_int(0x000fffffffffffff));
    const vd<L> m = L::as_double(L::int_or(fraction, L::set1_int(0x3ff0000000000000)));
    // m_i: the top 5 bits of the fraction, then the half of the sixth.
    const vd<L> centre =
        L::as_double(L::int_or(L::int_and(fraction, L::set1_int(0x000f800000000000)), L::set1_int(0x3ff0400000000000)));
    const typename L::vi i = L::shr(fraction, 47);
    const vd<L> r = L::mul(L::sub(m, centre), L::lookup32(tab::inv_centre, i));
    // log(1 + r) - r = r^2 ((-1/2 + r/3) + r^2 (-1/4 + r/5) + r^4 ((-1/6 + r/7) - r^2 / 8))
    // (Estrin's scheme: a short chain of dependent operations).
    const vd<L> r2 = L::mul(r, r), r4 = L::mul(r2, r2);
    const vd<L> a0 = L::add(L::set1(-0x1p-1), L::mul(r, L::set1(0x1.5555555555555p-2)));
    const vd<L> a1 = L::add(L::set1(-0x1p-2), L::mul(r, L::set1(0x1.999999999999ap-3)));
    const vd<L> a2 = L::add(L::set1(-0x1.5555555555555p-3), L::mul(r, L::set1(0x1.2492492492492p-3)));
    const vd<L> b1 = L::sub(a2, L::mul(r2, L::set1(0x1p-3)));
    const vd<L> p = L::mul(r2, L::add(L::add(a0, L::mul(r2, a1)), L::mul(r4, b1)));
    // hi + err = e ln2_hi + log m_i exactly (a fast two-sum: |e ln2_hi| >= ln 2
    // > |log m_i| unless e = 0).
    const vd<L> e_ln2 = L::mul(e, L::set1(tab::ln2_hi)), log_centre = L::lookup32(tab::log_centre, i);
    const vd<L> hi = L::add(e_ln2, log_centre);
    const vd<L> err = L::add(L::sub(e_ln2, hi), log_centre);
    const vd<L> lo = L::add(L::add(L::mul(e, L::set1(tab::ln2_lo)), L::add(r, p)), err);
    return L::add(hi, lo);
}

template <class L>
inline vd<L> exp_of(vd<L> y) {
    namespace tab = lookup_tables;
    constexpr double magic = 0x1.8p52;  // adding it rounds to an integer, kept in the low bits
    const vd<L> yc = L::min(L::max(y, L::set1(-1400.0)), L::set1(1400.0));
    const vd<L> t = L::add(L::mul(yc, L::set1(tab::exp_inv)), L::set1(magic));
    const vd<L> n = L::sub(t, L::set1(magic));
    const vd<L> r = L::sub(L::sub(yc, L::mul(n, L::set1(tab::exp_c_hi))), L::mul(n, L::set1(tab::exp_c_lo)));
    // exp(r) - 1 = r + r^2 ((1/2 + r/6) + r^2 (1/24 + r/120) + r^4 (1/720 + r/5040))
    // (Estrin's scheme).
    const vd<L> r2 = L::mul(r, r), r4 = L::mul(r2, r2);
    const vd<L> a0 = L::add(L::set1(0x1p-1), L::mul(r, L::set1(0x1.5555555555555p-3)));
    const vd<L> a1 = L::add(L::set1(0x1.5555555555555p-5), L::mul(r, L::set1(0x1.1111111111111p-7)));
    const vd<L> a2 = L::add(L::set1(0x1.6c16c16c16c17p-10), L::mul(r, L::set1(0x1.a01a01a01a01ap-13)));
    const vd<L> p = L::add(r, L::mul(r2, L::add(L::add(a0, L::mul(r2, a1)), L::mul(r4, a2))));
    // bits(t) = bits(magic) + N, whose low bits are zero: j = N mod 16 and
    // K = floor(N / 16) come out of the pattern by logical operations.
    const typename L::vi tb = L::as_int(t);
    const typename L::vi j = L::int_and(tb, L::set1_int(15));
    const typename L::vi k = L::int_sub(L::shr(tb, 4), L::set1_int(0x4338000000000000 >> 4));  // K, two's complement
    // 2^K = 2^K1 2^K2, K1 = floor(K / 2), both within the normal exponents.
    const typename L::vi k1 = L::int_sub(L::shr(L::int_add(k, L::set1_int(4096)), 1), L::set1_int(2048));
    const typename L::vi k2 = L::int_sub(k, k1);
    const vd<L> s1 = L::as_double(L::shl(L::int_add(k1, L::set1_int(1023)), 52));
    const vd<L> s2 = L::as_double(L::shl(L::int_add(k2, L::set1_int(1023)), 52));
    const vd<L> table = L::lookup16(tab::exp2_16, j);
    const vd<L> v = L::mul(L::mul(L::add(table, L::mul(table, p)), s1), s2);
    return L::select(L::eq(y, y), v, y);
}

// Where a coordinate lies on an axis of four nodes or more: the stencil start
// s = clamp(k - 1, 0, n - 4), k the cell (the largest k <= n - 2 with c_k <= c,
// or 0), and the four weights. `regular` is cleared where the index guess
// missed the cell or c is a node's coordinate: the scalar form decides there.
template <class L>
struct placed {
    vd<L> s;
    vd<L> w[4];
};

// The weights of the stencil at s for c (c_{s+l} given): those of the
// Lagrange polynomials, w_m = prod_{l != m} (c - c_{s+l}) times the inverted
// denominator; d_l == 0 sets `on_node`.
template <class L>
inline void weights_at(const axis_view& a, vd<L> c, placed<L>& p, const vd<L> cs[4], vm<L>& on_node) {
    const vd<L> d0 = L::sub(c, cs[0]), d1 = L::sub(c, cs[1]), d2 = L::sub(c, cs[2]), d3 = L::sub(c, cs[3]);
    vd<L> inv[4];
    L::load4(a.inv_den, L::index(L::mul(p.s, L::set1(4.0))), inv);
    p.w[0] = L::mul(L::mul(L::mul(d1, d2), d3), inv[0]);
    p.w[1] = L::mul(L::mul(L::mul(d0, d2), d3), inv[1]);
    p.w[2] = L::mul(L::mul(L::mul(d0, d1), d3), inv[2]);
    p.w[3] = L::mul(L::mul(L::mul(d0, d1), d2), inv[3]);
    const vd<L> zero = L::set1(0.0);
    on_node = L::or_(L::or_(L::eq(d0, zero), L::eq(d1, zero)), L::or_(L::eq(d2, zero), L::eq(d3, zero)));
}

// The coordinate placed from the index guess alone; `regular` cleared where
// the guess is not the cell's stencil, c is outside the axis (or NaN), or c is
// a node's coordinate.
template <class L>
[[gnu::always_inline]] inline placed<L> place(const axis_view& a, vd<L> c, vm<L>& regular) {
    const vm<L> inside = L::and_(L::le(L::set1(a.low), c), L::le(c, L::set1(a.high)));
    c = L::select(inside, c, L::set1(a.origin));
    // s = clamp(k - 1, 0, n - 4) from the guessed cell k = (c - origin) / step
    // (rounded down); a guess off by one is caught below.
    const vd<L> k = L::mul(L::sub(c, L::set1(a.origin)), L::set1(a.inv_step));
    placed<L> p;
    p.s = L::trunc(L::min(L::max(L::sub(k, L::set1(1.0)), L::set1(0.0)), L::set1(a.last_start)));
    vd<L> cs[4];
    L::load4(a.c, L::index(p.s), cs);
    // The stencil at s is the cell's when c_{s+1} <= c < c_{s+2}, except at
    // the ends, which take every point on their side.
    const vm<L> after_first = L::or_(L::eq(p.s, L::set1(0.0)), L::le(cs[1], c));
    const vm<L> before_last = L::or_(L::eq(p.s, L::set1(a.last_start)), L::lt(c, cs[2]));
    vm<L> on_node;
    weights_at<L>(a, c, p, cs, on_node);
    regular = L::and_(L::and_(regular, inside), L::and_(L::and_(after_first, before_last), L::not_(on_node)));
    return p;
}

template <class L>
inline vm<L> finite(vd<L> v) {
    return L::eq(L::sub(v, v), L::set1(0.0));
}

// 1 / (3 - alpha), by which the mass's forms multiply: found from alpha alone,
// beside the interpolation instead of at its end.
template <class L>
inline vd<L> inverse_pole(vd<L> alpha) {
    return L::div(L::set1(1.0), L::sub(L::set1(3.0), alpha));
}

// log u, u = x / (1 + x), from log x: the steep form's exponent.
template <class L>
inline vd<L> log_u_of(vd<L> x, vd<L> log_x) {
    return L::sub(log_x, log_of<L>(L::add(L::set1(1.0), x)));
}

// exp of the interpolated log kappa, or of log((3 - alpha) mass) times
// 1 / (3 - alpha).
template <class L, int Q>
inline vd<L> flat_value(vd<L> sum, vd<L> inv_pole) {
    const vd<L> v = exp_of<L>(sum);
    return Q == kappa_code ? v : L::mul(v, inv_pole);
}

// The 4 x 4 values of g at the stencil whose first node is row0 (a node
// index), row by row.
template <class L>
inline void gather_stencil(const double* g, vd<L> row0, double n_x, vd<L> values[4][4]) {
    for (int p = 0; p < 4; p++) L::load4(g, L::index(L::add(row0, L::set1(p * n_x))), values[p]);
}

// The steep form of the mass: sum over rows p of w_p (3 - alpha_p) mass_p(x)
// u^(alpha_p - alpha), u = x / (1 + x), each row's (3 - alpha_p) mass_p(x)
// interpolated in log along x first; times 1 / (3 - alpha).
template <class L>
inline vd<L> steep_mass(const vd<L> values[4][4], const vd<L> wa[4], const vd<L> row_alpha[4], const placed<L>& px,
                        vd<L> alpha, vd<L> log_u, vd<L> inv_pole) {
    vd<L> e[4];
    for (int p = 0; p < 4; p++) {
        const vd<L> along = weighted<L>(px.w, values[p][0], values[p][1], values[p][2], values[p][3]);
        e[p] = exp_of<L>(L::add(along, L::mul(L::sub(row_alpha[p], alpha), log_u)));
    }
    return L::mul(weighted<L>(wa, e[0], e[1], e[2], e[3]), inv_pole);
}

// The flat form at points placed on both axes (four nodes each), from the
// stencil's g row by row: combined across the four rows at each of the four
// radii, then along x.
template <class L, int Q>
inline vd<L> flat_at(const vd<L> values[4][4], const vd<L> wa[4], const vd<L> wx[4], vd<L> inv_pole) {
    vd<L> combined[4];
    for (int q = 0; q < 4; q++) combined[q] = weighted<L>(wa, values[0][q], values[1][q], values[2][q], values[3][q]);
    return flat_value<L, Q>(weighted<L>(wx, combined[0], combined[1], combined[2], combined[3]), inv_pole);
}

template <class L>
inline vm<L> steep_starts(const view& v, vd<L> sa) {
    return L::and_(L::le(L::set1(v.steep_first), sa), L::le(sa, L::set1(v.steep_last)));
}

// The value at points placed on both axes (four nodes each): the flat form,
// or for the mass the steep form where the rows' slopes ask for it. The
// scalar form's arithmetic for such a point.
template <class L, int Q>
inline vd<L> interpolate(const view& v, const placed<L>& pa, const placed<L>& px, vd<L> alpha, vd<L> x,
                         vd<L> log_x) {
    vd<L> values[4][4];
    gather_stencil<L>(v.g[Q == kappa_code ? kappa_code : mass_code], L::add(L::mul(pa.s, L::set1(v.n_x)), px.s),
                      v.n_x, values);
    if (Q == kappa_code) return flat_at<L, Q>(values, pa.w, px.w, alpha);
    const vd<L> inv_pole = inverse_pole<L>(alpha);
    const vm<L> steep = steep_starts<L>(v, pa.s);
    vd<L> flat = L::set1(0.0), steep_value = L::set1(0.0);
    if (L::any(L::not_(steep))) flat = flat_at<L, Q>(values, pa.w, px.w, inv_pole);
    if (L::any(steep)) {
        vd<L> row_alpha[4];
        L::load4(v.alpha, L::index(pa.s), row_alpha);
        steep_value = steep_mass<L>(values, pa.w, row_alpha, px, alpha, log_u_of<L>(x, log_x), inv_pole);
    }
    return L::select(steep, steep_value, flat);
}

// The lanes whose value is finite (and, for the mass, whose slope is below
// 3) keep their `regular` bit.
template <class L, int Q>
inline vd<L> finish(vd<L> value, vd<L> alpha, vd<L> x, vm<L>& regular) {
    if (Q == deflection_code) value = L::div(value, x);
    if (Q != kappa_code) regular = L::and_(regular, L::lt(alpha, L::set1(3.0)));
    return value;
}

// out[i] for n points (a multiple of the lane count), and a set bit in
// `special` (bit i % 64 of word i / 64) for every point the scalar form must
// decide: outside an axis, NaN, on a node, beyond the index guess, or a
// value that is not finite.
template <class L, int Q>
void points(const view& v, const double* x, const double* alpha, std::size_t n, double* out,
            std::uint64_t* special) {
    for (std::size_t i = 0; i < n; i += L::width) {
        const vd<L> xv = L::load(x + i), av = L::load(alpha + i);
        vm<L> regular = L::and_(L::lt(L::set1(0.0), xv), finite<L>(xv));
        const vd<L> safe_x = L::select(regular, xv, L::set1(1.0));
        const placed<L> pa = place<L>(v.a, L::mul(av, L::set1(v.a.scale)), regular);
        const vd<L> log_x = log_of<L>(safe_x);
        const placed<L> px = place<L>(v.x, L::mul(log_x, L::set1(v.x.scale)), regular);
        vd<L> value = finish<L, Q>(interpolate<L, Q>(v, pa, px, av, safe_x, log_x), av, safe_x, regular);
        regular = L::and_(regular, finite<L>(value));
        L::store(out + i, value);
        const std::uint64_t odd = ~static_cast<std::uint64_t>(L::mask_bits(regular)) & ((1u << L::width) - 1);
        special[i / 64] |= odd << (i % 64);
    }
}

// The same at one slope (sv), x only per point.
template <class L, int Q>
void points_at_slope(const view& v, const slope_view& sv, const double* x, std::size_t n, double* out,
                     std::uint64_t* special) {
    const vd<L> av = L::set1(sv.alpha);
    vd<L> wa[4], row_alpha[4];
    for (int p = 0; p < 4; p++) {
        wa[p] = L::set1(sv.w[p]);
        row_alpha[p] = L::set1(sv.row_alpha[p]);
    }
    const double* combined = sv.combined[Q == kappa_code ? kappa_code : mass_code];
    const bool steep = Q != kappa_code && sv.steep;
    const vd<L> inv_pole = inverse_pole<L>(av);
    for (std::size_t i = 0; i < n; i += L::width) {
        const vd<L> xv = L::load(x + i);
        vm<L> regular = L::and_(L::lt(L::set1(0.0), xv), finite<L>(xv));
        const vd<L> safe_x = L::select(regular, xv, L::set1(1.0));
        const vd<L> log_x = log_of<L>(safe_x);
        const placed<L> px = place<L>(v.x, L::mul(log_x, L::set1(v.x.scale)), regular);
        vd<L> value;
        if (steep) {
            vd<L> values[4][4];
            gather_stencil<L>(v.g[mass_code], L::add(L::set1(sv.s * v.n_x), px.s), v.n_x, values);
            value = steep_mass<L>(values, wa, row_alpha, px, av, log_u_of<L>(safe_x, log_x), inv_pole);
        } else {
            vd<L> g[4];
            L::load4(combined, L::index(px.s), g);
            value = flat_value<L, Q>(weighted<L>(px.w, g[0], g[1], g[2], g[3]), inv_pole);
        }
        value = finish<L, Q>(value, av, safe_x, regular);
        regular = L::and_(regular, finite<L>(value));
        L::store(out + i, value);
        const std::uint64_t odd = ~static_cast<std::uint64_t>(L::mask_bits(regular)) & ((1u << L::width) - 1);
        special[i / 64] |= odd << (i % 64);
    }
}

}  // namespace

}  // namespace tarvolin::lookup_kernel

#endif
