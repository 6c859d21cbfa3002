// Loads a table with read_bin and looks up the node nearest to a slope and a
// radius, then recomputes that node's convergence with nfwg_kappa: the table
// holds exactly the double the profile function gives. Then the values at the
// point itself, between the nodes, through table_lookup.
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
#include "read_bin.h"
#include "table_lookup.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tarvolin_lookup [TABLE] ALPHA X\n");
        return 2;
    }
    const double alpha = std::atof(argv[argc - 2]);
    const double x = std::atof(argv[argc - 1]);

    std::vector<table_record> table;
    const int records = argc == 4 ? read_bin_path(argv[1], table) : read_bin(table);
    if (records < 0) return 1;  // read_bin has said why

    // The headers: record 0 describes the slope axis, record 1 the radius
    // axis, each {start, count, step, 0} in the fields alpha, x, kappa, mass.
    const int n_alpha = static_cast<int>(table[0].x + 0.01);
    const int n_x = static_cast<int>(0.01 + table[1].x);
    if (n_alpha <= 0 || n_x <= 0) {
        std::fprintf(stderr, "the table has no node\n");
        return 1;
    }

    // Node j of slope row i is record 2 + i * n_x + j. Rows share their radii.
    int row = 0, node = 0;
    for (int i = 1; i < n_alpha; i++) {
        if (std::fabs(table[2 + i * n_x].alpha - alpha) < std::fabs(table[2 + row * n_x].alpha - alpha)) row = i;
    }
    for (int j = 1; j < n_x; j++) {
        if (std::fabs(std::log(table[2 + j].x / x)) < std::fabs(std::log(table[2 + node].x / x))) node = j;
    }
    const table_record& r = table[2 + row * n_x + node];
    std::printf("nearest node to alpha %g, x %g: alpha %.17g, x %.17g\n", alpha, x, r.alpha, r.x);
    std::printf("kappa %.17g\nmass %.17g\n", r.kappa, r.mass);

    const double kappa = nfwg_kappa(r.x, 1.0, 1.0, r.alpha);
    const bool same = std::memcmp(&kappa, &r.kappa, sizeof kappa) == 0;
    std::printf("nfwg_kappa at the node: %.17g, %s\n", kappa,
                same ? "the same double as the table" : "NOT the double in the table");
    if (!same) return 1;

    // Between the nodes: table_lookup, radius first.
    std::string error;
    const std::optional<table_lookup> lookup = table_lookup::of(table, error);
    if (!lookup) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    double k = 0.0, m = 0.0;
    const lookup_status s = lookup->kappa(x, alpha, k);
    if (s != lookup_status::ok || lookup->mass(x, alpha, m) != lookup_status::ok) {
        std::fprintf(stderr, "%s\n", lookup->explain(s, x, alpha).c_str());
        return 1;
    }
    std::printf("table_lookup at alpha %g, x %g: kappa %.17g, mass %.17g\n", alpha, x, k, m);
    return 0;
}
