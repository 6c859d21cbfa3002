// The lookup's arithmetic, written once over a vocabulary of lane operations:
// a lanes type L supplies them (src/simd/lanes_*.h: one lane in plain C++ for
// the scalar form, four under AVX2, eight under AVX-512), and
// every lane computes exactly the doubles that the scalar form computes, in
// the same order: additions, subtractions, multiplications and divisions,
// each rounded as written (no fused multiply-add, no estimates), comparisons,
// selections, integer operations on bit patterns, loads and moves of lanes
// (a point's doubles are the same whichever lane and pass hold them).
// Internal to table_lookup.cpp and the vector units.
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
#include <cstring>

#include "lookup_tables.h"

namespace tarvolin::lookup_kernel {

// One axis as the kernel reads it: c_k = scale * t_k, t the slope or log x,
// scale = +-2^-e chosen so that the coordinates increase and their mean step
// is about 1 (whatever the step of the table: weights never underflow or
// overflow, and a power of two changes no rounding).
struct axis_view {
    // Per stencil start s, 8 doubles at nodes + 8 s (a cache line): c_{s+m}
    // and 1 / prod_{l != m} (c_{s+m} - c_{s+l}), m = 0 .. 3.
    const double* nodes = nullptr;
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
// or 0), and the four weights.
template <class L>
struct placed {
    vd<L> s;
    vd<L> w[4];
};

// The stencil start from the index guess alone: k = (c - origin) / step
// rounded down (a guess off by one is caught by `stencil_holds`); any c
// gives a start on the axis (NaN the first).
template <class L>
inline vd<L> start_of(const axis_view& a, vd<L> c) {
    const vd<L> k = L::mul(L::sub(c, L::set1(a.origin)), L::set1(a.inv_step));
    return L::trunc(L::min(L::max(L::sub(k, L::set1(1.0)), L::set1(0.0)), L::set1(a.last_start)));
}

// The weights of the stencil at s for c: those of the Lagrange polynomials,
// w_m = prod_{l != m} d_l times the inverted denominator, d_l = c - c_{s+l}.
template <class L>
inline void weights_at(const vd<L> d[4], const vd<L> inv[4], vd<L> w[4]) {
    w[0] = L::mul(L::mul(L::mul(d[1], d[2]), d[3]), inv[0]);
    w[1] = L::mul(L::mul(L::mul(d[0], d[2]), d[3]), inv[1]);
    w[2] = L::mul(L::mul(L::mul(d[0], d[1]), d[3]), inv[2]);
    w[3] = L::mul(L::mul(L::mul(d[0], d[1]), d[2]), inv[3]);
}

// Whether the stencil at s is the cell's, c_{s+1} <= c < c_{s+2} (the end
// stencils take every point on their side: max(d_1, -s) >= 0 and
// min(d_2, (n - 4.5) - s) < 0 say both at once, exactly), and c is no node's
// coordinate: the product of the d_l is not 0 (where it underflows the point
// goes to the scalar form, which gives the same bits).
template <class L>
inline vm<L> stencil_holds(const axis_view& a, vd<L> s, const vd<L> d[4], vm<L> regular) {
    const vd<L> zero = L::set1(0.0);
    regular = L::le_and(regular, zero, L::max(d[1], L::sub(zero, s)));
    regular = L::lt_and(regular, L::min(d[2], L::sub(L::set1(a.last_start - 0.5), s)), zero);
    return L::ne_and(regular, L::mul(L::mul(d[0], d[1]), L::mul(d[2], d[3])), zero);
}

// The weights at c of the stencils whose node records lie at a.nodes + at[l]
// (8 s); `regular` cleared where they do not hold c as above.
template <class L>
[[gnu::always_inline]] inline void weights_from(const axis_view& a, vd<L> c, vd<L> s, const std::int32_t* at,
                                                vd<L> w[4], vm<L>& regular) {
    vd<L> record[8], d[4];
    L::load8(a.nodes, at, record);
#pragma GCC unroll 4
    for (int m = 0; m < 4; m++) d[m] = L::sub(c, record[m]);
    weights_at<L>(d, record + 4, w);
    regular = stencil_holds<L>(a, s, d, regular);
}

// c inside the accepted range of the axis (not NaN).
template <class L>
inline vm<L> inside(const axis_view& a, vd<L> c, vm<L> regular) {
    return L::le_and(L::le_and(regular, L::set1(a.low), c), c, L::set1(a.high));
}

// The coordinate placed from the index guess alone; `regular` cleared where
// the guess is not the cell's stencil, c is outside the axis (or NaN), or c is
// a node's coordinate.
template <class L>
[[gnu::always_inline]] inline placed<L> place(const axis_view& a, vd<L> c, vm<L>& regular) {
    placed<L> p;
    p.s = start_of<L>(a, c);
    alignas(64) std::int32_t at[L::width];
    L::store_index(at, L::mul(p.s, L::set1(8.0)));
    regular = inside<L>(a, c, regular);
    weights_from<L>(a, c, p.s, at, p.w, regular);
    return p;
}

// m and v finite (v - v is 0, or NaN for an infinity or NaN).
template <class L>
inline vm<L> finite_and(vm<L> m, vd<L> v) {
    return L::le_and(m, L::sub(v, v), L::set1(0.0));
}

template <class L>
inline vm<L> finite(vd<L> v) {
    return L::le(L::sub(v, v), L::set1(0.0));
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

// The rows of g that a stencil whose first node is k reads from k on.
struct stencil_rows {
    const double* row[4];
    stencil_rows(const double* g, double n_x) {
        for (int p = 0; p < 4; p++) row[p] = g + static_cast<std::ptrdiff_t>(p * n_x);
    }
};

// The 4 x 4 values of g at the stencils whose first nodes are at[l], row by
// row.
template <class L>
inline void gather_stencil(const stencil_rows& rows, const std::int32_t* at, vd<L> values[4][4]) {
    L::load4x4(rows.row, at, values);
}

// The steep form of the mass: sum over rows p of w_p (3 - alpha_p) mass_p(x)
// u^(alpha_p - alpha), u = x / (1 + x), each row's (3 - alpha_p) mass_p(x)
// interpolated in log along x first; times 1 / (3 - alpha). In two steps: the
// four rows' exponents, then their exponentials combined.
template <class L>
inline void steep_exponents(const vd<L> values[4][4], const vd<L> wx[4], const vd<L> row_alpha[4], vd<L> alpha,
                            vd<L> log_u, vd<L> e[4]) {
#pragma GCC unroll 4
    for (int p = 0; p < 4; p++) {
        const vd<L> along = weighted<L>(wx, values[p][0], values[p][1], values[p][2], values[p][3]);
        e[p] = L::add(along, L::mul(L::sub(row_alpha[p], alpha), log_u));
    }
}

template <class L>
inline vd<L> steep_value(const vd<L> e[4], const vd<L> wa[4], vd<L> inv_pole) {
    return L::mul(weighted<L>(wa, exp_of<L>(e[0]), exp_of<L>(e[1]), exp_of<L>(e[2]), exp_of<L>(e[3])), inv_pole);
}

// The flat form's exponent at points placed on both axes (four nodes each),
// from the stencil's g row by row: combined across the four rows at each of
// the four radii, then along x.
template <class L>
inline vd<L> flat_exponent(const vd<L> values[4][4], const vd<L> wa[4], const vd<L> wx[4]) {
    vd<L> combined[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) combined[q] = weighted<L>(wa, values[0][q], values[1][q], values[2][q], values[3][q]);
    return weighted<L>(wx, combined[0], combined[1], combined[2], combined[3]);
}

template <class L>
inline vm<L> steep_starts(const view& v, vd<L> sa) {
    return L::le_and(L::le(L::set1(v.steep_first), sa), sa, L::set1(v.steep_last));
}

// The rows' slopes of the slope stencils starting at at[l].
template <class L>
inline void row_alphas(const view& v, const std::int32_t* at, vd<L> row_alpha[4]) {
    L::load4(v.alpha, at, row_alpha);
}

// The value at points placed on both axes (four nodes each): the flat form,
// or for the mass the steep form where the rows' slopes ask for it. The
// scalar form's arithmetic for such a point (`points` runs the same steps a
// block of points at a time).
template <class L, int Q>
inline vd<L> interpolate(const view& v, const placed<L>& pa, const placed<L>& px, vd<L> alpha, vd<L> x,
                         vd<L> log_x) {
    alignas(64) std::int32_t row0[L::width], sa[L::width];
    L::store_index(row0, L::add(L::mul(pa.s, L::set1(v.n_x)), px.s));
    vd<L> values[4][4];
    gather_stencil<L>(stencil_rows(v.g[Q == kappa_code ? kappa_code : mass_code], v.n_x), row0, values);
    const vd<L> sum = flat_exponent<L>(values, pa.w, px.w);
    if (Q == kappa_code) return flat_value<L, Q>(sum, alpha);
    const vd<L> inv_pole = inverse_pole<L>(alpha);
    const vm<L> steep = steep_starts<L>(v, pa.s);
    vd<L> flat = L::set1(0.0), steep_form = L::set1(0.0);
    if (L::any(L::not_(steep))) flat = flat_value<L, Q>(sum, inv_pole);
    if (L::any(steep)) {
        vd<L> row_alpha[4], e[4];
        L::store_index(sa, pa.s);
        row_alphas<L>(v, sa, row_alpha);
        steep_exponents<L>(values, px.w, row_alpha, alpha, log_u_of<L>(x, log_x), e);
        steep_form = steep_value<L>(e, pa.w, inv_pole);
    }
    return L::select(steep, steep_form, flat);
}

// The lanes whose value is finite (and, for the mass, whose slope is below
// 3) keep their `regular` bit.
template <class L, int Q>
inline vd<L> finish(vd<L> value, vd<L> alpha, vd<L> x, vm<L>& regular) {
    if (Q == deflection_code) value = L::div(value, x);
    if (Q != kappa_code) regular = L::lt_and(regular, alpha, L::set1(3.0));
    return value;
}

// The block of points that the passes of `points` take at a time: 256, the
// table's chunk (blocks of 64 measured about 10 % slower at random points),
// or one point for one lane (a scalar call).
template <class L>
constexpr std::size_t block_of = L::width == 1 ? 1 : 256;

// 0, 1, 2, ...: each lane's place in a block.
struct places {
    double at[256];
    constexpr places() : at() {
        for (int i = 0; i < 256; i++) at[i] = i;
    }
};
alignas(64) constexpr places lane_place{};

// A block between the passes, field by field.
template <std::size_t B>
struct block_state {
    // The points in the order the passes take them (a register's width past
    // the block: order_by_form stores whole registers).
    alignas(64) double x[B + 8];
    alignas(64) double alpha[B + 8];
    alignas(64) double from[B + 8];  // each one's place in the call's block
    alignas(64) double steep_x[B + 8];  // order_by_form's points of the steep form
    alignas(64) double steep_alpha[B + 8];
    alignas(64) double steep_from[B + 8];
    alignas(64) double ca[B];  // the coordinates on the slope axis
    alignas(64) double cx[B];  // on the radius axis
    alignas(64) double log_x[B];
    alignas(64) double sa[B];  // slope stencil start
    alignas(64) double sx[B];  // radius stencil start
    alignas(64) double wa[4][B];  // weights on the slope axis
    alignas(64) double wx[4][B];  // on the radius axis
    alignas(64) double flat[B];      // the flat form's exponent
    alignas(64) double steep[4][B];  // the steep form's, row by row
    alignas(64) double value[B];
    // Indices: of the stencils' node records (8 s) on either axis, of their
    // first nodes in g, and of their first slope rows.
    alignas(64) std::int32_t node_a[B], node_x[B], row0[B], row_a[B];
    std::uint64_t regular[(B + 63) / 64];  // bit j: the j-th point taken is the kernel's so far
};

// For the mass, whose steep form costs four exponentials to the flat form's
// one: the m points at alpha reordered, those of the flat form first (b.x,
// b.alpha, and b.from their places), packed register by register. Each store
// writes a whole register, whose lanes past the packed ones the next store
// overwrites. Returns the number of points of the flat form.
template <class L, class Block>
inline std::size_t order_by_form(const view& v, const double* x, const double* alpha, std::size_t m, Block& b) {
    constexpr std::size_t W = L::width;
    std::size_t flat = 0, steep = 0;
    for (std::size_t i = 0; i < m; i += W) {
        const vd<L> xv = L::load(x + i), av = L::load(alpha + i), from = L::load(lane_place.at + i);
        const vm<L> s = steep_starts<L>(v, start_of<L>(v.a, L::mul(av, L::set1(v.a.scale))));
        const vm<L> f = L::not_(s);
        L::store(b.x + flat, L::compress(f, xv));
        L::store(b.alpha + flat, L::compress(f, av));
        L::store(b.from + flat, L::compress(f, from));
        L::store(b.steep_x + steep, L::compress(s, xv));
        L::store(b.steep_alpha + steep, L::compress(s, av));
        L::store(b.steep_from + steep, L::compress(s, from));
        const std::size_t n_steep = static_cast<std::size_t>(__builtin_popcount(L::mask_bits(s)));
        steep += n_steep;
        flat += W - n_steep;
    }
    std::memcpy(b.x + flat, b.steep_x, steep * sizeof(double));
    std::memcpy(b.alpha + flat, b.steep_alpha, steep * sizeof(double));
    std::memcpy(b.from + flat, b.steep_from, steep * sizeof(double));
    return flat;
}

template <class L>
inline vd<L> safe_x_of(vd<L> x, vm<L>& regular) {
    regular = L::lt_and(finite<L>(x), L::set1(0.0), x);
    return L::select(regular, x, L::set1(1.0));
}

// out[i] for n points (a multiple of the lane count), and a set bit in
// `special` (bit i % 64 of word i / 64) for every point the scalar form must
// decide: outside an axis, NaN, on a node, beyond the index guess, or a
// value that is not finite.
//
// A block at a time, in passes over its points, each a loop of independent
// registers that reads its indices from memory: the stencil starts (log x,
// the index guesses), the weights, the interpolated exponents, the
// exponentials. (Software prefetches of the stencils' rows in the second pass
// measured slower, on a loaded machine and an idle one alike: the third
// pass's loads, independent from register to register, overlap their misses
// without them.) For the mass the points of the flat form go first and those
// of the steep form after them, so that one register at most (where they
// meet) computes both.
template <class L, int Q>
void points(const view& v, const double* x, const double* alpha, std::size_t n, double* out,
            std::uint64_t* special) {
    constexpr bool kappa = Q == kappa_code;
    constexpr std::size_t W = L::width;
    constexpr bool ordered = !kappa && W > 1;
    constexpr std::uint64_t lanes = (std::uint64_t{1} << W) - 1;
    const stencil_rows rows(v.g[kappa ? kappa_code : mass_code], v.n_x);
    constexpr std::size_t block = block_of<L>;
    static_assert(W > 1 || block == 1, "a lane at a time takes a block of one point");
    block_state<block> b;
    if (W == 1) {
        // A scalar call: GCC cannot tell that the passes read the exponents
        // only where they wrote them, and warns.
        b.flat[0] = b.steep[0][0] = b.steep[1][0] = b.steep[2][0] = b.steep[3][0] = 0.0;
    }
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t m = n - start < block ? n - start : block;
        const double* bx = x + start;
        const double* ba = alpha + start;
        // Registers [0, flat) take the flat form, [flat, steep) both, [steep, m) the steep form.
        std::size_t flat = m, steep = m;
        if (ordered) {
            const std::size_t flat_end = order_by_form<L>(v, bx, ba, m, b);
            flat = flat_end - flat_end % W;
            steep = flat == flat_end ? flat : flat + W;
            bx = b.x;
            ba = b.alpha;
        } else if (!kappa) {
            // One point (a block of one lane): its own form.
            const vd<L> sa = start_of<L>(v.a, L::mul(L::load(ba), L::set1(v.a.scale)));
            if (L::any(steep_starts<L>(v, sa))) flat = steep = 0;
        }
        for (std::uint64_t& word : b.regular) word = 0;
        for (std::size_t i = 0; i < m; i += W) {
            vm<L> regular;
            const vd<L> safe_x = safe_x_of<L>(L::load(bx + i), regular);
            const vd<L> log_x = log_of<L>(safe_x);
            const vd<L> ca = L::mul(L::load(ba + i), L::set1(v.a.scale)), cx = L::mul(log_x, L::set1(v.x.scale));
            regular = inside<L>(v.x, cx, inside<L>(v.a, ca, regular));
            const vd<L> sa = start_of<L>(v.a, ca), sx = start_of<L>(v.x, cx);
            L::store(b.ca + i, ca);
            L::store(b.cx + i, cx);
            L::store(b.log_x + i, log_x);
            L::store(b.sa + i, sa);
            L::store(b.sx + i, sx);
            L::store_index(b.node_a + i, L::mul(sa, L::set1(8.0)));
            L::store_index(b.node_x + i, L::mul(sx, L::set1(8.0)));
            L::store_index(b.row0 + i, L::add(L::mul(sa, L::set1(v.n_x)), sx));
            if (!kappa) L::store_index(b.row_a + i, sa);
            b.regular[i / 64] |= static_cast<std::uint64_t>(L::mask_bits(regular)) << (i % 64);
        }
        for (std::size_t i = 0; i < m; i += W) {
            vd<L> wa[4], wx[4];
            vm<L> holds = L::eq(L::set1(0.0), L::set1(0.0));  // every lane, so far
            weights_from<L>(v.a, L::load(b.ca + i), L::load(b.sa + i), b.node_a + i, wa, holds);
            weights_from<L>(v.x, L::load(b.cx + i), L::load(b.sx + i), b.node_x + i, wx, holds);
#pragma GCC unroll 4
            for (int p = 0; p < 4; p++) {
                L::store(b.wa[p] + i, wa[p]);
                L::store(b.wx[p] + i, wx[p]);
            }
            const std::uint64_t missed = ~static_cast<std::uint64_t>(L::mask_bits(holds)) & lanes;
            b.regular[i / 64] &= ~(missed << (i % 64));
        }
        // The exponents: of the flat form (kappa's only), of the steep form.
        for (std::size_t i = 0; i < steep; i += W) {
            vd<L> values[4][4], wa[4], wx[4];
            gather_stencil<L>(rows, b.row0 + i, values);
#pragma GCC unroll 4
            for (int p = 0; p < 4; p++) {
                wa[p] = L::load(b.wa[p] + i);
                wx[p] = L::load(b.wx[p] + i);
            }
            L::store(b.flat + i, flat_exponent<L>(values, wa, wx));
        }
        for (std::size_t i = flat; i < m; i += W) {
            vd<L> values[4][4], wx[4], row_alpha[4], e[4];
            gather_stencil<L>(rows, b.row0 + i, values);
#pragma GCC unroll 4
            for (int p = 0; p < 4; p++) wx[p] = L::load(b.wx[p] + i);
            vm<L> positive;
            const vd<L> safe_x = safe_x_of<L>(L::load(bx + i), positive);
            row_alphas<L>(v, b.row_a + i, row_alpha);
            steep_exponents<L>(values, wx, row_alpha, L::load(ba + i), log_u_of<L>(safe_x, L::load(b.log_x + i)), e);
#pragma GCC unroll 4
            for (int p = 0; p < 4; p++) L::store(b.steep[p] + i, e[p]);
        }
        // The values.
        for (std::size_t i = 0; i < m; i += W) {
            const vd<L> av = L::load(ba + i);
            vm<L> regular;  // x > 0 and finite; the placement's verdict is in b.regular
            const vd<L> safe_x = safe_x_of<L>(L::load(bx + i), regular);
            vd<L> value;
            if (kappa) {
                value = flat_value<L, Q>(L::load(b.flat + i), av);
            } else {
                const vd<L> inv_pole = inverse_pole<L>(av);
                vd<L> flat_form = L::set1(0.0), steep_form = L::set1(0.0);
                if (i < steep) flat_form = flat_value<L, Q>(L::load(b.flat + i), inv_pole);
                if (i >= flat) {
                    vd<L> e[4], wa[4];
#pragma GCC unroll 4
                    for (int p = 0; p < 4; p++) {
                        e[p] = L::load(b.steep[p] + i);
                        wa[p] = L::load(b.wa[p] + i);
                    }
                    steep_form = steep_value<L>(e, wa, inv_pole);
                }
                value = L::select(steep_starts<L>(v, L::load(b.sa + i)), steep_form, flat_form);
            }
            value = finish<L, Q>(value, av, safe_x, regular);
            const std::uint64_t ok = L::mask_bits(finite_and<L>(regular, value)) & b.regular[i / 64] >> (i % 64);
            const std::uint64_t odd = ~ok & lanes;
            if (!ordered) {
                L::store(out + start + i, value);
                special[(start + i) / 64] |= odd << ((start + i) % 64);
                continue;
            }
            L::store(b.value + i, value);
            for (std::uint64_t bits = odd; bits != 0; bits &= bits - 1) {
                const std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(bits));
                const std::size_t k = start + static_cast<std::size_t>(b.from[i + lane]);
                special[k / 64] |= std::uint64_t{1} << (k % 64);
            }
        }
        if (ordered) {
            for (std::size_t j = 0; j < m; j++) out[start + static_cast<std::size_t>(b.from[j])] = b.value[j];
        }
    }
}

// The same at one slope (sv), x only per point, in the same passes: the
// slope's stencil and weights are fixed, its rows combined in advance for the
// flat form (sv.combined), and every point takes the slope's form.
template <class L, int Q>
void points_at_slope(const view& v, const slope_view& sv, const double* x, std::size_t n, double* out,
                     std::uint64_t* special) {
    constexpr std::size_t W = L::width;
    constexpr std::uint64_t lanes = (std::uint64_t{1} << W) - 1;
    const bool steep = Q != kappa_code && sv.steep;
    const vd<L> av = L::set1(sv.alpha), inv_pole = inverse_pole<L>(av);
    vd<L> wa[4], row_alpha[4];
#pragma GCC unroll 4
    for (int p = 0; p < 4; p++) {
        wa[p] = L::set1(sv.w[p]);
        row_alpha[p] = L::set1(sv.row_alpha[p]);
    }
    const double* combined = sv.combined[Q == kappa_code ? kappa_code : mass_code];
    const stencil_rows rows(v.g[mass_code] + static_cast<std::ptrdiff_t>(sv.s * v.n_x), v.n_x);
    constexpr std::size_t block = block_of<L>;
    block_state<block> b;
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t m = n - start < block ? n - start : block;
        const double* bx = x + start;
        for (std::uint64_t& word : b.regular) word = 0;
        for (std::size_t i = 0; i < m; i += W) {
            vm<L> regular;
            const vd<L> log_x = log_of<L>(safe_x_of<L>(L::load(bx + i), regular));
            const vd<L> cx = L::mul(log_x, L::set1(v.x.scale));
            regular = inside<L>(v.x, cx, regular);
            const vd<L> sx = start_of<L>(v.x, cx);
            L::store(b.cx + i, cx);
            L::store(b.log_x + i, log_x);
            L::store(b.sx + i, sx);
            L::store_index(b.node_x + i, L::mul(sx, L::set1(8.0)));
            L::store_index(b.row0 + i, sx);
            b.regular[i / 64] |= static_cast<std::uint64_t>(L::mask_bits(regular)) << (i % 64);
        }
        for (std::size_t i = 0; i < m; i += W) {
            vd<L> wx[4];
            vm<L> holds = L::eq(L::set1(0.0), L::set1(0.0));  // every lane, so far
            weights_from<L>(v.x, L::load(b.cx + i), L::load(b.sx + i), b.node_x + i, wx, holds);
#pragma GCC unroll 4
            for (int p = 0; p < 4; p++) L::store(b.wx[p] + i, wx[p]);
            const std::uint64_t missed = ~static_cast<std::uint64_t>(L::mask_bits(holds)) & lanes;
            b.regular[i / 64] &= ~(missed << (i % 64));
        }
        for (std::size_t i = 0; i < m; i += W) {
            vd<L> wx[4];
#pragma GCC unroll 4
            for (int p = 0; p < 4; p++) wx[p] = L::load(b.wx[p] + i);
            if (!steep) {
                vd<L> g[4];
                L::load4(combined, b.row0 + i, g);
                L::store(b.flat + i, weighted<L>(wx, g[0], g[1], g[2], g[3]));
                continue;
            }
            vd<L> values[4][4], e[4];
            gather_stencil<L>(rows, b.row0 + i, values);
            vm<L> positive;
            const vd<L> safe_x = safe_x_of<L>(L::load(bx + i), positive);
            steep_exponents<L>(values, wx, row_alpha, av, log_u_of<L>(safe_x, L::load(b.log_x + i)), e);
#pragma GCC unroll 4
            for (int p = 0; p < 4; p++) L::store(b.steep[p] + i, e[p]);
        }
        for (std::size_t i = 0; i < m; i += W) {
            vm<L> regular;  // x > 0 and finite; the placement's verdict is in b.regular
            const vd<L> safe_x = safe_x_of<L>(L::load(bx + i), regular);
            vd<L> value;
            if (steep) {
                vd<L> e[4];
#pragma GCC unroll 4
                for (int p = 0; p < 4; p++) e[p] = L::load(b.steep[p] + i);
                value = steep_value<L>(e, wa, inv_pole);
            } else {
                value = flat_value<L, Q>(L::load(b.flat + i), inv_pole);
            }
            value = finish<L, Q>(value, av, safe_x, regular);
            const std::uint64_t ok = L::mask_bits(finite_and<L>(regular, value)) & b.regular[i / 64] >> (i % 64);
            L::store(out + start + i, value);
            special[(start + i) / 64] |= (~ok & lanes) << ((start + i) % 64);
        }
    }
}

}  // namespace

}  // namespace tarvolin::lookup_kernel

#endif
