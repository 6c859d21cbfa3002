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
#include <cstdio>
#include <vector>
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

// Loads "tarvolin.tab" from the current working directory into `table`
// (replacing its contents): element 0 and 1 the axis headers, element 2 + k the
// k-th node record. Each header count is read as count + 0.01 truncated toward
// zero; the node count is their product. Returns the record count (node count
// + 2), which is then table.size(). Returns -1, with `table` left empty, when
// the table holds more than read_bin_max_records records ("Need to increase
// output array size!!!" on standard output) or cannot be loaded (a message on
// standard error: file missing or unreadable, a count that is not finite or
// beyond 32 bits, a negative node count, a file shorter than its headers
// announce). Bytes beyond the announced records are
// not loaded, and a warning on standard error says so. The vector owns the
// records: nothing to release by hand.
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
}
#endif

#endif
