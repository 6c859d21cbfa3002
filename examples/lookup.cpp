// Loads a table with read_bin and looks up the node nearest to a slope and a
// radius, then recomputes that node's convergence: the rule's table
// (tarvolin_tab) holds exactly the double nfwg_kappa gives, the accurate
// table (tarvolin_accurate) exactly the double gnfw_kappa gives. Then the
// values at the point itself, between the nodes, through table_lookup.
//
//   tarvolin_lookup ALPHA X          reads tarvolin.tab in the current directory
//   tarvolin_lookup TABLE ALPHA X    reads TABLE
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "e_nfwg.h"
#include "gnfw.h"
#include "read_bin.h"
#include "table_lookup.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tarvolin_lookup [TABLE] ALPHA X\n");
        return 2;
    }
    const double alpha = std::atof(argv[argc - 2]);
    const double x = std::atof(argv[argc - 1]);

    // Every name of the library is in namespace tarvolin.
    std::vector<tarvolin::table_record> table;
    const int records = argc == 4 ? tarvolin::read_bin_path(argv[1], table) : tarvolin::read_bin(table);
    if (records < 0) return 1;  // read_bin has said why

    // The axes as the headers give them: for each its first value, node count
    // and step (slope, added) or factor (radius, multiplied).
    const tarvolin::grid_axes axes = tarvolin::table_axes(table);
    if (tarvolin::node_count(axes) == 0) {
        std::fprintf(stderr, "the table has no node\n");
        return 1;
    }

    // Rows share their radii: the nearest slope is found down the first
    // column, the nearest radius along the first row.
    int64_t row = 0, node = 0;
    for (int64_t i = 1; i < axes.alpha.count; i++) {
        if (std::fabs(tarvolin::table_node(table, i, 0).alpha - alpha) <
            std::fabs(tarvolin::table_node(table, row, 0).alpha - alpha)) {
            row = i;
        }
    }
    for (int64_t j = 1; j < axes.x.count; j++) {
        if (std::fabs(std::log(tarvolin::table_node(table, 0, j).x / x)) <
            std::fabs(std::log(tarvolin::table_node(table, 0, node).x / x))) {
            node = j;
        }
    }
    const tarvolin::table_record& r = tarvolin::table_node(table, row, node);
    std::printf("nearest node to alpha %g, x %g: alpha %.17g, x %.17g\n", alpha, x, r.alpha, r.x);
    std::printf("kappa %.17g\nmass %.17g\n", r.kappa, r.mass);

    const double rule = tarvolin::nfwg_kappa(r.x, 1.0, 1.0, r.alpha);
    const double accurate = tarvolin::gnfw_kappa(r.x, r.alpha);
    if (std::memcmp(&rule, &r.kappa, sizeof rule) == 0) {
        std::printf("nfwg_kappa at the node: %.17g, the same double as the table (the rule's table)\n", rule);
    } else if (std::memcmp(&accurate, &r.kappa, sizeof accurate) == 0) {
        std::printf("gnfw_kappa at the node: %.17g, the same double as the table (an accurate table)\n", accurate);
    } else {
        std::printf("at the node nfwg_kappa gives %.17g and gnfw_kappa %.17g: NOT the double in the table\n", rule,
                    accurate);
        return 1;
    }

    // Between the nodes: table_lookup, radius first.
    std::string error;
    const std::optional<tarvolin::table_lookup> lookup = tarvolin::table_lookup::of(table, error);
    if (!lookup) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    double k = 0.0, m = 0.0;
    const tarvolin::lookup_status s = lookup->kappa(x, alpha, k);
    if (s != tarvolin::lookup_status::ok || lookup->mass(x, alpha, m) != tarvolin::lookup_status::ok) {
        std::fprintf(stderr, "%s\n", lookup->explain(s, x, alpha).c_str());
        return 1;
    }
    std::printf("table_lookup at alpha %g, x %g: kappa %.17g, mass %.17g\n", alpha, x, k, m);
    return 0;
}
