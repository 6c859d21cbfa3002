// Shared helpers for the test suite.
#ifndef TARVOLIN_TESTS_SUPPORT_H
#define TARVOLIN_TESTS_SUPPORT_H

#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "grid.h"
#include "parameters.h"
#include "read_bin.h"
#include "text.h"

namespace tarvolin {

// The bit pattern of a double, for exact comparisons.
uint64_t bits_of(double v);
double double_of_bits(uint64_t b);

// Distance in units in the last place between two finite doubles of the same sign.
int64_t ulps_between(double a, double b);

// A fresh empty directory under the system's temporary directory; removed by
// remove_tree when a test is done with it.
std::string make_temp_dir();
void remove_tree(const std::string& path);

// The bytes of records as a table file holds them, and the whole records
// that bytes hold (a torn last record left out).
std::string bytes_of(const std::vector<table_record>& records);
std::vector<table_record> records_of(const std::string& bytes);

// Exactness checked as exactness: the same bit pattern, or a failure that
// shows both values in hexadecimal and their distance in ulps.
void expect_same_double(double expected, double got, const std::string& what);
void expect_same_record(const table_record& expected, const table_record& got, const std::string& what);

// The node records the generator must write for a grid, in table order: the
// slope and radius of the walk, and kappa and mass from the profile routines
// called here. At most `limit` of them (all when limit is negative).
table_record computed_node(double alpha, double x);
std::vector<table_record> expected_nodes(const grid_axes& axes, int64_t limit = -1);
// The same walk without the profile values (kappa and mass 0), for grids too
// large to compute here.
std::vector<table_record> walked_nodes(const grid_axes& axes, int64_t limit = -1);
// The two axis headers the generator writes for a grid.
std::string header_bytes_of(const grid_axes& axes);

// The generator's console text, piece by piece, in the order of a run.
std::string console_head(const std::string& table_path);  // banner and output path
std::string console_parameters(const std::string& par_name, const grid_parameters& p);
std::string console_sizes(long long n_alpha, long long n_x, long long product);
std::string console_progress(const std::vector<table_record>& nodes, double alpha_max, double x_max);
std::string console_summary(long long written, long long rows, long long last_row);

// The closed forms of the alpha = 1 (NFW) profile: kappa = (1 - F) / (x^2 - 1),
// mass = 2 (log(x/2) + F) with F = acosh(1/x) / sqrt(1 - x^2) below 1 and
// acos(1/x) / sqrt(x^2 - 1) above (kappa 1/3 and F 1 at x = 1). In long double
// so that the cancellations near x = 1 and at small x stay below 1e-15.
long double kappa_alpha1(long double x);
long double mass_alpha1(long double x);

// The truncation bound of an n-node Gauss-Legendre rule on one panel [a, b]
// (Davis and Rabinowitz, Methods of Numerical Integration, 4.6): the least over
// r = 2, 2 step, 2 step^2, ... below 6 of (64/15) h M_r r^-2n / ((r^2 - 1) I),
// h the half-width, M_r the largest of modulus(t) at `points` points of the
// Bernstein ellipse E_r about the panel, I the panel's integral of f (midpoint
// rule, 400 parts). The search stops at an ellipse where M_r is not finite.
double bernstein_panel_bound(double a, double b, int nodes, const std::function<double(double)>& f,
                             const std::function<double(std::complex<double>)>& modulus, int points, double step);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// A table over `axes` in memory: the two headers the generator writes, then a
// node record per node of the walk with {kappa, mass} = values(x, alpha).
template <class F>
std::vector<table_record> table_of(const grid_axes& axes, F values) {
    std::vector<table_record> t{{axes.alpha.start, static_cast<double>(axes.alpha.count), axes.alpha.step, 0.0},
                                {axes.x.start, static_cast<double>(axes.x.count), axes.x.step, 0.0}};
    for_each_node(axes, [&](const grid_node& g) {
        const auto v = values(g.x, g.alpha);
        t.push_back({g.alpha, g.x, v.first, v.second});
    });
    return t;
}

// While it lives, opens the FIFO at `path` for writing (and closes it at
// once) whenever a reader waits in its open, so that a reader that would hold
// a test forever by waiting for a writer is released and fails some other way.
class fifo_releaser {
public:
    explicit fifo_releaser(const std::string& path);
    ~fifo_releaser();
    fifo_releaser(const fifo_releaser&) = delete;
    fifo_releaser& operator=(const fifo_releaser&) = delete;

private:
    std::string path_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// For run_program's `before_exec`: the stop signals at their default actions
// and no signal blocked, whatever the test runner's are.
void default_signal_dispositions();

// Steps for run_program's `before_exec`, each ending the child with status
// 125 if it cannot be taken, and a probe that says whether it can be taken
// here (why not, when it cannot: the test then skips and says so).
//
// Runs the program as `uid` and `gid` alone (needs root).
std::function<void()> as_user(uid_t uid, gid_t gid);
bool can_run_as(uid_t uid, gid_t gid, const std::string& program, std::string& why);
// Runs the program in a mount namespace of its own in which a tmpfs of
// `bytes` bytes is mounted on `dir` (needs root): a small file system that
// goes away with the program.
std::function<void()> on_small_tmpfs(const std::string& dir, size_t bytes);
bool can_mount_small_tmpfs(std::string& why);

// Outcome of running a program to completion.
struct run_result {
    int status = -1;       // exit status, or 128 + signal number
    std::string out;       // everything written to standard output
    std::string err;       // everything written to standard error
};

// What a watcher of a running program asks for before each wait for its
// output.
struct watch_step {
    int timeout_ms = -1;        // the longest wait (-1: until output comes or a pipe closes)
    bool close_stdout = false;  // stop reading standard output and close its pipe
};
// Called with the program's process id and what it has written so far.
using output_watcher = std::function<watch_step(pid_t pid, const run_result& so_far)>;

// Runs `argv` (argv[0] is the program path) in directory `cwd` with the
// current environment changed by `env`: entries "NAME=value" set a variable,
// entries "NAME" alone remove it. Standard input is /dev/null. In the child,
// `before_exec` (if any) runs first of all; while the program runs, `watch`
// (if any) is called before each wait for its output.
run_result run_program(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::string>& env = {}, const std::function<void()>& before_exec = nullptr,
                       const output_watcher& watch = nullptr);

// For tests of permission refusals, which mean nothing to root (as the suite
// runs in CI): where this process is root, a before_exec step for run_program
// that runs the program as the user nobody instead (no supplementary groups,
// then nobody's group, then the user; exit status 125 if that fails). Where
// this process is not root, the program meets the permission bits as it is
// and the step is null. `needs` are the files the program must reach (its own
// binary among them): a directory on their way that others may not pass, or
// no user nobody, makes it impossible, and why_not says why, for the test to
// skip with.
struct unprivileged_run {
    std::function<void()> before_exec;
    std::string why_not;
};
unprivileged_run run_unprivileged(const std::vector<std::string>& needs);

}  // namespace tarvolin

#endif
