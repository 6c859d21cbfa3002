// tarvolin_dump: the summary, the CSV export, the lookup between nodes and the
// accuracy mode, through its library and through the real binary, on tables
// made by the real generator.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accuracy.h"
#include "dump.h"
#include "read_bin.h"
#include "support.h"
#include "table_lookup.h"

using namespace tarvolin;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double pi = 3.141592653589793;

// The example grid: 11 slopes 0, 0.1, ... 0.9999999999999999 (running sums)
// and 5 radii 0.01, 0.1, 1, 10, 100.
const char example_grid[] = "0 1 0.1 0.01 100 10";

// A table made by the real generator in a scratch directory of its own.
class table_dir : public ::testing::Test {
protected:
    std::string dir;
    void TearDown() override {
        if (!dir.empty()) remove_tree(dir);
    }

    std::string make_table(const char* grid) {
        if (dir.empty()) dir = make_temp_dir();
        const std::string run_dir = dir + "/gen";
        ::mkdir(run_dir.c_str(), 0700);
        ::mkdir((run_dir + "/table_src").c_str(), 0700);
        write_file(run_dir + "/grid.par", std::string(grid) + "\n");
        const run_result r = run_program({TARVOLIN_TAB_BIN, "grid.par"}, run_dir, {"TARVOLIN_DIR=" + run_dir});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string path = dir + "/table.tab";
        write_file(path, read_file(run_dir + "/table_src/tarvolin.tab"));
        return path;
    }

    // A copy of `path` changed by `edit`, under another name.
    std::string edited(const std::string& path, const std::string& name, void (*edit)(std::string&)) {
        std::string bytes = read_file(path);
        edit(bytes);
        const std::string out = dir + "/" + name;
        write_file(out, bytes);
        return out;
    }
};

void put_double(std::string& bytes, size_t offset, double v) { std::memcpy(&bytes[offset], &v, sizeof v); }

run_result dump(const std::vector<std::string>& args, const std::string& cwd = "/") {
    std::vector<std::string> argv{TARVOLIN_DUMP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd);
}

// The number after "NAME " in `line`, up to the next comma, blank or parenthesis.
double field_after(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + " ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << name << "\" in: " << line;
        return std::nan("");
    }
    return std::strtod(line.c_str() + at + name.size() + 1, nullptr);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

}  // namespace

// ---------------------------------------------------------------- summary

