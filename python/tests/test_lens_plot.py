"""Critical curves, caustics and the lens's maps: tarvolin.critical_curves,
tarvolin.caustics, tarvolin.plot_lens and python3 -m tarvolin lens.

References: the critical radii of a spherical lens from its own functions.
With the deflection a(r) along a radius and the mean convergence inside r,
a(r) / r, the Jacobian's eigenvalues are 1 - a(r) / r (tangential) and
1 - da/dr = 1 - (2 convergence(r) - a(r) / r) (radial); their roots, found by
bisection below, are the radii of the two critical circles.
"""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

import numpy as np
import pytest

import tarvolin
from conftest import assert_bits_equal, png_size, run_module, write_accurate_table


def bisect(f, low, high):
    """The root of f between low and high (f of opposite signs there)."""
    f_low = f(low)
    for _ in range(200):
        mid = 0.5 * (low + high)
        if mid in (low, high):
            break
        if (f(mid) > 0) == (f_low > 0):
            low = mid
        else:
            high = mid
    return 0.5 * (low + high)


def critical_radii(lens):
    """(radial, tangential) critical radii of a centred spherical lens, from
    its deflection and convergence along +x."""
    def tangential(r):
        return 1 - lens.deflection(r, 0.0)[0] / r

    def radial(r):
        return 1 - (2 * lens.convergence(r, 0.0) - lens.deflection(r, 0.0)[0] / r)

    r_t = bisect(tangential, 1e-6 * lens.r_s, 100 * lens.r_s)
    r_r = bisect(radial, 1e-6 * lens.r_s, r_t)
    return r_r, r_t


def grid(half, n, offset=0.0137):
    """n coordinates over [-half, half], shifted so that no node is the centre."""
    return np.linspace(-half, half, n) + offset * 2 * half / n


@pytest.mark.parametrize("kappa_s, r_s, alpha", [(0.8, 10.0, 1.0), (0.3, 2.0, 1.6)])
def test_the_critical_circles_of_a_spherical_lens(kappa_s, r_s, alpha):
    lens = tarvolin.Lens(kappa_s=kappa_s, r_s=r_s, alpha=alpha)
    r_r, r_t = critical_radii(lens)
    x = grid(1.5 * r_t, 151)
    curves = tarvolin.critical_curves(lens, x, x, threads=1)
    # The lens's calls shared among threads: the same bits.
    for c, c3 in zip(curves, tarvolin.critical_curves(lens, x, x, threads=3)):
        assert np.array_equal(c, c3)
    step = x[1] - x[0]
    assert len(curves) == 2
    curves.sort(key=lambda c: np.hypot(*c[0]))
    for curve, radius in zip(curves, (r_r, r_t)):
        r = np.hypot(curve[:, 0], curve[:, 1])
        # On the circle to the accuracy of the lens, not to the grid's
        # linear interpolation (about 1e-4 of the radius here).
        assert np.max(np.abs(r / radius - 1)) < 1e-9, (radius, r.min(), r.max())
        # A closed chain of neighbours, once around.
        assert np.array_equal(curve[0], curve[-1])
        assert np.max(np.hypot(*np.diff(curve, axis=0).T)) < 1.5 * step
        turn = np.unwrap(np.arctan2(curve[:, 1], curve[:, 0]))
        assert abs(abs(turn[-1] - turn[0]) - 2 * math.pi) < 1e-9
    # The tangential circle maps to the centre, the radial one to the circle
    # of radius a(r_r) - r_r.
    radial, tangential = tarvolin.caustics(lens, curves)
    assert np.max(np.hypot(*tangential.T)) < 1e-8 * r_t
    a_r = lens.deflection(r_r, 0.0)[0]
    assert np.max(np.abs(np.hypot(*radial.T) / (a_r - r_r) - 1)) < 1e-8


