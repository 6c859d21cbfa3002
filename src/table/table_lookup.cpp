// Tensor-product cubic Lagrange interpolation over a table, in alpha and log x,
// of log kappa and log((3 - alpha) mass).
//
// On nodes c_s .. c_{s+3} of an axis, the weight of node m at c is
//   w_m(c) = prod_{l != m} (c - c_{s+l}) / prod_{l != m} (c_{s+m} - c_{s+l}),
// exact for polynomials of degree 3; the denominators depend on the stencil
// only and are kept inverted per stencil start. The stencil is the two nodes on
// each side of the point, shifted inwards at the ends. The error of such a
// rule is h^4 f''''(xi) |prod (c - c_m)| / 24, at most 9/16 h^4 / 24 of the
// fourth derivative at a cell centre; in log-log form the profile's power laws
// and the pole of the mass at alpha = 3 are no longer in that derivative.
//
// Each axis is scaled by a power of two so that its mean step is about 1:
// the weights are then products of numbers near 1 for any step (a slope step
// of 1e-110 or 1e200 would underflow or overflow them unscaled), and since a
// power of two changes no rounding, they are the unscaled weights wherever
// those are representable.
//
// The index of the cell comes from the mean spacing of the axis in O(1) and is
// corrected against the nodes themselves, which as running sums and products
// drift from a uniform grid in their last bits. The cell is the last one whose
// first node lies at or below the point, so that every form finds the same.
//
// The arithmetic of a point inside four nodes on both axes is the kernel's
// (lookup_kernel.h), shared with the vector units; the vectorised forms hand
// every point the kernel cannot settle alone (on a node, beside a node that is
// not finite, outside, an axis of fewer than four nodes) to the scalar form
// here, which for the others computes exactly what the kernel does.
#include "table_lookup.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "grid.h"
#include "lanes_portable.h"
#include "lookup_isa.h"
#include "lookup_kernel.h"
#include "simd_versions.h"
#include "text.h"

