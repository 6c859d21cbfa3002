// Whole tables through the real binary: a table is put in place only when it
// is complete, so that runs at once never mix their records, a reader never
// sees a table in the making, and a run that ends in any way before its last
// record leaves the previous table byte for byte; what such a run wrote is
// kept as tarvolin.tab.partial. Also the streams the run is started with:
// closed standard descriptors, an output that cannot be written or is not
// read, and what stands at the table path (a FIFO, a symbolic link).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e_nfwg.h"
#include "read_bin.h"
#include "support.h"
#include "table_file.h"

using namespace tarvolin;

extern char** environ;

namespace {

const std::string tab_bin = TARVOLIN_TAB_BIN;

// What a started program's standard output or error is connected to.
enum class stream_to { pipe, closed, dev_full };

// A generator started in the background.
struct child {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output, -1 unless piped
    int err = -1;  // read end of its standard error, -1 unless piped
};

// Starts the generator on `par` in `dir` (TARVOLIN_DIR = dir) with `threads`
// OpenMP threads and the given standard output and error; standard input is
// closed too when both are.
child start(const std::string& dir, const std::string& par, int threads, stream_to out = stream_to::pipe,
            stream_to err = stream_to::pipe) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("TARVOLIN_DIR=", 0) != 0 && v.rfind("OMP_NUM_THREADS=", 0) != 0) env.push_back(v);
    }
    env.push_back("TARVOLIN_DIR=" + dir);
    env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    std::string bin = tab_bin, arg = par;
    char* argv[] = {&bin[0], &arg[0], nullptr};

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (out == stream_to::pipe && pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    if (err == stream_to::pipe && pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int full = open("/dev/full", O_WRONLY);
        const stream_to how[2] = {out, err};
        const int pipes[2] = {out_pipe[1], err_pipe[1]};
        for (int i = 0; i < 2; i++) {
            const int fd = i + 1;
            if (how[i] == stream_to::pipe) dup2(pipes[i], fd);
            if (how[i] == stream_to::dev_full) dup2(full, fd);
            if (how[i] == stream_to::closed) close(fd);
        }
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], full}) {
            if (fd > 2) close(fd);
        }
        if (out == stream_to::closed && err == stream_to::closed) close(0);
        execve(argv[0], argv, cenv.data());
        _exit(127);
    }
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    if (err_pipe[1] >= 0) close(err_pipe[1]);
    return child{pid, out_pipe[0], err_pipe[0]};
}

