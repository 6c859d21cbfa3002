// Extended midpoint rule: stage n is the midpoint rule on 3^(n-1) equal
// sub-intervals of [a, b]. Stage n >= 2 evaluates only the 2 * 3^(n-2) new
// midpoints and folds in stage n-1 through s / 3, since tripling the
// sub-intervals keeps every old midpoint as the middle of a group of three.
// Floating-point operations are written in the order that fixes the result.
//
// A stage can take tens of seconds (stage 14 of a node at x = 1e200 takes
// about 1.6 million integrand calls), so a stop is looked for at the start of
// every stage and every 64 pairs of points (nrerror_if_stopped); it touches no
// value.
#include "midpnt.h"

#include "nrutil.h"

namespace tarvolin {

namespace {
// Estimate of the last stage computed on this thread; per thread so that
// integrations on different threads do not disturb each other.
thread_local double s;
}

double midpnt(double (*func)(double), double a, double b, int32_t n) {
    if (n < 1 || n > 21) nrerror("stage number out of range in midpnt()");
    nrerror_if_stopped();
    if (n == 1) {
        s = func((a + b) * 0.5) * (b - a);
        return s;
    }
    int32_t pairs = 1;  // 3^(n-2): fits 32 bits up to stage 21
    for (int32_t j = 1; j < n - 1; j++) pairs *= 3;
    const double count = pairs;
    const double del = (b - a) / (3.0 * count);
    const double ddel = del + del;
    double y = a + 0.5 * del;
    double sum = 0.0;
    for (int32_t j = 1; j <= pairs; j++) {
        sum = sum + func(y);
        y = y + ddel;
        sum = sum + func(y);
        y = y + del;
        if (j % 64 == 0) nrerror_if_stopped();
    }
    s = ((b - a) * sum / count + s) / 3.0;
    return s;
}

}  // namespace tarvolin
