// Extended midpoint rule, refined stage by stage.
#ifndef TARVOLIN_MIDPNT_H
#define TARVOLIN_MIDPNT_H

#include <cstdint>

namespace tarvolin {

// Stage-n estimate of the integral of func over [a, b]: the midpoint rule on
// 3^(n-1) equal sub-intervals. Stages 1, 2, 3, ... must be asked for in order
// with the same func, a and b; each stage evaluates only the points that are
// new. The running estimate is per-thread state, so one integration at a time
// on each thread.
double midpnt(double (*func)(double), double a, double b, int32_t n);

}  // namespace tarvolin

#endif
