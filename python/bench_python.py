#!/usr/bin/env python3
"""Speed of the Python package beside the C++ code it calls, on one core.

    python/bench_python.py [--build DIR] [--table TABLE] [--points N]

Times, as the best of five runs over N points (10^6 by default) spread over
the table's grid (log-uniform in x, uniform in alpha):
  table.kappa(x, alpha)     the interpolation through the package, and the C++
                            table_lookup's vectorised kappa on the same table;
  tarvolin.kappa(x, alpha)  the accurate profile through the package, and the
                            C++ gnfw_kappa loop.
The C++ figures come from DIR/python/python_reference, at the same points. Without --table, a
table of 30 slopes (0 to 2.9) and 76 radii (0.001 to 1000) is made with
DIR/tarvolin_tab in a scratch directory. Run by hand; not part of the tests.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time


def best_rate(n, run, repeats=5):
    best = 0.0
    for _ in range(repeats):
        t0 = time.perf_counter()
        run()
        best = max(best, n / (time.perf_counter() - t0))
    return best


def on_threads(f, x, a, threads):
    """f over x, a split among `threads` Python threads: faster than one only
    when f releases the GIL."""
    parts = [(x[k::threads], a[k::threads]) for k in range(threads)]
    workers = [threading.Thread(target=f, args=p) for p in parts]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def make_table(build, directory):
    os.makedirs(os.path.join(directory, "table_src"))
    with open(os.path.join(directory, "grid.par"), "w") as f:
        f.write("0 2.9 0.1 0.001 1000 1.2\n")
    subprocess.run([os.path.join(build, "tarvolin_tab"), "grid.par"], cwd=directory, check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, TARVOLIN_DIR=directory))
    return os.path.join(directory, "table_src", "tarvolin.tab")


def cpp_rates(build, table, x, a, scratch):
    """The C++ figures at the same points."""
    points = os.path.join(scratch, "points.bin")
    with open(points, "wb") as f:
        x.tofile(f)
        a.tofile(f)
    out = subprocess.run([os.path.join(build, "python", "python_reference"), "time", table, points],
                         check=True, capture_output=True, text=True).stdout
    rates = {}
    for line in out.splitlines():
        words = line.split()
        if len(words) == 4 and words[3] == "points/s":
            rates[words[0]] = float(words[2])
    return rates


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"),
                        help="the CMake build tree (default build/release)")
    parser.add_argument("--table", help="table to interpolate (default: a small one made for the run)")
    parser.add_argument("--points", type=int, default=10**6)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np

    import tarvolin

    with tempfile.TemporaryDirectory() as scratch:
        table_path = args.table or make_table(build, scratch)
        t = tarvolin.load(table_path)
        (a0, a1), (x0, x1) = t.interpolation_range
        rng = np.random.default_rng(1)
        n = args.points
        x = np.exp(rng.uniform(np.log(x0), np.log(x1), n))
        a = rng.uniform(a0, a1, n)

        py_lookup = best_rate(n, lambda: t.kappa(x, a))
        py_accurate = best_rate(n, lambda: tarvolin.kappa(x, a))
        py_accurate_2 = best_rate(n, lambda: on_threads(tarvolin.kappa, x, a, 2))
        cpp = cpp_rates(build, table_path, x, a, scratch)

    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"{n} points on one core of {cores}; table {t.n_alpha} x {t.n_x} nodes; best of 5 runs")
    print(f"{'':28}{'Python':>14}{'C++':>14}{'Python / C++':>14}")
    for name, py, c in (("lookup kappa (points/s)", py_lookup, cpp["lookup"]),
                        ("accurate kappa (points/s)", py_accurate, cpp["accurate"])):
        print(f"{name:28}{py:14.3g}{c:14.3g}{py / c:14.2f}")
    print(f"accurate kappa on 2 Python threads: {py_accurate_2:.3g} points/s, "
          f"{py_accurate_2 / py_accurate:.2f} times one (the GIL is released)")
    print(f"targets: lookup >= 1e7 points/s ({'met' if py_lookup >= 1e7 else 'NOT met'}), "
          f"accurate >= 0.1 of C++ ({'met' if py_accurate >= 0.1 * cpp['accurate'] else 'NOT met'})")


if __name__ == "__main__":
    main()
