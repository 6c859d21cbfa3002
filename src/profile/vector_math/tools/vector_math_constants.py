#!/usr/bin/env python3
"""Constants of the vector sin and cos (vector_math_kernel.h), from mpmath at
200 bits: the Taylor coefficients of sin and cos as the nearest doubles, the
split of pi/2, and the error bound of vector_math.cpp's leading comment
evaluated. Prints C++ lines; paste them where the kernel names them.

    /usr/bin/python3 src/profile/vector_math/tools/vector_math_constants.py
"""
import mpmath as mp

mp.mp.prec = 200


def literal(v):
    f = float(v)
    h = f.hex()  # like 0x1.5555555555555p-3
    return f"{h}"


pio2 = mp.pi / 2
pio2_hi = mp.mpf(float(pio2))
pio2_lo = mp.mpf(float(pio2 - pio2_hi))
print(f"pio2_hi = {literal(pio2_hi)};  // {float(pio2_hi)!r}")
print(f"pio2_lo = {literal(pio2_lo)};  // {float(pio2_lo)!r}, pi/2 - pio2_hi - pio2_lo = {mp.nstr(pio2 - pio2_hi - pio2_lo, 3)}")

# sin z = z + z^3 (s1 + s2 z^2 + ... + s8 z^14), cos z = 1 + z^2 (c1 + ... + c9 z^16)
print("sin coefficients (z^3 .. z^17):")
for k in range(1, 9):
    v = (-1) ** k / mp.factorial(2 * k + 1)
    print(f"    {literal(v)},  // {'-' if k % 2 else ''}1/{2 * k + 1}!")
print("cos coefficients (z^2 .. z^18):")
for k in range(1, 10):
    v = (-1) ** k / mp.factorial(2 * k)
    print(f"    {literal(v)},  // {'-' if k % 2 else ''}1/{2 * k}!")

z = mp.pi / 4
u = mp.mpf(2) ** -53
sin_trunc = z ** 19 / mp.factorial(19) / mp.sin(z)
cos_trunc = z ** 20 / mp.factorial(20) / mp.cos(z)
print(f"truncation on [0, pi/4], relative: sin {mp.nstr(sin_trunc / u, 3)} u, cos {mp.nstr(cos_trunc / u, 3)} u")
print(f"z^2/6 / (sin z / z) at pi/4 = {mp.nstr(z**2 / 6 / (mp.sin(z) / z), 5)}")
print(f"z^2/2 / cos z at pi/4 = {mp.nstr(z**2 / 2 / mp.cos(z), 5)}")
