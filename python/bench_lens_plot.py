#!/usr/bin/env python3
"""How plot_lens shares a map's lens calls among threads: runs of points
handed out as threads free up (tarvolin._critical.evaluate) against equal
static parts, one per thread (how the maps were split before).

    taskset -c 0-3 python/bench_lens_plot.py [--build DIR] [--table TABLE]
                                             [--pixels N] [--rounds R]

The work is a map's: hessian, deflection and convergence of a fast elliptical
lens (alpha 1.5, q 0.7) on N x N points (1000 by default) over twice its
Einstein radius, each round on a grid shifted by a new sub-pixel offset, on
as many threads as the cores this process may use (set them with taskset).
Both ways are timed in turn within each round; the figures are medians of R
rounds (5 by default), twice: on quiet cores, then with one of them shared
with a spinning process the benchmark starts (and ends) itself, as a core
that another program keeps busy. Without --table, the default accurate table
is made with DIR/tarvolin_accurate in a scratch directory. Run by hand; not
part of the tests.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np


def static_parts(method, x, y, threads):
    """The earlier split: `threads` equal parts, one per thread."""
    fx, fy = x.reshape(-1), y.reshape(-1)
    ends = np.linspace(0, fx.size, threads + 1).astype(int)
    with ThreadPoolExecutor(threads) as pool:
        parts = list(pool.map(lambda k: method(fx[ends[k]:ends[k + 1]], fy[ends[k]:ends[k + 1]]), range(threads)))
    if isinstance(parts[0], tuple):
        return tuple(np.concatenate([p[i] for p in parts]).reshape(x.shape) for i in range(len(parts[0])))
    return np.concatenate(parts).reshape(x.shape)


def one_map(split, lens, gx, gy, threads):
    start = time.perf_counter()
    for method in (lens.hessian, lens.deflection, lens.convergence):
        split(method, gx, gy, threads)
    return time.perf_counter() - start


def measure(lens, half, pixels, threads, rounds, rng):
    from tarvolin._critical import evaluate as _shared

    ways = {"runs handed out": _shared, "static parts": static_parts}
    times = {name: [] for name in ways}
    for _ in range(rounds):
        offset = rng.uniform(0.0, 2.0 * half / pixels, size=2)
        axis = np.linspace(-half, half, pixels, endpoint=False)
        gx, gy = np.meshgrid(axis + offset[0], axis + offset[1])
        for name, split in ways.items():
            times[name].append(one_map(split, lens, gx, gy, threads))
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("--table")
    parser.add_argument("--pixels", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import tarvolin
    from tarvolin._lens_plot import default_extent

    with tempfile.TemporaryDirectory() as scratch:
        table = args.table
        if table is None:
            table = os.path.join(scratch, "accurate.tab")
            subprocess.run([os.path.join(args.build, "tarvolin_accurate"), "-o", table,
                            os.path.join(here, "..", "table_src", "tarvolin.par")], check=True,
                           stdout=subprocess.DEVNULL)
        lens = tarvolin.Lens(kappa_s=0.6, r_s=3.0, alpha=1.5, q=0.7, phi=0.3, table=tarvolin.load(table))
        half = default_extent(lens)
        cores = sorted(os.sched_getaffinity(0))
        threads = len(cores)
        rng = np.random.default_rng(20270104)
        print(f"{args.pixels} x {args.pixels} points, hessian + deflection + convergence, {threads} threads on "
              f"cores {cores}, medians of {args.rounds} rounds")
        quiet = measure(lens, half, args.pixels, threads, args.rounds, rng)
        # A core another program keeps busy: a spinning process on the first core.
        spinner = subprocess.Popen([sys.executable, "-c", f"import os; os.sched_setaffinity(0, {{{cores[0]}}})\n"
                                    "while True: pass"])
        try:
            busy = measure(lens, half, args.pixels, threads, args.rounds, rng)
        finally:
            spinner.kill()
            spinner.wait()
        for label, figures in (("quiet cores", quiet), (f"core {cores[0]} shared with a spinning process", busy)):
            shared, static = figures["runs handed out"], figures["static parts"]
            print(f"{label}: runs handed out {shared:.3f} s, static parts {static:.3f} s "
                  f"(static / handed out {static / shared:.2f})")


if __name__ == "__main__":
    main()
