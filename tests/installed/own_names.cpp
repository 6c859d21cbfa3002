// The consumer's own routines of the library's names, each plainly not the
// library's: a qromo and a polint that give 0, a vector that allocates nothing.
#include <cstdint>

double qromo(double (*)(double), double, double) { return 0.0; }
void polint(const double*, const double*, int32_t, double, double* y, double* dy) {
    *y = 0.0;
    *dy = 0.0;
}
double* vector(long, long) { return nullptr; }
struct grid_walk {
    int steps = 0;
};

namespace {
double square(double y) { return y * y; }
}  // namespace

bool own_names_are_the_consumers() {
    double y = 1.0, dy = 1.0;
    const double xa[] = {0.0, 1.0}, ya[] = {0.0, 1.0};
    polint(xa - 1, ya - 1, 2, 0.5, &y, &dy);
    const grid_walk own;
    return qromo(square, 0.0, 1.0) == 0.0 && y == 0.0 && vector(1, 2) == nullptr && own.steps == 0;
}
