#!/usr/bin/env python3
"""Reference values of the spherical gNFW lensing potential at 40 digits (mpmath).

    potential(x) = integral over [0, x] of mass(y) / y dy,   mass as in gnfw_reference.py

computed as the potential of the halo's shells: with
G(w) = (w^b / b) 2F1(b, b; b + 1; -w), b = 3 - alpha (the 3-D mass, Euler's
integral), and L(x) = integral over [0, x] of G(r) / r dr (tanh-sinh, with
r = r_1 s^(1/b) on the first piece [0, r_1], where G(r) / r ~ r^(b - 1)),
    potential(x) = 2 (1 - log 2) G(x) + 2 L(x)
                 + 2 * integral over [0, pi/2] of (cos t / sin t) g(t) (x / (x + sin t))^b dt,
    g(t) = 1 - cos t + log((1 + cos t) / 2),
the sum over shells inside and outside x of their 2-D potential. A point is
refused unless the derivative of this value (mpmath's diff, 40 digits) agrees
with mass(x) / x of gnfw_reference.py to 1e-22, so that the value satisfies
psi' = mass / x; psi(0) = 0 holds term by term.

The inputs are the doubles nearest to the decimal values listed here, and the
references are taken at those doubles exactly. Output: a C++ table of cases.

    tests/profile/gnfw_potential_reference.py > tests/profile/gnfw_potential_reference.inc
"""
import multiprocessing
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnfw_reference  # noqa: E402  (mass by parts, the quadrature helpers)

DIGITS = 40
# psi' is taken by a central difference of step 1e-12 x, itself good to
# about 3e-25.
AGREEMENT = mp.mpf("1e-22")
SLOPES = ["-1", "0", "0.5", "1", "1.5", "2", "2.5", "2.9", "2.99", "2.999"]
RADII = ["1e-10", "1e-6", "1e-3", "0.1", "0.7", "1", "1.5", "10", "1e3", "1e6", "1e10"]


def big_g(w, b):
    return w ** b / b * mp.hyp2f1(b, b, b + 1, -w)


def potential(x, a):
    b = 3 - a
    breaks = [mp.mpf(10) ** k for k in range(-12, 11) if mp.mpf(10) ** k < x] + [x]
    # On [0, r_1], G(r) / r ~ r^(b - 1) / b, too sharp for the quadrature near
    # alpha = 3: r = r_1 s^(1/b) makes it smooth (dr / r = ds / (b s)).
    r1 = breaks[0]
    inner = gnfw_reference.quad(lambda s: big_g(r1 * s ** (1 / b), b) / (b * s), [0, 1])
    if len(breaks) > 1:
        inner += gnfw_reference.quad(lambda r: big_g(r, b) / r, breaks)
    def outer(t):
        s, c = mp.sin(t), mp.cos(t)
        return c / s * (1 - c + mp.log((1 + c) / 2)) * (x / (x + s)) ** b
    return 2 * (1 - mp.log(2)) * big_g(x, b) + 2 * inner + 2 * gnfw_reference.quad(outer, gnfw_reference.pieces(x))


def case(args):
    xs, alphas = args
    mp.mp.dps = DIGITS
    xd, ad = float(xs), float(alphas)
    x, a = mp.mpf(xd), mp.mpf(ad)
    p = potential(x, a)
    slope = mp.diff(lambda v: potential(v, a), x, h=x * mp.mpf(10) ** -12)
    want = gnfw_reference.mass_by_parts(x, a) / x
    return xs, alphas, xd, ad, p, abs(slope - want) / want


def main():
    work = [(x, a) for a in SLOPES for x in RADII]
    with multiprocessing.Pool(6) as pool:
        rows = pool.map(case, work, chunksize=2)
    mp.mp.dps = DIGITS
    bad = [r for r in rows if r[5] > AGREEMENT]
    sys.stderr.write("largest relative difference of psi' and mass / x: %s\n" % mp.nstr(max(r[5] for r in rows), 3))
    for r in bad:
        sys.stderr.write("psi' differs from mass / x at x %s alpha %s: %s\n" % (r[0], r[1], mp.nstr(r[5], 3)))
    if bad:
        sys.exit(1)
    print("// gNFW potential at the doubles nearest to x and alpha, by mpmath at %d digits:" % DIGITS)
    print("// tests/profile/gnfw_potential_reference.py > tests/profile/gnfw_potential_reference.inc")
    print("// {x, alpha, potential}, inputs as hex literals (decimal in the comment), results to 20 digits.")
    for xs, alphas, xd, ad, p, _ in rows:
        print("{%s, %s, %s},  // x %s, alpha %s" % (xd.hex(), ad.hex(), mp.nstr(p, 20, min_fixed=1, max_fixed=0),
                                                 xs, alphas))


if __name__ == "__main__":
    main()
