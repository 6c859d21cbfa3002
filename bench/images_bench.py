#!/usr/bin/env python3
"""The image search of a fast elliptical gNFW halo with an external shear: its
time per source and its miss rate, on one core (run it under taskset -c N).

Usage: bench/images_bench.py TABLE [sources [cells levels [core [margin]]]]
  TABLE    an accurate table (build/release/tarvolin_accurate -o T table_src/tarvolin.par)
  sources  random sources per lens inside its tangential caustic (default 2000)
  cells, levels, core, margin   the search's settings (default 24, 4, 0.1, 0.2)

Five lenses (slopes 1 to 1.8, axis ratios 0.5 to 0.9, shears to 0.09), each
scaled to an Einstein radius of 1, searched over the box +-2.5. Sources are
drawn uniformly in |beta| < 0.4 and kept when a dense reference search
(cells 160, levels 8, the same core) finds four or more images: sources
inside the tangential caustic. Every kept source is solved on the lens's
mapped grid, and on a new grid (grid + images: what a sampler that changes
the lens pays per source), the two interleaved source by source. An image of
either search that the other lacks (no image within 1e-6) is a miss of that
search. Prints the settings, the medians of the two times and the misses,
with the first sources that show them. The halo's own construction (the fast
way's slice) is not timed here: bench/lens_bench times it.
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "build", "release", "python"))
import tarvolin  # noqa: E402
from tarvolin import _tarvolin  # noqa: E402

# r_s, alpha, q, phi, gamma1, gamma2; kappa_s makes the Einstein radius of
# the spherical halo 1.
LENSES = [
    (5.0, 1.0, 0.7, 0.3, 0.05, 0.02),
    (3.0, 1.3, 0.8, 1.1, 0.03, -0.06),
    (2.0, 1.6, 0.6, 2.0, -0.04, 0.01),
    (8.0, 1.5, 0.9, 0.7, 0.08, 0.05),
    (4.0, 1.8, 0.5, 2.7, 0.00, 0.03),
]
BOX = (-2.5, 2.5, -2.5, 2.5)


def lacking(a, b):
    """The images of a (x, y, mu arrays) with no image of b within 1e-6."""
    return [(x, y, mu) for x, y, mu in zip(a[0], a[1], a[2]) if not np.any(np.hypot(b[0] - x, b[1] - y) < 1e-6)]


def main():
    table = tarvolin.load(sys.argv[1])
    wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    cells, levels = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (24, 4)
    core = float(sys.argv[5]) if len(sys.argv) > 5 else 0.1
    margin = float(sys.argv[6]) if len(sys.argv) > 6 else 0.2
    rng = np.random.default_rng(1)
    print(f"search: box {BOX}, cells {cells}, levels {levels}, core {core}, margin {margin}; "
          "reference: cells 160, levels 8")
    t_images, t_new, counts = [], [], {}
    missed, ref_missed = [], []
    for k, (rs, al, q, phi, g1, g2) in enumerate(LENSES):
        ks = 1.0 / (2.0 * rs * tarvolin.deflection(1.0 / rs, al))
        lens = tarvolin.Lens(ks, rs, al, q=q, phi=phi, table=table)
        system = tarvolin.LensSystem([lens], shear=(g1, g2))
        ref = _tarvolin.ImageGrid(system._kernel, *BOX, 160, 8, core)
        grid = _tarvolin.ImageGrid(system._kernel, *BOX, cells, levels, core, margin)
        kept = 0
        while kept < wanted:
            b1, b2 = rng.uniform(-0.4, 0.4, 2)
            if b1 * b1 + b2 * b2 > 0.16:
                continue
            r = ref.images(b1, b2)
            if len(r[0]) < 4:
                continue
            kept += 1
            t0 = time.perf_counter()
            d = grid.images(b1, b2)
            t1 = time.perf_counter()
            fresh = _tarvolin.ImageGrid(system._kernel, *BOX, cells, levels, core, margin).images(b1, b2)
            t2 = time.perf_counter()
            t_images.append(t1 - t0)
            t_new.append(t2 - t1)
            if not all(np.array_equal(u, v) for u, v in zip(d, fresh)):
                raise SystemExit("a new grid gave other images than the mapped one")
            counts[len(r[0])] = counts.get(len(r[0]), 0) + 1
            missed += [(k, b1, b2) + m for m in lacking(r, d)]
            ref_missed += [(k, b1, b2) + m for m in lacking(d, r)]
    sources = len(t_new)
    print(f"lenses {len(LENSES)}, sources {sources} inside the caustics "
          f"(reference image counts: {dict(sorted(counts.items()))})")
    print(f"median per source: images on a mapped grid {np.median(t_images) * 1e3:.3f} ms, "
          f"new grid + images {np.median(t_new) * 1e3:.3f} ms (mean {np.mean(t_new) * 1e3:.3f} ms, "
          f"99th percentile {np.percentile(t_new, 99) * 1e3:.3f} ms)")
    for name, m in (("the search", missed), ("the reference", ref_missed)):
        print(f"images {name} missed: {len(m)}, in {len(set(x[:3] for x in m))} of {sources} sources")
        for x in m[:10]:
            print("  lens %d source (%.6f, %.6f): image (%.6f, %.6f) mu %.3g" % x)


if __name__ == "__main__":
    main()
