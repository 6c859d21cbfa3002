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
// The index of the cell comes from the mean spacing of the axis in O(1) and is
// corrected against the nodes themselves, which as running sums and products
// drift from a uniform grid in their last bits.
#include "table_lookup.h"

#include <cinttypes>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "grid.h"
#include "text.h"

namespace tarvolin {

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Stencils whose slopes all reach this take the mass across slopes as
// (3 - alpha) mass / u^(3 - alpha); below it as log((3 - alpha) mass). The two
// errors cross near here on the default grid (both about 1e-9).
constexpr double steep_slope = 0x1.1333333333333p+1;  // 2.15

// log of a positive finite value; NaN otherwise, which makes any sum it enters
// NaN and sends the interpolation to the plain values.
double log_or_nan(double v) { return v > 0.0 && std::isfinite(v) ? std::log(v) : not_a_number; }

}  // namespace

std::string table_lookup::build_axis(axis& a, std::vector<double> raw, std::vector<double> coordinate,
                                     const char* name) {
    a.n = static_cast<int64_t>(raw.size());
    a.sign = a.n >= 2 && coordinate[1] < coordinate[0] ? -1.0 : 1.0;
    a.c.resize(raw.size());
    for (size_t k = 0; k < raw.size(); k++) a.c[k] = a.sign * coordinate[k];
    for (size_t k = 1; k < raw.size(); k++) {
        if (!(a.c[k] > a.c[k - 1])) {
            return strprintf("the %s is not strictly monotone: node %zu is %s, node %zu is %s", name, k - 1,
                             shortest(raw[k - 1]).c_str(), k, shortest(raw[k]).c_str());
        }
    }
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
    a.origin = a.c.front();
    a.low = a.high = a.c.front();
    if (a.n >= 2) {
        a.inv_step = static_cast<double>(a.n - 1) / (a.c.back() - a.c.front());
        a.low = a.c[0] - end_tolerance * (a.c[1] - a.c[0]);
        a.high = a.c[a.n - 1] + end_tolerance * (a.c[a.n - 1] - a.c[a.n - 2]);
    }
    a.lowest = a.sign > 0 ? a.raw.front() : a.raw.back();
    a.highest = a.sign > 0 ? a.raw.back() : a.raw.front();
    return std::string();
}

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
        logs[j] = std::log(xs[j]);
    }

    table_lookup t;
    t.records_ = records;
    error = build_axis(t.alpha_, alphas, alphas, "slope axis");
    if (error.empty()) error = build_axis(t.x_, std::move(xs), std::move(logs), "radius axis (in log x)");
    if (!error.empty()) return std::nullopt;

    const int64_t starts = t.alpha_.n - t.alpha_.width + 1;
    t.steep_rows_.assign(static_cast<size_t>(starts), 0);
    for (int64_t s = 0; s < starts; s++) {
        bool steep = true;
        for (int p = 0; p < t.alpha_.width; p++) steep = steep && t.alpha_.raw[s + p] >= steep_slope;
        t.steep_rows_[s] = steep;
    }
    t.log_kappa_.resize(static_cast<size_t>(nodes));
    t.log_mass_.resize(static_cast<size_t>(nodes));
    for (int64_t k = 0; k < nodes; k++) {
        const table_record& r = records[2 + k];
        t.log_kappa_[k] = log_or_nan(r.kappa);
        t.log_mass_[k] = log_or_nan((3.0 - r.alpha) * r.mass);
    }
    return t;
}

std::optional<table_lookup> table_lookup::of(std::vector<table_record> records, std::string& error) {
    auto owned = std::make_shared<const std::vector<table_record>>(std::move(records));
    std::optional<table_lookup> t = over(owned->data(), owned->size(), error);
    if (t) t->owned_ = std::move(owned);
    return t;
}

