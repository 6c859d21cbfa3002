#!/usr/bin/env python3
"""The lens on a dask cluster of 1, 2 and 4 worker processes (one thread
each, LocalCluster on this machine): the two patterns users write.

  map         lens.deflection(x, y) on dask.arrays of N distinct points in
              chunks, the fast way (an accurate table), computed on the cluster
  population  Client.map of a function over M lenses of distinct
              parameters (each the fast way on the same table): the area
              of |mu| > 10 on a 400 x 400 grid, a magnification
              cross-section

By hand, outside CI:

    /usr/bin/python3 python/bench_dask.py [--build DIR] [--table TABLE] [--points N] [--lenses M]

The three clusters run side by side; every round times each pattern on each
cluster in turn, and the median over the rounds is printed with the speed-up
over one worker. The machine's other load shares the cores: the load average
is printed with the figures. Every figure printed is measured here.
"""

import argparse
import inspect
import os
import statistics
import sys
import time

import numpy as np


def cross_section(lens):
    x, y = np.meshgrid(np.linspace(-8.0, 8.0, 400), np.linspace(-8.0, 8.0, 400))
    mu = lens.magnification(x, y)
    return np.count_nonzero(np.abs(mu) > 10.0) * (16.0 / 399) ** 2


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("--table", default=os.path.join(here, "..", "table_src", "tarvolin_accurate.tab"))
    parser.add_argument("--points", type=int, default=8_000_000)
    parser.add_argument("--lenses", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    os.environ["PYTHONPATH"] = os.pathsep.join([os.path.join(args.build, "python"), os.environ.get("PYTHONPATH", "")])
    import dask.array as da
    import distributed
    import tarvolin

    table = tarvolin.load(args.table)
    lens = tarvolin.Lens(kappa_s=0.7, r_s=1.0, alpha=1.5, q=0.7, phi=0.4, table=table)
    i = np.arange(1, args.points + 1)
    x = 10.0 * (np.fmod(0.6180339887498949 * i, 1.0) - 0.5)
    y = 10.0 * (np.fmod(0.7548776662466927 * i, 1.0) - 0.5)
    chunk = args.points // 16
    population = [tarvolin.Lens(kappa_s=0.3 + 0.4 * k / args.lenses, r_s=2.0, alpha=1.2 + k / args.lenses,
                                q=0.6 + 0.3 * k / args.lenses, phi=0.1 * k, table=table) for k in range(args.lenses)]
    # Threads of a call: one per worker, where Lens takes threads=.
    extra = {"threads": 1} if "threads" in inspect.signature(tarvolin.Lens.deflection).parameters else {}

    clusters, clients = {}, {}
    for n in (1, 2, 4):
        clusters[n] = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                               dashboard_address=":0", silence_logs=40)
        clients[n] = distributed.Client(clusters[n], set_as_default=False)
    try:
        # The points live on the cluster, as a user's would.
        data = {n: clients[n].persist([da.from_array(x, chunks=chunk), da.from_array(y, chunks=chunk)])
                for n in clients}
        for n in clients:
            clients[n].compute([a.sum() for a in data[n]], sync=True)  # the points are in place
            clients[n].gather(clients[n].map(cross_section, population[:n], pure=False))
        times = {(p, n): [] for p in ("map", "population") for n in clients}
        for _ in range(args.rounds):
            for n, c in clients.items():
                dx, dy = data[n]
                start = time.perf_counter()
                c.compute(list(lens.deflection(dx, dy, **extra)), sync=True)
                times["map", n].append(time.perf_counter() - start)
                start = time.perf_counter()
                c.gather(c.map(cross_section, population, pure=False))
                times["population", n].append(time.perf_counter() - start)
    finally:
        for n in clients:
            clients[n].close()
            clusters[n].close()

    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; median of {args.rounds} interleaved rounds")
    for p, what in [("map", f"deflection at {args.points} points in 16 chunks"),
                    ("population", f"{args.lenses} lenses through Client.map")]:
        median = {n: statistics.median(times[p, n]) for n in clients}
        cells = "  ".join(f"{n} worker(s) {median[n]:6.2f} s (x{median[1] / median[n]:.2f})" for n in clients)
        print(f"  {what:45s} {cells}")


if __name__ == "__main__":
    main()
