"""tarvolin.Lens: the C++ gnfw_lens bit for bit (through lens_reference, which
prints what the C++ code computes), numpy broadcasting and scalars, the fast
way over an accurate table, the refusals, evaluate's one pass, threads, Ctrl-C
and copies."""

import copy
import os
import signal
import subprocess
import threading

import numpy as np
import pytest

import tarvolin
from conftest import NOT_REAL, assert_bits_equal, program, write_accurate_table

FIELDS = ["potential", "ax", "ay", "psi_xx", "psi_xy", "psi_yy", "convergence", "g1", "g2", "magnification"]


def cpp_values(params, x, y, table=None):
    """The C++ lens's ten values at each point (x, y) for the parameter tuple
    (kappa_s, r_s, alpha, q, phi, x0, y0)."""
    lines = "".join(" ".join(float(v).hex() for v in (*params, a, b)) + "\n" for a, b in zip(x, y))
    args = [program("TARVOLIN_LENS_REFERENCE_BIN")] + ([table] if table else [])
    r = subprocess.run(args, input=lines, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    rows = [[float.fromhex(w) if "0x" in w else float(w.replace("-nan", "nan")) for w in line.split()]
            for line in r.stdout.splitlines() if line.lstrip("-").startswith(("0x", "nan", "inf"))]
    return np.array(rows).T


def python_values(lens, x, y):
    ax, ay = lens.deflection(x, y)
    xx, xy, yy = lens.hessian(x, y)
    g1, g2 = lens.shear(x, y)
    return [lens.potential(x, y), ax, ay, xx, xy, yy, lens.convergence(x, y), g1, g2, lens.magnification(x, y)]


POINTS_X = np.array([0.7, -2.0, 1e-4, 40.0, 0.3, 0.0, np.nan, 1e3])
POINTS_Y = np.array([0.4, 1.0, -3e-4, -25.0, 0.0, 0.0, 1.0, 2e3])


@pytest.mark.parametrize("params", [(0.3, 1.7, 1.0, 0.6, 0.4, 0.1, -0.2), (0.8, 0.5, 2.5, 0.1, -1.0, 0.0, 0.0),
                                    (0.5, 1.0, 0.3, 1.0, 0.0, 0.0, 0.0)])
def test_accurate_is_the_cpp_lens_bit_for_bit(params):
    k, r, a, q, phi, x0, y0 = params
    lens = tarvolin.Lens(kappa_s=k, r_s=r, alpha=a, q=q, phi=phi, center=(x0, y0))
    want = cpp_values(params, POINTS_X, POINTS_Y)
    for name, got, w in zip(FIELDS, python_values(lens, POINTS_X, POINTS_Y), want):
        assert_bits_equal(got, w, name)


def test_broadcasting_and_scalars():
    lens = tarvolin.Lens(kappa_s=0.4, r_s=1.0, alpha=1.5, q=0.7, phi=0.3)
    x = np.linspace(-2, 2, 5)
    y = np.array([[0.5], [1.5], [-1.0]])
    psi = lens.potential(x, y)
    assert psi.shape == (3, 5)
    ax, ay = lens.deflection(x, y)
    assert ax.shape == ay.shape == (3, 5)
    for i in range(3):
        for j in range(5):
            assert psi[i, j] == lens.potential(x[j], y[i, 0])
            assert ax[i, j] == lens.deflection(float(x[j]), float(y[i, 0]))[0]
    v = lens.convergence(0.5, 0.5)
    assert type(v) is float
    assert all(type(c) is float for c in lens.hessian(0.5, 0.5))
    assert lens.hessian(0.5, [0.5])[0].shape == (1,)
    assert type(lens.magnification(1, 2)) is float
    # NaN for a point without a value, none raised.
    assert np.isnan(lens.potential(np.nan, 0.0))
    assert np.isnan(lens.deflection(np.inf, 0.0)[0])


def test_read_only_attributes_and_repr():
    lens = tarvolin.Lens(kappa_s=0.4, r_s=2.0, alpha=1.5, q=0.7, phi=0.3, center=(1, -1))
    assert (lens.kappa_s, lens.r_s, lens.alpha, lens.q, lens.phi, lens.center, lens.table) == \
        (0.4, 2.0, 1.5, 0.7, 0.3, (1.0, -1.0), None)
    for name in ["kappa_s", "r_s", "alpha", "q", "phi", "center", "table"]:
        with pytest.raises(AttributeError):
            setattr(lens, name, 1.0)
    assert "accurate" in repr(lens) and "alpha=1.5" in repr(lens)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(kappa_s=0.0, r_s=1.0, alpha=1.0), ValueError, "kappa_s 0: must be positive and finite"),
    (dict(kappa_s=1.0, r_s=-1.0, alpha=1.0), ValueError, "r_s -1: must be positive and finite"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=3.2), ValueError, "alpha 3.2: the slope must lie in [-1, 2.999]"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, q=1.2), ValueError, "q 1.2: the axis ratio must lie in [0.001, 1]"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, q=float("nan")), ValueError, "q nan"),
    (dict(kappa_s="1", r_s=1.0, alpha=1.0), TypeError, "kappa_s must be a real number, not str"),
    (dict(kappa_s=True, r_s=1.0, alpha=1.0), TypeError, "kappa_s must be a real number, not bool"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, q=np.array([0.5])), TypeError, "q must be a real number, not ndarray"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, center=3.0), TypeError, "center must be a pair"),
    (dict(kappa_s=1.0, r_s=1.0, alpha=1.0, table="t.tab"), TypeError, "table must be a tarvolin.Table"),
])
def test_refusals_name_the_parameter(kwargs, error, message):
    with pytest.raises(error) as e:
        tarvolin.Lens(**kwargs)
    assert message in str(e.value)


