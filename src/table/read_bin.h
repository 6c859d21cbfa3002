// The table file and its loader.
//
// A table is a run of 32-byte records of four little-endian IEEE-754 doubles:
//   record 0        slope-axis header  {alpha_min, n_alpha, alpha_step, 0.0}
//   record 1        radius-axis header {x_min,     n_x,     x_factor,   0.0}
//   record 2 + k    k-th node record   {alpha, x, kappa, mass}, row by row:
//                   node j of slope row i is k = i * n_x + j
// and nothing else: no magic number, count or trailer.
//
// The header serves C++ and C: C code sees the record type and the C loader
// read_bin_array / read_bin_free at the end.
#ifndef TARVOLIN_READ_BIN_H
#define TARVOLIN_READ_BIN_H

#ifdef __cplusplus
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "grid.h"
#endif

#ifdef __cplusplus
namespace tarvolin {
#endif

// One record. A node record's fields are alpha, x, kappa and mass; an axis
// header holds start, count, step and 0.0 in the same four places.
struct table_record {
    double alpha;  // header: start, the first value of the axis
    double x;      // header: count, the number of nodes along the axis
    double kappa;  // header: step, added (slope) or multiplied (radius)
    double mass;   // header: reserved, always 0.0
};
#ifndef __cplusplus
typedef struct table_record table_record;
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the table file is little-endian and records are written as they lie in memory"
#endif

#ifdef __cplusplus
static_assert(sizeof(table_record) == 32, "a table record is four doubles, no padding");

// Records the loader accepts at most, headers included.
constexpr int read_bin_max_records = 3000000;

// The one rule for a valid table, shared by the loader and the tools that
// check tables. Each header count is read as count + 0.01 truncated toward
// zero to 32 bits (the slack makes a count a little below a whole number read
// as that number; the truncation makes -3.0 read as -2); the node count is
// their product and the record count the node count + 2. Faults, in the order
// they are tested:
enum class table_fault {
    none,
    slope_count,           // the slope-axis count is not finite or does not truncate to 32 bits
    radius_count,          // the same for the radius axis
    negative_nodes,        // counts of opposite signs
    nodes_beyond_32_bits,  // the record count does not fit a 32-bit count
    too_many_records,      // more records than max_records
    cut_short,             // fewer node records in the file than announced
};

// What the headers announce, read as above.
struct table_shape {
    grid_axes axes;    // each axis: start, count as read (0 when out of range), step or factor
    int64_t nodes;     // node records announced (0 unless the counts are in range)
    int32_t records;   // nodes + 2
};

// Checks the two headers of a table whose file holds `held` whole node
// records after them (-1: not known yet, so not checked) against the rule,
// with at most `max_records` records allowed. Fills `shape` as far as the
// headers allow and returns the first fault. Node records beyond the announced
// ones are no fault (the loader ignores them).
table_fault check_table(const table_record& slope_header, const table_record& radius_header, int64_t held,
                        table_shape& shape, int32_t max_records = read_bin_max_records);

// The axes of a table that the loader accepted, counts read as the loader
// reads them, so that the table can be walked with grid_walk and its node
// records reached with table_node.
grid_axes table_axes(const std::vector<table_record>& table);

// Node k of a loaded table in table order (the k-th node record, the index of
// grid_walk's nodes), and node j of slope row i (node k = i * n_x + j). Bounds
// are checked by assert.
inline const table_record& table_node(const std::vector<table_record>& table, int64_t k) {
    assert(k >= 0 && static_cast<uint64_t>(k) + 2 < table.size() && "no such node record");
    return table[static_cast<size_t>(k) + 2];
}
inline const table_record& table_node(const std::vector<table_record>& table, int64_t i, int64_t j) {
    const int64_t n_x = table_axes(table).x.count;
    assert(i >= 0 && j >= 0 && j < n_x && "no such node");
    return table_node(table, i * n_x + j);
}

// Loads "tarvolin.tab" from the current working directory into `table`
// (replacing its contents): element 0 and 1 the axis headers, element 2 + k the
// k-th node record. Each header count is read as count + 0.01 truncated toward
// zero; the node count is their product. Returns the record count (node count
// + 2), which is then table.size(). Returns -1, with `table` left empty, when
// the table holds more than read_bin_max_records records ("Need to increase
// output array size!!!" on standard output) or cannot be loaded (a message on
// standard error: file missing, unreadable or not a regular file, a count that
// is not finite or beyond 32 bits, a negative node count, a file shorter than
// its headers announce). A FIFO or a device is refused, not waited on. Bytes
// beyond the announced records are not loaded, and a warning on standard
// error says so. The vector owns the records: nothing to release by hand.
int read_bin(std::vector<table_record>& table);

// The same for a table at `path` rather than "tarvolin.tab".
int read_bin_path(const char* path, std::vector<table_record>& table);

// The same for a table read from `in`, from its current position to its end,
// with `path` as its name in messages. `in` is left open.
int read_bin_stream(std::FILE* in, const char* path, std::vector<table_record>& table);

extern "C" {
#endif

// For C: loads the table at `path` ("tarvolin.tab" in the current directory
// when `path` is null) as read_bin does, into an array that *records points to
// and the caller releases with read_bin_free. Returns the record count, or -1
// with *records null.
int read_bin_array(const char* path, table_record** records);
void read_bin_free(table_record* records);

#ifdef __cplusplus
}  // extern "C"
}  // namespace tarvolin
#endif

#endif
