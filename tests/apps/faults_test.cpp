// Bad input and faults: what the generator and the loader do with parameter
// files that are no text or hold numbers out of range, table paths that cannot
// be written, full devices, and table files that do not match their headers.
// Every case must end with its own message and exit status, and leave the
// table that was there before or the complete new one, with what a run that
// ended early wrote (the two headers and whole node records, never a torn
// record) kept as tarvolin.tab.partial, and no temporary file behind.
#include <dirent.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "e_nfwg.h"
#include "read_bin.h"
#include "support.h"

using namespace tarvolin;

namespace {

const std::string tab_bin = TARVOLIN_TAB_BIN;

// "0 1 0.1 0.01 100 10": 11 slope rows of 5 radii.
const char* const small_par = "0 1 0.1 0.01 100 10\n";
const grid_axes small_grid{{0.0, 11, 0.1}, {0.01, 5, 10.0}};
// "0 1 0.1 0.01 100 1.25": 11 slope rows of 42 radii, 462 nodes, 14848 bytes.
const char* const wide_par = "0 1 0.1 0.01 100 1.25\n";
const grid_axes wide_grid{{0.0, 11, 0.1}, {0.01, 42, 1.25}};

// The same after a first piece that supplies nothing: slopes from 0.5.
const grid_axes split_grid{{0.5, 6, 0.1}, {0.01, 5, 10.0}};

const std::string& small_table() {
    static const std::string t = header_bytes_of(small_grid) + bytes_of(expected_nodes(small_grid, 55));
    return t;
}

// A table that stands at the output path before a run, to show whether the
// run left it alone.
std::string old_table() {
    return header_bytes_of(grid_axes{{2.0, 3, 0.5}, {1.0, 1, 2.0}}) +
           bytes_of({table_record{2.0, 1.0, 0.25, 0.5}, table_record{2.5, 1.0, 0.125, 0.75},
                     table_record{3.0, 1.0, 0.0625, 0.875}});
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The files named tarvolin.tab.* in dir/table_src: temporary or partial tables.
std::vector<std::string> files_beside_the_table(const std::string& dir) {
    std::vector<std::string> beside;
    if (DIR* d = opendir((dir + "/table_src").c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, 13, "tarvolin.tab.") == 0) beside.push_back(name);
        }
        closedir(d);
    }
    return beside;
}

std::string grid_lines(const std::string& par_name, const char* echo, int64_t n_alpha, int64_t n_x) {
    return "Input file " + par_name + " read in OK:\n" + echo + "\n" + console_sizes(n_alpha, n_x, n_alpha * n_x);
}

// Lowers the file-size limit of this process, and so of the programs it starts,
// for as long as it lives; writes beyond the limit then fail with EFBIG
// instead of raising SIGXFSZ.
struct file_size_limit {
    rlimit before{};
    struct sigaction old_action {};
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit lowered = before;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old_action);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &old_action, nullptr);
    }
};

// ---------------------------------------------------------------------------
// The generator, case by case.

enum class table_after {
    untouched,  // the table that stood there before, byte for byte (or still no table)
    complete,   // the whole table of the grid
    // The table that stood there before, and the two headers and the first
    // `kept` node records of the grid in tarvolin.tab.partial.
    partial,
};

struct generator_case {
    const char* name;
    // Prepares the run directory `dir`: parameter file, table_src, an old table.
    std::function<void(const std::string& dir)> setup;
    std::string par;  // the program's argument
    int status;
    // Expected standard error, with "@OUT@" standing for the output path and
    // "@DIR@" for the run directory.
    std::string err;
    table_after table;
    const grid_axes* g = nullptr;  // the grid, for a complete or a partial table
    int64_t kept = 0;              // node records of a complete or partial table
    rlim_t file_limit = 0;    // a file-size limit for the run, 0 for none
    // Expected standard output; empty to check only what the table state implies.
    std::function<std::string(const std::string& out_path)> out = nullptr;
};

std::string expand(std::string s, const std::string& dir) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@OUT@", dir + "/table_src/tarvolin.tab"},
                                    std::pair<std::string, std::string>{"@DIR@", dir}}) {
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    }
    return s;
}