// Places oriented coordinate c (raw value `raw`) on axis a: false outside it.
inline bool table_lookup::locate(const axis& a, double raw, double c, place& p) {
    if (!(c >= a.low && c <= a.high)) return false;
    if (a.n == 1) {
        p.first = 0;
        p.width = 1;
        p.w[0] = 1.0;
        return true;
    }
    // Cell k holds c_k <= c <= c_{k+1}, or the end cell for a point just beyond.
    double guess = (c - a.origin) * a.inv_step;
    guess = guess < 0.0 ? 0.0 : guess;
    int64_t k = static_cast<int64_t>(guess);
    if (k > a.n - 2) k = a.n - 2;
    const double* node = a.c.data();
    while (k > 0 && c < node[k]) k--;
    while (k < a.n - 2 && c > node[k + 1]) k++;
    // On a node: that node alone, so that its stored value comes back.
    if (raw == a.raw[k] || raw == a.raw[k + 1]) {
        p.first = raw == a.raw[k] ? k : k + 1;
        p.width = 1;
        p.w[0] = 1.0;
        return true;
    }
    int64_t s = k - 1;
    if (s > a.n - a.width) s = a.n - a.width;
    if (s < 0) s = 0;
    p.first = s;
    p.width = a.width;
    const double* inv = &a.inv_den[s * 4];
    const double* cs = node + s;
    if (a.width == 4) {
        const double d0 = c - cs[0], d1 = c - cs[1], d2 = c - cs[2], d3 = c - cs[3];
        p.w[0] = d1 * d2 * d3 * inv[0];
        p.w[1] = d0 * d2 * d3 * inv[1];
        p.w[2] = d0 * d1 * d3 * inv[2];
        p.w[3] = d0 * d1 * d2 * inv[3];
    } else if (a.width == 3) {
        const double d0 = c - cs[0], d1 = c - cs[1], d2 = c - cs[2];
        p.w[0] = d1 * d2 * inv[0];
        p.w[1] = d0 * d2 * inv[1];
        p.w[2] = d0 * d1 * inv[2];
    } else {
        p.w[0] = (c - cs[1]) * inv[0];
        p.w[1] = (c - cs[0]) * inv[1];
    }
    return true;
}

template <table_lookup::quantity Q>
inline double table_lookup::interpolate(const place& pa, const place& px, double x, double log_x,
                                        double alpha) const {
    const int64_t n_x = x_.n;
    const double* g = (Q == quantity::kappa ? log_kappa_ : log_mass_).data();
    // Along log x in every stencil row first, then across the rows. Four
    // radii, the usual case, written out.
    double along[4];
    if (px.width == 4) {
        for (int p = 0; p < pa.width; p++) {
            const double* row = g + (pa.first + p) * n_x + px.first;
            along[p] = ((px.w[0] * row[0] + px.w[1] * row[1]) + px.w[2] * row[2]) + px.w[3] * row[3];
        }
    } else {
        for (int p = 0; p < pa.width; p++) {
            const double* row = g + (pa.first + p) * n_x + px.first;
            double sum = 0.0;
            for (int q = 0; q < px.width; q++) sum += px.w[q] * row[q];
            along[p] = sum;
        }
    }
    double v;
    if (Q == quantity::mass && pa.width > 1 && steep_rows_[pa.first]) {
        // Near the pole, (3 - alpha) mass tends to u^(3 - alpha) at small x
        // (u = x / (1 + x)) and to 1 + (3 - alpha) * (a log) at large x; divided
        // by u^(3 - alpha) it is nearly linear in alpha at both ends, where its
        // logarithm is not at large x.
        // Row p contributes (3 - alpha_p) mass_p u^(alpha_p - alpha).
        const double log_u = x < 1.0 ? log_x - std::log1p(x) : -std::log1p(1.0 / x);
        double sum = 0.0;
        for (int p = 0; p < pa.width; p++) {
            sum += pa.w[p] * std::exp(along[p] + (alpha_.raw[pa.first + p] - alpha) * log_u);
        }
        v = sum / (3.0 - alpha);
    } else {
        double sum = 0.0;
        for (int p = 0; p < pa.width; p++) sum += pa.w[p] * along[p];
        v = std::exp(sum);
        if (Q == quantity::mass) v = v / (3.0 - alpha);
    }
    if (std::isfinite(v)) return v;

    // A stencil value without a logarithm (NaN in g), or a slope of 3 or more:
    // the plain values.
    const table_record* node = records_ + 2;
    double sum = 0.0;
    for (int p = 0; p < pa.width; p++) {
        const table_record* row = node + (pa.first + p) * n_x + px.first;
        double across = 0.0;
        for (int q = 0; q < px.width; q++) across += px.w[q] * (Q == quantity::kappa ? row[q].kappa : row[q].mass);
        sum += pa.w[p] * across;
    }
    return sum;
}

