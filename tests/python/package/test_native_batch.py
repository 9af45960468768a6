"""The engine's batch calls, mrvk._native.cluster_batch and
factorize_batch: every graph gets the numbers cluster_edges and
factorize_ids give it alone, at any thread count; malformed batches and bad
graphs are refused naming the graph; Ctrl-C stops a batch.
numpy only, so that it runs against the sanitized module too."""

import textwrap

import numpy as np
import pytest

from mrvk import _native
from support import planted_graph, run_python


def batch_of(sizes, seed=3):
    """(edges, offsets, node_counts) of planted graphs of (communities,
    size) each, with repeats and self-loops, and an edgeless graph."""
    parts = [np.array(planted_graph(seed + i, c, s, inside=4.0, across=0.5)[1], dtype=np.int32).reshape(-1, 2)
             for i, (c, s) in enumerate(sizes)]
    counts = [c * s for c, s in sizes]
    parts.append(np.empty((0, 2), dtype=np.int32))
    counts.append(3)
    offsets = np.concatenate(([0], np.cumsum([len(p) for p in parts]))).astype(np.int64)
    return np.concatenate(parts), offsets, np.array(counts, dtype=np.int32)


# Small graphs, and one of over 2^16 edges that runs on every thread by itself.
@pytest.mark.parametrize("threads", [1, 2, 8])
@pytest.mark.parametrize("sizes", [[(3, 8), (1, 1), (4, 40)] * 5, [(2, 30), (40, 500), (5, 20)]],
                         ids=["small", "with_large"])
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_each_graph_gets_its_numbers_alone_at_every_thread_count(sizes, threads, weighted):
    edges, offsets, counts = batch_of(sizes)
    # Weights that change the result, unit ones among them.
    weights = np.random.default_rng(5).choice([1.0, 0.25, 3.5, 1e-3], len(edges)) if weighted else None
    numbers = _native.cluster_batch(edges, offsets, counts, 50, threads, weights=weights)
    alone = [_native.cluster_edges(int(n), edges[offsets[g] : offsets[g + 1]], 50, 1,
                                   weights=None if weights is None else weights[offsets[g] : offsets[g + 1]])
             for g, n in enumerate(counts)]
    np.testing.assert_array_equal(numbers, np.concatenate(alone))


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_each_graph_gets_its_weighted_numbers_alone_at_every_thread_count(threads):
    edges, offsets, counts = batch_of([(2, 30), (40, 500), (5, 20), (3, 8), (1, 1)])
    weights = np.random.default_rng(4).choice([1.0, 0.25, 3.0, 1e-6, 7.5], len(edges))
    weights[offsets[3] : offsets[4]] = 1.0  # unit weights: the unweighted numbers
    numbers = _native.cluster_batch(edges, offsets, counts, 50, threads, weights=weights)
    alone = [_native.cluster_edges(int(n), edges[a:b], 50, 1, None, weights[a:b])
             for n, a, b in zip(counts, offsets, offsets[1:], strict=False)]
    np.testing.assert_array_equal(numbers, np.concatenate(alone))
    unweighted = _native.cluster_batch(edges, offsets, counts, 50, threads)
    np.testing.assert_array_equal(numbers[counts[:3].sum() : counts[:4].sum()],
                                  unweighted[counts[:3].sum() : counts[:4].sum()])
    assert not np.array_equal(numbers, unweighted)


@pytest.mark.parametrize(
    ("bad", "message"),
    [(np.nan, r"^graph 'c': edge 1 has weight nan; weights must be finite and greater than 0$"),
     (0.0, r"^graph 'c': edge 1 has weight 0\.0;"), (-np.inf, r"^graph 'c': edge 1 has weight -inf;")],
    ids=["nan", "zero", "minus_infinity"],
)
def test_a_bad_weight_is_named_by_graph_before_any_graph_runs(bad, message):
    edges, offsets, counts = batch_of([(2, 30), (3, 8), (4, 40)])
    weights = np.ones(len(edges))
    weights[offsets[2] + 1] = bad
    reports = []
    with pytest.raises(ValueError, match=message):
        _native.cluster_batch(edges, offsets, counts, 50, 4, lambda *report: reports.append(report),
                              keys=["a", "b", "c", "d"], weights=weights)
    assert reports == []
    with pytest.raises(ValueError, match=r"^weights hold 3 values for \d+ edges"):
        _native.cluster_batch(edges, offsets, counts, 50, 4, weights=np.ones(3))


