// tarvolin_accurate as a whole program: the real binary in a temporary
// directory, beside the real tarvolin_tab on the same parameter files.
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "read_bin.h"
#include "support.h"
#include "simd_path.h"

using namespace tarvolin;

namespace {

const char usage_text[] =
    "Usage: tarvolin_accurate [-o FILE] [--force] PARAMETER_FILE\n"
    "  Writes the table of PARAMETER_FILE's grid (the grid of tarvolin_tab, node for node)\n"
    "  with kappa and mass of the true gNFW profile, to a relative error of 1e-12.\n"
    "  -o FILE     the table to write (default $TARVOLIN_DIR/table_src/tarvolin_accurate.tab)\n"
    "  --force     replace the file there even if it is not a table (never the parameter file)\n"
    "  --help      this text\n"
    "  --version   the version\n";

// Whether `text` is `pattern` with each "{s}" standing for a duration in
// seconds, as the program prints one: digits, a point, one digit.
bool matches(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0;
    while (p < pattern.size()) {
        if (pattern.compare(p, 3, "{s}") == 0) {
            const size_t digits = t;
            while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) t++;
            if (t == digits || t + 1 >= text.size() || text[t] != '.' ||
                !std::isdigit(static_cast<unsigned char>(text[t + 1]))) {
                return false;
            }
            t += 2;
            p += 3;
        } else if (t < text.size() && text[t] == pattern[p]) {
            t++;
            p++;
        } else {
            return false;
        }
    }
    return t == text.size();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Runs `argv` in `cwd` with standard input, output and error on a new
// terminal in raw mode (so that the bytes arrive as written) and `env` added
// to the environment; what the terminal received, and the exit status.
run_result run_on_terminal(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::string>& env) {
    run_result r;
    struct termios raw;
    cfmakeraw(&raw);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return r;
    }
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) r.out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the program has ended and closed the terminal
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A scratch project directory with table_src/ and a parameter file.
class accurate : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = make_temp_dir();
        ::mkdir((dir + "/table_src").c_str(), 0700);
    }
    void TearDown() override { remove_tree(dir); }

    std::string accurate_path() const { return dir + "/table_src/tarvolin_accurate.tab"; }

    run_result run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        std::vector<std::string> argv{TARVOLIN_ACCURATE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        if (env.empty()) env = {"TARVOLIN_DIR=" + dir, "OMP_NUM_THREADS=2"};
        return run_program(argv, dir, env);
    }
};