@pytest.fixture(scope="module")
def accurate_table(tmp_path_factory):
    path = os.path.join(tmp_path_factory.mktemp("lens"), "accurate.tab")
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    return path


def test_fast_way_is_the_cpp_lens_and_close_to_the_accurate(accurate_table):
    t = tarvolin.load(accurate_table)
    params = (0.7, 1.0, 1.5, 0.7, 0.4, 0.0, 0.0)
    lens = tarvolin.Lens(kappa_s=0.7, r_s=1.0, alpha=1.5, q=0.7, phi=0.4, table=t)
    assert lens.table is t and "table" in repr(lens)
    want = cpp_values(params, POINTS_X, POINTS_Y, accurate_table)
    got = python_values(lens, POINTS_X, POINTS_Y)
    for name, g, w in zip(FIELDS, got, want):
        assert_bits_equal(g, w, name)
    accurate = tarvolin.Lens(kappa_s=0.7, r_s=1.0, alpha=1.5, q=0.7, phi=0.4)
    rng = np.random.default_rng(5)
    x, y = rng.uniform(-5, 5, 500), rng.uniform(-5, 5, 500)
    fa, fb = np.array(lens.deflection(x, y)), np.array(accurate.deflection(x, y))
    assert np.max(np.hypot(*(fa - fb)) / np.hypot(*fb)) < 1e-8
    assert np.max(abs(lens.potential(x, y) / accurate.potential(x, y) - 1)) < 1e-8


def test_fast_way_refusals(accurate_table, table55):
    # A slope beyond the table's rows takes its slice from the true profile.
    t = tarvolin.load(accurate_table)
    beyond = tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=2.0, table=t)
    inside = tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=1.32, table=t)
    assert (beyond.slice_source, inside.slice_source) == ("true_profile", "table")
    assert tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=2.0).slice_source is None
    # The rule's table is refused: it would give a plausible but wrong lens.
    with pytest.raises(ValueError, match="needs an accurate table"):
        tarvolin.Lens(kappa_s=1.0, r_s=1.0, alpha=0.5, table=tarvolin.load(table55))