// Setup steps, combined by the cases below.
auto with_par(const std::string& name, const std::string& text) {
    return [=](const std::string& dir) { write_file(dir + "/" + name, text); };
}
auto with_table_src() {
    return [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/table_src").c_str(), 0755), 0); };
}
auto with_old_table() {
    return [](const std::string& dir) {
        with_table_src()(dir);
        write_file(dir + "/table_src/tarvolin.tab", old_table());
    };
}
template <typename... Steps>
std::function<void(const std::string&)> all_of(Steps... steps) {
    return [=](const std::string& dir) { (steps(dir), ...); };
}

const std::string missing_after_alpha_min =
    "does not supply alpha_max, alpha_step, x_min, x_max, x_factor (each line gives up to six numbers: "
    "alpha_min alpha_max alpha_step x_min x_max x_factor)";

std::vector<generator_case> generator_cases() {
    const std::string long_digits(100000, '7');
    return {
        {"parameter_file_is_a_directory",
         all_of(with_old_table(), [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/par.d").c_str(), 0755), 0); }),
         "par.d", 1, "ERROR: cannot read parameter file par.d: Is a directory\n", table_after::untouched},
        {"parameter_file_with_a_nul_byte",
         all_of(with_old_table(), with_par("bin.par", std::string("# grid\n0 1 0.1\0 0.01 100 10\n", 29))),
         "bin.par", 1, "ERROR: parameter file bin.par is not a text file: line 2 holds a NUL byte\n",
         table_after::untouched},
        // Reading the table as parameters must not truncate it first.
        {"table_given_as_parameter_file", with_old_table(), "table_src/tarvolin.tab", 1,
         "ERROR: parameter file table_src/tarvolin.tab is not a text file: line 1 holds a NUL byte\n",
         table_after::untouched},
        // A parameter file that is text at the table path: the table would
        // replace the very file it was made from.
        {"parameter_file_is_the_table",
         all_of(with_table_src(), with_par("table_src/tarvolin.tab", small_par)), "table_src/tarvolin.tab", 1,
         "ERROR: cannot create table file @OUT@: it is the parameter file table_src/tarvolin.tab, which the table "
         "would replace\n",
         table_after::untouched},
        // An endless stream of NUL bytes ends the read at once.
        {"parameter_file_dev_zero", with_old_table(), "/dev/zero", 1,
         "ERROR: parameter file /dev/zero is not a text file: line 1 holds a NUL byte\n", table_after::untouched},
        {"line_of_100000_digits", all_of(with_old_table(), with_par("long.par", long_digits + "\n")), "long.par", 1,
         "WARNING: line 1 of parameter file long.par is longer than 199 characters; its part from character 200 on "
         "was read as a line of its own and supplied numbers\n"
         "ERROR: parameter file long.par " + missing_after_alpha_min + "\n",
         table_after::untouched},
        {"number_overflowing_to_infinity", all_of(with_old_table(), with_par("inf.par", "1e999 1 0.1 0.01 100 10\n")),
         "inf.par", 1, "ERROR: parameter file inf.par: alpha_min is inf: the ends of an axis must be finite numbers\n",
         table_after::untouched},
        {"negative_number_overflowing_to_infinity",
         all_of(with_old_table(), with_par("inf.par", "0 1 0.1 0.01 -1e400 10\n")), "inf.par", 1,
         "ERROR: parameter file inf.par: x_max is -inf: the ends of an axis must be finite numbers\n",
         table_after::untouched},
        {"slope_axis_overflowing", all_of(with_old_table(), with_par("big.par", "-1e308 1e308 1e-300 0.01 100 10\n")),
         "big.par", 1,
         strprintf("ERROR: parameter file big.par: alpha_min %.17g, alpha_max %.17g and alpha_step %.17g give more slope "
             "rows than a 64-bit count holds\n", -1e308, 1e308, 1e-300),
         table_after::untouched},
        // Descending by the factor next below 1 over a quotient that underflows.
        {"radius_axis_overflowing",
         all_of(with_old_table(), with_par("big.par", "0 1 0.1 1e300 1e-300 0.99999999999999989\n")), "big.par", 1,
         strprintf("ERROR: parameter file big.par: x_min %.17g, x_max %.17g and x_factor %.17g give more radius nodes "
             "than a 64-bit count holds\n", 1e300, 1e-300, 0.99999999999999989),
         table_after::untouched},
        {"table_src_is_a_file",
         all_of(with_par("p.par", small_par), [](const std::string& dir) { write_file(dir + "/table_src", "a file\n"); }),
         "p.par", 1, "ERROR: cannot create table file @OUT@: Not a directory\n", table_after::untouched},
        {"table_path_is_a_directory",
         all_of(with_par("p.par", small_par), with_table_src(),
                [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/table_src/tarvolin.tab").c_str(), 0755), 0); }),
         "p.par", 1, "ERROR: cannot create table file @OUT@: it is a directory, not a regular file\n",
         table_after::untouched},
        // Only a regular file is replaced by a table, and what is not one is
        // refused before anything is written: a device would swallow the table
        // (or fail at some record), a FIFO hold the run until someone reads it.
        {"table_links_to_a_full_device",
         all_of(with_par("p.par", small_par), with_table_src(),
                [](const std::string& dir) { ASSERT_EQ(symlink("/dev/full", (dir + "/table_src/tarvolin.tab").c_str()), 0); }),
         "p.par", 1,
         "ERROR: cannot create table file @OUT@: it links to /dev/full, which is a character device, not a regular "
         "file\n",
         table_after::untouched},
        {"table_links_to_a_fifo",
         all_of(with_par("p.par", wide_par), with_table_src(),
                [](const std::string& dir) {
                    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
                    ASSERT_EQ(symlink("../fifo", (dir + "/table_src/tarvolin.tab").c_str()), 0);
                }),
         "p.par", 1, "ERROR: cannot create table file @OUT@: it links to @DIR@/fifo, which is a FIFO, not a regular file\n",
         table_after::untouched},
        {"table_link_leads_nowhere",
         all_of(with_par("p.par", small_par), with_table_src(),
                [](const std::string& dir) { ASSERT_EQ(symlink("absent/t.tab", (dir + "/table_src/tarvolin.tab").c_str()), 0); }),
         "p.par", 1,
         "ERROR: cannot create table file @OUT@: it is a symbolic link that leads to no file (No such file or "
         "directory)\n",
         table_after::untouched},
        // The temporary file may end in the middle of a record: 3274 bytes are
        // the headers, 100 records and 10 bytes of the next; the partial table
        // keeps the whole ones.
        {"table_cut_by_the_file_size_limit", all_of(with_par("p.par", wide_par), with_old_table()), "p.par", 1,
         "ERROR: cannot write table file @OUT@: File too large; 100 of 462 node records written to @OUT@.partial\n",
         table_after::partial, &wide_grid, 100, 64 + 100 * 32 + 10},
        // Long lines and text that is not ASCII are no fault in themselves.
        {"long_comment_line", all_of(with_table_src(), with_par("p.par", "# " + std::string(5000, '-') + "\n" + small_par)),
         "p.par", 0, "", table_after::complete, &small_grid, 55, 0,
         [](const std::string& out_path) {
             return console_head(out_path) +
                    grid_lines("p.par", " 0.000000 1.000000 0.100000 0.010000 100.000000 10.000000", 11, 5) +
                    console_progress(expected_nodes(small_grid, 55), 1.0, 100.0) + console_summary(55, 11, 5);
         }},
        {"utf8_comment", all_of(with_table_src(), with_par("p.par", "# \xce\xb1 from 0 to 1, x \xc3\x97 10\n" + std::string(small_par))),
         "p.par", 0, "", table_after::complete, &small_grid, 55},
        // The second piece of the line, ".5 1 0.1 0.01 100 10", sets all six parameters.
        {"number_split_by_the_piece_limit",
         all_of(with_table_src(), with_par("p.par", std::string(198, ' ') + "1.5 1 0.1 0.01 100 10\n")), "p.par", 0,
         "WARNING: line 1 of parameter file p.par is longer than 199 characters; its part from character 200 on "
         "was read as a line of its own and supplied numbers\n",
         table_after::complete, &split_grid, 30, 0,
         [](const std::string& out_path) {
             return console_head(out_path) +
                    grid_lines("p.par", " 0.500000 1.000000 0.100000 0.010000 100.000000 10.000000", 6, 5) +
                    console_progress(expected_nodes(split_grid, 30), 1.0, 100.0) + console_summary(30, 6, 5);
         }},
    };
}

void PrintTo(const generator_case& c, std::ostream* os) { *os << c.name; }

class GeneratorFault : public ::testing::TestWithParam<generator_case> {};

TEST_P(GeneratorFault, EndsWithItsMessageAndStatus) {
    const generator_case& c = GetParam();
    const std::string dir = make_temp_dir();
    const std::string out_path = dir + "/table_src/tarvolin.tab";
    c.setup(dir);
    if (::testing::Test::HasFatalFailure()) return;
    const bool had_table = exists(out_path);
    struct stat st {};
    const bool out_is_file = lstat(out_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string before = out_is_file ? read_file(out_path) : std::string();
    const bool table_src_is_file = stat((dir + "/table_src").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string table_src_before = table_src_is_file ? read_file(dir + "/table_src") : std::string();

    run_result r;
    {
        std::unique_ptr<file_size_limit> limit(c.file_limit ? new file_size_limit(c.file_limit) : nullptr);
        r = run_program({tab_bin, c.par}, dir, {"TARVOLIN_DIR=" + dir});
    }

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, expand(c.err, dir));
    if (c.out) {
        EXPECT_EQ(r.out, c.out(out_path));
    } else {
        ASSERT_GE(r.out.size(), console_head(out_path).size());
        EXPECT_EQ(r.out.substr(0, console_head(out_path).size()), console_head(out_path));
        // No summary claims a table that was not written.
        EXPECT_EQ(r.out.find("Table written") == std::string::npos, c.status != 0) << r.out;
    }

    // Beside the table: the partial table when one is expected, nothing else.
    EXPECT_EQ(files_beside_the_table(dir), c.table == table_after::partial ? std::vector<std::string>{"tarvolin.tab.partial"}
                                                       : std::vector<std::string>{});

    switch (c.table) {
        case table_after::partial:
            ASSERT_TRUE(out_is_file);
            EXPECT_TRUE(read_file(out_path) == before) << "the table that stood there was changed";
            {
                const std::string partial = read_file(out_path + ".partial");
                ASSERT_EQ(partial.size(), 64 + 32 * static_cast<size_t>(c.kept));
                EXPECT_TRUE(partial == header_bytes_of(*c.g) + bytes_of(expected_nodes(*c.g, c.kept)))
                    << "the records kept are not the table's first records";
            }
            break;
        case table_after::untouched:
            EXPECT_EQ(exists(out_path), had_table);
            if (out_is_file) {
                EXPECT_TRUE(read_file(out_path) == before) << "the table that stood there was changed";
            }
            if (table_src_is_file) {
                EXPECT_EQ(read_file(dir + "/table_src"), table_src_before);
            }
            break;
        case table_after::complete: {
            const std::string table = read_file(out_path);
            EXPECT_TRUE(table == header_bytes_of(*c.g) + bytes_of(expected_nodes(*c.g, c.kept)));
            break;
        }
    }
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Faults, GeneratorFault, ::testing::ValuesIn(generator_cases()),
                         [](const ::testing::TestParamInfo<generator_case>& info) { return info.param.name; });

// A table, read-only, with a parameter file beside it, in a directory that
// others may pass and whose table_src they may write: only the table's own
// mode stands in a run's way.
std::string read_only_table_dir() {
    const std::string dir = make_temp_dir();
    const std::string out_path = dir + "/table_src/tarvolin.tab";
    EXPECT_EQ(mkdir((dir + "/table_src").c_str(), 0755), 0);
    write_file(dir + "/p.par", small_par);
    write_file(out_path, old_table());
    EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(chmod((dir + "/table_src").c_str(), 0777), 0);
    EXPECT_EQ(chmod((dir + "/p.par").c_str(), 0644), 0);
    EXPECT_EQ(chmod(out_path.c_str(), 0444), 0);
    return dir;
}

// A read-only table is not replaced behind the back of a user who may not
// write it: the run is refused and the table left as it was, nothing beside
// it. Where the suite runs as root, for whom the mode is no obstacle, the run
// is made as the user nobody. The loader opens tables read-only, so the table
// still loads.
TEST(Faults, ReadOnlyExistingTableRefusesARunThatMayNotWriteIt) {
    const unprivileged_run as_user = run_unprivileged({tab_bin});
    if (!as_user.why_not.empty()) GTEST_SKIP() << as_user.why_not;
    const std::string dir = read_only_table_dir();
    const std::string out_path = dir + "/table_src/tarvolin.tab";

    const run_result r = run_program({tab_bin, "p.par"}, dir, {"TARVOLIN_DIR=" + dir}, as_user.before_exec);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: cannot create table file " + out_path + ": Permission denied\n");
    EXPECT_TRUE(read_file(out_path) == old_table());
    EXPECT_EQ(files_beside_the_table(dir), std::vector<std::string>{});

    std::vector<table_record> table;
    testing::internal::CaptureStdout();
    const int n = read_bin_path(out_path.c_str(), table);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, static_cast<int>(old_table().size() / 32));
    EXPECT_TRUE(bytes_of(table) == old_table());
    remove_tree(dir);
}

// A run that has the right to write a read-only table (root's) is meant to
// rewrite it: the new table takes the old one's place and keeps its mode.
TEST(Faults, ReadOnlyExistingTableYieldsToARunThatMayWriteIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may write a read-only table, and this suite does not run as root";
    const std::string dir = read_only_table_dir();
    const std::string out_path = dir + "/table_src/tarvolin.tab";

    const run_result r = run_program({tab_bin, "p.par"}, dir, {"TARVOLIN_DIR=" + dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(out_path) == small_table());
    struct stat st {};
    ASSERT_EQ(stat(out_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    remove_tree(dir);
}

// ---------------------------------------------------------------------------
// The loader, case by case.

std::string header_bytes(double count_alpha, double count_x) {
    return bytes_of({table_record{0.0, count_alpha, 0.1, 0.0}, table_record{0.01, count_x, 10.0, 0.0}});
}

// `n` node records that differ from one another in every field.
std::string node_bytes(int n) {
    std::vector<table_record> r;
    for (int i = 0; i < n; i++) r.push_back(table_record{0.1 * i, 1.0 + i, 1.0 / (i + 1), -0.5 * i});
    return bytes_of(r);
}

struct loader_case {
    const char* name;
    std::string file;
    int records;       // expected result, -1 for a refusal
    std::string err;   // expected standard error, "@P@" standing for the path
    std::string out;   // expected standard output
};

const std::string loaded = "Finished reading binary file into array.\n";
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

std::vector<loader_case> loader_cases() {
    const std::string short_headers = "ERROR: table @P@ is too short to hold its two axis headers\n";
    auto out_of_range = [](const char* axis, const char* shown) {
        return std::string("ERROR: table @P@: ") + axis + "-axis count " + shown + " is out of range\n";
    };
    return {
        {"empty_file", "", -1, short_headers, ""},
        {"one_byte_short_of_the_headers", header_bytes(1, 1).substr(0, 63), -1, short_headers, ""},
        {"nan_slope_count", header_bytes(nan_value, 1) + node_bytes(1), -1, out_of_range("slope", "nan"), ""},
        {"infinite_radius_count", header_bytes(1, inf_value) + node_bytes(1), -1, out_of_range("radius", "inf"), ""},
        {"minus_infinite_slope_count", header_bytes(-inf_value, 1), -1, out_of_range("slope", "-inf"), ""},
        {"huge_slope_count", header_bytes(1e300, 1), -1, out_of_range("slope", "1e+300"), ""},
        {"huge_negative_radius_count", header_bytes(1, -1e300), -1, out_of_range("radius", "-1e+300"), ""},
        {"count_two_to_the_31", header_bytes(2147483648.0, 1), -1, out_of_range("slope", "2.14748e+09"), ""},
        // 2147483647.995 + 0.01 truncates to 2^31, one beyond the 32-bit range.
        {"count_pushed_out_of_range_by_the_slack", header_bytes(1, 2147483647.995), -1,
         out_of_range("radius", "2.14748e+09"), ""},
        {"count_below_the_32_bit_range", header_bytes(-2147483649.5, 1), -1, out_of_range("slope", "-2.14748e+09"), ""},
        // -2147483649 + 0.01 truncates to -2^31, the lowest 32-bit count, accepted as a count.
        {"lowest_count_times_seven_is_negative", header_bytes(-2147483649.0, 7), -1,
         "ERROR: table @P@: axis counts -2147483648 and 7 give a negative number of nodes\n", ""},
        {"nodes_beyond_32_bits", header_bytes(2147483647.0, 1), -1,
         "ERROR: table @P@: axis counts 2147483647 and 1 give more nodes than a 32-bit count holds\n", ""},
        {"product_beyond_32_bits", header_bytes(46341.0, 46341.0), -1,
         "ERROR: table @P@: axis counts 46341 and 46341 give more nodes than a 32-bit count holds\n", ""},
        {"more_records_than_the_loader_takes", header_bytes(2999999.0, 1), -1, "",
         "Need to increase output array size!!!\n"},
        // Announced in full, held not at all: refused without holding the announced size.
        {"most_records_announced_none_held", header_bytes(2999998.0, 1), -1,
         "ERROR: table @P@ is too short: its headers announce 2999998 node records, the file holds 0\n", ""},
        // What the generator writes for both counts negative: the headers alone, though
        // the counts read as -1 and -2 announce 2 node records.
        {"both_counts_negative", header_bytes(-2.0, -3.0), -1,
         "ERROR: table @P@ is too short: its headers announce 2 node records, the file holds 0\n", ""},
        {"one_count_negative", header_bytes(-3.0, 5.0), -1,
         "ERROR: table @P@: axis counts -2 and 5 give a negative number of nodes\n", ""},
        {"torn_last_record", header_bytes(3, 2) + node_bytes(5) + node_bytes(1).substr(0, 10), -1,
         "ERROR: table @P@ is too short: its headers announce 6 node records, the file holds 5\n", ""},
        {"exact_table", header_bytes(2, 2) + node_bytes(4), 6, "", loaded},
        {"one_trailing_byte", header_bytes(2, 2) + node_bytes(4) + "\x01", 6,
         "WARNING: table @P@ holds more than the 4 node records its headers announce; the bytes after them are "
         "ignored\n",
         loaded},
        {"records_beyond_an_empty_axis", header_bytes(0, 5) + node_bytes(1), 2,
         "WARNING: table @P@ holds more than the 0 node records its headers announce; the bytes after them are "
         "ignored\n",
         loaded},
    };
}

std::string with_path(std::string s, const std::string& path) {
    for (size_t at; (at = s.find("@P@")) != std::string::npos;) s.replace(at, 3, path);
    return s;
}

void PrintTo(const loader_case& c, std::ostream* os) { *os << c.name; }

class LoaderFault : public ::testing::TestWithParam<loader_case> {};

TEST_P(LoaderFault, RefusesOrLoadsExactlyTheAnnouncedRecords) {
    const loader_case& c = GetParam();
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/tarvolin.tab";
    write_file(path, c.file);

    std::vector<table_record> table(5);  // what it held before is replaced
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int n = read_bin_path(path.c_str(), table);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(n, c.records);
    EXPECT_EQ(err, with_path(c.err, path));
    EXPECT_EQ(out, c.out);
    if (c.records < 0) {
        EXPECT_TRUE(table.empty());
    } else {
        ASSERT_EQ(table.size(), static_cast<size_t>(c.records));
        EXPECT_TRUE(bytes_of(table) == c.file.substr(0, 32 * static_cast<size_t>(c.records)));
    }
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Faults, LoaderFault, ::testing::ValuesIn(loader_cases()),
                         [](const ::testing::TestParamInfo<loader_case>& info) { return info.param.name; });

// Only a regular file is a table. A directory opens for reading on this
// system, and a FIFO's open waits for a writer (here a releaser stands by, so
// that a loader that waits is let go and fails otherwise): each is refused
// by what it is, before anything is read.
TEST(Faults, LoaderRefusesWhatIsNotARegularFile) {
    const std::string dir = make_temp_dir();
    ASSERT_EQ(mkfifo((dir + "/fifo.tab").c_str(), 0644), 0);
    const fifo_releaser releaser(dir + "/fifo.tab");
    struct {
        std::string path;
        const char* kind;
    } cases[] = {{dir, "a directory"}, {dir + "/fifo.tab", "a FIFO"}, {"/dev/null", "a character device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<table_record> table(3);
        testing::internal::CaptureStderr();
        const int n = read_bin_path(c.path.c_str(), table);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(n, -1);
        EXPECT_EQ(err, "ERROR: cannot open table " + c.path + ": it is " + c.kind + ", not a regular file\n");
        EXPECT_TRUE(table.empty());
    }
    remove_tree(dir);
}

// A stream that cannot seek (a pipe) loads as a file does.
TEST(Faults, LoaderOnAPipe) {
    const std::string file = header_bytes(2, 3) + node_bytes(6);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fds[1]);
    std::FILE* in = fdopen(fds[0], "rb");
    ASSERT_NE(in, nullptr);
    std::vector<table_record> table;
    testing::internal::CaptureStdout();
    const int n = read_bin_stream(in, "pipe", table);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), loaded);
    std::fclose(in);
    EXPECT_EQ(n, 8);
    EXPECT_TRUE(bytes_of(table) == file);
}

}  // namespace