def test_marching_squares_links_the_right_edges():
    x = np.linspace(-1.0, 1.0, 40)
    gx, gy = np.meshgrid(x, x)
    # The hyperbolas x y = 1e-4 pass through the central cell as a saddle
    # (its corners alternate in sign, its centre is negative): two open
    # curves from border to border, each in its own quadrant.
    curves = tarvolin.critical_curves(None, x, x, det=gx * gy - 1e-4, refine=False)
    assert len(curves) == 2
    for c in curves:
        assert np.all(c[:, 0] * c[:, 1] > 0)
        assert len(np.unique(np.sign(c[:, 0]))) == 1
        assert np.all(np.max(np.abs(c[[0, -1]]), axis=1) == 1.0)  # both ends on the border
        assert np.max(np.hypot(*np.diff(c, axis=0).T)) < 1.5 * (x[1] - x[0])
    # A circle with a node that is not finite (far from it): one closed curve.
    f = gx**2 + gy**2 - 0.25
    f[19, 19] = np.nan
    (circle,) = tarvolin.critical_curves(None, x, x, det=f, refine=False)
    assert np.array_equal(circle[0], circle[-1])
    assert np.max(np.abs(np.hypot(*circle.T) - 0.5)) < 1e-3
    assert tarvolin.critical_curves(None, x, x, det=f + 10.0, refine=False) == []


@pytest.mark.parametrize("x, y, det, message", [
    (np.zeros((2, 2)), np.arange(3.0), None, "x and y must be 1-D arrays of at least 2 coordinates each"),
    (np.arange(3.0)[::-1], np.arange(3.0), None, "x and y must be increasing"),
    (np.arange(3.0), np.arange(4.0), np.zeros((3, 4)), r"det has shape \(3, 4\), the grid is \(4, 3\)"),
])
def test_critical_curves_refuses_a_bad_grid(x, y, det, message):
    with pytest.raises(ValueError, match=message):
        tarvolin.critical_curves(None, x, y, det=det)


def test_plot_lens_writes_the_asked_image(tmp_path):
    lens = tarvolin.Lens(kappa_s=0.8, r_s=10.0, alpha=1.0)
    png = tmp_path / "maps.png"
    tarvolin.plot_lens(lens, png, pixels=60, size=(640, 520), unit="arcsec")
    data = png.read_bytes()
    assert png_size(data) == (640, 520)
    # Four maps with colour bars, curves and labels: not a blank image.
    assert len(data) > 50000
    # The name as given, without an extension added; other formats by theirs.
    bare = tmp_path / "maps"
    tarvolin.plot_lens(lens, bare, pixels=20, size=(300, 300))
    assert png_size(bare.read_bytes()) == (300, 300)
    svg = tmp_path / "maps.svg"
    tarvolin.plot_lens(lens, svg, pixels=20, size=(300, 300))
    assert b"<svg" in svg.read_bytes()[:500]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["maps", "maps.png", "maps.svg"]