def test_threads_give_the_serial_values():
    lens = tarvolin.Lens(kappa_s=0.4, r_s=1.0, alpha=1.5, q=0.5)
    x = np.linspace(-3, 3, 400)
    serial = lens.potential(x, 0.7)
    out = [None, None]

    def run(k):
        out[k] = lens.potential(x, 0.7)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert_bits_equal(out[0], serial, "thread 0")
    assert_bits_equal(out[1], serial, "thread 1")


METHODS = ["potential", "deflection", "hessian", "convergence", "shear", "magnification"]


@pytest.fixture(scope="module")
def lenses(accurate_table):
    """An accurate and a fast elliptical lens."""
    return {"accurate": tarvolin.Lens(kappa_s=0.6, r_s=1.2, alpha=1.5, q=0.7, phi=0.4, center=(0.1, -0.2)),
            "fast": tarvolin.Lens(kappa_s=0.6, r_s=1.2, alpha=1.5, q=0.7, phi=0.4, center=(0.1, -0.2),
                                  table=tarvolin.load(accurate_table))}


@pytest.mark.parametrize("name, value, fragment", NOT_REAL, ids=[c[0] for c in NOT_REAL])
def test_points_that_are_not_real_numbers_are_refused(lenses, name, value, fragment):
    # The table functions' rule: nothing taken as a float that would drop a
    # mask or an imaginary part, or parse a string or a date.
    for lens in lenses.values():
        for method in [getattr(lens, m) for m in METHODS] + [lambda x, y: lens.evaluate(x, y, "potential")]:
            with pytest.raises(TypeError, match=f"^x .*{fragment}"):
                method(value, 1.0)
            with pytest.raises(TypeError, match=f"^y .*{fragment}"):
                method(1.0, value)
    grid = np.linspace(-2.0, 2.0, 5)
    for args in ((value, grid), (grid, value)):
        with pytest.raises(TypeError, match=fragment):
            tarvolin.critical_curves(lenses["accurate"], *args)


def test_evaluate_is_the_per_quantity_calls_in_one_pass(lenses):
    rng = np.random.default_rng(3)
    x, y = rng.uniform(-4, 4, (3, 40)), rng.uniform(-4, 4, (3, 40))
    x[0, 0], y[0, 0] = 0.1, -0.2  # the centre: NaN hessian
    x[1, 1] = np.nan
    for way, lens in lenses.items():
        got = lens.evaluate(x, y, "magnification", "deflection", "potential", "hessian", "shear", "convergence")
        assert list(got) == ["magnification", "deflection", "potential", "hessian", "shear", "convergence"]
        for name in METHODS:
            want = getattr(lens, name)(x, y)
            assert type(got[name]) is type(want), (way, name)
            assert_bits_equal(got[name], want, f"{way} {name}")
        # Any subset, in the order asked; a name twice is computed once.
        two = lens.evaluate(x, y, "hessian", "deflection", "hessian")
        assert list(two) == ["hessian", "deflection"]
        assert_bits_equal(two["hessian"], got["hessian"], f"{way} hessian of two")
        scalar = lens.evaluate(0.5, 1.5, "deflection", "convergence")
        assert type(scalar["convergence"]) is float and all(type(c) is float for c in scalar["deflection"])
        assert scalar["deflection"] == lens.deflection(0.5, 1.5)


@pytest.mark.parametrize("names, message", [
    (("mass",), "unknown lens quantity 'mass': the quantities are potential, deflection, hessian, "
                "convergence, shear, magnification"),
    (("potential", "Hessian"), "unknown lens quantity 'Hessian'"),
    ((["potential"],), "unknown lens quantity \\['potential'\\]"),
    ((), "evaluate needs at least one quantity: potential, deflection"),
])
def test_evaluate_refuses_unknown_quantities(lenses, names, message):
    with pytest.raises(ValueError, match=message):
        lenses["fast"].evaluate(1.0, 1.0, *names)


