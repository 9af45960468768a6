"""Weights as the user gives them (mrvk._weights and the inputs that hold
weights): every container of numbers gives what the plain array gives, and
every bad weight is refused once, naming its edge and the value as passed,
whatever holds it (a list, a numpy array, a pandas or polars Series, a
frame's column, a graph's attribute)."""

import datetime
import re
import warnings
from decimal import Decimal

import networkx as nx
import numpy as np
import pandas as pd
import pytest

import mrvk

igraph = pytest.importorskip("igraph")
polars = pytest.importorskip("polars")
networkit = pytest.importorskip("networkit")
scipy_sparse = pytest.importorskip("scipy.sparse")

# Two triangles joined by the edge (2, 3): the weights pull node 3 to the
# first triangle, which the plain graph does not.
EDGES = [(0, 1), (1, 2), (2, 0), (2, 3), (3, 4), (4, 5), (3, 5)]
WEIGHTS = [1, 9, 1, 9, 1, 1, 1]
PATH = [(0, 1), (1, 2), (2, 3)]
SHUFFLED = [40, 10, 30, 20, 60, 50, 70]  # a frame's index, not in order


def plain(weights=None):
    return mrvk.labels(np.array(EDGES), weight=None if weights is None else np.asarray(weights, dtype=np.float64))


def frame(**columns):
    return pd.DataFrame({"u": [u for u, _ in EDGES], "v": [v for _, v in EDGES], **columns})


def networkx_graph(values):
    """The edges with attribute w where values[i] is not ..., which leaves it off."""
    graph = nx.Graph()
    for (u, v), w in zip(EDGES, values, strict=True):
        graph.add_edge(u, v, **({} if w is ... else {"w": w}))
    return graph


def igraph_graph(values):
    graph = igraph.Graph(6, EDGES)
    for i, w in enumerate(values):
        if w is not None:
            graph.es[i]["w"] = w
    return graph


def networkit_graph(weights=None):
    graph = networkit.Graph(6, weighted=weights is not None)
    for (u, v), w in zip(EDGES, weights or [1.0] * len(EDGES), strict=True):
        graph.addEdge(u, v, w)
    return graph


def as_polars(table):
    return polars.DataFrame({column: table[column].tolist() for column in table.columns})


def in_order(pairs, weights=WEIGHTS):
    """The weights of EDGES in the order of `pairs`, the same edges listed otherwise."""
    weight = {frozenset(edge): w for edge, w in zip(EDGES, weights, strict=True)}
    return [weight[frozenset(pair)] for pair in pairs]


def matrix(weights):
    rows, columns = np.array(EDGES).T
    return scipy_sparse.coo_array(
        (np.concatenate((weights, weights)), (np.concatenate((rows, columns)), np.concatenate((columns, rows)))), shape=(6, 6)
    ).tocsr()


WITH_MISSING = [1, 9, 1, 9, 1, 1, 1]  # the weights when the edges missing below weigh 1

