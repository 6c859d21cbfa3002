/*
 * Supplies the test suite with exact double comparison, temporary files, expected table bytes and
 * console text, reference values to compare with, and a way to run a program and capture what it
 * does. Expected tables begin as a walk over the grid, get their values from the library's own
 * functions, and become bytes for comparison with a file. Program runs fork a child, pass it
 * through an optional hook before exec, and collect both output streams until they close. The
 * hooks built here change user, mount a small file system or reset signals, and report failure by
 * leaving the child with status 125. Probes try such a hook in a throwaway child first, so a test
 * can learn why a setup is impossible.
 */
#include "support.h"

#include <gtest/gtest.h>

#include "e_nfwg.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvolin {

// Copying the bytes avoids the undefined behaviour of reading a double through an integer pointer.
// The pattern tells 0.0 from -0.0 and lets two identical NaNs compare equal.
uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double double_of_bits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Among doubles of one sign, neighbouring values have neighbouring bit patterns, so the integer
// difference counts the steps between them. For example, 1.0 is 0x3ff0000000000000 and the next
// double ends in 1, which gives 1.
int64_t ulps_between(double a, double b) {
    int64_t d = static_cast<int64_t>(bits_of(a)) - static_cast<int64_t>(bits_of(b));
    return d < 0 ? -d : d;
}

// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, hence the
// writable, null-terminated copy of the template, and creates the directory with access for its
// owner alone.
std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tarvolin_test_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return std::string(buf.data());
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}

// FTW_DEPTH visits contents before their directory, which must be empty to be removed. FTW_PHYS
// keeps the walk from following symbolic links out of the tree. A nonzero return from remove_entry
// stops the walk.
void remove_tree(const std::string& path) {
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string bytes_of(const std::vector<table_record>& records) {
    return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(table_record));
}

// Inverse of bytes_of. The integer division drops an incomplete record at the end, and empty input
// gives an empty vector without a memcpy.
std::vector<table_record> records_of(const std::string& bytes) {
    std::vector<table_record> r(bytes.size() / sizeof(table_record));
    if (!r.empty()) std::memcpy(r.data(), bytes.data(), r.size() * sizeof(table_record));
    return r;
}

// Compares bits, so 0.0 against -0.0 fails. The message prints hexadecimal floats, which show each
// value without rounding.
void expect_same_double(double expected, double got, const std::string& what) {
    EXPECT_EQ(bits_of(expected), bits_of(got))
        << what << ": expected " << strprintf("%a", expected) << ", got " << strprintf("%a", got) << " ("
        << ulps_between(expected, got) << " ulp apart)";
}

void expect_same_record(const table_record& expected, const table_record& got, const std::string& what) {
    expect_same_double(expected.alpha, got.alpha, what + " field 1");
    expect_same_double(expected.x, got.x, what + " field 2");
    expect_same_double(expected.kappa, got.kappa, what + " field 3");
    expect_same_double(expected.mass, got.mass, what + " field 4");
}

table_record computed_node(double alpha, double x) {
    const double kappa = nfwg_kappa(x, 1.0, 1.0, alpha);
    const double mass = nfwg_dpl(x, 1.0, 1.0, alpha) * x;
    return table_record{alpha, x, kappa, mass};
}

// Coordinates come from the walk itself, so they carry the same rounding as the walk's. A negative
// limit takes the whole grid; otherwise the walk ends at the first node whose index reaches the
// limit. The last two fields stay zero.
std::vector<table_record> walked_nodes(const grid_axes& axes, int64_t limit) {
    std::vector<table_record> nodes;
    for (grid_walk w(axes); !w.done() && (limit < 0 || w.node().index < limit); w.advance()) {
        nodes.push_back(table_record{w.node().alpha, w.node().x, 0.0, 0.0});
    }
    return nodes;
}

std::vector<table_record> expected_nodes(const grid_axes& axes, int64_t limit) {
    std::vector<table_record> nodes = walked_nodes(axes, limit);
    for (table_record& n : nodes) n = computed_node(n.alpha, n.x);
    return nodes;
}

std::string header_bytes_of(const grid_axes& a) {
    return bytes_of({table_record{a.alpha.start, static_cast<double>(a.alpha.count), a.alpha.step, 0.0},
                     table_record{a.x.start, static_cast<double>(a.x.count), a.x.step, 0.0}});
}

std::string console_head(const std::string& table_path) {
    return "Hello - welcome to tarvolin_tab\nThe output database will be written to\n  " + table_path + "\n";
}

std::string console_parameters(const std::string& par_name, const grid_parameters& p) {
    return "Input file " + par_name + " read in OK:\n" +
           strprintf(" %f %f %f %f %f %f\n", p.alpha_min, p.alpha_max, p.alpha_step, p.x_min, p.x_max, p.x_factor);
}

