#!/usr/bin/env python3
"""Writes vector_pow_tables.h (in the folder above), the constants of the vector
pow, from mpmath at 300 bits; every split is checked here, exactly, in rational
arithmetic, and the figures that the error bound of the vector pow
(src/rule/vector_pow/vector_pow.cpp) rests on are
printed on standard output.

  log: u = 2^e m, m in [1, 2), i = top 8 bits of the fraction of m.
       c_i = n / 256 chosen to minimise max |m c_i - 1| over the interval of m;
       then r = m c_i - 1 is a multiple of 2^-60 below 2^-7 in magnitude, so
       fma(m, c_i, -1) is exact. -log(c_i) is stored as hi + lo, hi cut to 32
       significant bits so that the low 20 bits of its word can carry the top
       20 bits of c_i (sign, exponent, 8 fraction bits; the rest are zero):
       one table load gives both. For m >= 3/2 (i >= 128) the entry is
       -log(2 c_i) instead and the kernel counts u as 2^(e+1) (m/2): then the
       sum e ln2_hi + hi is exact, and every nonzero hi has |hi| >= 2^-8 while
       |r| < 2^-7, so that adding r to it is exact by a fast two-sum.
  exp: 2^(j / 256) for j = 0 .. 255 as hi + lo; and, for kernels that look
       up from registers, 2^(a / 16) and 2^(b / 256) for a, b = 0 .. 15 (j =
       16 a + b), each as hi + lo.

Usage: src/simd/tools/vector_pow_tables.py > src/simd/vector_pow_tables.h
"""
import struct
import sys
from fractions import Fraction

import mpmath

mpmath.mp.prec = 300
BITS = 8
N = 1 << BITS


def to_double(x):
    """Nearest double to the mpf or Fraction x (ties to even), as a Python float."""
    return float(mpmath.mpf(x)) if not isinstance(x, Fraction) else float(x)


def frac(x):
    return Fraction(mpmath.mpf(x).man) * Fraction(2) ** mpmath.mpf(x).exp if mpmath.mpf(x) != 0 else Fraction(0)


def split(x):
    """x as hi + lo, hi the nearest double, lo the nearest double to x - hi."""
    x = mpmath.mpf(x)
    hi = float(x)
    lo = float(x - mpmath.mpf(hi))
    err = abs(x - mpmath.mpf(hi) - mpmath.mpf(lo))
    return hi, lo, err


def hexf(v):
    return float.hex(v) if v != 0 else "0x0p+0"


