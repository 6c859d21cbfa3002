#!/usr/bin/env python3
"""How tarvolin.Lens's calls scale over cores: one process on k cores
(threads=k) against k one-core processes (threads=1) started together, the
fast way, deflection and hessian in one evaluate call over 10^6 distinct
points (q 0.7, alpha 1.5, +-5 r_s). By hand, outside CI; needs the accurate
default table.

    /usr/bin/python3 python/bench_lens_scaling.py [--build DIR] [--table TABLE] [--cores 8,9,10,11]

Each measurement is a fresh interpreter pinned to its cores
(os.sched_setaffinity) that builds the lens, makes one call to warm up, then
times --repeat calls and reports its best. The cases are run in turn, round
after round, and the best of the rounds is printed: the efficiency of k
threads is their rate over k times the one-core rate, that of k processes
their total rate (k x 10^6 points over the time of the slowest) over the
same. Every figure printed is measured here.
"""

import argparse
import os
import subprocess
import sys
import time

KAPPA_S, R_S, ALPHA, Q, PHI = 0.7, 1.0, 1.5, 0.7, 0.4
POINTS = 1000000


def child(build, table, cores, threads, repeat):
    """Runs in the pinned interpreter: waits for a line on standard input
    (so that processes started together begin together), then prints the
    seconds of its best call."""
    os.sched_setaffinity(0, cores)
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np
    import tarvolin

    lens = tarvolin.Lens(kappa_s=KAPPA_S, r_s=R_S, alpha=ALPHA, q=Q, phi=PHI, table=tarvolin.load(table))
    i = np.arange(1, POINTS + 1)
    x = 10.0 * (np.fmod(0.6180339887498949 * i, 1.0) - 0.5)
    y = 10.0 * (np.fmod(0.7548776662466927 * i, 1.0) - 0.5)
    lens.evaluate(x, y, "deflection", "hessian", threads=threads)
    print("ready", flush=True)
    sys.stdin.readline()
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        lens.evaluate(x, y, "deflection", "hessian", threads=threads)
        best = min(best, time.perf_counter() - start)
    print(best, flush=True)


def run_together(args, groups):
    """Starts one child per (cores, threads) group, lets them go at once,
    and returns their best times."""
    procs = [subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", ",".join(map(str, cores)),
                               str(threads), "--build", args.build, "--table", args.table,
                               "--repeat", str(args.repeat)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
             for cores, threads in groups]
    for p in procs:
        assert p.stdout.readline().strip() == "ready"
    for p in procs:
        p.stdin.write("go\n")
        p.stdin.flush()
    times = [float(p.stdout.readline()) for p in procs]
    for p in procs:
        p.wait()
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("--table", default=os.path.join(here, "..", "table_src", "tarvolin_accurate.tab"))
    parser.add_argument("--cores", default="8,9,10,11", help="the cores to use, the first k for k cores")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--child", nargs=2, metavar=("CORES", "THREADS"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.build, args.table, {int(c) for c in args.child[0].split(",")}, int(args.child[1]), args.repeat)
        return
    cores = [int(c) for c in args.cores.split(",")]
    counts = [k for k in (1, 2, 4) if k <= len(cores)]
    best = {}
    for _ in range(args.rounds):
        for k in counts:
            (t,) = run_together(args, [(cores[:k], k)])
            best[("threads", k)] = min(best.get(("threads", k), float("inf")), t)
            if k > 1:
                t = max(run_together(args, [([c], 1) for c in cores[:k]]))
                best[("processes", k)] = min(best.get(("processes", k), float("inf")), t)
    one = POINTS / best[("threads", 1)]
    print(f"fast lens, deflection and hessian in one call, {POINTS} points; cores {cores[:max(counts)]}, "
          f"best of {args.rounds} interleaved rounds of {args.repeat} calls:")
    print(f"  1 core: {one:.3g} points/s")
    for k in counts[1:]:
        threads = POINTS / best[("threads", k)]
        processes = k * POINTS / best[("processes", k)]
        print(f"  {k} cores: {k} threads {threads:.3g} points/s (efficiency {threads / (k * one):.2f}); "
              f"{k} one-core processes {processes:.3g} points/s (efficiency {processes / (k * one):.2f})")


if __name__ == "__main__":
    main()
