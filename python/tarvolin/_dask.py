"""dask.array points for the lens: a method of Lens given a dask.array x or y
returns dask.arrays, lazily, one task per chunk, each task calling the same
method on that chunk's numpy block where the chunk lies (a worker of a
dask.distributed cluster, the lens shipped to it by pickling). The lens's
values at a point do not depend on the other points of a call, so the
computed arrays are the bits the method gives numpy inputs in one process.

install wraps every public method of the class whose arguments begin
(self, x, y): the per-quantity methods and evaluate alike, whatever their
further arguments; a call without dask inputs goes straight to the method.
dask is imported only when a dask.array comes in.
"""

import functools
import inspect
import sys

import numpy as np


def _is_dask(v):
    da = sys.modules.get("dask.array")
    return da is not None and isinstance(v, da.Array)


def _flatten(value, leaves):
    """The structure of a method's result (a float or array, a tuple of them,
    a dict of either), its arrays appended to leaves and replaced by their
    indices there."""
    if isinstance(value, dict):
        return {k: _flatten(v, leaves) for k, v in value.items()}
    if isinstance(value, tuple):
        return tuple(_flatten(v, leaves) for v in value)
    leaves.append(value)
    return len(leaves) - 1


def _rebuild(structure, leaves):
    if isinstance(structure, dict):
        return {k: _rebuild(v, leaves) for k, v in structure.items()}
    if isinstance(structure, tuple):
        return tuple(_rebuild(v, leaves) for v in structure)
    return leaves[structure]


def _block(x, y, lens, method, args, kwargs):
    """One chunk: the method's arrays on numpy blocks, stacked on a first axis."""
    # A block a worker received may sit at any byte offset of its message;
    # the kernels read whole, aligned doubles.
    x, y = (np.require(v, requirements=["C", "A"]) for v in (x, y))
    leaves = []
    _flatten(getattr(lens, method)(x, y, *args, **kwargs), leaves)
    shape = np.broadcast(x, y).shape
    return np.stack([np.broadcast_to(np.asarray(v, dtype=np.float64), shape) for v in leaves])


def _dask_call(lens, method, x, y, args, kwargs):
    import dask
    import dask.array as da

    x, y = da.broadcast_arrays(da.asarray(x), da.asarray(y))
    # The result's structure, and any refusal of the arguments or of the
    # points' type, at once from one point of that type, not at compute time.
    leaves = []
    probe = getattr(lens, method)(np.ones(1, dtype=x.dtype), np.ones(1, dtype=y.dtype), *args, **kwargs)
    structure = _flatten(probe, leaves)
    index = tuple(f"i{k}" for k in range(x.ndim))
    # The lens as one key of the graph: a worker unpickles it once (a fast
    # lens maps its table again then), not once per chunk.
    shipped = dask.delayed(lens, pure=True)
    task = functools.partial(_block, method=method, args=args, kwargs=kwargs)
    stacked = da.blockwise(task, ("quantity",) + index, x, index, y, index, shipped, None,
                           new_axes={"quantity": len(leaves)}, dtype=np.float64, concatenate=True,
                           meta=np.empty((0,) * (x.ndim + 1)))
    return _rebuild(structure, [stacked[k] for k in range(len(leaves))])


def _accepting_dask(function):
    @functools.wraps(function)
    def method(self, x, y, *args, **kwargs):
        if _is_dask(x) or _is_dask(y):
            return _dask_call(self, function.__name__, x, y, args, kwargs)
        return function(self, x, y, *args, **kwargs)

    method._accepts_dask = True
    return method


def install(cls):
    """Lets the methods of cls taking (self, x, y, ...) take dask.arrays."""
    for name, function in list(vars(cls).items()):
        if name.startswith("_") or not inspect.isfunction(function) or getattr(function, "_accepts_dask", False):
            continue
        if list(inspect.signature(function).parameters)[:3] == ["self", "x", "y"]:
            setattr(cls, name, _accepting_dask(function))
