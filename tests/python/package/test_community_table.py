"""Edge tables of the user's own ids: mrvk.community_table and
mrvk.communities number them in order of first appearance, agree with the
command line and with mrvk.labels on the renumbered edges, and give the ids
back as they came; what they cannot read is refused in mrvk's words."""

import csv
import subprocess
import sys

import networkx as nx
import numpy as np
import pandas as pd
import pytest

import mrvk
import mrvk._ids
from support import planted_graph


def planted_numbers():
    """Four groups of 40 nodes, numbered 0..159, without self-loops; a node
    first appears at a random place."""
    n, edges = planted_graph(seed=3, communities=4, size=40, inside=3.0, across=0.3)
    order = np.random.default_rng(4).permutation(n)
    return np.array([(order[u], order[v]) for u, v in edges if u != v], dtype=np.int64)


NUMBERS = planted_numbers()
RNG = np.random.default_rng(11)
SPARSE_IDS = RNG.choice(2**41, size=160, replace=False) - 2**40  # negative and past 32 bits
MIXED_IDS = np.array([int(i) if i % 2 else f"n{i}" for i in range(160)], dtype=object)


def frame_of(ids):
    return pd.DataFrame({"source": ids[NUMBERS[:, 0]], "target": ids[NUMBERS[:, 1]]})


# Each kind of table: (the user's id of node number i, the table made of NUMBERS).
TABLES = {
    "frame_of_strings": (np.array([f"user-{i}" for i in range(160)]), frame_of),
    "frame_of_sparse_int64": (SPARSE_IDS, frame_of),
    "frame_categorical_and_mixed": (
        MIXED_IDS,
        lambda ids: frame_of(ids).assign(source=lambda f: f["source"].astype("category")),
    ),
    "array_sparse_int64": (SPARSE_IDS, lambda ids: ids[NUMBERS]),
    "array_uint64_past_int64": (
        np.uint64(2**63) + np.arange(160, dtype=np.uint64) * np.uint64(2**50),
        lambda ids: ids[NUMBERS],
    ),
    "array_of_strings": (np.array([f"s{i}" for i in range(160)]), lambda ids: ids[NUMBERS]),
    "list_of_pairs_of_strings": (
        np.array([f"p{i}" for i in range(160)], dtype=object),
        lambda ids: [tuple(pair) for pair in ids[NUMBERS].tolist()],
    ),
    "generator_of_int_pairs": (SPARSE_IDS, lambda ids: ((int(u), int(v)) for u, v in ids[NUMBERS])),
}
# Ids without a text form of their own: not for the command line.
HASHABLE_IDS = [(i % 3, f"t{i}") for i in range(160)]


def first_appearance(pairs):
    """The ids in order of first appearance, and the pairs renumbered."""
    index = {}
    codes = [(index.setdefault(u, len(index)), index.setdefault(v, len(index))) for u, v in pairs]
    return list(index), codes


def expected_table(ids):
    nodes, codes = first_appearance(ids[NUMBERS].tolist())
    return nodes, mrvk.labels(codes, len(nodes)).tolist()


def command_line(tmp_path, ids):
    """node,community rows that python -m mrvk writes for the edges as text."""
    graph, out = tmp_path / "graph.txt", tmp_path / "communities.csv"
    graph.write_text("".join(f"{u} {v}\n" for u, v in ids[NUMBERS].tolist()))
    subprocess.run([sys.executable, "-m", "mrvk", str(graph), "-o", str(out), "--quiet"], check=True)
    with out.open() as rows:
        return list(csv.reader(rows))


@pytest.mark.parametrize("kind", TABLES)
def test_table_is_the_command_lines_and_labels_of_the_renumbered_edges(tmp_path, kind):
    ids, make = TABLES[kind]
    nodes, labels = expected_table(ids)
    table = mrvk.community_table(make(ids))
    assert list(table.columns) == ["node", "community"]
    assert table["node"].tolist() == nodes
    assert table["community"].tolist() == labels
    assert table["community"].dtype == np.int32
    if np.issubdtype(ids.dtype, np.integer):
        assert table["node"].dtype == (np.uint64 if ids.dtype == np.uint64 else np.int64)
    assert command_line(tmp_path, ids) == [["node", "community"], *([str(u), str(c)] for u, c in zip(nodes, labels))]
    assert max(labels) >= 3, "the planted groups should show"


@pytest.mark.parametrize("kind", TABLES)
def test_communities_are_the_tables_groups_of_the_users_ids(kind):
    ids, make = TABLES[kind]
    nodes, labels = expected_table(ids)
    groups = mrvk.communities(make(ids))
    assert groups == [{u for u, c in zip(nodes, labels) if c == k} for k in range(max(labels) + 1)]
    assert all(type(node) in (int, str) for group in groups for node in group), "ids come back as Python values"


