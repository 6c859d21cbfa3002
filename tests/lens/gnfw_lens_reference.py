#!/usr/bin/env python3
"""Reference values of the elliptical gNFW lens (mpmath, 20 digits).

In the lens's frame, in units of r_s and for 2 kappa_s = 1 (the table's
profile: convergence kappa(xi), xi^2 = q X^2 + Y^2 / q), by Keeton's integrals
(astro-ph/0102341, eqs. 26-31) as they stand, with e = 1 - q^2,
S(u) = q u (X^2 + Y^2 / (1 - e u)) and w_n = (1 - e u)^-(n + 1/2):
    psi    = 1/2 integral over [0, 1] of mass(sqrt S) w_0 / u du
    psi_x  = q X J_0, psi_y = q Y J_1,        J_n = integral of kappa(sqrt S) w_n du
    psi_xx = 2 q X^2 K_0 + q J_0, psi_yy = 2 q Y^2 K_2 + q J_1, psi_xy = 2 q X Y K_1,
    K_n = integral of u q (d kappa / dS)(S) w_n du,
kappa and mass from their defining integrals (gnfw_reference.py), d kappa / dS
from the derivative of kappa's integral under the sign. Each u-integral is
broken where the profile changes scale (u = (xi / xi_1)^2 at decades of xi
from xi_1 down) and before u = 1, near which w_n has its branch point
u = 1 / e for small q; on its first piece, where the integrand goes like
u^((1 - alpha) / 2), u = u_1 s^(2 / (3 - alpha)) takes the singularity away. A case is refused unless psi_xx + psi_yy = 2 kappa(xi_1)
holds to 1e-15 (Poisson's equation, from J and K, which this computation does
not impose).

The inputs are the doubles nearest to the decimal values listed here.

    tests/lens/gnfw_lens_reference.py > tests/lens/gnfw_lens_reference.inc
"""
import multiprocessing
import os
import sys
import time

import mpmath as mp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "profile"))
import gnfw_reference  # noqa: E402

DIGITS = 20
AGREEMENT = mp.mpf("1e-15")

# (alpha, q, xi_1 / r_s, angle of the point in degrees from the major axis):
# q = 0.1 near both axes, alpha from 0 to 2.99, the centre region (xi 1e-6,
# 1e-5 and 1e-3), far radii (1e3, and 1e6 with q = 0.1), angles near the axes and away
# from them, and the centre at alpha 2.9 near the minor axis. Each case costs
# 7 to 25 minutes of one core, the last 95. (The centre at alpha 2.99, q 0.7,
# xi 1e-4 ran for over 90 minutes without finishing: not here yet.)
CASES = [
    ("1", "0.1", "1", "1"), ("0", "0.1", "3", "10"), ("1", "0.1", "1", "89"), ("2.99", "0.1", "2", "45"),
    ("2.5", "0.1", "5", "30"), ("1", "0.9", "1e4", "45"),
    ("1", "0.5", "1e-6", "20"), ("0", "0.3", "1e-3", "2"), ("2", "0.1", "1e6", "0.5"), ("0.5", "0.3", "1e3", "75"),
    ("2.9", "0.1", "1e-5", "88"),
]


def kappa(x, a):
    return gnfw_reference.kappa(x, a)


def kappa_slope(x, a):
    """d kappa / dx: (1 - a) x^-a I + (a - 3) x^(1 - a) integral of sin t (x + sin t)^(a - 4)."""
    i3 = gnfw_reference.quad(lambda t: mp.sin(t) * (x + mp.sin(t)) ** (a - 3), gnfw_reference.pieces(x))
    i4 = gnfw_reference.quad(lambda t: mp.sin(t) * (x + mp.sin(t)) ** (a - 4), gnfw_reference.pieces(x))
    return (1 - a) * x ** (-a) * i3 + (a - 3) * x ** (1 - a) * i4


def breaks(xi1, q):
    points = []
    low = min(xi1, 1) * mp.mpf("1e-6")
    xi = low
    while xi < xi1:
        points.append((xi / xi1) ** 2)
        xi *= 10
    points += [mp.mpf(1) - 8 * q * q, mp.mpf(1) - 2 * q * q, mp.mpf(1) - q * q / 2, mp.mpf(1)]
    return sorted(set(p for p in points if 0 < p <= 1))


def integral(f, points, beta):
    """The integral of f over [0, 1] broken at `points`. Near u = 0 every
    integrand goes like u^(beta - 1), beta = (3 - alpha) / 2, too sharp for
    the quadrature near alpha = 3: on [0, u_1], u = u_1 s^(1/beta) makes it
    smooth (du = u_1 s^(1/beta - 1) ds / beta)."""
    u1 = points[0]
    first = gnfw_reference.quad(lambda s: f(u1 * s ** (1 / beta)) * u1 * s ** (1 / beta - 1) / beta, [0, 1])
    return first + gnfw_reference.quad(f, points)


