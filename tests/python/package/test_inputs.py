"""Every input kind through every function: ids come back as the caller
gave them, directed graphs are refused as their library's callers expect,
sparse ids are named, and weights read from each kind are the same weights
passed as an array, bad ones named by their edge."""

import pickle
import warnings

import igraph
import networkx as nx
import numpy as np
import pandas as pd
import pytest
import scipy.sparse

import mrvk
from input_kinds import INPUT_KINDS, engine_labels, karate_club, symmetric_matrix
from support import TWO_TRIANGLES


def first_appearance_karate_club():
    """The karate club with its nodes renumbered in order of first
    appearance: numbering its ids, or taking them as node numbers, gives
    the same graph."""
    n, edges = karate_club()
    index = {}
    return n, [(index.setdefault(u, len(index)), index.setdefault(v, len(index))) for u, v in edges]


def networkx_in_order(n, edges):
    graph = nx.Graph()
    graph.add_nodes_from(range(n))
    graph.add_edges_from(edges)
    return graph


STRING_ID = np.vectorize(lambda i: f"v{i}", otypes=[object])
# Input kinds beyond INPUT_KINDS: (the input, the engine's edges, the id of each node number).
NUMBERED_KINDS = {
    "networkx_graph": (networkx_in_order, lambda n, edges: list(networkx_in_order(n, edges).edges()), range),
    "frame_of_strings": (
        lambda n, edges: pd.DataFrame(STRING_ID(np.array(edges)), columns=["u", "v"]),
        lambda n, edges: edges,
        lambda n: STRING_ID(np.arange(n)).tolist(),
    ),
    "pairs_of_strings": (lambda n, edges: STRING_ID(np.array(edges)).tolist(), lambda n, edges: edges, lambda n: STRING_ID(np.arange(n)).tolist()),
    "edge_list": (
        lambda n, edges: mrvk.EdgeList(np.array(edges, dtype=np.int32), STRING_ID(np.arange(n))),
        lambda n, edges: edges,
        lambda n: STRING_ID(np.arange(n)).tolist(),
    ),
}
EVERY_KIND = {
    **{kind: (make, engine, range) for kind, (make, engine) in INPUT_KINDS.items()},
    **NUMBERED_KINDS,
}
# Each function's result as (node id, community) pairs.
FUNCTIONS = {
    "communities": lambda graph: [(node, c) for c, group in enumerate(mrvk.communities(graph)) for node in group],
    "labels": lambda graph: list(enumerate(mrvk.labels(graph).tolist())),
    "community_table": lambda graph: list(mrvk.community_table(graph).itertuples(index=False, name=None)),
}


class TestEveryInput:
    @pytest.mark.parametrize("function", FUNCTIONS)
    @pytest.mark.parametrize("kind", EVERY_KIND)
    def test_every_function_takes_every_input_kind(self, kind, function):
        n, edges = first_appearance_karate_club()
        make, engine_edges, ids = EVERY_KIND[kind]
        expected = engine_labels(n, engine_edges(n, edges))
        nodes = list(ids(n))
        if function == "labels":
            nodes = list(range(n))
        result = FUNCTIONS[function](make(n, edges))
        assert sorted(result, key=str) == sorted(zip(nodes, expected, strict=True), key=str)
        assert all(type(node) is type(nodes[0]) for node, _ in result), "ids come back as Python values"

    @pytest.mark.parametrize("function", FUNCTIONS)
    @pytest.mark.parametrize(
        "graph, catches",
        [
            (nx.DiGraph([(0, 1)]), nx.NetworkXNotImplemented),
            (nx.MultiDiGraph([(0, 1)]), nx.NetworkXNotImplemented),
            (igraph.Graph(3, [(0, 1)], directed=True), ValueError),
        ],
        ids=["digraph", "multidigraph", "igraph"],
    )
    def test_directed_graphs_raise_what_their_librarys_callers_catch(self, graph, catches, function):
        with pytest.raises(mrvk.DirectedGraphError, match="takes undirected graphs: pass graph") as caught:
            FUNCTIONS[function](graph)
        assert isinstance(caught.value, ValueError) and isinstance(caught.value, catches)
        assert caught.value.args[0].startswith(f"mrvk.{function} ")
        copy = pickle.loads(pickle.dumps(caught.value))  # as multiprocessing hands it back
        assert type(copy) is type(caught.value) and copy.args == caught.value.args


