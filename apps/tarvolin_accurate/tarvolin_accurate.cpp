// tarvolin_accurate: the table of tarvolin_tab's grid with the true profile's
// values, kappa and mass from gnfw (relative error at most 1e-12) instead of
// the rule's Simpson and Romberg sums.
//
// Usage: tarvolin_accurate [-o FILE] [--force] PARAMETER_FILE
//
// The parameter file is read, and the grid sized and walked, as tarvolin_tab
// does it, so the headers and every node's alpha and x are the very doubles of
// tarvolin_tab's table for the same file. The table goes to FILE, or to
// $TARVOLIN_DIR/table_src/tarvolin_accurate.tab, and is written whole or not
// at all: a run that ends early leaves any previous table as it was and keeps
// what it wrote as FILE.partial. An existing FILE that is not a table (a text
// file given by mistake) is replaced only with --force, and the parameter file
// never. Nodes are computed on every core; the bytes do not depend on the
// number of threads.
//
// Console: on a terminal one progress line, rewritten about once a second;
// otherwise (a log) one line at the start and one at the end.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run_steps.h"
#include "gnfw.h"

using namespace tarvolin;

#ifndef TARVOLIN_VERSION
#error "TARVOLIN_VERSION names the project version"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

// Nodes of a fraction of a microsecond, computed a run at a time (gnfw_row of
// one slope): claimed in runs of 512, or handing them over between threads
// (and waking the writer once a run) would take longer than computing them.
constexpr int64_t nodes_per_claim = 512;

const char usage_text[] =
    "Usage: tarvolin_accurate [-o FILE] [--force] PARAMETER_FILE\n"
    "  Writes the table of PARAMETER_FILE's grid (the grid of tarvolin_tab, node for node)\n"
    "  with kappa and mass of the true gNFW profile, to a relative error of 1e-12.\n"
    "  -o FILE     the table to write (default $TARVOLIN_DIR/table_src/tarvolin_accurate.tab)\n"
    "  --force     replace the file there even if it is not a table (never the parameter file)\n"
    "  --help      this text\n"
    "  --version   the version\n";

constexpr int usage_status = 2;

struct options {
    std::string output;  // empty: under TARVOLIN_DIR
    std::string parameters;
    bool help = false, version = false;
    bool force = false;  // replace an existing file that is not a table
    std::string wrong;  // why the command line is refused, empty when it is not
};

options parse_arguments(int argc, char** argv) {
    options o;
    bool have_parameters = false;
    for (int i = 1; i < argc && o.wrong.empty(); i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "-o") {
            if (i + 1 >= argc) o.wrong = "-o needs a file name";
            else if (argv[i + 1][0] == '\0') o.wrong = "-o needs a file name, not an empty one";
            else o.output = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            o.wrong = "unknown option " + a;
        } else if (have_parameters) {
            o.wrong = "only one parameter file may be given";
        } else {
            o.parameters = a;
            have_parameters = true;
        }
    }
    if (o.wrong.empty() && !have_parameters && !o.help && !o.version) o.wrong = "no parameter file given";
    return o;
}

int refuse_command_line(run_console& con, const std::string& why) {
    con.err.report("tarvolin_accurate: " + why + "\n" + usage_text);
    return usage_status;
}

bool find_accurate_path(run_console& con, const options& o, std::string& out_path) {
    if (!o.output.empty()) {
        out_path = o.output;
        return true;
    }
    const char* dir = std::getenv("TARVOLIN_DIR");
    // An empty value counts as unset: it would put the table at the root.
    if (!dir || *dir == '\0') {
        refuse(con, std::string("no table to write: ") + (dir ? "TARVOLIN_DIR is empty; " : "") +
                        "give -o FILE, or set TARVOLIN_DIR for $TARVOLIN_DIR/table_src/tarvolin_accurate.tab");
        return false;
    }
    out_path = std::string(dir) + "/table_src/tarvolin_accurate.tab";
    return true;
}

std::string duration_text(double seconds) {
    if (seconds < 60) return strprintf("%.1f s", seconds);
    const long s = static_cast<long>(seconds + 0.5);
    return s < 3600 ? strprintf("%ld min %02ld s", s / 60, s % 60)
                    : strprintf("%ld h %02ld min", s / 3600, (s / 60) % 60);
}

// The start line, and the generator's warnings for a grid without nodes or
// one too large for read_bin.
void print_start(run_console& con, const std::string& out_path, const std::string& par_name,
                 const grid_parameters& p, const grid_size& g) {
    const int threads = computing_threads(0, total_nodes(g), nodes_per_claim);
    con.out.print(strprintf("tarvolin_accurate: %" PRId64 " nodes (%" PRId64 " slopes x %" PRId64
                            " radii) to %s on %d thread%s\n",
                            total_nodes(g), g.n_alpha > 0 ? g.n_alpha : int64_t{0},
                            g.n_x > 0 ? g.n_x : int64_t{0}, out_path.c_str(), threads, threads == 1 ? "" : "s"));
    print_grid_warnings(con, par_name, p, g);
}

