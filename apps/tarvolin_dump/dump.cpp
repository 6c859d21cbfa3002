// Inspection of a table file.
//
// The table is read here rather than through read_bin: the dump must say what
// is wrong with a table that read_bin would refuse or misread (cut short,
// trailing bytes, counts that are not whole), must work on tables beyond the
// loader's record limit, and must keep its standard output to its own report.
#include "dump.h"

#include "table_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include <sys/stat.h>

#include "file_io.h"
#include "text.h"

namespace tarvolin {

namespace {

constexpr size_t record_bytes = sizeof(table_record);

// Counts up to 2^53 are exact in a double; a larger one is not a count that
// any table could hold.
constexpr double largest_count = 9007199254740992.0;

// Walking an axis to its last node costs one operation per node: beyond this
// many nodes the last value is only taken from the records.
constexpr int64_t longest_walk = int64_t{1} << 27;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads one axis header, noting what the table rule lets pass but a table
// from the generator never holds: a count that is not whole, a reserved field
// that is not 0, a first value or step that is not finite.
dump_axis read_axis(const table_record& h, const char* name, std::vector<std::string>& problems) {
    dump_axis a;
    a.first = h.alpha;
    a.count = h.x;
    a.step = h.kappa;
    a.reserved = h.mass;
    if (!std::isfinite(a.count) || std::fabs(a.count) > largest_count || a.count != std::trunc(a.count)) {
        problems.push_back(strprintf("the %s count %s is not a whole number", name, shortest(a.count).c_str()));
    }
    if (!same_bits(a.reserved, 0.0)) {
        problems.push_back(strprintf("the %s header's reserved field holds %s, not 0", name,
                                  shortest(a.reserved).c_str()));
    }
    if (!std::isfinite(a.first)) {
        problems.push_back(strprintf("the %s starts at %s", name, shortest(a.first).c_str()));
    }
    if (!std::isfinite(a.step)) {
        problems.push_back(strprintf("the %s step is %s", name, shortest(a.step).c_str()));
    }
    return a;
}

// Value of the last node of an axis, walked from its first value the way the
// generator walks it, through a grid of that axis alone.
double last_on_axis(const grid_axis& a, bool slope) {
    const grid_axis single{0.0, 1, 0.0};
    const grid_axes g = slope ? grid_axes{a, single} : grid_axes{single, a};
    double last = a.start;
    for_each_node(g, [&](const grid_node& n) { last = slope ? n.alpha : n.x; });
    return last;
}

void note_range(double v, int64_t at, bool& has, double& lo, double& hi, int64_t& lo_at, int64_t& hi_at,
                int64_t& nonfinite) {
    if (!std::isfinite(v)) {
        nonfinite++;
        return;
    }
    if (!has || v < lo) lo = v, lo_at = at;
    if (!has || v > hi) hi = v, hi_at = at;
    has = true;
}

std::string nodes_text(const dump_axis& a) {
    if (a.nodes > 0) return strprintf("%" PRId64 " node%s", a.nodes, a.nodes == 1 ? "" : "s");
    if (a.count == 0.0) return "0 nodes";
    return strprintf("count %s, so no node", shortest(a.count).c_str());
}

void print_axis(std::FILE* out, const char* label, const dump_axis& a, const char* step_name) {
    std::fprintf(out, "%s first %s, %s, %s %s", label, shortest(a.first).c_str(), nodes_text(a).c_str(),
                 step_name, shortest(a.step).c_str());
    if (a.has_last) std::fprintf(out, ", last %s", shortest(a.last).c_str());
    std::fprintf(out, "\n");
}

void print_range(std::FILE* out, const dump_table& t, const char* name, bool has, double lo, int64_t lo_at,
                 double hi, int64_t hi_at) {
    if (!has) {
        std::fprintf(out, "%s: no finite value\n", name);
        return;
    }
    const table_record& a = node_record(t, lo_at);
    const table_record& b = node_record(t, hi_at);
    std::fprintf(out, "%s: from %s (alpha %s, x %s) to %s (alpha %s, x %s)\n", name, shortest(lo).c_str(),
                 shortest(a.alpha).c_str(), shortest(a.x).c_str(), shortest(hi).c_str(),
                 shortest(b.alpha).c_str(), shortest(b.x).c_str());
}

// The end node of an axis for a point the lookup takes in although it lies
// just beyond that end (within its end tolerance).
axis_position nearest_end(const std::vector<double>& nodes, double value) {
    axis_position p;
    const int64_t last = static_cast<int64_t>(nodes.size()) - 1;
    const bool near_last = std::fabs(value - nodes[last]) < std::fabs(value - nodes[0]);
    p.lower = p.upper = p.nearest = near_last ? last : 0;
    return p;
}

}  // namespace

std::string dump_read(const char* path, dump_table& table) {
    table.path = path;
    table.file_size = 0;
    table.records.clear();
    std::string why;
    const unique_file f = open_regular_file(path, why);
    if (!f) return strprintf("cannot open table %s: %s", path, why.c_str());
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0) return strprintf("cannot examine table %s: %s", path, std::strerror(errno));
    table.file_size = static_cast<uint64_t>(st.st_size);
    const uint64_t whole = table.file_size / record_bytes;

