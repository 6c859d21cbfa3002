"""python3 -m tarvolin (or `tarvolin`, where pip installed the package): look
at a table, draw a lens.

  python3 -m tarvolin info TABLE                     axes, nodes, value ranges, validity
  python3 -m tarvolin plot TABLE -o FILE.png [--slopes N]
                                                     kappa(x) and mass(x) for N slopes
  python3 -m tarvolin lens --alpha A (--kappa-s K --r-s R | --m200 M --c200 C --z-lens Z --z-source Z)
                       [--q Q] [--phi-deg D] [--table TABLE] ... -o FILE.png
                                                     maps of a lens, its critical curves and caustics

Exit status 0 on success, 1 for a table that cannot be loaded (or has nothing
to draw), an image that cannot be written or standard output that cannot be
written, 2 for a wrong command line; messages on standard error.
"""

from __future__ import annotations

import argparse
import os
import sys
import warnings
from typing import Optional, Sequence

from ._table import TableError, load


class _OutputError(Exception):
    """Standard output could not be written."""


def _fail(message):
    try:
        print(f"ERROR: {message}", file=sys.stderr)
    except OSError:
        pass  # nowhere left to say it: the status says it
    return 1


def _write(text):
    """`text` on standard output, written out now, so that a failure is
    reported here rather than lost when the interpreter exits."""
    if sys.stdout is None:  # started with descriptor 1 closed
        raise _OutputError("it is closed")
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        raise _OutputError(e.strerror or str(e)) from e


def _info(args):
    from ._info import describe

    _write("\n".join(describe(load(args.table))) + "\n")
    return 0


def _plot(args):
    from ._plot import PlotError, plot

    try:
        plot(load(args.table), args.output, args.slopes)
    except PlotError as e:
        return _fail(str(e))
    return 0


class _Parser(argparse.ArgumentParser):
    """argparse, except that help and usage that cannot be written are an
    error (argparse itself ignores a failed write and exits 0)."""

    def print_help(self, file=None):
        self._emit(self.format_help(), file)

    def print_usage(self, file=None):
        self._emit(self.format_usage(), file)

    def _emit(self, text, file):
        if file is None or file is sys.stdout:
            _write(text)
        else:
            file.write(text)


def _parser(prog):
    parser = _Parser(prog=prog, description="Look at a tarvolin table or draw a lens.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    info = commands.add_parser("info", help="axes, node count, value ranges and validity of a table")
    info.add_argument("table", help="table file, as written by tarvolin_tab")
    info.set_defaults(run=_info)
    plot = commands.add_parser("plot", help="draw kappa(x) and mass(x) for a few slopes")
    plot.add_argument("table", help="table file, as written by tarvolin_tab")
    plot.add_argument("-o", "--output", required=True,
                      help="image to write, in the format its extension names (PNG without one)")
    plot.add_argument("--slopes", type=int, default=6, help="number of slopes to draw (default 6)")
    plot.set_defaults(run=_plot)
    from ._lens_plot import add_command

    add_command(commands)
    return parser


def _run(argv, prog):
    parser = _parser(prog)
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:  # --help, or a wrong command line (argparse has said why)
        return e.code if isinstance(e.code, int) else 2
    if args.command == "plot" and args.slopes < 1:
        try:
            parser.error("--slopes must be at least 1")
        except SystemExit as e:
            return e.code
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            status = args.run(args)
        except TableError as e:
            status = _fail(str(e))
        except _OutputError:
            raise
        except OSError as e:
            status = _fail(f"cannot open table {args.table}: {e.strerror}")
        for w in caught:
            try:
                print(f"WARNING: {w.message}", file=sys.stderr)
            except OSError:
                pass
    return status


def main(argv: Optional[Sequence[str]] = None, prog: str = "python3 -m tarvolin") -> int:
    """Runs a command line of ``python3 -m tarvolin`` and returns its exit status.

    The commands are info (a table's axes, nodes, value ranges and
    validity), plot (`tarvolin.plot`) and lens (`tarvolin.plot_lens`).
    Messages go to standard error, the info report to standard output,
    written out at once.

    Parameters
    ----------
    argv : sequence of str or None, optional
        The arguments, without the program's name; None: sys.argv[1:].
    prog : str, optional
        The command's name in the usage (default "python3 -m tarvolin").

    Returns
    -------
    int
        0 on success; 1 for a table that cannot be loaded or has nothing to
        draw, an image or standard output that cannot be written; 2 for a
        wrong command line (argparse's usage message).

    Examples
    --------
    >>> from tarvolin.__main__ import main
    >>> main(["info", "table_src/tarvolin_accurate.tab"])
    Table: table_src/tarvolin_accurate.tab
    File size: 946016 bytes (29563 records of 32 bytes)
    Slope axis: first 0.8, 41 nodes, ...
    0

    A refusal is a message and a status:

    >>> import contextlib, io
    >>> err = io.StringIO()
    >>> with contextlib.redirect_stderr(err):
    ...     status = main(["plot", "table_src/tarvolin_accurate.tab", "-o", "table_src/tarvolin_accurate.tab"])
    >>> status
    1
    >>> print(err.getvalue().strip())
    ERROR: cannot write table_src/tarvolin_accurate.tab: it is the table being drawn, table_src/tarvolin_accurate.tab
    """
    try:
        return _run(argv, prog)
    except _OutputError as e:
        return _fail(f"cannot write standard output: {e}")


def _exit(status):
    """Ends the process with `status`, or 1 when standard output cannot take
    what is left in its buffer."""
    if sys.stdout is not None:
        try:
            sys.stdout.flush()
        except OSError as e:
            status = status or _fail(f"cannot write standard output: {e.strerror}")
            # What could not be written is dropped, so that the interpreter's
            # own flush at exit neither fails again nor changes the status.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    sys.exit(status)


def script() -> None:
    """The console script ``tarvolin``: `main` on sys.argv under that name, then exit.

    The process ends with `main`'s exit status (SystemExit), or 1 when
    standard output cannot take what is left in its buffer.

    Examples
    --------
    >>> import os, sys, tempfile
    >>> from tarvolin.__main__ import script
    >>> out = os.path.join(tempfile.mkdtemp(), "profile.png")
    >>> saved, sys.argv = sys.argv, ["tarvolin", "plot", "table_src/tarvolin_accurate.tab", "-o", out]
    >>> try:
    ...     script()
    ... except SystemExit as e:
    ...     print("exit status", e.code)
    ... finally:
    ...     sys.argv = saved
    exit status 0
    """
    _exit(main(prog="tarvolin"))


if __name__ == "__main__":
    _exit(main())
