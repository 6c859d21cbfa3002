#!/usr/bin/env python3
"""Recomputes the error bound of the vector pow (the leading comment of
src/rule/vector_pow/vector_pow.cpp) from its parts, in mpmath at 100 bits: each term of
each step, the total relative error eps of y_hi + y_lo, and the least distance
from a rounding midpoint of an accepted lane, which must exceed the 0.02 ulp
that glibc's documented 0.52 ulp needs. Exit status 1 if it does not.

Usage: src/rule/vector_pow/tools/vector_pow_bound.py
"""
import sys

from mpmath import exp, factorial, log, mp, mpf

mp.prec = 100
V = mpf(2) ** -53                       # unit roundoff
RHO = mpf("0.00456238")                 # max |r|, printed by vector_pow_tables.py
P_MAX = 8                               # largest |p| of the SIMD lanes
LN2_LO = mpf(float.fromhex("0x1.ef35793c76730p-45"))
C_LO = mpf(float.fromhex("0x1.abc9e3b39803fp-64"))
K_MAX = mpf(2) ** 18                    # |k| < 2^18 for |t| < 700
LAMBDA = mpf("0.478515625")             # acceptance limit, in ulp of y_hi


def lg(x):
    return float(log(x, 2))


def show(step, terms):
    print(f"{step}: " + ", ".join(f"{name} 2^{lg(value):.1f}" for name, value in terms))
    return sum(value for _, value in terms)


def main():
    # 1. log u = hi + low.
    tail = RHO ** 2 / 2 + RHO ** 3 * mpf("0.3345")
    lo = mpf(2) ** -44                  # half an ulp of |hi| < 2^10
    a1 = tail + lo
    a2 = 1024 * LN2_LO + mpf(2) ** -32
    low = a1 + a2
    d_log = show("1 log", [
        ("truncation", RHO ** 9 / 9),
        ("r^2", V * RHO ** 2 / 2),
        ("r^3 P", mpf("1.71") * V * RHO ** 3),
        ("tail rounded", V * tail),
        ("tail + lo", V * a1),
        ("e' ln2_lo + l_lo", V * a2),
        ("low", V * low),
        ("table and ln2 splits", mpf(2) ** -87 + 1024 * mpf(2) ** -102),
    ])
    print(f"  dL 2^{lg(d_log):.2f}, |low| < 2^{lg(low):.2f}")
    # 2-3. t = p log u, reduced.
    t_lo = P_MAX * low + mpf(2) ** -44
    r2 = t_lo + K_MAX * C_LO
    d_t = show("2-3 t", [
        ("p dL", P_MAX * d_log),
        ("t_lo", V * t_lo),
        ("r2", V * r2),
        ("ln2/256 split", K_MAX * mpf(2) ** -118.4),
    ])
    big_r = (mpf("0.5") + mpf(2) ** -34) * log(2) / 256 + r2
    print(f"  |t_lo| < 2^{lg(t_lo):.2f}, |r2| < 2^{lg(r2):.2f}, R = 2^{lg(big_r):.2f}")
    # 4. exp(s) - 1 = r1 + small.
    tail2 = big_r ** 2 / 2 + big_r ** 3 / 6 * mpf("1.01")
    small = r2 + tail2
    d_exp = show("4 exp", [
        ("truncation", big_r ** 7 / factorial(7) * exp(big_r)),
        ("s^2", V * big_r ** 2 / 2),
        ("s^3 Q", mpf("0.84") * V * big_r ** 3),
        ("tail rounded", V * tail2),
        ("tail at s_hi", V * big_r * (exp(big_r) - 1)),
        ("small", V * small),
    ])
    # 5. y = 2^K T (1 + r1 + small), relative to T.
    d_y = show("5 y", [
        ("T small added", V * (small + mpf(2) ** -51)),
        ("sc_lo (1 + s_hi)", mpf(2) ** -53 * (tail2 + V * big_r)),
        ("low-part roundings", 2 * mpf(2) ** -104 + mpf(2) ** -105),
        ("T (AVX-512 product)", mpf(2) ** -101.5),
    ])
    eps = d_t * (1 + mpf(2) ** -40) + (d_exp + d_y) / (1 - (exp(big_r) - 1))
    eta = eps * 2 ** 53
    distance = mpf("0.5") - LAMBDA - eta
    print(f"eps 2^{lg(eps):.2f}, eta {float(eta):.3g} ulp, accepted lanes at least {float(distance):.5f} ulp"
          " from a midpoint")
    return 0 if distance > mpf("0.02") else 1


if __name__ == "__main__":
    sys.exit(main())
