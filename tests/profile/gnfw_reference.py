#!/usr/bin/env python3
"""Reference values of the gNFW lensing profile at 40 digits (mpmath).

    kappa(x) = x^(1 - alpha) * integral over [0, pi/2] of sin t (x + sin t)^(alpha - 3) dt
    mass(x)  = 2 * integral over [0, x] of y kappa(y) dy

kappa is the defining integral itself, by tanh-sinh quadrature broken at
x / 100, x / 10, x, 10 x, ... so that every piece sees the integrand's scale,
checked against the same integral in s = sin t, broken at x / 30, x / 3,
3 x, ... up to s = 1/2 and taken in w = sqrt(1 - s) beyond.

mass: exchanging the order of integration and putting y = v sin t,
    mass(x) = 2 * integral over [0, pi/2] of sin t G(x / sin t) dt,
    G(w) = integral over [0, w] of v^(2 - alpha) (1 + v)^(alpha - 3) dv
         = (w^b / b) 2F1(b, b; b + 1; -w),  b = 3 - alpha
(Euler's integral for 2F1 after v = w u). The values are checked against a
second form, M_cyl = M_3D + the mass outside the sphere,
    mass(x) = 2 G(x) + 2 * integral over [0, pi/2] of tan(t/2) cos t (x / (x + sin t))^b dt
(integration by parts of the first form with d(1 - cos t) = sin t dt). A
point is refused unless both forms of kappa and both of the mass agree to 1e-25.

The inputs are the doubles nearest to the decimal values listed here, and the
references are taken at those doubles exactly, so that a test compares like
with like. Output: a C++ table of cases on standard output.

    tests/profile/gnfw_reference.py > tests/profile/gnfw_reference.inc
    tests/profile/gnfw_reference.py --nodes N   (Gauss-Legendre nodes and weights on [-1, 1] as hex literals)
"""
import multiprocessing
import sys

import mpmath as mp

DIGITS = 40
AGREEMENT = mp.mpf("1e-25")

SLOPES = ["-1", "-0.7", "-0.5", "0", "0.3", "0.5", "1", "1.3", "1.5", "1.7", "2", "2.2", "2.5", "2.7",
          "2.8", "2.9", "2.95", "2.99", "2.999"]
RADII = ["1e-10", "1e-8", "1e-7", "1e-6", "3e-6", "1e-5", "3e-5", "1e-4", "3e-4", "1e-3", "0.003", "0.01",
         "0.03", "0.1", "0.2", "0.3", "0.5", "0.7", "0.9", "0.99", "0.999", "0.999999", "1", "1.000001",
         "1.001", "1.01", "1.1", "1.5", "2", "3", "5", "10", "30", "100", "300", "1e3", "1e4", "1e5",
         "1e6", "1e7", "1e8", "1e10"]


def pieces(x, first=100, end=None):
    end = mp.pi / 2 if end is None else end
    points = [mp.mpf(0)]
    p = x / first
    while p < end:
        points.append(p)
        p *= 10
    points.append(end)
    return points


def quad(f, points):
    """mpmath's quad stops at an absolute error of 10^-dps: a first pass finds
    the scale, a second integrates f divided by it, so the error is relative."""
    scale = mp.quad(f, points)
    if scale == 0:
        return scale
    return scale * mp.quad(lambda t: f(t) / scale, points)


def kappa(x, a):
    f = lambda t: mp.sin(t) * (x + mp.sin(t)) ** (a - 3)
    return x ** (1 - a) * quad(f, pieces(x))


def kappa_in_sine(x, a):
    # [0, 1/2] in s; [1/2, 1] in w with s = 1 - w^2, which takes away the end
    # singularity: ds / sqrt(1 - s^2) = 2 dw / sqrt(2 - w^2).
    half = mp.mpf(1) / 2
    near = lambda s: s * (x + s) ** (a - 3) / mp.sqrt(1 - s * s)
    far = lambda w: 2 * (1 - w * w) * (x + 1 - w * w) ** (a - 3) / mp.sqrt(2 - w * w)
    return x ** (1 - a) * (quad(near, pieces(x, 30, half)) + quad(far, [0, mp.sqrt(half)]))


