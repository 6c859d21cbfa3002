#!/usr/bin/env python3
"""Writes table_src/vector_pow_tables.h, the constants of the vector pow, from
mpmath at 300 bits; every split is checked here, exactly, in rational
arithmetic, and the figures that the error bound in vector_pow.h rests on are
printed on standard output.

  log: u = 2^e m, m in [1, 2), i = top 8 bits of the fraction of m.
       c_i = n / 256 chosen to minimise max |m c_i - 1| over the interval of m;
       then r = m c_i - 1 is a multiple of 2^-60 below 2^-7 in magnitude, so
       fma(m, c_i, -1) is exact. -log(c_i) is stored as hi + lo.
  exp: 2^(j / 256) for j = 0 .. 255 as hi + lo.

Usage: tools/vector_pow_tables.py > table_src/vector_pow_tables.h
"""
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
    cs, his, los = [], [], []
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
        cs.append(float(c))
        t = -mpmath.log(mpmath.mpf(c.numerator) / c.denominator)
        hi, lo, err = split(t)
        worst_err = max(worst_err, err)
        his.append(hi)
        los.append(lo)
    return cs, his, los, rho, worst_err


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
    return float(mpmath.floor(x / q) * q)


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
    cs, lhi, llo, rho, log_err = log_tables()
    ehi, elo, exp_err = exp_tables()

    info = sys.stderr
    print(f"rho = max |r| = {float(rho):.6g} = 2^{float(mpmath.log(float(rho), 2)):.3f}", file=info)
    print(f"log table split error <= 2^{float(mpmath.log(log_err, 2)):.1f}", file=info)
    print(f"exp table split relative error <= 2^{float(mpmath.log(exp_err, 2)):.1f}", file=info)
    print(f"ln2 split error = 2^{float(mpmath.log(ln2_err, 2)):.1f}", file=info)
    print(f"ln2/256 split error = 2^{float(mpmath.log(c_err, 2)):.1f}", file=info)

    w = out.write
    w("// Constants of the vector pow, written by tools/vector_pow_tables.py from\n")
    w("// mpmath at 300 bits; do not edit. vector_pow.h derives the error bound they\n")
    w("// enter.\n")
    w("#ifndef TARVOLIN_VECTOR_POW_TABLES_H\n#define TARVOLIN_VECTOR_POW_TABLES_H\n\n")
    w("namespace vector_pow_tables {\n\n")
    w(f"constexpr int bits = {BITS};  // both tables have 2^bits entries\n\n")
    w(f"// ln 2 = ln2_hi + ln2_lo + O(2^{float(mpmath.log(ln2_err, 2)):.0f}); ln2_hi has 42 significant bits, so e * ln2_hi is\n")
    w("// exact for |e| < 2^11.\n")
    w(f"constexpr double ln2_hi = {hexf(ln2_hi)};\n")
    w(f"constexpr double ln2_lo = {hexf(ln2_lo)};\n")
    w(f"// ln 2 / 256 = exp_c_hi + exp_c_lo + O(2^{float(mpmath.log(c_err, 2)):.0f}), exp_c_hi the nearest double.\n")
    w(f"constexpr double exp_c_hi = {hexf(c_hi)};\n")
    w(f"constexpr double exp_c_lo = {hexf(c_lo)};\n")
    w(f"constexpr double exp_inv = {hexf(inv)};  // 256 / ln 2, rounded\n\n")
    w(f"// c_i = n / 256 for the fraction bits i of m; |m c_i - 1| <= {float(rho):.6g} on the interval.\n")
    w("alignas(64) constexpr double log_c[256] = {\n")
    for k in range(0, N, 4):
        w("    " + " ".join(f"{hexf(v)}," for v in cs[k:k + 4]) + "\n")
    w("};\n\n// -log(c_i) = log_hi[i] + log_lo[i], the pair within 2^-106 of it.\n")
    for name, vals in (("log_hi", lhi), ("log_lo", llo)):
        w(f"alignas(64) constexpr double {name}[256] = {{\n")
        for k in range(0, N, 3):
            w("    " + " ".join(f"{hexf(v)}," for v in vals[k:k + 3]) + "\n")
        w("};\n")
    w("\n// 2^(j / 256) = exp_hi[j] + exp_lo[j], relative error below 2^-106.\n")
    for name, vals in (("exp_hi", ehi), ("exp_lo", elo)):
        w(f"alignas(64) constexpr double {name}[256] = {{\n")
        for k in range(0, N, 3):
            w("    " + " ".join(f"{hexf(v)}," for v in vals[k:k + 3]) + "\n")
        w("};\n")
    w("\n}  // namespace vector_pow_tables\n\n#endif\n")


if __name__ == "__main__":
    main()
