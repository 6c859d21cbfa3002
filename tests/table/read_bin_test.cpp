// The table loader, in this process: tables written by the generator and
// synthetic ones with chosen headers, checked by the return value, the exact
// bytes of what was loaded and the console lines.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "read_bin.h"
#include "support.h"

using namespace tarvolin;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

const std::string loaded_line = "Finished reading binary file into array.\n";
const std::string too_many_line = "Need to increase output array size!!!\n";

// Header fields other than the count carry bit patterns that a conversion
// on the way would change: a subnormal, a NaN with a payload, a negative zero.
table_record header(double count) {
    return table_record{double_of_bits(0x0000000000000001ULL), count, double_of_bits(0x7ff8000000abcdefULL),
                        double_of_bits(0x8000000000000000ULL)};
}

// `nodes` node records, each different from the others in every field.
std::vector<table_record> node_records(size_t nodes) {
    std::vector<table_record> r(nodes);
    for (size_t k = 0; k < nodes; k++) {
        const double v = static_cast<double>(k);
        r[k] = table_record{v, -v - 0.5, v * 0.25 + 1e-300, double_of_bits(0x7ff0000000000001ULL + k)};
    }
    return r;
}

std::string table_bytes(double slope_count, double radius_count, size_t nodes) {
    std::vector<table_record> r = {header(slope_count), header(radius_count)};
    const std::vector<table_record> n = node_records(nodes);
    r.insert(r.end(), n.begin(), n.end());
    return bytes_of(r);
}

struct load_result {
    int status;
    std::vector<table_record> table;
    std::string out, err;
};

// Loads `path`, with a table already holding records so that a refusal must
// empty it. The quiet loader is checked on the way: the same status and
// records, nothing printed, and in its message what the loader printed on
// standard error (or, at the record limit, a sentence naming the count).
load_result load(const std::string& path) {
    load_result r;
    r.table = node_records(3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = read_bin_path(path.c_str(), r.table);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();

    std::vector<table_record> quiet = node_records(3);
    std::string message;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_bin_quiet(path.c_str(), quiet, message), r.status) << "quiet load";
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "") << "quiet load";
    EXPECT_TRUE(bytes_of(quiet) == bytes_of(r.table)) << "quiet load: other records";
    if (r.out == too_many_line) {
        EXPECT_NE(message.find("records, more than the 3000000 read_bin loads"), std::string::npos) << message;
    } else if (r.err.empty()) {
        EXPECT_EQ(message, "");
    } else {
        EXPECT_EQ((r.status < 0 ? "ERROR: " : "WARNING: ") + message + "\n", r.err) << "quiet load";
    }
    return r;
}

// Runs the code of a test with `dir` as the current directory, and returns to
// the earlier one whatever happens.
class in_directory {
public:
    explicit in_directory(const std::string& dir) {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) earlier = buf;
        ok = chdir(dir.c_str()) == 0;
    }
    ~in_directory() {
        if (!earlier.empty() && chdir(earlier.c_str()) != 0) std::perror("chdir back");
    }
    in_directory(const in_directory&) = delete;
    in_directory& operator=(const in_directory&) = delete;
    bool ok = false;

private:
    std::string earlier;
};

class Loader : public ::testing::Test {
protected:
    void SetUp() override { root = make_temp_dir(); }
    void TearDown() override { remove_tree(root); }
    std::string root;
};

}  // namespace

// The generator's 55-node example, loaded the way a user would: with the
// table's own directory as the current one.
TEST_F(Loader, GeneratedExampleLoadsAs57IdenticalRecords) {
    ASSERT_EQ(mkdir((root + "/table_src").c_str(), 0755), 0);
    write_file(root + "/grid.par", "0 1 0.1 0.01 100 10\n");
    const run_result gen = run_program({TARVOLIN_TAB_BIN, "grid.par"}, root,
                                       {"TARVOLIN_DIR=" + root, "OMP_NUM_THREADS=2"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    const std::string file = read_file(root + "/table_src/tarvolin.tab");
    ASSERT_EQ(file.size(), 1824u);

    {
        // The table is looked for in the current directory only, not under TARVOLIN_DIR.
        in_directory here(root);
        ASSERT_TRUE(here.ok);
        std::vector<table_record> table = node_records(3);
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_bin(table), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("tarvolin.tab: No such file or directory"), std::string::npos) << err;
        EXPECT_TRUE(table.empty());
    }

    in_directory here(root + "/table_src");
    ASSERT_TRUE(here.ok);
    std::vector<table_record> table;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int n = read_bin(table);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 57);
    EXPECT_EQ(out, loaded_line);
    EXPECT_EQ(err, "");
    ASSERT_EQ(table.size(), 57u);
    EXPECT_TRUE(bytes_of(table) == file) << "the loaded records differ from the file";
}