inline lookup_status table_lookup::prepare(double x, double alpha, point& p) const {
    if (std::isnan(x) || std::isnan(alpha)) return lookup_status::not_a_number;
    if (!locate(alpha_, alpha, alpha_.sign * alpha, p.pa)) return lookup_status::outside_alpha;
    p.log_x = x > 0.0 ? std::log(x) : not_a_number;
    if (!(x > 0.0) || !locate(x_, x, x_.sign * p.log_x, p.px)) return lookup_status::outside_x;
    return lookup_status::ok;
}

inline double table_lookup::finish(quantity q, const point& p, double x, double alpha) const {
    if (p.pa.width == 1 && p.px.width == 1) {
        const table_record& r = records_[2 + p.pa.first * x_.n + p.px.first];
        return q == quantity::kappa ? r.kappa : r.mass;
    }
    return q == quantity::kappa ? interpolate<quantity::kappa>(p.pa, p.px, x, p.log_x, alpha)
                                : interpolate<quantity::mass>(p.pa, p.px, x, p.log_x, alpha);
}

inline lookup_status table_lookup::evaluate(quantity q, double x, double alpha, double& value) const {
    point p;
    const lookup_status s = prepare(x, alpha, p);
    value = s == lookup_status::ok ? finish(q, p, x, alpha) : not_a_number;
    return s;
}

lookup_status table_lookup::kappa(double x, double alpha, double& value) const {
    return evaluate(quantity::kappa, x, alpha, value);
}

lookup_status table_lookup::mass(double x, double alpha, double& value) const {
    return evaluate(quantity::mass, x, alpha, value);
}

lookup_status table_lookup::deflection(double x, double alpha, double& value) const {
    const lookup_status s = evaluate(quantity::mass, x, alpha, value);
    if (s == lookup_status::ok) value = value / x;
    return s;
}

double table_lookup::kappa(double x, double alpha) const {
    double v;
    evaluate(quantity::kappa, x, alpha, v);
    return v;
}

double table_lookup::mass(double x, double alpha) const {
    double v;
    evaluate(quantity::mass, x, alpha, v);
    return v;
}

double table_lookup::deflection(double x, double alpha) const {
    double v;
    deflection(x, alpha, v);
    return v;
}

// Points are taken in blocks: all of a block placed first, with the stencil
// rows it needs fetched ahead into the cache, then all interpolated, so that
// the memory latency of one point overlaps the arithmetic of the others.
size_t table_lookup::many(quantity q, bool per_x, const double* x, const double* alpha, size_t n,
                          double* out) const {
    constexpr size_t block = 16;
    const double* g = (q == quantity::kappa ? log_kappa_ : log_mass_).data();
    size_t first_outside = n;
    point p[block];
    lookup_status s[block];
    for (size_t start = 0; start < n; start += block) {
        const size_t m = n - start < block ? n - start : block;
        for (size_t i = 0; i < m; i++) {
            s[i] = prepare(x[start + i], alpha[start + i], p[i]);
            if (s[i] != lookup_status::ok) continue;
            for (int r = 0; r < p[i].pa.width; r++) {
                const double* row = g + (p[i].pa.first + r) * x_.n + p[i].px.first;
                __builtin_prefetch(row);
                __builtin_prefetch(row + p[i].px.width - 1);
            }
        }
        for (size_t i = 0; i < m; i++) {
            double& v = out[start + i];
            if (s[i] != lookup_status::ok) {
                v = not_a_number;
                if (first_outside == n) first_outside = start + i;
                continue;
            }
            v = finish(q, p[i], x[start + i], alpha[start + i]);
            if (per_x) v = v / x[start + i];
        }
    }
    return first_outside;
}

size_t table_lookup::kappa(const double* x, const double* alpha, size_t n, double* out) const {
    return many(quantity::kappa, false, x, alpha, n, out);
}

size_t table_lookup::mass(const double* x, const double* alpha, size_t n, double* out) const {
    return many(quantity::mass, false, x, alpha, n, out);
}

size_t table_lookup::deflection(const double* x, const double* alpha, size_t n, double* out) const {
    return many(quantity::mass, true, x, alpha, n, out);
}

std::string table_lookup::explain(lookup_status s, double x, double alpha) const {
    const axis& a = alpha_;
    const axis& r = x_;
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
    }
    return std::string();
}

}  // namespace tarvolin
