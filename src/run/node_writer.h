// Computing the nodes of a grid on several threads and writing their records
// in table order.
//
// Nodes are claimed in table order from the one grid walk, computed by any
// thread, and each record is written as soon as every earlier node is done:
// there is no barrier, and only a bounded ring of nodes (a few dozen per
// thread) is ever held. The bytes written do not depend on the number of
// threads, and a run that ends early has written exactly the first records of
// the table, as a serial run would have.
//
// The team is one writing thread, which is the calling thread and also the
// one that takes the stop signals, and `threads` computing threads that block
// them. The writing thread sleeps while it waits; with a team of one thread
// (OMP_THREAD_LIMIT=1) that thread computes and writes in turn.
#ifndef TARVOLIN_NODE_WRITER_H
#define TARVOLIN_NODE_WRITER_H

#include <cstdint>
#include <functional>
#include <string>

#include "grid.h"
#include "read_bin.h"
#include "table_file.h"

namespace tarvolin {

// Fills the kappa and mass of `record` from its alpha and x. Returns an empty
// text, or the text of the fatal error that ended the node. A fatal error
// raised through nrerror counts the same: computing threads defer theirs
// (nrerror_defer), so nrerror throws nr_fatal_error there instead of ending
// the process. Called on any thread, several at once.
using node_function = std::function<std::string(table_record& record)>;

// Fills the kappa and mass of records[0 .. count), consecutive nodes of the
// walk, at once (nodes of microseconds whose work is shared along a run, as
// the true profile's row). Returns an empty text, or the text of the fatal
// error that ended the run, which counts as the failure of its first node.
// Called on any thread, several at once.
using run_function = std::function<std::string(table_record* records, int64_t count)>;

// Called on the writing thread after node record `index` (from 0, in table
// order) has been handed to the table, typically to show progress. Returning
// false ends the run there, as a stop signal does. It must not throw: it runs
// inside the parallel region.
using record_callback = std::function<bool(const table_record& record, int64_t index)>;

enum class nodes_end {
    complete,      // every node record handed to the table
    node_failed,   // a node met a fatal error: every earlier record written
    write_failed,  // the table could not be written (table.error())
    stopped,       // a stop signal, or the record callback asked to stop
};

struct nodes_outcome {
    nodes_end end = nodes_end::complete;
    int64_t written = 0;     // node records handed to the table
    std::string error_text;  // node_failed: the node's fatal error
};

// The most computing threads a run starts: 8 for each core the process may
// run on (omp_get_num_procs()), at least 64. More only take turns on the same
// cores, and a count such as 100000 is more than libgomp can start (it ends
// the process, by SIGSEGV or "Thread creation failed").
int max_computing_threads();

// The computing threads of a run of `nodes` nodes claimed `chunk` at a time,
// asked for `threads` (0 or less: as many as OpenMP would use,
// omp_get_max_threads(), that is OMP_NUM_THREADS or the cores): no more than
// max_computing_threads(), nor than there are claims (one at least).
int computing_threads(int threads, int64_t nodes, int64_t chunk = 1);

// The count that `threads` asks for (see computing_threads), before it is
// capped.
int asked_threads(int threads);

// Starts the thread team of write_nodes(…, threads, chunk) on `nodes` nodes
// now, with the stop signals blocked in every new thread. Called before any
// file is created, so that a count that cannot be started is refused before
// anything is written: the threads are first created (and ended) here, and a
// failure returns its errno (0 when they could all be started), where
// libgomp would end the process.
int start_threads(int threads, int64_t nodes, int64_t chunk = 1);

// Writes the node records of `axes` to `table` in table order: each node's
// alpha and x are those of the grid walk, its kappa and mass those that
// `compute` fills in. Stops at the first node that fails, at a failed write,
// when stop_signal() is set or when `after_record` returns false; the nodes
// already being computed then finish, but on a stop signal an integration of
// the rule gives up between its stages (nrerror_stop_when), and nothing after
// the stop is written.
// A computing thread claims `chunk` consecutive nodes at once: 1 for nodes of
// milliseconds, more for nodes of microseconds, whose hand-over would cost
// more than the nodes themselves. The bytes written do not depend on it.
nodes_outcome write_nodes(table_file& table, const grid_axes& axes, const node_function& compute,
                          const record_callback& after_record, int threads = 0, int64_t chunk = 1);

// As write_nodes, each claimed run of (up to) `chunk` nodes computed by one
// call of `compute_run`.
nodes_outcome write_node_runs(table_file& table, const grid_axes& axes, const run_function& compute_run,
                              const record_callback& after_record, int threads, int64_t chunk);

}  // namespace tarvolin

#endif