    // Records up to `count` in all, appended to those already read.
    const auto read_up_to = [&](uint64_t count) -> std::string {
        const size_t have = table.records.size();
        if (count > std::numeric_limits<size_t>::max() / record_bytes) {
            return strprintf("table %s (%" PRIu64 " bytes) is too large to read", path, table.file_size);
        }
        try {
            table.records.resize(static_cast<size_t>(count));
        } catch (const std::bad_alloc&) {
            table.records.clear();
            return strprintf("table %s (%" PRIu64 " bytes) is too large to read into memory", path, table.file_size);
        }
        const size_t got = std::fread(table.records.data() + have, record_bytes, table.records.size() - have, f.get());
        if (got == table.records.size() - have) return std::string();
        const bool failed = std::ferror(f.get()) != 0;
        table.records.clear();
        if (failed) return strprintf("cannot read table %s: %s", path, std::strerror(errno));
        return strprintf("table %s shrank while it was read", path);
    };
    // The headers, then only the node records they announce, as far as the
    // file holds them: what lies beyond is counted from the file's size, so a
    // file far longer than its headers say costs no more than its table.
    const std::string error = read_up_to(std::min<uint64_t>(whole, 2));
    if (!error.empty() || table.records.size() < 2) return error;
    table_shape shape;
    check_table(table.records[0], table.records[1], -1, shape, INT32_MAX);
    return read_up_to(2 + std::min<uint64_t>(static_cast<uint64_t>(shape.nodes), whole - 2));
}

dump_summary summarise(const dump_table& t) {
    dump_summary s;
    s.trailing_bytes = t.file_size % record_bytes;
    if (t.records.size() < 2) {
        s.problems.push_back(strprintf("the file holds %" PRIu64 " bytes, fewer than the 64 of its two axis headers",
                                    t.file_size));
        return s;
    }
    s.has_headers = true;
    s.slope = read_axis(t.records[0], "slope-axis", s.problems);
    s.radius = read_axis(t.records[1], "radius-axis", s.problems);
    s.found = static_cast<int64_t>(t.file_size / record_bytes - 2);
    const int64_t read = static_cast<int64_t>(t.records.size() - 2);  // the announced ones the file holds

    // The loader's rule decides what the headers announce; the record limit
    // is only the loader's, so it is a note below rather than a problem here.
    table_shape shape;
    const table_fault fault = check_table(t.records[0], t.records[1], s.found, shape, INT32_MAX);
    s.slope.nodes = std::max<int64_t>(shape.axes.alpha.count, 0);
    s.radius.nodes = std::max<int64_t>(shape.axes.x.count, 0);
    s.announced = shape.nodes;
    switch (fault) {
        case table_fault::none:
        case table_fault::too_many_records:
            break;
        case table_fault::slope_count:
        case table_fault::radius_count:
            s.problems.push_back(strprintf("the %s-axis count %s does not read as a 32-bit count",
                                           fault == table_fault::slope_count ? "slope" : "radius",
                                           shortest(fault == table_fault::slope_count ? s.slope.count : s.radius.count)
                                               .c_str()));
            break;
        case table_fault::negative_nodes:
            s.problems.push_back(strprintf("its axis counts %" PRId64 " and %" PRId64 " give a negative number of nodes",
                                           shape.axes.alpha.count, shape.axes.x.count));
            break;
        case table_fault::nodes_beyond_32_bits:
            s.problems.push_back(strprintf("its axis counts %" PRId64 " and %" PRId64 " give more nodes than a 32-bit "
                                           "count holds", shape.axes.alpha.count, shape.axes.x.count));
            break;
        case table_fault::cut_short:
            s.problems.push_back(strprintf("its headers announce %" PRId64 " node records, the file holds only %" PRId64
                                           " (cut short?)", s.announced, s.found));
            break;
    }
    if (s.found > s.announced) {
        s.problems.push_back(strprintf("the file holds %" PRId64 " node records, %" PRId64 " more than its headers "
                                       "announce", s.found, s.found - s.announced));
    }
    if (s.trailing_bytes != 0) {
        s.problems.push_back(strprintf("its size, %" PRIu64 " bytes, is not a whole number of 32-byte records (%" PRIu64
                                    " bytes after the last whole record)", t.file_size, s.trailing_bytes));
    }

    // Every node record present must carry the slope and radius the headers
    // give; the generator writes exactly these running values.
    int64_t mismatches = 0;
    std::string first_mismatch;
    for (grid_walk w(shape.axes); !w.done() && w.node().index < read; w.advance()) {
        const grid_node& n = w.node();
        const table_record& r = node_record(t, n.index);
        if (!same_bits(r.alpha, n.alpha) || !same_bits(r.x, n.x)) {
            if (mismatches == 0) {
                first_mismatch = strprintf("node record %" PRId64 " (slope row %" PRId64 ", radius node %" PRId64
                                           ") holds alpha %s and x %s where the headers give alpha %s and x %s",
                                           n.index, n.row, n.column, shortest(r.alpha).c_str(),
                                           shortest(r.x).c_str(), shortest(n.alpha).c_str(), shortest(n.x).c_str());
            }
            mismatches++;
        }
    }
    if (mismatches == 1) s.problems.push_back(first_mismatch);
    if (mismatches > 1) {
        s.problems.push_back(first_mismatch + strprintf(", and %" PRId64 " more node records do not match their headers",
                                                     mismatches - 1));
    }

    // The last node of each axis: from the records when they are all there
    // and agree, walked from the header otherwise (when that stays cheap).
    const bool records_agree = mismatches == 0 && s.announced > 0 && s.found >= s.announced;
    for (int axis = 0; axis < 2; axis++) {
        dump_axis& a = axis == 0 ? s.slope : s.radius;
        if (a.nodes <= 0) continue;
        if (records_agree) {
            a.last = axis == 0 ? table_node(t.records, s.slope.nodes - 1, 0).alpha
                               : table_node(t.records, 0, s.radius.nodes - 1).x;
            a.has_last = true;
        } else if (a.nodes <= longest_walk) {
            a.last = last_on_axis(axis == 0 ? shape.axes.alpha : shape.axes.x, axis == 0);
            a.has_last = true;
        }
    }

    for (int64_t k = 0; k < read; k++) {
        const table_record& r = node_record(t, k);
        note_range(r.kappa, k, s.has_kappa, s.kappa_min, s.kappa_max, s.kappa_min_at, s.kappa_max_at,
                   s.nonfinite_kappa);
        note_range(r.mass, k, s.has_mass, s.mass_min, s.mass_max, s.mass_min_at, s.mass_max_at, s.nonfinite_mass);
    }
    return s;
}

