"""Many graphs in one call: community_table and communities with by= and
the command line's --by give each graph exactly what it gets alone, at any
thread count; errors name the graph; progress counts graphs. The engine's
batch call itself is tested in test_native_batch.py."""

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import mrvk
from support import STRING_KEYS, many_graphs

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


@pytest.mark.parametrize("ids", [np.int64, np.int32])
@pytest.mark.parametrize("split", [False, True], ids=["graph_after_graph", "a_graph_in_two_runs"])
def test_int_keys_whose_rows_come_graph_after_graph(split, ids):
    frame = many_graphs(INT_KEYS).astype({"u": ids, "v": ids}).sort_values("graph", kind="stable")
    frame = frame.reset_index(drop=True)
    if split:  # the first graph's first rows moved to the end: its key recurs after other keys
        head = frame.index[: int((frame["graph"] == frame["graph"].iloc[0]).sum()) // 2]
        frame = pd.concat([frame.drop(index=head), frame.loc[head]], ignore_index=True)
    table = mrvk.community_table(frame, by="graph", warn_self_loops=False)
    pd.testing.assert_frame_equal(table, one_by_one(frame))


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
        (pd.DataFrame({"graph": [5, 5, 7, 7], "u": [1.0, 2.0, 3.0, np.nan], "v": [2.0, 3.0, 4.0, 3.0]}, index=[4, 3, 2, 1]),
         ValueError, r"row 3 of the frame \(index 1\), in graph 7, lacks a node id"),
        ([(1, 2)], TypeError, "takes a pandas frame with by=, got list"),
    ],
    ids=["no_such_column", "weights_column", "missing_id", "missing_id_int_keys_in_runs", "not_a_frame"],
)
def test_bad_input_is_refused_naming_what_and_where(frame, error, message):
    with pytest.raises(error, match=message):
        mrvk.community_table(frame, by="graph")


@pytest.mark.parametrize("function", [mrvk.community_table, mrvk.communities])
def test_weights_are_refused_for_a_batch_rather_than_dropped(function):
    frame = pd.DataFrame({"graph": ["a", "a"], "u": [1, 2], "v": [2, 3], "w": [0.5, 2.0]})
    with pytest.raises(ValueError, match="weight= cannot be combined with by="):
        function(frame, by="graph", weight="w")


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
        (["--by", "tenant"], "{path}, line 1: expected a column named 'tenant' in the header, got 'graph,u,v'"),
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