# (call, what the plain route gives for it)
ACCEPTED = {
    "list_of_ints": (lambda: mrvk.labels(EDGES, weight=WEIGHTS), lambda: plain(WEIGHTS)),
    "decimals": (lambda: mrvk.labels(EDGES, weight=[Decimal(w) for w in WEIGHTS]), lambda: plain(WEIGHTS)),
    "object_array": (lambda: mrvk.labels(EDGES, weight=np.array(WEIGHTS, dtype=object)), lambda: plain(WEIGHTS)),
    "generator": (lambda: mrvk.labels(EDGES, weight=iter(WEIGHTS)), lambda: plain(WEIGHTS)),
    "int_past_int64": (lambda: mrvk.labels(EDGES, weight=[w * 2**70 for w in WEIGHTS]), lambda: plain(WEIGHTS)),
    "series": (lambda: mrvk.labels(EDGES, weight=pd.Series(WEIGHTS)), lambda: plain(WEIGHTS)),
    "series_nullable_ints": (lambda: mrvk.labels(EDGES, weight=pd.Series(WEIGHTS, dtype="Int64")), lambda: plain(WEIGHTS)),
    # Aligned by label: read by position, the reversed Series gives other communities.
    "series_aligned_with_frame_index": (
        lambda: mrvk.labels(frame().set_axis(SHUFFLED), weight=pd.Series(WEIGHTS, index=SHUFFLED).iloc[::-1]),
        lambda: plain(WEIGHTS),
    ),
    "series_aligned_with_edge_ids": (
        lambda: mrvk.labels(igraph.Graph(6, EDGES), weight=pd.Series(WEIGHTS).iloc[::-1]), lambda: plain(WEIGHTS),
    ),
    "frame_column": (lambda: mrvk.labels(frame(w=WEIGHTS), weight="w"), lambda: plain(WEIGHTS)),
    "polars_series": (lambda: mrvk.labels(EDGES, weight=polars.Series(WEIGHTS)), lambda: plain(WEIGHTS)),
    "polars_column": (lambda: mrvk.labels(as_polars(frame(w=WEIGHTS)), weight="w"), lambda: plain(WEIGHTS)),
    "polars_third_column": (lambda: mrvk.labels(as_polars(frame(w=WEIGHTS)), weight=True), lambda: plain(WEIGHTS)),
    "polars_ids_and_column": (
        lambda: mrvk.communities(as_polars(frame(w=WEIGHTS).astype({"u": str, "v": str})), weight="w"),
        lambda: mrvk.communities(frame(w=WEIGHTS).astype({"u": str, "v": str}), weight="w"),
    ),
    "matrix_and_array": (
        lambda: mrvk.labels(matrix(np.ones(len(EDGES))), weight=in_order(sorted(map(sorted, EDGES)))),
        lambda: mrvk.labels(matrix(np.array(WEIGHTS, dtype=np.float64)), weight=True),
    ),
    # An edge without the attribute, or with None, weighs 1.
    "networkx_missing_attribute": (
        lambda: mrvk.labels(networkx_graph([..., 9, 1, 9, None, ..., 1]), weight="w"), lambda: plain(WITH_MISSING),
    ),
    "igraph_unset_attribute": (
        lambda: mrvk.labels(igraph_graph([None, 9, None, 9, None, None, None]), weight="w"), lambda: plain(WITH_MISSING),
    ),
    "networkit_weighted": (lambda: mrvk.labels(networkit_graph(WEIGHTS), weight=True), lambda: plain(WEIGHTS)),
    "networkit_array": (
        lambda: mrvk.labels(networkit_graph(), weight=in_order(networkit_graph().iterEdges())), lambda: plain(WEIGHTS),
    ),
    "networkit_unweighted": (lambda: mrvk.labels(networkit_graph()), lambda: plain()),
}


@pytest.mark.parametrize("case", ACCEPTED)
def test_weights_in_every_container_give_what_the_plain_array_gives(case):
    call, plain_route = ACCEPTED[case]
    got, want = call(), plain_route()
    assert got == want if isinstance(want, list) else got.tolist() == want.tolist()


def test_the_weights_and_their_order_change_the_communities():
    # Else the cases above could not tell weights read in another order, or not read.
    assert len({tuple(plain(WEIGHTS)), tuple(plain()), tuple(plain(WEIGHTS[::-1]))}) == 3


NOT_POSITIVE = "; weights must be finite and greater than 0"
NOT_NUMBERS = "; weights must be numbers"
TIMES = NOT_NUMBERS + ": durations and dates are not, give them in a unit"
ALIGNED = ("weight= is a pandas Series aligned by its index with the edges' rows ({}), and its index is {}: pass "
           "series.to_numpy() for weights in the edges' order")


