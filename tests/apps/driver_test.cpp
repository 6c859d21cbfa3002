// The generator as a whole program: the real binary run in a temporary
// directory, checked by its exit status, the exact bytes of standard output and
// standard error, and the exact bytes of the table it writes. Node values are
// checked against the profile routines called here, in this process.
#include <cmath>
#include <future>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e_nfwg.h"
#include "read_bin.h"
#include "support.h"

using namespace tarvolin;

namespace {

const double inf = std::numeric_limits<double>::infinity();

using parameters = grid_parameters;

// A parameter line that reads back as exactly these six doubles.
std::string parameter_line(const parameters& p) {
    return strprintf("%.17g %.17g %.17g %.17g %.17g %.17g\n", p.alpha_min, p.alpha_max, p.alpha_step, p.x_min,
                     p.x_max, p.x_factor);
}

// The slope and radius of every node in table order, walked as the table
// defines them.
std::vector<table_record> grid_nodes(const parameters& p, int64_t n_alpha, int64_t n_x) {
    return walked_nodes(axes_of(p, grid_size{n_alpha, n_x, 0}));
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << "mkdir " << path << ": " << std::strerror(errno);
}

// Every test gets a fresh directory holding the parameter files, with
// table_src under it serving as TARVOLIN_DIR's table directory.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        root = make_temp_dir();
        make_dir(root + "/table_src");
    }
    void TearDown() override { remove_tree(root); }

    std::string table_path() const { return root + "/table_src/tarvolin.tab"; }

    // Runs the binary in `root` with TARVOLIN_DIR = root on two threads, unless
    // `env` says otherwise (later entries win).
    run_result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
        std::vector<std::string> argv = {TARVOLIN_TAB_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> full_env = {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"};
        full_env.insert(full_env.end(), env.begin(), env.end());
        return run_program(argv, root, full_env);
    }

    run_result run_with(const std::string& par_text, const std::vector<std::string>& env = {}) const {
        write_file(root + "/grid.par", par_text);
        return run({"grid.par"}, env);
    }

    // The same with the file-size limit lowered to `bytes` for the run (SIGXFSZ
    // left at its default action).
    run_result run_limited(long long bytes, const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/usr/bin/prlimit", strprintf("--fsize=%lld", bytes), "--", TARVOLIN_TAB_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, root, {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"});
    }

    std::string root;
};

// Warnings for a grid without nodes.
std::string empty_grid_warnings(const parameters& p, long long n_alpha, long long n_x) {
    std::string w;
    if (n_alpha <= 0) {
        w += strprintf("WARNING: parameter file grid.par: alpha_min %.17g, alpha_max %.17g and alpha_step %.17g give "
                     "%lld slope rows; the table holds its two headers only\n",
                     p.alpha_min, p.alpha_max, p.alpha_step, n_alpha);
    }
    if (n_x <= 0) {
        w += strprintf("WARNING: parameter file grid.par: x_min %.17g, x_max %.17g and x_factor %.17g give %lld "
                     "radius nodes in a row; the table holds its two headers only\n",
                     p.x_min, p.x_max, p.x_factor, n_x);
    }
    return w;
}

// Bytes that stand for a table from an earlier run.
const std::string earlier_table = std::string(100, '\x5a') + "earlier table";

}  // namespace

