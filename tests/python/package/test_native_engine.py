"""The package's own engine, mrvk._native, on threads: the same community
numbers as the bare engine's dict at every thread count; the bare engine
still starts no thread; Ctrl-C stops a run through mrvk in construction and
in clustering, and the next call still gives the right result; memory
running out anywhere on the route gives MemoryError."""

import functools
import os
import select
import subprocess
import sys
import textwrap
import time
import tracemalloc

import networkx as nx
import numpy as np
import pytest

import mrvk
from _mrvk_core import MRVK_Core
from mrvk import _native
from support import UNDER_ASAN, Boom, dense_core_hubs_and_repeats, planted_graph, run_python


def random_multigraph(seed, n, m):
    """Random pairs, then a sixth as many repeats of them (half flipped) and
    a twentieth as many self-loops, shuffled."""
    rng = np.random.default_rng(seed)
    pairs = rng.integers(0, n, (m, 2))
    repeats = pairs[rng.integers(0, m, m // 6)]
    repeats[::2] = repeats[::2, ::-1]
    loops = np.repeat(rng.integers(0, n, m // 20)[:, None], 2, axis=1)
    edges = np.concatenate([pairs, repeats, loops])
    return n, edges[rng.permutation(len(edges))]


def planted_array(seed, n, size, inside, across):
    """planted_graph's communities as an array, for graphs too large for
    lists of tuples."""
    rng = np.random.default_rng(seed)
    pairs = rng.integers(0, size, (inside * n, 2)) + (rng.integers(0, n // size, inside * n) * size)[:, None]
    return n, np.concatenate([pairs, rng.integers(0, n, (across * n, 2))])


def hub_of_triangles(triangles):
    """Node 0 joined by one spoke to each of many triangles: its votes see a
    label per triangle."""
    first = 1 + 3 * np.arange(triangles)
    sides = [(first, first + 1), (first + 1, first + 2), (first, first + 2), (np.zeros_like(first), first)]
    return 1 + 3 * triangles, np.concatenate([np.stack(side, axis=1) for side in sides])


GRAPHS = {
    "empty": lambda: (0, []),
    "edgeless": lambda: (3000, []),
    "one_edge_far_apart": lambda: (300_000, [(0, 299_999)]),
    "dense_core_hubs_repeats_loops": dense_core_hubs_and_repeats,
    "hub_of_2000_triangles": lambda: hub_of_triangles(2000),
    "random_multigraph": lambda: random_multigraph(3, 8000, 30_000),
    "planted_6000_repeats_loops": lambda: planted_graph(7, communities=20, size=300, inside=6),
    "planted_100000": lambda: planted_graph(8, communities=1000, size=100, inside=4, across=1),
    # Past the size from which clustering, its sweeps included, runs on threads.
    "planted_2_million_edges": lambda: planted_array(9, 2**19, size=128, inside=3, across=1),
}
MAX_ITERS = (0, 1, 50)


@functools.cache
def graph(name):
    n, edges = GRAPHS[name]()
    return n, np.asarray(edges, dtype=np.int32).reshape(-1, 2)


@functools.cache
def engine_numbers(name, max_iter):
    """The bare engine's community numbers, indexed by node."""
    n, edges = graph(name)
    result = MRVK_Core(n, edges).fit_predict(max_iter)
    numbers = np.empty(n, dtype=np.int32)
    numbers[np.fromiter(result.keys(), dtype=np.int64, count=n)] = list(result.values())
    return numbers


@pytest.mark.parametrize("threads", [1, 2, 3, 5, 8])
@pytest.mark.parametrize("name", GRAPHS)
def test_same_numbers_as_the_bare_engine_at_every_thread_count(name, threads):
    n, edges = graph(name)
    for max_iter in MAX_ITERS:
        numbers = _native.cluster_edges(n, edges, max_iter, threads)
        assert numbers.dtype == np.int32 and numbers.shape == (n,)
        different = np.flatnonzero(numbers != engine_numbers(name, max_iter))
        assert different.size == 0, f"max_iter={max_iter}: first differing nodes {different[:5].tolist()}"


@pytest.mark.parametrize(
    "edges",
    [
        lambda e: e,
        lambda e: e.tolist(),
        lambda e: e.astype(np.int16),
        lambda e: np.asfortranarray(e),
        lambda e: np.concatenate([e, e], axis=1)[:, :2],
    ],
    ids=["int32", "list", "int16", "fortran", "strided"],
)
def test_any_int32_edges_are_read_once_converted(edges):
    n, array = graph("dense_core_hubs_repeats_loops")
    assert np.array_equal(_native.cluster_edges(n, edges(array), 50, 2), engine_numbers("dense_core_hubs_repeats_loops", 50))


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((3, [(0, 3)], 50, 1), IndexError, r"edge 0 \(0, 3\) has an endpoint outside \[0, 3\)"),
        ((3, np.array([(0, 2**31)]), 50, 1), TypeError, r"\(m, 2\) array of node ids that fit in int32"),
        ((3, np.zeros((2, 3), dtype=np.int32), 50, 1), ValueError, r"\(m, 2\) array of node ids, got shape \(2, 3\)"),
        ((3, [(0, 1)], 50, 1, 5), TypeError, "progress must be None or a callable"),
        ((-1, np.empty((0, 2), dtype=np.int32), 50, 1), ValueError, "vector too long"),
    ],
    ids=["endpoint_outside", "id_past_int32", "three_columns", "progress_not_callable", "n_negative"],
)
def test_refuses_bad_arguments(args, error, message):
    with pytest.raises(error, match=message):
        _native.cluster_edges(*args)


def test_an_int32_array_is_read_in_place_and_others_converted_once():
    # numpy reports its allocations to tracemalloc; the core's are not seen.
    n, edges = 30_000, np.random.default_rng(6).integers(0, 30_000, (500_000, 2)).astype(np.int32)
    expected = _native.cluster_edges(n, edges, 0, 2)
    for array, copies in ((edges, 0), (np.asfortranarray(edges), 1), (edges.astype(np.int16), 1)):
        tracemalloc.start()
        try:
            numbers = _native.cluster_edges(n, array, 0, 2)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert np.array_equal(numbers, expected)
        assert copies * edges.nbytes <= peak < (copies + 0.5) * edges.nbytes + (1 << 20)


def test_an_error_raised_by_progress_stops_the_run_and_is_raised():
    n, edges = graph("planted_100000")
    calls = []

    def fail_at_the_second_report(phase, done, total):
        calls.append(phase)
        if len(calls) == 2:
            raise Boom(phase)

    with pytest.raises(Boom):
        _native.cluster_edges(n, edges, 50, 2, fail_at_the_second_report)
    assert len(calls) == 2
    assert np.array_equal(_native.cluster_edges(n, edges, 50, 2), engine_numbers("planted_100000", 50))


@pytest.mark.parametrize(
    "threads, error, message",
    [
        (0, ValueError, "threads must be at least 1, got 0"),
        (-2, ValueError, "threads must be at least 1, got -2"),
        (2.0, TypeError, "threads must be an int, got float"),
        (True, TypeError, "threads must be an int, got bool"),
    ],
)
@pytest.mark.parametrize(
    "call",
    [lambda threads: mrvk.labels([(0, 1)], threads=threads), lambda threads: mrvk.communities(nx.path_graph(3), threads=threads)],
    ids=["labels", "communities"],
)
def test_mrvk_refuses_a_thread_count_that_is_not_a_positive_int(call, threads, error, message):
    with pytest.raises(error, match=message):
        call(threads)


def test_mrvk_runs_on_any_thread_count_and_reports_phases_in_order():
    n, edges = graph("planted_100000")
    for threads in (np.int64(3), 10**6):
        labels = mrvk.labels(edges, n, threads=threads, warn_self_loops=False)
        assert np.array_equal(labels, engine_numbers("planted_100000", 50))
    reports = []
    _native.cluster_edges(n, edges, 50, 2, lambda *report: reports.append(report))
    phases = [phase for phase, _, _ in reports]
    assert phases[0] == "construction" and "propagation" in phases
    order = ["construction", "seed_forest", "propagation", "numbering"]
    assert [order.index(phase) for phase in phases] == sorted(order.index(phase) for phase in phases)
    assert all(0 <= done <= total for _, done, total in reports)


# -- threads of the bare engine ------------------------------------------------

# Builds and clusters a graph past the size from which the package's engine
# uses its threads, between "start" and "done", with the bare engine
# or with the package's on 4 threads. OpenBLAS, which numpy loads, starts no
# thread of its own.
ENGINE_AT_WORK = textwrap.dedent(
    """
    import random, sys
    rng = random.Random(1)
    n = 2**19
    edges = [(u, (u // 128) * 128 + rng.randrange(128)) for u in range(n) for _ in range(3)]
    edges += [(rng.randrange(n), rng.randrange(n)) for _ in range(n)]
    if ENGINE == "bare":
        from _mrvk_core import MRVK_Core
        run = lambda: MRVK_Core(n, edges).fit_predict()
    else:
        from mrvk import _native
        run = lambda: _native.cluster_edges(n, edges, 50, 4)
    print("start", flush=True)
    run()
    print("done", flush=True)
    sys.stdin.read()
    """
)


def threads_at_work(engine):
    """The threads of a process running ENGINE_AT_WORK, sampled while it works."""
    code = ENGINE_AT_WORK.replace("ENGINE", repr(engine))
    environment = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}
    with subprocess.Popen(
        [sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=environment
    ) as child:
        assert child.stdout.readline() == "start\n"
        tasks = set()
        while not select.select([child.stdout], [], [], 0)[0]:
            tasks.update(os.listdir(f"/proc/{child.pid}/task"))
            time.sleep(0.001)
        assert child.stdout.readline() == "done\n"
        child.stdin.close()
    assert child.returncode == 0
    return tasks - {str(child.pid)}


def test_the_bare_engine_starts_no_thread_where_the_packages_does():
    assert threads_at_work("bare") == set()
    assert threads_at_work("package") != set()


# -- Ctrl-C --------------------------------------------------------------------

# Runs mrvk.labels with a progress callable slipped into its engine call; a
# watcher thread sends SIGINT to this process once the run has reported
# PHASE. The SIGINT handler notes in which phase the run saw the signal: the
# phase being reported when it runs at the start of the progress callable,
# else the last one reported. Prints that phase, then whether the same call,
# run again undisturbed, gives the bare engine's numbers. Two million edges:
# each phase outlasts the signal's way in.
INTERRUPTED_RUN = textwrap.dedent(
    """
    import os, signal, threading, time
    import numpy as np
    import mrvk
    from mrvk import _native
    from _mrvk_core import MRVK_Core

    target = PHASE
    rng = np.random.default_rng(4)
    n = 200_000
    inside = rng.integers(0, 100, (10 * n, 2)) + (rng.integers(0, n // 100, 10 * n) * 100)[:, None]
    edges = np.concatenate([inside, rng.integers(0, n, (n, 2))]).astype(np.int32)
    reported = []
    seen_in = []

    def note(phase, done, total):
        reported.append(phase)

    def on_sigint(signum, frame):
        seen_in.append(frame.f_locals["phase"] if frame.f_code is note.__code__ else reported[-1])
        raise KeyboardInterrupt

    def interrupt_in_phase():
        while not first_run_over.is_set():
            if target in reported:
                os.kill(os.getpid(), signal.SIGINT)
                return
            time.sleep(0.001)

    signal.signal(signal.SIGINT, on_sigint)
    engine_call = _native.cluster_edges
    _native.cluster_edges = lambda n, edges, max_iter, threads, progress=None, weights=None, merge=False: engine_call(
        n, edges, max_iter, threads, note, weights, merge)
    first_run_over = threading.Event()
    watcher = threading.Thread(target=interrupt_in_phase)
    watcher.start()
    try:
        mrvk.labels(edges, max_iter=2**31 - 1, threads=4, warn_self_loops=False)
        print("not interrupted")
    except KeyboardInterrupt:
        print("interrupted in", *seen_in)
    first_run_over.set()
    watcher.join()
    _native.cluster_edges = engine_call
    result = MRVK_Core(n, edges).fit_predict(2**31 - 1)
    expected = np.array([result[i] for i in range(n)], dtype=np.int32)
    print(np.array_equal(mrvk.labels(edges, max_iter=2**31 - 1, threads=4, warn_self_loops=False), expected))
    """
)


@pytest.mark.parametrize("phase", ["construction", "propagation"])
def test_ctrl_c_stops_the_run_in_its_phase_and_the_next_call_is_right(phase):
    run = run_python(INTERRUPTED_RUN.replace("PHASE", repr(phase)))
    assert run.returncode == 0, run.stderr
    # Stopped within the phase, then right.
    assert run.stdout.splitlines() == [f"interrupted in {phase}", "True"]


# Ctrl-C without a progress callable: the run looks for it without taking the
# lock, through a SIGINT handler of its own placed in front of Python's. A
# watcher sends SIGINT once the main thread is in a long run; then, once
# short calls have put that handler in place, every SIGINT must still reach
# the Python handler exactly once, also after signal.signal displaced it.
SIGINT_WITHOUT_PROGRESS = textwrap.dedent(
    """
    import os, signal, threading, time
    import numpy as np
    import mrvk

    rng = np.random.default_rng(4)
    n = 200_000
    inside = rng.integers(0, 100, (10 * n, 2)) + (rng.integers(0, n // 100, 10 * n) * 100)[:, None]
    edges = np.concatenate([inside, rng.integers(0, n, (n, 2))]).astype(np.int32)
    small = rng.integers(0, 300, (1500, 2)).astype(np.int32)
    started = threading.Event()

    def interrupt_when_started():
        started.wait()
        time.sleep(0.05)
        os.kill(os.getpid(), signal.SIGINT)

    watcher = threading.Thread(target=interrupt_when_started)
    watcher.start()
    try:
        started.set()
        mrvk.labels(edges, max_iter=2**31 - 1, threads=THREADS, warn_self_loops=False)
        print("not interrupted")
    except KeyboardInterrupt:
        print("interrupted")
    watcher.join()

    seen = []
    def note(signum, frame):
        seen.append(signum)
    for handler in (signal.default_int_handler, note):
        signal.signal(signal.SIGINT, handler)
        expected = mrvk.labels(small, threads=THREADS, warn_self_loops=False)
        for _ in range(3):
            try:
                os.kill(os.getpid(), signal.SIGINT)
                time.sleep(0.01)
                print("ran on")
            except KeyboardInterrupt:
                print("interrupted")
            assert np.array_equal(mrvk.labels(small, threads=THREADS, warn_self_loops=False), expected)
    print(len(seen))
    """
)


@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_without_progress_stops_a_long_run_and_reaches_python_once(threads):
    run = run_python(SIGINT_WITHOUT_PROGRESS.replace("THREADS", str(threads)))
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["interrupted"] + ["interrupted"] * 3 + ["ran on"] * 3 + ["3"]


# Ctrl-C just as a call starts: the call asks in Python code which thread it
# runs on, and there the interpreter runs the handler of a signal that has
# come. Its KeyboardInterrupt must end the call, not be dropped with the
# signal already handled.
@pytest.mark.parametrize("entry", ["read", "cluster", "batch"])
def test_ctrl_c_handled_as_a_call_starts_ends_the_call(tmp_path, monkeypatch, entry):
    import signal
    import threading

    path = tmp_path / "edges.txt"
    path.write_text("0 1\n1 2\n2 0\n")
    edges = np.array([[0, 1], [1, 2], [2, 0]], dtype=np.int32)
    calls = {
        "read": lambda: mrvk.read_edge_list(path),
        "cluster": lambda: mrvk.labels(edges, threads=2),
        "batch": lambda: _native.cluster_batch(edges, np.array([0, 3], dtype=np.int64),
                                               np.array([3], dtype=np.int32), 50, 2),
    }
    main_thread, asked = threading.main_thread, []

    def main_thread_after_ctrl_c():
        asked.append(True)
        os.kill(os.getpid(), signal.SIGINT)  # its handler runs before this returns
        return main_thread()

    monkeypatch.setattr(threading, "main_thread", main_thread_after_ctrl_c)
    with pytest.raises(KeyboardInterrupt):
        calls[entry]()
    assert asked == [True]
    monkeypatch.undo()
    assert calls[entry]() is not None  # and the next call runs


# Short calls on one thread from a busy loop while a watcher sends SIGINT:
# the loop ends with KeyboardInterrupt, from inside a call or between two,
# and the handler ran once.
SIGINT_AMONG_SHORT_CALLS = textwrap.dedent(
    """
    import os, signal, threading, time
    import numpy as np
    import mrvk

    edges = np.random.default_rng(5).integers(0, 1000, (5000, 2)).astype(np.int32)
    handled = []
    def on_sigint(signum, frame):
        handled.append(signum)
        raise KeyboardInterrupt
    signal.signal(signal.SIGINT, on_sigint)
    calls = 0
    watcher = threading.Thread(target=lambda: (time.sleep(0.2), os.kill(os.getpid(), signal.SIGINT)))
    watcher.start()
    try:
        while calls < 100_000:
            mrvk.labels(edges, threads=1, warn_self_loops=False)
            calls += 1
        print("not interrupted")
    except KeyboardInterrupt:
        print("interrupted", len(handled))
    watcher.join()
    """
)


def test_a_signal_among_short_calls_is_seen_once():
    run = run_python(SIGINT_AMONG_SHORT_CALLS)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["interrupted 1"]


# -- calls at once, and fork ---------------------------------------------------


def test_calls_from_several_python_threads_at_once_give_each_its_own_numbers():
    from concurrent.futures import ThreadPoolExecutor

    names = ["random_multigraph", "planted_6000_repeats_loops", "planted_100000", "hub_of_2000_triangles"]
    jobs = [(name, threads) for name in names for threads in (1, 3, 8)] * 3

    def labels(job):
        name, threads = job
        n, edges = graph(name)
        return mrvk.labels(edges, n, threads=threads, warn_self_loops=False)

    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(labels, jobs))
    for (name, _), labels in zip(jobs, results):
        assert np.array_equal(labels, engine_numbers(name, 50)), name


# A call on threads, then fork(): the child has none of the parent's pool
# threads and must start its own, the parent keeps its own.
AFTER_FORK = textwrap.dedent(
    """
    import os, warnings
    import numpy as np
    import mrvk

    rng = np.random.default_rng(6)
    edges = (rng.integers(0, 100, (600_000, 2)) + (rng.integers(0, 2000, 600_000) * 100)[:, None]).astype(np.int32)
    expected = mrvk.labels(edges, threads=4, warn_self_loops=False)
    warnings.simplefilter("ignore", DeprecationWarning)  # fork() beside threads
    child = os.fork()
    if child == 0:
        same = np.array_equal(mrvk.labels(edges, threads=4, warn_self_loops=False), expected)
        os._exit(0 if same else 1)
    _, status = os.waitpid(child, 0)
    print(os.waitstatus_to_exitcode(status))
    print(np.array_equal(mrvk.labels(edges, threads=4, warn_self_loops=False), expected))
    """
)


def test_a_forked_child_runs_on_threads_of_its_own():
    run = run_python(AFTER_FORK)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["0", "True"]


# The interpreter exits while a daemon thread is in a long run on threads:
# the exit must neither hang on the worker threads nor crash.
EXIT_DURING_A_RUN = textwrap.dedent(
    """
    import threading, time
    import numpy as np
    import mrvk

    rng = np.random.default_rng(4)
    n = 200_000
    inside = rng.integers(0, 100, (10 * n, 2)) + (rng.integers(0, n // 100, 10 * n) * 100)[:, None]
    edges = np.concatenate([inside, rng.integers(0, n, (n, 2))]).astype(np.int32)
    mrvk.labels(edges[:1000], n, threads=4, warn_self_loops=False)
    runner = threading.Thread(
        target=lambda: mrvk.labels(edges, n, max_iter=2**31 - 1, threads=4, warn_self_loops=False), daemon=True)
    runner.start()
    time.sleep(0.3)
    print("exiting", flush=True)
    """
)


def test_the_interpreter_exits_while_a_daemon_thread_runs_on_threads():
    # The timeout only keeps a hang from stalling the suite.
    run = subprocess.run([sys.executable, "-c", EXIT_DURING_A_RUN], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "exiting\n"


# -- memory --------------------------------------------------------------------

# Runs mrvk.labels under address-space limits from what the process already
# holds up to the least that lets a run through, in small steps, so that
# memory runs out at every stage in turn: each run must give the right labels
# or MemoryError. Prints the phases the MemoryErrors came in, then the last
# outcome.
UNDER_MEMORY_LIMITS = textwrap.dedent(
    """
    import gc, resource
    import numpy as np
    import mrvk
    from mrvk import _native
    from _mrvk_core import MRVK_Core

    rng = np.random.default_rng(2)
    n = 500_000
    edges = rng.integers(0, n, (200_000, 2)).astype(np.int32)
    result = MRVK_Core(n, edges).fit_predict()
    expected = np.array([result[i] for i in range(n)], dtype=np.int32)
    del result
    engine_call = _native.cluster_edges
    phases = []
    _native.cluster_edges = lambda n, edges, max_iter, threads, progress=None, weights=None, merge=False: engine_call(
        n, edges, max_iter, threads, lambda phase, done, total: phases.append(phase), weights, merge)

    def run_within(room):
        phases.clear()
        held = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize"))
        resource.setrlimit(resource.RLIMIT_AS, (held + room, resource.RLIM_INFINITY))
        try:
            return np.array_equal(mrvk.labels(edges, n, threads=4, warn_self_loops=False), expected)
        except MemoryError:
            return "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            gc.collect()

    need = 1 << 20
    while run_within(need) != True:
        need *= 2
    failed_in = set()
    for step in range(31):
        outcome = run_within(need * step // 30)
        assert outcome in (True, "MemoryError"), outcome
        if outcome == "MemoryError":
            failed_in.add(phases[-1] if phases else "before")
    print(" ".join(sorted(failed_in)))
    print(outcome)
    """
)


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves terabytes of address space up front")
def test_memory_running_out_anywhere_on_the_route_raises_memory_error():
    # Large blocks straight from the system and back, and one malloc arena:
    # what a run holds is what it asked for, the same every time.
    run = run_python(UNDER_MEMORY_LIMITS, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_ARENA_MAX="1")
    assert run.returncode == 0, run.stderr
    failed_in, last = run.stdout.splitlines()
    # Memory ran out in construction and in clustering (whose last allocation
    # is the result) in some runs; the last limit left room for a whole run.
    failed_in = set(failed_in.split())
    assert "construction" in failed_in and failed_in & {"seed_forest", "propagation", "numbering"}, failed_in
    assert last == "True"

