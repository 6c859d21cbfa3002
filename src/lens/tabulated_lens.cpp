// The tabulated lens (tabulated_lens.h): the table's build, its check and
// the evaluation. Every operation is plain IEEE arithmetic in the order
// written (the interpolation's sums in node order), so a point's values are
// the same bits in every batch and on every thread.
#include "tabulated_lens.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lens_exp_log.h"
#include "text.h"

namespace tarvolin {

// A block's first pass (positions below).
struct tabulated_positions {
    double X[256], Y[256], S[256], log_s[256], radial[256], angle[256];
    bool inside[256];
};

namespace {

constexpr size_t slots = 8;       // values a node (7 used: one cache line)
constexpr size_t block_size = 256;
constexpr double radial_step = 0x1p-7;  // the radial table's step in log xi
constexpr double start_step = 0.0625;  // 1/16 in log xi
// Angle nodes to start with: the functions' features in tau are about sqrt q
// wide (measured: 64 nodes at q 0.7, 128 at 0.3, 256 at 0.1 pass the checks).
size_t start_angles(double q) {
    if (q == 1.0) return 16;
    size_t n = 16;
    while (static_cast<double>(n) < 48.0 / std::sqrt(q)) n *= 2;
    return n;
}
constexpr double given_back_limit = 0.25;

// The weights of cubic Lagrange interpolation on nodes 0, 1, 2, 3 at t.
inline void lagrange4(double t, double w[4]) {
    const double t0 = t, t1 = t - 1.0, t2 = t - 2.0, t3 = t - 3.0;
    w[0] = -((t1 * t2) * t3) / 6.0;
    w[1] = ((t0 * t2) * t3) / 2.0;
    w[2] = -((t0 * t1) * t3) / 2.0;
    w[3] = ((t0 * t1) * t2) / 6.0;
}

constexpr double half_pi = 0x1.921fb54442d18p+0;   // 1.5707963267948966
constexpr double sixth_pi = 0x1.0c152382d7366p-1;  // 0.52359877559829882
constexpr double sqrt3 = 0x1.bb67ae8584caap+0;     // 1.7320508075688772
constexpr double tan_twelfth_pi = 0x1.126145e9ecd56p-2;  // 0.26794919243112270 = tan(pi / 12)

// atan(y / x) in [0, pi/2] for y, x >= 0, not both 0: plain arithmetic, so
// that a loop of it vectorises and gives the same bits everywhere. With
// r = min / max <= 1, r > tan(pi/12) is reduced by atan r = pi/6 +
// atan((r sqrt 3 - 1) / (r + sqrt 3)) to |r| <= tan(pi/12) (Cody and Waite,
// Software Manual for the Elementary Functions, 1980, ch. 11), then the
// Taylor series to r^29 (remainder below 0.268^31 / 31 < 1e-19).
inline double angle_of(double y, double x) {
    const bool steep = y > x;
    const double r = steep ? x / y : y / x;
    const bool reduce = r > tan_twelfth_pi;
    const double z = reduce ? (r * sqrt3 - 1.0) / (r + sqrt3) : r;
    const double z2 = z * z;
    // (-1)^k / (2k + 1), k = 0..14, by Horner's rule in z^2.
    constexpr double c[15] = {1.0,       -1.0 / 3,  1.0 / 5,  -1.0 / 7,  1.0 / 9,  -1.0 / 11, 1.0 / 13, -1.0 / 15,
                              1.0 / 17,  -1.0 / 19, 1.0 / 21, -1.0 / 23, 1.0 / 25, -1.0 / 27, 1.0 / 29};
    double p = c[14];
    for (int k = 13; k >= 0; k--) p = c[k] + z2 * p;
    const double a = (reduce ? sixth_pi : 0.0) + z * p;
    return steep ? half_pi - a : a;
}

// Angle node j of nu, reflected into [0, nu): the table's functions are even
// about both ends of [0, pi/2].
inline size_t reflected(long j, long nu) { return static_cast<size_t>(j < 0 ? -1 - j : j >= nu ? 2 * nu - 1 - j : j); }

// The weights of quintic Lagrange interpolation on nodes 0, ..., 5 at t:
// prod over j != k of (t - j) / (k - j), from products of the nodes left and
// right of k.
constexpr size_t width = 6;
inline void lagrange6(double t, double w[width]) {
    constexpr double inverse[width] = {-1.0 / 120, 1.0 / 24, -1.0 / 12, 1.0 / 12, -1.0 / 24, 1.0 / 120};
    double left[width], right[width];
    left[0] = 1.0;
    for (size_t k = 1; k < width; k++) left[k] = left[k - 1] * (t - static_cast<double>(k - 1));
    right[width - 1] = 1.0;
    for (size_t k = width - 1; k > 0; k--) right[k - 1] = right[k] * (t - static_cast<double>(k));
    for (size_t k = 0; k < width; k++) w[k] = (left[k] * right[k]) * inverse[k];
}

// acc[c] = sum over a of wr[a] (sum over b of wu[b] node(row + a, column[b])[c]),
// in that order: the rows' sums are independent chains, and the 8 slots of a
// node are one vector on AVX-512 (two on AVX2), each lane the same
// operations, so every build gives the same bits.
void accumulate(const double* values, size_t nu, size_t row, const size_t* columns, const double* wr,
                const double* wu, double* acc) {
    double rows[width][slots];
    for (size_t a = 0; a < width; a++) {
        const double* r = values + (row + a) * nu * slots;
        const double* n0 = r + columns[0] * slots;
#pragma omp simd
        for (size_t c = 0; c < slots; c++) rows[a][c] = wu[0] * n0[c];
        for (size_t b = 1; b < width; b++) {
            const double* node = r + columns[b] * slots;
            const double w = wu[b];
#pragma omp simd
            for (size_t c = 0; c < slots; c++) rows[a][c] += w * node[c];
        }
    }
#pragma omp simd
    for (size_t c = 0; c < slots; c++) {
        double sum = wr[0] * rows[0][c];
        for (size_t a = 1; a < width; a++) sum += wr[a] * rows[a][c];
        acc[c] = sum;
    }
}

// The first pass over a block of points: frame coordinates, xi^2, its log
// and the positions on the grids (in nodes), in a loop that vectorises;
// a point outside the radii gets log 1 in place of its own.
struct frame_of {
    double x0, y0, c, s, r_s, q, root_q, s_low, s_high, lx0, h, hu;
};

void positions(const frame_of& f, const double* x, const double* y, size_t n, tabulated_positions& out) {
#pragma omp simd
    for (size_t i = 0; i < n; i++) {
        const double dx = x[i] - f.x0, dy = y[i] - f.y0;
        const double X = (dx * f.c + dy * f.s) / f.r_s;
        const double Y = (dy * f.c - dx * f.s) / f.r_s;
        const double S = f.q * (X * X) + (Y * Y) / f.q;
        const bool inside = S >= f.s_low && S <= f.s_high;  // false for NaN too
        const double log_s = lens_log(inside ? S : 1.0);
        out.X[i] = X;
        out.Y[i] = Y;
        out.S[i] = S;
        out.inside[i] = inside;
        out.log_s[i] = log_s;
        out.radial[i] = (0.5 * log_s - f.lx0) / f.h;
        out.angle[i] = angle_of(std::fabs(Y), f.root_q * std::fabs(X)) / f.hu - 0.5;
    }
}

}  // namespace

// A grid's shape, during the build.
struct tabulated_lens::grid {
    double lx0, h, hu;
    size_t nr, nu;
    size_t bytes() const { return nr * nu * slots * sizeof(double); }
};

// Where a point falls: its frame coordinates, its stencils and its cell.
struct tabulated_lens::located {
    double X = 0.0, Y = 0.0, S = 0.0, log_s = 0.0;
    double wr[width] = {}, wu[width] = {};
    size_t row = 0;         // the radial stencil's first node
    size_t columns[width] = {}; // the angle stencil's nodes
    size_t cell = 0;             // index into served_
    bool inside = false;         // within the tabulated radii, finite, off the centre
};

std::optional<tabulated_lens> tabulated_lens::of(const gnfw_lens& lens, const table_lookup* lookup,
                                                 std::string& error) {
    return of(lens, lookup, tabulated_options{}, error);
}

std::optional<tabulated_lens> tabulated_lens::of(const gnfw_lens& lens, const table_lookup* lookup,
                                                 const tabulated_options& options, std::string& error) {
    if (!(options.xi_min > 0.0 && options.xi_max > options.xi_min * 2.0 && std::isfinite(options.xi_max))) {
        error = strprintf("the tabulated radii [%.17g, %.17g] must be positive, finite and span a factor of 2",
                          options.xi_min, options.xi_max);
        return std::nullopt;
    }
    if (lens.parameters().q < tabulated_q_min) {
        error = strprintf("q %.17g: the lens's table serves q >= %g (below, its angle grid would need more than "
                          "4096 nodes); use the lens itself",
                          lens.parameters().q, tabulated_q_min);
        return std::nullopt;
    }
    if (lens.is_fast() && !lookup) {
        error = "a fast lens's table needs the lookup the lens was built from";
        return std::nullopt;
    }
    // The same lens, the same way, spherical and centred.
    lens_parameters sp = lens.parameters();
    sp.q = 1.0;
    sp.phi = sp.x0 = sp.y0 = 0.0;
    const std::optional<gnfw_lens> sphere =
        lens.is_fast() ? gnfw_lens::fast(sp, *lookup, error) : gnfw_lens::accurate(sp, error);
    if (!sphere) return std::nullopt;
    tabulated_lens t(lens);
    if (!t.build(*sphere, options, error)) return std::nullopt;
    return t;
}

tabulated_lens::located tabulated_lens::locate(double x, double y) const {
    tabulated_positions b;
    const lens_parameters& p = original_.parameters();
    positions({p.x0, p.y0, cos_phi_, sin_phi_, p.r_s, q_, root_q_, s_low_, s_high_, lx0_, h_, hu_}, &x, &y, 1, b);
    return locate(b, 0);
}

tabulated_lens::located tabulated_lens::locate(const tabulated_positions& b, size_t i) const {
    located at;
    at.X = b.X[i];
    at.Y = b.Y[i];
    at.S = b.S[i];
    if (!b.inside[i]) return at;
    at.inside = true;
    at.log_s = b.log_s[i];
    const double a = b.radial[i];
    const double k = std::min(std::max(std::floor(a), 2.0), static_cast<double>(nr_ - 4));
    at.row = static_cast<size_t>(k) - 2;
    lagrange6(a - (k - 2.0), at.wr);
    const double v = b.angle[i];
    const double piece = std::min(std::max(std::floor(v) + 1.0, 0.0), static_cast<double>(nu_));
    const double first = piece - 3.0;
    for (size_t b = 0; b < width; b++) {
        at.columns[b] = reflected(static_cast<long>(first) + static_cast<long>(b), static_cast<long>(nu_));
    }
    lagrange6(v - first, at.wu);
    at.cell = (static_cast<size_t>(k) - 2) * (nu_ + 1) + static_cast<size_t>(piece);
    return at;
}

// The frame point at xi and tau: X = A cos tau, Y = sqrt q A sin tau, with A
// such that q X^2 + Y^2 / q = xi^2.
void tabulated_lens::frame_point(double xi, double tau, double& X, double& Y) const {
    const double c = std::cos(tau), s = std::sin(tau);
    const double A = xi / std::sqrt(q_ * (c * c) + s * s);
    X = A * c;
    Y = root_q_ * (A * s);
}

bool tabulated_lens::tabulates(double x, double y) const {
    const located at = locate(x, y);
    return at.inside && (*served_)[at.cell];
}

// The spherical lens's potential, deflection / xi and convergence at the
// point's xi, from the radial table of their logs.
void tabulated_lens::scales(double log_s, double out[3]) const {
    const double a = (0.5 * log_s - l0_) / h1_;
    const double k = std::min(std::max(std::floor(a), 1.0), static_cast<double>(n1_ - 3));
    double w[4];
    lagrange4(a - (k - 1.0), w);
    const double* v = radial_->data() + (static_cast<size_t>(k) - 1) * 4;
    double acc[4] = {0, 0, 0, 0};
    for (size_t b = 0; b < 4; b++) {
        for (size_t c = 0; c < 4; c++) acc[c] += w[b] * v[b * 4 + c];
    }
    for (size_t c = 0; c < 3; c++) out[c] = lens_exp(acc[c]);
}

void tabulated_lens::interpolate(const located& at, double out[7]) const {
    double acc[slots];
    accumulate(values_->data(), nu_, at.row, at.columns, at.wr, at.wu, acc);
    // Back from the ratios to the sphere's values.
    double sphere[3];
    scales(at.log_s, sphere);
    const double d = sphere[1];
    out[0] = acc[0] * sphere[0];                     // psi
    out[1] = at.X * (acc[1] * d);                    // a_X
    out[2] = at.Y * (acc[2] * d);                    // a_Y
    const double e = (acc[5] * d) / at.S;
    out[3] = acc[3] * d + (at.X * at.X) * e;         // psi_XX
    out[4] = acc[4] * d + (at.Y * at.Y) * e;         // psi_YY
    out[5] = (at.X * at.Y) * e;                      // psi_XY
    out[6] = acc[6] * sphere[2];                     // convergence
}

// The table's values at points [0, n) written at offset + i; the points the
// table does not serve (all of them served when given_back is null) are
// listed in given_back instead.
void tabulated_lens::tabulated_block(const double* x, const double* y, size_t n, const lens_outputs& out,
                                     size_t offset, std::vector<size_t>& given_back) const {
    const double c = cos_phi_, s = sin_phi_;
    const double cs = c * s, cc = c * c, ss = s * s;
    const lens_parameters& p = original_.parameters();
    tabulated_positions b;
    positions({p.x0, p.y0, cos_phi_, sin_phi_, p.r_s, q_, root_q_, s_low_, s_high_, lx0_, h_, hu_}, x, y, n, b);
    for (size_t i = 0; i < n; i++) {
        const located at = locate(b, i);
        const size_t k = offset + i;
        if (!at.inside || !(*served_)[at.cell]) {
            given_back.push_back(k);
            continue;
        }
        double f[7];
        interpolate(at, f);
        if (out.potential) out.potential[k] = f[0];
        if (out.deflection_x) out.deflection_x[k] = f[1] * c - f[2] * s;
        if (out.deflection_y) out.deflection_y[k] = f[1] * s + f[2] * c;
        const double hxx = (cc * f[3] - 2.0 * cs * f[5]) + ss * f[4];
        const double hyy = (ss * f[3] + 2.0 * cs * f[5]) + cc * f[4];
        const double hxy = cs * (f[3] - f[4]) + (cc - ss) * f[5];
        if (out.psi_xx) out.psi_xx[k] = hxx;
        if (out.psi_xy) out.psi_xy[k] = hxy;
        if (out.psi_yy) out.psi_yy[k] = hyy;
        if (out.convergence) out.convergence[k] = f[6];
        const double g1 = 0.5 * (hxx - hyy), g2 = hxy;
        if (out.shear_1) out.shear_1[k] = g1;
        if (out.shear_2) out.shear_2[k] = g2;
        if (out.magnification) {
            const double one_minus = 1.0 - f[6];
            out.magnification[k] = 1.0 / ((one_minus * one_minus - g1 * g1) - g2 * g2);
        }
        if (out.status) out.status[k] = lens_status::ok;
    }
}

size_t tabulated_lens::evaluate(const double* x, const double* y, size_t n, const lens_outputs& out) const {
    std::vector<size_t> given_back;
    for (size_t first = 0; first < n; first += block_size) {
        tabulated_block(x + first, y + first, std::min(block_size, n - first), out, first, given_back);
    }
    size_t first_bad = n;
    if (!given_back.empty()) {
        // The original lens at those points, in one call, then in place.
        const size_t m = given_back.size();
        std::vector<double> gx(m), gy(m);
        for (size_t i = 0; i < m; i++) {
            gx[i] = x[given_back[i]];
            gy[i] = y[given_back[i]];
        }
        double* lens_outputs::*const members[] = {
            &lens_outputs::potential, &lens_outputs::deflection_x, &lens_outputs::deflection_y,
            &lens_outputs::psi_xx,    &lens_outputs::psi_xy,       &lens_outputs::psi_yy,
            &lens_outputs::convergence, &lens_outputs::shear_1,    &lens_outputs::shear_2,
            &lens_outputs::magnification};
        std::vector<std::vector<double>> own;
        lens_outputs o;
        for (auto member : members) {
            if (out.*member) {
                own.emplace_back(m);
                o.*member = own.back().data();
            }
        }
        std::vector<lens_status> status(m);
        o.status = status.data();
        original_.evaluate(gx.data(), gy.data(), m, o);
        size_t next = 0;
        for (auto member : members) {
            if (out.*member) {
                const std::vector<double>& v = own[next++];
                for (size_t i = 0; i < m; i++) (out.*member)[given_back[i]] = v[i];
            }
        }
        for (size_t i = 0; i < m; i++) {
            if (out.status) out.status[given_back[i]] = status[i];
            if (status[i] != lens_status::ok && given_back[i] < first_bad) first_bad = given_back[i];
        }
    }
    return first_bad;
}

// ---------------------------------------------------------------- the build

// The node values of grid g: the lens at every node in one call, turned into
// the lens's frame and divided by the scales (tabulated_lens.h).
void tabulated_lens::fill(const grid& g, std::vector<double>& values) const {
    const lens_parameters& p = original_.parameters();
    const size_t count = g.nr * g.nu;
    std::vector<double> x(count), y(count), X(count), Y(count);
    for (size_t k = 0; k < g.nr; k++) {
        const double xi = std::exp(g.lx0 + static_cast<double>(k) * g.h);
        for (size_t j = 0; j < g.nu; j++) {
            const double tau = (static_cast<double>(j) + 0.5) * g.hu;
            const size_t i = k * g.nu + j;
            frame_point(xi, tau, X[i], Y[i]);
            x[i] = p.x0 + p.r_s * (X[i] * cos_phi_ - Y[i] * sin_phi_);
            y[i] = p.y0 + p.r_s * (X[i] * sin_phi_ + Y[i] * cos_phi_);
        }
    }
    std::vector<std::vector<double>> o(7, std::vector<double>(count));
    lens_outputs out;
    out.potential = o[0].data();
    out.deflection_x = o[1].data();
    out.deflection_y = o[2].data();
    out.psi_xx = o[3].data();
    out.psi_xy = o[4].data();
    out.psi_yy = o[5].data();
    out.convergence = o[6].data();
    original_.evaluate(x.data(), y.data(), count, out);
    values.assign(count * slots, 0.0);
    const double c = cos_phi_, s = sin_phi_;
    for (size_t i = 0; i < count; i++) {
        // The point as the evaluation sees it: its own X, Y and S.
        const located at = locate(x[i], y[i]);
        double sphere[3];
        scales(lens_log(at.S), sphere);
        const double d = sphere[1];
        const double hxx = o[3][i], hxy = o[4][i], hyy = o[5][i];
        double* v = &values[i * slots];
        v[0] = o[0][i] / sphere[0];
        v[1] = (o[1][i] * c + o[2][i] * s) / (at.X * d);
        v[2] = (o[2][i] * c - o[1][i] * s) / (at.Y * d);
        const double fxx = (c * c) * hxx + (2.0 * c * s) * hxy + (s * s) * hyy;
        const double fyy = (s * s) * hxx - (2.0 * c * s) * hxy + (c * c) * hyy;
        const double fxy = (c * s) * (hyy - hxx) + (c * c - s * s) * hxy;
        const double e = fxy / (at.X * at.Y);
        v[3] = (fxx - (at.X * at.X) * e) / d;
        v[4] = (fyy - (at.Y * at.Y) * e) / d;
        v[5] = e * at.S / d;
        v[6] = o[6][i] / sphere[2];
    }
}

// The radial table: the logs of the spherical lens's potential, deflection /
// xi and convergence at radii uniform in log xi, from one call.
bool tabulated_lens::radial_scales(const gnfw_lens& sphere, double lo, double hi, std::string& error) {
    const size_t cells = static_cast<size_t>(std::ceil((hi - lo) / radial_step));
    h1_ = (hi - lo) / static_cast<double>(cells);
    l0_ = lo - h1_;
    n1_ = cells + 3;
    std::vector<double> x(n1_), y(n1_, 0.0), psi(n1_), ax(n1_), kappa(n1_);
    for (size_t k = 0; k < n1_; k++) x[k] = std::exp(l0_ + static_cast<double>(k) * h1_);
    lens_outputs o;
    o.potential = psi.data();
    o.deflection_x = ax.data();
    o.convergence = kappa.data();
    if (sphere.evaluate(x.data(), y.data(), n1_, o) != n1_) {
        error = "the spherical lens has no value on the tabulated radii";
        return false;
    }
    auto radial = std::make_shared<std::vector<double>>(n1_ * 4, 0.0);
    for (size_t k = 0; k < n1_; k++) {
        (*radial)[k * 4 + 0] = std::log(psi[k]);
        (*radial)[k * 4 + 1] = std::log(ax[k] / x[k]);
        (*radial)[k * 4 + 2] = std::log(kappa[k]);
        if (!(std::isfinite((*radial)[k * 4]) && std::isfinite((*radial)[k * 4 + 1]) &&
              std::isfinite((*radial)[k * 4 + 2]))) {
            error = strprintf("the spherical lens's values at xi %.17g are not positive", x[k]);
            return false;
        }
    }
    radial_ = radial;
    return true;
}

bool tabulated_lens::build(const gnfw_lens& sphere, const tabulated_options& options, std::string& error) {
    const lens_parameters& p = original_.parameters();
    cos_phi_ = std::cos(p.phi);
    sin_phi_ = std::sin(p.phi);
    q_ = p.q;
    root_q_ = std::sqrt(p.q);
    // Where a fast lens uses its slice: elsewhere it is the accurate way,
    // whose cost a table's build would pay at every node.
    double xi_min = options.xi_min, xi_max = options.xi_max;
    if (original_.is_fast()) {
        xi_min = std::max(xi_min, original_.slice_x_min());
        xi_max = std::min(xi_max, original_.slice_x_max());
    }
    if (!(xi_max > 2.0 * xi_min)) {
        error = strprintf("the tabulated radii [%.17g, %.17g] span less than a factor of 2", xi_min, xi_max);
        return false;
    }
    const double lo = std::log(xi_min), hi = std::log(xi_max);
    // A hair wider than the radii, so that a point on the end circles, whose
    // xi^2 may round below them, is still served.
    s_low_ = xi_min * xi_min * (1.0 - 0x1p-40);
    s_high_ = xi_max * xi_max * (1.0 + 0x1p-40);
    if (!radial_scales(sphere, lo, hi, error)) return false;
    grid g;
    g.h = start_step;
    g.nu = start_angles(p.q);
    for (;;) {
        // Nodes from two steps below lo to two steps above hi.
        const size_t cells = static_cast<size_t>(std::ceil((hi - lo) / g.h));
        g.h = (hi - lo) / static_cast<double>(cells);
        g.lx0 = lo - 2.0 * g.h;
        g.nr = cells + 5;
        g.hu = half_pi / static_cast<double>(g.nu);
        if (g.bytes() > options.max_bytes) {
            error = strprintf("the lens's table cannot serve it within %zu bytes: its first grid, %zu x %zu nodes, "
                              "needs %zu", options.max_bytes, g.nr, g.nu, g.bytes());
            return false;
        }
        lx0_ = g.lx0;
        h_ = g.h;
        hu_ = g.hu;
        nr_ = g.nr;
        nu_ = g.nu;
        auto values = std::make_shared<std::vector<double>>();
        fill(g, *values);
        values_ = values;
        auto served = std::make_shared<std::vector<uint8_t>>(cells * (g.nu + 1), uint8_t{1});
        served_ = served;

        // The checks: log xi and tau on the half steps (tau 0 and pi/2 are
        // the middles of the cells beside their reflections), but not the
        // nodes themselves.
        const size_t na = 2 * cells + 1, nb = 2 * g.nu + 1;
        std::vector<double> x, y;
        std::vector<size_t> where;  // a nb + b
        for (size_t a = 0; a < na; a++) {
            const double xi = std::exp(lo + 0.5 * static_cast<double>(a) * g.h);
            for (size_t b = 0; b < nb; b++) {
                if (a % 2 == 0 && b % 2 == 1) continue;
                double X, Y;
                frame_point(xi, 0.5 * static_cast<double>(b) * g.hu, X, Y);
                x.push_back(p.x0 + p.r_s * (X * cos_phi_ - Y * sin_phi_));
                y.push_back(p.y0 + p.r_s * (X * sin_phi_ + Y * cos_phi_));
                where.push_back(a * nb + b);
            }
        }
        const size_t m = x.size();
        std::vector<std::vector<double>> want(6, std::vector<double>(m)), got(6, std::vector<double>(m));
        auto outputs = [](std::vector<std::vector<double>>& v) {
            lens_outputs o;
            o.potential = v[0].data();
            o.deflection_x = v[1].data();
            o.deflection_y = v[2].data();
            o.psi_xx = v[3].data();
            o.psi_xy = v[4].data();
            o.psi_yy = v[5].data();
            return o;
        };
        original_.evaluate(x.data(), y.data(), m, outputs(want));
        std::vector<size_t> outside;
        for (size_t first = 0; first < m; first += block_size) {
            tabulated_block(x.data() + first, y.data() + first, std::min(block_size, m - first), outputs(got), first,
                            outside);
        }
        bool radial_fault = false, angle_fault = false;
        tabulated_summary sum;
        std::vector<size_t> failed;
        for (size_t i = 0; i < m; i++) {
            const double ep = std::fabs(got[0][i] - want[0][i]) / std::fabs(want[0][i]);
            const double ed = std::hypot(got[1][i] - want[1][i], got[2][i] - want[2][i]) /
                              std::hypot(want[1][i], want[2][i]);
            const double scale = std::max({std::fabs(want[3][i]), std::fabs(want[4][i]), std::fabs(want[5][i])});
            const double eh = std::max({std::fabs(got[3][i] - want[3][i]), std::fabs(got[4][i] - want[4][i]),
                                        std::fabs(got[5][i] - want[5][i])}) / scale;
            // The error as a fraction of the budget; NaN counts as failing.
            double worst = std::max({ep / potential_budget, ed / deflection_budget, eh / hessian_budget});
            if (!(worst == worst)) worst = std::numeric_limits<double>::infinity();
            const size_t a = where[i] / nb, b = where[i] % nb;
            // Between radial nodes on an angle node: the radial interpolation's
            // error alone; and the other way round. Half the budget for each.
            if (a % 2 == 1 && b % 2 == 1 && worst > 0.5) radial_fault = true;
            if (a % 2 == 0 && b % 2 == 0 && worst > 0.5) angle_fault = true;
            if (worst <= 1.0) {
                sum.potential_error = std::max(sum.potential_error, ep);
                sum.deflection_error = std::max(sum.deflection_error, ed);
                sum.hessian_error = std::max(sum.hessian_error, eh);
                continue;
            }
            failed.push_back(i);
        }
        if (!failed.empty() && !radial_fault && !angle_fault) radial_fault = angle_fault = true;
        grid next = g;
        if (radial_fault) next.h = 0.5 * g.h;
        if (angle_fault) next.nu = 2 * g.nu;
        next.nr = static_cast<size_t>(std::ceil((hi - lo) / next.h)) + 5;
        if (!failed.empty() && next.bytes() <= options.max_bytes) {
            g = next;
            continue;
        }
        // Give back every cell beside a failed check.
        for (size_t i : failed) {
            const size_t a = where[i] / nb, b = where[i] % nb;
            for (size_t ca = (a == 0 ? 0 : (a - 1) / 2); ca <= std::min(a / 2, cells - 1); ca++) {
                for (size_t pb = b / 2; pb <= (b + 1) / 2; pb++) {
                    (*served)[ca * (g.nu + 1) + pb] = 0;
                }
            }
        }
        sum.radial_nodes = g.nr;
        sum.angle_nodes = g.nu;
        sum.cells = served->size();
        sum.cells_given_back = static_cast<size_t>(std::count(served->begin(), served->end(), uint8_t{0}));
        sum.bytes = g.bytes();
        summary_ = sum;
        if (static_cast<double>(sum.cells_given_back) > given_back_limit * static_cast<double>(sum.cells)) {
            error = strprintf("the lens's table cannot serve it: %zu of %zu cells exceed the budget at %zu x %zu "
                              "nodes (%zu bytes, the most allowed)",
                              sum.cells_given_back, sum.cells, g.nr, g.nu, sum.bytes);
            return false;
        }
        return true;
    }
}

}  // namespace tarvolin