def test_plot_lens_keeps_what_it_cannot_replace(tmp_path, monkeypatch):
    import matplotlib.figure

    lens = tarvolin.Lens(kappa_s=0.8, r_s=10.0, alpha=1.0)
    earlier = tmp_path / "maps.png"
    earlier.write_bytes(b"earlier image")
    earlier.chmod(0o640)
    for name, fault in [("maps.xyz", "unknown image format 'xyz' (known: eps, jpeg"),
                        ("no/such/dir.png", "No such file or directory"),
                        (".", "it is a directory")]:
        with pytest.raises(tarvolin.PlotError, match=re.escape(fault)) as e:
            tarvolin.plot_lens(lens, tmp_path / name, pixels=10, size=(200, 200))
        assert str(e.value).startswith(f"cannot write {tmp_path / name}: ")

    # A write that fails half way (a full disk) leaves the earlier image.
    def fail(self, f, **kwargs):
        f.write(b"half an image")
        raise OSError(28, "No space left on device")

    with monkeypatch.context() as m:
        m.setattr(matplotlib.figure.Figure, "savefig", fail)
        with pytest.raises(tarvolin.PlotError, match=re.escape(f"cannot write {earlier}: No space left on device")):
            tarvolin.plot_lens(lens, earlier, pixels=10, size=(200, 200))
    assert earlier.read_bytes() == b"earlier image"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["maps.png"]

    # A dollar in the table's name is text in the title, not mathtext.
    dollars = tmp_path / "a$\\frac$.tab"
    write_accurate_table(dollars, 0.9, 5, 0.001, 721, 1.0193734859)
    fast = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=0.92, table=tarvolin.load(dollars))
    tarvolin.plot_lens(fast, tmp_path / "dollars.png", pixels=10, size=(200, 200))
    assert png_size((tmp_path / "dollars.png").read_bytes()) == (200, 200)
    dollars.unlink()
    (tmp_path / "dollars.png").unlink()

    # The table of a fast lens, whatever its name, is never drawn over.
    table = tmp_path / "table.png"
    write_accurate_table(table, 0.9, 5, 0.001, 721, 1.0193734859)
    before = table.read_bytes()
    fast = tarvolin.Lens(kappa_s=0.5, r_s=1.0, alpha=0.92, table=tarvolin.load(table))
    with pytest.raises(tarvolin.PlotError, match=re.escape(f"cannot write {table}: it is the input {table}")):
        tarvolin.plot_lens(fast, table, pixels=10, size=(200, 200))
    assert table.read_bytes() == before
    table.unlink()

    # A link is followed, and a replaced file keeps its permissions.
    link = tmp_path / "link.png"
    link.symlink_to(earlier)
    tarvolin.plot_lens(lens, link, pixels=10, size=(200, 200))
    assert link.is_symlink() and png_size(earlier.read_bytes()) == (200, 200)
    assert earlier.stat().st_mode & 0o777 == 0o640


def test_the_critical_curve_of_an_elliptical_lens():
    lens = tarvolin.Lens(kappa_s=0.6, r_s=3.0, alpha=1.5, q=0.6, phi=0.7, center=(0.4, -0.3))
    half = tarvolin._lens_plot.default_extent(lens)
    xs, ys = grid(half, 81) + 0.4, grid(half, 81) - 0.3
    curves = tarvolin.critical_curves(lens, xs, ys)
    assert curves and all(np.array_equal(c[0], c[-1]) for c in curves)
    points = np.concatenate(curves)
    # det A vanishes on the curves to the accuracy of the lens's hessian
    # (linear interpolation between the grid's nodes leaves about 1e-3 here).
    det = tarvolin._critical.det_jacobian(lens, points[:, 0], points[:, 1])
    assert np.max(np.abs(det)) < 1e-9
    # The caustics are the curves through the lens equation.
    for c, b in zip(curves, tarvolin.caustics(lens, curves)):
        ax, ay = lens.deflection(c[:, 0], c[:, 1])
        assert np.array_equal(b, np.stack([c[:, 0] - ax, c[:, 1] - ay], axis=-1))


def test_lens_command_draws_a_halo(tmp_path):
    png = tmp_path / "maps.png"
    r = run_module("lens", "--alpha", "1.5", "--q", "0.7", "--phi-deg", "-3E1", "--center", "-1e-3", "-.5",
                   "--m200", "1e15", "--c200", "4",
                   "--z-lens", "0.3", "--z-source", "2", "--pixels", "40", "--size", "500x400", "-o", png,
                   cwd=tmp_path)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert png_size(png.read_bytes()) == (500, 400)


