// Inspection of a table file: what it holds, whether it hangs together, its
// records as text, and values looked up between its nodes.
//
// The functions work on a table read into memory; the dump's main only
// parses arguments and picks one of them.
#ifndef TARVOLIN_TOOLS_DUMP_H
#define TARVOLIN_TOOLS_DUMP_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "read_bin.h"
#include "text.h"  // shortest

namespace tarvolin {

// A table file: its size, and its headers and the node records they announce
// as the file holds them (fewer when it is cut short; nothing beyond them).
struct dump_table {
    std::string path;
    uint64_t file_size = 0;             // the whole file, records beyond the announced ones included
    std::vector<table_record> records;  // whole records only
};

// Reads the headers of the file at `path` and the node records they announce
// (as many as the file holds); the rest of the file is only measured. Returns
// an empty text, or why the file could not be read (not there, not a regular
// file, a read error, too large). A FIFO or device is refused, not waited on.
std::string dump_read(const char* path, dump_table& table);

// One axis as its header describes it.
struct dump_axis {
    double first = 0.0;
    double count = 0.0;     // as stored
    double step = 0.0;      // added (slope axis) or multiplied (radius axis)
    double reserved = 0.0;
    int64_t nodes = 0;      // the count as the loader reads it, 0 when it gives no node
    bool has_last = false;  // false when the axis has no node
    double last = 0.0;      // value of the last node, walked as the generator walks it
};

// What a table holds and what is wrong with it.
struct dump_summary {
    bool has_headers = false;
    dump_axis slope, radius;
    int64_t announced = 0;  // node records the headers announce
    int64_t found = 0;      // whole node records in the file
    uint64_t trailing_bytes = 0;  // bytes after the last whole record
    // Ranges over the finite values of the node records found.
    bool has_kappa = false, has_mass = false;
    double kappa_min = 0.0, kappa_max = 0.0, mass_min = 0.0, mass_max = 0.0;
    int64_t kappa_min_at = 0, kappa_max_at = 0, mass_min_at = 0, mass_max_at = 0;  // node index
    int64_t nonfinite_kappa = 0, nonfinite_mass = 0;
    // Reasons the table is inconsistent, one sentence each; empty for a sound table.
    std::vector<std::string> problems;
};

// Checks the headers against the records: whole counts, reserved fields of
// zero, as many node records as announced and nothing after them, and every
// node record carrying the slope and radius that the headers give (a running
// sum and a running product, compared exactly).
dump_summary summarise(const dump_table& table);

// The summary in words, on `out`.
void print_summary(std::FILE* out, const dump_table& table, const dump_summary& s);

// Every node record as "alpha,x,kappa,mass" with 17 significant digits, after
// a header line, so that strtod gives back the very doubles.
void write_csv(std::FILE* out, const dump_table& table);

// Node record k (0 for the first node) of a table.
inline const table_record& node_record(const dump_table& t, int64_t k) { return table_node(t.records, k); }

// Where a point lies on one axis of the grid.
struct axis_position {
    int64_t lower = 0;    // node at or before the point
    int64_t upper = 0;    // node after it; equal to lower when the point is on a node
    double weight = 0.0;  // of the upper node, in [0, 1); 0 on a node
    int64_t nearest = 0;
};

// Places `value` among the monotone node values `nodes` (ascending or
// descending), with `step` the spacing between neighbours. A value within
// 1e-9 of a step of a node is taken as that node, so that a slope typed as 0.3
// finds the node the running sum made 0.30000000000000004. Returns false when
// the value lies outside the axis.
bool place_on_axis(const std::vector<double>& nodes, double step, double value, axis_position& pos);

// A value looked up in a consistent table.
struct lookup_result {
    axis_position slope, radius;  // the radius placed in log x
    double alpha = 0.0, x = 0.0;  // where the lookup took place: the node's own value on a node
    bool slope_beyond = false, radius_beyond = false;  // just beyond the end node, within the lookup's tolerance
    double kappa = 0.0, mass = 0.0, deflection = 0.0;  // table_lookup's values there
};

// Looks up (alpha, x) in a consistent table through table_lookup, after
// taking a point within 1e-9 of a step of a node as that node (so that a
// slope typed as 0.3 gives the record of the running sum 0.30000000000000004).
// Returns an empty text, or why the point cannot be looked up (outside the
// grid, a table without nodes, a table the lookup refuses).
std::string look_up(const dump_table& table, const dump_summary& s, double alpha, double x,
                    lookup_result& r);

// The point, the nearest node and the looked-up values, each labelled, on `out`.
void print_lookup(std::FILE* out, const dump_table& table, const dump_summary& s, double alpha,
                  double x, const lookup_result& r);

}  // namespace tarvolin

#endif