class TestSparseIds:
    @pytest.mark.parametrize(
        "edges",
        [
            [(0, 1000), (1, 2)],  # 4 ids of 1001 nodes
            [(i, 1000 - i) for i in range(50)] * 10,  # 100 of 1001, many edges: counted in a mask
            [(i, 1000 - i) for i in range(50)] * 30,  # more endpoints than nodes: counted past the first n
            np.array([(7, 45_012), (45_012, 199_981)], dtype=np.uint32),
        ],
        ids=["few_edges", "many_edges", "more_endpoints_than_nodes", "uint32"],
    )
    def test_warn_naming_community_table(self, edges):
        with pytest.warns(mrvk.SparseIdsWarning, match="mrvk.community_table numbers only the ids that occur") as caught:
            labels = mrvk.labels(edges, warn_self_loops=False)
        assert len(caught) == 1 and caught[0].filename == __file__
        n = int(np.max(edges)) + 1
        used = np.unique(edges).size
        assert str(caught[0].message).startswith(f"the edges use {used} node ids, and their largest, {n - 1}, makes {n} nodes")
        assert labels.size == n

    @pytest.mark.parametrize(
        "edges, n",
        [
            ([(0, 1000), (1, 2)], 1001),  # n passed: the node count is meant
            ([(0, 999)], None),  # 1000 nodes: too few to matter
            ([(i, 1000 - i) for i in range(50)] * 10 + [(0, 500)], None),  # 101 ids of 1001
            # the first 1001 endpoints hold 100 ids; the ones after them add enough
            ([(i, 1000 - i) for i in range(50)] * 20 + [(i, i + 1) for i in range(100, 200)], None),
        ],
        ids=["n_passed", "small", "one_in_ten", "enough_ids_after_the_first_n_endpoints"],
    )
    def test_no_warning_for_meant_or_small_or_dense_enough_ids(self, edges, n):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            mrvk.labels(edges, n)


def weighted_networkx(n, edges, weights, graph_type=nx.Graph):
    graph = graph_type()
    graph.add_nodes_from(range(n))
    graph.add_weighted_edges_from(((u, v, w) for (u, v), w in zip(edges, weights, strict=True)), weight="w")
    return graph


def weighted_matrix(n, edges, weights):
    rows, columns = np.array(edges).T
    return scipy.sparse.coo_array(
        (np.concatenate((weights, weights)), (np.concatenate((rows, columns)), np.concatenate((columns, rows)))), shape=(n, n)
    ).tocsr()


def in_order(edges):
    return np.arange(len(edges))


# Each input kind with weights: (the input and its weight= from the edges
# and their weights, the order in which the input lists the edges).
WEIGHTED_KINDS = {
    "networkx_attribute": (lambda n, e, w: (weighted_networkx(n, e, w), "w"), in_order),
    "networkx_multigraph": (lambda n, e, w: (weighted_networkx(n, e, w, nx.MultiGraph), "w"), in_order),
    "igraph_attribute": (lambda n, e, w: (igraph.Graph(n, e, edge_attrs={"weight": w.tolist()}), "weight"), in_order),
    "igraph_true": (lambda n, e, w: (igraph.Graph(n, e, edge_attrs={"weight": w.tolist()}), True), in_order),
    "igraph_sequence": (lambda n, e, w: (igraph.Graph(n, e), w.tolist()), in_order),
    "scipy_values": (lambda n, e, w: (weighted_matrix(n, e, w), True), lambda e: np.lexsort(np.sort(e, axis=1).T[::-1])),
    "scipy_upper_values": (lambda n, e, w: (scipy.sparse.triu(weighted_matrix(n, e, w), format="csc"), True),
                           lambda e: np.lexsort(np.sort(e, axis=1).T[::-1])),
    "frame_column": (lambda n, e, w: (pd.DataFrame({"w": w, "u": [u for u, _ in e], "v": [v for _, v in e]}), "w"), in_order),
    "frame_third": (lambda n, e, w: (pd.DataFrame({"u": [u for u, _ in e], "v": [v for _, v in e], "w": w}), True), in_order),
    "array_third_column": (lambda n, e, w: (np.column_stack((np.array(e, dtype=np.float64), w)), True), in_order),
    "triples": (lambda n, e, w: ([(u, v, float(x)) for (u, v), x in zip(e, w, strict=True)], True), in_order),
    "array_and_weights": (lambda n, e, w: (np.array(e), w.astype(np.int64)), in_order),
    "edge_list_and_weights": (
        lambda n, e, w: (mrvk.EdgeList(np.array(e, dtype=np.int32), np.arange(n, dtype=np.int64)), list(w)), in_order
    ),
}


