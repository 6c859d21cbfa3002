// Loader of a whole table into memory.
#include "read_bin.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_io.h"
#include "text.h"

namespace tarvolin {

namespace {

// An axis count as stored (a whole number held as a double) turned into the
// loader's 32-bit count: `count` plus the slack 0.01, truncated toward zero, so
// that a count a little below a whole number still reads as that number.
// Values whose truncation does not fit 32 bits (NaN and infinities included)
// are refused rather than converted.
bool axis_count(double slacked, int32_t& n) {
    if (!(slacked > -2147483649.0 && slacked < 2147483648.0)) return false;
    n = static_cast<int32_t>(slacked);
    return true;
}

// Node records are read a slice at a time, so that a file far shorter than its
// headers announce costs no more memory than the file itself.
constexpr size_t slice_records = 2048;

}  // namespace

table_fault check_table(const table_record& slope_header, const table_record& radius_header, int64_t held,
                        table_shape& shape, int32_t max_records) {
    shape = table_shape{{{slope_header.alpha, 0, slope_header.kappa}, {radius_header.alpha, 0, radius_header.kappa}},
                        0, 2};
    int32_t n_alpha = 0, n_x = 0;
    const bool slope_ok = axis_count(slope_header.x + 0.01, n_alpha);
    const bool radius_ok = axis_count(0.01 + radius_header.x, n_x);
    if (slope_ok) shape.axes.alpha.count = n_alpha;
    if (radius_ok) shape.axes.x.count = n_x;
    if (!slope_ok) return table_fault::slope_count;
    if (!radius_ok) return table_fault::radius_count;
    // A product of counts of opposite signs describes no table the loader could
    // hold; two negative counts announce node records as their product says.
    const int64_t nodes = static_cast<int64_t>(n_alpha) * n_x;
    if (nodes < 0) return table_fault::negative_nodes;
    if (nodes > INT32_MAX - 2) return table_fault::nodes_beyond_32_bits;
    shape.nodes = nodes;
    shape.records = static_cast<int32_t>(nodes) + 2;
    if (shape.records > max_records) return table_fault::too_many_records;
    if (held >= 0 && held < nodes) return table_fault::cut_short;
    return table_fault::none;
}

grid_axes table_axes(const std::vector<table_record>& table) {
    if (table.size() < 2) return grid_axes{{0.0, 0, 0.0}, {0.0, 0, 0.0}};
    table_shape shape;
    check_table(table[0], table[1], -1, shape, INT32_MAX);
    return shape.axes;
}

int read_bin(std::vector<table_record>& table) {
    return read_bin_path("tarvolin.tab", table);
}

namespace {

// What a load has to say, gathered so that the loader can print it and the
// quiet loader can hand it back.
struct load_report {
    std::string refusal;  // why the table was refused, empty when it loaded
    bool too_many = false;  // refused for more than read_bin_max_records records
    std::string warning;    // bytes after the announced records were ignored
};

int load_stream(std::FILE* in, const char* path, std::vector<table_record>& table, load_report& report) {
    table.clear();
    table_record headers[2];
    if (std::fread(headers, sizeof(table_record), 2, in) != 2) {
        if (std::ferror(in)) {
            report.refusal = strprintf("cannot read table %s: %s", path, std::strerror(errno));
        } else {
            report.refusal = strprintf("table %s is too short to hold its two axis headers", path);
        }
        return -1;
    }
    table_shape shape;
    switch (check_table(headers[0], headers[1], -1, shape)) {
        case table_fault::none:
            break;
        case table_fault::slope_count:
            report.refusal = strprintf("table %s: slope-axis count %g is out of range", path, headers[0].x);
            return -1;
        case table_fault::radius_count:
            report.refusal = strprintf("table %s: radius-axis count %g is out of range", path, headers[1].x);
            return -1;
        case table_fault::negative_nodes:
            report.refusal = strprintf("table %s: axis counts %" PRId64 " and %" PRId64
                                       " give a negative number of nodes", path, shape.axes.alpha.count,
                                       shape.axes.x.count);
            return -1;
        case table_fault::nodes_beyond_32_bits:
            report.refusal = strprintf("table %s: axis counts %" PRId64 " and %" PRId64
                                       " give more nodes than a 32-bit count holds", path, shape.axes.alpha.count,
                                       shape.axes.x.count);
            return -1;
        case table_fault::too_many_records:
            report.too_many = true;
            report.refusal = strprintf("table %s holds %" PRId64 " records, more than the %d read_bin loads", path,
                                       shape.nodes + 2, read_bin_max_records);
            return -1;
        case table_fault::cut_short:  // not known before the records are read
            break;
    }
    const int64_t nodes = shape.nodes;
    const int32_t records = shape.records;

    table.resize(2);
    table[0] = headers[0];
    table[1] = headers[1];
    const size_t wanted = static_cast<size_t>(nodes);
    size_t have = 0;
    while (have < wanted) {
        const size_t ask = std::min(slice_records, wanted - have);
        table.resize(2 + have + ask);
        const size_t got = std::fread(&table[2 + have], sizeof(table_record), ask, in);
        have += got;
        if (got != ask) break;
    }
    if (check_table(headers[0], headers[1], static_cast<int64_t>(have), shape) == table_fault::cut_short) {
        const bool failed = std::ferror(in) != 0;
        table.clear();
        table.shrink_to_fit();
        if (failed) {
            report.refusal = strprintf("cannot read table %s: %s", path, std::strerror(errno));
        } else {
            report.refusal = strprintf("table %s is too short: its headers announce %" PRId64
                                       " node records, the file holds %zu", path, nodes, have);
        }
        return -1;
    }
    if (std::fgetc(in) != EOF) {
        report.warning = strprintf("table %s holds more than the %" PRId64 " node records its headers announce; "
                                   "the bytes after them are ignored", path, nodes);
    }
    return records;
}

int load_path(const char* path, std::vector<table_record>& table, load_report& report) {
    table.clear();
    // Read-only: loading never changes a table, and a read-only table loads.
    // Only a regular file is a table: a FIFO would hold the loader in its open.
    std::string why;
    const unique_file f = open_regular_file(path, why);
    if (!f) {
        report.refusal = strprintf("cannot open table %s: %s", path, why.c_str());
        return -1;
    }
    return load_stream(f.get(), path, table, report);
}

// The loader's console: the refusal or the warning on standard error, the
// record limit's message and the line after every load on standard output.
int printed(int records, const load_report& report) {
    if (report.too_many) {
        std::printf("Need to increase output array size!!!\n");
    } else if (records < 0) {
        std::fprintf(stderr, "ERROR: %s\n", report.refusal.c_str());
    }
    if (records < 0) return -1;
    if (!report.warning.empty()) std::fprintf(stderr, "WARNING: %s\n", report.warning.c_str());
    std::printf("Finished reading binary file into array.\n");
    return records;
}

}  // namespace

int read_bin_path(const char* path, std::vector<table_record>& table) {
    load_report report;
    const int records = load_path(path, table, report);
    return printed(records, report);
}

int read_bin_stream(std::FILE* in, const char* path, std::vector<table_record>& table) {
    load_report report;
    const int records = load_stream(in, path, table, report);
    return printed(records, report);
}

int read_bin_quiet(const char* path, std::vector<table_record>& table, std::string& message) {
    load_report report;
    const int records = load_path(path, table, report);
    message = records < 0 ? report.refusal : report.warning;
    return records;
}

int read_bin_array(const char* path, table_record** records) {
    *records = nullptr;
    std::vector<table_record> table;
    const int count = read_bin_path(path ? path : "tarvolin.tab", table);
    if (count < 0) return -1;
    // malloc'd, so that C code could just as well free() it; read_bin_free says so.
    table_record* out = static_cast<table_record*>(std::malloc(table.size() * sizeof(table_record)));
    if (!out) {
        std::fprintf(stderr, "ERROR: table %s: no memory for its %d records\n", path ? path : "tarvolin.tab", count);
        return -1;
    }
    std::memcpy(out, table.data(), table.size() * sizeof(table_record));
    *records = out;
    return count;
}

void read_bin_free(table_record* records) { std::free(records); }

}  // namespace tarvolin
