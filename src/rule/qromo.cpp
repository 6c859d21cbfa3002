// Romberg integration on an open interval: the midpoint-rule stages E[j] have
// an error series in even powers of the sub-interval width, i.e. in powers of
// h[j] = (width / (b - a))^2, which drops by 9 per stage. Extrapolating the
// latest five (h, E) pairs to h = 0 gives the estimate and its error.
#include "qromo.h"

#include <cmath>

#include "midpnt.h"
#include "nrutil.h"
#include "polint.h"

namespace tarvolin {

namespace {
constexpr int max_stages = 14;
constexpr int points = 5;        // (h, E) pairs extrapolated
constexpr double tolerance = 1.0e-4;
}

double qromo(double (*func)(double), double a, double b) {
    // Indexed by stage, 1..max_stages; h gets one entry beyond the last stage.
    double h[max_stages + 2];
    double e[max_stages + 2];
    h[1] = 1.0;
    for (int j = 1; j <= max_stages; j++) {
        e[j] = midpnt(func, a, b, j);
        if (j >= points) {
            double value, error;
            // Element 1 of each table is the entry of stage j - 4.
            polint(&h[j - points], &e[j - points], points, 0.0, &value, &error);
            if (tolerance * std::fabs(value) >= std::fabs(error)) return value;
        }
        h[j + 1] = h[j] / 9.0;
    }
    nrerror("Too many steps in routing qromo");
}

}  // namespace tarvolin