namespace tarvolin {

struct lookup_axis {
    int64_t n = 0;
    std::vector<double> raw;      // the node values as stored (alpha, or x)
    std::vector<double> c;        // scaled, oriented coordinates
    std::vector<double> inv_den;  // per stencil start s: 1 / prod (c_k - c_m), 4 per start
    std::vector<double> nodes;    // the kernel's records (axis_view::nodes), 64-byte aligned within
    double lowest = 0.0, highest = 0.0;
    int width = 0;  // stencil width, min(n, 4)
    lookup_kernel::axis_view view;
};

struct lookup_data {
    std::shared_ptr<const std::vector<table_record>> owned;
    const table_record* records = nullptr;  // the headers; node k at records[2 + k]
    lookup_axis alpha, x;
    // g of every node, row by row: log kappa and log((3 - alpha) mass), NaN
    // where undefined.
    std::vector<double> log_kappa, log_mass;
    lookup_kernel::view view;
    // table_lookup::attachment's objects.
    mutable std::mutex attached_lock;
    mutable std::vector<std::pair<const void*, std::shared_ptr<void>>> attached;
};

struct slope_data {
    lookup_kernel::slope_view view;
    std::vector<double> combined_kappa, combined_mass;
    bool kernel[3] = {false, false, false};  // per quantity code: the slope kernel may run
};

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool finite(double v) { return std::isfinite(v); }

// Stencils whose slopes all reach this take the mass across slopes as
// (3 - alpha) mass / u^(3 - alpha); below it as log((3 - alpha) mass). The two
// errors cross near here on the default grid (both about 1e-9).
constexpr double steep_slope = 0x1.1333333333333p+1;  // 2.15

// log of a positive finite value; NaN otherwise, which makes any sum it enters
// NaN and sends the interpolation to the plain values.
double log_or_nan(double v) { return v > 0.0 && std::isfinite(v) ? std::log(v) : not_a_number; }

std::string build_axis(lookup_axis& a, std::vector<double> raw, const std::vector<double>& t, const char* name) {
    a.n = static_cast<int64_t>(raw.size());
    const double sign = a.n >= 2 && t[1] < t[0] ? -1.0 : 1.0;
    for (size_t k = 1; k < raw.size(); k++) {
        if (!(sign * t[k] > sign * t[k - 1])) {
            return strprintf("the %s is not strictly monotone: node %zu is %s, node %zu is %s", name, k - 1,
                             shortest(raw[k - 1]).c_str(), k, shortest(raw[k]).c_str());
        }
    }
    double scale = sign;
    if (a.n >= 2) {
        // The mean step; from halves where the span overflows.
        const double span = sign * t.back() - sign * t.front(), gaps = static_cast<double>(a.n - 1);
        const int e = std::isfinite(span) ? std::ilogb(span / gaps)
                                          : std::ilogb((0.5 * (sign * t.back()) - 0.5 * (sign * t.front())) / gaps) + 1;
        if (std::isfinite(span) && span / gaps < std::numeric_limits<double>::min()) {
            return strprintf("the %s is too finely spaced to interpolate on: its mean step %s is below the smallest "
                             "normal double, %s",
                             name, shortest(span / gaps).c_str(), shortest(std::numeric_limits<double>::min()).c_str());
        }
        scale = sign * std::ldexp(1.0, -e);
    }
    a.c.resize(raw.size());
    for (size_t k = 0; k < raw.size(); k++) a.c[k] = t[k] * scale;
    a.raw = std::move(raw);
    a.width = a.n < 4 ? static_cast<int>(a.n) : 4;
    const int64_t starts = a.n - a.width + 1;
    a.inv_den.assign(static_cast<size_t>(starts) * 4, 0.0);
    for (int64_t s = 0; s < starts; s++) {
        for (int m = 0; m < a.width; m++) {
            double den = 1.0;
            for (int l = 0; l < a.width; l++) {
                if (l != m) den *= a.c[s + m] - a.c[s + l];
            }
            a.inv_den[s * 4 + m] = 1.0 / den;
        }
    }
    lookup_kernel::axis_view& v = a.view;
    if (a.width == 4) {
        // Each start's record in one cache line: 8 doubles on a 64-byte boundary.
        a.nodes.assign(static_cast<size_t>(starts) * 8 + 7, 0.0);
        double* r = a.nodes.data();
        while (reinterpret_cast<std::uintptr_t>(r) % 64 != 0) r++;
        v.nodes = r;
        for (int64_t s = 0; s < starts; s++) {
            for (int m = 0; m < 4; m++) {
                r[s * 8 + m] = a.c[s + m];
                r[s * 8 + 4 + m] = a.inv_den[s * 4 + m];
            }
        }
    }
    v.scale = scale;
    v.origin = a.c.front();
    v.low = v.high = a.c.front();
    if (a.n >= 2) {
        v.inv_step = static_cast<double>(a.n - 1) / (a.c.back() - a.c.front());
        v.low = a.c[0] - table_lookup::end_tolerance * (a.c[1] - a.c[0]);
        v.high = a.c[a.n - 1] + table_lookup::end_tolerance * (a.c[a.n - 1] - a.c[a.n - 2]);
    }
    v.last_start = static_cast<double>(a.n - 4);
    a.lowest = sign > 0 ? a.raw.front() : a.raw.back();
    a.highest = sign > 0 ? a.raw.back() : a.raw.front();
    return std::string();
}

double log_x(double x) { return lookup_kernel::log_of<portable_lanes>(x); }

// Whether the mass goes across slopes steeply from slope stencil start s.
bool steep_at(const lookup_data& d, int64_t s) {
    const double start = static_cast<double>(s);
    return d.view.steep_first <= start && start <= d.view.steep_last;
}

// Where a point lies on one axis: its cell, and the stencil start, width and
// weights (a node alone, width 1, for a point on it).
struct placement {
    int64_t cell = 0;
    int64_t first = 0;
    int width = 1;
    double c = 0.0;
    double w[4] = {1.0, 0.0, 0.0, 0.0};
};

// The weights of the stencil p.first .. p.first + p.width - 1 at p.c.
void set_weights(const lookup_axis& a, placement& p) {
    const double* inv = &a.inv_den[p.first * 4];
    const double* cs = a.c.data() + p.first;
    const double c = p.c;
    if (p.width == 4) {
        const double d[4] = {c - cs[0], c - cs[1], c - cs[2], c - cs[3]};
        lookup_kernel::weights_at<portable_lanes>(d, inv, p.w);
    } else if (p.width == 3) {
        const double d0 = c - cs[0], d1 = c - cs[1], d2 = c - cs[2];
        p.w[0] = d1 * d2 * inv[0];
        p.w[1] = d0 * d2 * inv[1];
        p.w[2] = d0 * d1 * inv[2];
    } else if (p.width == 2) {
        p.w[0] = (c - cs[1]) * inv[0];
        p.w[1] = (c - cs[0]) * inv[1];
    } else {
        p.w[0] = 1.0;
    }
}

// Places coordinate c (raw value `raw`), inside the axis, on axis a.
placement place_on(const lookup_axis& a, double raw, double c) {
    placement p;
    p.c = c;
    if (a.n == 1) return p;
    const lookup_kernel::axis_view& v = a.view;
    // The cell: the last k <= n - 2 with c_k <= c, or 0.
    double guess = (c - v.origin) * v.inv_step;
    guess = guess < 0.0 ? 0.0 : guess;
    int64_t k = guess >= static_cast<double>(a.n - 2) ? a.n - 2 : static_cast<int64_t>(guess);
    const double* node = a.c.data();
    while (k > 0 && c < node[k]) k--;
    while (k < a.n - 2 && c >= node[k + 1]) k++;
    p.cell = k;
    // On a node: that node alone, so that its stored value comes back.
    if (raw == a.raw[k] || raw == a.raw[k + 1]) {
        p.first = raw == a.raw[k] ? k : k + 1;
        return p;
    }
    int64_t s = k - 1;
    if (s > a.n - a.width) s = a.n - a.width;
    if (s < 0) s = 0;
    p.first = s;
    p.width = a.width;
    set_weights(a, p);
    return p;
}

// The stencil starts of a placement that still hold its cell, its own first:
// one shifted back and one forward, where the axis allows.
int stencil_starts(const lookup_axis& a, const placement& p, int64_t starts[3]) {
    starts[0] = p.first;
    if (p.width < 4) return 1;
    int count = 1;
    if (p.first - 1 >= 0 && p.first - 1 >= p.cell - 2) starts[count++] = p.first - 1;
    if (p.first + 1 <= a.n - 4 && p.first + 1 <= p.cell) starts[count++] = p.first + 1;
    return count;
}

// The weighted sum over a placement's stencil of v[0 .. width): the kernel's
// for four nodes.
double weighted_sum(const placement& p, const double* v) {
    if (p.width == 4) return lookup_kernel::weighted<portable_lanes>(p.w, v[0], v[1], v[2], v[3]);
    double sum = p.w[0] * v[0];
    for (int k = 1; k < p.width; k++) sum = sum + p.w[k] * v[k];
    return p.width == 1 ? v[0] : sum;
}

// g combined across the rows of the slope placement at radius node `column`.
double combine(const lookup_data& d, const placement& pa, const double* g, int64_t column) {
    const int64_t n_x = d.x.n;
    double v[4];
    for (int p = 0; p < pa.width; p++) v[p] = g[(pa.first + p) * n_x + column];
    return weighted_sum(pa, v);
}

// The interpolated value over the stencils pa and px, from g (NaN where g
// fails). Q is lookup_kernel::kappa_code or mass_code.
template <int Q>
double interpolate(const lookup_data& d, const placement& pa, const placement& px, double x, double alpha) {
    if (pa.width == 4 && px.width == 4) {
        lookup_kernel::placed<portable_lanes> a, r;
        a.s = static_cast<double>(pa.first);
        r.s = static_cast<double>(px.first);
        for (int m = 0; m < 4; m++) {
            a.w[m] = pa.w[m];
            r.w[m] = px.w[m];
        }
        return lookup_kernel::interpolate<portable_lanes, Q>(d.view, a, r, alpha, x, log_x(x));
    }
    const int64_t n_x = d.x.n;
    const double* g = (Q == lookup_kernel::kappa_code ? d.log_kappa : d.log_mass).data();
    const double inv_pole = lookup_kernel::inverse_pole<portable_lanes>(alpha);
    if (Q == lookup_kernel::kappa_code || pa.width == 1 || !steep_at(d, pa.first)) {
        double combined[4];
        for (int q = 0; q < px.width; q++) combined[q] = combine(d, pa, g, px.first + q);
        return lookup_kernel::flat_value<portable_lanes, Q>(weighted_sum(px, combined), inv_pole);
    }
    // The steep form, row by row (as lookup_kernel::steep_exponents and
    // steep_value).
    const double log_u = lookup_kernel::log_u_of<portable_lanes>(x, log_x(x));
    double e[4];
    for (int p = 0; p < pa.width; p++) {
        const double along = weighted_sum(px, g + (pa.first + p) * n_x + px.first);
        e[p] = lookup_kernel::exp_of<portable_lanes>(along + (d.alpha.raw[pa.first + p] - alpha) * log_u);
    }
    return weighted_sum(pa, e) * inv_pole;
}

// The plain values, interpolated where g fails.
double plain(const lookup_data& d, int q, const placement& pa, const placement& px) {
    const table_record* node = d.records + 2;
    double across[4];
    for (int p = 0; p < pa.width; p++) {
        const table_record* row = node + (pa.first + p) * d.x.n + px.first;
        double v[4];
        for (int k = 0; k < px.width; k++) v[k] = q == lookup_kernel::kappa_code ? row[k].kappa : row[k].mass;
        across[p] = weighted_sum(px, v);
    }
    return weighted_sum(pa, across);
}

double stored(const lookup_data& d, int q, int64_t node) {
    const table_record& r = d.records[2 + node];
    return q == lookup_kernel::kappa_code ? r.kappa : r.mass;
}

// The first node of the stencils pa x px whose value is not finite, or -1.
int64_t nonfinite_node(const lookup_data& d, int q, const placement& pa, const placement& px) {
    for (int p = 0; p < pa.width; p++) {
        for (int k = 0; k < px.width; k++) {
            const int64_t node = (pa.first + p) * d.x.n + px.first + k;
            if (!finite(stored(d, q, node))) return node;
        }
    }
    return -1;
}

// g over the stencils, or the plain values where g gives nothing finite (or
// the slope reaches the mass's pole).
double value_over(const lookup_data& d, int q, const placement& pa, const placement& px, double x, double alpha) {
    double v = not_a_number;
    if (q == lookup_kernel::kappa_code) {
        v = interpolate<lookup_kernel::kappa_code>(d, pa, px, x, alpha);
    } else if (alpha < 3.0) {
        v = interpolate<lookup_kernel::mass_code>(d, pa, px, x, alpha);
    }
    if (!finite(v)) v = plain(d, q, pa, px);
    return v;
}

// What the lookup gives at a point; `node` names a node that is not finite
// where that is why there is no value (-1 otherwise).
struct outcome {
    lookup_status status = lookup_status::ok;
    double value = not_a_number;
    int64_t node = -1;
    bool at_node = false;  // the point is that node
};

lookup_status not_finite_status(int what) {
    if (what == lookup_kernel::kappa_code) return lookup_status::kappa_not_finite;
    return what == lookup_kernel::mass_code ? lookup_status::mass_not_finite : lookup_status::deflection_not_finite;
}

outcome refused(lookup_status s, int64_t node = -1) {
    outcome o;
    o.status = s;
    o.node = node;
    return o;
}

// The scalar form: the value of quantity `what` (a lookup_kernel code) at
// (x, alpha).
// The slope rule (table_lookup::slope_status); the vector kernel applies the
// same comparison lane by lane (lookup_kernel::inside).
lookup_status slope_rule(const lookup_data& d, double alpha) {
    const double ca = alpha * d.alpha.view.scale;
    return std::isnan(alpha)                                           ? lookup_status::not_a_number
           : !(ca >= d.alpha.view.low && ca <= d.alpha.view.high) ? lookup_status::outside_alpha
                                                                       : lookup_status::ok;
}

outcome value_at(const lookup_data& d, int what, double x, double alpha) {
    if (std::isnan(x) || std::isnan(alpha)) return refused(lookup_status::not_a_number);
    if (slope_rule(d, alpha) != lookup_status::ok) return refused(lookup_status::outside_alpha);
    const double ca = alpha * d.alpha.view.scale;
    if (!(x > 0.0) || !finite(x)) return refused(lookup_status::outside_x);
    const double cx = log_x(x) * d.x.view.scale;
    if (!(cx >= d.x.view.low && cx <= d.x.view.high)) return refused(lookup_status::outside_x);
    const int q = what == lookup_kernel::kappa_code ? lookup_kernel::kappa_code : lookup_kernel::mass_code;
    const lookup_status none = not_finite_status(what);
    placement pa = place_on(d.alpha, alpha, ca), px = place_on(d.x, x, cx);

    auto settle = [&](double v, int64_t node) {
        if (what == lookup_kernel::deflection_code) v = v / x;
        if (!finite(v)) return refused(none, node);
        outcome o;
        o.value = v;
        return o;
    };
    if (pa.width == 1 && px.width == 1) {
        const int64_t node = pa.first * d.x.n + px.first;
        const double v = stored(d, q, node);
        if (finite(v)) return settle(v, -1);
        outcome o = refused(none, node);
        o.at_node = true;
        return o;
    }
    const double v = value_over(d, q, pa, px, x, alpha);
    if (finite(v)) return settle(v, -1);
    const int64_t bad = nonfinite_node(d, q, pa, px);
    if (bad < 0) return refused(none);

    // The nearest stencil of finite nodes that still holds the cell: shifted
    // along one axis, then along both.
    int64_t starts_a[3], starts_x[3];
    const int count_a = stencil_starts(d.alpha, pa, starts_a), count_x = stencil_starts(d.x, px, starts_x);
    for (int shift = 1; shift <= 4; shift++) {
        for (int ia = shift; ia >= 0; ia--) {
            const int ix = shift - ia;
            if (ia >= count_a || ix >= count_x) continue;
            placement sa = pa, sx = px;
            sa.first = starts_a[ia];
            sx.first = starts_x[ix];
            if (nonfinite_node(d, q, sa, sx) >= 0) continue;
            set_weights(d.alpha, sa);
            set_weights(d.x, sx);
            return settle(value_over(d, q, sa, sx, x, alpha), -1);
        }
    }
    return refused(none, bad);
}

// A chunk's worth of points at a time: strided inputs copied into it, then the
// lane unit over the chunk's whole registers, then the scalar form for every
// point the unit left to it and for the chunk's tail.
constexpr size_t chunk = 256;

struct chunk_inputs {
    alignas(64) double x[chunk];
    alignas(64) double alpha[chunk];
};

const double* contiguous(const double* p, std::ptrdiff_t stride, size_t m, double* buffer) {
    if (stride == 1) return p;
    for (size_t i = 0; i < m; i++) buffer[i] = p[static_cast<std::ptrdiff_t>(i) * stride];
    return buffer;
}

// Runs `unit` (which fills out[0 .. vec) and sets special bits) over the
// chunks, the scalar form `scalar(i, x)` for the rest; the first refused
// index, or n.
template <class Unit, class Scalar>
size_t by_chunks(size_t n, const double* x, std::ptrdiff_t x_stride, const double* alpha, std::ptrdiff_t alpha_stride,
                 double* out, int lanes, Unit unit, Scalar scalar) {
    size_t first = n;
    chunk_inputs in;
    for (size_t start = 0; start < n; start += chunk) {
        const size_t m = n - start < chunk ? n - start : chunk;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(start);
        const double* xs = contiguous(x + at * x_stride, x_stride, m, in.x);
        const double* as = alpha ? contiguous(alpha + at * alpha_stride, alpha_stride, m, in.alpha) : nullptr;
        double* o = out + start;
        std::uint64_t special[chunk / 64] = {0, 0, 0, 0};
        const size_t vec = lanes > 1 ? m - m % static_cast<size_t>(lanes) : 0;
        if (vec > 0) unit(xs, as, vec, o, special);
        // The points left to the scalar form: the set bits in order, then the tail.
        for (size_t i = vec; i < m; i++) special[i / 64] |= std::uint64_t{1} << (i % 64);
        for (size_t word = 0; word < chunk / 64; word++) {
            for (std::uint64_t bits = special[word]; bits != 0; bits &= bits - 1) {
                const size_t i = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
                if (scalar(xs[i], as ? as[i] : 0.0, o[i]) != lookup_status::ok && first == n) first = start + i;
            }
        }
    }
    return first;
}

// The lane units; none on the portable path, where every point takes the
// scalar form.
using points_unit = void (*)(const lookup_kernel::view& v, int what, const double* x, const double* alpha,
                             std::size_t n, double* out, std::uint64_t* special);
using slope_unit = void (*)(const lookup_kernel::view& v, const lookup_kernel::slope_view& s, int what,
                            const double* x, std::size_t n, double* out, std::uint64_t* special);
constexpr simd_versions<points_unit> points_units{nullptr, TARVOLIN_SIMD_UNIT(lookup_points_avx2),
                                                  TARVOLIN_SIMD_UNIT(lookup_points_avx512)};
constexpr simd_versions<slope_unit> slope_units{nullptr, TARVOLIN_SIMD_UNIT(lookup_slope_avx2),
                                                TARVOLIN_SIMD_UNIT(lookup_slope_avx512)};

// Lanes of the unit `path` runs (1: none).
int lanes_of(simd_path path) {
    const simd_path runs = simd_runnable(path);
    return points_units.on(runs) ? simd_lanes(runs) : 1;
}

int code_of(lookup_quantity q) {
    return q == lookup_quantity::kappa ? lookup_kernel::kappa_code
                                       : q == lookup_quantity::mass ? lookup_kernel::mass_code
                                                                    : lookup_kernel::deflection_code;
}

}  // namespace

