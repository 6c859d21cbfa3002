// Romberg integration on an open interval.
#ifndef TARVOLIN_QROMO_H
#define TARVOLIN_QROMO_H

namespace tarvolin {

// Integral of func from a to b by Romberg extrapolation of the midpoint rule;
// func is never evaluated at a or b (for a != b). Returns the first
// extrapolated value whose error estimate is at most 1e-4 of it in magnitude;
// after 14 stages without that, ends the process through nrerror.
double qromo(double (*func)(double), double a, double b);

}  // namespace tarvolin

#endif