@pytest.mark.parametrize("threads", [1, 8])
@pytest.mark.parametrize("layout", ["int64", "int32", "int32_strided"])
def test_each_graphs_ids_are_numbered_as_alone_at_every_thread_count(threads, layout):
    rng = np.random.default_rng(7)
    # Dense small ids, sparse ids (past 32 bits for int64), one graph of one row, one of none, dense
    # negative ids over the same table places as the first graph's, the ends of the int64 range.
    dtype, sparse = (np.int64, 2**40) if layout == "int64" else (np.int32, 2**31 - 1)
    least, most = np.iinfo(np.int64).min, np.iinfo(np.int64).max
    parts = [rng.integers(0, 50, (300, 2)), rng.integers(-sparse, sparse, (200, 2)), np.array([[5, 5]]),
             np.empty((0, 2), dtype=np.int64), rng.integers(0, 50, (100, 2)), rng.integers(-60, -10, (150, 2)),
             np.array([[least, most], [7, least]])]
    ids = np.concatenate(parts).astype(dtype)
    offsets = np.concatenate(([0], np.cumsum([len(p) for p in parts]))).astype(np.int64)
    first, second = (ids[:, 0], ids[:, 1]) if layout == "int32_strided" else (ids[:, 0].copy(), ids[:, 1].copy())
    codes, counts, nodes = _native.factorize_batch(first, second, offsets, threads=threads)
    alone = [_native.factorize_ids(ids[a:b].astype(np.int64)) for a, b in zip(offsets, offsets[1:], strict=False)]
    np.testing.assert_array_equal(codes, np.concatenate([c for c, _ in alone]))
    np.testing.assert_array_equal(counts, [len(n) for _, n in alone])
    np.testing.assert_array_equal(nodes, np.concatenate([n for _, n in alone]))


def test_an_empty_batch_gives_no_numbers():
    numbers = _native.cluster_batch(np.empty((0, 2), dtype=np.int32), np.zeros(1, dtype=np.int64),
                                    np.empty(0, dtype=np.int32), 50, 4)
    assert numbers.dtype == np.int32 and numbers.shape == (0,)


@pytest.mark.parametrize("threads", [1, 4])
def test_progress_counts_graphs_and_an_error_in_it_stops_the_batch(threads):
    edges, offsets, counts = batch_of([(3, 8), (4, 40)] * 10)
    reports = []
    _native.cluster_batch(edges, offsets, counts, 50, threads, lambda *report: reports.append(report))
    graphs = len(counts)
    assert reports[0] == ("graphs", 0, graphs) and reports[-1] == ("graphs", graphs, graphs)
    assert {phase for phase, _, _ in reports} == {"graphs"}
    assert [done for _, done, _ in reports] == sorted(done for _, done, _ in reports)

    def failing(phase, done, total):
        if done == graphs:
            raise RuntimeError("from progress")

    with pytest.raises(RuntimeError, match="from progress"):
        _native.cluster_batch(edges, offsets, counts, 50, threads, failing)


EDGES = np.array([[0, 1], [1, 2], [0, 1], [1, 3]], dtype=np.int32)


@pytest.mark.parametrize(
    ("offsets", "counts", "keys", "error", "message"),
    [
        ([0, 2, 4], [3, 3], ["a", ("b", 1)], ValueError,
         r"^graph \('b', 1\): edge 1 \(1, 3\) has a node outside \[0, 3\)$"),
        ([0, 2, 4], [3, 3], None, ValueError, r"^graph 1: edge 1"),
        ([0, 2, 4], [2**31 - 1, 4], ["huge", "b"], MemoryError,
         r"^graph 'huge' \(2147483647 nodes, 2 edges\) needs about \d+ bytes, more than the \d+ this machine"),
        ([0, 3, 2], [3, 4], None, ValueError, "offsets must run from 0 to the number of edges"),
        ([0, 3, 1, 4], [3, 4, 4], None, ValueError, "offsets must not decrease"),
        ([0, 4], [-1], None, ValueError, "node counts must not be negative"),
        ([0, 4], [4, 4], None, ValueError, "one more entry than node_counts"),
    ],
    ids=["bad_edge_by_key", "bad_edge_by_index", "too_large", "offsets_past_edges", "offsets_decrease",
         "negative_count", "counts_mismatch"],
)
def test_the_engine_names_the_graph_it_refuses(offsets, counts, keys, error, message):
    with pytest.raises(error, match=message):
        _native.cluster_batch(EDGES, np.array(offsets, dtype=np.int64), np.array(counts, dtype=np.int32), 50, 2,
                              keys=keys)


