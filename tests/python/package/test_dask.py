"""mrvk.dask on a real cluster of worker processes: each graph gets what the
single-process batch gives it, whatever the partitioning; the function under
it restores the input's edge order however the rows arrive."""

import re
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import mrvk

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
mrvk_dask = pytest.importorskip("mrvk.dask")

from support import STRING_KEYS, many_graphs, weighted_graphs  # noqa: E402


@pytest.fixture(scope="module")
def client():
    """Two worker processes of one thread each, started once for the module."""
    with (
        distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster,
        distributed.Client(cluster) as client,
    ):
        yield client


def frame_of_graphs():
    """28 graphs under string keys, their rows interleaved, with ids that
    recur across graphs."""
    parts = [many_graphs(STRING_KEYS, seed=s).assign(graph=lambda f, s=s: f"s{s}-" + f["graph"]) for s in range(4)]
    frame = pd.concat(parts, ignore_index=True)
    return frame.iloc[np.random.default_rng(1).permutation(len(frame))].reset_index(drop=True)


def by_graph(table):
    """Rows graph after graph in key order, each graph's rows in its order."""
    return table.sort_values("graph", kind="stable").reset_index(drop=True)


@pytest.mark.parametrize(("partitions", "shuffled_into"), [(1, None), (3, 2), (7, 5)])
def test_each_graph_gets_the_single_process_result_whatever_the_partitioning(client, partitions, shuffled_into):
    frame = frame_of_graphs()
    expected = mrvk.community_table(frame, by="graph", warn_self_loops=False)
    table = mrvk_dask.community_table(dd.from_pandas(frame, npartitions=partitions), by="graph",
                                      npartitions=shuffled_into)
    assert list(table.columns) == ["graph", "node", "community"]
    result = table.compute()
    assert table.npartitions == (shuffled_into or partitions)
    pd.testing.assert_frame_equal(by_graph(result), by_graph(expected), check_dtype=False)
    assert result.dtypes.to_dict() == table.dtypes.to_dict()


@pytest.mark.parametrize("sorted_by_graph", [True, False], ids=["known_divisions", "unknown_divisions"])
def test_a_frame_indexed_by_graph_is_shuffled_only_when_its_divisions_are_unknown(client, sorted_by_graph):
    frame = frame_of_graphs().set_index("graph")
    edges = dd.from_pandas(frame, npartitions=4, sort=sorted_by_graph)
    table = mrvk_dask.community_table(edges, by="graph")
    shuffles = [key for key in dict(table.__dask_graph__()) if "shuffle" in str(key)]
    assert bool(shuffles) != sorted_by_graph
    # The rows as the dask frame holds them (sorted by graph or not) are the input.
    expected = mrvk.community_table(edges.compute().reset_index(), by="graph", warn_self_loops=False)
    pd.testing.assert_frame_equal(by_graph(table.compute()), by_graph(expected), check_dtype=False)


def test_a_frame_said_to_hold_each_graph_in_one_partition_is_not_shuffled(client):
    groups = [group for _, group in frame_of_graphs().groupby("graph", sort=False)]
    chunks = [pd.concat(groups[i::3]) for i in range(3)]  # whole graphs, keys in no order
    edges = dd.from_delayed([dask.delayed(chunk) for chunk in chunks], meta=chunks[0].iloc[:0])
    table = mrvk_dask.community_table(edges, by="graph", partitioned=True, warn_self_loops=False)
    assert not [key for key in dict(table.__dask_graph__()) if "shuffle" in str(key)]
    expected = mrvk.community_table(pd.concat(chunks), by="graph", warn_self_loops=False)
    pd.testing.assert_frame_equal(by_graph(table.compute()), by_graph(expected), check_dtype=False)