@pytest.mark.parametrize("route", ["pandas", "numpy"])
def test_pairs_of_any_hashables_as_a_set_and_a_zip(monkeypatch, route):
    numbering_by(monkeypatch, route)
    pairs = [(HASHABLE_IDS[u], HASHABLE_IDS[v]) for u, v in NUMBERS.tolist()]
    nodes, codes = first_appearance(pairs)
    labels = mrvk.labels(codes, len(nodes)).tolist()
    table = mrvk.community_table(zip(*zip(*pairs, strict=True), strict=True))
    assert table["node"].tolist() == nodes and table["community"].tolist() == labels
    # A set is read in its own order: the same graph, numbered as it iterates.
    unique = set(pairs)
    nodes, codes = first_appearance(list(unique))
    assert mrvk.community_table(unique)["node"].tolist() == nodes
    # Equal ids are one node; a missing or an unhashable one is refused.
    assert mrvk.community_table([(1, 2), (1.0, "1"), (True, 2)])["node"].tolist() == [1, 2, "1"]
    with pytest.raises(ValueError, match="edge 1 lacks a node id$"):
        mrvk.community_table([("a", "b"), (float("nan"), "c")])
    with pytest.raises(TypeError, match=r"edge 2 holds \['d'\], which is not hashable$"):
        mrvk.community_table([("a", "b"), ("b", "c"), ("c", ["d"])])


@pytest.mark.parametrize(
    "edges, nodes, codes",
    [
        # Taken as it is: its own numbering, not renumbered by appearance.
        (
            mrvk.EdgeList(np.array([[1, 0], [2, 1], [3, 4]], dtype=np.int32), np.array(list("bacde"), dtype=object)),
            list("bacde"),
            [(1, 0), (2, 1), (3, 4)],
        ),
        ([], [], []),
        (np.empty((0, 2), dtype=np.int64), [], []),
        (pd.DataFrame({"u": pd.Series([], dtype=str), "v": pd.Series([], dtype=str)}), [], []),
    ],
    ids=["edge_list_as_it_is", "empty_list", "empty_array", "empty_frame"],
)
def test_small_tables(edges, nodes, codes):
    table = mrvk.community_table(edges)
    assert table["node"].tolist() == nodes
    assert table["community"].tolist() == mrvk.labels(codes, len(nodes)).tolist()


def numbering_by(monkeypatch, route):
    """Numbers hashable ids by `route`: pandas' hash table, or what numpy
    and Python alone do."""
    if route == "numpy":
        monkeypatch.setattr(mrvk._ids, "loaded", lambda name: None)


def test_factorize_ids_numbers_in_order_of_first_appearance():
    ids = np.random.default_rng(2).integers(-(2**62), 2**62, size=50)[np.random.default_rng(3).integers(0, 50, (400, 2))]
    ids[0] = [np.iinfo(np.int64).min, np.iinfo(np.int64).max]
    codes, nodes = mrvk._ids.factorize_ids(ids)
    expected_nodes, expected_codes = first_appearance(ids.tolist())
    assert codes.dtype == np.int32 and codes.tolist() == [list(pair) for pair in expected_codes]
    assert nodes.dtype == np.int64 and nodes.tolist() == expected_nodes


@pytest.mark.parametrize(
    "edges, kw, error, message",
    [
        (np.zeros((2, 5), dtype=np.int64), {}, ValueError, r"got shape \(2, 5\): one edge a column\? pass edges.T$"),
        (np.zeros((5, 5), dtype=np.int64), {}, ValueError, r"got shape \(5, 5\): an adjacency matrix\? pass it as a scipy"),
        (np.zeros((3, 2)), {}, TypeError, "integers, strings or other hashable objects, got an array of dtype float64"),
        (pd.DataFrame({"u": [1], "v": [2], "w": [0.5]}), {}, ValueError, r"got 3 \(u, v, w\): select two, .*or name a weight column, weight='w'$"),
        (pd.DataFrame({"u": [1.0], "v": [2]}), {}, TypeError, "column 'u' has dtype float64 .*drop those rows and cast to int"),
        (pd.DataFrame({"u": ["a", "b"], "v": ["c", None]}, index=[5, 6]), {}, ValueError, r"row 1 of the frame \(index 6\) lacks a node id"),
        (pd.DataFrame({"u": np.array([1], dtype=np.int64), "v": np.array([2**63], dtype=np.uint64)}), {}, TypeError,
         "mixes signed and uint64 ids past 2\\*\\*63 - 1"),
        ([("a", "b"), ("c", None)], {}, ValueError, "edge 1 lacks a node id$"),
        ([("a", "b"), ("c",)], {}, ValueError, r"takes pairs of node ids: edge 1 is \('c',\)$"),
        ([("a", "b"), ("c", ["d"])], {}, TypeError, r"edge 1 holds \['d'\], which is not hashable$"),
        ("ab", {}, TypeError, "takes edges as pairs of node ids, got str$"),
        (5, {}, TypeError, "or edges as an .* or pairs of node ids, got int$"),
        (mrvk.EdgeList(np.array([[0, 2]], dtype=np.int32), np.array(["a", "b"], dtype=object)), {}, ValueError,
         r"the EdgeList's codes hold node numbers outside \[0, 2\), its 2 nodes$"),
        ([("a", "b")], {"threads": 0}, ValueError, r"threads must be at least 1, got 0$"),
        ([("a", "b")], {"threads": 2.0}, TypeError, "threads must be an int, got float$"),
    ],
    ids=[
        "two_rows", "square", "floats", "three_columns", "float_column", "missing_in_frame", "int64_and_uint64",
        "none", "not_a_pair", "unhashable", "str", "int", "edge_list_out_of_range",
        "threads_zero", "threads_float",
    ],
)
def test_refuses_what_it_cannot_read(edges, kw, error, message):
    with pytest.raises(error, match=message) as caught:
        mrvk.community_table(edges, **kw)
    assert caught.value.args[0].startswith(("mrvk.community_table", "threads"))
