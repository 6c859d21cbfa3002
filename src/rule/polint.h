// Polynomial interpolation and extrapolation by Neville's scheme.
#ifndef TARVOLIN_POLINT_H
#define TARVOLIN_POLINT_H

#include <cstdint>

namespace tarvolin {

// Value at x of the polynomial of degree at most n - 1 through the points
// (xa[i], ya[i]), i = 1..n (element 1 first: pass arrays offset by one), and in
// *dy the last correction the scheme added. For n = 1, *dy is not written.
// Two equal abscissae end the process through nrerror.
void polint(const double xa[], const double ya[], int32_t n, double x, double* y, double* dy);

}  // namespace tarvolin

#endif