void print_summary(std::FILE* out, const dump_table& t, const dump_summary& s) {
    std::fprintf(out, "Table: %s\n", t.path.c_str());
    const uint64_t whole = t.file_size / record_bytes;
    std::fprintf(out, "File size: %" PRIu64 " bytes (%" PRIu64 " record%s of 32 bytes", t.file_size, whole,
                 whole == 1 ? "" : "s");
    if (s.trailing_bytes != 0) std::fprintf(out, " and %" PRIu64 " bytes more", s.trailing_bytes);
    std::fprintf(out, ")\n");
    if (!s.has_headers) return;
    print_axis(out, "Slope axis:", s.slope, "step");
    print_axis(out, "Radius axis:", s.radius, "factor");
    std::fprintf(out, "Node records: %" PRId64 " announced, %" PRId64 " found\n", s.announced, s.found);
    print_range(out, t, "kappa", s.has_kappa, s.kappa_min, s.kappa_min_at, s.kappa_max, s.kappa_max_at);
    print_range(out, t, "mass", s.has_mass, s.mass_min, s.mass_min_at, s.mass_max, s.mass_max_at);
    const int64_t nonfinite = s.nonfinite_kappa + s.nonfinite_mass;
    if (nonfinite == 0) {
        std::fprintf(out, "Non-finite values: 0\n");
    } else {
        std::fprintf(out, "Non-finite values: %" PRId64 " (kappa %" PRId64 ", mass %" PRId64 ")\n", nonfinite,
                     s.nonfinite_kappa, s.nonfinite_mass);
    }
    if (s.problems.empty() && s.announced + 2 > read_bin_max_records) {
        std::fprintf(out, "Note: read_bin loads at most %d records; this table has %" PRId64 "\n",
                     read_bin_max_records, s.announced + 2);
    }
    std::fprintf(out, s.problems.empty() ? "The table is consistent.\n" : "The table is inconsistent.\n");
}

void write_csv(std::FILE* out, const dump_table& t) {
    std::fprintf(out, "alpha,x,kappa,mass\n");
    for (size_t k = 2; k < t.records.size(); k++) {
        const table_record& r = t.records[k];
        std::fprintf(out, "%.17g,%.17g,%.17g,%.17g\n", r.alpha, r.x, r.kappa, r.mass);
    }
}

