// Neville's scheme. After column m, U[i] = P(i..i+m) - P(i..i+m-1) and
// L[i] = P(i..i+m) - P(i+1..i+m), where P(i..j) is the value at x of the
// polynomial through points i..j; the value walks from the point nearest x,
// adding at each column the correction that keeps its run of points centred.
// Floating-point operations are written in the order that fixes the result.
#include "polint.h"

#include <cmath>

#include "nrutil.h"

namespace tarvolin {

void polint(const double xa[], const double ya[], int32_t n, double x, double* y, double* dy) {
    double* upper = vector(1, n);
    double* lower = vector(1, n);

    // Start at the nearest abscissa; a tie keeps the lower index, a NaN distance never wins.
    int32_t nearest = 1;
    double best = std::fabs(x - xa[1]);
    for (int32_t i = 1; i <= n; i++) {
        const double dist = std::fabs(x - xa[i]);
        if (dist < best) {
            nearest = i;
            best = dist;
        }
        upper[i] = ya[i];
        lower[i] = ya[i];
    }
    double value = ya[nearest];
    int32_t below = nearest - 1;  // points below the run that `value` interpolates

    for (int32_t m = 1; m < n; m++) {
        for (int32_t i = 1; i <= n - m; i++) {
            const double r = xa[i] - x;
            const double t = xa[i + m] - x;
            const double w = upper[i + 1] - lower[i];
            const double den = r - t;
            if (den == 0.0) {
                // Given back first: on a thread that defers fatal errors, nrerror throws.
                free_vector(lower, 1, n);
                free_vector(upper, 1, n);
                nrerror("Error in routine polint");
            }
            const double g = w / den;
            lower[i] = t * g;
            upper[i] = r * g;
        }
        double correction;
        if (2 * below < n - m) {
            correction = upper[below + 1];
        } else {
            correction = lower[below];
            below--;
        }
        *dy = correction;
        value = correction + value;
    }
    *y = value;

    free_vector(lower, 1, n);
    free_vector(upper, 1, n);
}

}  // namespace tarvolin