// C code loads through read_bin_array into an array it frees with
// read_bin_free: the same records as the C++ loader, and a null array on a
// refusal.
TEST_F(Loader, CInterfaceHandsOverTheSameRecords) {
    const std::string path = root + "/tarvolin.tab";
    const std::string bytes = table_bytes(3, 4, 12);
    write_file(path, bytes);
    std::vector<table_record> table;
    testing::internal::CaptureStdout();
    ASSERT_EQ(read_bin_path(path.c_str(), table), 14);
    testing::internal::GetCapturedStdout();
    std::string expected = "Finished reading binary file into array.\ncount 14\n";
    for (const table_record& r : table) expected += strprintf("%a %a %a %a\n", r.alpha, r.x, r.kappa, r.mass);

    const run_result loaded = run_program({READ_BIN_C_BIN, path}, root);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, expected);
    EXPECT_EQ(loaded.err, "");

    // Without a path it reads "tarvolin.tab" in the current directory.
    const run_result here = run_program({READ_BIN_C_BIN}, root);
    EXPECT_EQ(here.out, expected);

    const run_result refused = run_program({READ_BIN_C_BIN, root + "/missing.tab"}, root);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.out, "refused null\n");
    EXPECT_NE(refused.err.find("missing.tab: No such file or directory"), std::string::npos) << refused.err;
}

// Loading never writes: the file keeps its bytes and its modification time.
TEST_F(Loader, LoadingLeavesTheFileAsItWas) {
    const std::string path = root + "/tarvolin.tab";
    const std::string bytes = table_bytes(2, 3, 6);
    write_file(path, bytes);
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    const load_result r = load(path);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, loaded_line);
    EXPECT_TRUE(bytes_of(r.table) == bytes);

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_TRUE(read_file(path) == bytes);
}

// Tests run as root, for whom file permissions are no obstacle; a running
// program's own executable is, for opening with write access (ETXTBSY). Its
// first 64 bytes, read as two headers, announce no node records (the count
// fields are bytes 8-15 and 40-47 of the ELF header: padding and a section
// offset, read as zero or a subnormal), so a loader that opens read-only loads
// them as an empty table.
TEST_F(Loader, OpensTheTableReadOnly) {
    const std::string exe = read_file("/proc/self/exe");
    ASSERT_GE(exe.size(), 64u);
    ASSERT_EQ(exe.compare(0, 4, "\x7f" "ELF"), 0);
    double counts[2];
    std::memcpy(&counts[0], exe.data() + 8, 8);
    std::memcpy(&counts[1], exe.data() + 40, 8);
    ASSERT_TRUE(std::fabs(counts[0]) < 0.5 && std::fabs(counts[1]) < 0.5) << counts[0] << " " << counts[1];

    const load_result r = load("/proc/self/exe");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, loaded_line);
    EXPECT_EQ(r.err.find("cannot open"), std::string::npos) << r.err;
    EXPECT_TRUE(bytes_of(r.table) == exe.substr(0, 64));
}

