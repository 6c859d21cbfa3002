// read_bin.h alone, as a consumer that only loads tables includes it: it must
// not bring in the parameter-file scanner (parameters.h), whose names such a
// consumer may use for its own.
#include "read_bin.h"

#ifdef TARVOLIN_PARAMETERS_H
#error "read_bin.h includes parameters.h"
#endif

// The consumer's own names from the scanner's vocabulary.
struct grid_parameters {
    int own;
};
int scan_parameters(int n) { return n; }

bool only_read_bin_compiles_alone() {
    std::vector<tarvolin::table_record> table;
    grid_parameters p{1};
    return scan_parameters(p.own) == 1 && table.empty();
}
