// The table loader, in this process: tables written by the generator and
// synthetic ones with chosen headers, checked by the return value, the exact
// bytes of what was loaded and the console lines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// empty it.
load_result load(const std::string& path) {
    load_result r;
    r.table = node_records(3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = read_bin_path(path.c_str(), r.table);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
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

// One case of the loaders' shared table, tests/table/loader_cases.txt (its
// head describes the fields), with read_bin's outcome.
struct shared_case {
    std::string what;
    double slope_count = 0.0, radius_count = 0.0;
    size_t file_nodes = 0, cut = 0;
    long loads = -1;   // node records loaded, or -1 for a refusal
    bool warns = false;
    std::string text;  // what a refusal's message holds
};

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') + 1 - first);
}

// The shared cases; a line that does not read as one fails the test.
std::vector<shared_case> shared_cases() {
    std::istringstream lines(read_file(std::string(TARVOLIN_SOURCE_DIR) + "/tests/table/loader_cases.txt"));
    std::vector<shared_case> cases;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) f.push_back(trimmed(field));
        shared_case c;
        char* end = nullptr;
        bool ok = f.size() == 6 || f.size() == 7;
        if (ok) {
            c.what = f[0];
            c.slope_count = std::strtod(f[1].c_str(), &end);
            ok = *end == '\0';
            c.radius_count = std::strtod(f[2].c_str(), &end);
            ok = ok && *end == '\0';
            c.file_nodes = std::strtoul(f[3].c_str(), &end, 10);
            ok = ok && *end == '\0';
            c.cut = std::strtoul(f[4].c_str(), &end, 10);
            ok = ok && *end == '\0';
            const std::string& o = f[5];
            if (o.compare(0, 6, "loads ") == 0) {
                c.loads = std::strtol(o.c_str() + 6, &end, 10);
                c.warns = std::string(end) == ", warns";
                ok = ok && c.loads >= 0 && (*end == '\0' || c.warns);
            } else {
                ok = ok && o.compare(0, 8, "refuses ") == 0;
                c.text = o.substr(std::min<size_t>(8, o.size()));
            }
        }
        if (!ok) {
            ADD_FAILURE() << "loader_cases.txt: not a case: " << line;
            continue;
        }
        cases.push_back(c);
    }
    return cases;
}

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

// The loaders' shared table of header counts and file lengths,
// tests/table/loader_cases.txt (python/tests/test_table.py reads it too): a
// load is an exact image of the records the headers announce, a refusal hands
// over nothing and says why in one line.
TEST_F(Loader, SharedCasesOfCountsAndLengths) {
    const std::vector<shared_case> cases = shared_cases();
    ASSERT_GE(cases.size(), 40u);
    const std::string path = root + "/tarvolin.tab";
    for (const shared_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = table_bytes(c.slope_count, c.radius_count, c.file_nodes);
        ASSERT_LE(c.cut, bytes.size());
        bytes.resize(bytes.size() - c.cut);
        write_file(path, bytes);
        const load_result r = load(path);
        if (c.loads >= 0) {
            const size_t records = 2 + static_cast<size_t>(c.loads);
            EXPECT_EQ(r.status, static_cast<int>(records));
            EXPECT_EQ(r.out, loaded_line);
            ASSERT_EQ(r.table.size(), records);
            EXPECT_TRUE(bytes_of(r.table) == bytes.substr(0, 32 * records)) << "not an exact image";
            if (c.warns) {
                EXPECT_EQ(r.err.compare(0, 9, "WARNING: "), 0) << r.err;
                EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(strprintf("holds more than the %ld node records", c.loads)), std::string::npos)
                    << r.err;
            } else {
                EXPECT_EQ(r.err, "");
            }
        } else {
            EXPECT_EQ(r.status, -1);
            EXPECT_TRUE(r.table.empty()) << r.table.size() << " records handed over";
            if (c.text + "\n" == too_many_line) {
                EXPECT_EQ(r.out, too_many_line);
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err.compare(0, 7, "ERROR: "), 0) << r.err;
                EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            }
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
        {root + "/adir", "it is a directory, not a regular file"},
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
