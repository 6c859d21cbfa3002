// The rule's table pinned to the bit: a fresh run of the generator on the
// 55-node example grid must write exactly the bytes of a committed table,
// held as the bit patterns of its records in pinned_grid_55.inc (where it
// came from is written there). Its nodes at (x, alpha) = (1, 0) and (0.1, 0.5) agree with the published
// ten-digit values of the convergence and the enclosed mass (checked below),
// and its bits with the pinned doubles of e_nfwg_test.
//
// The tests that compute expected records with the library under test cannot
// see a change that moves the library and the binary together; this one can.
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "read_bin.h"
#include "support.h"

using namespace tarvolin;

namespace {

const uint64_t pinned_bits[][4] = {
#include "pinned_grid_55.inc"
};

// The pinned table's bytes, as the file holds them.
std::string pinned_table() {
    std::vector<table_record> records;
    for (const auto& w : pinned_bits) {
        records.push_back({double_of_bits(w[0]), double_of_bits(w[1]), double_of_bits(w[2]), double_of_bits(w[3])});
    }
    return bytes_of(records);
}

// Reference points of the rule that lie on the grid: row i, radius node j,
// the published values (ten significant digits) and the pinned bits of kappa
// and of the deflection (from e_nfwg_test's tables).
struct grid_reference {
    int64_t row, column;
    double alpha, x, kappa, mass;
    uint64_t kappa_bits, deflection_bits;
};
const grid_reference references[] = {
    {0, 2, 0.0, 1.0, 0.1999979591, 0.2803699629, 0x3FC999887AE82512ull, 0x3FD1F194DB565F7Eull},
    {5, 1, 0.5, 0.1, 0.9281852011, 0.01012724173, 0x3FEDB3B173659A8Eull, 0x3FB9ECFD3846D1FEull},
};

// The first field that differs, with its distance in ulps, so that a failure
// says where the rule moved.
std::string first_difference(const std::vector<table_record>& want, const std::vector<table_record>& got) {
    const char* names[4] = {"alpha", "x", "kappa", "mass"};
    size_t changed = 0;
    std::string first;
    for (size_t k = 0; k < want.size() && k < got.size(); k++) {
        const double w[4] = {want[k].alpha, want[k].x, want[k].kappa, want[k].mass};
        const double g[4] = {got[k].alpha, got[k].x, got[k].kappa, got[k].mass};
        for (int f = 0; f < 4; f++) {
            if (bits_of(w[f]) == bits_of(g[f])) continue;
            if (changed++ == 0) {
                first = strprintf("record %zu %s: pinned %a, now %a (%lld ulp)", k, names[f], w[f], g[f],
                                  static_cast<long long>(ulps_between(w[f], g[f])));
            }
        }
    }
    return strprintf("%zu fields differ; first: ", changed) + first;
}

}  // namespace

// The fixture is what it claims to be before anything is compared with it.
TEST(PinnedTable, FixtureHoldsTheExampleGridAndTheReferenceValues) {
    const std::vector<table_record> t = records_of(pinned_table());
    ASSERT_EQ(t.size(), 57u);
    const grid_axes axes = table_axes(t);
    EXPECT_EQ(axes.alpha.count, 11);
    EXPECT_EQ(axes.x.count, 5);
    EXPECT_EQ(header_bytes_of(axes), bytes_of({t[0], t[1]}));
    // The library in this process computes the same records.
    std::vector<table_record> computed = {t[0], t[1]};
    for (const table_record& n : expected_nodes(axes)) computed.push_back(n);
    EXPECT_TRUE(bytes_of(computed) == bytes_of(t)) << first_difference(t, computed);
    for (const grid_reference& r : references) {
        const std::string what = strprintf("node (%lld, %lld)", static_cast<long long>(r.row),
                                           static_cast<long long>(r.column));
        const table_record& n = table_node(t, r.row, r.column);
        expect_same_double(r.alpha, n.alpha, what + " alpha");
        expect_same_double(r.x, n.x, what + " x");
        EXPECT_NEAR(n.kappa, r.kappa, 5e-10 * r.kappa) << what;
        EXPECT_NEAR(n.mass, r.mass, 5e-10 * r.mass) << what;
        expect_same_double(double_of_bits(r.kappa_bits), n.kappa, what + " kappa");
        expect_same_double(double_of_bits(r.deflection_bits) * r.x, n.mass, what + " mass");
    }
}

TEST(PinnedTable, FreshRunWritesThePinnedBytes) {
    const std::string pinned = pinned_table();
    const std::string dir = make_temp_dir();
    ASSERT_EQ(mkdir((dir + "/table_src").c_str(), 0755), 0);
    write_file(dir + "/grid.par", "0 1 0.1 0.01 100 10\n");
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        const run_result r = run_program({TARVOLIN_TAB_BIN, "grid.par"}, dir,
                                         {"TARVOLIN_DIR=" + dir, std::string("OMP_NUM_THREADS=") + threads});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string fresh = read_file(dir + "/table_src/tarvolin.tab");
        ASSERT_EQ(fresh.size(), pinned.size());
        EXPECT_TRUE(fresh == pinned) << first_difference(records_of(pinned), records_of(fresh));
    }
    remove_tree(dir);
}