std::optional<table_lookup> table_lookup::over(const table_record* records, size_t count, std::string& error) {
    error.clear();
    if (!records || count < 2) {
        const size_t held = records ? count : 0;
        error = strprintf("a table starts with two axis headers; this one holds %zu record%s", held,
                          held == 1 ? "" : "s");
        return std::nullopt;
    }
    // The counts as the loader reads them, by the one table rule; the
    // loader's record limit is not the lookup's.
    const size_t held = count - 2;
    table_shape shape;
    const table_fault fault =
        check_table(records[0], records[1], held > INT32_MAX ? int64_t{INT32_MAX} : static_cast<int64_t>(held),
                    shape, INT32_MAX);
    const int64_t n_a = shape.axes.alpha.count, n_x = shape.axes.x.count;
    switch (fault) {
        case table_fault::none:
        case table_fault::too_many_records:  // beyond INT32_MAX, which no 32-bit count reaches
            break;
        case table_fault::slope_count:
        case table_fault::radius_count:
            error = strprintf("the %s-axis count %s does not read as a 32-bit count",
                              fault == table_fault::slope_count ? "slope" : "radius",
                              shortest(fault == table_fault::slope_count ? records[0].x : records[1].x).c_str());
            return std::nullopt;
        case table_fault::negative_nodes:
            error = strprintf("the axis counts %" PRId64 " and %" PRId64 " give a negative number of nodes", n_a, n_x);
            return std::nullopt;
        case table_fault::nodes_beyond_32_bits:
            error = strprintf("the axis counts %" PRId64 " and %" PRId64 " give more nodes than a 32-bit count holds",
                              n_a, n_x);
            return std::nullopt;
        case table_fault::cut_short:
            error = strprintf("the headers announce %" PRId64 " node records; the table holds only %zu", shape.nodes,
                              held);
            return std::nullopt;
    }
    if (n_a < 1 || n_x < 1) {
        error = strprintf("the axis counts %" PRId64 " and %" PRId64 " give no slope row or no radius node", n_a, n_x);
        return std::nullopt;
    }
    const int64_t nodes = shape.nodes;  // records beyond them are not the table's, as for the loader

    // Every record must sit where the headers' walk puts it: the lookup takes
    // each row's alpha from its first record and each x from the first row,
    // which holds for the other records only if they follow the same walk.
    std::string misplaced;
    for (grid_walk w(shape.axes); !w.done() && misplaced.empty(); w.advance()) {
        const grid_node& g = w.node();
        const table_record& r = records[2 + g.index];
        if (!same_bits(r.alpha, g.alpha) || !same_bits(r.x, g.x)) {
            misplaced = strprintf("node record %" PRId64 " (slope row %" PRId64 ", radius node %" PRId64
                                  ") holds alpha %s and x %s where the headers give alpha %s and x %s",
                                  g.index, g.row, g.column, shortest(r.alpha).c_str(), shortest(r.x).c_str(),
                                  shortest(g.alpha).c_str(), shortest(g.x).c_str());
        }
    }
    if (!misplaced.empty()) {
        error = misplaced;
        return std::nullopt;
    }

    std::vector<double> alphas(static_cast<size_t>(n_a)), xs(static_cast<size_t>(n_x)), logs(xs.size());
    for (int64_t i = 0; i < n_a; i++) {
        alphas[i] = records[2 + i * n_x].alpha;
        if (!std::isfinite(alphas[i])) {
            error = strprintf("slope row %" PRId64 " has alpha %s", i, shortest(alphas[i]).c_str());
            return std::nullopt;
        }
    }
    for (int64_t j = 0; j < n_x; j++) {
        xs[j] = records[2 + j].x;
        if (!(xs[j] > 0.0) || !std::isfinite(xs[j])) {
            error = strprintf("radius node %" PRId64 " has x %s, not a positive finite number", j,
                              shortest(xs[j]).c_str());
            return std::nullopt;
        }
        logs[j] = log_x(xs[j]);
    }

    auto d = std::make_shared<lookup_data>();
    d->records = records;
    error = build_axis(d->alpha, alphas, alphas, "slope axis");
    if (error.empty()) error = build_axis(d->x, std::move(xs), logs, "radius axis (in log x)");
    if (!error.empty()) return std::nullopt;

    // The slope stencil starts whose rows all lie at a slope of 2.15 or more,
    // where the mass goes across slopes as (3 - alpha) mass / u^(3 - alpha):
    // on a monotone axis, one run of starts.
    lookup_kernel::view& v = d->view;
    const int64_t starts = d->alpha.n - d->alpha.width + 1;
    for (int64_t s = 0; s < starts; s++) {
        bool steep = true;
        for (int p = 0; p < d->alpha.width; p++) steep = steep && d->alpha.raw[s + p] >= steep_slope;
        if (steep && v.steep_first > v.steep_last) v.steep_first = static_cast<double>(s);
        if (steep) v.steep_last = static_cast<double>(s);
    }
    d->log_kappa.resize(static_cast<size_t>(nodes));
    d->log_mass.resize(static_cast<size_t>(nodes));
    for (int64_t k = 0; k < nodes; k++) {
        const table_record& r = records[2 + k];
        d->log_kappa[k] = log_or_nan(r.kappa);
        d->log_mass[k] = log_or_nan((3.0 - r.alpha) * r.mass);
    }
    v.a = d->alpha.view;
    v.x = d->x.view;
    v.g[lookup_kernel::kappa_code] = d->log_kappa.data();
    v.g[lookup_kernel::mass_code] = d->log_mass.data();
    v.alpha = d->alpha.raw.data();
    v.n_x = static_cast<double>(n_x);
    v.fast = d->alpha.n >= 4 && d->x.n >= 4;
    return table_lookup(std::move(d));
}

