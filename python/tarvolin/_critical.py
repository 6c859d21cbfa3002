"""Critical curves and caustics of a lens.

The lens equation beta = theta - grad psi(theta) has the Jacobian
A = I - H (H the hessian of psi), det A = (1 - psi_xx)(1 - psi_yy) - psi_xy^2
= (1 - kappa)^2 - gamma^2. The critical curves are where det A = 0 in the
image plane; the caustics are their images beta in the source plane.

The curves are found in two steps. Marching squares over det A on a grid
finds every grid edge whose two ends have opposite signs and links the edges
of each cell into chains (a cell crossed four times, a saddle, is split by the
sign of its centre, the mean of its corners). Each crossing is then moved to
the root of det A on its own edge, by the Illinois variant of regula falsi
(Dowell & Jarratt, BIT 11 (1971) 168) on the lens's own hessian: the points
lie on the lens's critical curve to the accuracy of its hessian, not to that
of the grid's linear interpolation. Grid edges with a value that is not
finite at either end (a centre where the convergence is infinite) are not
crossed.

Any object with hessian(x, y) and deflection(x, y) over numpy arrays serves as
the lens. A tarvolin.Lens runs its calls on `threads` threads itself (the
package's policy, _table._thread_count); another lens's calls are shared
among threads in chunks handed out as threads free up. Each point's value is
its own, so the curves are the same bits on any number of threads.
"""

from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, List, Optional

import numpy as np

from ._lens import Lens
from ._table import ArrayLike, FloatArray, _real_array, _thread_count

# Runs of points per thread for a lens that is not a tarvolin.Lens: a thread
# on a slow (or shared) core holds up the others by at most a run, a
# sixteenth of its share; a run has at least _SMALLEST_RUN points, so that a
# hand-over costs little beside the lens's work.
_RUNS_PER_THREAD = 16
_SMALLEST_RUN = 2048


