// tarvolin_accurate as a whole program: the real binary in a temporary
// directory, beside the real tarvolin_tab on the same parameter files.
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gnfw.h"
#include "read_bin.h"
#include "support.h"
#include "vector_math.h"

using namespace tarvolin;

namespace {

const char usage_text[] =
    "Usage: tarvolin_accurate [-o FILE] PARAMETER_FILE\n"
    "  Writes the table of PARAMETER_FILE's grid (the grid of tarvolin_tab, node for node)\n"
    "  with kappa and mass of the true gNFW profile, to a relative error of 1e-12.\n"
    "  -o FILE     the table to write (default $TARVOLIN_DIR/table_src/tarvolin_accurate.tab)\n"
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
// and one at the end, nothing per node.
TEST_F(accurate, LogOutputIsOneLineAtTheStartAndOneAtTheEnd) {
    write_file(dir + "/grid.par", "# the example grid\n0 1 0.1 0.01 100 10\n");
    const run_result r = run({"grid.par"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string path = accurate_path();
    EXPECT_TRUE(matches("tarvolin_accurate: 55 nodes (11 slopes x 5 radii) to " + path + " on 2 threads\n"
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
    EXPECT_TRUE(matches("tarvolin_accurate: 55 nodes (11 slopes x 5 radii) to " + path + " on 2 threads\n"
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

// Nor on the vector math's path: every path this CPU can run writes the same
// bytes; a setting it cannot run, or does not know, is named on standard
// error and the portable path writes them.
TEST_F(accurate, SameBytesOnEveryMathPath) {
    write_file(dir + "/grid.par", "0 2.9 0.1 0.001 1000 1.4\n");
    const run_result portable = run({"grid.par"}, {"TARVOLIN_DIR=" + dir, "TARVOLIN_MATH=portable"});
    ASSERT_EQ(portable.status, 0) << portable.err;
    EXPECT_EQ(portable.err, "");
    const std::string want = read_file(accurate_path());
    for (const char* setting : {"avx2", "avx512", "auto", "fast"}) {
        SCOPED_TRACE(setting);
        const run_result r = run({"grid.par"}, {"TARVOLIN_DIR=" + dir, std::string("TARVOLIN_MATH=") + setting});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string warning;
        select_math_path(setting, warning);
        EXPECT_EQ(r.err, warning.empty() ? "" : warning + "\n");
        if (!std::strcmp(setting, "fast")) {
            EXPECT_NE(warning, "");
        }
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
                            " on 2 threads\ntarvolin_accurate: 0 nodes written to " + accurate_path() + " in {s} s\n",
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
    EXPECT_NE(r.out.find(" to out/mine.tab on 2 threads\n"), std::string::npos) << r.out;
}

TEST_F(accurate, WithoutOutputOrTarvolinDirItRefuses) {
    write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");
    const run_result r = run({"grid.par"}, {"TARVOLIN_DIR"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: no table to write: give -o FILE, or set TARVOLIN_DIR for "
                     "$TARVOLIN_DIR/table_src/tarvolin_accurate.tab\n");
    EXPECT_FALSE(exists(accurate_path()));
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
