// published_figures: the rule's reports computed at the nodes they read only
// are the reports of the whole table, byte for byte, so that the published
// figures of the default table can be made without writing it.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

using namespace tarvolin;

namespace {

// 15 slopes 0 to 2.8 and 20 radii 0.001 to 524: slopes near 3 and both ends.
const char grid[] = "0 2.9 0.2 0.001 1000 2";

class whole_table : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = make_temp_dir();
        ::mkdir((dir + "/table_src").c_str(), 0700);
        write_file(dir + "/grid.par", std::string(grid) + "\n");
        const run_result r = run_program({TARVOLIN_TAB_BIN, "grid.par"}, dir, {"TARVOLIN_DIR=" + dir});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override { remove_tree(dir); }

    run_result dump(std::vector<std::string> args) {
        args.insert(args.begin(), TARVOLIN_DUMP_BIN);
        args.push_back("table_src/tarvolin.tab");
        return run_program(args, dir);
    }
    run_result figures(std::vector<std::string> args) {
        args.insert(args.begin(), PUBLISHED_FIGURES_BIN);
        return run_program(args, dir);
    }
};

TEST_F(whole_table, AccuracyReportOfTheSampledNodesIsTheWholeTables) {
    // 30 nodes: every fifth row and radius and the last of each, 4 x 5 of 15 x 20.
    const run_result whole = dump({"--accuracy", "--nodes", "30"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_NE(whole.out.find("Nodes checked: 20 of 300 "), std::string::npos) << whole.out;
    const run_result sampled = figures({"accuracy", "grid.par", "--nodes", "30"});
    EXPECT_EQ(sampled.status, 0) << sampled.err;
    EXPECT_EQ(sampled.out, whole.out);
    EXPECT_EQ(sampled.err, "");
}

TEST_F(whole_table, LookupAtAPointFromItsNeighboursIsTheWholeTables) {
    // Inside, on a node, and in the cells at each end of both axes.
    const char* points[][2] = {{"0.25", "0.5"}, {"1.4", "1.024"}, {"0.05", "0.0012"},
                               {"2.75", "500"}, {"2.8", "0.001"}, {"0", "524.288"}};
    for (const auto& p : points) {
        SCOPED_TRACE(std::string("alpha ") + p[0] + ", x " + p[1]);
        const run_result whole = dump({"--at", p[0], p[1]});
        ASSERT_EQ(whole.status, 0) << whole.err;
        const run_result near = figures({"at", p[0], p[1], "grid.par"});
        EXPECT_EQ(near.status, 0) << near.err;
        EXPECT_EQ(near.out, whole.out);
    }
}

}  // namespace
