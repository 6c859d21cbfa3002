// The slice's error bound per slope cell (slice_check.h derives it), measured
// once per cell and kept with the table.
#include "slice_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gnfw.h"
#include "profile_slice.h"

namespace tarvolin {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double between_samples = 1.1;   // a cell's largest cubic error over its midpoint's, with margin
constexpr double stored_weight = 2.66;    // 1.63^2: a node's largest weight at a point, over both axes
constexpr double node_weight = 1.63;      // along one axis

// One sample slope's slice against gnfw.
struct sample {
    double worst = infinity;       // at any sample
    double worst_node = infinity;  // at the nodes
    double alpha = not_a_number, x = not_a_number;
    std::string fault;
};

sample measure(const table_lookup& lookup, double alpha) {
    sample r;
    r.alpha = alpha;
    std::string error;
    const std::optional<profile_slice> s = profile_slice::of(lookup, alpha, error);
    if (!s) {
        r.fault = error;
        return r;
    }
    std::vector<double> logs;
    std::vector<bool> is_node;
    s->sample_logs(logs, is_node);
    const size_t n = logs.size();
    std::vector<double> x(n), kappa(n), mass(n), slice_kappa(n), slice_mass(n);
    for (size_t i = 0; i < n; i++) x[i] = std::exp(logs[i]);
    gnfw_row(alpha, x.data(), n, kappa.data(), mass.data());
    s->kappa(logs.data(), n, slice_kappa.data());
    s->mass(logs.data(), n, slice_mass.data());
    r.worst = r.worst_node = 0.0;
    for (size_t i = 0; i < n; i++) {
        double e = std::max(std::fabs(slice_kappa[i] / kappa[i] - 1.0), std::fabs(slice_mass[i] / mass[i] - 1.0));
        if (!(e >= 0.0)) e = infinity;  // NaN: no value to trust
        if (e > r.worst) {
            r.worst = e;
            r.x = x[i];
        }
        if (is_node[i]) r.worst_node = std::max(r.worst_node, e);
    }
    return r;
}

// The samples of one table, per slope row (ascending) and per cell between
// neighbouring rows; absent until a lens needs them.
struct cell_checks {
    std::vector<double> rows;  // the slope rows, ascending
    std::mutex lock;
    std::vector<std::optional<sample>> row, middle;
};

// The attachment's key.
const char checks_key = 0;

std::shared_ptr<cell_checks> checks_of(const table_lookup& lookup) {
    return std::static_pointer_cast<cell_checks>(lookup.attachment(&checks_key, [&] {
        auto c = std::make_shared<cell_checks>();
        const int64_t n = lookup.alpha_count(), n_x = lookup.x_count();
        for (int64_t i = 0; i < n; i++) c->rows.push_back(lookup.records()[2 + i * n_x].alpha);
        std::sort(c->rows.begin(), c->rows.end());
        c->row.resize(static_cast<size_t>(n));
        c->middle.resize(static_cast<size_t>(std::max<int64_t>(n - 1, 0)));
        return std::static_pointer_cast<void>(c);
    }));
}

// The sample in `slot`, measured outside the lock (two threads may both
// measure it; they find the same).
const sample& sample_in(const table_lookup& lookup, cell_checks& c, std::optional<sample>& slot, double alpha) {
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (slot) return *slot;
    }
    sample s = measure(lookup, alpha);
    std::lock_guard<std::mutex> hold(c.lock);
    if (!slot) slot = std::move(s);
    return *slot;
}

}  // namespace

slice_error slice_error_at(const table_lookup& lookup, double alpha) {
    const std::shared_ptr<cell_checks> checks = checks_of(lookup);
    cell_checks& c = *checks;
    const int64_t n = static_cast<int64_t>(c.rows.size());
    // The cell: the last whose lower row lies at or below alpha.
    const int64_t above = std::upper_bound(c.rows.begin(), c.rows.end(), alpha) - c.rows.begin();
    const int64_t cell = std::min(std::max<int64_t>(above - 1, 0), std::max<int64_t>(n - 2, 0));
    const int64_t width = std::min<int64_t>(n, 4);
    const int64_t first = std::min(std::max<int64_t>(cell - 1, 0), n - width);
    double rows = 0.0, stored = 0.0;
    const sample* worst = nullptr;
    for (int64_t p = first; p < first + width; p++) {
        const sample& s = sample_in(lookup, c, c.row[p], c.rows[p]);
        if (!s.fault.empty()) return {infinity, infinity, s.alpha, s.x, s.fault};
        rows = std::max(rows, s.worst);
        stored = std::max(stored, s.worst_node);
        if (!worst || s.worst > worst->worst) worst = &s;
    }
    double bound = between_samples * rows;
    if (n >= 2) {
        const double middle = 0.5 * (c.rows[cell] + c.rows[cell + 1]);
        const sample& s = sample_in(lookup, c, c.middle[cell], middle);
        if (!s.fault.empty()) return {infinity, infinity, s.alpha, s.x, s.fault};
        if (s.worst > worst->worst) worst = &s;
        // The cubic's own error across slopes at alpha over the middle's.
        double rho = 1.0;
        for (int64_t p = first; p < first + width; p++) rho *= (alpha - c.rows[p]) / (middle - c.rows[p]);
        bound = between_samples * (std::fabs(1.0 - rho) * rows + std::fabs(rho) * s.worst);
    }
    return {bound + stored_weight * stored, worst->worst, worst->alpha, worst->x, ""};
}

true_slice_spacing true_slice_spacing_for(double q) {
    // By q_min descending: the first band that holds q.
    static constexpr true_slice_spacing bands[] = {
        {0.3, 105, 32, 5.2e-9},
        {0.05, 150, 44, 1.3e-9},
        {0.01, 215, 64, 2.9e-10},
        {0.0, 380, 130, 2.9e-11},
    };
    for (const true_slice_spacing& b : bands) {
        if (q >= b.q_min) return b;
    }
    return bands[3];
}

slice_error profile_slice_error(const profile_slice& s, double alpha) {
    std::vector<double> logs, middles;
    std::vector<bool> is_node;
    s.sample_logs(logs, is_node);
    for (size_t i = 0; i < logs.size(); i++) {
        if (!is_node[i]) middles.push_back(logs[i]);
    }
    const size_t n = middles.size();
    std::vector<double> x(n), kappa(n), mass(n), slice_kappa(n), slice_mass(n);
    for (size_t i = 0; i < n; i++) x[i] = std::exp(middles[i]);
    gnfw_row(alpha, x.data(), n, kappa.data(), mass.data());
    s.kappa(middles.data(), n, slice_kappa.data());
    s.mass(middles.data(), n, slice_mass.data());
    double worst = 0.0, at = not_a_number;
    for (size_t i = 0; i < n; i++) {
        double e = std::max(std::fabs(slice_kappa[i] / kappa[i] - 1.0), std::fabs(slice_mass[i] / mass[i] - 1.0));
        if (!(e >= 0.0)) e = infinity;  // NaN: no value to trust
        if (e > worst) {
            worst = e;
            at = x[i];
        }
    }
    const double bound =
        between_samples * (worst + (1.0 + node_weight) * gnfw_error_bound) + node_weight * gnfw_error_bound;
    return {bound, worst, alpha, at, ""};
}

}  // namespace tarvolin
