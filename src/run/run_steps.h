// The steps of a run that writes a table, shared by both generators:
// tarvolin_tab's main takes them in the order they stand here, and
// tarvolin_accurate takes the same parameter, grid, table and partial-table
// steps (prepare_run, write_headers, kept_note) around its own node loop.
//
// A step that can refuse the run prints its refusal (one line "ERROR: ...",
// naming the file or value at fault, on standard error) and returns false;
// main then ends with status 1.
#ifndef TARVOLIN_RUN_STEPS_H
#define TARVOLIN_RUN_STEPS_H

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "console.h"
#include "node_writer.h"
#include "parameters.h"
#include "stop_signals.h"
#include "file_io.h"
#include "table_file.h"
#include "text.h"

namespace tarvolin {

// Standard output and standard error of the run.
struct run_console {
    console out{1};
    console err{2};
};

// Prints "ERROR: <message>" on standard error; returns the run's status, 1.
int refuse(run_console& con, const std::string& message);

void print_banner(run_console& con);

// The usage lines for a wrong number of arguments; returns the status, 255.
int print_usage(run_console& con);

// The parameter file, opened before the environment is consulted.
struct parameter_source {
    std::string name;
    unique_file file;
    int open_errno = 0;
    bool examined = false;  // whether `device` and `inode` tell which file was opened
    dev_t device = 0;
    ino_t inode = 0;
};
parameter_source open_parameters(const std::string& name);

// $TARVOLIN_DIR followed by "/table_src/tarvolin.tab", nothing added or
// removed between them; false when TARVOLIN_DIR is not set or is empty.
bool find_output_path(run_console& con, std::string& out_path);
void print_output_path(run_console& con, const std::string& out_path);

// The six parameters, with warnings about lines that are likely mistakes.
bool read_parameters(run_console& con, parameter_source& par, grid_parameters& p);

bool sized_grid(run_console& con, const std::string& par_name, const grid_parameters& p, grid_size& g);

// Prepares the table: nothing is written at the output path until the table
// is complete.
bool create_table(run_console& con, const std::string& out_path, table_file& table, const table_plan& plan);

// Reads the parameters and sizes the grid, then starts the computing threads,
// catches the stop signals and prepares the table at `out_path`, which must
// not be the parameter file and must fit the free space of its file system.
// With `not_a_table_advice`, an existing file there that is not a table is
// refused with that advice (see table_plan); without it any regular file is
// replaced. Everything that can refuse the run is checked before the table is
// prepared, and the threads are started before it: a refusal, or threads that
// cannot be had, leave no trace at the output path. The threads are those of
// write_nodes(…, chunk) on the grid's nodes (computing_threads); a count
// beyond max_computing_threads() is warned about and capped, and one that
// cannot be started is refused.
bool prepare_run(run_console& con, parameter_source& par, const std::string& out_path, grid_parameters& p,
                 grid_size& g, table_file& table, const std::string& not_a_table_advice = std::string(),
                 int64_t chunk = 1);

// Starts the computing threads of a run of `nodes` nodes claimed `chunk` at
// a time: the warning for a count beyond max_computing_threads(), the refusal
// (false) of one that cannot be started.
bool start_computing_threads(run_console& con, int64_t nodes, int64_t chunk);

// Node records of a sized grid (0 for a grid without nodes).
int64_t total_nodes(const grid_size& g);

// The warnings for a grid without nodes, or one too large for read_bin.
void print_grid_warnings(run_console& con, const std::string& par_name, const grid_parameters& p,
                         const grid_size& g);

// The parameter echo and the grid sizes, with warnings for a grid without
// nodes or one too large for read_bin.
void print_grid(run_console& con, const std::string& par_name, const grid_parameters& p, const grid_size& g);

void write_headers(table_file& table, const grid_parameters& p, const grid_size& g);

// Every node record with its progress line, the nodes computed on every core.
nodes_outcome visit_grid(run_console& con, table_file& table, const grid_parameters& p, const grid_size& g);

// Keeps what was written of an early-ended table as its partial table, and
// says where, for the closing line: "N of T node records written to PARTIAL"
// (T = `total`), or why no record was kept.
std::string kept_note(table_file& table, int64_t total);

// Ends the run as the node loop ended it. A complete table replaces the
// previous one and the summary follows (status 0, or 1 if standard output
// could not be written). Otherwise the previous table stays as it was, what
// was written is kept as the partial table, and the run ends with the report
// of its cause: a write error (status 1), a node's fatal error (the fatal
// report, status 1) or a stop signal (the signal's own status).
int finish(run_console& con, table_file& table, const nodes_outcome& end, const grid_size& g);

}  // namespace tarvolin

#endif