def evaluate(method: Callable[..., Any], x: ArrayLike, y: ArrayLike, threads: Optional[int] = None) -> Any:
    """method(x, y) at the points of the equal-shaped arrays x and y, on threads.

    The values are those one call over all the points would give.

    Parameters
    ----------
    method : callable
        A lens's method (a `tarvolin.Lens` method takes threads= itself) or
        any function of (x, y) that numpy arrays serve, called from several
        threads at once, in runs of points handed to whichever thread is
        idle (a sixteenth of a thread's share, at least 2048 points).
    x, y : array_like of float
        The points' coordinates, in the lens's unit, of one shape.
    threads : int or None, optional
        The most threads (at least 1); None: the process's cores
        (OMP_NUM_THREADS when set).

    Returns
    -------
    numpy.ndarray or tuple of numpy.ndarray
        What method gives, of the points' shape.

    Raises
    ------
    KeyboardInterrupt
        At Ctrl-C, at once: the runs not yet begun are dropped, those being
        computed end on their own.

    Examples
    --------
    >>> import numpy as np
    >>> from tarvolin._critical import evaluate
    >>> evaluate(lambda x, y: x * y, np.arange(3.0), np.full(3, 2.0), threads=2)
    array([0., 2., 4.])
    """
    x, y = _real_array(x, "x"), _real_array(y, "y")
    count = _thread_count(threads)
    if isinstance(getattr(method, "__self__", None), Lens):
        return method(x, y, threads=count)
    run = max(_SMALLEST_RUN, -(-x.size // (_RUNS_PER_THREAD * max(count, 1))))
    if count <= 1 or x.size <= run:
        return method(x, y)
    shape, fx, fy = x.shape, x.reshape(-1), y.reshape(-1)
    starts = range(0, fx.size, run)
    pool = ThreadPoolExecutor(min(count, len(starts)))
    try:
        parts = list(pool.map(lambda k: method(fx[k:k + run], fy[k:k + run]), starts))
    except BaseException:
        # Ctrl-C, or a run's error: the runs not begun are dropped and the
        # call ends now; those being computed end on their own, a run each.
        pool.shutdown(wait=False, cancel_futures=True)
        raise
    pool.shutdown()
    if isinstance(parts[0], tuple):
        return tuple(np.concatenate([p[i] for p in parts]).reshape(shape) for i in range(len(parts[0])))
    return np.concatenate(parts).reshape(shape)


def det_jacobian(lens: Any, x: ArrayLike, y: ArrayLike, threads: Optional[int] = None) -> Any:
    """det A = (1 - psi_xx)(1 - psi_yy) - psi_xy^2 at the points (x, y).

    Parameters
    ----------
    lens : Lens or object with hessian(x, y)
        The lens; its hessian gives (psi_xx, psi_xy, psi_yy), in this order.
    x, y : array_like of float
        The points' coordinates, in the lens's unit, of one shape.
    threads : int or None, optional
        The most threads (at least 1); None: the process's cores
        (OMP_NUM_THREADS when set).

    Returns
    -------
    float or numpy.ndarray of float64
        det A (dimensionless), 1 / magnification.

    Examples
    --------
    >>> import tarvolin
    >>> from tarvolin._critical import det_jacobian
    >>> lens = tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=1.0)
    >>> print(f"{det_jacobian(lens, 0.5, 0.5) * lens.magnification(0.5, 0.5):.12f}")
    1.000000000000
    """
    fxx, fxy, fyy = evaluate(lens.hessian, x, y, threads)
    return (1.0 - fxx) * (1.0 - fyy) - fxy * fxy


def _crossing_edges(f):
    """The edges of the grid whose ends are finite and of opposite signs (a
    value of 0 counts as positive): (horizontal, vertical) boolean arrays of
    shapes (ny, nx - 1) and (ny - 1, nx)."""
    valid = np.isfinite(f)
    negative = valid & (f < 0)
    horizontal = valid[:, :-1] & valid[:, 1:] & (negative[:, :-1] != negative[:, 1:])
    vertical = valid[:-1, :] & valid[1:, :] & (negative[:-1, :] != negative[1:, :])
    return horizontal, vertical


def _cell_segments(f, horizontal, vertical):
    """Pairs of edge numbers, one pair per piece of curve through a cell.
    Edge numbers: the horizontal edge from node (j, i) to (j, i + 1) is
    j (nx - 1) + i; the vertical edge from (j, i) to (j + 1, i) is
    ny (nx - 1) + j nx + i."""
    ny, nx = f.shape
    n_horizontal = ny * (nx - 1)
    j, i = np.meshgrid(np.arange(ny - 1), np.arange(nx - 1), indexing="ij")
    # The four edges of cell (j, i), in the order bottom, top, left, right.
    ids = np.stack([j * (nx - 1) + i, (j + 1) * (nx - 1) + i,
                    n_horizontal + j * nx + i, n_horizontal + j * nx + i + 1], axis=-1).reshape(-1, 4)
    crossed = np.stack([horizontal[:-1, :], horizontal[1:, :], vertical[:, :-1], vertical[:, 1:]],
                       axis=-1).reshape(-1, 4)
    count = crossed.sum(axis=1)
    # A cell with one corner not finite has two edges left, crossed twice or not at all.
    twice = count == 2
    pairs = [ids[twice][crossed[twice]].reshape(-1, 2)]
    four = np.flatnonzero(count == 4)
    if four.size:
        cj, ci = np.unravel_index(four, (ny - 1, nx - 1))
        centre = 0.25 * (f[cj, ci] + f[cj, ci + 1] + f[cj + 1, ci] + f[cj + 1, ci + 1])
        # Centre of the sign of the bottom-left corner: that corner and the
        # top-right one are joined through it, and the curve cuts off the
        # other two corners (bottom-right: bottom and right edges; top-left:
        # top and left). Otherwise it cuts off bottom-left and top-right.
        joined = (centre < 0) == (f[cj, ci] < 0)
        b, t, left, r = (ids[four, k] for k in range(4))
        first = np.where(joined, np.stack([b, r]), np.stack([b, left])).T
        second = np.where(joined, np.stack([t, left]), np.stack([t, r])).T
        pairs += [first, second]
    return np.concatenate(pairs)


def _chains(pairs):
    """The segments linked into chains of edge numbers: (edges, closed) each.
    An edge belongs to at most two cells, so every chain is a path (ending at
    the grid's border or at a cell with a corner that is not finite) or a
    loop."""
    neighbours = {}
    for a, b in pairs.tolist():
        neighbours.setdefault(a, []).append(b)
        neighbours.setdefault(b, []).append(a)
    seen = set()
    chains = []

    def walk(start):
        chain = [start]
        seen.add(start)
        previous, here = None, start
        while True:
            step = [n for n in neighbours[here] if n != previous and n not in seen]
            if not step:
                return chain
            previous, here = here, step[0]
            chain.append(here)
            seen.add(here)

    # Paths first, from one of their two ends; what is left is loops.
    for edge, around in neighbours.items():
        if len(around) == 1 and edge not in seen:
            chains.append((walk(edge), False))
    for edge in neighbours:
        if edge not in seen:
            chains.append((walk(edge), True))
    return chains


def _edge_ends(edges, x, y, f):
    """The end points (p0, p1), each (n, 2), and values (f0, f1) of edges."""
    ny, nx = f.shape
    n_horizontal = ny * (nx - 1)
    edges = np.asarray(edges)
    flat = edges - n_horizontal
    is_h = edges < n_horizontal
    j = np.where(is_h, edges // (nx - 1), flat // nx)
    i = np.where(is_h, edges % (nx - 1), flat % nx)
    j1 = np.where(is_h, j, j + 1)
    i1 = np.where(is_h, i + 1, i)
    p0 = np.stack([x[i], y[j]], axis=-1)
    p1 = np.stack([x[i1], y[j1]], axis=-1)
    return p0, p1, f[j, i], f[j1, i1]


def _root_on_segments(g, p0, p1, g0, g1, tolerance=1e-13, iterations=100):
    """For each segment p0 -> p1 with g of opposite signs at its ends, the point
    where g = 0, by Illinois regula falsi on t in [0, 1] (p = p0 + t (p1 - p0)),
    until the bracket is narrower than `tolerance` in t. g takes an (n, 2)
    array of points and returns n values."""
    n = len(p0)
    a, b = np.zeros(n), np.ones(n)
    fa, fb = g0.astype(float).copy(), g1.astype(float).copy()
    side = np.zeros(n, dtype=np.int8)  # which end moved last: -1 b, +1 a
    active = np.flatnonzero((fa != 0) & (fb != 0) & (b - a > tolerance))
    for _ in range(iterations):
        if active.size == 0:
            break
        aa, bb, ffa, ffb = a[active], b[active], fa[active], fb[active]
        c = (ffa * bb - ffb * aa) / (ffa - ffb)
        c = np.clip(c, aa, bb)
        fc = np.asarray(g(p0[active] + c[:, None] * (p1[active] - p0[active])), dtype=float)
        like_b = np.sign(fc) == np.sign(ffb)
        like_a = np.sign(fc) == np.sign(ffa)
        s = side[active]
        # The end on c's side moves to c; the other end's value is halved when
        # the same end moved the time before (Illinois), so that both ends close in.
        fa[active] = np.where(like_b & (s == -1), ffa * 0.5, np.where(like_a, fc, ffa))
        fb[active] = np.where(like_a & (s == 1), ffb * 0.5, np.where(like_b, fc, ffb))
        a[active] = np.where(like_a, c, aa)
        b[active] = np.where(like_b, c, bb)
        side[active] = np.where(like_b, -1, np.where(like_a, 1, 0))
        # Done: an exact zero, a value that is not finite (the search stops
        # with the bracket it has), or a bracket narrow enough.
        root = fc == 0
        a[active[root]] = c[root]
        b[active[root]] = c[root]
        done = root | ~np.isfinite(fc) | (b[active] - a[active] <= tolerance) | (c == aa) | (c == bb)
        active = active[~done]
    t = np.where(np.abs(fa) < np.abs(fb), a, b)
    return p0 + t[:, None] * (p1 - p0)


def critical_curves(lens: Any, x: ArrayLike, y: ArrayLike, det: Optional[ArrayLike] = None, refine: bool = True,
                    threads: Optional[int] = None) -> List[FloatArray]:
    """The critical curves of a lens, where det A = 0, found on a grid.

    Marching squares over det A on the grid, then (with refine) each point
    moved to the root of det A on its grid edge by Illinois regula falsi on
    the lens's own hessian.

    Parameters
    ----------
    lens : Lens or object with hessian(x, y)
        The lens: a `tarvolin.Lens`, or any object whose hessian(x, y) gives
        (psi_xx, psi_xy, psi_yy) over numpy arrays.
    x : array_like of float
        The grid's columns, 1-D, increasing, at least 2, in the lens's unit.
    y : array_like of float
        The grid's rows, 1-D, increasing, at least 2, in the lens's unit.
    det : array_like of float or None, optional
        det A on the grid, shape (len(y), len(x)), when already computed;
        None (the default) computes it.
    refine : bool, optional
        True (the default): every point is the root of det A on its grid
        edge, to the accuracy of the lens's hessian. False: the linear
        interpolation of the grid values.
    threads : int or None, optional
        The most threads the lens's calls use (at least 1); None: the
        process's cores (OMP_NUM_THREADS when set). The curves are the same
        bits on any number.

    Returns
    -------
    list of numpy.ndarray, each of shape (n, 2)
        One array of points (x, y) per curve; a closed curve ends at its
        first point again. Empty when det A changes sign nowhere on the grid.

    Raises
    ------
    ValueError
        x or y not 1-D, shorter than 2 or not increasing; det of another
        shape than the grid.
    TypeError
        x, y or det complex, masked, datetime, structured or string.

    Notes
    -----
    Grid edges with a value that is not finite at either end (a centre where
    the convergence is infinite) are not crossed. A cell crossed four times
    is split by the sign of its centre, the mean of its corners.

    Examples
    --------
    A spherical NFW lens has two circular critical curves: the tangential
    one at the Einstein radius, where the mean convergence is 1, and the
    radial one inside it:

    >>> import numpy as np
    >>> import tarvolin
    >>> lens = tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=1.0)
    >>> grid = np.linspace(-2.0, 2.0, 41)
    >>> curves = tarvolin.critical_curves(lens, grid, grid)
    >>> for c in curves:
    ...     r = np.hypot(c[:, 0], c[:, 1])
    ...     print(f"{r.min():.10f} {r.max():.10f}", bool((c[0] == c[-1]).all()))
    1.2414423396 1.2414423396 True
    0.3621935786 0.3621935786 True
    """
    x, y = _real_array(x, "x"), _real_array(y, "y")
    if x.ndim != 1 or y.ndim != 1 or x.size < 2 or y.size < 2:
        raise ValueError("x and y must be 1-D arrays of at least 2 coordinates each")
    if not (np.all(np.diff(x) > 0) and np.all(np.diff(y) > 0)):
        raise ValueError("x and y must be increasing")
    if det is None:
        gx, gy = np.meshgrid(x, y)
        det = det_jacobian(lens, gx, gy, threads)
    det = _real_array(det, "det")
    if det.shape != (y.size, x.size):
        raise ValueError(f"det has shape {det.shape}, the grid is {(y.size, x.size)}")

    horizontal, vertical = _crossing_edges(det)
    if not (horizontal.any() or vertical.any()):
        return []
    chains = _chains(_cell_segments(det, horizontal, vertical))
    edges = np.concatenate([c for c, _ in chains])
    p0, p1, f0, f1 = _edge_ends(edges, x, y, det)
    if refine:
        points = _root_on_segments(lambda p: det_jacobian(lens, p[:, 0], p[:, 1], threads), p0, p1, f0, f1)
    else:
        t = f0 / (f0 - f1)
        points = p0 + t[:, None] * (p1 - p0)
    curves = []
    start = 0
    for chain, closed in chains:
        curve = points[start:start + len(chain)]
        start += len(chain)
        curves.append(np.concatenate([curve, curve[:1]]) if closed else curve)
    return curves


def caustics(lens: Any, curves: List[FloatArray], threads: Optional[int] = None) -> List[FloatArray]:
    """The caustics: critical curves mapped to the source plane.

    By the lens equation beta = theta - alpha(theta), alpha the lens's
    deflection.

    Parameters
    ----------
    lens : Lens or object with deflection(x, y)
        The lens whose deflection(x, y) gives (ax, ay).
    curves : list of numpy.ndarray, each of shape (n, 2)
        Curves of points (x, y) in the image plane, in the lens's unit, as
        `critical_curves` gives them.
    threads : int or None, optional
        The most threads the lens's calls use (at least 1); None: the
        process's cores (OMP_NUM_THREADS when set).

    Returns
    -------
    list of numpy.ndarray, each of shape (n, 2)
        The points beta of each curve, in the lens's unit.

    Examples
    --------
    The spherical lens's tangential critical curve maps to a point, its
    radial one to a circle:

    >>> import numpy as np
    >>> import tarvolin
    >>> lens = tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=1.0)
    >>> grid = np.linspace(-2.0, 2.0, 41)
    >>> tangential, radial = tarvolin.caustics(lens, tarvolin.critical_curves(lens, grid, grid))
    >>> print(f"{np.abs(tangential).max():.10f} {np.hypot(*radial.T).min():.10f}")
    0.0000000000 0.6031949430
    """
    out = []
    for c in curves:
        ax, ay = evaluate(lens.deflection, c[:, 0], c[:, 1], threads)
        out.append(np.stack([c[:, 0] - ax, c[:, 1] - ay], axis=-1))
    return out