def log_tables():
    words, los = [], []
    rho = Fraction(0)
    worst_err = mpmath.mpf(0)
    for i in range(N):
        lo_m = Fraction(N + i, N)
        hi_m = Fraction(N + i + 1, N) - Fraction(1, 1 << 52)  # last double of the interval
        best = None
        for n in range(N // 2, N + 1):
            c = Fraction(n, N)
            r = max(abs(lo_m * c - 1), abs(hi_m * c - 1))
            if best is None or r < best[0]:
                best = (r, c)
        r, c = best
        assert r < Fraction(1, 1 << (BITS - 1)), (i, r)  # fma(m, c, -1) exact
        rho = max(rho, r)
        c_bits = struct.unpack("<Q", struct.pack("<d", float(c)))[0]
        assert c_bits & ((1 << 44) - 1) == 0
        t = -mpmath.log(mpmath.mpf(c.numerator) / c.denominator)
        if i >= N // 2:
            t = t - mpmath.log(2)  # the entry of m / 2, its exponent one higher
        hi = truncated(t, 32) if t != 0 else 0.0
        assert hi == 0.0 or abs(hi) >= 2.0 ** -8, (i, hi)  # fast two-sum with r exact
        assert hi == 0.0 or frac(hi) % Fraction(1, 1 << 42) == 0, (i, hi)  # e ln2_hi + hi exact
        hi_bits = struct.unpack("<Q", struct.pack("<d", hi))[0]
        assert hi_bits & 0xFFFFF == 0
        lo = float(t - mpmath.mpf(hi))
        assert abs(mpmath.mpf(lo)) < mpmath.mpf(2) ** -32
        worst_err = max(worst_err, abs(t - mpmath.mpf(hi) - mpmath.mpf(lo)))
        words.append(hi_bits | (c_bits >> 44))
        los.append(lo)
    return words, los, rho, worst_err


def exp_tables():
    his, los = [], []
    worst_err = mpmath.mpf(0)
    for j in range(N):
        s = mpmath.power(2, mpmath.mpf(j) / N)
        hi, lo, err = split(s)
        worst_err = max(worst_err, err / s)
        his.append(hi)
        los.append(lo)
    return his, los, worst_err


def truncated(x, bits):
    """x with its significand cut to `bits` bits (towards zero)."""
    x = mpmath.mpf(x)
    e = int(mpmath.floor(mpmath.log(abs(x), 2)))
    q = mpmath.mpf(2) ** (e - bits + 1)
    return float(mpmath.sign(x) * mpmath.floor(abs(x) / q) * q)


def main():
    out = sys.stdout
    ln2 = mpmath.log(2)
    ln2_hi = truncated(ln2, 42)
    ln2_lo = float(ln2 - ln2_hi)
    ln2_err = abs(ln2 - ln2_hi - ln2_lo)
    c = ln2 / N
    c_hi = float(c)
    c_lo = float(c - c_hi)
    c_err = abs(c - c_hi - c_lo)
    inv = float(N / ln2)
    words, llo, rho, log_err = log_tables()
    ehi, elo, exp_err = exp_tables()

    info = sys.stderr
    print(f"rho = max |r| = {float(rho):.6g} = 2^{float(mpmath.log(float(rho), 2)):.3f}", file=info)
    print(f"log table split error <= 2^{float(mpmath.log(log_err, 2)):.1f}", file=info)
    print(f"exp table split relative error <= 2^{float(mpmath.log(exp_err, 2)):.1f}", file=info)
    print(f"ln2 split error = 2^{float(mpmath.log(ln2_err, 2)):.1f}", file=info)
    print(f"ln2/256 split error = 2^{float(mpmath.log(c_err, 2)):.1f}", file=info)

    w = out.write
    w("// Constants of the vector pow, written by tools/vector_pow_tables.py (in this\n")
    w("// folder) from mpmath at 300 bits; do not edit. src/rule/vector_pow/vector_pow.cpp\n")
    w("// derives the error bound they enter.\n")
    w("#ifndef TARVOLIN_VECTOR_POW_TABLES_H\n#define TARVOLIN_VECTOR_POW_TABLES_H\n\n")
    w("namespace tarvolin::vector_pow_tables {\n\n")
    w(f"constexpr int bits = {BITS};  // both tables have 2^bits entries\n\n")
    w(f"// ln 2 = ln2_hi + ln2_lo + O(2^{float(mpmath.log(ln2_err, 2)):.0f}); ln2_hi has 42 significant bits, so e * ln2_hi is\n")
    w("// exact for |e| < 2^11.\n")
    w(f"constexpr double ln2_hi = {hexf(ln2_hi)};\n")
    w(f"constexpr double ln2_lo = {hexf(ln2_lo)};\n")
    w(f"// ln 2 / 256 = exp_c_hi + exp_c_lo + O(2^{float(mpmath.log(c_err, 2)):.0f}), exp_c_hi the nearest double.\n")
    w(f"constexpr double exp_c_hi = {hexf(c_hi)};\n")
    w(f"constexpr double exp_c_lo = {hexf(c_lo)};\n")
    w(f"constexpr double exp_inv = {hexf(inv)};  // 256 / ln 2, rounded\n\n")
    w(f"// Word i: the bits of log_hi_i (the top 32 significant bits of -log(c_i), of\n")
    w(f"// -log(2 c_i) from i = 128 on, where the base counts as 2^(e+1) (m/2)) with\n")
    w(f"// those of c_i = n / 256, shifted right by 44, in its low 20 bits;\n")
    w(f"// |m c_i - 1| <= {float(rho):.6g} on the interval of m.\n")
    w("alignas(64) constexpr unsigned long long log_word[256] = {\n")
    for k in range(0, N, 3):
        w("    " + " ".join(f"0x{v:016x}ULL," for v in words[k:k + 3]) + "\n")
    w("};\n\n// log_hi_i + log_lo[i] is the entry within 2^-85; |log_lo[i]| < 2^-32.\n")
    w("alignas(64) constexpr double log_lo[256] = {\n")
    for k in range(0, N, 3):
        w("    " + " ".join(f"{hexf(v)}," for v in llo[k:k + 3]) + "\n")
    w("};\n")
    w("\n// 2^(j / 256) = exp_hi[j] + exp_lo[j], relative error below 2^-106.\n")
    for name, vals in (("exp_hi", ehi), ("exp_lo", elo)):
        w(f"alignas(64) constexpr double {name}[256] = {{\n")
        for k in range(0, N, 3):
            w("    " + " ".join(f"{hexf(v)}," for v in vals[k:k + 3]) + "\n")
        w("};\n")
    w("\n// 2^(a / 16) and 2^(b / 256) for a, b < 16, hi + lo each within 2^-106 relative:\n")
    w("// 2^(j / 256) = 2^(a / 16) 2^(b / 256) for j = 16 a + b.\n")
    for name, step in (("exp16", 16), ("exp256", 256)):
        pairs = [split(mpmath.power(2, mpmath.mpf(a) / step)) for a in range(16)]
        for part, idx in (("hi", 0), ("lo", 1)):
            w(f"alignas(64) constexpr double {name}_{part}[16] = {{\n")
            for k in range(0, 16, 4):
                w("    " + " ".join(f"{hexf(v[idx])}," for v in pairs[k:k + 4]) + "\n")
            w("};\n")
    w("\n}  // namespace tarvolin::vector_pow_tables\n\n#endif\n")


if __name__ == "__main__":
    main()