def test_lens_command_over_a_table(tmp_path):
    out = tmp_path / "out"  # the files of the run alone (matplotlib's cache goes to tmp_path)
    out.mkdir()
    table = out / "accurate.tab"
    write_accurate_table(table, 1.3, 41, 0.001, 721, 1.0193734859)
    before = table.read_bytes()
    common = ["lens", "--alpha", "1.5", "--kappa-s", "0.5", "--r-s", "2", "--pixels", "30", "--table", table]
    r = run_module(*common, "--size", "400x300", "-o", out / "fast.png", cwd=tmp_path)
    assert (r.returncode, r.stderr) == (0, "")
    assert png_size((out / "fast.png").read_bytes()) == (400, 300)
    for output, fault in [(table, f"cannot write {table}: it is the input {table}"),
                          (out / "maps.bmpx", "unknown image format 'bmpx'"),
                          (out / "no" / "dir.png", f"cannot write {out / 'no' / 'dir.png'}: No such file")]:
        r = run_module(*common, "-o", output, cwd=tmp_path)
        assert r.returncode == 1 and r.stderr.startswith("ERROR: ") and fault in r.stderr, r.stderr
    assert table.read_bytes() == before
    # A slope beyond the table's rows: the slice from the true profile.
    r = run_module("lens", "--alpha", "2.5", "--kappa-s", "0.5", "--r-s", "2", "--pixels", "30", "--table", table,
                   "-o", out / "beyond.png", cwd=tmp_path)
    assert (r.returncode, r.stderr) == (0, "")
    r = run_module("lens", "--alpha", "1.5", "--kappa-s", "0.5", "--r-s", "2", "--table", out / "absent.tab",
                   "-o", out / "none.png", cwd=tmp_path)
    assert r.returncode == 1 and "cannot open table" in r.stderr, r.stderr
    assert sorted(p.name for p in out.iterdir()) == ["accurate.tab", "beyond.png", "fast.png"]


@pytest.mark.parametrize("args, fragment", [
    (["--kappa-s", "0.5", "--r-s", "1", "--m200", "1e14"], "not both"),
    (["--m200", "1e14", "--c200", "4", "--z-lens", "0.3"], "missing --z-source"),
    ([], "missing --kappa-s, --r-s"),
    (["--kappa-s", "0.5", "--r-s", "1", "--pixels", "4"], "--pixels must be at least 8, got 4"),
    (["--kappa-s", "0.5", "--r-s", "1", "--extent", "-1"], "--extent must be positive, got -1.0"),
    (["--kappa-s", "0.5", "--r-s", "1", "--size", "50x50"], "size must be at least 200x200 pixels, got '50x50'"),
    (["--kappa-s", "0.5", "--r-s", "1", "--size", "wide"], "size must be WIDTHxHEIGHT in pixels, got 'wide'"),
    (["--kappa-s", "0.5", "--r-s", "1", "--q", "1.5"], "error: q 1.5: the axis ratio must lie in"),
    (["--m200", "1e14", "--c200", "4", "--z-lens", "1", "--z-source", "0.5"],
     "z_source must be above z_lens = 1.0, got 0.5"),
    # Maps that would be blank, or drawn on points that are not their grid.
    (["--kappa-s", "0.5", "--r-s", "2", "--extent", "1e300"],
     "error: extent 1e+300: the map's half-side must lie between 1e-06 and 1e+06 r_s (2e-06 to 2000000.0)"),
    (["--kappa-s", "0.5", "--r-s", "2", "--extent", "1e-300"], "error: extent 1e-300: the map's half-side"),
    (["--kappa-s", "0.5", "--r-s", "1e-300"], "error: the default extent (twice the Einstein radius along the major "
                                             "axis) 1.1055452570977897e-300: below 1e-280, the shortest axis"),
    (["--kappa-s", "0.5", "--r-s", "1", "--center", "1e300", "1e300"],
     "error: center (1e+300, 1e+300): a map of half-side 1.1055452570977897 cannot be drawn this far"),
    # A negative number with an exponent is a number, not an option.
    (["--kappa-s", "0.5", "--r-s", "1", "--center", "0", "-1e12", "--extent", "1"],
     "error: center (0.0, -1000000000000.0): a map of half-side 1.0 cannot"),
    (["--kappa-s", "0.5", "--r-s", "1", "--unit", "$\\frac$"],
     "error: unit '$\\\\frac$': matplotlib cannot draw it in the map's labels: \\frac ^ Expected \\frac{num}{den}"),
    # Text in the axis labels, mathtext in the title, whose own dollars pair with it.
    (["--kappa-s", "0.5", "--r-s", "1", "--unit", "\\frac$"],
     "error: unit '\\\\frac$': matplotlib cannot draw it in the map's labels: = 0°, Einstein radius 0.5528 \\frac ^"),
])
def test_lens_command_refuses_a_wrong_command_line(tmp_path, args, fragment):
    png = tmp_path / "maps.png"
    r = run_module("lens", "--alpha", "1", *args, "-o", png, cwd=tmp_path)
    assert r.returncode == 2 and fragment in r.stderr, r.stderr
    assert not png.exists()