std::optional<table_lookup> table_lookup::of(std::vector<table_record> records, std::string& error) {
    auto owned = std::make_shared<const std::vector<table_record>>(std::move(records));
    std::optional<table_lookup> t = over(owned->data(), owned->size(), error);
    if (t) std::const_pointer_cast<lookup_data>(t->d_)->owned = std::move(owned);
    return t;
}

int64_t table_lookup::alpha_count() const { return d_->alpha.n; }
int64_t table_lookup::x_count() const { return d_->x.n; }
double table_lookup::alpha_min() const { return d_->alpha.lowest; }
double table_lookup::alpha_max() const { return d_->alpha.highest; }
double table_lookup::x_min() const { return d_->x.lowest; }
double table_lookup::x_max() const { return d_->x.highest; }
const table_record* table_lookup::records() const { return d_->records; }

std::shared_ptr<void> table_lookup::attachment(const void* key,
                                               const std::function<std::shared_ptr<void>()>& make) const {
    std::lock_guard<std::mutex> hold(d_->attached_lock);
    for (const auto& a : d_->attached) {
        if (a.first == key) return a.second;
    }
    d_->attached.emplace_back(key, make());
    return d_->attached.back().second;
}

namespace {

// The scalar calls: the kernel on one lane, as the vector units run it
// (cheaper than value_at's full search), and value_at where the kernel leaves
// the point.
template <int Q>
lookup_status one_point(const lookup_data& d, double x, double alpha, double& value) {
    if (d.view.fast) {
        std::uint64_t special = 0;
        lookup_kernel::points<portable_lanes, Q>(d.view, &x, &alpha, 1, &value, &special);
        if (special == 0) return lookup_status::ok;
    }
    const outcome o = value_at(d, Q, x, alpha);
    value = o.value;
    return o.status;
}

}  // namespace

