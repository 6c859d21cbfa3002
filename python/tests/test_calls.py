"""How the package's functions take their arguments and run: the accurate
profile (tarvolin.kappa and its kind) and a table's interpolation alike.
Arguments that would lose data silently are refused, a scalar is not copied
into a whole array, the values are the same bits on any number of threads,
and Ctrl-C stops a long call."""

import _thread
import os
import signal
import sys
import tracemalloc

import numpy as np
import pytest

import tarvolin
from conftest import NOT_REAL, assert_bits_equal


@pytest.fixture(scope="module")
def functions(table_fine):
    t = tarvolin.load(table_fine)
    return {"accurate kappa": tarvolin.kappa, "accurate mass": tarvolin.mass, "table kappa": t.kappa,
            "table deflection": t.deflection}


@pytest.mark.parametrize("name, value, fragment", NOT_REAL, ids=[c[0] for c in NOT_REAL])
def test_arguments_that_are_not_real_numbers_are_refused(functions, name, value, fragment):
    for f in functions.values():
        with pytest.raises(TypeError, match=f"^x .*{fragment}"):
            f(value, 1.0)
        with pytest.raises(TypeError, match=f"^alpha .*{fragment}"):
            f(1.0, value)


def test_real_arguments_of_any_kind_are_taken(functions):
    for f in functions.values():
        want = f(np.array([1.0, 2.0]), 1.0)
        for x in ([1, 2], np.array([1, 2], dtype=np.int8), np.array([1.0, 2.0], dtype=">f8"),
                  np.array([1.0, 2.0], dtype=np.float32), np.array([1.0, 2.0], dtype=object)):
            assert_bits_equal(f(x, True), want, f"{f} of {x!r}")


def test_a_scalar_is_not_copied_into_a_whole_array(functions):
    # The memory a call takes beyond its result: a broadcast scalar would add
    # a whole array (8 bytes a point) to the result's 8.
    for name, f in functions.items():
        n = 20000 if name.startswith("accurate") else 1000000
        x = np.geomspace(0.01, 100, n)
        for args in ((x, 1.25), (1.25, np.linspace(0.1, 2.0, n))):
            tracemalloc.start()
            try:
                f(*args)
                peak = tracemalloc.get_traced_memory()[1]
            finally:
                tracemalloc.stop()
            assert peak < 8 * n * 1.25, f"{name}: {peak} bytes for a result of {8 * n}"


@pytest.mark.parametrize("threads", [1, 2, 3, 7, None])
def test_the_values_are_the_same_on_any_number_of_threads(functions, threads):
    # Enough points for many chunks of either kind of kernel, with points the
    # table refuses among them.
    rng = np.random.default_rng(5)
    for name, f in functions.items():
        n = 9000 if name.startswith("accurate") else 150000
        x = np.exp(rng.uniform(np.log(0.0005), np.log(2000), n))
        alpha = rng.uniform(-0.1, 2.6, n)
        options = {} if name.startswith("accurate") else {"outside": "nan"}
        assert_bits_equal(f(x, alpha, threads=threads, **options), f(x, alpha, threads=1, **options),
                          f"{name} on {threads} threads")
    table_kappa = functions["table kappa"]
    # Refused points from index 60000 on, in every chunk: the first is the
    # one reported, whichever thread finds which first.
    x = np.full(200000, 1.0)
    x[60000::997] = 1e5
    for threads in (1, 4):
        with pytest.raises(ValueError, match="index \\(60000,\\)"):
            table_kappa(x, 1.0, threads=threads)


def test_thread_counts_that_make_no_sense_are_refused(functions):
    for f in functions.values():
        for threads, error in ((0, ValueError), (-2, ValueError), (1.5, TypeError), ("4", TypeError),
                               (True, TypeError)):
            with pytest.raises(error, match="threads"):
                f(1.0, 1.0, threads=threads)


class Interrupted(Exception):
    pass


class _Pending(int):
    """A signal number whose attribute `again` trips that signal anew (as
    _thread.interrupt_main does), for a handler to keep it pending: read
    through a property, interrupt_main is called from C, and nothing in the
    handler checks for signals after it (a call would, and would run the
    handler again at once)."""
    again = property(_thread.interrupt_main)


PENDING_SIGINT = _Pending(signal.SIGINT)


@pytest.mark.skipif(sys.version_info < (3, 11), reason="keeps Ctrl-C pending by where Python checks for signals, "
                    "seen on 3.11 (and interrupt_main takes a signal number from 3.10 on)")
@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("name", ["accurate mass", "table kappa"])
def test_ctrl_c_stops_a_long_call(functions, name, threads):
    # Ctrl-C comes as the call starts and stays pending until the kernel has
    # written a value: its handler, which Python runs wherever it checks for
    # signals, trips it again (interrupt_main) while the output is still all
    # NaN, and raises once it is not. A kernel that lets Python see signals
    # between chunks then stops after the calling thread's first chunk, long
    # before the last point (without the check the call ran to its end, 8 s
    # for 3e6 masses, and the handler raised only after it). Nothing here
    # waits for another thread or a clock. With a helper, the calling thread
    # (and so the helper it starts) is held to one core during the call, so
    # that the helper, which could otherwise run on alone while a loaded
    # machine keeps the calling thread off its core, gets no more than its
    # share of it.
    from tarvolin import _tarvolin

    if name == "accurate mass":
        n = 1000000
        x = np.geomspace(0.002, 500, n)
        call = lambda: _tarvolin.mass(x, np.array([1.5]), out, threads)  # noqa: E731
    else:
        n = 8000000
        lookup = functions["table kappa"]._shared.lookup()
        call = lambda: lookup.kappa(np.array([2.0]), np.array([1.5]), out, threads)  # noqa: E731
    out = np.full(n, np.nan)
    armed = [True]

    def handler(signum, frame):
        if not armed[0]:
            return
        if np.isnan(out).all():
            PENDING_SIGINT.again  # the kernel has not begun: Ctrl-C stays pending
            return
        armed[0] = False
        raise Interrupted()

    def checks_for_signals():  # entering a Python function runs the pending handlers
        pass

    previous = signal.signal(signal.SIGINT, handler)
    cores = os.sched_getaffinity(0)
    try:
        if threads > 1:
            os.sched_setaffinity(0, {min(cores)})
        with pytest.raises(Interrupted):
            os.kill(os.getpid(), signal.SIGINT)
            call()
    finally:
        os.sched_setaffinity(0, cores)
        armed[0] = False
        checks_for_signals()
        signal.signal(signal.SIGINT, previous)
    assert np.isnan(out[-1]), f"{name}: the call ran to its last point before it stopped"
