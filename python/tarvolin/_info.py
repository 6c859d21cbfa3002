"""What a table holds: its axes, node count, value ranges and whether it can
be interpolated."""

import numpy as np

from ._table import RECORD_BYTES


def number(v):
    """The fewest digits that read back as the same double ("0", not "0.0")."""
    s = repr(float(v))
    return s[:-2] if s.endswith(".0") else s


def _value_range(table, name):
    values = table.records[name]
    finite = np.isfinite(values)
    if not finite.any():
        return f"{name}: no finite value"
    masked_low = np.where(finite, values, np.inf)
    masked_high = np.where(finite, values, -np.inf)
    lo = np.unravel_index(np.argmin(masked_low), values.shape)
    hi = np.unravel_index(np.argmax(masked_high), values.shape)

    def at(ij):
        r = table.records[ij]
        return f"{number(values[ij])} (alpha {number(r['alpha'])}, x {number(r['x'])})"

    return f"{name}: from {at(lo)} to {at(hi)}"


def describe(table):
    """The report's lines."""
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
