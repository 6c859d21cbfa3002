// Lensing profile of the generalised NFW halo with inner slope alpha.
#ifndef TARVOLIN_E_NFWG_H
#define TARVOLIN_E_NFWG_H

namespace tarvolin {

// The constants of the theta rule, each the double the rule is fixed to (the
// decimal neighbours and the tempting forms h * (1.0 / 3) or sin(h) * 4 * h / 3
// are one ulp off). Public so that tests read the very values the rule uses.
namespace theta_rule {
constexpr double step = 0x1.9bc542eab641dp-10;          // 0.0015707800000000001 = 1.57078 / 1000
constexpr double weight_end = 0x1.128381f1ced69p-11;    // 0.0005235933333333334 = h / 3
constexpr double weight_even = 0x1.128381f1ced69p-10;   // 0.0010471866666666668 = 2h / 3
constexpr double weight_odd = 0x1.128381f1ced69p-9;     // 0.0020943733333333337 = 4h / 3
constexpr double sin_step = 0x1.9bc537d1d21b9p-10;      // 0.0015707793540561245 = sin(h)
constexpr double node1_factor = 0x1.b98c9cad75bc2p-19;  // 3.2897983916857062e-06 = sin(h) * (4h / 3)
constexpr double exponent_shift = -3.0;
}  // namespace theta_rule

// Theta integral I(x; alpha), integral over theta from 0 to pi/2 of
// sin(theta) (x + sin(theta))^(alpha - 3), by a fixed Simpson rule.
double surfdens2(double x, double alpha);

// Convergence kappa_s (r/rs)^(1 - alpha) I(r/rs; alpha).
double nfwg_kappa(double r, double rs, double kappa_s, double alpha);

// Enclosed-mass integrand y^(2 - alpha_e) I(y; alpha_e), with alpha_e the slope
// of the latest nfwg_dpl call on this thread (0.0 before the first).
double scmass(double y);

// Deflection (2 kappa_s / r) times the integral of scmass from 0 to r/rs;
// 0.0 at r = 0. Ends the process through nrerror if the integral does not
// converge.
double nfwg_dpl(double r, double rs, double kappa_s, double alpha);

}  // namespace tarvolin

#endif
