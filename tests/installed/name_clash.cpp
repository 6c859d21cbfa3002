// A consumer of the installed library with names of its own that the library
// also uses: `using namespace std` beside nrutil.h's offset vectors, and (in
// own_names.cpp) global routines named qromo, polint, vector and grid_walk. It
// must compile, and the library must still call its own routines: were the
// consumer's qromo or polint linked in their place, nfwg_dpl would return the
// consumer's 0.
//
// Exit status 0 when the library's results are its own, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "e_nfwg.h"
#include "grid.h"
#include "nrutil.h"
#include "polint.h"
#include "qromo.h"

using namespace std;

// own_names.cpp: global qromo, polint, vector and grid_walk of the consumer's
// own, and whether they are the ones its calls reach.
bool own_names_are_the_consumers();
bool only_read_bin_compiles_alone();  // only_read_bin.cpp

namespace {

uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// One named check; returns whether it held.
bool check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    return ok;
}

}  // namespace

int main() {
    // std::vector, not the library's vector: `vector` alone is not ambiguous.
    vector<double> v(3, 1.0);
    bool ok = check(v.size() == 3, "vector<double> under using namespace std beside nrutil.h");
    ok &= check(own_names_are_the_consumers(), "the consumer's own qromo, polint, vector and grid_walk");

    // The rule's deflection at r = 1, alpha = 1, pinned by the rule's tests
    // (0x3FE3A389EDDC03A0, 0.6137132307): computed through the library's
    // qromo, midpnt and polint, never the consumer's.
    ok &= check(bits_of(tarvolin::nfwg_dpl(1.0, 1.0, 1.0, 1.0)) == 0x3FE3A389EDDC03A0ull,
                "tarvolin::nfwg_dpl(1, 1, 1, 1) is the rule's 0.6137132307");
    // The library's own routines are reachable by their qualified names.
    double y = 0.0, dy = 0.0;
    const double xa[] = {0.0, 1.0, 2.0}, ya[] = {0.0, 1.0, 4.0};
    tarvolin::polint(xa - 1, ya - 1, 3, 1.5, &y, &dy);
    ok &= check(y == 2.25, "tarvolin::polint interpolates x^2 at 1.5 exactly");
    double* w = tarvolin::vector(1, 4);
    w[1] = w[4] = 1.0;
    tarvolin::free_vector(w, 1, 4);
    tarvolin::grid_axes axes{{0.0, 2, 0.5}, {1.0, 3, 10.0}};
    int64_t nodes = 0;
    for (tarvolin::grid_walk walk(axes); !walk.done(); walk.advance()) nodes++;
    ok &= check(nodes == 6, "tarvolin::grid_walk visits 2 x 3 nodes");
    ok &= check(only_read_bin_compiles_alone(), "read_bin.h alone leaves out the parameter-file scanner");
    return ok ? 0 : 1;
}
