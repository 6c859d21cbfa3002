// The theta rule written out the way it reads: every sine taken inside the loop
// from a running angle, each weight formed in place. The library tables the
// sines; the two must agree to the bit, and the benchmarks weigh one against
// the other.
#ifndef TARVOLIN_TESTS_LITERAL_RULE_H
#define TARVOLIN_TESTS_LITERAL_RULE_H

#include <cmath>

namespace tarvolin {

inline double literal_surfdens2(double x, double alpha) {
    const double h = 1.57078 / 1000.0;
    const double h3 = h / 3.0;
    const double h23 = (2.0 * h) / 3.0;
    const double h43 = (4.0 * h) / 3.0;
    const double sin_h = std::sin(h);
    const double p = alpha + (-3.0);
    const double t1000 = std::pow(1.0 + x, p) * h3;
    const double t1 = std::pow(sin_h + x, p) * (sin_h * h43);
    double sum = t1 + t1000;
    double angle = h;
    for (int pair = 0; pair < 499; pair++) {
        angle = angle + h;
        double s = std::sin(angle);
        sum = std::pow(s + x, p) * (s * h23) + sum;
        angle = angle + h;
        s = std::sin(angle);
        sum = std::pow(s + x, p) * (s * h43) + sum;
    }
    return sum;
}

}  // namespace tarvolin

#endif
