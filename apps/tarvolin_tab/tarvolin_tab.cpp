// tarvolin_tab: writes the lookup table of gNFW convergence and enclosed mass
// over a grid of inner slopes (advanced by addition) and radii (advanced by
// multiplication).
//
// Usage: tarvolin_tab PARAMETER_FILE, with the table written to
// $TARVOLIN_DIR/table_src/tarvolin.tab.
//
// The nodes are computed on every core and written in table order, each with
// its progress line as soon as every earlier node is done; nothing the run
// writes depends on the number of threads. The table is written beside its
// path and put in place whole after its last record: a run that ends early
// (a node's fatal error, a failed write, a stop signal) leaves the previous
// table as it was and keeps what it wrote as tarvolin.tab.partial.

#include "run_steps.h"

using namespace tarvolin;

int main(int argc, char** argv) {
    open_standard_descriptors();
    run_console con;
    print_banner(con);
    if (argc != 2) return print_usage(con);
    // The parameter file is opened before the environment is consulted, but a
    // missing TARVOLIN_DIR is reported first.
    parameter_source par = open_parameters(argv[1]);
    std::string out_path;
    if (!find_output_path(con, out_path)) return 1;
    print_output_path(con, out_path);

    grid_parameters p{};
    grid_size g{};
    table_file table;
    if (!prepare_run(con, par, out_path, p, g, table)) return 1;

    print_grid(con, par.name, p, g);
    write_headers(table, p, g);
    const nodes_outcome end = visit_grid(con, table, p, g);
    return finish(con, table, end, g);
}