@pytest.mark.parametrize(
    ("weights", "error", "message"),
    [
        ([1.0, 2.0, 1.0, 0.0], ValueError, r"^graph 'b': edge 1 has weight 0\.0; weights must be finite and greater"),
        ([1.0, np.nan, 1.0, 1.0], ValueError, r"^graph 'a': edge 1 has weight nan"),
        ([1.0, 1.0, 1.0], ValueError, "^weights hold 3 values for 4 edges; give one weight per edge$"),
        (np.array(["1", "1", "1", "1"]), TypeError, "^weights must be a 1-D array of numbers, one per edge$"),
    ],
    ids=["zero", "nan", "too_few", "text"],
)
def test_a_weighted_batch_is_checked_before_any_graph_runs(weights, error, message):
    edges = np.array([[0, 1], [1, 2], [0, 1], [1, 2]], dtype=np.int32)
    calls = []
    with pytest.raises(error, match=message):
        _native.cluster_batch(edges, np.array([0, 2, 4], dtype=np.int64), np.array([3, 3], dtype=np.int32), 50, 2,
                              lambda *report: calls.append(report), keys=["a", "b"], weights=np.asarray(weights))
    assert calls == []  # not even the report of none done


@pytest.mark.parametrize(
    ("offsets", "message"),
    [([0, 3, 2], "offsets must run from 0 to the number of rows"), ([0, 3, 1, 4], "offsets must not decrease"),
     ([], "offsets must hold one entry a graph, plus one")],
    ids=["past_rows", "decrease", "empty"],
)
def test_factorize_batch_refuses_bad_offsets(offsets, message):
    with pytest.raises(ValueError, match=message):
        _native.factorize_batch(EDGES[:, 0].astype(np.int64), EDGES[:, 1].astype(np.int64),
                                np.array(offsets, dtype=np.int64))



# A batch of many graphs on 4 threads with a progress callable; a watcher
# thread sends SIGINT once some graphs are done. Prints whether the batch was
# stopped before its end, then whether the same batch, run again
# undisturbed, gives the one-by-one numbers.
INTERRUPTED_BATCH = textwrap.dedent(
    """
    import os, signal, threading, time
    import numpy as np
    from mrvk import _native

    rng = np.random.default_rng(4)
    graphs, n = 3000, 2000
    inside = rng.integers(0, 50, (graphs, 5 * n, 2)) + (rng.integers(0, n // 50, (graphs, 5 * n)) * 50)[..., None]
    edges = inside.reshape(-1, 2).astype(np.int32)
    offsets = np.arange(graphs + 1, dtype=np.int64) * 5 * n
    counts = np.full(graphs, n, dtype=np.int32)
    reported = []
    started = threading.Event()

    def note(phase, done, total):
        reported.append(done)
        if done > 0:
            started.set()

    def interrupt():
        started.wait()
        os.kill(os.getpid(), signal.SIGINT)

    watcher = threading.Thread(target=interrupt)
    watcher.start()
    try:
        _native.cluster_batch(edges, offsets, counts, 50, 4, note)
        print("not interrupted")
    except KeyboardInterrupt:
        print("interrupted", reported[-1] < graphs)
    watcher.join()
    few = 40
    batch = _native.cluster_batch(edges[: offsets[few]], offsets[: few + 1], counts[:few], 50, 4)
    alone = [_native.cluster_edges(n, edges[offsets[g] : offsets[g + 1]], 50, 1) for g in range(few)]
    print(np.array_equal(batch, np.concatenate(alone)))
    """
)


def test_ctrl_c_stops_a_batch_and_the_next_batch_is_right():
    run = run_python(INTERRUPTED_BATCH)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["interrupted True", "True"]