// The example grid: 11 slope rows of 5 radii, every byte of the console and of
// the table.
TEST_F(Driver, ExampleGridOf55Nodes) {
    const run_result r = run_with("0 1 0.1 0.01 100 10\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const parameters p{0, 1, 0.1, 0.01, 100, 10};
    const std::vector<table_record> nodes = grid_nodes(p, 11, 5);
    const std::string expected_out = console_head(table_path()) +
                                     "Input file grid.par read in OK:\n"
                                     " 0.000000 1.000000 0.100000 0.010000 100.000000 10.000000\n"
                                     "Steps in alpha: 11\n"
                                     "Steps in x: 5\n"
                                     "Total steps: 55 \n" +
                                     console_progress(nodes, p.alpha_max, p.x_max) +
                                     "\n"
                                     "Total steps = 55\n"
                                     "Alpha count = 11\n"
                                     "xcount = 5\n"
                                     "Table written in tarvolin.tab\n";
    EXPECT_EQ(r.out, expected_out);
    EXPECT_NE(r.out.find("Progress : alpha 0.300000/1.000000  x 0.010000/100.000000\r"), std::string::npos);
    EXPECT_NE(r.out.find("Progress : alpha 1.000000/1.000000  x 100.000000/100.000000\r\n"), std::string::npos);

    const std::string bytes = read_file(table_path());
    ASSERT_EQ(bytes.size(), 1824u);
    const std::vector<table_record> t = records_of(bytes);
    expect_same_record({0.0, 11.0, 0.1, 0.0}, t[0], "slope-axis header");
    expect_same_record({0.01, 5.0, 10.0, 0.0}, t[1], "radius-axis header");
    EXPECT_EQ(bytes.substr(24, 8), std::string(8, '\0'));
    EXPECT_EQ(bytes.substr(56, 8), std::string(8, '\0'));

    const double radii[5] = {0.01, 0.1, 1.0, 10.0, 100.0};
    for (int i = 0; i < 11; i++) {
        for (int j = 0; j < 5; j++) {
            const size_t k = static_cast<size_t>(i * 5 + j);
            const std::string what = strprintf("node (%d, %d)", i, j);
            expect_same_double(radii[j], table_node(t, i, j).x, what + " radius");
            expect_same_record(computed_node(nodes[k].alpha, nodes[k].x), table_node(t, i, j), what);
        }
    }
    expect_same_double(0x1.3333333333334p-2, table_node(t, 3, 0).alpha, "row 3 slope 0.30000000000000004");
    expect_same_double(0x1.fffffffffffffp-1, table_node(t, 10, 0).alpha, "row 10 slope 0.9999999999999999");
    for (int j = 0; j < 5; j++) expect_same_double(0.0, table_node(t, 0, j).alpha, "row 0 slope");
}

// Nodes are computed on several threads; nothing the run produces may depend on
// how many.
TEST_F(Driver, OutputDoesNotDependOnTheThreadCount) {
    write_file(root + "/grid.par", "0 1 0.1 0.01 100 10\n");
    const run_result one = run({"grid.par"}, {"OMP_NUM_THREADS=1"});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string one_table = read_file(table_path());
    ASSERT_EQ(one_table.size(), 1824u);
    for (const char* threads : {"2", "7"}) {
        ASSERT_EQ(unlink(table_path().c_str()), 0);
        const run_result r = run({"grid.par"}, {std::string("OMP_NUM_THREADS=") + threads});
        EXPECT_EQ(r.status, one.status) << threads << " threads";
        EXPECT_EQ(r.out, one.out) << threads << " threads";
        EXPECT_EQ(r.err, one.err) << threads << " threads";
        EXPECT_TRUE(read_file(table_path()) == one_table) << threads << " threads: table bytes differ";
    }
}

// A grid of a few thousand nodes is computed in several batches; rows cross
// the batch boundaries and the records must still be the serial walk.
TEST_F(Driver, LargerGridIsTheSerialWalkOnAnyThreadCount) {
    const parameters p{0, 1, 1.0 / 1367, 0.5, 2, 2};
    const int64_t n_alpha = 1368, n_x = 3, total = n_alpha * n_x;
    const run_result r = run_with(parameter_line(p));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<table_record> nodes = grid_nodes(p, n_alpha, n_x);
    EXPECT_EQ(r.out, console_head(table_path()) + console_parameters("grid.par", p) + console_sizes(n_alpha, n_x, total) +
                         console_progress(nodes, p.alpha_max, p.x_max) + console_summary(total, n_alpha, n_x));

    const std::string table = read_file(table_path());
    ASSERT_EQ(table.size(), 64u + 32u * static_cast<size_t>(total));
    const std::vector<table_record> t = records_of(table);
    for (int64_t k = 0; k < total; k++) {
        const size_t i = static_cast<size_t>(k);
        expect_same_double(nodes[i].alpha, table_node(t, k).alpha, strprintf("node %lld slope", (long long)k));
        expect_same_double(nodes[i].x, table_node(t, k).x, strprintf("node %lld radius", (long long)k));
    }
    // Profile values at the start, around the first few thousand and at the end.
    std::vector<int64_t> checked = {0, 1, 2, total - 2, total - 1};
    for (int64_t k = 4080; k < total; k++) checked.push_back(k);
    for (int64_t k : checked) {
        const size_t i = static_cast<size_t>(k);
        expect_same_record(computed_node(nodes[i].alpha, nodes[i].x), table_node(t, k), strprintf("node %lld", (long long)k));
    }

    ASSERT_EQ(unlink(table_path().c_str()), 0);
    const run_result seven = run({"grid.par"}, {"OMP_NUM_THREADS=7"});
    EXPECT_EQ(seven.status, 0);
    EXPECT_EQ(seven.out, r.out);
    EXPECT_EQ(seven.err, r.err);
    EXPECT_TRUE(read_file(table_path()) == table) << "table bytes differ on 7 threads";
}

// Grid sizes, the summary for empty and negative counts, and counts beyond
// 32 bits printed in full. Every case writes its nodes (few) and the table is
// checked whole. A grid without nodes is warned about, naming the count and
// the parameters that give it. An infinite step or factor follows the sizing
// rule: a count of 1.01 truncated, one node, whose step is never taken.
TEST_F(Driver, GridSizesAndSummaries) {
    struct grid_case {
        const char* what;
        parameters p;
        long long n_alpha, n_x, product;
        long long written, rows, last_row;
        std::vector<double> slopes;  // when given, the slope of every row
    };
    const double x_max_998 = std::pow(2.0, 9.98);
    const grid_case cases[] = {
        {"9.98 slope steps", {0, 0.998, 0.1, 1, 1, 2}, 10, 1, 10, 10, 10, 1, {}},
        {"9.995 slope steps", {0, 0.9995, 0.1, 1, 1, 2}, 11, 1, 11, 11, 11, 1, {}},
        {"9.98 radius steps", {0, 0, 1, 1, x_max_998, 2}, 1, 10, 10, 10, 1, 10, {}},
        {"descending slopes", {2, 0, -0.5, 1, 1, 2}, 5, 1, 5, 5, 5, 1, {2, 1.5, 1, 0.5, 0}},
        {"descending radii", {0, 0, 1, 100, 1, 0.1}, 1, 3, 3, 3, 1, 3, {}},
        {"no slope rows", {1, 0.5, 0.5, 1, 2, 2}, 0, 2, 0, 0, 0, 0, {}},
        {"negative slope count", {0, -3, 1, 1, 2, 2}, -1, 2, -2, 0, 0, 0, {}},
        {"no radius nodes", {0, 2, 1, 1, 0.25, 2}, 3, 0, 0, 0, 3, 0, {}},
        {"negative radius count", {0, 2, 1, 1, 0.125, 2}, 3, -1, -3, 0, 3, 0, {}},
        {"both counts negative", {0, -4, 1, 1, 1.0 / 32, 2}, -2, -3, 6, 0, 0, 0, {}},
        {"slope count beyond 32 bits", {0, 3e9, 1, 1, 0.125, 2}, 3000000001LL, -1, -3000000001LL, 0,
         3000000001LL, 0, {}},
        {"both counts negative, product beyond 32 bits", {0, -3e9, 1, 1, 1.0 / 32, 2}, -2999999998LL, -3,
         8999999994LL, 0, 0, 0, {}},
        {"largest slope count below 2^63", {0, 9223372036854774784.0, 1, 1, 0.125, 2}, 9223372036854774784LL, -1,
         -9223372036854774784LL, 0, 9223372036854774784LL, 0, {}},
        {"infinite slope step", {0.5, 1, inf, 1, 4, 2}, 1, 3, 3, 3, 1, 3, {0.5}},
        {"minus infinite slope step", {0.5, 0, -inf, 1, 4, 2}, 1, 3, 3, 3, 1, 3, {0.5}},
        {"infinite radius factor", {0, 1, 0.5, 2, 1000, inf}, 3, 1, 3, 3, 3, 1, {0, 0.5, 1}},
        {"infinite step and factor", {1, 1, inf, 0.5, 0.5, inf}, 1, 1, 1, 1, 1, 1, {1}},
        // A quotient x_max / x_min that overflows or underflows: the radius
        // steps are the difference of the ends' logarithms over log(x_factor).
        // (No slope row, or an infinite factor, keeps the huge radii from
        // being computed.)
        {"radius quotient overflowing", {1, 0, 1, 1e-300, 1e300, 1e50}, 0, 13, 0, 0, 0, 0, {}},
        {"radius quotient underflowing", {1, 0, 1, 1e300, 1e-300, 1e-50}, 0, 13, 0, 0, 0, 0, {}},
        {"negative radii, quotient overflowing", {1, 0, 1, -1e-300, -1e300, 1e50}, 0, 13, 0, 0, 0, 0, {}},
        {"radius quotient overflowing, infinite factor", {0, 0, 1, 1e-300, 1e300, inf}, 1, 1, 1, 1, 1, 1, {0}},
        // A finite quotient is sized as it always was: here its logarithm
        // gives 1.9900000000000009 steps and 3 nodes, where the difference of
        // the logarithms would give 1.9899999999999882 steps and 2 nodes.
        {"finite quotient at a node's edge", {0, 0, 1, 0.01, 0.010199985017247577, 1.01}, 1, 3, 3, 3, 1, 3, {}},
    };
    for (const grid_case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(table_path().c_str());
        const run_result r = run_with(parameter_line(c.p));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, empty_grid_warnings(c.p, c.n_alpha, c.n_x));
        const std::vector<table_record> nodes =
            grid_nodes(c.p, c.n_alpha > 0 && c.n_x > 0 ? c.n_alpha : 0, c.n_x > 0 ? c.n_x : 0);
        ASSERT_EQ(static_cast<long long>(nodes.size()), c.written);
        EXPECT_EQ(r.out, console_head(table_path()) + console_parameters("grid.par", c.p) +
                             console_sizes(c.n_alpha, c.n_x, c.product) + console_progress(nodes, c.p.alpha_max, c.p.x_max) +
                             console_summary(c.written, c.rows, c.last_row));

        const std::string bytes = read_file(table_path());
        ASSERT_EQ(bytes.size(), 64u + 32u * nodes.size());
        const std::vector<table_record> t = records_of(bytes);
        expect_same_record({c.p.alpha_min, static_cast<double>(c.n_alpha), c.p.alpha_step, 0.0}, t[0],
                           "slope-axis header");
        expect_same_record({c.p.x_min, static_cast<double>(c.n_x), c.p.x_factor, 0.0}, t[1], "radius-axis header");
        for (size_t k = 0; k < nodes.size(); k++) {
            expect_same_record(computed_node(nodes[k].alpha, nodes[k].x), table_node(t, static_cast<int64_t>(k)), strprintf("node %zu", k));
        }
        for (size_t i = 0; i < c.slopes.size(); i++) {
            expect_same_double(c.slopes[i], table_node(t, static_cast<int64_t>(i), 0).alpha, strprintf("row %zu", i));
        }
    }
}