lookup_status table_lookup::kappa(double x, double alpha, double& value) const {
    return one_point<lookup_kernel::kappa_code>(*d_, x, alpha, value);
}

lookup_status table_lookup::mass(double x, double alpha, double& value) const {
    return one_point<lookup_kernel::mass_code>(*d_, x, alpha, value);
}

lookup_status table_lookup::deflection(double x, double alpha, double& value) const {
    return one_point<lookup_kernel::deflection_code>(*d_, x, alpha, value);
}

double table_lookup::kappa(double x, double alpha) const {
    double v;
    one_point<lookup_kernel::kappa_code>(*d_, x, alpha, v);
    return v;
}

double table_lookup::mass(double x, double alpha) const {
    double v;
    one_point<lookup_kernel::mass_code>(*d_, x, alpha, v);
    return v;
}

double table_lookup::deflection(double x, double alpha) const {
    double v;
    one_point<lookup_kernel::deflection_code>(*d_, x, alpha, v);
    return v;
}

size_t table_lookup::kappa(const double* x, const double* alpha, size_t n, double* out) const {
    return evaluate(lookup_quantity::kappa, {x, 1, alpha, 1, n, out});
}

size_t table_lookup::mass(const double* x, const double* alpha, size_t n, double* out) const {
    return evaluate(lookup_quantity::mass, {x, 1, alpha, 1, n, out});
}