// Headers and every node's alpha and x are the rule's, to the bit; kappa and
// mass are gnfw's at those very points. The grids: the example of the
// driver's tests, a descending one, and one of running sums and products that
// drift from the values typed.
TEST_F(accurate, SameGridAsTheRuleWithTheTrueProfile) {
    const char* grids[] = {
        "0 1 0.1 0.01 100 10",
        "2 0 -0.5 100 0.01 0.1",
        "0.05 2.95 0.7 0.001 1000 7.3",
    };
    for (const char* grid : grids) {
        SCOPED_TRACE(grid);
        write_file(dir + "/grid.par", std::string(grid) + "\n");
        const run_result rule = run_program({TARVOLIN_TAB_BIN, "grid.par"}, dir, {"TARVOLIN_DIR=" + dir});
        ASSERT_EQ(rule.status, 0) << rule.err;
        const run_result r = run({"grid.par"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string rule_bytes = read_file(dir + "/table_src/tarvolin.tab");
        const std::string bytes = read_file(accurate_path());
        ASSERT_EQ(bytes.size(), rule_bytes.size());
        EXPECT_EQ(bytes.substr(0, 64), rule_bytes.substr(0, 64)) << "headers";
        const std::vector<table_record> want = records_of(rule_bytes), got = records_of(bytes);
        ASSERT_GT(got.size(), 2u);
        for (size_t k = 2; k < got.size(); k++) {
            SCOPED_TRACE("record " + std::to_string(k));
            EXPECT_EQ(bits_of(got[k].alpha), bits_of(want[k].alpha));
            EXPECT_EQ(bits_of(got[k].x), bits_of(want[k].x));
            EXPECT_EQ(bits_of(got[k].kappa), bits_of(gnfw_kappa(want[k].x, want[k].alpha)));
            EXPECT_EQ(bits_of(got[k].mass), bits_of(gnfw_mass(want[k].x, want[k].alpha)));
        }
    }
}

// Standard output of a run that is not on a terminal: one line at the start
// and one at the end, nothing per node. (The 55 nodes are one run of 64, the
// most nodes a thread claims at once: one computing thread, whatever
// OMP_NUM_THREADS asks for.)
TEST_F(accurate, LogOutputIsOneLineAtTheStartAndOneAtTheEnd) {
    write_file(dir + "/grid.par", "# the example grid\n0 1 0.1 0.01 100 10\n");
    const run_result r = run({"grid.par"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string path = accurate_path();
    EXPECT_TRUE(matches("tarvolin_accurate: 55 nodes (11 slopes x 5 radii) to " + path + " on 1 thread\n"
                        "tarvolin_accurate: 55 nodes written to " + path + " in {s} s\n",
                        r.out))
        << r.out;
    EXPECT_EQ(read_file(path).size(), 64u + 55u * 32u);
    EXPECT_FALSE(exists(path + ".partial"));
}

// On a terminal: the start line, then the progress line rewritten in place
// (here only its last state: the grid takes well under a second), ended by a
// newline before the closing line.
TEST_F(accurate, TerminalOutputIsOneProgressLineRewrittenInPlace) {
    write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");
    const run_result r = run_on_terminal({TARVOLIN_ACCURATE_BIN, "grid.par"}, dir,
                                         {"TARVOLIN_DIR=" + dir, "OMP_NUM_THREADS=2"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string path = accurate_path();
    EXPECT_TRUE(matches("tarvolin_accurate: 55 nodes (11 slopes x 5 radii) to " + path + " on 1 thread\n"
                        "\r55 of 55 nodes (100.0%), 0.0 s left    \n"
                        "tarvolin_accurate: 55 nodes written to " + path + " in {s} s\n",
                        r.out))
        << r.out;
}

// The bytes do not depend on the number of threads.
TEST_F(accurate, SameBytesOnAnyThreadCount) {
    write_file(dir + "/grid.par", "0 2.9 0.1 0.001 1000 1.4\n");
    std::string first;
    for (const char* threads : {"1", "3", "7"}) {
        const run_result r = run({"grid.par"}, {"TARVOLIN_DIR=" + dir, std::string("OMP_NUM_THREADS=") + threads});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = read_file(accurate_path());
        EXPECT_EQ(bytes.size(), 64u + 30u * 42u * 32u);
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << threads << " threads";
    }
}

// Nor on the instruction set: every setting writes the bytes of the portable
// path, the old names (aliases) included; a setting this CPU cannot run, or
// a value not understood, is named on standard error and the portable path
// writes them.
TEST_F(accurate, SameBytesOnEverySimdPath) {
    write_file(dir + "/grid.par", "0 2.9 0.1 0.001 1000 1.4\n");
    const std::vector<std::string> none = {"TARVOLIN_DIR=" + dir, "TARVOLIN_SIMD", "TARVOLIN_POW", "TARVOLIN_MATH"};
    auto with = [&none](const std::string& setting) {
        std::vector<std::string> env = none;
        env.push_back(setting);
        return env;
    };
    const run_result portable = run({"grid.par"}, with("TARVOLIN_SIMD=portable"));
    ASSERT_EQ(portable.status, 0) << portable.err;
    EXPECT_EQ(portable.err, "");
    const std::string want = read_file(accurate_path());
    const std::string cannot = ": this CPU cannot run it; using portable\n";
    const struct {
        const char* setting;
        std::string err;
    } cases[] = {
        {"TARVOLIN_SIMD=avx2", simd_path_available(simd_path::avx2) ? "" : "tarvolin: TARVOLIN_SIMD=avx2" + cannot},
        {"TARVOLIN_SIMD=avx512",
         simd_path_available(simd_path::avx512) ? "" : "tarvolin: TARVOLIN_SIMD=avx512" + cannot},
        {"TARVOLIN_SIMD=auto", ""},
        {"TARVOLIN_SIMD=fast",
         "tarvolin: TARVOLIN_SIMD=fast is not one of portable, avx2, avx512, auto; using portable\n"},
        {"TARVOLIN_MATH=avx2", simd_path_available(simd_path::avx2) ? "" : "tarvolin: TARVOLIN_MATH=avx2" + cannot},
        {"TARVOLIN_POW=libm", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const run_result r = run({"grid.par"}, with(c.setting));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(read_file(accurate_path()) == want);
    }
}

// A grid without nodes: the two headers, with the generator's warning.
TEST_F(accurate, GridWithoutNodesIsWarnedAbout) {
    write_file(dir + "/grid.par", "0 1 0.1 1 0.5 10\n");
    const run_result r = run({"grid.par"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "WARNING: parameter file grid.par: x_min 1, x_max 0.5 and x_factor 10 give 0 radius nodes in a "
                     "row; the table holds its two headers only\n");
    EXPECT_TRUE(matches("tarvolin_accurate: 0 nodes (11 slopes x 0 radii) to " + accurate_path() +
                            " on 1 thread\ntarvolin_accurate: 0 nodes written to " + accurate_path() + " in {s} s\n",
                        r.out))
        << r.out;
    const std::string bytes = read_file(accurate_path());
    ASSERT_EQ(bytes.size(), 64u);
    const std::vector<table_record> h = records_of(bytes);
    EXPECT_EQ(h[0].x, 11.0);
    EXPECT_EQ(h[1].x, 0.0);
}

TEST_F(accurate, OutputOptionNamesTheTable) {
    write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");
    ::mkdir((dir + "/out").c_str(), 0700);
    // Relative to the working directory; TARVOLIN_DIR is not needed then.
    const run_result r = run({"-o", "out/mine.tab", "grid.par"}, {"TARVOLIN_DIR", "OMP_NUM_THREADS=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/out/mine.tab").size(), 64u + 55u * 32u);
    EXPECT_FALSE(exists(accurate_path()));
    EXPECT_NE(r.out.find(" to out/mine.tab on 1 thread\n"), std::string::npos) << r.out;
}

// An empty TARVOLIN_DIR counts as unset: it would put the table at the root.
TEST_F(accurate, WithoutOutputOrTarvolinDirItRefuses) {
    write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");
    struct {
        const char* variable;  // as run_program takes it: unset, or set to ""
        const char* why;
    } cases[] = {{"TARVOLIN_DIR", ""}, {"TARVOLIN_DIR=", "TARVOLIN_DIR is empty; "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const run_result r = run({"grid.par"}, {c.variable});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("ERROR: no table to write: ") + c.why +
                             "give -o FILE, or set TARVOLIN_DIR for $TARVOLIN_DIR/table_src/tarvolin_accurate.tab\n");
        EXPECT_FALSE(exists(accurate_path()));
    }
}

TEST_F(accurate, BadCommandLines) {
    struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{}, "no parameter file given"},
        {{"a.par", "b.par"}, "only one parameter file may be given"},
        {{"-x", "a.par"}, "unknown option -x"},
        {{"--out", "a.par"}, "unknown option --out"},
        {{"a.par", "-o"}, "-o needs a file name"},
        {{"-o", "", "a.par"}, "-o needs a file name, not an empty one"},
    };
    for (const auto& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.why;
        EXPECT_EQ(r.out, "") << c.why;
        EXPECT_EQ(r.err, std::string("tarvolin_accurate: ") + c.why + "\n" + usage_text);
    }
    EXPECT_FALSE(exists(accurate_path()));
}

TEST_F(accurate, HelpAndVersion) {
    for (const char* help : {"--help", "-h"}) {
        const run_result r = run({help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.err, "");
    }
    const run_result v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "tarvolin_accurate " TARVOLIN_VERSION "\n");
    EXPECT_EQ(v.err, "");
    // Text that cannot be written is no success.
    for (const char* option : {"--help", "--version"}) {
        const run_result r = run_program(
            {"/bin/sh", "-c", std::string("exec \"") + TARVOLIN_ACCURATE_BIN + "\" " + option + " > /dev/full"}, dir);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "ERROR: cannot write standard output: No space left on device\n") << option;
    }
}

// The table never replaces the parameter file (by its name or another name
// of the same file), and replaces an existing file that is not a whole table
// only with --force: a mistyped -o must not turn notes into a table.
TEST_F(accurate, OnlyATableIsReplacedUnlessForced) {
    write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");
    ASSERT_EQ(::link((dir + "/grid.par").c_str(), (dir + "/same.par").c_str()), 0);
    const std::string other_table = bytes_of(table_of(grid_axes{{0.0, 2, 1.0}, {1.0, 3, 2.0}}, [](double, double) {
        return std::make_pair(1.0, 2.0);
    }));
    const auto not_a_table = [](const std::string& path, size_t bytes) {
        return strprintf("ERROR: cannot create table file %s: it is not a table (%zu bytes that are not the headers "
                         "and node records of one); give --force to replace it\n", path.c_str(), bytes);
    };
    const std::string is_the_parameters = ": it is the parameter file grid.par, which the table would replace\n";
    const std::string default_path = accurate_path();
    struct output_case {
        const char* what;
        std::string output;    // the file at stake
        std::optional<std::string> before;  // what it holds before the run (none: left as it is)
        std::vector<std::string> args;
        std::string err;       // empty: the table is written
    };
    const output_case cases[] = {
        {"the parameter file", "grid.par", std::nullopt, {"-o", "grid.par", "grid.par"},
         "ERROR: cannot create table file grid.par" + is_the_parameters},
        {"the parameter file, with --force", "grid.par", std::nullopt, {"--force", "-o", "grid.par", "grid.par"},
         "ERROR: cannot create table file grid.par" + is_the_parameters},
        {"another name of the parameter file", "same.par", std::nullopt, {"-o", "same.par", "grid.par"},
         "ERROR: cannot create table file same.par" + is_the_parameters},
        {"a text file", "out.tab", "notes\n", {"-o", "out.tab", "grid.par"}, not_a_table("out.tab", 6)},
        {"a text file at the default path", default_path, "notes\n", {"grid.par"}, not_a_table(default_path, 6)},
        {"a table cut short", "out.tab", other_table.substr(0, 224), {"-o", "out.tab", "grid.par"},
         not_a_table("out.tab", 224)},
        {"a text file, with --force", "out.tab", "notes\n", {"-o", "out.tab", "--force", "grid.par"}, ""},
        {"an empty file", "out.tab", "", {"-o", "out.tab", "grid.par"}, ""},
        {"a table of another grid", "out.tab", other_table, {"-o", "out.tab", "grid.par"}, ""},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.output[0] == '/' ? c.output : dir + "/" + c.output;
        if (c.before) write_file(path, *c.before);
        const std::string before = read_file(path);
        const run_result r = run(c.args);
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(path).size(), 64u + 55u * 32u);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(read_file(path) == before) << "the file was changed";
        }
        EXPECT_EQ(read_file(dir + "/grid.par"), "0 1 0.1 0.01 100 10\n");
    }
}

// Names the file system takes (up to 255 bytes here) are tables' names too:
// the temporary and partial names fit beside them, a run cut short keeps its
// records under the partial name its message gives, and the next complete run
// removes that partial table.
TEST_F(accurate, LongestNamesKeepTheirPartialTables) {
    write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");
    ::mkdir((dir + "/out").c_str(), 0700);
    const long longest = pathconf((dir + "/out").c_str(), _PC_NAME_MAX);
    if (longest != 255) GTEST_SKIP() << "the names here are for a file system of 255-byte names, not " << longest;
    for (const size_t length : {size_t{248}, size_t{249}, size_t{255}}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string name(length, static_cast<char>('a' + length % 26));
        const std::string output = "out/" + name;
        // The file-size limit cuts the table after 29 node records.
        const run_result cut = run_program({"/usr/bin/prlimit", "--fsize=1000", "--", TARVOLIN_ACCURATE_BIN, "-o",
                                            output, "grid.par"}, dir, {"TARVOLIN_DIR=" + dir, "OMP_NUM_THREADS=2"});
        EXPECT_EQ(cut.status, 1);
        const std::string head = "ERROR: cannot write table file " + output + ": File too large; 29 of 55 node "
                                 "records written to out/";
        ASSERT_EQ(cut.err.compare(0, head.size(), head), 0) << cut.err;
        const std::string partial = cut.err.substr(head.size(), cut.err.size() - head.size() - 1);
        // The start of the name, a fingerprint of all of it, ".partial": 255 bytes.
        EXPECT_EQ(partial.size(), 255u) << partial;
        EXPECT_EQ(partial.compare(0, 238, name, 0, 238), 0) << partial;
        EXPECT_EQ(partial.compare(partial.size() - 8, 8, ".partial"), 0) << partial;
        EXPECT_EQ(read_file(dir + "/out/" + partial).size(), 64u + 29u * 32u);

        const run_result r = run({"-o", output, "grid.par"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir + "/" + output).size(), 64u + 55u * 32u);
        EXPECT_FALSE(exists(dir + "/out/" + partial)) << "the earlier partial table stayed";
        ASSERT_EQ(::unlink((dir + "/" + output).c_str()), 0);
        EXPECT_EQ(::rmdir((dir + "/out").c_str()), 0) << "something else was left beside the table";
        ::mkdir((dir + "/out").c_str(), 0700);
    }
}

// Another user's table in a sticky directory is refused before anything is
// computed (see table_file_test for tarvolin_tab).
TEST_F(accurate, AnotherUsersTableInAStickyDirectoryIsRefusedAtOnce) {
    std::string why;
    if (!can_run_as(65533, 65533, TARVOLIN_ACCURATE_BIN, why)) GTEST_SKIP() << why;
    write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir + "/table_src").c_str(), 01777), 0);
    const std::string table = bytes_of(table_of(grid_axes{{0.0, 1, 1.0}, {1.0, 1, 2.0}}, [](double, double) {
        return std::make_pair(1.0, 2.0);
    }));
    write_file(accurate_path(), table);
    ASSERT_EQ(::chown(accurate_path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(accurate_path().c_str(), 0666), 0);
    const run_result r = run_program({TARVOLIN_ACCURATE_BIN, "grid.par"}, dir,
                                     {"TARVOLIN_DIR=" + dir, "OMP_NUM_THREADS=2"}, as_user(65533, 65533));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: cannot create table file " + accurate_path() + ": it belongs to another user (uid "
                     "65534) and " + dir + "/table_src is a sticky directory, where only its owner may replace it\n");
    EXPECT_TRUE(read_file(accurate_path()) == table);
}

// A stop signal ends the run at once (its nodes take microseconds, and the
// writer looks at the stop between them): the earlier table stays, the whole
// records written are kept, and the status is the signal's.
TEST_F(accurate, StopSignalKeepsThePartialTable) {
    write_file(dir + "/grid.par", "0 2.9 0.003 0.001 1000 1.0193734859\n");  // 967 slopes x 721 radii
    constexpr long long total = 967LL * 721;
    const std::string earlier = bytes_of(table_of(grid_axes{{0.0, 1, 1.0}, {1.0, 2, 2.0}}, [](double, double) {
        return std::make_pair(1.0, 2.0);
    }));
    write_file(dir + "/out.tab", earlier);
    bool sent = false;
    const output_watcher watch = [&](pid_t pid, const run_result& so_far) {
        if (!sent && so_far.out.find(" threads\n") != std::string::npos) {
            kill(pid, SIGTERM);
            sent = true;
        }
        return watch_step{};
    };
    const run_result r = run_program({TARVOLIN_ACCURATE_BIN, "-o", "out.tab", "grid.par"}, dir,
                                     {"TARVOLIN_DIR=" + dir, "OMP_NUM_THREADS=2"}, default_signal_dispositions, watch);
    ASSERT_TRUE(sent) << r.out;
    EXPECT_EQ(r.status, 128 + SIGTERM);
    long long written = -1;
    ASSERT_EQ(std::sscanf(r.err.c_str(), "Interrupted by SIGTERM: %lld of", &written), 1) << r.err;
    EXPECT_EQ(r.err, strprintf("Interrupted by SIGTERM: %lld of %lld node records written to out.tab.partial\n",
                               written, total));
    EXPECT_LT(written, total);
    EXPECT_EQ(read_file(dir + "/out.tab.partial").size(), 64 + 32 * static_cast<size_t>(written));
    EXPECT_TRUE(read_file(dir + "/out.tab") == earlier);
}

// A refused run leaves an earlier table as it was.
TEST_F(accurate, RefusalsLeaveAnEarlierTableUntouched) {
    write_file(accurate_path(), "earlier table");
    struct {
        const char* parameters;  // nullptr: no parameter file
        const char* err;
    } cases[] = {
        {nullptr, "ERROR: cannot open parameter file grid.par: No such file or directory\n"},
        {"0 1 0.1 0.01 100\n",
         "ERROR: parameter file grid.par does not supply x_factor (each line gives up to six numbers: alpha_min "
         "alpha_max alpha_step x_min x_max x_factor)\n"},
    };
    for (const auto& c : cases) {
        ::unlink((dir + "/grid.par").c_str());
        if (c.parameters) write_file(dir + "/grid.par", c.parameters);
        const run_result r = run({"grid.par"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(accurate_path()), "earlier table");
    }
}

}  // namespace