bool place_on_axis(const std::vector<double>& nodes, double step, double value, axis_position& pos) {
    const int64_t n = static_cast<int64_t>(nodes.size());
    if (n == 0 || !std::isfinite(value)) return false;
    const double tolerance = std::isfinite(step) ? 1e-9 * std::fabs(step) : 0.0;
    int64_t nearest = 0;
    for (int64_t k = 1; k < n; k++) {
        if (std::fabs(value - nodes[k]) < std::fabs(value - nodes[nearest])) nearest = k;
    }
    pos.nearest = nearest;
    if (std::fabs(value - nodes[nearest]) <= tolerance) {
        pos.lower = pos.upper = nearest;
        pos.weight = 0.0;
        return true;
    }
    for (int64_t i = 0; i + 1 < n; i++) {
        const double a = nodes[i], b = nodes[i + 1];
        if ((a <= value && value <= b) || (b <= value && value <= a)) {
            const double w = (value - a) / (b - a);
            if (w >= 1.0) {
                pos.lower = pos.upper = i + 1;
                pos.weight = 0.0;
            } else {
                pos.lower = i;
                pos.upper = w > 0.0 ? i + 1 : i;
                pos.weight = w > 0.0 ? w : 0.0;
            }
            return true;
        }
    }
    return false;
}

std::string look_up(const dump_table& t, const dump_summary& s, double alpha, double x, lookup_result& r) {
    if (!s.problems.empty()) return "the table is inconsistent";
    if (s.announced == 0) return "the table has no node";
    std::string refused;
    const std::optional<table_lookup> lookup = table_lookup::over(t.records.data(), t.records.size(), refused);
    if (!lookup) return "the table cannot be looked up: " + refused;
    double v = 0.0;
    const lookup_status outside = lookup->kappa(x, alpha, v);
    if (outside != lookup_status::ok) return lookup->explain(outside, x, alpha);

    // Snap to a node within 1e-9 of a step, then look up there.
    const int64_t n_x = s.radius.nodes;
    std::vector<double> slopes, log_radii;
    for (int64_t i = 0; i < s.slope.nodes; i++) slopes.push_back(table_node(t.records, i, 0).alpha);
    for (int64_t j = 0; j < n_x; j++) log_radii.push_back(std::log(table_node(t.records, 0, j).x));
    const double log_x = std::log(x);
    r.slope_beyond = !place_on_axis(slopes, s.slope.step, alpha, r.slope);
    if (r.slope_beyond) r.slope = nearest_end(slopes, alpha);
    r.radius_beyond = !place_on_axis(log_radii, std::log(std::fabs(s.radius.step)), log_x, r.radius);
    if (r.radius_beyond) r.radius = nearest_end(log_radii, log_x);
    r.alpha = r.slope.lower == r.slope.upper && !r.slope_beyond ? slopes[r.slope.lower] : alpha;
    r.x = r.radius.lower == r.radius.upper && !r.radius_beyond ? table_node(t.records, 0, r.radius.lower).x : x;
    lookup->kappa(r.x, r.alpha, r.kappa);
    lookup->mass(r.x, r.alpha, r.mass);
    lookup->deflection(r.x, r.alpha, r.deflection);
    return std::string();
}

void print_lookup(std::FILE* out, const dump_table& t, const dump_summary&, double alpha, double x,
                  const lookup_result& r) {
    const table_record& n = table_node(t.records, r.slope.nearest, r.radius.nearest);
    std::fprintf(out, "Point: alpha %s, x %s\n", shortest(alpha).c_str(), shortest(x).c_str());
    std::fprintf(out, "Nearest node: alpha %s, x %s, kappa %s, mass %s (slope row %" PRId64 ", radius node %" PRId64
                 ")\n", shortest(n.alpha).c_str(), shortest(n.x).c_str(), shortest(n.kappa).c_str(),
                 shortest(n.mass).c_str(), r.slope.nearest, r.radius.nearest);
    auto where = [](const axis_position& p, bool beyond, const char* what) {
        if (beyond) return strprintf("just beyond %s %" PRId64, what, p.lower);
        if (p.lower == p.upper) return strprintf("on %s %" PRId64, what, p.lower);
        return strprintf("between %ss %" PRId64 " and %" PRId64, what, p.lower, p.upper);
    };
    std::fprintf(out, "Interpolated at alpha %s, x %s: kappa %s, mass %s, deflection %s (cubic in alpha and log x; "
                 "%s, %s)\n", shortest(r.alpha).c_str(), shortest(r.x).c_str(), shortest(r.kappa).c_str(),
                 shortest(r.mass).c_str(), shortest(r.deflection).c_str(),
                 where(r.slope, r.slope_beyond, "slope row").c_str(),
                 where(r.radius, r.radius_beyond, "radius node").c_str());
}

}  // namespace tarvolin
