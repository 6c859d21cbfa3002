"""What a table holds: its axes, node count, value ranges and whether it can
be interpolated."""

from __future__ import annotations

from typing import Any, List

import numpy as np

from ._table import RECORD_BYTES, Table


def number(v: float) -> str:
    """The fewest digits that read back as the same double ("0", not "0.0").

    Parameters
    ----------
    v : float
        The value.

    Returns
    -------
    str
        Python's shortest round-trip form, without a trailing ".0".

    Examples
    --------
    >>> from tarvolin._info import number
    >>> number(0.0), number(2.5), number(1e300)
    ('0', '2.5', '1e+300')
    """
    s = repr(float(v))
    return s[:-2] if s.endswith(".0") else s


def _value_range(table: Table, name: str) -> str:
    values = table.records[name]
    finite = np.isfinite(values)
    if not finite.any():
        return f"{name}: no finite value"
    masked_low = np.where(finite, values, np.inf)
    masked_high = np.where(finite, values, -np.inf)
    lo = np.unravel_index(np.argmin(masked_low), values.shape)
    hi = np.unravel_index(np.argmax(masked_high), values.shape)

    def at(ij: Any) -> str:
        r = table.records[ij]
        return f"{number(values[ij])} (alpha {number(r['alpha'])}, x {number(r['x'])})"

    return f"{name}: from {at(lo)} to {at(hi)}"


def describe(table: Table) -> List[str]:
    """The lines of `tarvolin info`'s report on a table.

    Parameters
    ----------
    table : Table
        A loaded table.

    Returns
    -------
    list of str
        The file, its size, the two axes, the node count, the ranges of kappa
        and mass with where they are reached, the count of values that are
        not finite, and the interpolation's range or why it is refused.

    Examples
    --------
    >>> import tarvolin
    >>> from tarvolin._info import describe
    >>> for line in describe(tarvolin.load("table_src/tarvolin_accurate.tab"))[:4]:
    ...     print(line)
    Table: table_src/tarvolin_accurate.tab
    File size: 946016 bytes (29563 records of 32 bytes)
    Slope axis: first 0.8, 41 nodes, step 0.01, last 1.2000000000000004
    Radius axis: first 0.001, 721 nodes, factor 1.0193734859, last 999.9999725436239
    """
    records = table.file_bytes // RECORD_BYTES
    lines = [f"Table: {table.path}",
             f"File size: {table.file_bytes} bytes ({records} records of {RECORD_BYTES} bytes)"]
    for name, first, count, step_name, step, axis in (
            ("Slope", table.alpha_min, table.n_alpha, "step", table.alpha_step, table.alpha),
            ("Radius", table.x_min, table.n_x, "factor", table.x_factor, table.x)):
        last = f", last {number(axis[-1])}" if axis.size else ""
        lines.append(f"{name} axis: first {number(first)}, {count} nodes, {step_name} {number(step)}{last}")
    lines.append(f"Nodes: {table.nodes}")
    if table.nodes:
        lines.append(_value_range(table, "kappa"))
        lines.append(_value_range(table, "mass"))
        bad = int(np.count_nonzero(~np.isfinite(table.records["kappa"])) +
                  np.count_nonzero(~np.isfinite(table.records["mass"])))
        lines.append(f"Non-finite values: {bad}")
    span = table.interpolation_range
    if span is None:
        lines.append(f"Interpolation: refused: {table.lookup_error}")
    else:
        (a0, a1), (x0, x1) = span
        lines.append(f"Interpolation: cubic in alpha and log x, for alpha from {number(a0)} to {number(a1)} "
                     f"and x from {number(x0)} to {number(x1)}")
    return lines