class TestWeights:
    @pytest.mark.parametrize(
        "call, source, argument",
        [
            (lambda: mrvk.communities(nx.Graph([(0, 1, {"weight": 2.0}), (1, 2)])), "the graph's \"weight\" attributes", 'weight="weight"'),
            (lambda: mrvk.labels(igraph.Graph(3, [(0, 1), (1, 2)], edge_attrs={"weight": [1, 3]})), "the igraph graph's \"weight\" attribute", 'weight="weight"'),
            (lambda: mrvk.community_table(symmetric_matrix(3, [(0, 1), (1, 2)], "csr") * 0.5), "the matrix's values", "weight=True"),
        ],
        ids=["networkx", "igraph", "matrix"],
    )
    def test_weights_not_asked_for_are_named_with_the_argument_that_reads_them(self, call, source, argument):
        with pytest.warns(mrvk.WeightsIgnoredWarning, match=f"^mrvk does not use {source} as weights unless asked to") as caught:
            call()
        assert len(caught) == 1 and caught[0].filename == __file__
        assert f"Pass {argument} to use them" in str(caught[0].message)

    @pytest.mark.parametrize(
        "call",
        [
            lambda: mrvk.communities(nx.Graph([(0, 1, {"weight": 1}), (1, 2)])),
            lambda: mrvk.labels(igraph.Graph(3, [(0, 1), (1, 2)], edge_attrs={"weight": [1, 1]})),
            lambda: mrvk.labels(nx.to_scipy_sparse_array(nx.path_graph(3))),
            lambda: mrvk.labels(symmetric_matrix(3, [(0, 1), (1, 2)], "csr") * 0.5, weight=True),
        ],
        ids=["networkx", "igraph", "matrix", "matrix_read"],
    )
    def test_unit_weights_or_weights_read_draw_no_warning(self, call):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            call()

    @pytest.mark.parametrize("kind", WEIGHTED_KINDS)
    def test_weights_read_from_each_input_kind_are_the_same_weights_passed_as_an_array(self, kind):
        n, edges = karate_club()
        weights = np.random.default_rng(5).integers(1, 100, len(edges)).astype(np.float64)
        make, engine_order = WEIGHTED_KINDS[kind]
        graph, weight = make(n, edges, weights)
        order = engine_order(edges)
        expected = mrvk.labels(np.array(edges)[order], n, weight=weights[order])
        assert mrvk.labels(graph, weight=weight).tolist() == expected.tolist()
        assert expected.tolist() != mrvk.labels(np.array(edges)[order], n).tolist(), "the weights should matter"

    def test_an_edge_without_the_attribute_weighs_one_as_in_networkx(self):
        graph = nx.Graph()
        graph.add_nodes_from(range(6))
        graph.add_edges_from(TWO_TRIANGLES)
        graph.edges[2, 3]["w"] = 40.0
        assert mrvk.labels(graph, weight="w").tolist() == mrvk.labels(
            list(graph.edges()), weight=[40.0 if {u, v} == {2, 3} else 1.0 for u, v in graph.edges()]
        ).tolist()

    @pytest.mark.parametrize(
        "call, error, message",
        [
            (lambda: mrvk.communities(nx.Graph([("a", "b", {"w": 2}), ("b", "c", {"w": 0})]), weight="w"),
             ValueError, r"^mrvk.communities: edge 1 \('b', 'c'\) has weight 0; weights must be finite and greater than 0$"),
            (lambda: mrvk.community_table(pd.DataFrame({"u": ["a", "b"], "v": ["b", "c"], "w": [1.0, np.nan]}), weight="w"),
             ValueError, r"^mrvk.community_table: edge 1 \('b', 'c'\) has weight nan; weights must be finite and greater than 0$"),
            (lambda: mrvk.labels([(0, 1, 1.0), (1, 2, -np.inf)], weight=True), ValueError, r"edge 1 \(1, 2\) has weight -inf"),
            (lambda: mrvk.labels(scipy.sparse.csr_array(np.array([[0, -2.0], [-2.0, 0]])), weight=True), ValueError, r"edge 0 \(0, 1\) has weight -2.0"),
            (lambda: mrvk.labels(igraph.Graph(2, [(0, 1)]), weight=["x"]), TypeError, r"^mrvk.labels: edge 0 \(0, 1\) has weight 'x'; weights must be numbers$"),
            (lambda: mrvk.labels([(0, 1)], weight=[True]), TypeError, "weights must be real numbers, got dtype bool$"),
            (lambda: mrvk.labels([(0, 1), (1, 2)], weight=[1.0]), ValueError, "weights hold 1 values for 2 edges; give one weight per edge$"),
            (lambda: mrvk.labels(igraph.Graph(2, [(0, 1)]), weight="w"), ValueError, "no edge of the igraph graph has the attribute 'w' for weight=; its edges' attributes: none$"),
            (lambda: mrvk.labels(pd.DataFrame({"u": [0], "v": [1]}), weight="w"), ValueError, r"the frame has no column 'w' for weight=, its columns: u, v$"),
            (lambda: mrvk.labels(pd.DataFrame({"u": [0], "v": [1]}), weight=True), ValueError, r"weight=True reads a frame's third column, the frame has 2 \(u, v\)"),
            (lambda: mrvk.labels([(0, 1)], weight="w"), TypeError, "weight='w' names a frame's column"),
            (lambda: mrvk.labels(np.array([[0, 1]]), weight=True), ValueError, r"weight=True reads an array's third column; got shape \(1, 2\)$"),
            (lambda: mrvk.labels([(0, 1)], weight=True), ValueError, r"weight=True reads triples \(u, v, weight\): edge 0 is \(0, 1\)$"),
            (lambda: mrvk.labels(np.array([[0.5, 1, 2.0]]), weight=True), TypeError, "hold numbers that are not whole$"),
            (lambda: mrvk.labels(scipy.sparse.eye_array(2), weight="w"), TypeError, "a matrix's weights are its values: pass weight=True"),
            (lambda: mrvk.labels(scipy.sparse.coo_array(([1.0, 2.0], ([0, 1], [1, 0])), shape=(2, 2)), weight=True),
             ValueError, "neither symmetric with the same values nor triangular"),
            (lambda: mrvk.community_table(mrvk.EdgeList(np.zeros((1, 2), dtype=np.int32), np.zeros(1)), weight=True),
             TypeError, r"this EdgeList holds no weights: read them with read_edge_list\(path, weight=True\), or pass "
             "them, one an edge, as weight="),
        ],
        ids=[
            "networkx_zero", "frame_nan", "triples_infinite", "matrix_negative", "igraph_not_a_number", "bool", "too_few",
            "igraph_no_attribute", "frame_no_column", "frame_two_columns", "name_for_pairs", "array_two_columns",
            "pairs_for_triples", "array_ids_not_whole", "matrix_name", "matrix_values_not_mirrored", "edge_list_true",
        ],
    )
    def test_bad_weights_are_named_by_their_edge(self, call, error, message):
        with pytest.raises(error, match=message):
            call()