def big_g(w, b):
    return w ** b / b * mp.hyp2f1(b, b, b + 1, -w)


def mass(x, a):
    b = 3 - a
    return 2 * quad(lambda t: mp.sin(t) * big_g(x / mp.sin(t), b), pieces(x))


def mass_by_parts(x, a):
    b = 3 - a
    f = lambda t: mp.tan(t / 2) * mp.cos(t) * (x / (x + mp.sin(t))) ** b
    return 2 * big_g(x, b) + 2 * quad(f, pieces(x))


def case(args):
    xs, alphas = args
    mp.mp.dps = DIGITS
    xd, ad = float(xs), float(alphas)
    x, a = mp.mpf(xd), mp.mpf(ad)  # the doubles, exactly
    k = kappa(x, a)
    k2 = kappa_in_sine(x, a)
    m = mass(x, a)
    m2 = mass_by_parts(x, a)
    return xs, alphas, xd, ad, k, m, max(abs(m - m2) / abs(m), abs(k - k2) / abs(k))


def nodes(n):
    if n < 2 or n % 2:
        raise SystemExit("the rule needs an even number of nodes, not %d" % n)
    mp.mp.dps = DIGITS
    x, w = mp.gauss_quadrature(n, "legendre")
    pairs = sorted(((x[k], w[k]) for k in range(n) if x[k] > 0), reverse=True)
    # The nodes are the roots of P_n and the weights integrate 1 exactly.
    if len(pairs) != n // 2 or abs(2 * sum(v for _, v in pairs) - 2) > mp.mpf(10) ** (8 - DIGITS):
        raise SystemExit("Gauss-Legendre rule of %d nodes: wrong weights" % n)
    for root, _ in pairs:
        if abs(mp.legendre(n, root)) > mp.mpf(10) ** (8 - DIGITS):
            raise SystemExit("Gauss-Legendre rule of %d nodes: %s is not a root" % (n, root))
    print("// Gauss-Legendre rule of %d nodes on [-1, 1], the positive nodes and their weights"
          " (mpmath, %d digits):" % (n, DIGITS))
    print("// tests/profile/gnfw_reference.py --nodes %d" % n)
    for root, weight in pairs:
        r, v = float(root), float(weight)
        print("    {%s, %s},  // %.17g, %.17g" % (r.hex(), v.hex(), r, v))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--nodes":
        nodes(int(sys.argv[2]))
        return
    if len(sys.argv) != 1:
        raise SystemExit("usage: gnfw_reference.py [--nodes N]")
    work = [(x, a) for a in SLOPES for x in RADII]
    with multiprocessing.Pool(6) as pool:
        rows = pool.map(case, work, chunksize=4)
    mp.mp.dps = DIGITS
    worst = max(r[6] for r in rows)
    sys.stderr.write("largest relative difference of the two forms of kappa or mass: %s\n" % mp.nstr(worst, 3))
    bad = [r for r in rows if r[6] > AGREEMENT]
    for r in bad:
        sys.stderr.write("the two forms disagree at x %s alpha %s: %s\n" % (r[0], r[1], mp.nstr(r[6], 3)))
    if bad:
        sys.exit(1)
    print("// gNFW kappa and mass at the doubles nearest to x and alpha, by mpmath at %d digits:" % DIGITS)
    print("// tests/profile/gnfw_reference.py > tests/profile/gnfw_reference.inc")
    print("// {x, alpha, kappa, mass}, inputs as hex literals (decimal in the comment), results to 20 digits.")
    for xs, alphas, xd, ad, k, m, _ in rows:
        print("{%s, %s, %s, %s},  // x %s, alpha %s" % (xd.hex(), ad.hex(), mp.nstr(k, 20, min_fixed=1, max_fixed=0),
                                                     mp.nstr(m, 20, min_fixed=1, max_fixed=0), xs, alphas))


if __name__ == "__main__":
    main()