// Reads what is there on `fd` within `ms` milliseconds; false at its end.
bool read_some(int fd, std::string& into, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

// Reads `fd` to its end and closes it.
std::string drain(int fd) {
    std::string s;
    if (fd < 0) return s;
    while (read_some(fd, s, 60000)) {}
    close(fd);
    return s;
}

// Waits for `pid` at most `seconds`; its status (128 + signal when killed by
// one), or -1 if it had not ended by then.
int wait_for(pid_t pid, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a child that should have ended by itself, so that a failing test does
// not leave it running.
int kill_and_wait(pid_t pid) {
    kill(pid, SIGKILL);
    return wait_for(pid, 60);
}

bool is_file(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Names in `dir` that start with "tarvolin.tab." (temporary and partial tables).
std::vector<std::string> beside_the_table(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, "tarvolin.tab.", 13) == 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

size_t count_of(const std::string& s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

// "0 1 0.1 0.01 100 10": 11 slope rows of 5 radii, well under a second.
const char* const small_par = "0 1 0.1 0.01 100 10\n";
// 21 slope rows of 97 radii: 2037 nodes, a second or so on two threads.
const char* const medium_par = "0 1 0.05 0.01 100 1.1\n";
constexpr int64_t medium_nodes = 21 * 97;
// 200 slope rows of 97 radii: 19400 nodes, many seconds on any machine.
const char* const large_par = "0 1.5546875 0.0078125 0.01 100 1.1\n";
constexpr int64_t large_nodes = 200 * 97;

// Bytes that stand for a table from an earlier run.
const std::string earlier_table = std::string(64, '\x5a') + "an earlier table";

class TableFile : public ::testing::Test {
protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(mkdir((root + "/table_src").c_str(), 0755), 0);
    }
    void TearDown() override { remove_tree(root); }

    std::string table_dir() const { return root + "/table_src"; }
    std::string table_path() const { return root + "/table_src/tarvolin.tab"; }

    // The complete table and console of an undisturbed run of `par_text`, made
    // in a directory of its own.
    run_result reference(const std::string& par_text, std::string& table) const {
        const std::string dir = make_temp_dir();
        mkdir((dir + "/table_src").c_str(), 0755);
        write_file(dir + "/p.par", par_text);
        const run_result r = run_program({tab_bin, "p.par"}, dir, {"TARVOLIN_DIR=" + dir, "OMP_NUM_THREADS=2"});
        table = read_file(dir + "/table_src/tarvolin.tab");
        remove_tree(dir);
        return r;
    }

    std::string root;
};

// The node records of a table (complete or the first ones of one) whose slopes
// and radii are not those its headers describe: a table mixed from two runs
// shows here. -1 for more records than the headers announce.
int64_t records_off_their_grid(const std::string& table) {
    std::vector<table_record> r(table.size() / 32);
    std::memcpy(r.data(), table.data(), r.size() * 32);
    const int64_t n_alpha = static_cast<int64_t>(r[0].x), n_x = static_cast<int64_t>(r[1].x);
    const int64_t held = static_cast<int64_t>(r.size()) - 2;
    if (held > n_alpha * n_x) return -1;
    int64_t off = 0;
    double alpha = r[0].alpha;
    for (int64_t i = 0; i < n_alpha; i++) {
        double x = r[1].alpha;
        for (int64_t j = 0; j < n_x && i * n_x + j < held; j++) {
            const table_record& n = r[static_cast<size_t>(2 + i * n_x + j)];
            if (bits_of(n.alpha) != bits_of(alpha) || bits_of(n.x) != bits_of(x)) off++;
            x = r[1].kappa * x;
        }
        alpha = alpha + r[0].kappa;
    }
    return off;
}

}  // namespace

// Two runs at once on one table: both complete and say so, and the table is
// the whole of one of them, never the headers of one over the records of the
// other.
TEST_F(TableFile, TwoRunsAtOnceNeverMixTheirRecords) {
    const std::string other_par = "0 2 0.02 0.5 50 1.2\n";  // 101 slope rows of 26 radii
    write_file(root + "/a.par", medium_par);
    write_file(root + "/b.par", other_par);
    std::string table_a, table_b;
    reference(medium_par, table_a);
    reference(other_par, table_b);
    ASSERT_EQ(table_a.size(), 64u + 32u * medium_nodes);
    ASSERT_EQ(table_b.size(), 64u + 32u * 101u * 26u);

    child a = start(root, "a.par", 2);
    child b = start(root, "b.par", 2);
    const std::string out_a = drain(a.out), err_a = drain(a.err);
    const std::string out_b = drain(b.out), err_b = drain(b.err);
    EXPECT_EQ(wait_for(a.pid, 120), 0) << err_a;
    EXPECT_EQ(wait_for(b.pid, 120), 0) << err_b;
    for (const std::string* out : {&out_a, &out_b}) {
        const std::string end = "Table written in tarvolin.tab\n";
        ASSERT_GE(out->size(), end.size());
        EXPECT_EQ(out->substr(out->size() - end.size()), end);
    }
    const std::string table = read_file(table_path());
    EXPECT_TRUE(table == table_a || table == table_b) << "the table is neither run's complete table";
    EXPECT_EQ(records_off_their_grid(table), 0);
    EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{});
}

// While a run goes, whoever loads the table gets the previous complete table,
// and once the run is done the new complete one: never a table in the making.
TEST_F(TableFile, AReaderSeesOnlyWholeTables) {
    std::string before, after;
    reference(small_par, before);
    reference(medium_par, after);
    write_file(table_path(), before);
    write_file(root + "/p.par", medium_par);

    child c = start(root, "p.par", 2);
    int64_t loads = 0, loads_of_before = 0, loads_of_after = 0, others = 0;
    std::string out, err;
    testing::internal::CaptureStdout();  // read_bin's line for each load
    for (bool running = true; running;) {
        running = read_some(c.out, out, 0);
        read_some(c.err, err, 0);
        std::vector<table_record> t;
        const int n = read_bin_path(table_path().c_str(), t);
        const std::string bytes = bytes_of(t);
        loads++;
        if (n == 57 && bytes == before) loads_of_before++;
        else if (n == 2 + medium_nodes && bytes == after) loads_of_after++;
        else others++;
    }
    testing::internal::GetCapturedStdout();
    close(c.out);
    err += drain(c.err);
    EXPECT_EQ(wait_for(c.pid, 60), 0) << err;
    EXPECT_EQ(others, 0) << "of " << loads << " loads";
    EXPECT_GT(loads_of_before, 0) << "no load while the run went";
    EXPECT_TRUE(read_file(table_path()) == after);
}

// SIGKILL cannot be handled: the table being written stays behind under its
// unique temporary name, and the previous table is untouched.
TEST_F(TableFile, SigkillLeavesThePreviousTable) {
    write_file(table_path(), earlier_table);
    write_file(root + "/p.par", large_par);
    child c = start(root, "p.par", 2);
    std::string out;
    while (out.find('\r') == std::string::npos && read_some(c.out, out, 60000)) {}
    ASSERT_NE(out.find('\r'), std::string::npos) << "no progress line";
    kill(c.pid, SIGKILL);
    EXPECT_EQ(wait_for(c.pid, 60), 128 + SIGKILL);
    drain(c.out);
    drain(c.err);
    EXPECT_EQ(read_file(table_path()), earlier_table);
    const std::vector<std::string> left = beside_the_table(table_dir());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].size(), std::string("tarvolin.tab.XXXXXX").size()) << left[0];
    EXPECT_NE(left[0], "tarvolin.tab.partial");
}

