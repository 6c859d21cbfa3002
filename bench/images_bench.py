#!/usr/bin/env python3
"""The image search of a fast elliptical gNFW halo with an external shear: its
time per source and its miss rate, on one core.

Usage: bench/images_bench.py TABLE [sources] [cells levels]
  TABLE    an accurate table (build/release/tarvolin_accurate -o T table_src/tarvolin.par)
  sources  random sources per lens inside its tangential caustic (default 2000)

For each of several lenses (Einstein radius about 1, box +-2.5), sources are
drawn uniformly in a disc about the centre and kept when a dense reference
search (cells 160, levels 8) finds four or more images: sources inside the
caustics. Every kept source is solved with the default search, and with the
default search on a new grid (grid + images, as a sampler that changes the
lens pays for every source), the two interleaved source by source. A miss is
a reference image with no image of the default search within 1e-6 of it.
Prints the grid and refinement, the medians of the two times, and the misses
with the sources and images that show them.
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "build", "release", "python"))
import tarvolin  # noqa: E402
from tarvolin import _tarvolin  # noqa: E402

# kappa_s, r_s, alpha, q, phi, gamma1, gamma2
LENSES = [
    (0.30, 5.0, 1.0, 0.7, 0.3, 0.05, 0.02),
    (0.45, 3.0, 1.3, 0.8, 1.1, 0.03, -0.06),
    (0.60, 2.0, 1.6, 0.6, 2.0, -0.04, 0.01),
    (0.25, 8.0, 1.5, 0.9, 0.7, 0.08, 0.05),
    (0.20, 4.0, 1.8, 0.5, 2.7, 0.00, 0.03),
]
BOX = (-2.5, 2.5, -2.5, 2.5)


def main():
    table = tarvolin.load(sys.argv[1])
    wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    cells, levels = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (24, 4)
    core = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
    rng = np.random.default_rng(1)
    print(f"search: box {BOX}, cells {cells}, levels {levels}; reference: cells 160, levels 8")
    t_images, t_new, misses, kept_total, counts = [], [], [], 0, {}
    for k, (ks, rs, al, q, phi, g1, g2) in enumerate(LENSES):
        lens = tarvolin.Lens(ks, rs, al, q=q, phi=phi, table=table)
        system = tarvolin.LensSystem([lens], shear=(g1, g2))
        ref = _tarvolin.ImageGrid(system._kernel, *BOX, 160, 8, core)
        grid = _tarvolin.ImageGrid(system._kernel, *BOX, cells, levels, core)
        kept = 0
        while kept < wanted:
            b1, b2 = rng.uniform(-0.4, 0.4, 2)
            r = ref.images(b1, b2)
            if len(r[0]) < 4:
                continue
            kept += 1
            t0 = time.perf_counter()
            d = grid.images(b1, b2)
            t1 = time.perf_counter()
            fresh = _tarvolin.ImageGrid(system._kernel, *BOX, cells, levels, core).images(b1, b2)
            t2 = time.perf_counter()
            t_images.append(t1 - t0)
            t_new.append(t2 - t1)
            assert np.array_equal(d[0], fresh[0])
            counts[len(r[0])] = counts.get(len(r[0]), 0) + 1
            for x, y, mu in zip(r[0], r[1], r[2]):
                if not np.any(np.hypot(d[0] - x, d[1] - y) < 1e-6):
                    misses.append((k, b1, b2, x, y, mu))
        kept_total += kept
    print(f"lenses {len(LENSES)}, sources {kept_total} (reference image counts {dict(sorted(counts.items()))})")
    print(f"median per source: images on a mapped grid {np.median(t_images) * 1e3:.3f} ms, "
          f"new grid + images {np.median(t_new) * 1e3:.3f} ms (mean {np.mean(t_new) * 1e3:.3f} ms)")
    print(f"missed images: {len(misses)} of the reference's, in "
          f"{len(set((m[0], m[1], m[2]) for m in misses))} sources")
    for m in misses[:20]:
        print("  lens %d source (%.6f, %.6f): image (%.6f, %.6f) mu %.3g" % m)


if __name__ == "__main__":
    main()