size_t table_lookup::deflection(const double* x, const double* alpha, size_t n, double* out) const {
    return evaluate(lookup_quantity::deflection, {x, 1, alpha, 1, n, out});
}

size_t table_lookup::evaluate(lookup_quantity q, const lookup_points& p) const {
    return evaluate(simd_process_path(), q, p);
}

size_t table_lookup::evaluate(simd_path path, lookup_quantity q, const lookup_points& p) const {
    const lookup_data& d = *d_;
    const int what = code_of(q);
    // One slope for many points: combined once across its rows, n_x values,
    // repaid within a few of them.
    if (p.alpha_stride == 0 && p.n >= 4 * static_cast<size_t>(d.x.n)) {
        lookup_status s;
        const std::optional<slope_lookup> at = at_slope(p.alpha[0], s);
        if (at) return at->evaluate(path, q, p.x, p.x_stride, p.n, p.out);
    }
    const int lanes = d.view.fast ? lanes_of(path) : 1;
    const points_unit points = points_units.on(path);
    auto unit = [&](const double* x, const double* alpha, size_t n, double* out, std::uint64_t* special) {
        points(d.view, what, x, alpha, n, out, special);
    };
    // Points the unit leaves, and every point on the portable path: value_at,
    // the reference every path reproduces.
    auto scalar = [&](double x, double alpha, double& out) {
        const outcome o = value_at(d, what, x, alpha);
        out = o.value;
        return o.status;
    };
    return by_chunks(p.n, p.x, p.x_stride, p.alpha, p.alpha_stride, p.out, lanes, unit, scalar);
}