@pytest.mark.parametrize("ratio", [1e-6, 1e6])
def test_plot_lens_draws_the_ends_of_the_extent_range(tmp_path, ratio):
    lens = tarvolin.Lens(kappa_s=0.8, r_s=3.0, alpha=1.0, q=0.8)
    png = tmp_path / "end.png"
    tarvolin.plot_lens(lens, png, extent=ratio * 3.0, pixels=8, size=(200, 200))
    assert png_size(png.read_bytes()) == (200, 200)
    beyond = math.nextafter(ratio * 3.0, 0.0 if ratio < 1 else math.inf)
    with pytest.raises(ValueError, match=re.escape(f"extent {beyond!r}: the map's half-side must lie between")):
        tarvolin.plot_lens(lens, tmp_path / "beyond.png", extent=beyond, pixels=8, size=(200, 200))
    assert os.listdir(tmp_path) == ["end.png"]


def test_plot_lens_draws_up_to_the_far_centre_it_can_hold(tmp_path):
    # Pixels 2 / 8 = 0.25 apart: doubles 2^-12 apart (below 1e-3 of it) up to
    # 2^41, 2^-11 (above) from there, the box's edge |centre| + 1 deciding.
    png = tmp_path / "far.png"
    for near in (2.0**41 - 2.0, -(2.0**41 - 2.0)):
        lens = tarvolin.Lens(kappa_s=0.8, r_s=1.0, alpha=1.0, center=(near, 0.5))
        tarvolin.plot_lens(lens, png, extent=1.0, pixels=8, size=(200, 200))
        assert png_size(png.read_bytes()) == (200, 200)
    lens = tarvolin.Lens(kappa_s=0.8, r_s=1.0, alpha=1.0, center=(0.5, 2.0**41 - 1.0))
    with pytest.raises(ValueError, match=re.escape("center (0.5, 2199023255551.0): a map of half-side 1.0 cannot "
                                                   "be drawn this far from the origin: its pixels are 0.25 apart, "
                                                   "and doubles there 0.000488")):
        tarvolin.plot_lens(lens, tmp_path / "beyond.png", extent=1.0, pixels=8, size=(200, 200))
    assert os.listdir(tmp_path) == ["far.png"]