// A run started with standard descriptors closed writes its table as any
// other: no console line lands in it.
TEST_F(TableFile, ClosedStandardDescriptors) {
    // A parameter line overridden, so that the run has a warning to write.
    const std::string par_text = "9 9 9\n" + std::string(small_par);
    const std::string warning = "WARNING: parameter file p.par: line 2 sets alpha_min again (first set on line 1); "
                                "the last line wins\n"
                                "WARNING: parameter file p.par: line 2 sets alpha_max again (first set on line 1); "
                                "the last line wins\n"
                                "WARNING: parameter file p.par: line 2 sets alpha_step again (first set on line 1); "
                                "the last line wins\n";
    std::string expected_table;
    const run_result ref = reference(par_text, expected_table);
    ASSERT_EQ(ref.status, 0);
    ASSERT_EQ(ref.err, warning);
    write_file(root + "/p.par", par_text);
    struct closed_case {
        const char* what;
        stream_to out, err;
    };
    for (const closed_case& k : {closed_case{"standard output closed", stream_to::closed, stream_to::pipe},
                                 closed_case{"standard error closed", stream_to::pipe, stream_to::closed},
                                 closed_case{"all three closed", stream_to::closed, stream_to::closed}}) {
        SCOPED_TRACE(k.what);
        unlink(table_path().c_str());
        child c = start(root, "p.par", 2, k.out, k.err);
        const std::string out = drain(c.out), err = drain(c.err);
        EXPECT_EQ(wait_for(c.pid, 60), 0);
        if (k.err == stream_to::pipe) {
            EXPECT_EQ(err, warning);
        }
        if (k.out == stream_to::pipe) {
            const std::string end = "Table written in tarvolin.tab\n";
            EXPECT_EQ(out.compare(0, 32, "Hello - welcome to tarvolin_tab\n"), 0) << out;
            ASSERT_GE(out.size(), end.size());
            EXPECT_EQ(out.substr(out.size() - end.size()), end);
        }
        EXPECT_TRUE(read_file(table_path()) == expected_table);
        EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{});
    }
}

