#!/usr/bin/env python3
"""Points per second of tarvolin.Lens against the per-point quadrature a user
would otherwise write: scipy's quad of Keeton's integrals (astro-ph/0102341,
eqs. 26-31) for the same elliptical gNFW lens, with the accurate profile
(tarvolin.kappa, tarvolin.mass; d kappa / dxi^2 by a central difference).
By hand, outside CI; needs numpy and scipy (Debian: python3-scipy).

    taskset -c 3 /usr/bin/python3 python/bench_lens.py [--build DIR] [--table TABLE]

The lens: kappa_s 0.7, r_s 1, alpha 1.5, q 0.7, phi 0.4; 10^6 distinct points
spread over +-5 r_s for the fast way (the accurate default table: TABLE, or
table_src/tarvolin_accurate.tab), 2000 of them for the accurate way, 20 for
scipy. The cases are timed in turn, round after round (5 rounds), and the
best round of each is printed. Every figure printed is measured here.
"""

import argparse
import os
import sys
import time

import numpy as np
from scipy.integrate import quad

tarvolin = None  # the built package, imported in main from --build

KAPPA_S, R_S, ALPHA, Q, PHI = 0.7, 1.0, 1.5, 0.7, 0.4


def points(n):
    i = np.arange(1, n + 1)
    return 10.0 * (np.fmod(0.6180339887498949 * i, 1.0) - 0.5), 10.0 * (np.fmod(0.7548776662466927 * i, 1.0) - 0.5)


def scipy_lens(x, y):
    """psi, deflection and hessian at one point by scipy quad of Keeton's
    integrals in the lens's frame (r_s = 1, convergence 2 kappa_s kappa),
    turned back to the sky's."""
    c, s = np.cos(PHI), np.sin(PHI)
    X, Y = x * c + y * s, -x * s + y * c
    e = 1 - Q * Q
    amp = 2 * KAPPA_S

    def S(u):
        return Q * u * (X * X + Y * Y / (1 - e * u))

    def k(s2):
        return amp * tarvolin.kappa(np.sqrt(s2), ALPHA)

    def dk(s2):
        h = 1e-5 * s2
        return (k(s2 + h) - k(s2 - h)) / (2 * h)

    opts = dict(epsabs=0, epsrel=1e-10, limit=200)
    J = [quad(lambda u: k(S(u)) / (1 - e * u) ** (n + 0.5), 0, 1, **opts)[0] for n in range(2)]
    K = [quad(lambda u: u * Q * dk(S(u)) / (1 - e * u) ** (n + 0.5), 0, 1, **opts)[0] for n in range(3)]
    psi = 0.5 * quad(lambda u: amp * tarvolin.mass(np.sqrt(S(u)), ALPHA) / u / np.sqrt(1 - e * u), 0, 1, **opts)[0]
    ax, ay = Q * X * J[0], Q * Y * J[1]
    hxx, hxy, hyy = 2 * Q * X * X * K[0] + Q * J[0], 2 * Q * X * Y * K[1], 2 * Q * Y * Y * K[2] + Q * J[1]
    # Back to the sky's frame.
    return (psi, ax * c - ay * s, ax * s + ay * c, c * c * hxx - 2 * c * s * hxy + s * s * hyy,
            c * s * (hxx - hyy) + (c * c - s * s) * hxy, s * s * hxx + 2 * c * s * hxy + c * c * hyy)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"),
                        help="the build directory whose python/ holds the package")
    parser.add_argument("--table", default=os.path.join(here, "..", "table_src", "tarvolin_accurate.tab"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    global tarvolin
    sys.path.insert(0, os.path.join(args.build, "python"))
    import tarvolin as package
    tarvolin = package
    table = tarvolin.load(args.table)
    fast = tarvolin.Lens(kappa_s=KAPPA_S, r_s=R_S, alpha=ALPHA, q=Q, phi=PHI, table=table)
    fast_round = tarvolin.Lens(kappa_s=KAPPA_S, r_s=R_S, alpha=ALPHA, q=1.0, phi=PHI, table=table)
    accurate = tarvolin.Lens(kappa_s=KAPPA_S, r_s=R_S, alpha=ALPHA, q=Q, phi=PHI)
    x, y = points(1000000)
    xa, ya = x[:2000], y[:2000]
    xs, ys = x[:20], y[:20]

    # One thread: the figures are one core's (bench_lens_scaling.py measures
    # the scaling over cores).
    def deflection_then_hessian(lens, px, py):
        lens.deflection(px, py, threads=1)
        lens.hessian(px, py, threads=1)

    def everything(lens, px, py):
        lens.potential(px, py, threads=1)
        lens.deflection(px, py, threads=1)
        lens.hessian(px, py, threads=1)

    cases = [
        ("fast, elliptical: deflection then hessian", lambda: deflection_then_hessian(fast, x, y), x.size),
        ("fast, elliptical: deflection and hessian, one evaluate",
         lambda: fast.evaluate(x, y, "deflection", "hessian", threads=1), x.size),
        ("fast, elliptical: potential", lambda: fast.potential(x, y, threads=1), x.size),
        ("fast, spherical (q = 1): deflection then hessian", lambda: deflection_then_hessian(fast_round, x, y), x.size),
        ("accurate, elliptical: potential, deflection, hessian", lambda: everything(accurate, xa, ya), xa.size),
        ("accurate, elliptical: the three in one evaluate",
         lambda: accurate.evaluate(xa, ya, "potential", "deflection", "hessian", threads=1), xa.size),
        ("scipy quad per point: potential, deflection, hessian", lambda: [scipy_lens(a, b) for a, b in zip(xs, ys)],
         xs.size),
    ]
    best = [0.0] * len(cases)
    for _ in range(args.rounds):
        for k, (_, run, n) in enumerate(cases):
            start = time.perf_counter()
            run()
            best[k] = max(best[k], n / (time.perf_counter() - start))
    # The accuracy of the scipy route at its own points, against the accurate lens.
    ref = [scipy_lens(a, b) for a, b in zip(xs[:5], ys[:5])]
    got = np.array([accurate.potential(xs[:5], ys[:5]), *accurate.deflection(xs[:5], ys[:5]),
                    *accurate.hessian(xs[:5], ys[:5])]).T
    worst = np.max(np.abs(np.array(ref) - got) / np.abs(got).max(axis=1, keepdims=True))
    print(f"one core ({os.sched_getaffinity(0)}), best of {args.rounds} interleaved rounds:")
    for (name, _, n), b in zip(cases, best):
        print(f"  {name:55s} {b:12.3g} points/s  ({n} points)")
    print(f"  scipy against the accurate lens at 5 points: largest difference {worst:.1e} of the largest value")


if __name__ == "__main__":
    main()
