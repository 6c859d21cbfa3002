// Lensing profile of the generalised NFW halo with inner slope alpha.
#ifndef TARVOLIN_E_NFWG_H
#define TARVOLIN_E_NFWG_H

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

#endif
