"""mrvk.dask on a real cluster of worker processes: each graph gets what the
single-process batch gives it, whatever the partitioning; the function under
it restores the input's edge order however the rows arrive."""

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

from support import STRING_KEYS, many_graphs  # noqa: E402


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


def test_the_partition_function_restores_edge_order_however_rows_arrive():
    frame = many_graphs(STRING_KEYS).assign(position=lambda f: np.arange(len(f)) * 3)
    arrived = frame.iloc[np.random.default_rng(2).permutation(len(frame))]
    table = mrvk_dask.partition_table(arrived, "graph", order_by="position")
    pd.testing.assert_frame_equal(table, mrvk.community_table(frame.drop(columns="position"), by="graph",
                                                              warn_self_loops=False))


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
         "and ends in a community of its own; drop them first, or pass warn_self_loops=False")
    ]
