"""python3 -m tarvolin info and plot, through the interpreter: exit status,
standard output and error, and the image file."""

import os
import struct
import subprocess
import sys

import pytest

from conftest import header, png_size, record, run_module


def test_info_describes_the_55_node_example(table55, tmp_path):
    r = run_module("info", table55, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    # Ranges as tarvolin_dump reports them for the same table.
    assert r.stdout == (
        f"Table: {table55}\n"
        "File size: 1824 bytes (57 records of 32 bytes)\n"
        "Slope axis: first 0, 11 nodes, step 0.1, last 0.9999999999999999\n"
        "Radius axis: first 0.01, 5 nodes, factor 10, last 100\n"
        "Nodes: 55\n"
        "kappa: from 9.76816396967488e-05 (alpha 0, x 100) to 4.298915530175148 (alpha 0.9999999999999999, x 0.01)\n"
        "mass: from 4.959968358164626e-05 (alpha 0, x 0.01) to 7.950629626012981 (alpha 0.9999999999999999, x 100)\n"
        "Non-finite values: 0\n"
        "Interpolation: cubic in alpha and log x, for alpha from 0 to 0.9999999999999999 and x from 0.01 to 100\n")


def test_info_on_tables_that_load_with_remarks(table55, tmp_path):
    good = open(table55, "rb").read()
    trailing = tmp_path / "trailing.tab"
    trailing.write_bytes(good + b"xyz")
    r = run_module("info", trailing, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stderr == (f"WARNING: table {trailing} holds more than the 55 node records its headers announce; "
                        "the bytes after them are ignored\n")
    assert "File size: 1827 bytes (57 records of 32 bytes)\n" in r.stdout

    slacked = tmp_path / "slacked.tab"
    slacked.write_bytes(header(0.0, 10.995, 0.1) + good[32:])
    r = run_module("info", slacked, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "Slope axis: first 0, 11 nodes, step 0.1, last 0.9999999999999999\n" in r.stdout
    # It loads as read_bin loads it, but tarvolin_dump calls it inconsistent.
    assert r.stdout.endswith("\nInterpolation: refused: it is inconsistent: "
                             "the slope-axis count 10.995 is not a whole number\n")

    # A node record whose radius is not the one its headers walk to loads,
    # but cannot be interpolated.
    moved = tmp_path / "moved.tab"
    moved.write_bytes(good[:64 + 32 * 7 + 8] + struct.pack("<d", 0.5) + good[64 + 32 * 7 + 16:])
    r = run_module("info", moved, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "\nInterpolation: refused: " in r.stdout

    empty = tmp_path / "empty.tab"
    empty.write_bytes(header(0.0, 0.0, 0.1) + header(0.01, 5.0, 10.0))
    r = run_module("info", empty, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "Slope axis: first 0, 0 nodes, step 0.1\nRadius axis: first 0.01, 5 nodes, factor 10, last 100\n" \
           "Nodes: 0\nInterpolation: refused: " in r.stdout


def test_info_refuses_what_does_not_load(table55, tmp_path):
    cut = tmp_path / "cut.tab"
    cut.write_bytes(open(table55, "rb").read()[:-40])
    cases = [
        (cut, f"ERROR: table {cut} is too short: its headers announce 55 node records, the file holds 53\n"),
        (tmp_path / "absent.tab", f"ERROR: cannot open table {tmp_path / 'absent.tab'}: No such file or directory\n"),
        (tmp_path, f"ERROR: cannot open table {tmp_path}: Is a directory\n"),
    ]
    for path, err in cases:
        r = run_module("info", path, cwd=tmp_path)
        assert (r.returncode, r.stdout, r.stderr) == (1, "", err)


def test_plot_writes_a_png(tmp_path):
    from conftest import make_table

    # 5 slopes from 0 to 2 and radii 0.01 ... 100, two per decade.
    table = make_table(tmp_path, "0 2 0.5 0.01 100 3.1622776601683795")
    png = tmp_path / "table.png"
    r = run_module("plot", table, "-o", png, cwd=tmp_path)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    data = png.read_bytes()
    # Two panels in 11 x 4.5 inches at 100 dots per inch.
    assert png_size(data) == (1100, 450)
    # Curves, axes, labels and a legend: tens of kilobytes, not a blank image.
    assert 20000 < len(data) < 5000000

    r = run_module("plot", table, "-o", tmp_path / "one.png", "--slopes", "1", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert png_size((tmp_path / "one.png").read_bytes()) == (1100, 450)


def test_plot_refuses_without_writing(table55, tmp_path):
    good = open(table55, "rb").read()
    cases = {
        "short.tab": (good[:-32], "is too short: its headers announce 55 node records, the file holds 54"),
        "tiny.tab": (good[:40], "is too short to hold its two axis headers"),
        "nodeless.tab": (header(0.0, 0.0, 0.1) + good[32:64], "has no node to plot"),
        "negative.tab": (good[:64] + record(0.0, -1.0, -1.0, -1.0) * 55,
                         "has no positive finite value to draw on log axes"),
    }
    for name, (contents, fault) in cases.items():
        path = tmp_path / name
        path.write_bytes(contents)
        png = tmp_path / (name + ".png")
        r = run_module("plot", path, "-o", png, cwd=tmp_path)
        assert r.returncode == 1, name
        assert r.stderr.startswith(f"ERROR: table {path}") and fault in r.stderr, r.stderr
        assert not png.exists(), f"{name}: no image for a refused table"
    r = run_module("plot", table55, "-o", tmp_path / "no" / "such" / "dir.png", cwd=tmp_path)
    assert r.returncode == 1 and r.stderr.startswith(f"ERROR: cannot write {tmp_path / 'no' / 'such' / 'dir.png'}")


def test_wrong_command_lines(table55, tmp_path):
    for args, fragment in [((), "COMMAND"), (("plot", table55), "-o"), (("plot", table55, "-o", "x.png", "--slopes", "0"),
                                                                        "--slopes must be at least 1"),
                           (("draw", table55), "invalid choice")]:
        r = run_module(*args, cwd=tmp_path)
        assert r.returncode == 2, args
        assert fragment in r.stderr, r.stderr


def test_plot_from_python(table55, tmp_path):
    import pytest

    import tarvolin

    png = tmp_path / "api.png"
    tarvolin.plot(tarvolin.load(table55), png, slopes=3)
    assert png_size(png.read_bytes()) == (1100, 450)
    nodeless = tmp_path / "nodeless.tab"
    nodeless.write_bytes(header(0.0, 0.0, 0.1) + header(0.01, 5.0, 10.0))
    with pytest.raises(tarvolin.PlotError, match=f"table {nodeless} has no node to plot"):
        tarvolin.plot(tarvolin.load(nodeless), tmp_path / "none.png")
    assert not (tmp_path / "none.png").exists()


def test_plot_never_replaces_the_table_it_draws(table55, tmp_path):
    path = tmp_path / "t.tab"
    path.write_bytes(open(table55, "rb").read())
    os.link(path, tmp_path / "hard")
    os.symlink(path, tmp_path / "soft.png")
    for out in (path, tmp_path / "hard", tmp_path / "soft.png"):
        r = run_module("plot", path, "-o", out, cwd=tmp_path)
        assert (r.returncode, r.stdout) == (1, ""), out
        assert r.stderr == f"ERROR: cannot write {out}: it is the table being drawn, {path}\n"
        assert path.read_bytes() == open(table55, "rb").read()


def test_plot_writes_the_name_as_given(table55, tmp_path):
    import tarvolin

    t = tarvolin.load(table55)
    for name, magic in (("image", b"\x89PNG"), ("image.PDF", b"%PDF")):
        tarvolin.plot(t, tmp_path / name)
        assert (tmp_path / name).read_bytes().startswith(magic), name
    assert sorted(os.listdir(tmp_path)) == ["image", "image.PDF"]


def test_plot_reports_what_it_cannot_write(table55, tmp_path):
    import tarvolin

    (tmp_path / "dir").mkdir()
    # /dev/full through a link of the test's own, so that an image a plot
    # wrote beside it (full.png) would land here, not in /dev where every
    # other run on the machine looks for it.
    full = tmp_path / "full"
    full.symlink_to("/dev/full")
    for out, reason in ((tmp_path / "dir", "Is a directory"), (full, "No space left on device")):
        r = run_module("plot", table55, "-o", out, cwd=tmp_path)
        assert (r.returncode, r.stdout, r.stderr) == (1, "", f"ERROR: cannot write {out}: {reason}\n")
        assert not os.path.exists(f"{out}.png"), "an image under another name"
    with pytest.raises(tarvolin.PlotError, match="^cannot write .*image.xyz: unknown image format '.xyz' "
                                                 "\\(known: eps, .*png.*\\)$"):
        tarvolin.plot(tarvolin.load(table55), tmp_path / "image.xyz")
    assert sorted(os.listdir(tmp_path)) == ["dir", "full"] and os.listdir(tmp_path / "dir") == []


def test_a_failed_write_leaves_the_old_image(table55, tmp_path):
    # A file-size limit of 10 kB makes the write of a 90 kB image fail
    # part-way (EFBIG; Python ignores SIGXFSZ).
    import resource

    import matplotlib.font_manager  # noqa: F401 (writes matplotlib's font cache before the limit)

    old = tmp_path / "old.png"
    old.write_bytes(b"the image of yesterday")
    r = subprocess.run([sys.executable, "-m", "tarvolin", "plot", table55, "-o", str(old)],
                       capture_output=True, text=True, cwd=tmp_path,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000)))
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"ERROR: cannot write {old}: File too large\n")
    assert old.read_bytes() == b"the image of yesterday"
    assert os.listdir(tmp_path) == ["old.png"], "a temporary file left behind"


@pytest.mark.parametrize("args", [["info", "TABLE"], ["--help"], ["plot", "--help"]])
def test_standard_output_that_cannot_be_written_is_an_error(table55, tmp_path, args):
    # (An image sent to standard output is an image that cannot be written,
    # as -o /dev/full above.)
    args = [table55 if a == "TABLE" else a for a in args]
    with open("/dev/full", "w") as full:
        r = subprocess.run([sys.executable, "-m", "tarvolin"] + args, stdout=full, stderr=subprocess.PIPE,
                           text=True, cwd=tmp_path)
    assert (r.returncode, r.stderr) == (1, "ERROR: cannot write standard output: No space left on device\n")


def test_info_refuses_what_is_not_a_regular_file(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    r = run_module("info", fifo, cwd=tmp_path, timeout=60)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"ERROR: table {fifo} is not a regular file but a FIFO\n")


def test_plot_does_not_replace_a_file_it_may_not_write(table55):
    # A read-only image in a directory anyone may write: a rename would
    # replace it, as writing into it would not. CI runs as root, whom no
    # permission stops: the plot then runs as nobody.
    import shutil
    import tempfile

    as_nobody = os.getuid() == 0
    directory = tempfile.mkdtemp(prefix="tarvolin-plot-")
    try:
        os.chmod(directory, 0o777)
        table, image = os.path.join(directory, "t.tab"), os.path.join(directory, "kept.png")
        shutil.copy(table55, table)
        os.chmod(table, 0o644)
        with open(image, "wb") as f:
            f.write(b"read-only")
        os.chmod(image, 0o444)
        env = dict(os.environ, MPLCONFIGDIR=os.path.join(directory, "mpl"))
        drop = (lambda: os.setuid(65534)) if as_nobody else None
        r = subprocess.run([sys.executable, "-m", "tarvolin", "plot", table, "-o", image], capture_output=True,
                           text=True, env=env, cwd=directory, preexec_fn=drop)
        if as_nobody and "No module named tarvolin" in r.stderr:
            pytest.skip("the user nobody cannot read the build tree's package")
        assert (r.returncode, r.stderr) == (1, f"ERROR: cannot write {image}: Permission denied\n")
        assert open(image, "rb").read() == b"read-only"
    finally:
        shutil.rmtree(directory)
