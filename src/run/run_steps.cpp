/*
 * Carries a table run from its parameter file and output path to its exit status. prepare_run
 * reads and sizes the grid, tries out the threads, catches the stop signals and only then creates
 * the table; a step that fails prints its reason through refuse and returns false. On the table so
 * made, write_headers comes first and visit_grid second, since a header that could not be written
 * is noticed only when visit_grid looks at the table's error. finish turns the outcome of the
 * nodes into a committed table and a status, or into a partial table and an error, a fatal exit or
 * the end the signal asked for.
 */
#include "run_steps.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include <omp.h>

#include "e_nfwg.h"
#include "grid.h"
#include "nrutil.h"
#include "read_bin.h"

namespace tarvolin {

namespace {

// Goes through print, so a warning may be dropped once a stop signal has come, while the errors of
// refuse go through report and ignore the stop flag.
void warn(run_console& con, const std::string& text) { con.err.print("WARNING: " + text + "\n"); }

}  // namespace

// Both counts are tested before the product is used, because two negative counts, such as -2 and
// -3, would multiply to a positive 6.
int64_t total_nodes(const grid_size& g) { return g.n_alpha > 0 && g.n_x > 0 ? g.product : 0; }

// A failure to keep the records becomes part of the returned text, so it is reported beside the
// reason the run ended and does not replace it. The finish functions call this before
// release_stop_signals, so that a second signal cannot end the process while the partial table is
// being kept.
std::string kept_note(table_file& table, int64_t total) {
    std::string error;
    const int64_t kept = table.keep_partial(error);
    if (kept < 0) return strprintf("no node records kept: %s", error.c_str());
    return strprintf("%" PRId64 " of %" PRId64 " node records written to %s", kept, total,
                     table.partial_path().c_str());
}

// The 1 is an exit status for callers that return it directly; the bool steps ignore it and return
// false.
int refuse(run_console& con, const std::string& message) {
    con.err.report("ERROR: " + message + "\n");
    return 1;
}

void print_banner(run_console& con) { con.out.print("Hello - welcome to tarvolin_tab\n"); }

int print_usage(run_console& con) {
    con.out.print("The current form of the program is: \n");
    con.out.print("  tarvolin_tab [name of input parameter file]\n");
    return 255;
}

// A failed open is not reported here: the null file and its errno travel in the result until
// read_parameters hands both to the parser.
parameter_source open_parameters(const std::string& name) {
    parameter_source par;
    par.name = name;
    par.file.reset(std::fopen(name.c_str(), "r"));
    // Taken before fstat can overwrite it. fopen need not clear errno when it succeeds, so the
    // value has a meaning only while the file is null.
    par.open_errno = errno;
    struct stat st {};
    // Asks the open stream and not the name, so the device and inode are those of the file really
    // read, even if the name is replaced meanwhile.
    if (par.file && fstat(fileno(par.file.get()), &st) == 0) {
        par.examined = true;
        par.device = st.st_dev;
        par.inode = st.st_ino;
    }
    return par;
}

bool find_output_path(run_console& con, std::string& out_path) {
    const char* dir = std::getenv("TARVOLIN_DIR");
    if (!dir) {
        refuse(con, "TARVOLIN_DIR environment variable is not defined");
        return false;
    }
    // An empty value would put the table at /table_src/tarvolin.tab, at the
    // root of the file system, which no one means: it counts as unset.
    if (*dir == '\0') {
        refuse(con, "TARVOLIN_DIR environment variable is empty; set it to the directory that holds table_src");
        return false;
    }
    out_path = std::string(dir) + "/table_src/tarvolin.tab";
    return true;
}

void print_output_path(run_console& con, const std::string& out_path) {
    con.out.print("The output database will be written to\n  " + out_path + "\n");
}

bool read_parameters(run_console& con, parameter_source& par, grid_parameters& p) {
    std::vector<std::string> warnings;
    const std::string error = read_parameter_file(par.file.get(), par.open_errno, par.name, p, warnings);
    // The stream is finished with, so a parameter_source can be read only once; its name, device
    // and inode stay usable for the table plan.
    par.file.reset();
    // Warnings are printed even when an error follows, since they may help to explain it.
    for (const std::string& w : warnings) warn(con, w);
    if (!error.empty()) {
        refuse(con, error);
        return false;
    }
    return true;
}

bool sized_grid(run_console& con, const std::string& par_name, const grid_parameters& p, grid_size& g) {
    const std::string bad_grid = size_grid(p, g);
    if (!bad_grid.empty()) {
        refuse(con, "parameter file " + par_name + ": " + bad_grid);
        return false;
    }
    return true;
}

bool create_table(run_console& con, const std::string& out_path, table_file& table, const table_plan& plan) {
    std::string error;
    if (!table_file::create(out_path, table, error, plan)) {
        refuse(con, error);
        return false;
    }
    return true;
}

bool start_computing_threads(run_console& con, int64_t nodes, int64_t chunk) {
    // The 0 asks for OpenMP's own count. used can be far below the cap: on 4 cores the cap is 64,
    // and 100 asked threads for 10 nodes claimed singly give 10.
    const int asked = asked_threads(0), used = computing_threads(0, nodes, chunk);
    if (asked > max_computing_threads()) {
        warn(con, strprintf("OMP_NUM_THREADS asks for %d computing threads, more than the %d a run starts "
                            "(8 for each of the %d cores it may run on, at least 64): it runs on %d",
                            asked, max_computing_threads(), omp_get_num_procs(), used));
    }
    if (const int error = start_threads(0, nodes, chunk)) {
        refuse(con, strprintf("cannot start %d computing threads: %s; nothing was written (set OMP_NUM_THREADS "
                              "lower)", used, std::strerror(error)));
        return false;
    }
    return true;
}

// chunk must be the one the nodes are later claimed with, as it decides how many threads are
// tried; visit_grid claims one node at a time.
bool prepare_run(run_console& con, parameter_source& par, const std::string& out_path, grid_parameters& p,
                 grid_size& g, table_file& table, const std::string& not_a_table_advice, int64_t chunk) {
    if (!read_parameters(con, par, p)) return false;
    if (!sized_grid(con, par.name, p, g)) return false;
    if (!start_computing_threads(con, total_nodes(g), chunk)) return false;
    // From here a stop signal sets a flag instead of ending the process, which has to hold before
    // there is a table to leave half written.
    catch_stop_signals();
    // The size is two header records and one record per node, 32 bytes each: 200 nodes need 64 +
    // 6400 = 6464 bytes.
    table_plan plan;
    // A sized grid's table fits a file's size (size_grid): no overflow here.
    plan.bytes = 64 + 32 * static_cast<uint64_t>(total_nodes(g));
    if (par.examined) {
        plan.input_device = par.device;
        plan.input_inode = par.inode;
        plan.input_name = par.name;
    }
    plan.not_a_table_advice = not_a_table_advice;
    return create_table(con, out_path, table, plan);
}

void print_grid(run_console& con, const std::string& par_name, const grid_parameters& p, const grid_size& g) {
    con.out.print("Input file " + par_name + " read in OK:\n");
    con.out.print(strprintf(" %f %f %f %f %f %f\n", p.alpha_min, p.alpha_max, p.alpha_step, p.x_min, p.x_max,
                            p.x_factor));
    con.out.print(strprintf("Steps in alpha: %" PRId64 "\n", g.n_alpha));
    con.out.print(strprintf("Steps in x: %" PRId64 "\n", g.n_x));
    con.out.print(strprintf("Total steps: %" PRId64 " \n", g.product));
    print_grid_warnings(con, par_name, p, g);
}

void print_grid_warnings(run_console& con, const std::string& par_name, const grid_parameters& p,
                         const grid_size& g) {
    for (const std::string& w : empty_grid_warnings(par_name, p, g)) warn(con, w);
    // The two header records count against read_bin's limit, hence the 2 taken off.
    if (total_nodes(g) > read_bin_max_records - 2) {
        warn(con, strprintf("%" PRId64 " nodes are more than the %d that read_bin loads; "
                            "the table will be written, but read_bin will refuse it",
                            g.product, read_bin_max_records - 2));
    }
}

// The results of both writes are ignored here; visit_grid checks the table's error before any node
// is computed.
void write_headers(table_file& table, const grid_parameters& p, const grid_size& g) {
    table.write(table_record{p.alpha_min, static_cast<double>(g.n_alpha), p.alpha_step, 0.0});
    table.write(table_record{p.x_min, static_cast<double>(g.n_x), p.x_factor, 0.0});
}

nodes_outcome visit_grid(run_console& con, table_file& table, const grid_parameters& p, const grid_size& g) {
    if (table.error() != 0) return nodes_outcome{nodes_end::write_failed, 0, std::string()};
    // Runs on several threads at once and so captures nothing. The empty text means success; a
    // fatal error inside the rule arrives as an exception that the node writer catches.
    const node_function compute = [](table_record& r) {
        r.kappa = nfwg_kappa(r.x, 1.0, 1.0, r.alpha);
        r.mass = nfwg_dpl(r.x, 1.0, 1.0, r.alpha) * r.x;
        return std::string();
    };
    // Called on the writing thread only, so the console needs no lock. print returns false just
    // for a stop signal, which ends the run; a broken output returns true and the table goes on.
    const record_callback progress = [&](const table_record& r, int64_t) {
        return con.out.print(strprintf("Progress : alpha %lf/%lf  x %lf/%lf\r", r.alpha, p.alpha_max, r.x, p.x_max));
    };
    return write_nodes(table, axes_of(p, g), compute, progress);
}

namespace {

// A complete table in place: the summary, or the stop signal that came after
// the last record (the table stays; the run still ends as the signal asked).
int finish_complete(run_console& con, table_file& table, const nodes_outcome& end, const grid_size& g) {
    release_stop_signals();
    const int64_t total = total_nodes(g);
    if (const int sig = stop_signal()) {
        if (end.written > 0) con.out.print_if_ready("\n");
        con.err.report(strprintf("Interrupted by %s: %" PRId64 " of %" PRId64 " node records written to %s\n",
                                 signal_name(sig), end.written, total, table.target().c_str()));
        end_by_signal(sig);
    }
    con.out.print("\n");
    con.out.print(strprintf("Total steps = %" PRId64 "\n", total));
    con.out.print(strprintf("Alpha count = %" PRId64 "\n", g.n_alpha > 0 ? g.n_alpha : int64_t{0}));
    // Zero as soon as either count is empty: 5 steps in alpha and none in x print an alpha count
    // of 5 and an xcount of 0.
    con.out.print(strprintf("xcount = %" PRId64 "\n", total > 0 ? g.n_x : int64_t{0}));
    con.out.print("Table written in tarvolin.tab\n");
    // An output error met at any time during the run shows up here: the table stays in place, but
    // the status becomes 1.
    if (con.out.error() != 0) {
        return refuse(con, strprintf("cannot write standard output: %s", std::strerror(con.out.error())));
    }
    return 0;
}

// A node's fatal error: the partial table, then the fatal report and its exit.
[[noreturn]] void finish_failed_node(run_console& con, table_file& table, const nodes_outcome& end,
                                     const grid_size& g) {
    const std::string note = kept_note(table, total_nodes(g));
    release_stop_signals();
    con.err.report("Stopped by a fatal error: " + note + "\n");
    // The node writer has put back this thread's earlier nrerror mode by now, so the error
    // deferred in the node can take its ordinary course here.
    nrerror(end.error_text.c_str());
}

// A stop signal: the partial table, the report, then the signal's own end.
// The stop signals get their default actions back before the report, so that
// a report that blocks can still be ended, but a console that has gone away
// must not end the run before its report. The last progress line is ended if
// standard output takes it.
[[noreturn]] void finish_stopped(run_console& con, table_file& table, const nodes_outcome& end,
                                 const grid_size& g) {
    const std::string note = kept_note(table, total_nodes(g));
    release_stop_signals();
    std::signal(SIGPIPE, SIG_IGN);
    if (end.written > 0) con.out.print_if_ready("\n");
    // The record callback can also end a run as stopped without a signal; SIGTERM then stands in,
    // so that there is a signal to name and end by.
    const int sig = stop_signal() != 0 ? stop_signal() : SIGTERM;
    con.err.report(strprintf("Interrupted by %s: ", signal_name(sig)) + note + "\n");
    end_by_signal(sig);
}

// The table could not be written (or synced, or put in place).
int finish_failed_write(run_console& con, table_file& table, const grid_size& g) {
    // Fetched before kept_note works on the table, so the text is that of the failure that ended
    // the run.
    const std::string text = table.error_text();
    const std::string note = kept_note(table, total_nodes(g));
    release_stop_signals();
    return refuse(con, text + "; " + note);
}

}  // namespace

int finish(run_console& con, table_file& table, const nodes_outcome& end, const grid_size& g) {
    switch (end.end) {
        case nodes_end::complete:
            // Only a complete run is committed. A commit that fails leaves the switch and is
            // handled like a failed write, keeping the records as a partial table.
            if (table.commit()) return finish_complete(con, table, end, g);
            break;
        case nodes_end::node_failed:
            // Does not return, nor does finish_stopped below, so neither case falls through to the
            // next.
            finish_failed_node(con, table, end, g);
        case nodes_end::stopped:
            finish_stopped(con, table, end, g);
        case nodes_end::write_failed:
            break;
    }
    return finish_failed_write(con, table, g);
}

}  // namespace tarvolin
