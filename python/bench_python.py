#!/usr/bin/env python3
"""Speed of the Python package: beside the C++ code it calls on one core, and
on the cores it is given.

    taskset -c 0-3 python/bench_python.py [--build DIR] [--table TABLE]
                                          [--points N] [--large N] [--rounds R]

Every figure is the median of R rounds (7 by default), the things compared
being timed in turn within each round, at distinct points spread over the
table's grid (log-uniform in x, uniform in alpha):
  one core, N points (10^6):   table.kappa(x, alpha) and the C++ table_lookup's
                               vectorised kappa; tarvolin.kappa(x, alpha) and
                               the C++ gnfw_kappa loop (DIR/python/python_reference,
                               at the same points, one run a round); and
                               tarvolin.kappa, mass and deflection at the same
                               radii with one slope (1.5) for them all, the
                               calls that go through the row form;
  threads, N_large points (10^7 for the lookup, N for the accurate kappa):
                               the same calls with threads=1, 2, 4, ... up to the
                               cores this process may use (os.sched_getaffinity:
                               set them with taskset), against that many times
                               the one-thread rate;
  processes:                   the same lookup as `cores` one-thread processes
                               started together, each on its share of the
                               points: what independent runs get from the
                               machine at that moment;
  two Python threads:          tarvolin.kappa on two Python threads of half the
                               points each, threads=1, against one thread on all
                               of them; the line says the GIL is released only
                               when two were measured faster than one.
Without --table, a table of 30 slopes (0 to 2.9) and 76 radii (0.001 to 1000)
is made with DIR/tarvolin_tab in a scratch directory; pass the default
accurate table (make accurate) for the figures of doc/timings.md. Run by hand;
not part of the tests.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def timed(n, run):
    """Points per second of one call of run()."""
    t0 = time.perf_counter()
    run()
    return n / (time.perf_counter() - t0)


def interleaved(rounds, cases):
    """{name: median points/s} of cases {name: (n, run)}, each timed once a
    round, in turn; a case whose n is None returns its own rate."""
    rates = {name: [] for name in cases}
    for _ in range(rounds):
        for name, (n, run) in cases.items():
            rates[name].append(run() if n is None else timed(n, run))
    return {name: statistics.median(r) for name, r in rates.items()}


def blocks(x, a, count):
    """x and a in `count` contiguous parts (views, not copies)."""
    edges = [x.size * k // count for k in range(count + 1)]
    return [(x[b:e], a[b:e]) for b, e in zip(edges, edges[1:])]


def on_python_threads(f, x, a, count):
    """f over x, a split among `count` Python threads, each with threads=1."""
    parts = blocks(x, a, count)
    workers = [threading.Thread(target=f, args=p, kwargs={"threads": 1}) for p in parts]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def _timed_part(f, x, a, barrier, results):
    f(x[:1000], a[:1000], threads=1)  # the child's first touch of the table's pages, outside the timing
    barrier.wait()
    t0 = time.perf_counter()
    f(x, a, threads=1)
    results.put((t0, time.perf_counter()))


def on_processes(f, x, a, count):
    """Points per second of f over x, a split among `count` processes of one
    thread each, started together: what the machine gives `count` independent
    one-core runs of the same work (a shared machine often gives less than
    `count` times one core)."""
    import multiprocessing

    fork = multiprocessing.get_context("fork")
    barrier, results = fork.Barrier(count), fork.Queue()
    workers = [fork.Process(target=_timed_part, args=(f, xk, ak, barrier, results))
               for xk, ak in blocks(x, a, count)]
    for w in workers:
        w.start()
    spans = [results.get() for _ in workers]
    for w in workers:
        w.join()
    return x.size / (max(e for _, e in spans) - min(s for s, _ in spans))


def make_table(build, directory):
    os.makedirs(os.path.join(directory, "table_src"))
    with open(os.path.join(directory, "grid.par"), "w") as f:
        f.write("0 2.9 0.1 0.001 1000 1.2\n")
    subprocess.run([os.path.join(build, "tarvolin_tab"), "grid.par"], cwd=directory, check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, TARVOLIN_DIR=directory))
    return os.path.join(directory, "table_src", "tarvolin.tab")


class Cpp:
    """The C++ helper's rates at the points written to a scratch file, one run
    per call, pinned to the first core of this process."""

    def __init__(self, build, table, x, a, scratch):
        self.points = os.path.join(scratch, "points.bin")
        with open(self.points, "wb") as f:
            x.tofile(f)
            a.tofile(f)
        self.command = [os.path.join(build, "python", "python_reference"), "time", table, self.points, "1"]
        self.core = min(os.sched_getaffinity(0))

    def rates(self):
        out = subprocess.run(["taskset", "-c", str(self.core)] + self.command, check=True, capture_output=True,
                             text=True).stdout
        rates = {}
        for line in out.splitlines():
            words = line.split()
            if len(words) == 4 and words[3] == "points/s":
                rates[words[0]] = float(words[2])
        return rates


def one_core(t, tarvolin, x, a, cpp, rounds):
    """Medians of the Python calls and the C++ loops on one core."""
    rates = {"py lookup": [], "py accurate": [], "cpp lookup": [], "cpp accurate": [],
             "one slope kappa": [], "one slope mass": [], "one slope deflection": []}
    n = x.size
    for _ in range(rounds):
        rates["py lookup"].append(timed(n, lambda: t.kappa(x, a, threads=1)))
        rates["py accurate"].append(timed(n, lambda: tarvolin.kappa(x, a, threads=1)))
        for name in ("kappa", "mass", "deflection"):
            f = getattr(tarvolin, name)
            rates["one slope " + name].append(timed(n, lambda: f(x, 1.5, threads=1)))
        c = cpp.rates()
        rates["cpp lookup"].append(c["lookup"])
        rates["cpp accurate"].append(c["accurate"])
    return {name: statistics.median(r) for name, r in rates.items()}


def thread_counts(cores):
    counts, k = [], 1
    while k < cores:
        counts.append(k)
        k *= 2
    return counts + [cores]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"),
                        help="the CMake build tree (default build/release)")
    parser.add_argument("--table", help="table to interpolate (default: a small one made for the run)")
    parser.add_argument("--points", type=int, default=10**6, help="points of the one-core figures")
    parser.add_argument("--large", type=int, default=10**7, help="points of the lookup on several threads")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np

    import tarvolin

    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as scratch:
        table_path = args.table or make_table(build, scratch)
        t = tarvolin.load(table_path)
        (a0, a1), (x0, x1) = t.interpolation_range
        rng = np.random.default_rng(1)

        def points(n):
            return np.exp(rng.uniform(np.log(x0), np.log(x1), n)), rng.uniform(a0, a1, n)

        x, a = points(args.points)
        single = one_core(t, tarvolin, x, a, Cpp(build, table_path, x, a, scratch), args.rounds)
        counts = thread_counts(cores)
        xl, al = points(args.large)
        cases = {k: (xl.size, lambda k=k: t.kappa(xl, al, threads=k)) for k in counts}
        cases["ceiling"] = (None, lambda: on_processes(t.kappa, xl, al, cores))
        lookup = interleaved(args.rounds, cases)
        ceiling = lookup.pop("ceiling")
        del xl, al
        accurate = interleaved(args.rounds, {k: (x.size, lambda k=k: tarvolin.kappa(x, a, threads=k))
                                             for k in (1, cores)})
        gil = interleaved(args.rounds, {1: (x.size, lambda: on_python_threads(tarvolin.kappa, x, a, 1)),
                                        2: (x.size, lambda: on_python_threads(tarvolin.kappa, x, a, 2))})

    print(f"table {table_path}: {t.n_alpha} x {t.n_x} nodes; {cores} cores (sched_getaffinity); "
          f"medians of {args.rounds} rounds, interleaved")
    print(f"\nOne core, {args.points} points:")
    print(f"{'':28}{'Python':>14}{'C++':>14}{'Python / C++':>14}")
    for name, py, c in (("lookup kappa (points/s)", single["py lookup"], single["cpp lookup"]),
                        ("accurate kappa (points/s)", single["py accurate"], single["cpp accurate"])):
        print(f"{name:28}{py:14.3g}{c:14.3g}{py / c:14.2f}")
    print("accurate, one slope (alpha 1.5) for all the points, points/s: " +
          ", ".join(f"{name} {single['one slope ' + name]:.3g}" for name in ("kappa", "mass", "deflection")))

    def scaling(title, rates):
        print(f"\n{title}")
        print(f"{'threads':>8}{'points/s':>14}{'/ (threads x one)':>20}")
        for k, r in rates.items():
            print(f"{k:8}{r:14.3g}{r / (k * rates[1]):20.2f}")

    scaling(f"Lookup kappa, {args.large} points, threads=k:", lookup)
    print(f"{cores} one-thread processes started together: {ceiling:.3g} points/s, "
          f"{ceiling / (cores * lookup[1]):.2f} of {cores} x one; threads={cores}: {lookup[cores] / ceiling:.2f} of that")
    scaling(f"Accurate kappa, {args.points} points, threads=k:", accurate)
    ratio = gil[2] / gil[1]
    released = " (the GIL is released)" if ratio > 1.1 else ""
    print(f"\nAccurate kappa on 2 Python threads (threads=1 each): {ratio:.2f} times the rate of one{released}")

    share = lookup[cores] / (cores * lookup[1])
    print(f"\ntargets: lookup on one core >= 1e7 points/s ({'met' if single['py lookup'] >= 1e7 else 'NOT met'}); "
          f"accurate >= 0.1 of C++ ({'met' if single['py accurate'] >= 0.1 * single['cpp accurate'] else 'NOT met'}); "
          f"lookup on {cores} threads >= 0.8 of {cores} x one ({share:.2f}: {'met' if share >= 0.8 else 'NOT met'})")


if __name__ == "__main__":
    main()
