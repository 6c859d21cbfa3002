"""Critical curves, caustics and the lens's maps: tarvolin.critical_curves,
tarvolin.caustics, tarvolin.plot_lens and python3 -m tarvolin lens.

References: the critical radii of a spherical lens from its own functions.
With the deflection a(r) along a radius and the mean convergence inside r,
a(r) / r, the Jacobian's eigenvalues are 1 - a(r) / r (tangential) and
1 - da/dr = 1 - (2 convergence(r) - a(r) / r) (radial); their roots, found by
bisection below, are the radii of the two critical circles.
"""

import math
import re

import numpy as np
import pytest

import tarvolin
from conftest import png_size, run_module, write_accurate_table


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
    r = run_module("lens", "--alpha", "1.5", "--q", "0.7", "--phi-deg", "30", "--m200", "1e15", "--c200", "4",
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
    r = run_module("lens", "--alpha", "2.5", "--kappa-s", "0.5", "--r-s", "2", "--table", table,
                   "-o", out / "none.png", cwd=tmp_path)
    assert r.returncode == 1 and r.stderr.startswith(f"ERROR: table {table}: alpha 2.5"), r.stderr
    r = run_module("lens", "--alpha", "1.5", "--kappa-s", "0.5", "--r-s", "2", "--table", out / "absent.tab",
                   "-o", out / "none.png", cwd=tmp_path)
    assert r.returncode == 1 and "cannot open table" in r.stderr, r.stderr
    assert sorted(p.name for p in out.iterdir()) == ["accurate.tab", "fast.png"]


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
])
def test_lens_command_refuses_a_wrong_command_line(tmp_path, args, fragment):
    png = tmp_path / "maps.png"
    r = run_module("lens", "--alpha", "1", *args, "-o", png, cwd=tmp_path)
    assert r.returncode == 2 and fragment in r.stderr, r.stderr
    assert not png.exists()