# (call, error, the whole message)
REFUSED = {
    # Text, wherever it is held, named as passed: not edge 0 as '1'.
    "list_with_text": (lambda: mrvk.labels(PATH, weight=[1, "x", 1]), TypeError, "edge 1 (1, 2) has weight 'x'" + NOT_NUMBERS),
    "list_of_text": (lambda: mrvk.labels(PATH, weight=["1", "2", "3"]), TypeError, "edge 0 (0, 1) has weight '1'" + NOT_NUMBERS),
    "numpy_text": (lambda: mrvk.labels(PATH, weight=np.array(["1", "2", "3"])), TypeError, "edge 0 (0, 1) has weight '1'" + NOT_NUMBERS),
    "series_of_text": (lambda: mrvk.labels(PATH, weight=pd.Series(["1", "2", "3"])), TypeError, "edge 0 (0, 1) has weight '1'" + NOT_NUMBERS),
    "series_of_strings": (lambda: mrvk.labels(PATH, weight=pd.Series(["1", "2"] + ["x"], dtype="string")), TypeError,
                          "edge 0 (0, 1) has weight '1'" + NOT_NUMBERS),
    "frame_column_of_text": (lambda: mrvk.communities(pd.DataFrame({"u": ["a", "b"], "v": ["b", "c"], "w": ["1", "x"]}), weight="w"),
                             TypeError, "edge 0 ('a', 'b') has weight '1'" + NOT_NUMBERS),
    "polars_text": (lambda: mrvk.labels(PATH, weight=polars.Series(["1", "2", "3"])), TypeError, "edge 0 (0, 1) has weight '1'" + NOT_NUMBERS),
    "igraph_attribute_text": (lambda: mrvk.labels(igraph.Graph(3, [(0, 1), (1, 2)], edge_attrs={"w": [2, "x"]}), weight="w"),
                              TypeError, "edge 1 (1, 2) has weight 'x'" + NOT_NUMBERS),
    # Durations and dates, wherever they are held.
    "list_of_timedeltas": (lambda: mrvk.labels(PATH, weight=[datetime.timedelta(seconds=1)] * 3), TypeError,
                           "edge 0 (0, 1) has weight datetime.timedelta(seconds=1)" + TIMES),
    "numpy_timedeltas": (lambda: mrvk.labels(PATH, weight=np.array([1, 2, 3], dtype="m8[s]")), TypeError,
                         "edge 0 (0, 1) has weight np.timedelta64(1,'s')" + TIMES),
    "frame_column_of_timedeltas": (
        lambda: mrvk.labels(pd.DataFrame({"u": [0, 1], "v": [1, 2], "w": pd.to_timedelta([1, 2], unit="s")}), weight="w"),
        TypeError, "edge 0 (0, 1) has weight np.timedelta64(1000000,'us')" + TIMES,
    ),
    "polars_durations": (lambda: mrvk.labels(PATH, weight=polars.Series([datetime.timedelta(seconds=1)] * 3)), TypeError,
                         "edge 0 (0, 1) has weight np.timedelta64(1000000,'us')" + TIMES),
    "numpy_dates": (lambda: mrvk.labels(PATH, weight=np.array(["2020-01-01"] * 3, dtype="M8[D]")), TypeError,
                    "edge 0 (0, 1) has weight np.datetime64('2020-01-01')" + TIMES),
    # Missing values.
    "list_with_none": (lambda: mrvk.labels(PATH, weight=[1, None, 1]), ValueError, "edge 1 (1, 2) lacks a weight (None)"),
    "series_with_na": (lambda: mrvk.labels(PATH, weight=pd.Series([1, None, 1], dtype="Float64")), ValueError,
                       "edge 1 (1, 2) lacks a weight (<NA>)"),
    "polars_with_null": (lambda: mrvk.labels(polars.DataFrame({"u": [0, 1], "v": [1, 2], "w": [1.0, None]}), weight="w"),
                         ValueError, "edge 1 (1, 2) lacks a weight (null)"),
    "igraph_list_with_none": (lambda: mrvk.labels(igraph.Graph(3, [(0, 1), (1, 2)]), weight=[1, None]), ValueError,
                              "edge 1 (1, 2) lacks a weight (None)"),
    # Numbers past a float, or not finite and greater than 0, as passed.
    "int_past_float": (lambda: mrvk.labels(PATH, weight=[1, 10**400, 1]), ValueError, "edge 1 (1, 2) has weight 10000000... (401 digits)" + NOT_POSITIVE),
    "int_past_digits": (lambda: mrvk.labels(PATH, weight=[1, 1, -(10**6000)]), ValueError,
                        "edge 2 (2, 3) has weight a negative integer of 19932 bits" + NOT_POSITIVE),
    "int_zero": (lambda: mrvk.labels(PATH, weight=[1, 1, 0]), ValueError, "edge 2 (2, 3) has weight 0" + NOT_POSITIVE),
    "float32_negative": (lambda: mrvk.labels(PATH, weight=np.array([1, -2, 1], dtype=np.float32)), ValueError,
                         "edge 1 (1, 2) has weight -2.0" + NOT_POSITIVE),
    "decimal_nan": (lambda: mrvk.labels(PATH, weight=[1, 1, Decimal("NaN")]), ValueError, "edge 2 (2, 3) has weight Decimal('NaN')" + NOT_POSITIVE),
    "networkx_attribute_zero": (lambda: mrvk.communities(nx.Graph([("a", "b", {"w": 2}), ("b", "c", {"w": 0})]), weight="w"),
                                ValueError, "edge 1 ('b', 'c') has weight 0" + NOT_POSITIVE),
    "matrix_array_negative": (lambda: mrvk.labels(scipy_sparse.eye_array(2), weight=[1.0, -1.0]), ValueError,
                              "edge 1 (1, 1) has weight -1.0" + NOT_POSITIVE),
    "networkit_array_too_few": (lambda: mrvk.labels(networkit_graph(), weight=[1.0]), ValueError,
                                "weights hold 1 values for 7 edges; give one weight per edge"),
    # A Series is aligned with the edges' rows, or refused: never read by position.
    "series_not_the_frame_index": (
        lambda: mrvk.labels(frame().set_axis(SHUFFLED), weight=pd.Series(WEIGHTS)), ValueError,
        ALIGNED.format("the frame's index", "without the label 40"),
    ),
    "series_not_the_edge_numbers": (lambda: mrvk.labels(PATH, weight=pd.Series([1.0, 2, 3], index=[5, 6, 7])), ValueError,
                                    ALIGNED.format("the edge numbers", "without the label 0")),
    "series_repeated_labels": (lambda: mrvk.labels(PATH, weight=pd.Series([1.0, 2, 3], index=[2, 2, 0])), ValueError,
                               ALIGNED.format("the edge numbers", "repeated")),
    # Where the weights are.
    "networkx_no_edge_has_it": (lambda: mrvk.labels(nx.Graph([(0, 1, {"weight": 2}), (1, 2)]), weight="wieght"), ValueError,
                                "no edge of the networkx graph has the attribute 'wieght' for weight=; its edges' attributes: weight"),
    "networkx_true_without_weights": (lambda: mrvk.labels(nx.path_graph(3), weight=True), ValueError,
                                      "no edge of the networkx graph has the attribute 'weight' for weight=; its edges' attributes: none"),
    "igraph_no_edge_has_it": (lambda: mrvk.labels(igraph.Graph(3, [(0, 1), (1, 2)], edge_attrs={"weight": [1, 2]}), weight="wieght"),
                              ValueError, "no edge of the igraph graph has the attribute 'wieght' for weight=; its edges' attributes: weight"),
    "igraph_attribute_never_set": (lambda: mrvk.labels(igraph.Graph(3, [(0, 1), (1, 2)], edge_attrs={"w": [None, None]}), weight="w"),
                                   ValueError, "no edge of the igraph graph has the attribute 'w' for weight=; its edges' attributes: w"),
    "frame_of_four_columns": (lambda: mrvk.communities(pd.DataFrame({"a": [0], "b": [1], "c": [2], "w": [1.0]}), weight="w"), ValueError,
                              "the frame's columns other than the weights, 'w', are the ends of each edge, and it has 3 (a, b, c): "
                              "select them, as frame[['source', 'target', 'w']]"),
    "polars_no_column": (lambda: mrvk.labels(polars.DataFrame({"u": [0], "v": [1]}), weight="w"), ValueError,
                         "the frame has no column 'w' for weight=, its columns: u, v"),
    "matrix_by_name": (lambda: mrvk.labels(scipy_sparse.eye_array(2), weight="w"), TypeError,
                       "a matrix's weights are its values: pass weight=True, not weight='w', or the weights themselves, one an edge in "
                       "row-major order"),
    "networkit_unweighted_true": (lambda: mrvk.labels(networkit.Graph(3), weight=True), ValueError,
                                  "weight=True reads a weighted graph's weights, and this NetworKit graph is unweighted "
                                  "(graph.isWeighted() is False)"),
    "networkit_by_name": (lambda: mrvk.labels(networkit.Graph(3), weight="w"), TypeError,
                          "a NetworKit graph's weights are its edge weights: pass weight=True, not weight='w', or the weights "
                          "themselves, one an edge in the order of iterEdges()"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_bad_weights_are_refused_naming_the_edge_and_the_value_as_passed(case):
    call, error, message = REFUSED[case]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mrvk.SelfLoopWarning)
        with pytest.raises(error) as caught:
            call()
    assert type(caught.value) is error
    assert re.fullmatch(r"mrvk\.(labels|communities): " + re.escape(message), str(caught.value)), str(caught.value)


def test_a_frame_of_four_columns_names_its_columns_not_the_weight_already_passed():
    with pytest.raises(ValueError) as caught:
        mrvk.community_table(pd.DataFrame({"a": [0], "b": [1], "c": [2], "w": [1.0]}), weight="w")
    assert "weight='w'" not in str(caught.value) and "(a, b, c)" in str(caught.value)


@pytest.mark.parametrize(
    "ones",
    [lambda m: [1] * m, lambda m: np.ones(m, dtype=np.float32), lambda m: pd.Series(np.ones(m)), lambda m: polars.Series([1.0] * m)],
    ids=["list", "float32", "series", "polars"],
)
def test_unit_weights_give_the_unweighted_result_bit_for_bit(ones):
    # Past the sizes from which the engine runs on threads.
    rng = np.random.default_rng(3)
    edges = rng.integers(0, 3000, (40_000, 2))
    weighted = mrvk.labels(edges, weight=ones(len(edges)), warn_self_loops=False)
    assert weighted.tolist() == mrvk.labels(edges, warn_self_loops=False).tolist()


def test_networkit_graph_with_removed_nodes_numbers_the_nodes_it_has():
    graph = networkit.Graph(5)
    for u, v in [(0, 1), (2, 3), (3, 4), (2, 4)]:
        graph.addEdge(u, v)
    graph.removeNode(1)
    table = mrvk.community_table(graph)
    assert table["node"].tolist() == [0, 2, 3, 4]
    assert table["community"].tolist() == [0, 1, 1, 1]


def test_a_directed_networkit_graph_is_refused_with_its_conversion():
    with pytest.raises(mrvk.DirectedGraphError, match=r"pass networkit\.graphtools\.toUndirected\(graph\)$"):
        mrvk.labels(networkit.Graph(3, directed=True))


def test_weights_a_networkit_graph_holds_are_named_when_not_asked_for():
    with pytest.warns(mrvk.WeightsIgnoredWarning, match="the NetworKit graph's edge weights.*Pass weight=True"):
        assert mrvk.labels(networkit_graph(WEIGHTS)).tolist() == plain().tolist()


@pytest.mark.parametrize("function", [mrvk.community_table, mrvk.communities], ids=["community_table", "communities"])
def test_a_polars_frame_of_many_graphs_gives_what_the_pandas_frame_gives(function):
    table = pd.DataFrame({"g": [1, 1, 1, 2, 2, 3], "u": ["a", "b", "c", "a", "x", "p"], "v": ["b", "c", "a", "x", "y", "p"]})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mrvk.SelfLoopWarning)
        got, want = function(as_polars(table), by="g"), function(table, by="g")
    if isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want)
    else:
        assert got == want