lookup_status table_lookup::slope_status(double alpha) const { return slope_rule(*d_, alpha); }

std::optional<slope_lookup> table_lookup::at_slope(double alpha, lookup_status& status) const {
    const lookup_data& d = *d_;
    status = slope_rule(d, alpha);
    if (status != lookup_status::ok) return std::nullopt;
    const double ca = alpha * d.alpha.view.scale;
    const placement pa = place_on(d.alpha, alpha, ca);
    auto s = std::make_shared<slope_data>();
    lookup_kernel::slope_view& v = s->view;
    v.alpha = alpha;
    v.s = static_cast<double>(pa.first);
    for (int p = 0; p < 4; p++) v.w[p] = pa.w[p];
    for (int p = 0; p < pa.width; p++) v.row_alpha[p] = d.alpha.raw[pa.first + p];
    s->combined_kappa.resize(static_cast<size_t>(d.x.n));
    s->combined_mass.resize(static_cast<size_t>(d.x.n));
    for (int64_t j = 0; j < d.x.n; j++) {
        s->combined_kappa[j] = combine(d, pa, d.log_kappa.data(), j);
        s->combined_mass[j] = combine(d, pa, d.log_mass.data(), j);
    }
    v.combined[lookup_kernel::kappa_code] = s->combined_kappa.data();
    v.combined[lookup_kernel::mass_code] = s->combined_mass.data();
    v.steep = pa.width > 1 && steep_at(d, pa.first);
    const bool radii = d.x.n >= 4;
    s->kernel[lookup_kernel::kappa_code] = radii;
    // The mass: below the pole, and the steep form only over four rows.
    s->kernel[lookup_kernel::mass_code] = s->kernel[lookup_kernel::deflection_code] =
        radii && alpha < 3.0 && (!v.steep || pa.width == 4);
    return slope_lookup(*this, std::move(s));
}

