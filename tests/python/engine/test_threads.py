"""Concurrency under load: eight threads call fit_predict at once, round after
round, with various max_iter, on objects they share and on objects of their
own. Every result must equal the single-threaded one, key order included."""

import threading

import pytest

from _mrvk_core import MRVK_Core
from support import planted_graph

THREADS = 8
ROUNDS = 25
MAX_ITERS = (50, 0, 1, 3, -1, 8, 2**31 - 1)


# Dense communities, with repeated pairs and self-loops: enough work per call
# for the threads to overlap.
GRAPHS = [planted_graph(seed, communities=20, size=150, inside=5) for seed in range(3)]


@pytest.fixture(scope="module")
def expected():
    """Single-threaded results, by (graph, max_iter)."""
    return {
        (g, max_iter): list(MRVK_Core(*GRAPHS[g]).fit_predict(max_iter).items())
        for g in range(len(GRAPHS))
        for max_iter in MAX_ITERS
    }


def run_in_threads(call, expected):
    """Runs `call(graph, max_iter)` on all threads at once for ROUNDS rounds,
    each thread and round on its own choice of graph and max_iter; returns
    the calls whose result differed or that raised."""
    start = threading.Barrier(THREADS)
    failures = []

    def worker(thread):
        start.wait()
        for r in range(ROUNDS):
            g, max_iter = (thread + r) % len(GRAPHS), MAX_ITERS[(thread * 3 + r) % len(MAX_ITERS)]
            try:
                got = list(call(g, max_iter).items())
            except Exception as e:  # noqa: BLE001 - reported below
                got = e
            if got != expected[g, max_iter]:
                failures.append((thread, r, g, max_iter, repr(got)[:200]))

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def test_threads_sharing_objects(expected):
    shared = [MRVK_Core(*graph) for graph in GRAPHS]
    assert run_in_threads(lambda g, max_iter: shared[g].fit_predict(max_iter), expected) == []


def test_threads_with_objects_of_their_own(expected):
    assert run_in_threads(lambda g, max_iter: MRVK_Core(*GRAPHS[g]).fit_predict(max_iter), expected) == []