// Standard output that cannot be written: the table is still completed and put
// in place, then the failure is reported with status 1.
TEST_F(TableFile, UnwritableStandardOutput) {
    std::string expected_table;
    reference(small_par, expected_table);
    write_file(root + "/p.par", small_par);
    child c = start(root, "p.par", 2, stream_to::dev_full, stream_to::pipe);
    const std::string err = drain(c.err);
    EXPECT_EQ(wait_for(c.pid, 60), 1);
    EXPECT_EQ(err, "ERROR: cannot write standard output: No space left on device\n");
    EXPECT_TRUE(read_file(table_path()) == expected_table);
    EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{});
}

// A FIFO at the table path would hold the run in its first write (or take the
// table and lose it): it is refused before anything is written, and stays.
TEST_F(TableFile, FifoAtTheTablePathIsRefused) {
    ASSERT_EQ(mkfifo(table_path().c_str(), 0644), 0);
    write_file(root + "/p.par", large_par);
    child c = start(root, "p.par", 2);
    const std::string out = drain(c.out), err = drain(c.err);
    const int status = wait_for(c.pid, 60);
    if (status < 0) kill_and_wait(c.pid);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "ERROR: cannot create table file " + table_path() + ": it is a FIFO, not a regular file\n");
    EXPECT_EQ(out, "Hello - welcome to tarvolin_tab\nThe output database will be written to\n  " + table_path() + "\n");
    struct stat st {};
    ASSERT_EQ(lstat(table_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{});
}