TEST_F(table_dir, SummaryOfTheExampleTable) {
    const std::string path = make_table(example_grid);
    const std::vector<table_record> rec = records_of(read_file(path));
    ASSERT_EQ(rec.size(), 57u);
    // The ranges, found here independently of the dump.
    size_t kmin = 2, kmax = 2, mmin = 2, mmax = 2;
    for (size_t k = 2; k < rec.size(); k++) {
        if (rec[k].kappa < rec[kmin].kappa) kmin = k;
        if (rec[k].kappa > rec[kmax].kappa) kmax = k;
        if (rec[k].mass < rec[mmin].mass) mmin = k;
        if (rec[k].mass > rec[mmax].mass) mmax = k;
    }
    auto at = [&](size_t k) { return " (alpha " + shortest(rec[k].alpha) + ", x " + shortest(rec[k].x) + ")"; };
    const std::string expected =
        "Table: " + path + "\n"
        "File size: 1824 bytes (57 records of 32 bytes)\n"
        "Slope axis: first 0, 11 nodes, step 0.1, last 0.9999999999999999\n"
        "Radius axis: first 0.01, 5 nodes, factor 10, last 100\n"
        "Node records: 55 announced, 55 found\n"
        "kappa: from " + shortest(rec[kmin].kappa) + at(kmin) + " to " + shortest(rec[kmax].kappa) + at(kmax) + "\n"
        "mass: from " + shortest(rec[mmin].mass) + at(mmin) + " to " + shortest(rec[mmax].mass) + at(mmax) + "\n"
        "Non-finite values: 0\n"
        "The table is consistent.\n";
    const run_result r = dump({path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    // The smallest kappa is at the largest radius of the flattest slope, the
    // largest at the smallest radius of the steepest.
    EXPECT_EQ(kmin, 2u + 4);
    EXPECT_EQ(kmax, 2u + 10 * 5);
}

TEST_F(table_dir, TablesWithoutNodesAreConsistent) {
    // alpha_max one step below alpha_min: no slope row. x_factor below 1 with
    // x_max above x_min: a negative radius count.
    struct {
        const char* grid;
        const char* slope_line;
        const char* radius_line;
    } cases[] = {
        {"1 0.9 0.1 0.01 100 10", "Slope axis: first 1, 0 nodes, step 0.1\n",
         "Radius axis: first 0.01, 5 nodes, factor 10, last 100\n"},
        {"0 1 0.5 1 1000 0.1", "Slope axis: first 0, 3 nodes, step 0.5, last 1\n",
         "Radius axis: first 1, count -1, so no node, factor 0.1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        const std::string path = make_table(c.grid);
        const run_result r = dump({path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.slope_line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.radius_line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Node records: 0 announced, 0 found\nkappa: no finite value\nmass: no finite value\n"),
                  std::string::npos) << r.out;
        const run_result at = dump({"--at", "0", "1", path});
        EXPECT_EQ(at.status, 1);
        EXPECT_EQ(at.err, "ERROR: the table has no node\n");
        const run_result accuracy = dump({"--accuracy", path});
        EXPECT_EQ(accuracy.status, 0) << accuracy.err;
        EXPECT_EQ(accuracy.out, "Accuracy of " + path + " against the true profile (gnfw, relative error at most "
                                "1e-12)\nNodes checked: 0 of 0\n");
    }
}

TEST_F(table_dir, NonFiniteValuesAreCountedAndLeftOutOfTheRanges) {
    const std::string path = make_table(example_grid);
    const std::string odd = edited(path, "odd.tab", [](std::string& b) {
        put_double(b, 64 + 32 * 3 + 16, inf);                       // kappa of node 3
        put_double(b, 64 + 32 * 7 + 24, std::nan(""));              // mass of node 7
        put_double(b, 64 + 32 * 50 + 16, -inf);                     // kappa of node 50
    });
    dump_table t;
    ASSERT_EQ(dump_read(odd.c_str(), t), "");
    const dump_summary s = summarise(t);
    EXPECT_TRUE(s.problems.empty());
    EXPECT_EQ(s.nonfinite_kappa, 2);
    EXPECT_EQ(s.nonfinite_mass, 1);
    EXPECT_TRUE(std::isfinite(s.kappa_min) && std::isfinite(s.kappa_max));
    EXPECT_NE(s.kappa_max_at, 50);  // node 50 held the largest kappa before

    const run_result r = dump({odd});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Non-finite values: 3 (kappa 2, mass 1)\n"), std::string::npos) << r.out;

    // The accuracy mode compares what it can and says what it could not.
    const run_result a = dump({"--accuracy", odd});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("\nNodes checked: 55 of 55\nNot compared at 3 nodes: a non-finite table value, or no "
                         "reliable reference\n"), std::string::npos) << a.out;
}

// Every way a file can fail to be a table, with the exact report.
TEST_F(table_dir, InconsistentOrUnreadableTablesAreRefused) {
    const std::string path = make_table(example_grid);
    struct {
        const char* name;
        void (*edit)(std::string&);
        const char* problem;
    } cases[] = {
        {"short.tab", [](std::string& b) { b.resize(b.size() - 32); },
         "its headers announce 55 node records, the file holds only 54 (cut short?)"},
        {"long.tab", [](std::string& b) { b += b.substr(64, 64); },
         "the file holds 57 node records, 2 more than its headers announce"},
        {"ragged.tab", [](std::string& b) { b += "xyz"; },
         "its size, 1827 bytes, is not a whole number of 32-byte records (3 bytes after the last whole record)"},
        {"fraction.tab", [](std::string& b) { put_double(b, 8, 10.5); },
         "the slope-axis count 10.5 is not a whole number"},
        {"reserved.tab", [](std::string& b) { put_double(b, 32 + 24, -0.0); },
         "the radius-axis header's reserved field holds -0, not 0"},
        {"moved.tab", [](std::string& b) { put_double(b, 64 + 32 * 12 + 8, 0.125); },
         "node record 12 (slope row 2, radius node 2) holds alpha 0.2 and x 0.125 where the headers give alpha 0.2 "
         "and x 1"},
        {"step.tab", [](std::string& b) { put_double(b, 16, 0.25); },
         "node record 5 (slope row 1, radius node 0) holds alpha 0.1 and x 0.01 where the headers give alpha 0.25 "
         "and x 0.01, and 49 more node records do not match their headers"},
        {"nan.tab", [](std::string& b) { put_double(b, 32 + 16, std::nan("")); },
         "the radius-axis step is nan"},
        // What read_bin refuses, the dump calls inconsistent, by the same rule.
        {"opposite.tab", [](std::string& b) { put_double(b, 8, -3.0); },
         "its axis counts -2 and 5 give a negative number of nodes"},
        {"wide.tab", [](std::string& b) { put_double(b, 8, 3e9); },
         "the slope-axis count 3000000000 does not read as a 32-bit count"},
        // The generator's table for two negative counts: headers only, though
        // the counts read as -1 and -2 announce 2 node records.
        {"negative.tab", [](std::string& b) { put_double(b, 8, -2.0); put_double(b, 40, -3.0); b.resize(64); },
         "its headers announce 2 node records, the file holds only 0 (cut short?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = edited(path, c.name, c.edit);
        const run_result r = dump({bad});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("The table is inconsistent.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("ERROR: table " + bad + " is inconsistent:\n  " + c.problem + "\n"), std::string::npos)
            << r.err;
        // The other modes need a sound table and write nothing for this one.
        for (const std::vector<std::string>& mode :
             {std::vector<std::string>{"--csv"}, {"--at", "0.5", "1"}, {"--accuracy"}}) {
            std::vector<std::string> args = mode;
            args.push_back(bad);
            const run_result m = dump(args);
            EXPECT_EQ(m.status, 1) << mode[0];
            EXPECT_EQ(m.out, "") << mode[0];
            EXPECT_NE(m.err.find(c.problem), std::string::npos) << mode[0] << ": " << m.err;
        }
    }

    // A FIFO is refused, not waited on (a releaser lets a dump that waits go).
    ASSERT_EQ(mkfifo((dir + "/fifo.tab").c_str(), 0644), 0);
    const fifo_releaser releaser(dir + "/fifo.tab");
    struct {
        std::string path;
        std::string err;
    } unreadable[] = {
        {dir + "/absent.tab", "ERROR: cannot open table " + dir + "/absent.tab: No such file or directory\n"},
        {dir, "ERROR: cannot open table " + dir + ": it is a directory, not a regular file\n"},
        {dir + "/fifo.tab", "ERROR: cannot open table " + dir + "/fifo.tab: it is a FIFO, not a regular file\n"},
    };
    for (const auto& c : unreadable) {
        const run_result r = dump({c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    const std::string tiny = edited(path, "tiny.tab", [](std::string& b) { b.resize(40); });
    const run_result r = dump({tiny});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Table: " + tiny + "\nFile size: 40 bytes (1 record of 32 bytes and 8 bytes more)\n");
    EXPECT_EQ(r.err, "ERROR: table " + tiny + " is inconsistent:\n  the file holds 40 bytes, fewer than the 64 of "
                     "its two axis headers\n");
}

// Only the headers and the node records they announce are read: a file far
// longer (here 256 MiB, sparse, after a 55-node table) is measured, not held,
// and what lies beyond the announced records is reported, not summarised.
TEST_F(table_dir, ReadsOnlyTheAnnouncedRecords) {
    const std::string path = make_table(example_grid);
    const std::string table_bytes = read_file(path);
    const run_result whole = dump({path});
    ASSERT_EQ(whole.status, 0);
    constexpr off_t size = off_t{256} << 20;
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    dump_table t;
    ASSERT_EQ(dump_read(path.c_str(), t), "");
    EXPECT_EQ(t.file_size, static_cast<uint64_t>(size));
    ASSERT_EQ(t.records.size(), 57u);
    EXPECT_TRUE(bytes_of(t.records) == table_bytes);

    // The summary of the 55 announced nodes, with the file's size and records.
    const run_result r = dump({path});
    EXPECT_EQ(r.status, 1);
    std::string expected = whole.out;
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace("1824 bytes (57 records", "268435456 bytes (8388608 records");
    replace("55 announced, 55 found", "55 announced, 8388606 found");
    replace("The table is consistent.", "The table is inconsistent.");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "ERROR: table " + path + " is inconsistent:\n  the file holds 8388606 node records, 8388551 more "
                     "than its headers announce\n");
}

TEST(DumpCommandLine, WrongUseIsRefusedWithTheUsage) {
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no table given"},
        {{"a.tab", "b.tab"}, "only one table may be given"},
        {{"--frobnicate", "a.tab"}, "unknown option --frobnicate"},
        {{"--at", "0.5"}, "--at needs two numbers, ALPHA and X"},
        {{"--at", "half", "1", "a.tab"}, "ALPHA must be a finite number, not \"half\""},
        {{"--at", "0.5", "inf", "a.tab"}, "X must be a finite number, not \"inf\""},
        {{"--csv", "--accuracy", "a.tab"}, "only one of --csv, --at and --accuracy may be given (--accuracy)"},
        {{"--nodes", "10", "a.tab"}, "--nodes goes with --accuracy"},
        {{"--accuracy", "--nodes", "-1", "a.tab"}, "--nodes needs a count of 0 or more, not \"-1\""},
    };
    for (const auto& c : cases) {
        const run_result r = dump(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("tarvolin_dump: ") + c.message + "\nUsage: tarvolin_dump ", 0), 0u)
            << r.err;
    }
    const run_result help = dump({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tarvolin_dump [--csv | --at ALPHA X | --accuracy [--nodes N]] TABLE\n", 0), 0u);
    const run_result lost = run_program(
        {"/bin/sh", "-c", std::string("exec \"") + TARVOLIN_DUMP_BIN + "\" --help > /dev/full"}, "/");
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err, "ERROR: cannot write the output: No space left on device\n");
}

// Output that cannot be written is a failure, not a success.
TEST_F(table_dir, OutputThatCannotBeWrittenFails) {
    const std::string path = make_table(example_grid);
    const run_result r = run_program(
        {"/bin/sh", "-c", std::string("exec \"") + TARVOLIN_DUMP_BIN + "\" --csv \"" + path + "\" > /dev/full"}, "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ERROR: cannot write the output: ", 0), 0u) << r.err;
}

// ---------------------------------------------------------------- CSV

TEST_F(table_dir, CsvOfTheExampleTable) {
    const std::string path = make_table(example_grid);
    const std::vector<table_record> rec = records_of(read_file(path));
    const run_result r = dump({"--csv", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 56u);
    EXPECT_EQ(lines[0], "alpha,x,kappa,mass");
    EXPECT_EQ(r.out.back(), '\n');

    // Lines begin with the node's own slope and radius, 17 digits each: the
    // running sums show through.
    struct {
        size_t node;
        const char* start;
    } starts[] = {
        {0, "0,0.01,"},
        {2, "0,1,0.1999979591"},                      // kappa(1) for alpha 0
        {15, "0.30000000000000004,0.01,"},
        {26, "0.5,0.10000000000000001,0.928185201"},  // kappa(0.1) for alpha 0.5
        {54, "0.99999999999999989,100,"},
    };
    for (const auto& s : starts) {
        EXPECT_EQ(lines[1 + s.node].rfind(s.start, 0), 0u) << "node " << s.node << ": " << lines[1 + s.node];
    }
    // Every value reads back as the very double of the table.
    for (size_t k = 0; k < 55; k++) {
        const table_record& want = table_node(rec, static_cast<int64_t>(k));
        double got[4];
        char tail = 0;
        ASSERT_EQ(std::sscanf(lines[1 + k].c_str(), "%lf,%lf,%lf,%lf%c", &got[0], &got[1], &got[2], &got[3], &tail), 4)
            << lines[1 + k];
        expect_same_double(want.alpha, got[0], "alpha of node " + std::to_string(k));
        expect_same_double(want.x, got[1], "x of node " + std::to_string(k));
        expect_same_double(want.kappa, got[2], "kappa of node " + std::to_string(k));
        expect_same_double(want.mass, got[3], "mass of node " + std::to_string(k));
        char expected[128];
        std::snprintf(expected, sizeof expected, "%.17g,%.17g,%.17g,%.17g", want.alpha, want.x, want.kappa, want.mass);
        EXPECT_EQ(lines[1 + k], expected);
    }
}

// ---------------------------------------------------------------- lookup

TEST(Shortest, ReadsBackExactlyInFewDigits) {
    struct {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {0.9999999999999999, "0.9999999999999999"},
        {100.0, "100"},
        {-2.5, "-2.5"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {1e16, "1e+16"},
        {123456789012345.6, "123456789012345.6"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortest(c.v), c.text) << strprintf("%a", c.v);

    std::mt19937_64 gen(20240611);
    for (int i = 0; i < 20000; i++) {
        const double v = double_of_bits(gen());
        if (!std::isfinite(v)) continue;
        const std::string s = shortest(v);
        expect_same_double(v, std::strtod(s.c_str(), nullptr), s);
        // No fewer significant digits would do.
        std::string digits = s.substr(0, s.find('e'));
        digits.erase(std::remove_if(digits.begin(), digits.end(), [](char ch) { return ch < '0' || ch > '9'; }),
                     digits.end());
        digits.erase(0, digits.find_first_not_of('0'));
        digits.erase(digits.find_last_not_of('0') + 1);
        if (digits.size() > 1) {
            char fewer[40];
            std::snprintf(fewer, sizeof fewer, "%.*e", static_cast<int>(digits.size()) - 2, v);
            EXPECT_NE(bits_of(std::strtod(fewer, nullptr)), bits_of(v)) << s << " could be " << fewer;
        }
    }
}

TEST(PlaceOnAxis, NodesBetweenNodesAndOutside) {
    const std::vector<double> up{0.0, 0.1, 0.2, 0.30000000000000004};
    const std::vector<double> down{2.0, 1.5, 1.0};
    struct {
        const std::vector<double>* nodes;
        double step, value;
        bool inside;
        int64_t lower, upper, nearest;
        double weight;
    } cases[] = {
        {&up, 0.1, 0.0, true, 0, 0, 0, 0.0},
        {&up, 0.1, 0.3, true, 3, 3, 3, 0.0},       // typed 0.3 finds the running sum's node
        {&up, 0.1, 0.15, true, 1, 2, 1, (0.15 - 0.1) / (0.2 - 0.1)},
        {&up, 0.1, 0.26, true, 2, 3, 3, (0.26 - 0.2) / (0.30000000000000004 - 0.2)},
        {&up, 0.1, -1e-12, true, 0, 0, 0, 0.0},    // within 1e-9 of a step of the first node
        {&up, 0.1, -1e-6, false, 0, 0, 0, 0.0},
        {&up, 0.1, 0.31, false, 0, 0, 0, 0.0},
        {&down, -0.5, 1.25, true, 1, 2, 1, 0.5},
        {&down, -0.5, 2.0, true, 0, 0, 0, 0.0},
        {&down, -0.5, 2.5, false, 0, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        axis_position p;
        const bool inside = place_on_axis(*c.nodes, c.step, c.value, p);
        EXPECT_EQ(inside, c.inside) << c.value;
        if (!inside || !c.inside) continue;
        EXPECT_EQ(p.lower, c.lower) << c.value;
        EXPECT_EQ(p.upper, c.upper) << c.value;
        EXPECT_EQ(p.nearest, c.nearest) << c.value;
        expect_same_double(c.weight, p.weight, "weight at " + std::to_string(c.value));
    }
    // An axis of one node holds only that node; no axis holds NaN.
    axis_position p;
    EXPECT_TRUE(place_on_axis({0.5}, 0.1, 0.5, p));
    EXPECT_FALSE(place_on_axis({0.5}, 0.1, 0.6, p));
    EXPECT_FALSE(place_on_axis(up, 0.1, std::nan(""), p));
    EXPECT_FALSE(place_on_axis({}, 0.1, 0.0, p));
}

TEST_F(table_dir, LookupAtANodeGivesTheRecordExactly) {
    const std::string path = make_table(example_grid);
    const std::vector<table_record> rec = records_of(read_file(path));
    struct {
        const char* alpha;
        const char* x;
        size_t node;
    } cases[] = {
        {"0", "0.01", 0},
        {"0.30000000000000004", "1", 17},
        {"0.3", "1", 17},                 // the slope as typed
        {"0.5", "0.1", 26},
        {"1", "100", 54},                 // the last slope is the running sum 0.9999999999999999
        {"0.99999999999999989", "100", 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.alpha) + " " + c.x);
        const run_result r = dump({"--at", c.alpha, c.x, path});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        const table_record& want = table_node(rec, c.node);
        const std::string where = "(slope row " + std::to_string(c.node / 5) + ", radius node " +
                                  std::to_string(c.node % 5) + ")";
        EXPECT_EQ(lines[1], "Nearest node: alpha " + shortest(want.alpha) + ", x " + shortest(want.x) + ", kappa " +
                                shortest(want.kappa) + ", mass " + shortest(want.mass) + " " + where);
        expect_same_double(want.kappa, field_after(lines[2], "kappa"), "interpolated kappa");
        expect_same_double(want.mass, field_after(lines[2], "mass"), "interpolated mass");
        EXPECT_NE(lines[2].find("; on slope row " + std::to_string(c.node / 5) + ", on radius node " +
                                std::to_string(c.node % 5) + ")"), std::string::npos) << lines[2];
    }
}

// Between nodes the dump shows table_lookup's values, labelled, and the cell
// around the point.
TEST_F(table_dir, LookupBetweenNodesIsTheTableLookup) {
    const std::string path = make_table(example_grid);
    std::string error;
    const std::optional<table_lookup> lookup = table_lookup::of(records_of(read_file(path)), error);
    ASSERT_TRUE(lookup) << error;
    struct {
        double alpha, x;
        const char* where;
    } cases[] = {
        {0.25, 0.5, "between slope rows 2 and 3, between radius nodes 1 and 2"},
        {0.05, 0.02, "between slope rows 0 and 1, between radius nodes 0 and 1"},
        {0.93, 55.0, "between slope rows 9 and 10, between radius nodes 3 and 4"},
        {0.5, 3.0, "on slope row 5, between radius nodes 2 and 3"},
        {0.5, 100.0001, "on slope row 5, just beyond radius node 4"},  // within the lookup's end tolerance
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.alpha) + " " + std::to_string(c.x));
        char alpha_text[32], x_text[32];
        std::snprintf(alpha_text, sizeof alpha_text, "%.17g", c.alpha);
        std::snprintf(x_text, sizeof x_text, "%.17g", c.x);
        const run_result r = dump({"--at", alpha_text, x_text, path});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[0], "Point: alpha " + shortest(c.alpha) + ", x " + shortest(c.x));
        const double alpha = c.alpha == 0.5 ? 0.5 : c.alpha;  // row 5 holds exactly 0.5
        EXPECT_EQ(lines[2], "Interpolated at alpha " + shortest(alpha) + ", x " + shortest(c.x) + ": kappa " +
                                shortest(lookup->kappa(c.x, alpha)) + ", mass " + shortest(lookup->mass(c.x, alpha)) +
                                ", deflection " + shortest(lookup->deflection(c.x, alpha)) +
                                " (cubic in alpha and log x; " + c.where + ")");
    }
}

TEST_F(table_dir, LookupRefusesPointsOutsideTheGrid) {
    const std::string path = make_table(example_grid);
    struct {
        const char* alpha;
        const char* x;
        const char* err;
    } cases[] = {
        {"1.01", "1", "ERROR: alpha 1.01 lies outside the slope axis, from 0 to 0.9999999999999999\n"},
        {"-0.001", "1", "ERROR: alpha -0.001 lies outside the slope axis, from 0 to 0.9999999999999999\n"},
        {"0.5", "0.009", "ERROR: x 0.009 lies outside the radius axis, from 0.01 to 100\n"},
        {"0.5", "100.5", "ERROR: x 100.5 lies outside the radius axis, from 0.01 to 100\n"},
        {"0.5", "0", "ERROR: x 0 lies outside the radius axis, from 0.01 to 100\n"},
        {"0.5", "-1", "ERROR: x -1 lies outside the radius axis, from 0.01 to 100\n"},
    };
    for (const auto& c : cases) {
        const run_result r = dump({"--at", c.alpha, c.x, path});
        EXPECT_EQ(r.status, 1) << c.alpha << " " << c.x;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// A consistent table that the lookup cannot use (radii that have no
// logarithm) is refused with the lookup's reason; the summary still works.
TEST_F(table_dir, LookupRefusesATableWithoutLogarithms) {
    dir = make_temp_dir();
    const std::string path = dir + "/negative.tab";
    write_file(path, bytes_of(table_of(grid_axes{{0.0, 2, 1.0}, {-1.0, 3, 10.0}}, [](double, double) {
                   return std::make_pair(1.0, 1.0);
               })));
    EXPECT_EQ(dump({path}).status, 0);
    const run_result r = dump({"--at", "0.5", "-5", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: the table cannot be looked up: radius node 0 has x -1, not a positive finite number\n");
}

// ---------------------------------------------------------------- accuracy

// The references against the closed form of the alpha = 1 profile:
// kappa(x) = (1 - F(x)) / (x^2 - 1) and mass(x) = 2 (ln(x / 2) + F(x)).
TEST(AccuracyReference, MatchesTheClosedFormForAlphaOne) {
    struct {
        double x, kappa_tolerance, mass_tolerance;
    } cases[] = {
        {1e-3, 1e-13, 1e-11}, {0.01, 1e-13, 1e-12}, {0.1, 1e-13, 1e-12}, {0.5, 1e-13, 1e-12},
        {0.9, 1e-12, 1e-12},  {0.999, 1e-12, 1e-12}, {1.0, 1e-13, 1e-12}, {1.001, 1e-12, 1e-12},
        {2.0, 1e-13, 1e-12},  {10.0, 1e-13, 1e-12},  {100.0, 1e-13, 1e-12}, {1000.0, 1e-13, 1e-12},
    };
    for (const auto& c : cases) {
        const reference_value k = reference_kappa(c.x, 1.0);
        const reference_value m = reference_mass(c.x, 1.0);
        const double want_k = static_cast<double>(kappa_alpha1(c.x)), want_m = static_cast<double>(mass_alpha1(c.x));
        EXPECT_NEAR(k.value, want_k, c.kappa_tolerance * want_k) << "kappa at x " << c.x;
        EXPECT_NEAR(m.value, want_m, c.mass_tolerance * want_m) << "mass at x " << c.x;
        // The quadratures' own error estimates, which decide whether a node is
        // compared at all, stay far below the errors the mode reports.
        EXPECT_LT(k.error, 1e-9 * want_k) << c.x;
        EXPECT_LT(m.error, 1e-9 * want_m) << c.x;
    }
    EXPECT_NEAR(reference_kappa(1.0, 1.0).value, 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(reference_mass(1.0, 1.0).value, 2.0 * (1.0 - std::log(2.0)), 1e-14);
}

// Other slopes against limits that hold for any profile of this family.
TEST(AccuracyReference, OtherSlopes) {
    // alpha = 2: kappa(1) = pi/2 - 1, the integral of sin t / (1 + sin t).
    EXPECT_NEAR(reference_kappa(1.0, 2.0).value, pi / 2 - 1, 1e-14);
    // Small x and alpha > 2: kappa is x^(2-alpha)/x times the integral of
    // (sin t)^(alpha-2), which is sqrt(pi)/2 Gamma((alpha-1)/2) / Gamma(alpha/2);
    // the mass follows as 2 I0 x^(3-alpha) / (3-alpha). Both to leading order in x.
    const double alpha = 2.9, x = 1e-9;
    const double i0 = std::sqrt(pi) / 2 * std::tgamma((alpha - 1) / 2) / std::tgamma(alpha / 2);
    EXPECT_NEAR(reference_kappa(x, alpha).value, i0 * std::pow(x, 1 - alpha), 1e-6 * i0 * std::pow(x, 1 - alpha));
    const double mass = 2 * i0 * std::pow(x, 3 - alpha) / (3 - alpha);
    EXPECT_NEAR(reference_mass(x, alpha).value, mass, 1e-6 * mass);
    // mass'(x) = 2 x kappa(x), checked by a central difference.
    for (double a : {0.0, 0.5, 1.5, 2.5}) {
        const double at = 0.3, h = 1e-4;
        const double slope = (reference_mass(at + h, a).value - reference_mass(at - h, a).value) / (2 * h);
        EXPECT_NEAR(slope, 2 * at * reference_kappa(at, a).value, 1e-7 * slope) << "alpha " << a;
    }
    // No reference where the profile has none.
    EXPECT_TRUE(std::isnan(reference_kappa(0.0, 1.0).value));
    EXPECT_TRUE(std::isnan(reference_mass(-1.0, 1.0).value));
    EXPECT_TRUE(std::isnan(reference_mass(1.0, 3.0).value));
}

TEST(AccuracySample, StrideKeepsTheNodeCountWithinTheBudget) {
    struct {
        int64_t n_alpha, n_x, budget, stride;
    } cases[] = {
        {291, 721, 4000, 10},  // the default table: slopes 0, 0.1, ... and 12 radii per decade
        {11, 5, 4000, 1},
        {291, 721, 0, 1},      // 0: every node
        {3, 7, 4, 10},         // only the first and last of each axis fit
        {1, 1, 1, 1},
        {0, 5, 10, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accuracy_stride(c.n_alpha, c.n_x, c.budget), c.stride)
            << c.n_alpha << " x " << c.n_x << " in " << c.budget;
    }
}

TEST_F(table_dir, AccuracyOfASmallTable) {
    // Slopes 0, 0.5, 1 and radii 0.001 ... 1000, one per decade.
    const std::string path = make_table("0 1 0.5 0.001 1000 10");
    const std::string before = read_file(path);
    dump_table t;
    ASSERT_EQ(dump_read(path.c_str(), t), "");
    const dump_summary s = summarise(t);
    ASSERT_TRUE(s.problems.empty());

    std::FILE* progress = std::tmpfile();
    ASSERT_NE(progress, nullptr);
    const accuracy_result r = check_accuracy(t, s, default_accuracy_nodes, progress);
    ASSERT_EQ(r.nodes.size(), 21u);
    EXPECT_EQ(r.stride, 1);
    std::rewind(progress);
    std::string shown;
    for (int ch; (ch = std::fgetc(progress)) != EOF;) shown += static_cast<char>(ch);
    std::fclose(progress);
    EXPECT_NE(shown.find("Checking accuracy: 21 of 21 nodes\r\n"), std::string::npos) << shown;

    for (const accuracy_node& n : r.nodes) {
        SCOPED_TRACE("alpha " + std::to_string(n.alpha) + " x " + std::to_string(n.x));
        const table_record& rec = node_record(t, n.row * 7 + n.node);
        EXPECT_EQ(bits_of(rec.alpha), bits_of(n.alpha));
        EXPECT_EQ(bits_of(rec.x), bits_of(n.x));
        const double k = reference_kappa(rec.x, rec.alpha).value;
        EXPECT_NEAR(n.kappa_error, std::fabs(rec.kappa - k) / k, 1e-6 * n.kappa_error);
        // The Simpson step is too coarse for the peak near theta ~ x: kappa is
        // about 1e-5 off from x = 0.1 on, 14 % (alpha 0) to 1 % (alpha 1) at 0.001.
        if (n.x >= 0.1) {
            EXPECT_LT(n.kappa_error, 3e-5);
        }
        if (n.x == 0.001 && n.alpha == 0.0) {
            EXPECT_NEAR(n.kappa_error, 0.14, 0.01);
        }
        if (n.x == 0.001 && n.alpha == 1.0) {
            EXPECT_NEAR(n.kappa_error, 0.010, 0.001);
        }
    }

    // Alpha 1 against the closed form directly.
    for (const accuracy_node& n : r.nodes) {
        if (n.alpha != 1.0) continue;
        const table_record& rec = node_record(t, n.row * 7 + n.node);
        const double exact = static_cast<double>(kappa_alpha1(rec.x));
        EXPECT_NEAR(n.kappa_error, std::fabs(rec.kappa - exact) / exact, 1e-9) << "x " << n.x;
        const double exact_mass = static_cast<double>(mass_alpha1(rec.x));
        EXPECT_NEAR(n.mass_error, std::fabs(rec.mass - exact_mass) / exact_mass, 1e-9) << "x " << n.x;
    }

    // The binary gives the same figures, and leaves the table as it was.
    const run_result out = dump({"--accuracy", path});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err, "");  // no progress line when standard error is not a terminal
    const std::vector<std::string> lines = lines_of(out.out);
    ASSERT_GT(lines.size(), 14u) << out.out;
    EXPECT_EQ(lines[0], "Accuracy of " + path + " against the true profile (gnfw, relative error at most 1e-12)");
    EXPECT_EQ(lines[1], "Nodes checked: 21 of 21");
    EXPECT_EQ(lines[3], "Largest relative error of kappa, by slope and decade of x (column 1e-02 holds 0.01 <= x "
                        "< 0.1):");
    EXPECT_EQ(lines[4], "  alpha    1e-03    1e-02    1e-01    1e+00    1e+01    1e+02    1e+03    all x");
    char row[200];
    const accuracy_node& first = r.nodes[0];  // alpha 0, x 0.001
    std::snprintf(row, sizeof row, "      0  %.1e", first.kappa_error);
    EXPECT_EQ(lines[5].rfind(row, 0), 0u) << lines[5];
    EXPECT_NE(out.out.find("\nRelative error above 1.0e-03:\n  kappa, alpha 0: 1 of 7 nodes: x 0.001\n"),
              std::string::npos) << out.out;
    EXPECT_EQ(read_file(path), before);
}

TEST_F(table_dir, AccuracySamplesLargeTables) {
    const std::string path = make_table("0 1 0.5 0.001 1000 10");
    const run_result r = dump({"--accuracy", "--nodes", "4", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nNodes checked: 4 of 21 (the slope rows and radius nodes whose index is a multiple of "
                         "10, and the last of each)\n"), std::string::npos) << r.out;
    // The four corners: slopes 0 and 1, radii 0.001 and 1000.
    EXPECT_NE(r.out.find("  alpha    1e-03    1e+03    all x\n"), std::string::npos) << r.out;
}

// The references carry their bound only where gnfw states one (alpha from -1
// to 2.999): a row of steeper-than-flat slope -1.5 is listed as not compared.
TEST_F(table_dir, AccuracyLeavesOutNodesBeyondTheReferencesRange) {
    const std::string path = make_table("-1.5 -1 0.5 1 10 10");  // slopes -1.5, -1; radii 1, 10
    const run_result r = dump({"--accuracy", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nNodes checked: 4 of 4\nNot compared at 2 nodes: a non-finite table value, or no "
                         "reliable reference\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::isnan(reference_kappa(1.0, -1.5).error));
    EXPECT_TRUE(std::isnan(reference_mass(1e11, 1.0).error));
    EXPECT_EQ(reference_kappa(1.0, -1.0).error, 1e-12 * reference_kappa(1.0, -1.0).value);
}
