"""python3 -m tarvolin: look at a table.

  python3 -m tarvolin info TABLE                     axes, nodes, value ranges, validity
  python3 -m tarvolin plot TABLE -o FILE.png [--slopes N]
                                                     kappa(x) and mass(x) for N slopes
  python3 -m tarvolin lens --alpha A (--kappa-s K --r-s R | --m200 M --c200 C --z-lens Z --z-source Z)
                       [--q Q] [--phi-deg D] [--table TABLE] ... -o FILE.png
                                                     maps of a lens, its critical curves and caustics

Exit status 0 on success, 1 for a table that cannot be loaded (or has nothing
to draw) or an image that cannot be written, 2 for a wrong command line;
messages on standard error.
"""

import argparse
import sys
import warnings

from ._table import TableError, load


def _fail(message):
    print(f"ERROR: {message}", file=sys.stderr)
    return 1


def _info(args):
    from ._info import describe

    print("\n".join(describe(load(args.table))))
    return 0


def _plot(args):
    from ._plot import PlotError, plot

    try:
        plot(load(args.table), args.output, args.slopes)
    except PlotError as e:
        return _fail(str(e))
    return 0


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m tarvolin", description="Look at a tarvolin table or draw a lens.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    info = commands.add_parser("info", help="axes, node count, value ranges and validity of a table")
    info.add_argument("table", help="table file, as written by tarvolin_tab")
    info.set_defaults(run=_info)
    plot = commands.add_parser("plot", help="draw kappa(x) and mass(x) for a few slopes")
    plot.add_argument("table", help="table file, as written by tarvolin_tab")
    plot.add_argument("-o", "--output", required=True, help="image to write (PNG)")
    plot.add_argument("--slopes", type=int, default=6, help="number of slopes to draw (default 6)")
    plot.set_defaults(run=_plot)
    from ._lens_plot import add_command

    add_command(commands)
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "plot" and args.slopes < 1:
        parser.error("--slopes must be at least 1")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            status = args.run(args)
        except TableError as e:
            status = _fail(str(e))
        except OSError as e:
            status = _fail(f"cannot open table {args.table}: {e.strerror}")
        for w in caught:
            print(f"WARNING: {w.message}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
