// The ordered parallel node writer, called directly with node functions made
// for the test: records in table order whatever the thread count (including a
// team of one thread), every record before a failing node and none after it,
// a stop asked by the record callback, and a bounded number of nodes ahead of
// the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <string>
#include <vector>

#include <omp.h>

#include "grid.h"
#include "node_writer.h"
#include "nrutil.h"
#include "support.h"
#include "table_file.h"

using namespace tarvolin;

namespace {

// A grid of 37 slope rows of 29 radii: 1073 nodes, rows crossing any ring size.
const grid_axes axes{{0.5, 37, 0.125}, {0.25, 29, 1.5}};
constexpr int64_t nodes = 37 * 29;

// A node value that is cheap, depends on both coordinates and differs from
// node to node.
table_record value_of(table_record r) {
    r.kappa = r.alpha * 3.0 + r.x;
    r.mass = r.x / (r.alpha + 1.0);
    return r;
}

// The records the writer must hand to the table, walked here.
std::string expected_records(int64_t count) {
    std::vector<table_record> r;
    for (grid_walk w(axes); !w.done() && static_cast<int64_t>(r.size()) < count; w.advance()) {
        r.push_back(value_of(table_record{w.node().alpha, w.node().x, 0.0, 0.0}));
    }
    return bytes_of(r);
}

class NodeWriter : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }

    // Runs write_nodes into a fresh table and returns the outcome; the table's
    // bytes (node records only) in `bytes`.
    nodes_outcome run(const node_function& compute, const record_callback& after, int threads, std::string& bytes,
                      int64_t chunk = 1) {
        return into_table(bytes, [&](table_file& t) { return write_nodes(t, axes, compute, after, threads, chunk); });
    }

    // The same through write_node_runs.
    nodes_outcome run_runs(const run_function& compute, int threads, std::string& bytes, int64_t chunk) {
        return into_table(bytes, [&](table_file& t) {
            return write_node_runs(t, axes, compute, [](const table_record&, int64_t) { return true; }, threads, chunk);
        });
    }

    template <class Write>
    nodes_outcome into_table(std::string& bytes, Write write) {
        table_file t;
        std::string error;
        EXPECT_TRUE(table_file::create(dir + "/t.tab", t, error)) << error;
        const nodes_outcome o = write(t);
        if (o.end == nodes_end::complete) {
            EXPECT_TRUE(t.commit()) << t.error_text();
            bytes = read_file(dir + "/t.tab");
        } else {
            EXPECT_GE(t.keep_partial(error), 0) << error;
            bytes = read_file(dir + "/t.tab.partial");
        }
        return o;
    }

    std::string dir;
};

const node_function plain = [](table_record& r) {
    r = value_of(r);
    return std::string();
};
const record_callback no_progress = [](const table_record&, int64_t) { return true; };

}  // namespace

// Records in table order on 1, 2, 7 and 16 threads, and with a team of one
// thread (a call from inside a parallel region, where no further threads are
// started), which computes and writes in turn.
TEST_F(NodeWriter, RecordsInTableOrderOnAnyThreadCount) {
    const std::string expected = expected_records(nodes);
    // Nodes claimed one at a time and in runs (of a length that does not
    // divide the node count, so that the last run is short).
    for (int64_t chunk : {1, 7, 64}) {
        for (int threads : {1, 2, 7, 16}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, runs of " + std::to_string(chunk));
            std::string bytes;
            std::vector<int64_t> order;
            const nodes_outcome o = run(plain, [&](const table_record&, int64_t k) {
                order.push_back(k);
                return true;
            }, threads, bytes, chunk);
            EXPECT_EQ(o.end, nodes_end::complete);
            EXPECT_EQ(o.written, nodes);
            EXPECT_TRUE(bytes == expected) << "records differ";
            ASSERT_EQ(static_cast<int64_t>(order.size()), nodes);
            for (int64_t k = 0; k < nodes; k++) ASSERT_EQ(order[static_cast<size_t>(k)], k);
        }
    }
    std::string bytes;
    nodes_outcome o;
    omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        o = run(plain, no_progress, 4, bytes);
    }
    EXPECT_EQ(o.end, nodes_end::complete);
    EXPECT_TRUE(bytes == expected) << "records differ with a team of one thread";
}