@pytest.mark.parametrize("threads", [1, 2, 3, 7, None])
def test_every_call_gives_the_same_bits_on_any_number_of_threads(lenses, threads):
    # Many chunks of either way (256 points a chunk the accurate way, 16384
    # the fast way), with points without a value among them.
    rng = np.random.default_rng(11)
    for way, lens in lenses.items():
        n = 1500 if way == "accurate" else 70000
        x, y = rng.uniform(-6, 6, n), rng.uniform(-6, 6, n)
        x[n // 3] = np.inf
        x[n // 2], y[n // 2] = lens.center
        serial = lens.evaluate(x, y, *METHODS, threads=1)
        got = lens.evaluate(x, y, *METHODS, threads=threads)
        for name in METHODS:
            assert_bits_equal(got[name], serial[name], f"{way} {name} on {threads} threads")
        assert_bits_equal(lens.deflection(x, y, threads=threads), serial["deflection"], f"{way} deflection")
    for threads, error in ((0, ValueError), (-2, ValueError), (1.5, TypeError), ("4", TypeError), (True, TypeError)):
        with pytest.raises(error, match="threads"):
            lenses["fast"].potential(1.0, 1.0, threads=threads)


def test_omp_num_threads_is_the_default_thread_count(lenses, monkeypatch):
    # The package's one policy: OMP_NUM_THREADS when set, for the lens's
    # calls and for critical_curves's.
    from tarvolin import _critical

    asked = []

    class Spy:
        def __init__(self, kernel):
            self.kernel = kernel

        def evaluate(self, x, y, names, outputs, threads):
            asked.append((x.size, threads))
            return self.kernel.evaluate(x, y, names, outputs, threads)

    lens = copy.copy(lenses["fast"])
    lens._kernel = Spy(lens._kernel)
    monkeypatch.setenv("OMP_NUM_THREADS", "3")
    lens.potential(np.ones(300), 1.0)
    _critical.det_jacobian(lens, np.ones(300), np.ones(300))
    tarvolin.critical_curves(lens, np.linspace(-3, 3, 20), np.linspace(-3, 3, 20))
    lens.hessian(np.ones(300), 1.0, threads=5)
    # Up to 256 points (one chunk) run on one thread without asking.
    lens.hessian(np.ones(256), 1.0)
    assert {t for n, t in asked[:-2] if n > 256} == {3} and asked[-2:] == [(300, 5), (256, 1)], asked


def test_another_lens_is_shared_among_threads_in_chunks(lenses):
    # Any object with hessian and deflection serves critical_curves; its
    # calls go to threads in chunks, each point's value as in one call.
    lens = lenses["fast"]
    sizes = []

    class Duck:
        def hessian(self, x, y):
            sizes.append(x.size)
            return lens.hessian(x, y, threads=1)

        def deflection(self, x, y):
            return lens.deflection(x, y, threads=1)

    x = np.linspace(-3.0, 3.0, 101) + 0.013
    want = tarvolin.critical_curves(lens, x, x, threads=1)
    got = tarvolin.critical_curves(Duck(), x, x, threads=3)
    assert len(got) == len(want) > 0 and max(sizes) <= 4096 < x.size**2
    for c, w in zip(got, want):
        assert_bits_equal(c, w, "critical curve of another lens")
    for c, w in zip(tarvolin.caustics(Duck(), got, threads=3), tarvolin.caustics(lens, want, threads=1)):
        assert_bits_equal(c, w, "caustic of another lens")


@pytest.mark.parametrize("names, outputs, error, message", [
    (["potential"], lambda n: [np.empty(n - 1)], ValueError, "every output must be one-dimensional and as long as x"),
    (["potential"], lambda n: [np.empty(n + 1)], ValueError, "as long as x"),
    (["potential"], lambda n: [np.empty((n, 1))], ValueError, "as long as x"),
    (["deflection"], lambda n: [np.empty(n), np.empty(n - 1)], ValueError, "as long as x"),
    (["hessian"], lambda n: [np.empty(n), np.empty(n)], ValueError, "fewer output arrays"),
    (["shear"], lambda n: [np.empty(n)] * 3, ValueError, "more output arrays"),
    (["potential", "potential"], lambda n: [np.empty(n)] * 2, ValueError, "asked for twice"),
    (["mass"], lambda n: [np.empty(n)], ValueError, "unknown lens quantity 'mass'"),
    (["potential"], lambda n: [np.empty(n, dtype=np.float32)], TypeError, "contiguous float64"),
    (["potential"], lambda n: [np.empty(2 * n)[::2]], TypeError, "contiguous float64"),
    (["potential"], lambda n: [np.zeros(n).copy().view()], None, None),
    (["potential"], lambda n: [np.frombuffer(bytearray(8 * n + 1), offset=1)], ValueError, "not aligned to 8 bytes"),
])
def test_the_kernel_checks_its_arrays(lenses, names, outputs, error, message):
    # The private kernel writes through raw pointers: an output of another
    # length would be written past its end (a crash, or another object's
    # memory), so each must be refused before anything is computed.
    n = 600
    x, y = np.linspace(-2, 2, n), np.linspace(1, 3, n)
    for lens in lenses.values():
        outs = outputs(n)
        if error is None:
            assert lens._kernel.evaluate(x, y, names, outs, 1) == n
            assert_bits_equal(outs[0], lens.potential(x, y), "the kernel's potential")
            continue
        with pytest.raises(error, match=message):
            lens._kernel.evaluate(x, y, names, outs, 1)
        for short in (x[:-1], np.empty((n, 1))):
            with pytest.raises(ValueError, match="x and y must be one-dimensional and of the same length"):
                lens._kernel.evaluate(short, y, ["potential"], [np.empty(n)], 1)
    odd = np.frombuffer(bytearray(8 * n + 1), offset=1)  # contiguous float64, off an 8-byte boundary
    with pytest.raises(ValueError, match="x is not aligned to 8 bytes"):
        lenses["fast"]._kernel.evaluate(odd, y, ["potential"], [np.empty(n)], 1)
    read_only = np.empty(n)
    read_only.flags.writeable = False
    with pytest.raises(ValueError, match="not writeable"):
        lenses["fast"]._kernel.evaluate(x, y, ["potential"], [read_only], 1)


class Interrupted(Exception):
    pass


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("way", ["accurate", "fast"])
def test_ctrl_c_stops_a_long_call(lenses, way, threads):
    # As the table functions' test: SIGINT as soon as the first values
    # appear; a kernel that lets Python see it between chunks stops before
    # the last point (without the check the accurate call ran for 10 s).
    n = 200000 if way == "accurate" else 8000000
    lens = lenses[way]
    x, y = np.linspace(-3.0, 3.0, n), np.full(n, 0.7)
    out = np.full(n, np.nan)
    returned = threading.Event()

    def interrupt_once_started():
        while np.isnan(out[0]) and not returned.wait(0.001):
            pass
        if not returned.is_set():
            os.kill(os.getpid(), signal.SIGINT)

    def handler(signum, frame):
        raise Interrupted()

    previous = signal.signal(signal.SIGINT, handler)
    sender = threading.Thread(target=interrupt_once_started)
    try:
        sender.start()
        with pytest.raises(Interrupted):
            try:
                lens._kernel.evaluate(x, y, ["potential"], [out], threads)
            finally:
                returned.set()
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert np.isnan(out[-1]), f"{way}: the call ran to its last point before it stopped"


def test_copies_need_no_table_file(tmp_path):
    path = tmp_path / "accurate.tab"
    write_accurate_table(path, 1.3, 41, 0.001, 721, 1.0193734859)
    lens = tarvolin.Lens(kappa_s=0.5, r_s=2.0, alpha=1.55, q=0.6, phi=-0.3, table=tarvolin.load(path))
    x, y = np.linspace(-5.0, 5.0, 13), np.linspace(-2.0, 4.0, 13)
    want = lens.evaluate(x, y, *METHODS)
    os.remove(path)
    copies = [copy.copy(lens), copy.deepcopy(lens), *copy.deepcopy([lens, lens])]
    for c in copies:
        assert type(c) is tarvolin.Lens and c is not lens and c.table is lens.table
        got = c.evaluate(x, y, *METHODS)
        for name in METHODS:
            assert_bits_equal(got[name], want[name], f"{name} of a copy")


def test_hessian4_is_the_hessian_in_lenstronomys_order(lenses):
    # (f_xx, f_xy, f_yx, f_yy): the hessian's bits with the mixed derivative
    # twice, as independent arrays, for scalars, arrays and broadcasting,
    # the centre's NaN included; threads= reaches the kernel.
    rng = np.random.default_rng(5)
    row = rng.uniform(-3, 3, 7)
    row[0] = 0.1
    cases = [(0.7, -1.1), (row, np.full(7, -0.2)), (row[None, :], rng.uniform(-3, 3, (3, 1)))]
    for way, lens in lenses.items():
        for x, y in cases:
            xx, xy, yy = lens.hessian(x, y)
            got = lens.hessian4(x, y, threads=2)
            assert len(got) == 4
            for g, w, name in zip(got, (xx, xy, xy, yy), ("f_xx", "f_xy", "f_yx", "f_yy")):
                assert type(g) is type(w), (way, name)
                assert_bits_equal(g, w, f"{way} {name}")
        f_xx, f_xy, f_yx, f_yy = lens.hessian4(row, row)
        f_yx[:] = 0.0
        assert_bits_equal(f_xy, lens.hessian(row, row)[1], f"{way} f_xy after f_yx was changed")
        with pytest.raises(ValueError, match="threads must be at least 1"):
            lens.hessian4(row, row, threads=0)


@pytest.mark.parametrize("name, end, beyond", [
    ("q", 0.001, np.nextafter(0.001, 0.0)), ("q", 1.0, np.nextafter(1.0, 2.0)),
    ("alpha", -1.0, np.nextafter(-1.0, -2.0)), ("alpha", 2.999, np.nextafter(2.999, 3.0)),
])
def test_the_documented_ends_of_q_and_alpha(name, end, beyond):
    # The ends the docstrings state are taken and give values; one double
    # beyond is refused, naming the parameter.
    params = dict(kappa_s=0.4, r_s=1.0, alpha=1.0, q=0.5, phi=0.2)
    lens = tarvolin.Lens(**dict(params, **{name: end}))
    assert np.isfinite(lens.deflection(0.3, -0.7)).all() and np.isfinite(lens.potential(0.3, -0.7))
    with pytest.raises(ValueError, match=f"^{name} "):
        tarvolin.Lens(**dict(params, **{name: float(beyond)}))


def test_points_off_an_8_byte_boundary_are_copied_first(lenses):
    # A float64 buffer at an odd offset is contiguous but misaligned: read as
    # doubles it is undefined behaviour (the sanitized build's test fails on
    # it); every call copies it first and gives the aligned points' values.
    n = 300
    x, y = np.linspace(-2, 2, n), np.linspace(1, 3, n)
    odd_x = np.frombuffer(bytearray(8 * n + 1), offset=1)
    odd_x[:] = x
    for lens in lenses.values():
        for got, want in zip(lens.deflection(odd_x, y), lens.deflection(x, y)):
            assert_bits_equal(got, want, "deflection at misaligned points")
    odd_x[:] = x + 3.0
    assert_bits_equal(tarvolin.kappa(odd_x, 1.2), tarvolin.kappa(x + 3.0, 1.2), "kappa at misaligned points")
