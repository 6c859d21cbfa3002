// Interruption of a running generator: a stop signal, or the end of the program
// that reads its output, leaves the table that stood there before as it was,
// and keeps what the run wrote as tarvolin.tab.partial: the two headers and
// whole node records only, exactly the first records of the full table; one
// line on standard error counts them and names that file, and the exit status
// is the signal's own (128 + its number).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e_nfwg.h"
#include "read_bin.h"
#include "support.h"

using namespace tarvolin;

namespace {

const std::string tab_bin = TARVOLIN_TAB_BIN;

// 200 slope rows from 0 in steps of 1/128 (exact sums), 97 radii from 0.01 by
// factors of 1.1: 19400 nodes, several seconds of work on any machine.
constexpr double alpha_step = 0.0078125;
constexpr int64_t n_x = 97;
constexpr int64_t n_alpha = 200;
constexpr int64_t total = n_alpha * n_x;

std::string par_line(int64_t rows) {
    return strprintf("0 %.17g %.17g 0.01 100 1.1\n", static_cast<double>(rows - 1) * alpha_step, alpha_step);
}

enum class trigger {
    created,   // the table's temporary file exists: the handlers are in place, no record can be written yet
    progress,  // the first progress line has been read: records are on their way
    // The first progress line has been read, and then standard output is
    // closed, as by `tarvolin_tab p.par | head -1`: the next write raises SIGPIPE.
    stdout_closed,
};

struct outcome {
    int status = -1;
    std::string out, err;
    bool signalled = false;  // the signal was sent while the generator ran
};


// Whether `dir` holds a file named "tarvolin.tab." followed by something:
// the temporary file of a table being written (or a partial table).
bool table_in_the_making(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "tarvolin.tab.", 13) == 0) found = true;
    }
    closedir(d);
    return found;
}

// A table from an earlier run, which an interrupted run must leave alone.
const std::string earlier_table = std::string(64, '\x33') + "an earlier table";

// Runs the generator on `par` in `dir` and sends it `sig` once `when` is met.
// With `ignored` the generator starts with that signal ignored, as a
// background job of a shell does.
outcome run_and_signal(const std::string& dir, const std::string& par, int sig, trigger when, bool ignored = false) {
    const auto dispositions = [&] {
        default_signal_dispositions();
        if (ignored) std::signal(sig, SIG_IGN);
    };
    bool signalled = false;
    const output_watcher watch = [&](pid_t pid, const run_result& so_far) {
        watch_step step;
        if (!signalled) {
            const bool due = when == trigger::created ? table_in_the_making(dir + "/table_src")
                                                      : so_far.out.find('\r') != std::string::npos;
            if (due && when == trigger::stdout_closed) {
                step.close_stdout = true;
                signalled = true;
            } else if (due) {
                kill(pid, sig);
                signalled = true;
            }
        }
        // Short waits only while the table file is being watched for.
        step.timeout_ms = signalled || when == trigger::progress ? -1 : 1;
        return step;
    };
    const run_result r = run_program({tab_bin, par}, dir, {"TARVOLIN_DIR=" + dir}, dispositions, watch);
    return outcome{r.status, r.out, r.err, signalled};
}

std::string head_lines(const std::string& out_path, int64_t rows) {
    const double alpha_max = static_cast<double>(rows - 1) * alpha_step;
    return console_head(out_path) + console_parameters("p.par", {0.0, alpha_max, alpha_step, 0.01, 100.0, 1.1}) +
           console_sizes(rows, n_x, rows * n_x);
}

struct interrupt_case {
    const char* name;
    int sig;
    trigger when;
};

void PrintTo(const interrupt_case& c, std::ostream* os) { *os << c.name; }

class Interrupt : public ::testing::TestWithParam<interrupt_case> {};