// The progress line on a terminal: nodes done, the share of the grid and the
// time left, rewritten at most once a second.
struct progress_line {
    bool on_terminal;
    int64_t total;
    clock_type::time_point start = clock_type::now(), last_shown = start;
    bool shown = false;

    bool after(run_console& con, int64_t index) {
        if (!on_terminal) return true;
        const clock_type::time_point now = clock_type::now();
        const int64_t done = index + 1;
        if (now - last_shown < std::chrono::seconds(1) && done != total) return true;
        last_shown = now;
        shown = true;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double left = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
        return con.out.print(strprintf("\r%" PRId64 " of %" PRId64 " nodes (%.1f%%), %s left    ", done, total,
                                       100.0 * static_cast<double>(done) / static_cast<double>(total),
                                       duration_text(left).c_str()));
    }
};

nodes_outcome visit_grid_accurately(run_console& con, table_file& table, const grid_parameters& p,
                                    const grid_size& g, progress_line& progress) {
    if (table.error() != 0) return nodes_outcome{nodes_end::write_failed, 0, std::string()};
    // A run of nodes of one slope is one gnfw_row call: kappa and mass share
    // their quadrature nodes, consecutive radii share the vector math's
    // registers and the slope's series are made once; the values are those
    // of gnfw_kappa and gnfw_mass, bit for bit, whatever the run.
    const run_function compute = [](table_record* records, int64_t count) {
        std::vector<double> x(static_cast<size_t>(count)), kappa(x.size()), mass(x.size());
        for (int64_t first = 0, last; first < count; first = last) {
            const double alpha = records[first].alpha;
            for (last = first; last < count && records[last].alpha == alpha; last++) {
                x[static_cast<size_t>(last - first)] = records[last].x;
            }
            if (last == first) last++, x[0] = records[first].x;  // a slope that is NaN
            gnfw_row(alpha, x.data(), static_cast<size_t>(last - first), kappa.data(), mass.data());
            for (int64_t i = first; i < last; i++) {
                records[i].kappa = kappa[static_cast<size_t>(i - first)];
                records[i].mass = mass[static_cast<size_t>(i - first)];
            }
        }
        return std::string();
    };
    const record_callback after = [&](const table_record&, int64_t index) { return progress.after(con, index); };
    return write_node_runs(table, axes_of(p, g), compute, after, 0, nodes_per_claim);
}

int finish_accurate(run_console& con, table_file& table, const nodes_outcome& end, const grid_size& g,
                    const progress_line& progress) {
    const int64_t total = total_nodes(g);
    if (end.end == nodes_end::complete && table.commit()) {
        release_stop_signals();
        if (progress.shown) con.out.print("\n");
        if (const int sig = stop_signal()) {
            con.err.report(strprintf("Interrupted by %s after the table was complete: %s\n", signal_name(sig),
                                     table.target().c_str()));
            end_by_signal(sig);
        }
        const double seconds = std::chrono::duration<double>(clock_type::now() - progress.start).count();
        con.out.print(strprintf("tarvolin_accurate: %" PRId64 " nodes written to %s in %s\n", total,
                                table.target().c_str(), duration_text(seconds).c_str()));
        if (con.out.error() != 0) {
            return refuse(con, strprintf("cannot write standard output: %s", std::strerror(con.out.error())));
        }
        return 0;
    }
    // gnfw does not fail, so an early end is a stop signal or a table that
    // could not be written.
    const std::string cause = end.end == nodes_end::complete || end.end == nodes_end::write_failed
                                  ? table.error_text()
                                  : end.error_text;
    const std::string note = kept_note(table, total);
    release_stop_signals();
    if (progress.shown) con.out.print_if_ready("\n");
    if (end.end == nodes_end::stopped) {
        const int sig = stop_signal() != 0 ? stop_signal() : SIGTERM;
        con.err.report(strprintf("Interrupted by %s: ", signal_name(sig)) + note + "\n");
        end_by_signal(sig);
    }
    return refuse(con, cause + "; " + note);
}

}  // namespace

int main(int argc, char** argv) {
    open_standard_descriptors();
    run_console con;
    const options o = parse_arguments(argc, argv);
    if (!o.wrong.empty()) return refuse_command_line(con, o.wrong);
    if (o.help || o.version) {
        con.out.print(o.help ? usage_text : "tarvolin_accurate " TARVOLIN_VERSION "\n");
        // Text that did not arrive is no success (> /dev/full).
        if (con.out.error() != 0) {
            return refuse(con, strprintf("cannot write standard output: %s", std::strerror(con.out.error())));
        }
        return 0;
    }

    parameter_source par = open_parameters(o.parameters);
    std::string out_path;
    if (!find_accurate_path(con, o, out_path)) return 1;
    grid_parameters p{};
    grid_size g{};
    table_file table;
    if (!prepare_run(con, par, out_path, p, g, table, o.force ? "" : "give --force to replace it", nodes_per_claim)) {
        return 1;
    }

    progress_line progress{isatty(1) == 1, total_nodes(g)};
    print_start(con, out_path, par.name, p, g);
    write_headers(table, p, g);
    const nodes_outcome end = visit_grid_accurately(con, table, p, g, progress);
    return finish_accurate(con, table, end, g, progress);
}