@pytest.mark.parametrize("weight", [None, "w"])
def test_the_partition_function_restores_edge_order_however_rows_arrive(weight):
    frame = weighted_graphs().dropna(subset=["graph"]).assign(position=lambda f: np.arange(len(f)) * 3)
    frame = frame if weight else frame.drop(columns="w")
    arrived = frame.iloc[np.random.default_rng(2).permutation(len(frame))]
    table = mrvk_dask.partition_table(arrived, "graph", order_by="position", weight=weight)
    pd.testing.assert_frame_equal(table, mrvk.community_table(frame.drop(columns="position"), by="graph",
                                                              weight=weight, warn_self_loops=False))
    arrived.loc[arrived.index[4], "u"] = None  # named by its position, not its place among the rows that arrived
    with pytest.raises(ValueError, match=rf"^mrvk.dask.partition_table: row {arrived['position'].iloc[4]} of"):
        mrvk_dask.partition_table(arrived, "graph", order_by="position", weight=weight)


def test_refuses_a_frame_without_its_three_columns(client):
    edges = dd.from_pandas(pd.DataFrame({"graph": [1], "u": [1], "v": [2], "w": [1.0]}), npartitions=1)
    with pytest.raises(ValueError, match=r"three columns, the graph key 'graph' and the ends of each edge \(or two"):
        mrvk_dask.community_table(edges)
    with pytest.raises(TypeError, match="takes a dask.dataframe, got DataFrame"):
        mrvk_dask.community_table(pd.DataFrame({"graph": [1], "u": [1], "v": [2]}))


