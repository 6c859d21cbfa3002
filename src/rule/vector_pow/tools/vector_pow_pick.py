#!/usr/bin/env python3
"""Picks the vector pow's check set from the output of vector_pow_search:
the 70 pairs nearest a rounding midpoint and the 40 nearest the acceptance
limit (25 beyond it, 15 inside), each distance recomputed with mpmath at 200
bits, each marked where libm's pow is not the correctly rounded value.

Usage: vector_pow_search 100000000 2 > found.txt
       src/rule/vector_pow/tools/vector_pow_pick.py found.txt > pairs.inc   (the pairs for
       src/rule/vector_pow/vector_pow_check_pairs.inc)
"""
import ctypes
import math
import sys

import mpmath

mpmath.mp.prec = 200
LIMIT = 0.021484375  # 0.5 - 0x1.eap-2
libm = ctypes.CDLL("libm.so.6")
libm.pow.restype = ctypes.c_double
libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]


def distance(u, p):
    """Distance of u^p from the nearest midpoint in ulps, and u^p rounded."""
    y = mpmath.power(mpmath.mpf(u), mpmath.mpf(p))
    r = float(y)
    e = math.frexp(r)[1]
    frac = (y - mpmath.mpf(r)) / mpmath.ldexp(1, e - 53)
    return float(0.5 - abs(frac)), r


def main():
    rows = []
    for line in open(sys.argv[1]):
        a = line.split()
        if len(a) == 3:
            rows.append((float.fromhex(a[0]), float.fromhex(a[1]), float(a[2])))
    near = sorted((r for r in rows if r[2] < 1e-4), key=lambda r: r[2])[:70]
    above = sorted((r for r in rows if r[2] > LIMIT), key=lambda r: r[2])[:25]
    below = sorted((r for r in rows if r[2] <= LIMIT), key=lambda r: -r[2])[:15]
    misrounded = 0
    for u, p, _ in near + above + below:
        d, cr = distance(u, p)
        ok = libm.pow(u, p) == cr
        misrounded += not ok
        note = "" if ok else "; libm rounds the other way"
        print(f"    {{{u.hex()}, {p.hex()}}},  // {d:.9g} ulp from a midpoint{note}")
    print(f"libm misrounds {misrounded} of {len(near) + len(above) + len(below)}", file=sys.stderr)


if __name__ == "__main__":
    main()
