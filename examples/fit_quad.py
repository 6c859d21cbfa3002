#!/usr/bin/env python3
"""Fit a simulated quad: an elliptical gNFW halo in physical units with an
external shear, from its four image positions (5 mas errors) and three time
delays (0.25 d errors), with scipy.optimize.least_squares.

Usage: PYTHONPATH=build/release/python python3 examples/fit_quad.py TABLE
  TABLE  an accurate table (make accurate writes table_src/tarvolin_accurate.tab)

The data come from the image search of the true system (tarvolin.LensSystem
.images, arcseconds and days). The fit's residuals are taken at the observed
images: each image mapped to the source plane, beta_i = theta_i - alpha(theta_i),
and carried back to the image plane through the inverse magnification
matrix, (A_i)^-1 (beta_i - beta), over the position error; and the delays of
the model at the observed images, over their error. Free: log10 M200, the
slope, the axis ratio, the position angle, the shear and the source; the
concentration is held at its true value (the positions and delays of one
quad do not fix it apart from the mass). At the end the recovered system's
own images are found again and compared with the data.
"""

import sys
import time

import numpy as np
from scipy.optimize import least_squares

import tarvolin

Z_LENS, Z_SOURCE, C200 = 0.5, 2.0, 8.0
SIGMA_POSITION, SIGMA_DELAY = 0.005, 0.25  # arcseconds, days
NAMES = ["log10 M200", "alpha", "q", "phi", "gamma1", "gamma2", "beta1", "beta2"]
TRUTH = np.array([13.0, 1.6, 0.75, 0.6, 0.04, -0.03, 0.05, 0.03])
EXTENT = (-3.0, 3.0, -3.0, 3.0)
# The cusp's central image (magnification about 1e-4) is not sought.
CORE = 0.05


def system_of(p, table):
    lens = tarvolin.Lens.from_halo(m200=10.0 ** p[0], c200=C200, alpha=p[1], z_lens=Z_LENS, z_source=Z_SOURCE,
                                   q=p[2], phi=p[3], table=table)
    return tarvolin.LensSystem([lens], shear=(p[4], p[5]), z_lens=Z_LENS, z_source=Z_SOURCE)


def simulate(table, rng):
    system = system_of(TRUTH, table)
    im = system.images(TRUTH[6], TRUTH[7], extent=EXTENT, core=CORE)
    if len(im) != 4:
        raise SystemExit(f"the true system gives {len(im)} images, not a quad")
    x = im.x + rng.normal(0.0, SIGMA_POSITION, 4)
    y = im.y + rng.normal(0.0, SIGMA_POSITION, 4)
    delay = im.delay[1:] + rng.normal(0.0, SIGMA_DELAY, 3)
    return x, y, delay


def residuals(p, table, x, y, delay, days_per_fermat):
    system = system_of(p, table)
    v = system.evaluate(x, y, "deflection", "hessian", "potential")
    ax, ay = v["deflection"]
    xx, xy, yy = v["hessian"]
    d1 = x - ax - p[6]
    d2 = y - ay - p[7]
    a11, a12, a22 = 1.0 - xx, -xy, 1.0 - yy
    det = a11 * a22 - a12 * a12
    # (A_i)^-1 (beta_i - beta): the image-plane offset that the source-plane
    # miss stands for.
    r1 = (a22 * d1 - a12 * d2) / det
    r2 = (a11 * d2 - a12 * d1) / det
    fermat = ((x - p[6]) ** 2 + (y - p[7]) ** 2) / 2.0 - v["potential"]
    model_delay = days_per_fermat * (fermat[1:] - fermat[0])
    return np.concatenate([r1 / SIGMA_POSITION, r2 / SIGMA_POSITION, (model_delay - delay) / SIGMA_DELAY])


def main():
    table = tarvolin.load(sys.argv[1])
    rng = np.random.default_rng(3)
    x, y, delay = simulate(table, rng)
    days_per_fermat = tarvolin.days_per_fermat(Z_LENS, Z_SOURCE)
    start = TRUTH + np.array([0.1, -0.1, 0.05, 0.1, -0.02, 0.02, -0.02, 0.02])
    lower = [12.0, 1.0, 0.3, -np.pi, -0.3, -0.3, -1.0, -1.0]
    upper = [14.0, 2.2, 1.0, np.pi, 0.3, 0.3, 1.0, 1.0]
    calls = [0]

    def counted(p):
        calls[0] += 1
        return residuals(p, table, x, y, delay, days_per_fermat)

    t0 = time.perf_counter()
    fit = least_squares(counted, start, bounds=(lower, upper), x_scale="jac")
    elapsed = time.perf_counter() - t0
    print(f"least_squares: {fit.message} chi^2 = {2 * fit.cost:.2f} for {fit.fun.size - TRUTH.size} degrees of freedom")
    print(f"{'':12s} {'fit':>10s} {'truth':>10s}")
    for name, got, want in zip(NAMES, fit.x, TRUTH):
        print(f"{name:12s} {got:10.4f} {want:10.4f}")
    print(f"time per evaluation: {elapsed / calls[0] * 1e3:.2f} ms ({calls[0]} evaluations, "
          f"a new fast lens and its system each)")

    t0 = time.perf_counter()
    im = system_of(fit.x, table).images(fit.x[6], fit.x[7], extent=EXTENT, core=CORE)
    solve = time.perf_counter() - t0
    order = [int(np.argmin(np.hypot(im.x - a, im.y - b))) for a, b in zip(x, y)]
    rms = np.sqrt(np.mean((im.x[order] - x) ** 2 + (im.y[order] - y) ** 2))
    print(f"the fit's own images: {len(im)}, rms offset from the data {rms * 1e3:.1f} mas, "
          f"delays {np.round(im.delay[1:], 2)} d (data {np.round(delay, 2)} d); lens built and solved in "
          f"{solve * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