// How lines of the parameter file become the six parameters: each line (or
// 199-character piece of a longer one) overwrites as many leading parameters
// as it converts.
TEST_F(Driver, ParameterFileLines) {
    // Piece 1 is 199 characters ending in "10"; the "0" after it starts piece 2,
    // which sets alpha_min only. Read whole, the line would give x_factor 100 and
    // alpha_min 0.5.
    std::string straddling = "0.5 0.5 1 1 1000 ";
    straddling += std::string(197 - straddling.size(), ' ') + "10" + "0\n";
    ASSERT_EQ(straddling.find("100\n"), 197u);

    // Two pieces of blanks, then a piece holding the numbers.
    const std::string long_blank = std::string(450, ' ') + "0 1 0.5 1 10 10\n";
    // Pieces after the first that convert nothing change nothing, and go unremarked.
    const std::string long_text = "0 1 0.5 1 10 10 " + std::string(400, 'w') + " 3 3 3\n";

    struct line_case {
        const char* what;
        std::string text;
        parameters expected;
        int warned_line;  // the long line whose later piece supplied numbers, 0 for none
        // Parameters that a later line sets again: "line L sets NAME again (first set on line F)".
        std::vector<std::string> overrides = {};
    };
    const line_case cases[] = {
        {"text, six numbers, then one number", "slopes and radii\n0 1 0.5 1 10 10\n0.5\n", {0.5, 1, 0.5, 1, 10, 10}, 0,
         {"line 3 sets alpha_min again (first set on line 2)"}},
        {"a later line of three numbers", "0 1 0.5 1 10 10\n0.25 0.75 0.25\n", {0.25, 0.75, 0.25, 1, 10, 10}, 0,
         {"line 2 sets alpha_min again (first set on line 1)", "line 2 sets alpha_max again (first set on line 1)",
          "line 2 sets alpha_step again (first set on line 1)"}},
        {"the last of several lines wins", "0 1 0.5 1 10 10\n0.125\n\n0.25 2\n", {0.25, 2, 0.5, 1, 10, 10}, 0,
         {"line 4 sets alpha_min again (first set on line 1)", "line 4 sets alpha_max again (first set on line 1)"}},
        {"a later line starting with text", "0 1 0.5 1 10 10\nslopes 5 5 5 5 5 5\n", {0, 1, 0.5, 1, 10, 10}, 0},
        {"comment lines around the numbers", "# alpha_min alpha_max\n0 1 0.5 1 10 10\n# 3 3 3\n", {0, 1, 0.5, 1, 10, 10}, 0},
        {"tabs, runs of blanks, trailing text", "\t0\t 1 \t0.5  1\t\t10 10 and words 7 7\n", {0, 1, 0.5, 1, 10, 10}, 0},
        {"signs, exponents, hexadecimal", "+0e0 1E0 0x1p-1 0.1e1 1e+1 .1e2\n", {0, 1, 0.5, 1, 10, 10}, 0},
        {"negative values", "-1 -2 -0.5 1 4 2\n", {-1, -2, -0.5, 1, 4, 2}, 0},
        {"no newline at the end", "0 1 0.5 1 10 10", {0, 1, 0.5, 1, 10, 10}, 0},
        {"CRLF line ends", "0 1 0.5 1 10 10\r\n0.5\r\n", {0.5, 1, 0.5, 1, 10, 10}, 0,
         {"line 2 sets alpha_min again (first set on line 1)"}},
        {"blank lines after the numbers", "0 1 0.5 1 10 10\n\n   \n\t\n", {0, 1, 0.5, 1, 10, 10}, 0},
        {"a number straddling the 199th character", straddling, {0, 0.5, 1, 1, 1000, 10}, 1},
        {"a line of 450 blanks before the numbers", "\n" + long_blank, {0, 1, 0.5, 1, 10, 10}, 2},
        {"a line of 400 characters of text after the numbers", long_text, {0, 1, 0.5, 1, 10, 10}, 0},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(table_path().c_str());
        const run_result r = run_with(c.text);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.warned_line == 0) {
            // The last line still wins, said once for each parameter set again.
            std::string expected_err;
            for (const std::string& o : c.overrides) {
                expected_err += "WARNING: parameter file grid.par: " + o + "; the last line wins\n";
            }
            EXPECT_EQ(r.err, expected_err);
        } else {
            // Numbers taken from the middle of a long line are rarely meant: said so, once.
            const std::string start = strprintf("WARNING: line %d of parameter file grid.par is longer than 199 "
                                              "characters", c.warned_line);
            EXPECT_EQ(r.err.compare(0, start.size(), start), 0) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
        const std::string echo = console_parameters("grid.par", c.expected);
        const size_t at = r.out.find("Input file ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at, echo.size()), echo);
        const std::vector<table_record> t = records_of(read_file(table_path()));
        ASSERT_GE(t.size(), 2u);
        expect_same_double(c.expected.alpha_min, t[0].alpha, "alpha_min");
        expect_same_double(c.expected.alpha_step, t[0].kappa, "alpha_step");
        expect_same_double(c.expected.x_min, t[1].alpha, "x_min");
        expect_same_double(c.expected.x_factor, t[1].kappa, "x_factor");
        // alpha_max and x_max are stored nowhere; they show in the progress lines.
        const std::vector<table_record> nodes =
            grid_nodes(c.expected, static_cast<int64_t>(t[0].x), static_cast<int64_t>(t[1].x));
        EXPECT_NE(r.out.find(console_progress(nodes, c.expected.alpha_max, c.expected.x_max)), std::string::npos);
        EXPECT_EQ(t.size(), 2 + nodes.size());
    }
}

TEST_F(Driver, WrongArgumentCountGivesUsage) {
    write_file(root + "/grid.par", "0 1 0.5 1 10 10\n");
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"grid.par", "grid.par"}, {"a", "b", "c"}};
    for (const auto& args : arg_lists) {
        SCOPED_TRACE(strprintf("%zu arguments", args.size()));
        const run_result r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out,
                  "Hello - welcome to tarvolin_tab\n"
                  "The current form of the program is: \n"
                  "  tarvolin_tab [name of input parameter file]\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(exists(table_path())) << "a table was created";
    }
}