// A node that fails, by its returned text or by a deferred nrerror: every
// record before it is written, none after, and the outcome carries its text.
TEST_F(NodeWriter, AFailingNodeEndsTheRecordsBeforeIt) {
    struct failure_case {
        const char* what;
        int64_t at;
        bool through_nrerror;
    };
    for (const failure_case& c : {failure_case{"first node, returned text", 0, false},
                                  failure_case{"node 500, nrerror", 500, true},
                                  failure_case{"last node, nrerror", nodes - 1, true}}) {
        for (int threads : {1, 3, 8}) {
          for (int64_t chunk : {1, 64}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads, runs of " +
                         std::to_string(chunk));
            grid_walk w(axes);
            while (w.node().index < c.at) w.advance();
            const grid_node fail = w.node();
            const node_function failing = [&](table_record& r) {
                if (r.alpha == fail.alpha && r.x == fail.x) {
                    if (c.through_nrerror) nrerror("the test's fatal error");
                    return std::string("the test's failure");
                }
                r = value_of(r);
                return std::string();
            };
            std::string bytes;
            const nodes_outcome o = run(failing, no_progress, threads, bytes, chunk);
            EXPECT_EQ(o.end, nodes_end::node_failed);
            EXPECT_EQ(o.written, c.at);
            EXPECT_EQ(o.error_text, c.through_nrerror ? "the test's fatal error" : "the test's failure");
            EXPECT_TRUE(bytes == expected_records(c.at)) << bytes.size() << " bytes";
          }
        }
    }
}

// Runs computed by one call each: consecutive nodes of the walk, at most the
// claim's length, every node in exactly one run, the records in table order;
// a failing run ends the records before its first node, on any thread count.
TEST_F(NodeWriter, RunsAreConsecutiveNodesComputedAtOnce) {
    const std::string expected = expected_records(nodes);
    for (int64_t chunk : {1, 7, 64}) {
        for (int threads : {1, 2, 7}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, runs of " + std::to_string(chunk));
            std::atomic<int64_t> computed{0}, too_long{0}, not_consecutive{0};
            const run_function each_run = [&](table_record* records, int64_t count) {
                if (count < 1 || count > chunk) too_long++;
                grid_walk w(axes);
                while (!w.done() && !(w.node().alpha == records[0].alpha && w.node().x == records[0].x)) w.advance();
                for (int64_t i = 0; i < count; i++, w.advance()) {
                    if (w.done() || w.node().alpha != records[i].alpha || w.node().x != records[i].x) not_consecutive++;
                    records[i] = value_of(records[i]);
                }
                computed += count;
                return std::string();
            };
            std::string bytes;
            nodes_outcome o = run_runs(each_run, threads, bytes, chunk);
            EXPECT_EQ(o.end, nodes_end::complete);
            EXPECT_EQ(o.written, nodes);
            EXPECT_TRUE(bytes == expected) << "records differ";
            EXPECT_EQ(computed.load(), nodes);
            EXPECT_EQ(too_long.load(), 0);
            EXPECT_EQ(not_consecutive.load(), 0);

            // Node 500 fails its run, which starts at the last multiple of
            // the claim's length (runs are claimed from node 0 on).
            grid_walk w(axes);
            while (w.node().index < 500) w.advance();
            const grid_node fail = w.node();
            const run_function failing = [&](table_record* records, int64_t count) {
                for (int64_t i = 0; i < count; i++) {
                    if (records[i].alpha == fail.alpha && records[i].x == fail.x) return std::string("run failed");
                    records[i] = value_of(records[i]);
                }
                return std::string();
            };
            o = run_runs(failing, threads, bytes, chunk);
            const int64_t first = 500 - 500 % chunk;
            EXPECT_EQ(o.end, nodes_end::node_failed);
            EXPECT_EQ(o.written, first);
            EXPECT_EQ(o.error_text, "run failed");
            EXPECT_TRUE(bytes == expected_records(first)) << bytes.size() << " bytes";
        }
    }
}

// The record callback ends the run: that record is written, nothing after it.
TEST_F(NodeWriter, TheRecordCallbackCanStopTheRun) {
    std::string bytes;
    const nodes_outcome o = run(plain, [](const table_record&, int64_t k) { return k < 99; }, 4, bytes);
    EXPECT_EQ(o.end, nodes_end::stopped);
    EXPECT_EQ(o.written, 100);
    EXPECT_TRUE(bytes == expected_records(100));
}

// The computing threads never run further ahead of the writer than the ring
// holds (a few hundred nodes), even when the writer is slow: the table is
// never held whole.
TEST_F(NodeWriter, NodesAheadOfTheWriterAreBounded) {
    std::atomic<int64_t> started(0);
    int64_t most_ahead = 0;
    const node_function counted = [&](table_record& r) {
        started++;
        r = value_of(r);
        return std::string();
    };
    std::string bytes;
    const nodes_outcome o = run(counted, [&](const table_record&, int64_t k) {
        // A slow console: the computing threads fill the ring meanwhile.
        if (k % 64 == 0) {
            volatile double sink = 0;
            for (int i = 0; i < 200000; i++) sink = sink + i;
        }
        most_ahead = std::max(most_ahead, started.load() - (k + 1));
        return true;
    }, 4, bytes);
    EXPECT_EQ(o.end, nodes_end::complete);
    EXPECT_TRUE(bytes == expected_records(nodes));
    // 256 slots for 4 threads, and each thread may hold one node it has
    // claimed while it waits for its slot.
    EXPECT_LE(most_ahead, 256 + 4);
    EXPECT_GT(most_ahead, 0);
}
