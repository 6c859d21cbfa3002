#!/usr/bin/env python3
"""Writes the seed corpus of both fuzz targets under fuzz/corpus/.

Usage: fuzz/make_seeds.py TABLE, with TABLE a table written by tarvolin_tab for
the grid "0 1 0.1 0.01 100 10" (55 nodes, 1824 bytes).
"""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def parameter_seed(values, k, seps, junk):
    return struct.pack("<6d", *values) + bytes([k]) + bytes(seps) + junk


project_par = open(os.path.join(here, "..", "table_src", "tarvolin.par"), "rb").read()
write("parameters", "project_par", parameter_seed(
    (0.0, 2.9, 0.01, 0.001, 1000.0, 1.0193734859), 6, [0, 1, 2, 3, 4, 5], project_par))
write("parameters", "three_numbers", parameter_seed(
    (0.5, 1.0, 0.1, 0.01, 100.0, 10.0), 3, [4, 0, 8, 1, 0, 2], b"# a comment\n0 1 0.1 0.01 100 10\n\xff# after\n"))
write("parameters", "special_values", parameter_seed(
    (float("inf"), -0.0, float("nan"), 5e-324, 1.7976931348623157e308, -1e-300), 1, [0] * 6,
    b"1e999 -1e999 nan inf 0x1p-1074\n" + b" " * 198 + b"1.5 2\n\xffx\n"))
write("parameters", "nul_byte", parameter_seed((1, 2, 3, 4, 5, 6), 0, [0] * 6, b"0 1 0.1\x00 0.01 100 10\n"))
write("parameters", "long_line", parameter_seed((1, 2, 3, 4, 5, 6), 5, [3] * 6, b"7" * 600 + b"\n\t 8 9\n"))

table = open(sys.argv[1], "rb").read()
assert len(table) == 1824
write("table", "grid_55", table)
write("table", "headers_only", struct.pack("<8d", 0.0, 0.0, 0.1, 0.0, 0.01, 5.0, 10.0, 0.0))
write("table", "both_negative", struct.pack("<8d", 2.0, -2.0, 0.5, 0.0, 1.0, -3.0, 0.5, 0.0))
write("table", "cut_short", table[:64 + 32 * 20 + 7])
write("table", "trailing_bytes", table + b"\x01\x02\x03")
write("table", "slacked_counts", struct.pack("<8d", 0.0, 1.995, 0.1, 0.0, 1.0, 2.98, 10.0, 0.0) + table[64:64 + 32 * 2])
write("table", "huge_count", struct.pack("<8d", 0.0, 2999998.0, 0.1, 0.0, 1.0, 1.0, 10.0, 0.0) + table[64:])
write("table", "nan_count", struct.pack("<4d", 0.0, float("nan"), 0.1, 0.0) + table[32:])