// A symbolic link at the table path: the table replaces the file it points
// to, and the link stays. A run that ends early keeps its partial table beside
// that file.
TEST_F(TableFile, SymbolicLinkReplacesItsTarget) {
    ASSERT_EQ(mkdir((root + "/store").c_str(), 0755), 0);
    const std::string target = root + "/store/real.tab";
    write_file(target, earlier_table);
    ASSERT_EQ(symlink("../store/real.tab", table_path().c_str()), 0);
    std::string expected_table;
    reference(small_par, expected_table);
    write_file(root + "/p.par", small_par);

    // A file-size limit cuts the one write of the table: 29 whole records.
    const run_result cut = run_program({"/usr/bin/prlimit", "--fsize=1000", "--", tab_bin, "p.par"}, root,
                                       {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "ERROR: cannot write table file " + table_path() + ": File too large; 29 of 55 node records "
                       "written to " + target + ".partial\n");
    EXPECT_EQ(read_file(target), earlier_table);
    EXPECT_EQ(read_file(target + ".partial"), expected_table.substr(0, 64 + 29 * 32));
    ASSERT_EQ(unlink((target + ".partial").c_str()), 0);

    const run_result r = run_program({tab_bin, "p.par"}, root, {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(target) == expected_table);
    char link[256] = "";
    ASSERT_GT(readlink(table_path().c_str(), link, sizeof link - 1), 0) << "the link was replaced";
    EXPECT_STREQ(link, "../store/real.tab");
    EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{});
    EXPECT_EQ(beside_the_table(root + "/store"), std::vector<std::string>{});
    EXPECT_FALSE(is_file(root + "/store/tarvolin.tab.partial"));
}

// A run that commits its table removes the partial table an earlier run of
// the same table left (once the complete table is in place, it only misleads),
// and nothing else: not a file of that name that is not a partial table, not
// a symbolic link, and not a partial table written after the run began (a run
// of the same table still going may have kept it).
TEST_F(TableFile, AnEarlierPartialTableGoesWhenTheTableIsCommitted) {
    std::string expected_table;
    reference(small_par, expected_table);
    write_file(root + "/p.par", small_par);
    const std::string partial = table_path() + ".partial";
    struct partial_case {
        const char* what;
        std::function<void()> make;  // puts something at the partial path
        bool removed;
    };
    const partial_case cases[] = {
        {"an earlier run's partial table",
         [&] {
             const run_result cut = run_program({"/usr/bin/prlimit", "--fsize=1000", "--", tab_bin, "p.par"}, root,
                                                {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"});
             ASSERT_EQ(cut.status, 1) << cut.err;
             ASSERT_EQ(read_file(partial).size(), 64u + 29u * 32u);
         },
         true},
        {"a partial table cut back to nothing", [&] { write_file(partial, ""); }, true},
        {"a text file", [&] { write_file(partial, "notes\n"); }, false},
        {"a symbolic link to a partial table",
         [&] {
             write_file(root + "/elsewhere.partial", expected_table.substr(0, 64 + 32));
             ASSERT_EQ(symlink("../elsewhere.partial", partial.c_str()), 0);
         },
         false},
        {"a partial table written after the run began",
         [&] {
             write_file(partial, expected_table.substr(0, 64 + 3 * 32));
             const timespec later[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, partial.c_str(), later, AT_SYMLINK_NOFOLLOW), 0);
         },
         false},
    };
    for (const partial_case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(table_path().c_str());
        c.make();
        if (HasFatalFailure()) return;
        const std::string before = read_file(partial);
        const run_result r = run_program({tab_bin, "p.par"}, root, {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(table_path()) == expected_table);
        EXPECT_EQ(is_file(partial), !c.removed);
        if (!c.removed) {
            EXPECT_TRUE(read_file(partial) == before);
            unlink(partial.c_str());
        }
        EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{});
    }
}

// Where the partial name cannot be taken (here a directory holds it), the
// records stay under the temporary name, and the last message names it.
TEST_F(TableFile, PartialNameThatCannotBeTakenKeepsTheRecordsUnderTheirOwn) {
    std::string expected_table;
    reference(small_par, expected_table);
    write_file(root + "/p.par", small_par);
    ASSERT_EQ(mkdir((table_path() + ".partial").c_str(), 0755), 0);
    const run_result cut = run_program({"/usr/bin/prlimit", "--fsize=1000", "--", tab_bin, "p.par"}, root,
                                       {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"});
    EXPECT_EQ(cut.status, 1);
    const std::string head = "ERROR: cannot write table file " + table_path() + ": File too large; 29 of 55 node "
                             "records written to ";
    ASSERT_EQ(cut.err.compare(0, head.size(), head), 0) << cut.err;
    ASSERT_EQ(cut.err.back(), '\n');
    const std::string kept = cut.err.substr(head.size(), cut.err.size() - head.size() - 1);
    // The temporary name, tarvolin.tab.XXXXXX.
    EXPECT_EQ(kept.compare(0, table_path().size() + 1, table_path() + "."), 0) << kept;
    EXPECT_EQ(kept.size(), table_path().size() + 7) << kept;
    EXPECT_TRUE(read_file(kept) == expected_table.substr(0, 64 + 29 * 32));
    struct stat st {};
    ASSERT_EQ(lstat((table_path() + ".partial").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Another user's table in a sticky directory (as /tmp is) may be writable,
// but only its owner may replace it, and the rename at the end would fail:
// the run is refused before it computes anything. The scene is made as root
// and the generator run as a second unprivileged user.
TEST_F(TableFile, AnotherUsersTableInAStickyDirectoryIsRefusedAtOnce) {
    constexpr uid_t owner = 65534, runner = 65533;  // nobody, and a user of no name
    std::string why;
    if (!can_run_as(runner, runner, tab_bin, why)) GTEST_SKIP() << why;
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(table_dir().c_str(), 01777), 0);
    write_file(table_path(), earlier_table);
    ASSERT_EQ(chown(table_path().c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(table_path().c_str(), 0666), 0);
    write_file(root + "/p.par", small_par);
    const run_result r = run_program({tab_bin, "p.par"}, root, {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"},
                                     as_user(runner, runner));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: cannot create table file " + table_path() + ": it belongs to another user (uid 65534) "
                     "and " + table_dir() + " is a sticky directory, where only its owner may replace it\n");
    EXPECT_EQ(r.out, "Hello - welcome to tarvolin_tab\nThe output database will be written to\n  " + table_path() + "\n");
    EXPECT_EQ(read_file(table_path()), earlier_table);
    EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{});
}

// A table larger than the free space of its file system is refused before a
// node is computed, naming both sizes; one that fits is written. The file
// system is a tmpfs of 1 MiB, mounted for the run alone.
TEST_F(TableFile, TableLargerThanTheFreeSpaceIsRefusedAtOnce) {
    std::string why;
    if (!can_mount_small_tmpfs(why)) GTEST_SKIP() << why;
    constexpr size_t tmpfs_bytes = 1 << 20;
    struct space_case {
        const char* par;
        int status;
        std::string err;
    };
    // 10001 slope rows of 4 radii: 40004 nodes, 1280192 bytes.
    const space_case cases[] = {
        {"0 1 0.0001 1 8 2\n", 1,
         "ERROR: cannot create table file " + table_path() + ": the table needs 1280192 bytes, and the file system "
         "of " + table_dir() + " has 1048576 bytes free\n"},
        {small_par, 0, ""},
    };
    for (const space_case& c : cases) {
        SCOPED_TRACE(c.par);
        write_file(root + "/p.par", c.par);
        const run_result r = run_program({tab_bin, "p.par"}, root, {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"},
                                         on_small_tmpfs(table_dir(), tmpfs_bytes));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(r.out, "Hello - welcome to tarvolin_tab\nThe output database will be written to\n  " +
                                 table_path() + "\n");
        } else {
            EXPECT_NE(r.out.find("Table written in tarvolin.tab\n"), std::string::npos) << r.out;
        }
    }
}

// A stop signal ends the run even while its write to standard output blocks
// (a pipe that nobody reads): the previous table stays, the records written
// are kept, and the report names them.
TEST_F(TableFile, StopSignalWhileStandardOutputBlocks) {
    write_file(table_path(), earlier_table);
    write_file(root + "/p.par", large_par);
    child c = start(root, "p.par", 2);
    // The pipe is full, and the writer blocked, once it holds more than half
    // its capacity and stops growing (lines of 60 bytes do not fill its pages
    // to the last byte).
    const int capacity = fcntl(c.out, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    int held = 0, last = -1, still_ms = 0;
    for (int waited = 0; waited < 60000 && still_ms < 300; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ioctl(c.out, FIONREAD, &held);
        still_ms = held == last && held > capacity / 2 ? still_ms + 10 : 0;
        last = held;
    }
    ASSERT_GE(still_ms, 300) << "the run never filled its output: " << held << " bytes";
    ASSERT_EQ(wait_for(c.pid, 0), -1) << "the run ended by itself";
    kill(c.pid, SIGTERM);
    // "About a second": the generous bound only tells a run that ends from
    // one that hangs.
    const int status = wait_for(c.pid, 20);
    if (status < 0) kill_and_wait(c.pid);
    ASSERT_EQ(status, 128 + SIGTERM) << "the stop signal was not honoured while the write blocked";
    const std::string out = drain(c.out), err = drain(c.err);

    long long written = -1;
    ASSERT_EQ(std::sscanf(err.c_str(), "Interrupted by SIGTERM: %lld of", &written), 1) << err;
    EXPECT_EQ(err, strprintf("Interrupted by SIGTERM: %lld of %lld node records written to %s.partial\n", written,
                       static_cast<long long>(large_nodes), table_path().c_str()));
    // Every record written has its progress line, but for the one whose
    // line the signal cut short.
    const long long shown = static_cast<long long>(count_of(out, '\r'));
    EXPECT_TRUE(shown == written || shown == written - 1) << shown << " progress lines, " << written << " records";
    EXPECT_EQ(read_file(table_path()), earlier_table);
    const std::string partial = read_file(table_path() + ".partial");
    EXPECT_EQ(partial.size(), 64 + 32 * static_cast<size_t>(written));
    EXPECT_EQ(records_off_their_grid(partial), 0);
    EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{"tarvolin.tab.partial"});
}

// Each record's progress line comes as soon as its node is done, not in
// bursts: on one thread, read from a pipe, the first line arrives while
// nearly all of the run is still to come.
TEST_F(TableFile, ProgressLinesComeWhileTheRunGoes) {
    write_file(root + "/p.par", "0 1 0.25 0.01 100 1.1\n");  // 5 slope rows of 97 radii
    constexpr size_t nodes = 5 * 97;
    child c = start(root, "p.par", 1);
    std::string out;
    size_t at_first_line = 0;
    int reads_with_progress = 0;
    for (;;) {
        const size_t before = count_of(out, '\r');
        if (!read_some(c.out, out, 60000)) break;
        const size_t now = count_of(out, '\r');
        if (now > before) {
            reads_with_progress++;
            if (before == 0) at_first_line = now;
        }
    }
    const std::string err = drain(c.err);
    close(c.out);
    EXPECT_EQ(wait_for(c.pid, 60), 0) << err;
    ASSERT_EQ(count_of(out, '\r'), nodes);
    EXPECT_LT(at_first_line, nodes / 10) << "the first progress line came with " << at_first_line << " others";
    EXPECT_GT(reads_with_progress, 10) << "the progress lines came in bursts";
}

// The unit itself: a table that is neither committed nor kept leaves nothing
// behind, a committed one gets the mode a new file gets, and what stands at
// the path is refused by kind.
TEST_F(TableFile, UnitTemporaryCommitAndRefusals) {
    const table_record r{1.0, 2.0, 3.0, 4.0};
    {
        table_file t;
        std::string error;
        ASSERT_TRUE(table_file::create(table_path(), t, error)) << error;
        EXPECT_TRUE(t.write(r));
        ASSERT_EQ(beside_the_table(table_dir()).size(), 1u);
    }
    EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{}) << "the temporary file was left";
    EXPECT_FALSE(is_file(table_path()));

    const mode_t old_mask = umask(027);
    {
        table_file t;
        std::string error;
        ASSERT_TRUE(table_file::create(table_path(), t, error)) << error;
        EXPECT_TRUE(t.write(r) && t.write(r));
        EXPECT_EQ(t.records(), 2);
        ASSERT_TRUE(t.commit()) << t.error_text();
    }
    umask(old_mask);
    EXPECT_EQ(read_file(table_path()), bytes_of({r, r}));
    struct stat st {};
    ASSERT_EQ(stat(table_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(beside_the_table(table_dir()), std::vector<std::string>{});

    // Kept as partial: the whole records written, nothing torn.
    {
        table_file t;
        std::string error;
        ASSERT_TRUE(table_file::create(table_path(), t, error)) << error;
        for (int i = 0; i < 5; i++) t.write(r);
        EXPECT_EQ(t.keep_partial(error), 3) << error;
        EXPECT_EQ(t.partial_path(), table_path() + ".partial");
    }
    EXPECT_EQ(read_file(table_path() + ".partial"), bytes_of({r, r, r, r, r}));
    EXPECT_EQ(read_file(table_path()), bytes_of({r, r}));

    struct refusal {
        const char* what;
        std::string path;
        std::string expected;
    };
    ASSERT_EQ(mkdir((root + "/adir").c_str(), 0755), 0);
    for (const refusal& c : {refusal{"a directory", root + "/adir", "it is a directory, not a regular file"},
                             refusal{"a character device", "/dev/null", "it is a character device, not a regular file"},
                             refusal{"no such directory", root + "/none/t.tab", "No such file or directory"}}) {
        SCOPED_TRACE(c.what);
        table_file t;
        std::string error;
        EXPECT_FALSE(table_file::create(c.path, t, error));
        EXPECT_EQ(error, "cannot create table file " + c.path + ": " + c.expected);
    }
}