TEST_F(Driver, MissingTarvolinDirIsRefusedBeforeAnything) {
    write_file(root + "/grid.par", "0 1 0.5 1 10 10\n");
    write_file(table_path(), earlier_table);
    // A parameter file that cannot be opened still gets the variable's message.
    for (const char* par : {"grid.par", "absent.par"}) {
        SCOPED_TRACE(par);
        const run_result r = run({par}, {"TARVOLIN_DIR"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Hello - welcome to tarvolin_tab\n");
        EXPECT_EQ(r.err, "ERROR: TARVOLIN_DIR environment variable is not defined\n");
        EXPECT_EQ(read_file(table_path()), earlier_table);
        EXPECT_FALSE(exists(root + "/tarvolin.tab"));
        EXPECT_FALSE(exists(root + "/table_src/table_src"));
    }
}

// Every refusal names the file or value at fault and comes before the table is
// created or truncated: a table from an earlier run survives it.
TEST_F(Driver, RefusalsLeaveAnEarlierTableUntouched) {
    make_dir(root + "/adir");
    // Radius nodes of the grid 1 to 2 by factors of 1.0000000001.
    const long long fine_n_x = static_cast<long long>(std::log(2.0 / 1.0) / std::log(1.0000000001) + 1.01);
    struct refusal_case {
        const char* what;
        const char* par_name;
        std::optional<std::string> text;  // none: no such file is written
        std::string expected;  // standard error is one line "ERROR: ..." holding this
    };
    const refusal_case cases[] = {
        {"no such parameter file", "absent.par", std::nullopt,
         "cannot open parameter file absent.par: No such file or directory\n"},
        {"a directory as parameter file", "adir", std::nullopt, "cannot read parameter file adir: Is a directory\n"},
        {"empty file", "grid.par", "",
         "parameter file grid.par does not supply alpha_min, alpha_max, alpha_step, x_min, x_max, x_factor"},
        {"only text", "grid.par", "slopes 0 to 1\nradii 1 to 10\n",
         "parameter file grid.par does not supply alpha_min, alpha_max, alpha_step, x_min, x_max, x_factor"},
        {"three numbers", "grid.par", "0 1 0.1\n", "parameter file grid.par does not supply x_min, x_max, x_factor"},
        {"five numbers, then two", "grid.par", "0 1 0.1 0.01 100\n0 1\n",
         "parameter file grid.par does not supply x_factor"},
        {"a NUL byte", "grid.par", std::string("0 1 0.5 1 10 10\n\0\n", 18),
         "parameter file grid.par is not a text file: line 2 holds a NUL byte"},
        {"alpha_step 0", "grid.par", "0 1 0 0.01 100 10\n", "parameter file grid.par: alpha_step is 0"},
        {"alpha_step -0", "grid.par", "0 1 -0 0.01 100 10\n", "parameter file grid.par: alpha_step is 0"},
        {"x_min 0", "grid.par", "0 1 0.1 0 100 10\n", "parameter file grid.par: x_min is 0"},
        {"x_factor 1", "grid.par", "0 1 0.1 0.01 100 1\n", "parameter file grid.par: x_factor is 1"},
        {"x_factor 0", "grid.par", "0 1 0.1 0.01 100 0\n", "parameter file grid.par: x_factor is 0"},
        {"x_factor negative", "grid.par", "0 1 0.1 0.01 100 -10\n", "parameter file grid.par: x_factor is -10"},
        {"x_max 0", "grid.par", "0 1 0.1 0.01 0 10\n", "parameter file grid.par: x_max / x_min is 0"},
        {"x_max negative", "grid.par", "0 1 0.1 0.01 -100 10\n", "parameter file grid.par: x_max / x_min is -10000"},
        {"x_min negative", "grid.par", "0 1 0.1 -1 100 10\n", "parameter file grid.par: x_max / x_min is -100"},
        {"alpha_min NaN", "grid.par", "nan 1 0.1 0.01 100 10\n", "parameter file grid.par: alpha_min is nan"},
        {"alpha_max -inf", "grid.par", "0 -inf 0.1 0.01 100 10\n", "parameter file grid.par: alpha_max is -inf"},
        {"x_max out of range", "grid.par", "0 1 0.1 0.01 1e999 10\n", "parameter file grid.par: x_max is inf"},
        {"x_factor NaN", "grid.par", "0 1 0.1 0.01 100 NAN\n", "parameter file grid.par: x_factor is nan"},
        {"slope rows beyond 64 bits", "grid.par", "0 1e300 1 1 1 2\n",
         "parameter file grid.par: alpha_min 0, alpha_max 1.0000000000000001e+300 and alpha_step 1 give more "
         "slope rows than a 64-bit count holds"},
        {"slope rows at 2^63", "grid.par", "0 9223372036854775808 1 1 1 2\n",
         "parameter file grid.par: alpha_min 0, alpha_max 9.2233720368547758e+18 and alpha_step 1 give more "
         "slope rows than a 64-bit count holds"},
        {"negative slope rows at -2^63", "grid.par", "0 -1e19 1 1 1 2\n",
         "parameter file grid.par: alpha_min 0, alpha_max -1e+19 and alpha_step 1 give more slope rows than a "
         "64-bit count holds"},
        // Radius ends of opposite signs whose quotient underflows to -0.
        {"x_max / x_min underflowing across 0", "grid.par", "0 0 1 -1e300 1e-300 0.5\n",
         "parameter file grid.par: x_max / x_min is -0: it must be positive"},
        {"x_max / x_min overflowing across 0", "grid.par", "0 0 1 -1e-300 1e300 2\n",
         "parameter file grid.par: x_max / x_min is -inf: it must be positive"},
        {"node product beyond 64 bits", "grid.par", "0 1e10 1 1 2 1.0000000001\n",
         "parameter file grid.par: 10000000001 slope rows of " + std::to_string(fine_n_x) +
             " radius nodes are more nodes than a 64-bit count holds"},
        {"negative node product beyond 64 bits", "grid.par", "0 9223372036854774784 1 1 0.0625 2\n",
         "parameter file grid.par: 9223372036854774784 slope rows of -2 radius nodes are more nodes than a "
         "64-bit count holds"},
        // A node count within 4095 of 2^63 - 1, and the first one beyond the
        // largest table a file holds: (2^63 - 1 - 64) / 32 nodes.
        {"node count near 2^63", "grid.par", "0 9223372036854774784 1 1 1 2\n",
         "parameter file grid.par: 9223372036854774784 slope rows of 1 radius nodes are more nodes than a table "
         "file holds (at most 288230376151711741)"},
        {"table beyond the largest file", "grid.par", "0 1 0x1p-58 1 1 2\n",
         "parameter file grid.par: 288230376151711744 slope rows of 1 radius nodes are more nodes than a table "
         "file holds (at most 288230376151711741)"},
        {"infinite step over an axis too long for a double", "grid.par", "-1e308 1e308 inf 1 1 2\n",
         "parameter file grid.par: alpha_min -1e+308, alpha_max 1e+308 and alpha_step inf give no number of slope "
         "rows"},
        {"alpha_step NaN", "grid.par", "0 1 nan 1 1 2\n", "parameter file grid.par: alpha_step is nan: a step must be a number"},
        {"x_factor -inf", "grid.par", "0 1 0.5 1 1 -inf\n", "parameter file grid.par: x_factor is -inf: the radius factor must be positive"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(table_path(), earlier_table);
        if (c.text) write_file(root + "/" + c.par_name, *c.text);
        const run_result r = run({c.par_name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, console_head(table_path()));
        EXPECT_EQ(r.err.compare(0, 7, "ERROR: "), 0) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(read_file(table_path()), earlier_table) << "the earlier table was touched";
    }
}

TEST_F(Driver, ACompleteRunReplacesAnEarlierLongerTable) {
    write_file(table_path(), std::string(5000, '\x5a'));
    const run_result r = run_with("0 0 1 1 1 2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<table_record> t = records_of(read_file(table_path()));
    ASSERT_EQ(t.size(), 3u);
    expect_same_record({0.0, 1.0, 1.0, 0.0}, t[0], "slope-axis header");
    expect_same_record({1.0, 1.0, 2.0, 0.0}, t[1], "radius-axis header");
    expect_same_record(computed_node(0.0, 1.0), table_node(t, 0), "the one node");
}

// Names of 19 and 176 characters, the longest the original buffers held, and
// far longer ones: nothing is cut or refused.
TEST_F(Driver, LongParameterFileNamesAndDirectories) {
    const std::string one_node = "0 0 1 1 1 2\n";
    const parameters p{0, 0, 1, 1, 1, 2};
    const std::string name19 = "abcdefghijklmno.par";
    ASSERT_EQ(name19.size(), 19u);

    std::string long_name = std::string(200, 'n');
    make_dir(root + "/" + long_name);
    long_name += "/" + std::string(200, 'm') + ".par";

    std::string dir176 = root + "/";
    dir176 += std::string(176 - dir176.size(), 'd');
    ASSERT_EQ(dir176.size(), 176u);
    make_dir(dir176);
    make_dir(dir176 + "/table_src");

    std::string dir_long = root + "/" + std::string(250, 'e');
    make_dir(dir_long);
    dir_long += "/" + std::string(250, 'f');
    make_dir(dir_long);
    dir_long += "/" + std::string(250, 'g');
    make_dir(dir_long);
    make_dir(dir_long + "/table_src");

    struct name_case {
        std::string par_name;
        std::string dir;
    };
    const name_case cases[] = {{name19, dir176}, {long_name, dir_long}, {name19, dir_long}, {long_name, dir176}};
    for (const name_case& c : cases) {
        SCOPED_TRACE(strprintf("name of %zu, directory of %zu characters", c.par_name.size(), c.dir.size()));
        write_file(root + "/" + c.par_name, one_node);
        const std::string table = c.dir + "/table_src/tarvolin.tab";
        unlink(table.c_str());
        const run_result r = run({c.par_name}, {"TARVOLIN_DIR=" + c.dir});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, console_head(table) + console_parameters(c.par_name, p) + console_sizes(1, 1, 1) +
                             console_progress(grid_nodes(p, 1, 1), p.alpha_max, p.x_max) + console_summary(1, 1, 1));
        EXPECT_EQ(read_file(table).size(), 96u);
    }
}

// An empty TARVOLIN_DIR would put the table at /table_src/tarvolin.tab, at
// the root of the file system: it is refused as an unset one is, before
// anything is opened for writing, whether or not /table_src exists.
TEST_F(Driver, EmptyTarvolinDirIsRefusedAsUnset) {
    write_file(table_path(), earlier_table);
    const run_result r = run_with("0 0 1 1 1 2\n", {"TARVOLIN_DIR="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Hello - welcome to tarvolin_tab\n");
    EXPECT_EQ(r.err, "ERROR: TARVOLIN_DIR environment variable is empty; set it to the directory that holds "
                     "table_src\n");
    EXPECT_EQ(read_file(table_path()), earlier_table);
}

TEST_F(Driver, TableDirectoryMissing) {
    const std::string dir = root + "/elsewhere";
    make_dir(dir);
    const run_result r = run_with("0 0 1 1 1 2\n", {"TARVOLIN_DIR=" + dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console_head(dir + "/table_src/tarvolin.tab"));
    EXPECT_EQ(r.err, "ERROR: cannot create table file " + dir +
                         "/table_src/tarvolin.tab: No such file or directory\n");
    EXPECT_FALSE(exists(dir + "/table_src"));
}

// A table that cannot be written whole is an error, never a summary: here the
// file-size limit cuts the table short in its one write, with SIGXFSZ at its
// default action (which would end the run with a torn record). The earlier
// table stays, and the whole records written are kept beside it.
TEST_F(Driver, FailedWriteIsAnError) {
    write_file(table_path(), earlier_table);
    const parameters p{0, 1, 0.1, 0.01, 100, 10};
    write_file(root + "/grid.par", parameter_line(p));
    const run_result r = run_limited(1000, {"grid.par"});
    EXPECT_EQ(r.status, 1);
    // 1000 bytes: the headers and 29 records, and 24 bytes of the next.
    EXPECT_EQ(r.err, "ERROR: cannot write table file " + table_path() + ": File too large; 29 of 55 node records "
                     "written to " + table_path() + ".partial\n");
    // Whatever progress was shown, it stops short of the summary.
    const std::string before = console_head(table_path()) + console_parameters("grid.par", p) + console_sizes(11, 5, 55);
    EXPECT_EQ(r.out.compare(0, before.size(), before), 0) << r.out;
    EXPECT_EQ(r.out.find("Total steps ="), std::string::npos);
    EXPECT_EQ(r.out.find("Table written"), std::string::npos);
    EXPECT_EQ(read_file(table_path()), earlier_table);
    const std::vector<table_record> t = records_of(read_file(table_path() + ".partial"));
    ASSERT_EQ(t.size(), 2u + 29u);
    const std::vector<table_record> nodes = grid_nodes(p, 11, 5);
    for (size_t k = 0; k < 29; k++) expect_same_record(computed_node(nodes[k].alpha, nodes[k].x), t[2 + k], strprintf("node %zu", k));
}

// Grids past the loader's limit are generated with a warning; with a small
// file-size limit the run ends at the first write that reaches the table.
TEST_F(Driver, GridBeyondTheLoaderLimitIsWarnedAbout) {
    struct limit_case {
        long long rows;
        bool warned;
    };
    for (const limit_case c : {limit_case{2999998, false}, limit_case{2999999, true}}) {
        SCOPED_TRACE(strprintf("%lld nodes", c.rows));
        unlink((table_path() + ".partial").c_str());
        const parameters p{0, 1, 1.0 / static_cast<double>(c.rows - 1), 1, 1, 2};
        write_file(root + "/grid.par", parameter_line(p));
        const run_result r = run_limited(5000, {"grid.par"});
        EXPECT_EQ(r.status, 1);
        const std::string before = console_head(table_path()) + console_parameters("grid.par", p) + console_sizes(c.rows, 1, c.rows);
        EXPECT_EQ(r.out.compare(0, before.size(), before), 0) << r.out.substr(0, 400);
        EXPECT_EQ(r.out.find("Total steps ="), std::string::npos);
        // (5000 - 64) / 32: 154 whole records.
        const std::string write_error = strprintf("ERROR: cannot write table file %s: File too large; 154 of %lld node "
                                                "records written to %s.partial\n",
                                                table_path().c_str(), c.rows, table_path().c_str());
        if (c.warned) {
            const std::string warning = "WARNING: 2999999 nodes are more than the 2999998 that read_bin loads; "
                                        "the table will be written, but read_bin will refuse it\n";
            EXPECT_EQ(r.err, warning + write_error);
        } else {
            EXPECT_EQ(r.err, write_error);
        }
        EXPECT_EQ(read_file(table_path() + ".partial").size(), 64u + 154u * 32u);
        EXPECT_FALSE(exists(table_path()));
    }
}

// A node whose integral never converges ends the run with the fatal report:
// the earlier table stays as it was, and the headers and every earlier node
// are kept beside it, on any thread count. (A fatal node takes all fourteen
// Romberg stages, seconds of work, so the thread counts run at once.)
TEST_F(Driver, FatalErrorAtANodeKeepsEveryEarlierRecord) {
    // Two slope rows (1, 2) of two radii: 1e307 and 1e307 * 18, which is inf.
    const parameters p{1, 2, 1, 1e307, 1.79e308, 18};
    const std::vector<table_record> nodes = grid_nodes(p, 2, 2);
    ASSERT_EQ(nodes[1].x, inf);
    const table_record first = computed_node(1.0, 1e307);
    ASSERT_TRUE(std::isfinite(first.kappa) && std::isfinite(first.mass)) << strprintf("%a %a", first.kappa, first.mass);

    const std::string expected_out_tail =
        console_parameters("grid.par", p) + console_sizes(2, 2, 4) + console_progress({nodes[0]}, p.alpha_max, p.x_max);
    const char* const threads[] = {"1", "2", "7"};
    std::vector<std::string> dirs;
    std::vector<std::future<run_result>> runs;
    for (const char* n : threads) {
        const std::string dir = root + "/threads" + n;
        make_dir(dir);
        make_dir(dir + "/table_src");
        write_file(dir + "/grid.par", "1 2 1 1e307 1.79e308 18\n");
        write_file(dir + "/table_src/tarvolin.tab", earlier_table);
        dirs.push_back(dir);
        runs.push_back(std::async(std::launch::async, [dir, n] {
            return run_program({TARVOLIN_TAB_BIN, "grid.par"}, dir,
                               {"TARVOLIN_DIR=" + dir, std::string("OMP_NUM_THREADS=") + n});
        }));
    }
    for (size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE(std::string(threads[i]) + " threads");
        const run_result r = runs[i].get();
        const std::string table = dirs[i] + "/table_src/tarvolin.tab";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, console_head(table) + expected_out_tail);
        EXPECT_EQ(r.err, "Stopped by a fatal error: 1 of 4 node records written to " + table + ".partial\n"
                         "Numerical Recipes run-time error...\nToo many steps in routing qromo\n"
                         "...now exiting to system...\n");
        EXPECT_EQ(read_file(table), earlier_table);
        const std::vector<table_record> t = records_of(read_file(table + ".partial"));
        ASSERT_EQ(t.size(), 3u);
        expect_same_record({1.0, 2.0, 1.0, 0.0}, t[0], "slope-axis header");
        expect_same_record({1e307, 2.0, 18.0, 0.0}, t[1], "radius-axis header");
        expect_same_record(first, table_node(t, 0), "node (1, 1e307)");
    }
}
