// tarvolin_tab: writes the lookup table of gNFW convergence and enclosed mass
// over a grid of inner slopes (advanced by addition) and radii (advanced by
// multiplication).
//
// Usage: tarvolin_tab PARAMETER_FILE, with the table written to
// $TARVOLIN_DIR/table_src/tarvolin.tab.
//
// Nodes are independent once their slope and radius are known, so they are
// computed on every core, a block at a time, and written strictly in table
// order with one progress line each; the output does not depend on the number
// of threads. The slope and radius of each node are the running sum and
// running product of a serial walk over the grid, formed on one thread.
//
// However a run ends early (a fatal numerical error, a failed write, SIGINT,
// SIGTERM, SIGHUP or SIGPIPE), the table it leaves holds the two headers and
// whole node records only, the first ones of the complete table.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "e_nfwg.h"
#include "grid.h"
#include "nrutil.h"
#include "parameters.h"
#include "read_bin.h"
#include "text.h"

namespace {

[[noreturn]] void refuse(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    std::exit(1);
}

// The signal that asked the run to stop, 0 while none has. Only the handler
// stores it; lock-free, so a handler may store it and every thread may read it.
std::atomic<int> stop_signal(0);
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

// SIGPIPE too: standard output read by a program that has ended (a pipe into
// `head`) would otherwise end the run at whatever point the table had reached.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void note_stop_signal(int sig) { stop_signal.store(sig, std::memory_order_relaxed); }

// From here on a stop signal only raises the flag: the table is then ended on
// a whole record and the run ends with the signal's own status. A signal the
// caller has set to be ignored stays ignored.
void catch_stop_signals() {
    for (int sig : stop_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = note_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

void release_stop_signals() {
    for (int sig : stop_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != note_stop_signal) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        default: return "a signal";
    }
}

struct table_file {
    std::FILE* f;
    std::string path;
    int64_t written = 0;  // node records handed to f
    int error = 0;        // errno of the first write that failed, 0 while none has
};

bool write_record(table_file& t, const table_record& r) {
    if (t.error != 0) return false;
    if (std::fwrite(&r, sizeof r, 1, t.f) != 1) {
        t.error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

// Cuts a table that a failed write may have left with part of a record at its
// end back to its last whole record (to nothing if even the headers are not
// whole). Returns the node records it keeps, or -1 when `fd` is no regular file.
int64_t cut_to_whole_records(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    constexpr off_t record = sizeof(table_record);
    constexpr off_t headers = 2 * record;
    const off_t keep = st.st_size < headers ? 0 : st.st_size - (st.st_size - headers) % record;
    if (keep != st.st_size && ftruncate(fd, keep) != 0) return -1;
    return keep < headers ? 0 : (keep - headers) / record;
}

// Flushes and closes the table. When a record did not reach the file whole,
// t.error is set and the file is cut back to whole records: what stays on disk
// is always the two headers and a prefix of the node records. Returns the node
// records kept after a failure (-1 if unknown).
int64_t close_table(table_file& t) {
    const int fd = dup(fileno(t.f));
    if (std::fflush(t.f) != 0 && t.error == 0) t.error = errno;
    if (std::ferror(t.f) && t.error == 0) t.error = EIO;
    if (std::fclose(t.f) != 0 && t.error == 0) t.error = errno;
    t.f = nullptr;
    int64_t kept = t.written;
    if (t.error != 0) kept = fd >= 0 ? cut_to_whole_records(fd) : -1;
    if (fd >= 0) close(fd);
    return kept;
}

[[noreturn]] void refuse_write(const table_file& t, int64_t kept) {
    std::string text = strprintf("cannot write table file %s: %s", t.path.c_str(), std::strerror(t.error));
    if (kept >= 0) text += strprintf(" (it keeps its two headers and %" PRId64 " node records)", kept);
    refuse(text);
}

// Ends the run as the stop signal asked, after the table is closed whole.
[[noreturn]] void end_by_signal(const table_file& t, int sig, int64_t total) {
    // A console that has gone away must not end the run before its report.
    std::signal(SIGPIPE, SIG_IGN);
    if (t.written > 0) std::printf("\n");  // ends the last progress line
    std::fflush(stdout);
    std::fprintf(stderr, "Interrupted by %s: %" PRId64 " of %" PRId64 " node records written to %s\n",
                 signal_name(sig), t.written, total, t.path.c_str());
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);  // only if the signal is blocked
}

// One grid node on its way through a block: its inputs, its record, and the
// fatal error it met instead, if any.
struct node_slot {
    table_record record;
    bool failed;
    std::string error_text;
};

void compute_node(node_slot& n) {
    n.failed = false;
    try {
        n.record.kappa = nfwg_kappa(n.record.x, 1.0, 1.0, n.record.alpha);
        n.record.mass = nfwg_dpl(n.record.x, 1.0, 1.0, n.record.alpha) * n.record.x;
    } catch (const nr_fatal_error& e) {
        n.failed = true;
        n.error_text = e.text;
    }
}

// Why the node loop ended before the last node, if it did.
struct grid_end {
    bool node_failed = false;  // a node met a fatal numerical error
    std::string error_text;    // its report
};

// Writes every node record of `block` in order with its progress line.
// Returns false where the table must end instead: at a stop signal, at a node
// that met a fatal error (every earlier record written, as in a serial run) or
// at a failed write.
bool write_block(table_file& t, const std::vector<node_slot>& block, int64_t count,
                 const grid_parameters& p, grid_end& end) {
    for (int64_t k = 0; k < count; k++) {
        const node_slot& n = block[static_cast<size_t>(k)];
        if (stop_signal.load(std::memory_order_relaxed) != 0) return false;
        if (n.failed) {
            end.node_failed = true;
            end.error_text = n.error_text;
            return false;
        }
        if (!write_record(t, n.record)) return false;
        t.written++;
        std::printf("Progress : alpha %lf/%lf  x %lf/%lf\r", n.record.alpha, p.alpha_max, n.record.x, p.x_max);
        std::fflush(stdout);
    }
    return true;
}

grid_end visit_grid(table_file& t, const grid_parameters& p, const grid_size& g) {
    grid_end end;
    if (g.n_alpha <= 0 || g.n_x <= 0 || t.error != 0) return end;
    const int64_t total = g.product;
    constexpr int64_t block_nodes = 4096;
    const int64_t blocks = (total + block_nodes - 1) / block_nodes;
    std::vector<node_slot> buffer[2] = {std::vector<node_slot>(block_nodes),
                                        std::vector<node_slot>(block_nodes)};
    grid_walk walk(axes_of(p, g));
    // Lowest index of a node known to have failed: nodes beyond it are never written.
    std::atomic<int64_t> first_failed(INT64_MAX);
    // Set once the writer has ended the table: nothing more is computed or written.
    std::atomic<bool> halted(false);
    // Whether the team leaves the loop before the next block; one thread decides
    // it for all, so that every thread meets the same barriers.
    bool leave = false;

    auto block_size = [&](int64_t b) { return std::min(block_nodes, total - b * block_nodes); };

#pragma omp parallel
    {
        nrerror_defer(true);
        for (int64_t b = 0; b <= blocks; b++) {
            std::vector<node_slot>& current = buffer[b % 2];
#pragma omp single
            {
                leave = halted.load() || stop_signal.load() != 0;
                for (int64_t k = 0; !leave && b < blocks && k < block_size(b); k++, walk.advance()) {
                    current[static_cast<size_t>(k)].record = table_record{walk.node().alpha, walk.node().x, 0.0, 0.0};
                }
            }
            if (leave) break;
            // One thread writes the block before while the others start on this one.
#pragma omp single nowait
            {
                if (b > 0 && !write_block(t, buffer[(b - 1) % 2], block_size(b - 1), p, end)) halted = true;
            }
            if (b < blocks) {
                const int64_t count = block_size(b);
                const int64_t base = b * block_nodes;
#pragma omp for schedule(dynamic, 1)
                for (int64_t k = 0; k < count; k++) {
                    node_slot& n = current[static_cast<size_t>(k)];
                    if (halted.load(std::memory_order_relaxed) || stop_signal.load(std::memory_order_relaxed) != 0 ||
                        base + k > first_failed.load(std::memory_order_relaxed)) {
                        continue;
                    }
                    compute_node(n);
                    if (n.failed) {
                        int64_t seen = first_failed.load();
                        while (base + k < seen && !first_failed.compare_exchange_weak(seen, base + k)) {}
                    }
                }
            }
#pragma omp barrier
        }
        nrerror_defer(false);
    }
    return end;
}

// The output path: $TARVOLIN_DIR followed by the fixed suffix, nothing added or
// removed between them. A missing TARVOLIN_DIR ends the run.
std::string output_path() {
    const char* dir = std::getenv("TARVOLIN_DIR");
    if (!dir) {
        std::fprintf(stderr, "ERROR: TARVOLIN_DIR environment variable is not defined\n");
        std::exit(1);
    }
    return std::string(dir) + "/table_src/tarvolin.tab";
}

// Reads the six parameters from `par`, opened as `par_name` (null with
// open_errno if it could not be), refusing a file that cannot be read, is not
// text or does not supply all six.
grid_parameters read_parameters(std::FILE* par, int open_errno, const std::string& par_name) {
    if (!par) refuse(strprintf("cannot open parameter file %s: %s", par_name.c_str(), std::strerror(open_errno)));
    grid_parameters p{};
    parameter_scan_notes notes;
    const int supplied = scan_parameters(par, p, &notes);
    if (supplied == scan_read_failed) {
        refuse(strprintf("cannot read parameter file %s: %s", par_name.c_str(), std::strerror(errno)));
    }
    std::fclose(par);
    if (supplied == scan_not_text) {
        refuse(strprintf("parameter file %s is not a text file: line %" PRId64 " holds a NUL byte",
                      par_name.c_str(), notes.nul_line));
    }
    if (notes.split_line != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "WARNING: line %" PRId64 " of parameter file %s is longer than 199 characters; "
                     "its part from character 200 on was read as a line of its own and supplied numbers\n",
                     notes.split_line, par_name.c_str());
    }
    if (supplied < 6) {
        std::string missing;
        for (int i = supplied; i < 6; i++) missing += std::string(missing.empty() ? "" : ", ") + parameter_names[i];
        refuse(strprintf("parameter file %s does not supply %s (each line gives up to six numbers: "
                      "alpha_min alpha_max alpha_step x_min x_max x_factor)", par_name.c_str(), missing.c_str()));
    }
    return p;
}

grid_size sized_grid(const grid_parameters& p, const std::string& par_name) {
    grid_size g{};
    const std::string bad_grid = size_grid(p, g);
    if (!bad_grid.empty()) refuse(strprintf("parameter file %s: %s", par_name.c_str(), bad_grid.c_str()));
    return g;
}

// Creates (or truncates) the table; from here on a stop signal ends the table
// on a whole record.
table_file create_table(const std::string& out_path) {
    catch_stop_signals();
    table_file t{std::fopen(out_path.c_str(), "wb+"), out_path};
    if (!t.f) refuse(strprintf("cannot create table file %s: %s", out_path.c_str(), std::strerror(errno)));
    return t;
}

void print_grid(const std::string& par_name, const grid_parameters& p, const grid_size& g) {
    std::printf("Input file %s read in OK:\n", par_name.c_str());
    std::printf(" %f %f %f %f %f %f\n", p.alpha_min, p.alpha_max, p.alpha_step, p.x_min, p.x_max, p.x_factor);
    std::printf("Steps in alpha: %" PRId64 "\n", g.n_alpha);
    std::printf("Steps in x: %" PRId64 "\n", g.n_x);
    std::printf("Total steps: %" PRId64 " \n", g.product);
    if (g.n_alpha > 0 && g.n_x > 0 && g.product > read_bin_max_records - 2) {
        std::fflush(stdout);
        std::fprintf(stderr, "WARNING: %" PRId64 " nodes are more than the %d that read_bin loads; "
                     "the table will be written, but read_bin will refuse it\n",
                     g.product, read_bin_max_records - 2);
    }
}

void write_headers(table_file& t, const grid_parameters& p, const grid_size& g) {
    write_record(t, table_record{p.alpha_min, static_cast<double>(g.n_alpha), p.alpha_step, 0.0});
    write_record(t, table_record{p.x_min, static_cast<double>(g.n_x), p.x_factor, 0.0});
}

// Closes the table and ends the run if it did not reach its last node: a failed
// write, a node's fatal error, or a stop signal, each reported once the table
// holds whole records only. No summary claims a table that is not whole.
void finish_table(table_file& t, const grid_end& end, const grid_size& g) {
    const int64_t kept = close_table(t);
    release_stop_signals();
    if (t.error != 0) refuse_write(t, kept);
    if (end.node_failed) nrerror(end.error_text.c_str());
    if (const int sig = stop_signal.load()) end_by_signal(t, sig, g.n_alpha > 0 && g.n_x > 0 ? g.product : 0);
}

void print_summary(const grid_size& g) {
    const bool any = g.n_alpha > 0 && g.n_x > 0;
    std::printf("\n");
    std::printf("Total steps = %" PRId64 "\n", any ? g.product : int64_t{0});
    std::printf("Alpha count = %" PRId64 "\n", g.n_alpha > 0 ? g.n_alpha : int64_t{0});
    std::printf("xcount = %" PRId64 "\n", any ? g.n_x : int64_t{0});
    std::printf("Table written in tarvolin.tab\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("Hello - welcome to tarvolin_tab\n");
    if (argc != 2) {
        std::printf("The current form of the program is: \n");
        std::printf("  tarvolin_tab [name of input parameter file]\n");
        return 255;
    }
    const std::string par_name = argv[1];
    // The parameter file is opened before the environment is consulted, but a
    // missing TARVOLIN_DIR is reported first.
    std::FILE* par = std::fopen(par_name.c_str(), "r");
    const int open_errno = errno;
    const std::string out_path = output_path();
    std::printf("The output database will be written to\n  %s\n", out_path.c_str());

    // Everything that can refuse the run is checked before the table file is
    // created, so a bad parameter file never destroys an existing table.
    const grid_parameters p = read_parameters(par, open_errno, par_name);
    const grid_size g = sized_grid(p, par_name);
    table_file t = create_table(out_path);

    print_grid(par_name, p, g);
    write_headers(t, p, g);
    const grid_end end = visit_grid(t, p, g);
    finish_table(t, end, g);
    print_summary(g);
    return 0;
}