std::string console_sizes(long long n_alpha, long long n_x, long long product) {
    return strprintf("Steps in alpha: %lld\nSteps in x: %lld\nTotal steps: %lld \n", n_alpha, n_x, product);
}

// Each message ends in a carriage return, so on a terminal they overwrite one another. The summary
// starts with a newline to leave that line.
std::string console_progress(const std::vector<table_record>& nodes, double alpha_max, double x_max) {
    std::string s;
    for (const table_record& n : nodes) {
        s += strprintf("Progress : alpha %lf/%lf  x %lf/%lf\r", n.alpha, alpha_max, n.x, x_max);
    }
    return s;
}

std::string console_summary(long long written, long long rows, long long last_row) {
    return strprintf("\nTotal steps = %lld\nAlpha count = %lld\nxcount = %lld\nTable written in tarvolin.tab\n",
                     written, rows, last_row);
}

namespace {
// Both branches become 0/0 at x = 1, where their common limit is 1.
long double nfw_f(long double x) {
    if (x < 1) return std::acosh(1 / x) / std::sqrt(1 - x * x);
    if (x > 1) return std::acos(1 / x) / std::sqrt(x * x - 1);
    return 1;
}
}  // namespace

// Closed forms at alpha = 1, independent of numerical integration. For x = 2, nfw_f is
// acos(0.5)/sqrt(3), about 0.6046, so kappa is 0.3954/3, about 0.1318, and mass is about 1.2092.
// At x = 1 the kappa quotient is 0/0, and its limit 1/3 is returned.
long double kappa_alpha1(long double x) { return x == 1 ? 1.0L / 3 : (1 - nfw_f(x)) / (x * x - 1); }
long double mass_alpha1(long double x) { return 2 * (std::log(x / 2) + nfw_f(x)); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << contents;
}

