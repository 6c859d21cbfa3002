#!/usr/bin/env python3
"""Solving a quad inside lenstronomy: the registered TARVOLIN_GNFW_ELLIPSE
(the fast way with an accurate table, and the accurate way) against
lenstronomy's own elliptical NFW routes (NFW_ELLIPSE_CSE and the elliptical
potential NFW_ELLIPSE_POTENTIAL), all at slope 1, where lenstronomy has
routes (its gNFW ones are not in the copy the tests use), plus SHEAR. By
hand, outside CI:

    taskset -c 3 /usr/bin/python3 python/bench_lenstronomy.py [--build DIR] [--table TABLE] [--lenstronomy DIR]

Each round gives every route the same new parameters (alpha_Rs and the
source move a little, as a sampler would change them) and times one
LensEquationSolver.image_position_from_source in turn; the median over the
rounds is printed. Then, at the first round's parameters, each route's images
against tarvolin's accurate lens (tarvolin.Lens with the same halo, by its own
deflection and hessian): the largest lens-equation residual of its solved
positions under the accurate lens, and the largest relative differences of its
magnifications and of its Fermat potential differences (time delays, days,
for z_lens 0.5, z_source 2 in Planck 2018) from the accurate lens's at its
positions. Every figure printed is measured here.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

RS, ALPHA_RS, Q, PHI, CENTER, G1, G2, SOURCE = 5.0, 2.6, 0.75, 0.6, (0.02, -0.01), 0.03, 0.02, (0.03, 0.02)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("--table", default=os.path.join(here, "..", "table_src", "tarvolin_accurate.tab"))
    parser.add_argument("--lenstronomy", default=os.path.join(here, "..", "..", "shared", "peers", "lenstronomy"))
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    sys.path.insert(0, args.lenstronomy)
    import astropy.units as u
    import tarvolin
    import tarvolin.lenstronomy as tl
    from lenstronomy.LensModel.lens_model import LensModel
    from lenstronomy.LensModel.Solver.lens_equation_solver import LensEquationSolver
    from lenstronomy.Util import param_util

    table = tarvolin.load(args.table)
    e1, e2 = param_util.phi_q2_ellipticity(PHI, Q)
    routes = []
    for name, way in [("TARVOLIN_GNFW_ELLIPSE", table), ("TARVOLIN_GNFW_ELLIPSE", None),
                      ("NFW_ELLIPSE_CSE", None), ("NFW_ELLIPSE_POTENTIAL", None)]:
        tl.register(table=way)
        label = name + (" (fast)" if way is not None else " (accurate)" if name.startswith("TARVOLIN") else "")
        lm = LensModel([name, "SHEAR"])
        routes.append((label, lm, LensEquationSolver(lm), lm.lens_model.func_list[0].param_names))

    def kwargs(names, alpha_rs):
        values = dict(Rs=RS, alpha_Rs=alpha_rs, gamma_in=1.0, e1=e1, e2=e2, center_x=CENTER[0], center_y=CENTER[1])
        return [{n: values[n] for n in names}, dict(gamma1=G1, gamma2=G2)]

    times = {label: [] for label, *_ in routes}
    solutions = {}
    for r in range(args.rounds):
        alpha_rs, source = ALPHA_RS * (1.0 + 1e-3 * r), (SOURCE[0] + 1e-3 * r, SOURCE[1])
        for label, lm, solver, names in routes:
            kw = kwargs(names, alpha_rs)
            start = time.perf_counter()
            x, y = solver.image_position_from_source(*source, kw, precision_limit=1e-10, min_distance=0.05,
                                                     search_window=8.0)
            times[label].append(time.perf_counter() - start)
            if r == 0:
                solutions[label] = (x, y, lm.magnification(x, y, kw), lm.fermat_potential(x, y, kw, *SOURCE))

    # The accurate lens of the same halo: alpha_Rs = 2 kappa_s Rs deflection(1).
    kappa_s = ALPHA_RS / (2.0 * RS * tarvolin.deflection(1.0, 1.0))
    lens = tarvolin.Lens(kappa_s=kappa_s, r_s=RS, alpha=1.0, q=Q, phi=PHI, center=CENTER)
    h = tarvolin.halo_parameters(1e13, 5.0, 1.0, 0.5, 2.0)
    d_dt = (1.5 * h.d_l * h.d_s / h.d_ls * u.Mpc).to_value(u.m)
    seconds_per_arcsec2 = d_dt / 299792458.0 * (1.0 * u.arcsec).to_value(u.rad) ** 2

    print(f"{len(os.sched_getaffinity(0))} core(s) allowed, load average {os.getloadavg()[0]:.1f}; "
          f"median of {args.rounds} interleaved rounds, new parameters each round")
    for label, *_ in routes:
        x, y, mu, tau = solutions[label]
        ax, ay = lens.deflection(x, y)
        residual = np.hypot(x - ax - G1 * x - G2 * y - SOURCE[0], y - ay - G2 * x + G1 * y - SOURCE[1]).max()
        hxx, hxy, hyy = lens.hessian(x, y)
        mu_ref = 1.0 / ((1 - hxx - G1) * (1 - hyy + G1) - (hxy + G2) ** 2)
        psi = lens.potential(x, y) + 0.5 * G1 * (x * x - y * y) + G2 * x * y
        tau_ref = ((x - SOURCE[0]) ** 2 + (y - SOURCE[1]) ** 2) / 2 - psi
        dtau, dtau_ref = tau[1:] - tau[0], tau_ref[1:] - tau_ref[0]
        delay = np.abs(dtau - dtau_ref).max() * seconds_per_arcsec2 / 86400.0
        print(f"  {label:36s} {statistics.median(times[label]):8.4f} s  {len(x)} images; against the accurate "
              f"lens: lens equation {residual:.1e} arcsec, magnifications {np.abs(mu / mu_ref - 1).max():.1e}, "
              f"Fermat differences {np.abs(dtau / dtau_ref - 1).max():.1e} ({delay:.1e} days)")


if __name__ == "__main__":
    main()