def case(args):
    a_s, q_s, r_s, deg_s = args
    mp.mp.dps = DIGITS
    a, q = mp.mpf(float(a_s)), mp.mpf(float(q_s))
    xi1, ang = mp.mpf(r_s), mp.radians(mp.mpf(deg_s))
    # The point at elliptical radius xi1 and angle ang: X = xi1 cos / sqrt q, Y = xi1 sin sqrt q,
    # rounded to doubles (the C++ test takes the same doubles).
    X = mp.mpf(float(xi1 * mp.cos(ang) / mp.sqrt(q)))
    Y = mp.mpf(float(xi1 * mp.sin(ang) * mp.sqrt(q)))
    e = 1 - q * q
    S = lambda u: q * u * (X * X + Y * Y / (1 - e * u))
    w = lambda n, u: (1 - e * u) ** (-(n + mp.mpf(1) / 2))
    xi_1 = mp.sqrt(S(1))
    pts = breaks(xi_1, q)
    beta = (3 - a) / 2
    J = [integral(lambda u: kappa(mp.sqrt(S(u)), a) * w(n, u), pts, beta) for n in range(2)]

    def k_term(n, u):
        s = S(u)
        x = mp.sqrt(s)
        return u * q * kappa_slope(x, a) / (2 * x) * w(n, u)

    K = [integral(lambda u: k_term(n, u), pts, beta) for n in range(3)]
    psi = integral(lambda u: gnfw_reference.mass_by_parts(mp.sqrt(S(u)), a) * w(0, u) / u, pts, beta) / 2
    ax, ay = q * X * J[0], q * Y * J[1]
    hxx = 2 * q * X * X * K[0] + q * J[0]
    hyy = 2 * q * Y * Y * K[2] + q * J[1]
    hxy = 2 * q * X * Y * K[1]
    k1 = kappa(xi_1, a)
    poisson = abs(hxx + hyy - 2 * k1) / max(abs(hxx), abs(hyy), abs(hxy))
    return args, float(a), float(q), float(X), float(Y), (psi, ax, ay, hxx, hxy, hyy, k1), poisson


def timed_case(indexed):
    start = time.monotonic()
    index, args = indexed
    row = case(args)
    return index, row, time.monotonic() - start


def main():
    # A case takes 7 to 25 minutes of one core and its worker's memory grows
    # to several GB (mpmath's caches): a fresh worker for each case. Each
    # case's row depends on that case alone; they are printed in the order
    # of CASES whatever order they finish in, and each is logged on standard
    # error as it finishes, so that a long run shows its progress.
    done = {}
    with multiprocessing.Pool(8, maxtasksperchild=1) as pool:
        for index, row, seconds in pool.imap_unordered(timed_case, enumerate(CASES), chunksize=1):
            done[index] = row
            sys.stderr.write("case %s done in %.0f s, Poisson %s: %s\n"
                             % (row[0], seconds, mp.nstr(row[6], 3), ", ".join(mp.nstr(t, 20) for t in row[5])))
            sys.stderr.flush()
    rows = [done[i] for i in range(len(CASES))]
    mp.mp.dps = DIGITS
    bad = [r for r in rows if r[6] > AGREEMENT]
    sys.stderr.write("largest departure from psi_xx + psi_yy = 2 kappa: %s\n" % mp.nstr(max(r[6] for r in rows), 3))
    for r in bad:
        sys.stderr.write("Poisson's equation fails by %s at %s\n" % (mp.nstr(r[6], 3), r[0]))
    if bad:
        sys.exit(1)
    print("// The elliptical gNFW lens in its frame (r_s = 1, 2 kappa_s = 1), by mpmath at %d digits:" % DIGITS)
    print("// tests/lens/gnfw_lens_reference.py > tests/lens/gnfw_lens_reference.inc")
    print("// {alpha, q, X, Y, psi, psi_x, psi_y, psi_xx, psi_xy, psi_yy, kappa}, inputs as hex literals.")
    for args, a, q, X, Y, v, _ in rows:
        values = ", ".join(mp.nstr(t, 20, min_fixed=1, max_fixed=0) for t in v)
        print("{%s, %s, %s, %s, %s},  // alpha %s, q %s, xi %s, angle %s" % (a.hex(), q.hex(), X.hex(), Y.hex(),
                                                                          values, *args))


if __name__ == "__main__":
    main()