namespace {

// slope_lookup's scalar form: the kernel on one lane, as the units run it,
// then the table's scalar form where it leaves the point.
lookup_status slope_value(const lookup_data& d, const slope_data& s, int what, double x, double& value) {
    if (s.kernel[what]) {
        std::uint64_t special = 0;
        if (what == lookup_kernel::kappa_code) {
            lookup_kernel::points_at_slope<portable_lanes, lookup_kernel::kappa_code>(d.view, s.view, &x, 1, &value,
                                                                                      &special);
        } else if (what == lookup_kernel::mass_code) {
            lookup_kernel::points_at_slope<portable_lanes, lookup_kernel::mass_code>(d.view, s.view, &x, 1, &value,
                                                                                     &special);
        } else {
            lookup_kernel::points_at_slope<portable_lanes, lookup_kernel::deflection_code>(d.view, s.view, &x, 1,
                                                                                           &value, &special);
        }
        if (special == 0) return lookup_status::ok;
    }
    const outcome o = value_at(d, what, x, s.view.alpha);
    value = o.value;
    return o.status;
}

}  // namespace

double slope_lookup::alpha() const { return s_->view.alpha; }

size_t slope_lookup::evaluate(simd_path path, lookup_quantity q, const double* x, std::ptrdiff_t x_stride, size_t n,
                              double* out) const {
    const lookup_data& d = *table_.d_;
    const slope_data& s = *s_;
    const int what = code_of(q);
    const int lanes = s.kernel[what] ? lanes_of(path) : 1;
    const slope_unit at_slope = slope_units.on(path);
    auto unit = [&](const double* xs, const double*, size_t m, double* o, std::uint64_t* special) {
        at_slope(d.view, s.view, what, xs, m, o, special);
    };
    auto scalar = [&](double xi, double, double& o) { return slope_value(d, s, what, xi, o); };
    return by_chunks(n, x, x_stride, nullptr, 0, out, lanes, unit, scalar);
}

lookup_status slope_lookup::kappa(double x, double& value) const {
    return slope_value(*table_.d_, *s_, lookup_kernel::kappa_code, x, value);
}

lookup_status slope_lookup::mass(double x, double& value) const {
    return slope_value(*table_.d_, *s_, lookup_kernel::mass_code, x, value);
}

lookup_status slope_lookup::deflection(double x, double& value) const {
    return slope_value(*table_.d_, *s_, lookup_kernel::deflection_code, x, value);
}

size_t slope_lookup::kappa(const double* x, size_t n, double* out) const {
    return evaluate(simd_process_path(), lookup_quantity::kappa, x, 1, n, out);
}

size_t slope_lookup::mass(const double* x, size_t n, double* out) const {
    return evaluate(simd_process_path(), lookup_quantity::mass, x, 1, n, out);
}

size_t slope_lookup::deflection(const double* x, size_t n, double* out) const {
    return evaluate(simd_process_path(), lookup_quantity::deflection, x, 1, n, out);
}

std::string slope_lookup::explain(lookup_status s, double x) const { return table_.explain(s, x, s_->view.alpha); }

std::string table_lookup::explain(lookup_status s, double x, double alpha) const {
    const lookup_data& d = *d_;
    const lookup_axis& a = d.alpha;
    const lookup_axis& r = d.x;
    const char* names[3] = {"kappa", "mass", "deflection"};
    int what = lookup_kernel::kappa_code;
    switch (s) {
        case lookup_status::ok:
            return std::string();
        case lookup_status::not_a_number:
            return std::isnan(alpha) ? strprintf("alpha %s is not a number", shortest(alpha).c_str())
                                     : strprintf("x %s is not a number", shortest(x).c_str());
        case lookup_status::outside_alpha:
            return strprintf("alpha %s lies outside the slope axis, from %s to %s", shortest(alpha).c_str(),
                             shortest(a.raw.front()).c_str(), shortest(a.raw.back()).c_str());
        case lookup_status::outside_x:
            return strprintf("x %s lies outside the radius axis, from %s to %s", shortest(x).c_str(),
                             shortest(r.raw.front()).c_str(), shortest(r.raw.back()).c_str());
        case lookup_status::kappa_not_finite:
            break;
        case lookup_status::mass_not_finite:
            what = lookup_kernel::mass_code;
            break;
        case lookup_status::deflection_not_finite:
            what = lookup_kernel::deflection_code;
            break;
    }
    const std::string at =
        strprintf("%s at alpha %s, x %s", names[what], shortest(alpha).c_str(), shortest(x).c_str());
    const outcome o = value_at(d, what, x, alpha);
    if (o.node < 0) {
        return at + (what == lookup_kernel::deflection_code ? ": mass / x is not finite"
                                                            : ": the interpolated value is not finite");
    }
    const table_record& node = d.records[2 + o.node];
    const double v = what == lookup_kernel::kappa_code ? node.kappa : node.mass;
    const std::string where = strprintf("slope row %" PRId64 ", radius node %" PRId64 ": alpha %s, x %s",
                                        o.node / r.n, o.node % r.n, shortest(node.alpha).c_str(),
                                        shortest(node.x).c_str());
    const char* value_name = what == lookup_kernel::kappa_code ? "kappa" : "mass";
    if (o.at_node) return strprintf("%s: the table's %s there is %s (%s)", at.c_str(), value_name,
                                    shortest(v).c_str(), where.c_str());
    return strprintf("%s: every stencil of nodes around the point holds a %s that is not finite (%s at %s)",
                     at.c_str(), value_name, shortest(v).c_str(), where.c_str());
}

}  // namespace tarvolin