TEST_P(Interrupt, LeavesAWholeRecordPrefixAndTheSignalStatus) {
    const interrupt_case& c = GetParam();
    const std::string dir = make_temp_dir();
    const std::string out_path = dir + "/table_src/tarvolin.tab";
    const std::string partial_path = out_path + ".partial";
    ASSERT_EQ(mkdir((dir + "/table_src").c_str(), 0755), 0);
    write_file(dir + "/p.par", par_line(n_alpha));
    write_file(out_path, earlier_table);

    const outcome r = run_and_signal(dir, "p.par", c.sig, c.when);
    ASSERT_TRUE(r.signalled) << "the generator ended before the signal was due:\n" << r.err;
    EXPECT_EQ(r.status, 128 + c.sig);

    // The earlier table is left as it was, and the temporary file is gone.
    EXPECT_TRUE(read_file(out_path) == earlier_table) << "the earlier table was changed";
    // One line naming the signal, the records written and the partial table.
    long long written = -1;
    char name[16] = "";
    ASSERT_EQ(std::sscanf(r.err.c_str(), "Interrupted by %15[A-Z]: %lld of", name, &written), 2) << r.err;
    EXPECT_EQ(r.err, strprintf("Interrupted by %s: %lld of %lld node records written to %s\n", name,
                         written, static_cast<long long>(total), partial_path.c_str()));
    EXPECT_STREQ(name, c.sig == SIGINT ? "SIGINT" : c.sig == SIGTERM ? "SIGTERM" : c.sig == SIGHUP ? "SIGHUP" : "SIGPIPE");
    ASSERT_GE(written, c.when == trigger::created ? 0 : 1);
    ASSERT_LT(written, total) << "the run was not interrupted";

    // The partial table: the full grid's headers, then exactly that many whole records.
    const std::string table = read_file(partial_path);
    ASSERT_EQ(table.size(), 64 + 32 * static_cast<size_t>(written));
    const table_record headers[2] = {{0.0, static_cast<double>(n_alpha), alpha_step, 0.0}, {0.01, 97.0, 1.1, 0.0}};
    EXPECT_EQ(std::memcmp(table.data(), headers, sizeof headers), 0);

    // The records are the first ones of the complete table, which an
    // uninterrupted run over just enough slope rows writes in full.
    std::string expected_progress;
    if (written > 0) {
        const int64_t rows = (written + n_x - 1) / n_x;
        const std::string ref_dir = make_temp_dir();
        ASSERT_EQ(mkdir((ref_dir + "/table_src").c_str(), 0755), 0);
        write_file(ref_dir + "/p.par", par_line(rows));
        const run_result ref = run_program({tab_bin, "p.par"}, ref_dir, {"TARVOLIN_DIR=" + ref_dir});
        ASSERT_EQ(ref.status, 0) << ref.err;
        const std::string full = read_file(ref_dir + "/table_src/tarvolin.tab");
        ASSERT_GE(full.size(), table.size());
        EXPECT_TRUE(full.compare(64, table.size() - 64, table, 64, table.size() - 64) == 0)
            << "the records written before the signal differ from the complete table's";
        remove_tree(ref_dir);
        // The first and the last of them once more, from the profile routines here.
        const std::vector<table_record> records = records_of(table);
        for (int64_t k : {int64_t{0}, static_cast<int64_t>(written - 1)}) {
            const table_record& got = table_node(records, k);
            EXPECT_EQ(bits_of(nfwg_kappa(got.x, 1.0, 1.0, got.alpha)), bits_of(got.kappa)) << "record " << k;
            EXPECT_EQ(bits_of(nfwg_dpl(got.x, 1.0, 1.0, got.alpha) * got.x), bits_of(got.mass)) << "record " << k;
        }
        expected_progress = console_progress({records.begin() + 2, records.end()}, 199 * alpha_step, 100.0) + "\n";
    }
    // Standard output: one progress line per record written, the last one
    // ended, and no summary; of a closed output, what was read before.
    const std::string expected_out = head_lines(out_path, n_alpha) + expected_progress;
    if (c.when == trigger::stdout_closed) {
        EXPECT_TRUE(expected_out.compare(0, r.out.size(), r.out) == 0) << r.out.substr(0, 400);
    } else {
        EXPECT_TRUE(r.out == expected_out) << r.out.substr(0, 400);
    }

    // The loader names the partial table as cut short.
    std::vector<table_record> loaded;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_bin_path(partial_path.c_str(), loaded), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              strprintf("ERROR: table %s is too short: its headers announce %lld node records, the file holds %lld\n",
                  partial_path.c_str(), static_cast<long long>(total), written));
    // Nothing else is left beside the table.
    ASSERT_EQ(unlink(partial_path.c_str()), 0);
    EXPECT_FALSE(table_in_the_making(dir + "/table_src")) << "a temporary file was left behind";
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Interrupt, Interrupt,
                         ::testing::Values(interrupt_case{"sigint_while_records_are_written", SIGINT, trigger::progress},
                                           interrupt_case{"sigterm_while_records_are_written", SIGTERM, trigger::progress},
                                           interrupt_case{"sigint_as_the_table_is_created", SIGINT, trigger::created},
                                           interrupt_case{"sighup_as_the_table_is_created", SIGHUP, trigger::created},
                                           interrupt_case{"sigpipe_from_a_closed_output", SIGPIPE, trigger::stdout_closed}),
                         [](const ::testing::TestParamInfo<interrupt_case>& info) { return info.param.name; });