// Header counts: each read as count + 0.01 truncated toward zero; a count
// of 0 (or one that reads as 0) announces no node record. Every case gets a file of its own shape; what is
// loaded must be an exact image of the records the headers announce.
TEST_F(Loader, HeaderCountsDecideWhatIsRead) {
    struct count_case {
        const char* what;
        double slope_count, radius_count;
        size_t file_nodes;   // node records in the file
        int expected;        // return value
        size_t loaded_nodes; // node records loaded when expected > 0
        bool extra_warned;   // the file holds more than the headers announce
    };
    const count_case cases[] = {
        {"whole counts", 3, 4, 12, 14, 12, false},
        {"4.995 and 4.98 read as 5 and 4", 4.995, 4.98, 20, 22, 20, false},
        {"4.99 and 5.0 read as 5 and 5", 4.99, 5.0, 25, 27, 25, false},
        {"0.995 reads as 1", 0.995, 1, 1, 3, 1, false},
        {"0.98 reads as 0", 0.98, 1, 0, 2, 0, false},
        {"slope count 0", 0, 5, 0, 2, 0, false},
        {"radius count 0", 5, 0, 0, 2, 0, false},
        {"radius count -1 reads as 0", 5, -1, 0, 2, 0, false},
        {"slope count -0.5 reads as 0, with a negative radius count", -0.5, -4, 0, 2, 0, false},
        {"both counts negative: -3 reads as -2, so 4 nodes", -3, -3, 4, 6, 4, false},
        {"records beyond the announced ones", 2, 2, 7, 6, 4, true},
        {"node records with count 0", 0, 3, 3, 2, 0, true},
    };
    const std::string path = root + "/tarvolin.tab";
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = table_bytes(c.slope_count, c.radius_count, c.file_nodes);
        write_file(path, bytes);
        const load_result r = load(path);
        EXPECT_EQ(r.status, c.expected);
        EXPECT_EQ(r.out, loaded_line);
        ASSERT_EQ(r.table.size(), 2 + c.loaded_nodes);
        EXPECT_TRUE(bytes_of(r.table) == bytes.substr(0, 32 * (2 + c.loaded_nodes))) << "not an exact image";
        if (c.extra_warned) {
            EXPECT_EQ(r.err.compare(0, 9, "WARNING: "), 0) << r.err;
            EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// Tables that do not describe themselves, or describe more than the loader
// holds: -1, nothing handed over, and a message.
TEST_F(Loader, RefusalsHandOverNothing) {
    struct refusal_case {
        const char* what;
        std::string bytes;
        bool too_many;          // the record limit: the message on standard output
        const char* err_text;   // otherwise: standard error holds this
    };
    const refusal_case cases[] = {
        {"empty file", "", false, "too short to hold its two axis headers"},
        {"one header and a half", table_bytes(1, 1, 0).substr(0, 48), false, "too short to hold its two axis headers"},
        {"fewer node records than announced", table_bytes(3, 3, 5), false,
         "too short: its headers announce 9 node records, the file holds 5"},
        {"headers only, nodes announced", table_bytes(2, 1, 0), false,
         "too short: its headers announce 2 node records, the file holds 0"},
        {"last record cut short", table_bytes(2, 2, 4).substr(0, 64 + 32 * 4 - 1), false,
         "too short: its headers announce 4 node records, the file holds 3"},
        {"NaN slope count", table_bytes(nan_, 1, 1), false, "slope-axis count nan is out of range"},
        {"infinite radius count", table_bytes(1, inf, 1), false, "radius-axis count inf is out of range"},
        {"minus infinite slope count", table_bytes(-inf, 1, 1), false, "slope-axis count -inf is out of range"},
        {"huge slope count", table_bytes(1e300, 1, 1), false, "slope-axis count 1e+300 is out of range"},
        {"count 2^31", table_bytes(1, 2147483648.0, 1), false, "radius-axis count 2.14748e+09 is out of range"},
        {"count below -2^31", table_bytes(-2147483650.0, 1, 1), false, "slope-axis count -2.14748e+09 is out of range"},
        {"negative slope count", table_bytes(-3, 5, 0), false, "axis counts -2 and 5 give a negative number of nodes"},
        {"negative radius count", table_bytes(5, -3, 0), false, "axis counts 5 and -2 give a negative number of nodes"},
        {"the smallest count", table_bytes(-2147483648.0, 1, 0), false,
         "axis counts -2147483647 and 1 give a negative number of nodes"},
        {"both counts negative, as the generator writes them (headers only)", table_bytes(-3, -3, 0), false,
         "too short: its headers announce 4 node records, the file holds 0"},
        {"product beyond 32 bits", table_bytes(70000, 70000, 0), false,
         "axis counts 70000 and 70000 give more nodes than a 32-bit count holds"},
        {"record count beyond 32 bits", table_bytes(2147483646, 1, 0), false,
         "axis counts 2147483646 and 1 give more nodes than a 32-bit count holds"},
        {"largest record count", table_bytes(2147483645, 1, 0), true, nullptr},
        {"2,999,999 nodes", table_bytes(2999999, 1, 0), true, nullptr},
        {"2,999,999 nodes the other way", table_bytes(1, 2999999, 0), true, nullptr},
        {"1732 by 1733 nodes", table_bytes(1732, 1733, 0), true, nullptr},
    };
    const std::string path = root + "/tarvolin.tab";
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.bytes);
        const load_result r = load(path);
        EXPECT_EQ(r.status, -1);
        EXPECT_TRUE(r.table.empty()) << r.table.size() << " records handed over";
        if (c.too_many) {
            EXPECT_EQ(r.out, too_many_line);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.compare(0, 7, "ERROR: "), 0) << r.err;
            EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.err_text), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

TEST_F(Loader, MissingOrUnreadableTable) {
    ASSERT_EQ(mkdir((root + "/adir").c_str(), 0755), 0);
    struct open_case {
        std::string path;
        const char* reason;
    };
    const open_case cases[] = {
        {root + "/tarvolin.tab", "No such file or directory"},
        {root + "/nowhere/tarvolin.tab", "No such file or directory"},
        {root + "/adir", "Is a directory"},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.path);
        const load_result r = load(c.path);
        EXPECT_EQ(r.status, -1);
        EXPECT_TRUE(r.table.empty());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.compare(0, 7, "ERROR: "), 0) << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

// The record limit is 3,000,000 headers included: 2,999,998 nodes load whole.
TEST_F(Loader, LargestTableLoads) {
    const std::string bytes = table_bytes(1, 2999998, 2999998);
    ASSERT_EQ(bytes.size(), 96000000u);
    write_file(root + "/tarvolin.tab", bytes);
    in_directory here(root);
    ASSERT_TRUE(here.ok);
    std::vector<table_record> table;
    testing::internal::CaptureStdout();
    const int n = read_bin(table);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 3000000);
    EXPECT_EQ(out, loaded_line);
    ASSERT_EQ(table.size(), 3000000u);
    EXPECT_TRUE(bytes_of(table) == bytes) << "the loaded records differ from the file";
}