// Frees a program blocked opening the FIFO for reading: the brief open for writing completes its
// open, and the close then gives it end of file. O_NONBLOCK makes the attempt fail at once when
// there is no reader, so the loop keeps seeing done_.
fifo_releaser::fifo_releaser(const std::string& path) : path_(path) {
    thread_ = std::thread([this] {
        while (!done_.load()) {
            // Succeeds only while a reader has the FIFO open.
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

// The flag must be set before the join, or the loop would never end. The wait is normally about
// one sleep at most.
fifo_releaser::~fifo_releaser() {
    done_.store(true);
    thread_.join();
}

// Ignored signals and the blocked mask survive exec, so without this a child could inherit them
// from whatever started the tests.
void default_signal_dispositions() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The order matters: once setuid has given up root, the process may no longer change its groups.
// Exiting on failure keeps the program from running with more rights than intended.
std::function<void()> as_user(uid_t uid, gid_t gid) {
    return [uid, gid] {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    };
}

namespace {
// Runs `step` in a child and tells whether it got through.
bool step_works(const std::function<void()>& step, const std::function<bool()>& then) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        step();
        _exit(then() ? 0 : 1);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
}  // namespace

bool can_run_as(uid_t uid, gid_t gid, const std::string& program, std::string& why) {
    if (geteuid() != 0) {
        why = "only root can run a program as another user";
        return false;
    }
    // access checks against the real user id, which setuid called by root changes along with the
    // effective one. The answer therefore covers the directories leading to the program too.
    if (!step_works(as_user(uid, gid), [&] { return access(program.c_str(), X_OK) == 0; })) {
        why = strprintf("uid %lu cannot run %s", static_cast<unsigned long>(uid), program.c_str());
        return false;
    }
    return true;
}

std::function<void()> on_small_tmpfs(const std::string& dir, size_t bytes) {
    return [dir, bytes] {
        const std::string size = strprintf("size=%zu", bytes);
        // The new mount namespace comes first, then every mount is made private, so the tmpfs does
        // not propagate back to the rest of the system. It vanishes with the last process in that
        // namespace, and the directory underneath is untouched.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tarvolin_test", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
            _exit(125);
        }
    };
}

bool can_mount_small_tmpfs(std::string& why) {
    const std::string dir = make_temp_dir();
    const bool ok = step_works(on_small_tmpfs(dir, 65536), [] { return true; });
    remove_tree(dir);
    if (!ok) why = "a tmpfs cannot be mounted here (needs root and mount namespaces)";
    return ok;
}

run_result run_program(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::string>& env, const std::function<void()>& before_exec,
                       const output_watcher& watch) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    // Changes apply in order, so a later entry for a name wins. Old values are removed first to
    // avoid duplicates; matching includes the equals sign, so changing PATH leaves PATH_EXTRA
    // alone.
    for (const std::string& change : env) {
        std::string name = change.substr(0, change.find('='));
        for (auto it = envs.begin(); it != envs.end();) {
            if (it->compare(0, name.size() + 1, name + "=") == 0) it = envs.erase(it);
            else ++it;
        }
        if (change.find('=') != std::string::npos) envs.push_back(change);
    }
    // These arrays only point into argv and envs, so neither may change before exec.
    std::vector<char*> cargv, cenv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The hook runs before chdir, so the directory is entered with the new user's rights, and
        // a file system just mounted over cwd is the one entered. Until the dup2 calls, output
        // still goes to the test's own streams.
        if (before_exec) before_exec();
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]); close(out_pipe[1]); close(err_pipe[0]); close(err_pipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) { dup2(devnull, 0); close(devnull); }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(cargv[0], cargv.data(), cenv.data());
        // Reached only if execve fails. _exit skips the exit handlers and the buffered output
        // copied from the parent.
        _exit(127);
    }
    // While the parent held a write end, reading would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    // Both pipes are drained together: reading one to its end first could deadlock with a program
    // blocked on the other, full one.
    while (open_fds > 0) {
        // The watcher is called before each poll with the output so far, and its step sets how
        // long that poll may wait. Closing stdout here makes the program's later writes fail with
        // SIGPIPE or EPIPE.
        const watch_step step = watch ? watch(pid, r) : watch_step{};
        if (step.close_stdout && fds[0].fd >= 0) {
            close(fds[0].fd);
            fds[0].fd = -1;
            if (--open_fds == 0) break;
        }
        if (poll(fds, 2, step.timeout_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, which is how a closed stream is marked. A hangup
            // may arrive with data still unread, so reading goes on until it returns zero.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    // A program killed by SIGTERM, signal 15, gives 143, as in a shell.
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
    return r;
}

// Without root, both the hook and the reason stay unset and the program can run as the current
// user. Otherwise either before_exec or why_not is filled in.
unprivileged_run run_unprivileged(const std::vector<std::string>& needs) {
    unprivileged_run r;
    if (geteuid() != 0) return r;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        r.why_not = "this suite runs as root, and there is no user nobody to run the program as";
        return r;
    }
    for (const std::string& path : needs) {
        // Every directory on the way, and the file itself where it is a
        // directory or a program, must be open to others (nobody owns none).
        for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
            const std::string part = path.substr(0, end);
            const bool last = end == std::string::npos;
            struct stat st {};
            const bool found = stat(part.c_str(), &st) == 0;
            const bool must_pass = !last || S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR);
            if (!found || (must_pass && !(st.st_mode & S_IXOTH))) {
                r.why_not = "this suite runs as root, and the user nobody cannot reach " + part + " (for " + path + ")";
                return r;
            }
            if (last) break;
        }
    }
    r.before_exec = as_user(nobody->pw_uid, nobody->pw_gid);
    return r;
}

// Returns an error bound relative to the integral of f, the smallest found over growing ellipses
// around the panel. A larger r shrinks the power term but can raise the peak of the modulus, hence
// the search. step must exceed 1 for the loop to advance, and the result is infinity if the first
// ellipse already has an infinite peak.
double bernstein_panel_bound(double a, double b, int nodes, const std::function<double(double)>& f,
                             const std::function<double(std::complex<double>)>& modulus, int points, double step) {
    const double pi = 0x1.921fb54442d18p+1;  // 3.1415926535897931
    const double h = 0.5 * (b - a), m = 0.5 * (a + b);
    double integral = 0.0;
    const int parts = 400;
    // Midpoint rule for the integral that the bound is divided by.
    for (int k = 0; k < parts; k++) integral += f(a + (k + 0.5) * (b - a) / parts);
    integral *= (b - a) / parts;
    double best = std::numeric_limits<double>::infinity();
    for (double r = 2.0; r < 6.0; r *= step) {
        double peak = 0.0;
        for (int k = 0; k < points; k++) {
            const double theta = 2.0 * pi * k / points;
            // Traces an ellipse with foci at -1 and 1, which m + h * z maps to a and b. At r = 2
            // it crosses the real axis at 0.5 * (2 + 0.5) = 1.25.
            const std::complex<double> z = 0.5 * (r * std::polar(1.0, theta) + std::polar(1.0 / r, -theta));
            peak = std::max(peak, modulus(m + h * z));
        }
        if (!std::isfinite(peak)) break;  // the ellipse reached a singularity
        best = std::min(best, 64.0 / 15.0 * h * peak * std::pow(r, -2.0 * nodes) / ((r * r - 1.0) * integral));
    }
    return best;
}

}  // namespace tarvolin
