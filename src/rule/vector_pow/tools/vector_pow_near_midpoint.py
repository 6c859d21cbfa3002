#!/usr/bin/env python3
"""Powers of the theta rule's range that lie 0.0165 to 0.0195 ulp from a
rounding midpoint: nearer than the 0.02 ulp that glibc's 0.52-ulp bound needs
before a correctly rounded result is known to be libm's, and farther than the
kernel's own error (below 0.0007 ulp), so every one of them must come from
libm whatever the kernel's acceptance limit. Each distance is computed with
mpmath at 200 bits, and each pair is kept only where libm's pow is the
correctly rounded value.

The draw: bases u = sin(k h) + x for the rule's nodes k (h = 1.57078 / 1000,
the sines as Python's math.sin gives them) and log10 x uniform in [-7, 7];
exponents p = alpha - 3 with alpha uniform in [-5, 7], every other one on the
0.01 grid of the tables; Python's random, seed 20261221. The distance is
vector_pow_pick.py's.

    src/rule/vector_pow/tools/vector_pow_near_midpoint.py   (prints the C++
    table of tests/rule/vector_pow_test.cpp's PowersNearAMidpointComeFromLibm)
"""
import math
import random

from vector_pow_pick import distance, libm

NEAREST, FARTHEST = 0.0165, 0.0195  # ulp from the midpoint
WANTED = 16
H = 1.57078 / 1000.0


def main():
    rng = random.Random(20261221)
    found = []
    draw = 0
    while len(found) < WANTED:
        x = 10.0 ** rng.uniform(-7.0, 7.0)
        alpha = rng.uniform(-5.0, 7.0)
        if draw % 2:
            alpha = math.floor(alpha * 100.0) * 0.01
        p = alpha + (-3.0)
        u = math.sin(rng.randrange(1, 1001) * H) + x
        draw += 1
        d, rounded = distance(u, p)
        if NEAREST <= d <= FARTHEST and libm.pow(u, p) == rounded:
            found.append((u, p, d))
    for u, p, d in found:
        print(f"    {{{u.hex()}, {p.hex()}}},  // {d:.6f} ulp from a midpoint")


if __name__ == "__main__":
    main()
