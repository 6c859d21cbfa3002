// The generators' computing threads, through the real binaries: a count asked
// for in OMP_NUM_THREADS beyond what a run starts is capped with a warning,
// the bytes those of one thread; a count that cannot be started is refused
// before anything is written.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "text.h"

using namespace tarvolin;

namespace {

struct generator {
    const char* name;
    const char* binary;
    const char* table;  // under TARVOLIN_DIR
    long long threads_for_55_nodes;  // its claims of nodes: one node each, or one run of 64
};

const generator generators[] = {
    {"tarvolin_tab", TARVOLIN_TAB_BIN, "/table_src/tarvolin.tab", 55},
    {"tarvolin_accurate", TARVOLIN_ACCURATE_BIN, "/table_src/tarvolin_accurate.tab", 1},
};

// `text` with each duration "in 0.1 s" as "in {s} s": runs differ in it.
std::string without_durations(const std::string& text) {
    return std::regex_replace(text, std::regex(" in [0-9]+\\.[0-9] s"), " in {s} s");
}

void PrintTo(const generator& g, std::ostream* os) { *os << g.name; }

class ThreadCount : public ::testing::TestWithParam<generator> {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_EQ(::mkdir((dir + "/table_src").c_str(), 0755), 0);
        write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");  // 55 nodes
    }
    void TearDown() override { remove_tree(dir); }

    run_result run(const std::string& threads, const std::function<void()>& before_exec = nullptr) const {
        return run_program({GetParam().binary, "grid.par"}, dir, {"TARVOLIN_DIR=" + dir, "OMP_NUM_THREADS=" + threads},
                           before_exec);
    }

    std::string dir;
};

// 100000 ended in SIGSEGV inside libgomp, 40000 in its "Thread creation
// failed": now the cap, said once, and the same output as on one thread.
TEST_P(ThreadCount, ACountBeyondTheCapIsCappedWithTheSameBytes) {
    const generator& g = GetParam();
    const run_result one = run("1");
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string table = read_file(dir + g.table);
    ASSERT_EQ(table.size(), 64u + 55u * 32u);
    for (const char* asked : {"100000", "40000"}) {
        SCOPED_TRACE(std::string("OMP_NUM_THREADS=") + asked);
        ASSERT_EQ(::unlink((dir + g.table).c_str()), 0);
        const run_result r = run(asked);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(without_durations(r.out), without_durations(one.out));
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        const int cap = std::max(64, 8 * CPU_COUNT(&set));
        EXPECT_EQ(r.err, strprintf("WARNING: OMP_NUM_THREADS asks for %s computing threads, more than the %d a run "
                                   "starts (8 for each of the %d cores it may run on, at least 64): it runs on %lld\n",
                                   asked, cap, CPU_COUNT(&set), std::min<long long>(cap, g.threads_for_55_nodes)));
        EXPECT_TRUE(read_file(dir + g.table) == table) << "the table's bytes differ from one thread's";
    }
}

// A count the system will not start (here a limit of 3 processes for the
// user that runs it: two threads can be created, not 16) is refused before
// the table is touched, where libgomp would end the process with its own
// message. The limit binds only a user other than root.
TEST_P(ThreadCount, ACountThatCannotBeStartedIsRefusedBeforeAnythingIsWritten) {
    const generator& g = GetParam();
    constexpr uid_t runner = 65529;  // a user of no name, no other test's
    std::string why;
    if (!can_run_as(runner, runner, g.binary, why)) GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    write_file(dir + "/grid.par", "0 2.9 0.01 0.001 1000 1.1\n");  // 42195 nodes: 82 runs of 512 at least
    const std::string earlier = "an earlier table, kept";
    write_file(dir + g.table, earlier);
    const std::function<void()> limited = [] {
        const rlimit three{3, 3};
        if (setrlimit(RLIMIT_NPROC, &three) != 0) _exit(125);
        as_user(runner, runner)();
    };
    const run_result r = run("16", limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: cannot start 16 computing threads: Resource temporarily unavailable; nothing was written (set "
                         "OMP_NUM_THREADS lower)\n");
    EXPECT_EQ(read_file(dir + g.table), earlier);
}

INSTANTIATE_TEST_SUITE_P(Generators, ThreadCount, ::testing::ValuesIn(generators),
                         [](const ::testing::TestParamInfo<generator>& info) { return std::string(info.param.name); });

}  // namespace
