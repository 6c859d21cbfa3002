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

#include "file_io.h"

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

int read_bin_path(const char* path, std::vector<table_record>& table) {
    table.clear();
    // Read-only: loading never changes a table, and a read-only table loads.
    // Only a regular file is a table: a FIFO would hold the loader in its open.
    std::string why;
    const unique_file f = open_regular_file(path, why);
    if (!f) {
        std::fprintf(stderr, "ERROR: cannot open table %s: %s\n", path, why.c_str());
        return -1;
    }
    return read_bin_stream(f.get(), path, table);
}

int read_bin_stream(std::FILE* in, const char* path, std::vector<table_record>& table) {
    table.clear();
    table_record headers[2];
    if (std::fread(headers, sizeof(table_record), 2, in) != 2) {
        if (std::ferror(in)) {
            std::fprintf(stderr, "ERROR: cannot read table %s: %s\n", path, std::strerror(errno));
        } else {
            std::fprintf(stderr, "ERROR: table %s is too short to hold its two axis headers\n", path);
        }
        return -1;
    }
    table_shape shape;
    switch (check_table(headers[0], headers[1], -1, shape)) {
        case table_fault::none:
            break;
        case table_fault::slope_count:
            std::fprintf(stderr, "ERROR: table %s: slope-axis count %g is out of range\n", path, headers[0].x);
            return -1;
        case table_fault::radius_count:
            std::fprintf(stderr, "ERROR: table %s: radius-axis count %g is out of range\n", path, headers[1].x);
            return -1;
        case table_fault::negative_nodes:
            std::fprintf(stderr, "ERROR: table %s: axis counts %" PRId64 " and %" PRId64
                         " give a negative number of nodes\n", path, shape.axes.alpha.count, shape.axes.x.count);
            return -1;
        case table_fault::nodes_beyond_32_bits:
            std::fprintf(stderr, "ERROR: table %s: axis counts %" PRId64 " and %" PRId64
                         " give more nodes than a 32-bit count holds\n", path, shape.axes.alpha.count,
                         shape.axes.x.count);
            return -1;
        case table_fault::too_many_records:
            std::printf("Need to increase output array size!!!\n");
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
            std::fprintf(stderr, "ERROR: cannot read table %s: %s\n", path, std::strerror(errno));
        } else {
            std::fprintf(stderr, "ERROR: table %s is too short: its headers announce %" PRId64
                         " node records, the file holds %zu\n", path, nodes, have);
        }
        return -1;
    }
    if (std::fgetc(in) != EOF) {
        std::fprintf(stderr, "WARNING: table %s holds more than the %" PRId64 " node records its headers "
                     "announce; the bytes after them are ignored\n", path, nodes);
    }
    std::printf("Finished reading binary file into array.\n");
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
