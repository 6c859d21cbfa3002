#!/usr/bin/env python3
"""Writes lookup_tables.h (in the folder above), the constants of the lookup's
log and exp, from mpmath at 200 bits; the splits are checked here exactly.

  log: x = 2^e m, m in [1, 2), i = top 5 bits of the fraction of m, m_i =
       1 + (i + 1/2) / 32 the centre of its interval; the kernel takes
       log m = log m_i + log(1 + r), r = (m - m_i) / m_i, with 1 / m_i and
       log m_i from here (each the nearest double), so |r| <= 1/64.
  exp: y = (16 K + j) ln2/16 + r, |r| <= ln2/32; 2^(j/16) for j = 0 .. 15,
       each the nearest double; ln2/16 as hi + lo with hi cut to 36
       significant bits, so that N hi is exact for |N| < 2^17.
  Tables of 16 and 32 entries fit in two and four AVX-512 registers, where a
  lookup is a permute instead of a gather.
  ln2 as hi + lo with hi cut to 42 significant bits, so that e hi is exact
       for |e| < 2^11.

Usage: src/table/tools/lookup_tables.py > src/table/lookup_tables.h
"""
from fractions import Fraction

import mpmath

mpmath.mp.prec = 200


def exact(v):
    """The float v as a Fraction (exact)."""
    return Fraction(v)


def nearest(x):
    return float(mpmath.mpf(x))


def cut(x, bits):
    """x rounded to a double of at most `bits` significant bits."""
    x = mpmath.mpf(x)
    m, e = mpmath.frexp(x)
    return float(mpmath.ldexp(mpmath.nint(mpmath.ldexp(m, bits)), e - bits))


def significant_bits(v):
    f = exact(v)
    n, d = f.numerator, f.denominator
    while n % 2 == 0 and n:
        n //= 2
    return n.bit_length()


def hexf(v):
    return float.hex(v) if v != 0 else "0x0p+0"


def rows(values, per_line=3):
    out = []
    for k in range(0, len(values), per_line):
        out.append("    " + " ".join(hexf(v) + "," for v in values[k:k + per_line]))
    return "\n".join(out)


def main():
    ln2 = mpmath.log(2)
    ln2_hi = cut(ln2, 42)
    ln2_lo = nearest(ln2 - mpmath.mpf(ln2_hi))
    assert significant_bits(ln2_hi) <= 42
    c = ln2 / 16
    c_hi = cut(c, 36)
    c_lo = nearest(c - mpmath.mpf(c_hi))
    assert significant_bits(c_hi) <= 36
    inv = nearest(16 / ln2)
    exp_table = [nearest(mpmath.power(2, mpmath.mpf(j) / 16)) for j in range(16)]
    centres = [Fraction(1) + Fraction(2 * i + 1, 64) for i in range(32)]
    log_centre = [nearest(mpmath.log(mpmath.mpf(m.numerator) / m.denominator)) for m in centres]
    inv_centre = [nearest(mpmath.mpf(m.denominator) / m.numerator) for m in centres]
    # Every centre is a double of 7 significant bits, which the kernel forms
    # from the bits of m.
    for m in centres:
        assert exact(float(m)) == m
    # The errors of the split constants, for the record.
    err_ln2 = abs(mpmath.mpf(ln2_hi) + mpmath.mpf(ln2_lo) - ln2)
    err_c = abs(mpmath.mpf(c_hi) + mpmath.mpf(c_lo) - c)

    print("""// Constants of the lookup's log and exp, written by
// src/table/tools/lookup_tables.py from mpmath at 200 bits; do not edit.
// lookup_kernel.h derives its error bounds from them.
#ifndef TARVOLIN_LOOKUP_TABLES_H
#define TARVOLIN_LOOKUP_TABLES_H

namespace tarvolin::lookup_tables {
""")
    print("// ln 2 = ln2_hi + ln2_lo within %s; ln2_hi has 42 significant bits." % mpmath.nstr(err_ln2, 3))
    print("constexpr double ln2_hi = %s;" % hexf(ln2_hi))
    print("constexpr double ln2_lo = %s;" % hexf(ln2_lo))
    print("// ln 2 / 16 = exp_c_hi + exp_c_lo within %s; exp_c_hi has 36 significant bits." % mpmath.nstr(err_c, 3))
    print("constexpr double exp_c_hi = %s;" % hexf(c_hi))
    print("constexpr double exp_c_lo = %s;" % hexf(c_lo))
    print("constexpr double exp_inv = %s;  // 16 / ln 2, rounded" % hexf(inv))
    print()
    print("// 2^(j / 16), j = 0 .. 15.")
    print("alignas(64) constexpr double exp2_16[16] = {")
    print(rows(exp_table))
    print("};")
    print()
    print("// log m_i and 1 / m_i, m_i = 1 + (i + 1/2) / 32, i = 0 .. 31.")
    print("alignas(64) constexpr double log_centre[32] = {")
    print(rows(log_centre))
    print("};")
    print("alignas(64) constexpr double inv_centre[32] = {")
    print(rows(inv_centre))
    print("};")
    print()
    print("}  // namespace tarvolin::lookup_tables")
    print()
    print("#endif")


main()