def test_a_workers_warnings_reach_the_client(client):
    """The self-loop warning of a task on a worker process is warned of on
    the client too (it arrives as an event, after the result perhaps)."""
    frame = pd.DataFrame({"graph": ["a", "a", "b"], "u": [1, 2, 5], "v": [2, 3, 5]})
    edges = dd.from_pandas(frame, npartitions=1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        mrvk_dask.community_table(edges, warn_self_loops=False).compute()
        mrvk_dask.community_table(edges).compute()
        deadline = time.monotonic() + 30
        while not caught and time.monotonic() < deadline:
            time.sleep(0.05)
    assert [(w.category, str(w.message)) for w in caught] == [
        (mrvk.SelfLoopWarning, "1 self-loop among the edges: a node with a self-loop nearly always keeps its own label "
         "and ends in a community of its own; in graph 'b'; drop them first, or pass warn_self_loops=False")
    ]


def local(scheduler):
    """Dask's settings for a local scheduler, whose shuffle is made of tasks
    even while the module's cluster is up."""
    return dask.config.set({"scheduler": scheduler, "num_workers": 4, "dataframe.shuffle.method": "tasks"})


@pytest.fixture(params=["cluster", "threads"])
def scheduler(request):
    """Where a test's graph runs: the module's cluster of worker processes,
    or the local threads scheduler (4 threads, tasks sharing one process)."""
    if request.param == "cluster":
        request.getfixturevalue("client")
        yield
    else:
        with local("threads"):
            yield


@pytest.mark.parametrize(("columns", "weight"), [(["graph", "u", "v", "w"], "w"), (["u", "v", "w", "graph"], True)],
                         ids=["named", "true"])
def test_each_weighted_graph_gets_its_own_weighted_call(scheduler, columns, weight):
    frame = weighted_graphs()[columns]
    table = mrvk_dask.community_table(dd.from_pandas(frame, npartitions=3), by="graph", weight=weight,
                                      warn_self_loops=False).compute()
    expected = pd.concat(
        [mrvk.community_table(group[["u", "v", "w"]], weight="w", warn_self_loops=False).assign(graph=key)
         for key, group in frame.groupby("graph", sort=False)], ignore_index=True)[["graph", "node", "community"]]
    pd.testing.assert_frame_equal(by_graph(table), by_graph(expected), check_dtype=False)


def test_integer_keys_with_text_ids_and_a_list_of_key_columns(scheduler):
    frame = frame_of_graphs()
    frame["day"] = frame["graph"].str[1].astype(int)
    frame["graph"] = frame["graph"].str[-1].astype(int)
    frame[["u", "v"]] = "n" + frame[["u", "v"]].astype(str)
    for by, columns in (("graph", ["graph", "u", "v"]), (["day", "graph"], ["u", "day", "v", "graph"])):
        edges = dd.from_pandas(frame[columns], npartitions=4)
        table = mrvk_dask.community_table(edges, by=by, warn_self_loops=False).compute()
        expected = mrvk.community_table(frame[columns], by=by, warn_self_loops=False)
        order = ["day", "graph"] if isinstance(by, list) else ["graph"]
        pd.testing.assert_frame_equal(table.sort_values(order, kind="stable").reset_index(drop=True),
                                      expected.sort_values(order, kind="stable").reset_index(drop=True),
                                      check_dtype=False)


@pytest.mark.parametrize("text_columns", [True, False], ids=["stored_as_text", "stored_as_objects"])
def test_keys_of_mixed_types_are_what_the_computed_frame_gives(text_columns):
    frame = pd.DataFrame({"graph": pd.Series([1, "1", 1, "1", 2, 2], dtype=object), "u": [1, 2, 3, 4, 5, 6],
                          "v": [2, 3, 4, 1, 6, 5]})
    with pytest.raises(TypeError, match=r"the graph keys mix kinds of value \(1 and '1'\).*one type"):
        mrvk.community_table(frame, by="graph")
    with dask.config.set({"dataframe.convert-string": text_columns}), local("sync"):
        edges = dd.from_pandas(frame, npartitions=2)
        table = mrvk_dask.community_table(edges, by="graph")
        if text_columns:  # Dask holds "1" twice: one graph, as in the computed frame
            expected = mrvk.community_table(edges.compute(), by="graph")
            pd.testing.assert_frame_equal(by_graph(table.compute()), by_graph(expected),
                                          check_dtype=False)
            assert sorted(expected["graph"].unique()) == ["1", "2"]
        else:
            with pytest.raises(TypeError, match=r"the graph keys mix kinds of value"):
                table.compute()


@pytest.mark.parametrize("route", ["shuffled", "partitioned", "indexed_known_divisions"])
@pytest.mark.parametrize(("column", "value", "error", "message"),
                         [("u", None, ValueError, "lacks a node id"), ("w", -2.0, ValueError, "has weight -2.0"),
                          ("w", "x", TypeError, "has weight 'x'")], ids=["missing_id", "negative_weight", "text_weight"])
def test_errors_name_the_row_of_the_users_frame(route, column, value, error, message):
    frame = weighted_graphs().dropna(subset=["graph"]).reset_index(drop=True)
    frame = frame.sort_values("graph", kind="stable").reset_index(drop=True).astype({column: object})
    row = len(frame) - 5
    frame.loc[row, column] = value
    # Objects kept as objects: Dask's default would store the column as text,
    # and text weights are refused wherever they stand.
    with dask.config.set({"dataframe.convert-string": False}):
        if route == "indexed_known_divisions":
            edges = dd.from_pandas(frame.set_index("graph"), npartitions=4, sort=True)
        else:
            edges = dd.from_pandas(frame, npartitions=4, sort=False)
        table = mrvk_dask.community_table(edges, by="graph", weight="w", partitioned=route == "partitioned",
                                          warn_self_loops=False)
        key = frame.loc[row, "graph"]
        index = key if route == "indexed_known_divisions" else row
        with local("sync"), pytest.raises(error, match=rf"row {row} of the frame \(index {index!r}\), in graph {key!r},? "
                                                       rf"{message}"):
            table.compute()


def test_warnings_of_threaded_tasks_come_once_with_their_counts_and_keys(scheduler):
    """Self-loops in 40 graphs over 8 partitions: the tasks' warnings add
    up to the true count, each naming a graph that holds them."""
    frame = pd.DataFrame({"graph": np.repeat(np.arange(40), 10), "u": np.tile(np.arange(10), 40),
                          "v": np.tile([1, 2, 3, 4, 5, 6, 7, 8, 9, 9], 40)})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        mrvk_dask.community_table(dd.from_pandas(frame, npartitions=8), by="graph").compute()
        deadline = time.monotonic() + 30
        while sum(self_loops(w) for w in caught) < 40 and time.monotonic() < deadline:
            time.sleep(0.05)
    assert all(w.category is mrvk.SelfLoopWarning for w in caught)
    assert sum(self_loops(w) for w in caught) == 40
    assert all(re.search(r"; in (graph \d+|\d+ graphs, the first \d+); drop them", str(w.message)) for w in caught)


def self_loops(warning):
    return int(str(warning.message).split(" ", 1)[0])