def test_plot_lens_refuses_scales_matplotlib_cannot_draw(tmp_path):
    # Below 2.2e-287 matplotlib draws an axis or a colour bar from -0.1 to
    # 0.1, whatever the values: the smallest taken is 1e-280.
    png = tmp_path / "small.png"
    lens = tarvolin.Lens(kappa_s=1e10, r_s=1e-280, alpha=1.0)
    tarvolin.plot_lens(lens, png, extent=1e-280, pixels=8, size=(200, 200))
    assert png_size(png.read_bytes()) == (200, 200)
    below = math.nextafter(1e-280, 0.0)
    with pytest.raises(ValueError, match=re.escape(f"extent {below!r}: below 1e-280, the shortest axis matplotlib "
                                                   "draws")):
        tarvolin.plot_lens(lens, tmp_path / "none.png", extent=below, pixels=8, size=(200, 200))
    # Values too small for a colour scale, found once computed.
    faint = tarvolin.Lens(kappa_s=1e-300, r_s=1.0, alpha=1.0)
    with pytest.raises(tarvolin.PlotError, match=re.escape("cannot draw the convergence map: its values (at most ")):
        tarvolin.plot_lens(faint, tmp_path / "none.png", pixels=8, size=(200, 200))
    assert os.listdir(tmp_path) == ["small.png"]


def test_plot_lens_leaves_pyplot_alone(tmp_path):
    # The user's backend (not Agg) and open figure survive the call.
    script = (
        "import matplotlib\n"
        "matplotlib.use('svg')\n"
        "import matplotlib.pyplot as plt\n"
        "mine = plt.figure()\n"
        "import tarvolin\n"
        "tarvolin.plot_lens(tarvolin.Lens(kappa_s=0.8, r_s=10.0, alpha=1.0), 'maps.png', pixels=8, size=(200, 200))\n"
        "print(matplotlib.get_backend(), plt.get_fignums(), plt.gcf() is mine)\n")
    env = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, env=env)
    assert (r.returncode, r.stdout, r.stderr) == (0, "svg [1] True\n", "")
    assert png_size((tmp_path / "maps.png").read_bytes()) == (200, 200)


@pytest.mark.parametrize("name, fault", [
    ("trail.png/", "cannot write trail.png/: a name ending in '/', '.' or '..' names a directory"),
    ("trail.png/.", "cannot write trail.png/.: a name ending in '/', '.' or '..' names a directory"),
    ("", "cannot write '': the name is empty"),
])
def test_plot_lens_refuses_a_name_of_a_directory(tmp_path, monkeypatch, name, fault):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(tarvolin.PlotError, match=f"^{re.escape(fault)}$"):
        tarvolin.plot_lens(tarvolin.Lens(kappa_s=0.8, r_s=10.0, alpha=1.0), name, pixels=8, size=(200, 200))
    assert os.listdir(tmp_path) == []


def test_plot_lens_keeps_a_write_protected_image_for_root_too(tmp_path):
    # os.access lets root write anything: the mode bits decide.
    image = tmp_path / "kept.png"
    image.write_bytes(b"read-only")
    image.chmod(0o444)
    fault = ("it is write-protected (mode 0444: no one may write it, root included)" if os.geteuid() == 0
             else "Permission denied")
    with pytest.raises(tarvolin.PlotError, match=re.escape(f"cannot write {image}: {fault}")):
        tarvolin.plot_lens(tarvolin.Lens(kappa_s=0.8, r_s=10.0, alpha=1.0), image, pixels=8, size=(200, 200))
    assert image.read_bytes() == b"read-only"
    assert os.listdir(tmp_path) == ["kept.png"]


