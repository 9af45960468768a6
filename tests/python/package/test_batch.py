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
from support import STRING_KEYS, many_graphs, weighted_graphs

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
    with pytest.warns(mrvk.SelfLoopWarning, match="^2 self-loops .*; in 2 graphs, the first 'a'; drop them") as caught:
        mrvk.community_table(frame, by="graph")
    assert len(caught) == 1
    with pytest.warns(mrvk.SelfLoopWarning, match="^1 self-loop .*; in graph 'b'; drop them"):
        mrvk.communities(frame.drop(index=1), by="graph", weight=None)


@pytest.mark.parametrize(
    ("frame", "error", "message"),
    [
        (pd.DataFrame({"g": [1], "u": [1], "v": [2]}), ValueError, r"by='graph' is not a column of the frame \(g, u, v\)"),
        (pd.DataFrame({"graph": [1], "u": [1], "v": [2], "w": [0.5]}), ValueError,
         r"got 4 columns \(graph, u, v, w\).*or name the weight column, weight='w'$"),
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


def weighted_one_by_one(frame, by="graph"):
    tables = [
        mrvk.community_table(group.drop(columns=[by]), weight="w", warn_self_loops=False).assign(**{by: key})
        for key, group in frame.groupby(by, sort=False)
    ]
    return pd.concat(tables, ignore_index=True)[[by, "node", "community"]]


@pytest.mark.parametrize("threads", [1, 8])
@pytest.mark.parametrize(("columns", "weight"), [(["graph", "u", "v", "w"], "w"), (["u", "graph", "v", "w"], True),
                                                 (["w", "u", "v", "graph"], "w")],
                         ids=["named", "true_after_the_ends", "named_first"])
def test_each_weighted_graph_gets_what_its_own_weighted_call_gives(columns, weight, threads):
    frame = weighted_graphs()
    table = mrvk.community_table(frame[columns], by="graph", weight=weight, threads=threads, warn_self_loops=False)
    expected = weighted_one_by_one(frame)
    pd.testing.assert_frame_equal(table, expected)
    unweighted = mrvk.community_table(frame.drop(columns="w"), by="graph", warn_self_loops=False)
    assert not table.equals(unweighted)
    groups = mrvk.communities(frame[columns], by="graph", weight=weight, threads=threads, warn_self_loops=False)
    assert groups == {key: mrvk.communities(group[["u", "v", "w"]], weight="w", warn_self_loops=False)
                      for key, group in frame.groupby("graph", sort=False)}


@pytest.mark.parametrize(
    ("weights", "error", "message"),
    [
        ({13: np.nan}, ValueError, r"row 13 of the frame \(index 113\), in graph 'g1' has weight nan; weights must be "
                                   r"finite and greater than 0$"),
        ({13: 0.0, 40: -1.0}, ValueError, r"row 13 of the frame \(index 113\), in graph 'g1' has weight 0\.0;"),
        ({20: "x", 13: 2}, TypeError, r"row 20 of the frame \(index 120\), in graph 'g0' has weight 'x'; weights must"),
        ({22: 1.0, 11: np.inf}, ValueError, r"row 11 of the frame \(index 111\), in graph 'g1' has weight inf"),
    ],
    ids=["nan", "zero_first_of_two", "text", "infinity_past_a_keyless_row"],
)
def test_a_bad_weight_is_named_by_row_and_graph(weights, error, message):
    frame = weighted_graphs().head(50).astype({"w": object})
    frame.index += 100
    frame["graph"] = ["g0", "g1"] * 25
    frame.loc[110, "graph"] = None  # keyless: its bad weight is dropped with it
    frame.loc[110, "w"] = -5.0
    for row, value in weights.items():
        frame.loc[100 + row, "w"] = value
    with pytest.raises(error, match="^mrvk.community_table: " + message):
        mrvk.community_table(frame, by="graph", weight="w")


@pytest.mark.parametrize(
    ("weight", "error", "message"),
    [
        ("weight", ValueError, r"no column 'weight' for weight=, besides the graph key: u, v, w$"),
        ("graph", ValueError, r"no column 'graph' for weight="),
        ([1.0, 2.0], TypeError, r"with by=, weight= names the frame's weight column or is True, got list"),
    ],
    ids=["no_such_column", "the_key_column", "an_array"],
)
def test_weight_with_by_names_a_column(weight, error, message):
    frame = pd.DataFrame({"graph": ["a", "a"], "u": [1, 2], "v": [2, 3], "w": [0.5, 2.0]})
    with pytest.raises(error, match=message):
        mrvk.community_table(frame, by="graph", weight=weight)
    with pytest.raises(ValueError, match=r"weight=True with by='graph' reads the column after the ends of each edge; "
                                         r"besides the graph key the frame has 2 \(u, v\)"):
        mrvk.communities(frame[["graph", "u", "v"]], by="graph", weight=True)


def test_each_graph_keeps_its_own_id_objects():
    """1 and True are equal, and one node within a graph as alone; across
    graphs each keeps the objects of its own rows."""
    frame = pd.DataFrame({"graph": ["a", "a", "b", "b", "c", "c"], "u": [1, 2, True, 1.0, 0, False],
                          "v": [2, 3, False, True, "x", "x"]})
    table = mrvk.community_table(frame, by="graph", warn_self_loops=False)
    nodes = table.groupby("graph", sort=False)["node"].agg(list)
    for key, group in frame.groupby("graph", sort=False):
        alone = mrvk.community_table(group[["u", "v"]], warn_self_loops=False)["node"].tolist()
        assert [(type(n), n) for n in nodes[key]] == [(type(n), n) for n in alone]
    assert [type(n) for n in nodes["b"]] == [bool, bool]
    assert set(map(type, mrvk.communities(frame, by="graph", warn_self_loops=False)["b"][0])) == {bool}


@pytest.mark.parametrize("weight", [None, "w"])
def test_by_a_list_of_columns_keys_each_graph_by_their_values(weight):
    frame = weighted_graphs()
    frame["day"] = np.random.default_rng(6).choice([1, 2, None], len(frame))
    frame = frame[["graph", "day", "u", "v", "w"] if weight else ["graph", "day", "u", "v"]]
    table = mrvk.community_table(frame, by=["graph", "day"], weight=weight, warn_self_loops=False)
    expected = [
        mrvk.community_table(group.drop(columns=["graph", "day"]), weight=weight, warn_self_loops=False)
        .assign(graph=key[0], day=key[1])
        for key, group in frame.groupby(["graph", "day"], sort=False)
    ]
    pd.testing.assert_frame_equal(table, pd.concat(expected, ignore_index=True)[["graph", "day", "node", "community"]],
                                  check_dtype=False)
    groups = mrvk.communities(frame, by=["graph", "day"], weight=weight, warn_self_loops=False)
    assert list(groups) == [key for key, _ in frame.groupby(["graph", "day"], sort=False)]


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