// A stop signal does not wait for the node in progress: the one node of this
// grid (alpha 0, x 1e200) takes about a minute of Romberg stages before it
// fails, and a signal a second into it still ends the run at once, keeping the
// headers, on a team of threads and on a thread alone. (The generous bound
// only tells a run that ends from one that waits for its node.)
TEST(Interrupt, StopDoesNotWaitForTheNodeInProgress) {
    using clock = std::chrono::steady_clock;
    for (const char* threads : {"OMP_NUM_THREADS=2", "OMP_THREAD_LIMIT=1"}) {
        SCOPED_TRACE(threads);
        const std::string dir = make_temp_dir();
        const std::string partial = dir + "/table_src/tarvolin.tab.partial";
        ASSERT_EQ(mkdir((dir + "/table_src").c_str(), 0755), 0);
        write_file(dir + "/p.par", "0 0 1 1e200 1e200 2\n");
        clock::time_point sized{}, sent{};
        bool killed = false;
        const output_watcher watch = [&](pid_t pid, const run_result& so_far) {
            const clock::time_point now = clock::now();
            if (sized == clock::time_point{} && so_far.out.find("Total steps: 1 \n") != std::string::npos) sized = now;
            if (sized != clock::time_point{} && sent == clock::time_point{} && now - sized >= std::chrono::seconds(1)) {
                kill(pid, SIGTERM);
                sent = now;
            }
            if (sent != clock::time_point{} && !killed && now - sent > std::chrono::seconds(20)) {
                kill(pid, SIGKILL);
                killed = true;
            }
            return watch_step{50, false};
        };
        const run_result r =
            run_program({tab_bin, "p.par"}, dir, {"TARVOLIN_DIR=" + dir, threads}, default_signal_dispositions, watch);
        ASSERT_NE(sent, clock::time_point{}) << "the run ended before the signal: " << r.err;
        if (killed) remove_tree(dir);
        ASSERT_FALSE(killed) << "the stop waited for the node in progress";
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(r.err, "Interrupted by SIGTERM: 0 of 1 node records written to " + partial + "\n");
        EXPECT_TRUE(read_file(partial) == header_bytes_of(grid_axes{{0.0, 1, 1.0}, {1e200, 1, 2.0}}));
        remove_tree(dir);
    }
}

// A signal that the generator was started with set to be ignored stays
// ignored: the run goes on to a complete table.
TEST(Interrupt, IgnoredSignalLeavesTheRunAlone) {
    const std::string dir = make_temp_dir();
    const std::string out_path = dir + "/table_src/tarvolin.tab";
    ASSERT_EQ(mkdir((dir + "/table_src").c_str(), 0755), 0);
    constexpr int64_t rows = 13;
    write_file(dir + "/p.par", par_line(rows));

    const outcome r = run_and_signal(dir, "p.par", SIGINT, trigger::created, true);
    EXPECT_TRUE(r.signalled);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string summary = console_summary(rows * n_x, rows, n_x);
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
    EXPECT_EQ(read_file(out_path).size(), 64 + 32 * static_cast<size_t>(rows * n_x));
    remove_tree(dir);
}

}  // namespace