def test_plot_lens_computes_nothing_for_a_directory_it_cannot_write():
    # A new image in a directory the user may not write: refused before the
    # lens is called once. CI runs as root, whom no permission stops: the
    # plot then runs as the user nobody.
    as_nobody = os.getuid() == 0
    directory = tempfile.mkdtemp(prefix="tarvolin-lens-plot-")
    try:
        os.chmod(directory, 0o777)
        locked = os.path.join(directory, "locked")
        os.mkdir(locked, 0o555)
        os.chmod(locked, 0o555)
        script = (
            "import sys, tarvolin\n"
            "class Counted:\n"
            "    calls = 0\n"
            "    def __init__(self, lens):\n"
            "        self.lens = lens\n"
            "    def __getattr__(self, name):\n"
            "        value = getattr(self.lens, name)\n"
            "        if name not in ('hessian', 'deflection', 'convergence', 'evaluate'):\n"
            "            return value\n"
            "        def counted(*args, **kwargs):\n"
            "            Counted.calls += 1\n"
            "            return value(*args, **kwargs)\n"
            "        return counted\n"
            "try:\n"
            "    tarvolin.plot_lens(Counted(tarvolin.Lens(kappa_s=0.8, r_s=10.0, alpha=1.0)), sys.argv[1], pixels=8,\n"
            "                       size=(200, 200))\n"
            "except tarvolin.PlotError as e:\n"
            "    print(e, Counted.calls)\n")
        image = os.path.join(locked, "new.png")
        env = dict(os.environ, MPLCONFIGDIR=os.path.join(directory, "mpl"))
        drop = (lambda: os.setuid(65534)) if as_nobody else None
        r = subprocess.run([sys.executable, "-c", script, image], capture_output=True, text=True, env=env,
                           cwd=directory, preexec_fn=drop)
        if as_nobody and "No module named" in r.stderr:
            pytest.skip("the user nobody cannot read the build tree's package")
        assert (r.returncode, r.stdout, r.stderr) == (0, f"cannot write {image}: Permission denied 0\n", "")
        assert os.listdir(locked) == []
    finally:
        shutil.rmtree(directory)


def test_another_lens_gets_its_points_as_threads_free_up():
    # The first run of points is held back until the other thread has done
    # all the rest: a thread that stalls holds up a small run of the map,
    # not its share of it (an equal static part, half here).
    from tarvolin._critical import evaluate as _shared

    points = 100003
    x = np.linspace(-3.0, 3.0, points)
    y = 0.4 * x + 0.1
    done, lock, rest_done, held = [0], threading.Lock(), threading.Event(), []

    def method(xs, ys):
        with lock:
            first = not held
            if first:
                held.append(xs.size)
        if first:
            assert rest_done.wait(60), "the other thread stopped before the rest was done"
        with lock:
            done[0] += xs.size
            if done[0] == points - held[0]:
                rest_done.set()
        return xs * ys, xs + ys

    got = _shared(method, x, y, 2)
    assert held[0] <= points // 8, f"a stalled thread held {held[0]} of {points} points"
    for g, w in zip(got, (x * y, x + y)):
        assert_bits_equal(g, w, "a point's value from its run")
    # A lens's values are those of one call, on any thread count.
    lens = tarvolin.Lens(kappa_s=0.8, r_s=3.0, alpha=1.3)
    xs, ys = x[:24600].reshape(200, 123), y[:24600].reshape(200, 123)  # runs of 2048 and a part
    for threads in (1, 3):
        for g, w in zip(_shared(lens.deflection, xs, ys, threads), lens.deflection(xs, ys)):
            assert_bits_equal(g, w, f"deflection on {threads} threads")


def test_another_lens_stops_at_ctrl_c_without_the_runs_left():
    # Ctrl-C while every thread is in its first run: the call ends at once,
    # while those runs are still going, and no other run is begun.
    import signal

    from tarvolin._critical import evaluate as _shared

    x = np.linspace(-3.0, 3.0, 100003)
    calls, lock, both, finish, late = [0], threading.Lock(), threading.Event(), threading.Event(), []

    def method(xs, ys):
        with lock:
            calls[0] += 1
            first = calls[0] == 1
        if not first:
            both.set()
        elif both.wait(20):  # both threads started, and in a run
            os.kill(os.getpid(), signal.SIGINT)
        if not finish.wait(20):
            late.append(xs.size)  # the call waited for this run: the rest need not
            finish.set()
        return xs

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            _shared(method, x, x, 2)
        assert not late, "the interrupted call waited for its runs to end"
        with lock:
            begun = calls[0]
    finally:
        finish.set()
        signal.signal(signal.SIGINT, previous)
    assert begun <= 2, f"{begun} runs begun of 32 after Ctrl-C on 2 threads"
