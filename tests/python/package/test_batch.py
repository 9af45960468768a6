"""Many graphs in one call: community_table and communities with by=, the
engine's cluster_batch under them and the command line's --by give each
graph exactly what it gets alone, at any thread count; errors name the
graph; progress counts graphs; Ctrl-C stops a batch."""

import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

import mrvk
from mrvk import _native
from support import STRING_KEYS, many_graphs, run_python

def one_by_one(frame, by="graph"):
    """The reference: each graph clustered alone, graphs in order of first
    appearance of their key."""
    tables = [
        mrvk.community_table(group.drop(columns=[by]), warn_self_loops=False).assign(**{by: key})
        for key, group in frame.groupby(by, sort=False)
    ]
    return pd.concat(tables, ignore_index=True)[[by, "node", "community"]]


INT_KEYS = [40, -3, 2**40, 0, 7, 11, 12]


@pytest.mark.parametrize("keys", [STRING_KEYS, INT_KEYS], ids=["string_keys", "int_keys"])
@pytest.mark.parametrize("threads", [1, 2, 8])
def test_each_graph_gets_what_it_gets_alone_at_every_thread_count(keys, threads):
    frame = many_graphs(keys, large=threads == 8)
    table = mrvk.community_table(frame, by="graph", threads=threads, warn_self_loops=False)
    pd.testing.assert_frame_equal(table, one_by_one(frame))
    assert table["graph"].unique().tolist() == pd.unique(frame["graph"]).tolist()


def test_string_ids_and_communities_as_a_dict_of_sets():
    frame = many_graphs(STRING_KEYS)
    frame[["u", "v"]] = "n" + frame[["u", "v"]].astype(str)
    expected = {key: mrvk.communities(group[["u", "v"]], warn_self_loops=False)
                for key, group in frame.groupby("graph", sort=False)}
    result = mrvk.communities(frame, by="graph", warn_self_loops=False)
    assert list(result) == list(expected)
    assert result == expected


def test_rows_without_a_graph_key_are_dropped_as_groupby_drops_them():
    frame = many_graphs(STRING_KEYS)
    frame.loc[::5, "graph"] = None
    table = mrvk.community_table(frame, by="graph", warn_self_loops=False)
    pd.testing.assert_frame_equal(table, one_by_one(frame))


def test_a_batch_warns_of_its_self_loops_once():
    frame = pd.DataFrame({"graph": ["a", "a", "b", "c"], "u": [1, 2, 5, 6], "v": [2, 2, 5, 7]})
    with pytest.warns(mrvk.SelfLoopWarning, match="^2 self-loops"):
        mrvk.community_table(frame, by="graph")


@pytest.mark.parametrize(
    ("frame", "error", "message"),
    [
        (pd.DataFrame({"g": [1], "u": [1], "v": [2]}), ValueError, r"by='graph' is not a column of the frame \(g, u, v\)"),
        (pd.DataFrame({"graph": [1], "u": [1], "v": [2], "w": [0.5]}), ValueError, r"three columns.*got 4"),
        (pd.DataFrame({"graph": ["a", "b", "b"], "u": ["x", "y", None], "v": ["y", "z", "x"]}, index=[10, 11, 12]),
         ValueError, r"row 2 of the frame \(index 12\), in graph 'b', lacks a node id"),
        ([(1, 2)], TypeError, "takes a pandas frame with by=, got list"),
    ],
    ids=["no_such_column", "weights_column", "missing_id", "not_a_frame"],
)
def test_bad_input_is_refused_naming_what_and_where(frame, error, message):
    with pytest.raises(error, match=message):
        mrvk.community_table(frame, by="graph")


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


@pytest.mark.parametrize("threads", [1, 4])
def test_progress_counts_graphs_from_none_to_all_and_an_error_in_it_stops_the_batch(threads):
    frame = many_graphs(STRING_KEYS)
    reports = []
    from mrvk._batch import cluster_groups

    cluster_groups(frame, "graph", 50, threads, False, "test", lambda *report: reports.append(report))
    graphs = frame["graph"].nunique()
    assert reports[0] == ("graphs", 0, graphs) and reports[-1] == ("graphs", graphs, graphs)
    assert {phase for phase, _, _ in reports} == {"graphs"}
    assert [done for _, done, _ in reports] == sorted(done for _, done, _ in reports)

    def failing(phase, done, total):
        if done == graphs:
            raise RuntimeError("from progress")

    with pytest.raises(RuntimeError, match="from progress"):
        cluster_groups(frame, "graph", 50, threads, False, "test", failing)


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


def test_the_command_line_clusters_each_graph_of_a_csv(tmp_path):
    frame = many_graphs(STRING_KEYS).assign(weight=1.5)
    frame["u"] = "n" + frame["u"].astype(str)
    path = tmp_path / "graphs.csv"
    frame[["u", "graph", "v", "weight"]].to_csv(path, index=False)
    run = subprocess.run([sys.executable, "-m", "mrvk", str(path), "--by", "graph", "--quiet"], capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    expected = one_by_one(frame[["graph", "u", "v"]])
    assert run.stdout == expected.astype(str).to_csv(index=False, lineterminator="\n")


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (["--by", "tenant"], "{path}: no column 'tenant' for --by (columns: graph, u, v)"),
        (["--by", "graph", "--format", "communities"], "--by writes csv or tsv, not --format communities"),
    ],
    ids=["no_such_column", "communities_format"],
)
def test_the_command_line_refuses_a_bad_by_in_one_line(tmp_path, arguments, message):
    path = tmp_path / "graphs.csv"
    many_graphs(STRING_KEYS).to_csv(path, index=False)
    run = subprocess.run([sys.executable, "-m", "mrvk", str(path), *arguments], capture_output=True, text=True)
    assert run.returncode == 2
    assert run.stderr.splitlines() == ["python -m mrvk: error: " + message.format(path=path)]
