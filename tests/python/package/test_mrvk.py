"""The mrvk package as its users see it: every input kind reaches the engine
as the same numbered edges and comes back in the caller's own terms; bad
input is refused with a clear error; self-loops are named; optional
dependencies stay optional."""

import inspect
import pickle
import re
import textwrap
import warnings

import igraph
import networkx as nx
import numpy as np
import pandas as pd
import pytest
import scipy.sparse

import mrvk
from _mrvk_core import MRVK_Core
from support import NAMED_GRAPH_IDS, NAMED_GRAPHS, TWO_TRIANGLES, named, named_graph, planted_graph, run_python


def engine_labels(n, edges, max_iter=50):
    """Node i's community at position i, from the bare engine."""
    result = MRVK_Core(n, [tuple(map(int, edge)) for edge in edges]).fit_predict(max_iter)
    return [result[i] for i in range(n)]


def karate_club():
    graph = nx.karate_club_graph()
    return graph.number_of_nodes(), list(graph.edges())


def planted_groups():
    """300 nodes in three groups, a simple graph: past 256 nodes, so the
    engine's dict keys are not in node order."""
    n, edges = planted_graph(5, communities=3, size=100, inside=5, across=0.2, simple=True)
    keys = list(MRVK_Core(n, edges).fit_predict())
    assert keys != sorted(keys), "a mapping back by key order would pass on this graph"
    return n, edges


def row_major(edges):
    """The edges as a sparse matrix's upper triangle lists them."""
    return sorted((min(u, v), max(u, v)) for u, v in edges)


def symmetric_matrix(n, edges, kind):
    rows, columns = np.array(edges).T
    matrix = scipy.sparse.coo_array(
        (np.ones(2 * len(edges)), (np.concatenate((rows, columns)), np.concatenate((columns, rows)))), shape=(n, n)
    )
    return matrix.asformat(kind)


# Each input kind, and the edges the engine must see for it, in order.
INPUT_KINDS = {
    "array_int64": (lambda n, edges: np.array(edges, dtype=np.int64), lambda n, edges: edges),
    "array_uint16_fortran": (lambda n, edges: np.asfortranarray(np.array(edges, dtype=np.uint16)), lambda n, edges: edges),
    "array_int32_columns_swapped": (
        lambda n, edges: np.array(edges, dtype=np.int32)[:, ::-1], lambda n, edges: [(v, u) for u, v in edges]
    ),
    "list_of_pairs": (lambda n, edges: edges, lambda n, edges: edges),
    "generator": (lambda n, edges: (edge for edge in edges), lambda n, edges: edges),
    "zip": (lambda n, edges: zip(*zip(*edges, strict=True), strict=True), lambda n, edges: edges),
    "pandas_frame": (lambda n, edges: pd.DataFrame(edges, columns=["source", "target"]), lambda n, edges: edges),
    "igraph": (lambda n, edges: igraph.Graph(n, edges), lambda n, edges: edges),
    "scipy_csr": (lambda n, edges: symmetric_matrix(n, edges, "csr"), lambda n, edges: row_major(edges)),
    "scipy_coo": (lambda n, edges: symmetric_matrix(n, edges, "coo"), lambda n, edges: row_major(edges)),
    "scipy_upper_csc": (
        lambda n, edges: scipy.sparse.triu(symmetric_matrix(n, edges, "csc"), format="csc"),
        lambda n, edges: row_major(edges),
    ),
    # The mirror of the upper triangle, so the same graph in the same order.
    "scipy_lower_csr": (
        lambda n, edges: scipy.sparse.tril(symmetric_matrix(n, edges, "csr"), format="csr"),
        lambda n, edges: row_major(edges),
    ),
    # 2x2 blocks hold zeros beside the entries: padding, not edges.
    "scipy_bsr": (
        lambda n, edges: symmetric_matrix(n, edges, "csr").tobsr(blocksize=(2, 2)),
        lambda n, edges: row_major(edges),
    ),
}


class TestLabels:
    @pytest.mark.parametrize("graph", [karate_club, planted_groups], ids=["karate_club", "planted_300"])
    @pytest.mark.parametrize("kind", INPUT_KINDS)
    def test_each_input_kind_gives_the_engines_partition(self, graph, kind):
        n, edges = graph()
        make_input, engine_edges = INPUT_KINDS[kind]
        if kind == "scipy_bsr":
            assert make_input(n, edges).tocoo().nnz > 2 * len(edges), "the blocks should hold padding"
        labels = mrvk.labels(make_input(n, edges))
        assert labels.dtype == np.int32
        assert labels.tolist() == engine_labels(n, engine_edges(n, edges))

    @pytest.mark.parametrize(
        "edges, n, max_iter, expected",
        [
            ([], None, 50, []),
            (np.empty((0, 2), dtype=np.int64), 3, 50, [0, 1, 2]),
            (TWO_TRIANGLES, 8, 50, [0, 0, 0, 1, 1, 1, 2, 3]),
            (TWO_TRIANGLES, np.int64(6), 0, [0, 0, 1, 2, 3, 3]),
        ],
        ids=["empty", "isolated_nodes_only", "n_past_the_largest_id", "seeds_only"],
    )
    def test_n_and_max_iter(self, edges, n, max_iter, expected):
        assert mrvk.labels(edges, n, max_iter).tolist() == expected

    def test_every_stored_entry_of_the_upper_triangle_is_an_edge(self):
        # A repeated entry of a non-canonical matrix and a stored zero are
        # edges too, as in the engine's edge list.
        edges = [(0, 1), (1, 2), (0, 2), (2, 3), (3, 4), (3, 4), (4, 5), (3, 5), (5, 6)]
        rows, columns = np.array(edges).T
        data = np.ones(len(edges))
        data[-1] = 0.0
        matrix = scipy.sparse.coo_array((data, (rows, columns)), shape=(7, 7))
        assert mrvk.labels(matrix).tolist() == engine_labels(7, edges)
        assert engine_labels(7, edges) != engine_labels(7, sorted(set(edges[:-1])))

    @pytest.mark.parametrize(
        "edges, n, error, message",
        [
            (np.zeros((3, 3), dtype=np.int64), None, ValueError, r"got shape \(3, 3\): an adjacency matrix\? pass it as a scipy sparse matrix"),
            (np.zeros((2, 5), dtype=np.int64), None, ValueError, r"got shape \(2, 5\): one edge a column\? pass edges.T$"),
            (np.zeros((4, 3), dtype=np.int64), None, ValueError, r"\(m, 2\) array of node ids, got shape \(4, 3\): weights in the third column\? pass weight=True$"),
            ([0, 1, 2], None, ValueError, r"got shape \(3,\)"),
            (np.zeros((1, 2, 2), dtype=np.int64), None, ValueError, r"got shape \(1, 2, 2\)"),
            (5, None, TypeError, r"takes a networkx or igraph graph, a scipy sparse matrix, or edges as an \(m, 2\) array, a two-column pandas frame or pairs of node ids, got int"),
            ([[0, 1], [1]], None, ValueError, r"\(m, 2\) array of node ids: .*inhomogeneous"),
            (np.array([[0.0, 1.0]]), None, TypeError, "integer node ids, got dtype float64"),
            (np.array([[True, False]]), None, TypeError, "integer node ids, got dtype bool"),
            ([(0, 1), (2, -1)], None, ValueError, r"edge 1 \(2, -1\) has a negative node id"),
            ([(0, 1), (1, 3), (4, 0)], 3, ValueError, r"n=3 is too small: edge 1 \(1, 3\) has a node id outside \[0, 3\)"),
            ([(0, 2**31 - 1)], None, ValueError, r"node id 2147483647 is past the largest the engine takes \(2147483646\)"),
            ([(0, 1)], -1, ValueError, r"n must be in \[0, 2147483647\], got -1"),
            ([(0, 1)], 2**31, ValueError, r"n must be in \[0, 2147483647\], got 2147483648"),
            ([(0, 1)], 2.0, TypeError, "n must be an int, got float"),
            (igraph.Graph(3, [(0, 1)], directed=True), None, mrvk.DirectedGraphError, r"undirected graphs: pass graph.as_undirected"),
            (nx.path_graph(3), 2, ValueError, "n=2 is smaller than the 3 nodes of the networkx graph"),
            (igraph.Graph(3, [(0, 1)]), 2, ValueError, "n=2 is smaller than the 3 nodes of the igraph graph"),
            (scipy.sparse.csr_array((2, 3)), None, ValueError, r"must be square, got shape \(2, 3\)"),
            (scipy.sparse.csr_array((3, 3)), 1, ValueError, "n=1 is smaller than the 3 nodes of the matrix"),
            (
                scipy.sparse.coo_array(([1.0, 1.0, 1.0], ([0, 1, 2], [1, 0, 0])), shape=(3, 3)),
                None,
                ValueError,
                r"neither symmetric nor triangular, .*\(m \+ m.T\) .*scipy.sparse.triu\(m\) or scipy.sparse.tril\(m\)$",
            ),
        ],
        ids=[
            "square", "two_rows", "three_columns", "flat", "three_dims", "not_iterable", "ragged", "floats", "bools", "negative_id", "n_too_small",
            "id_past_int32", "n_negative", "n_past_int32", "n_float", "igraph_directed", "networkx_n_too_small", "igraph_n_too_small",
            "matrix_not_square", "matrix_n_too_small", "matrix_not_symmetric",
        ],
    )
    def test_refuses_bad_input(self, edges, n, error, message):
        with pytest.raises(error, match=message):
            mrvk.labels(edges, n)


class TestCommunities:
    @pytest.mark.parametrize("graph_type, n, edges", NAMED_GRAPHS, ids=NAMED_GRAPH_IDS)
    def test_sets_of_the_graphs_own_nodes_in_community_order(self, graph_type, n, edges):
        expected = engine_labels(n, edges)
        assert mrvk.communities(named_graph(graph_type, n, edges), warn_self_loops=False) == [
            {named(i) for i in range(n) if expected[i] == c} for c in range(max(expected) + 1)
        ]

    def test_karate_club_with_max_iter(self):
        n, edges = karate_club()
        expected = engine_labels(n, edges, max_iter=1)
        with pytest.warns(mrvk.WeightsIgnoredWarning):  # its friendships are weighted
            groups = mrvk.communities(nx.karate_club_graph(), max_iter=1)
        assert groups == [{i for i in range(n) if expected[i] == c} for c in range(max(expected) + 1)]

    def test_empty_graph(self):
        assert mrvk.communities(nx.Graph()) == []

    def test_refuses_what_it_cannot_read(self):
        with pytest.raises(TypeError, match="or edges as an .* or pairs of node ids, got object"):
            mrvk.communities(object())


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


class TestArguments:
    CALLS = {
        "labels": lambda **kw: mrvk.labels(TWO_TRIANGLES, **kw),
        "communities": lambda **kw: mrvk.communities(TWO_TRIANGLES, **kw),
        "communities_networkx": lambda **kw: mrvk.communities(nx.Graph(TWO_TRIANGLES), **kw),
        "community_table": lambda **kw: mrvk.community_table(TWO_TRIANGLES, **kw),
    }

    @pytest.mark.parametrize("call", CALLS)
    @pytest.mark.parametrize(
        "max_iter, error, message",
        [
            (-1, ValueError, r"max_iter must be in \[0, 2147483647\], got -1$"),
            (2**31, ValueError, r"max_iter must be in \[0, 2147483647\], got 2147483648$"),
            ("5", TypeError, "max_iter must be an int, got str$"),
            (2.5, TypeError, "max_iter must be an int, got float$"),
            (None, TypeError, "max_iter must be an int, got NoneType$"),
            (True, TypeError, "max_iter must be an int, got bool$"),
        ],
        ids=["negative", "past_int32", "str", "float", "none", "bool"],
    )
    def test_max_iter_is_checked_in_mrvks_words(self, call, max_iter, error, message):
        with pytest.raises(error, match=message):
            self.CALLS[call](max_iter=max_iter)

    @pytest.mark.parametrize("call", [*CALLS, "read_edge_list"])
    @pytest.mark.parametrize(
        "threads, error, message",
        [
            (0, ValueError, "threads must be at least 1, got 0$"),
            (-3, ValueError, "threads must be at least 1, got -3$"),
            (2.0, TypeError, "threads must be an int, got float$"),
            (True, TypeError, "threads must be an int, got bool$"),
            ("4", TypeError, "threads must be an int, got str$"),
        ],
        ids=["zero", "negative", "float", "bool", "str"],
    )
    def test_threads_is_checked_alike_everywhere(self, call, threads, error, message, tmp_path):
        path = tmp_path / "edges.txt"
        path.write_text("0 1\n")
        calls = {**self.CALLS, "read_edge_list": lambda **kw: mrvk.read_edge_list(path, **kw)}
        with pytest.raises(error, match=message):
            calls[call](threads=threads)

    @pytest.mark.parametrize("call", CALLS)
    def test_max_iter_at_its_bounds_and_as_a_numpy_int(self, call):
        def partition(result):
            labels = result["community"].tolist() if isinstance(result, pd.DataFrame) else result
            return labels.tolist() if isinstance(labels, np.ndarray) else labels

        assert partition(self.CALLS[call](max_iter=np.int64(0))) == partition(self.CALLS[call](max_iter=0))
        assert partition(self.CALLS[call](max_iter=2**31 - 1)) == partition(self.CALLS[call]())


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
             ValueError, r"^mrvk.communities: edge 1 \('b', 'c'\) has weight 0.0; weights must be finite and greater than 0$"),
            (lambda: mrvk.community_table(pd.DataFrame({"u": ["a", "b"], "v": ["b", "c"], "w": [1.0, np.nan]}), weight="w"),
             ValueError, r"^mrvk.community_table: edge 1 \('b', 'c'\) has weight nan; weights must be finite and greater than 0$"),
            (lambda: mrvk.labels([(0, 1, 1.0), (1, 2, -np.inf)], weight=True), ValueError, r"edge 1 \(1, 2\) has weight -inf"),
            (lambda: mrvk.labels(scipy.sparse.csr_array(np.array([[0, -2.0], [-2.0, 0]])), weight=True), ValueError, r"edge 0 \(0, 1\) has weight -2.0"),
            (lambda: mrvk.labels(igraph.Graph(2, [(0, 1)]), weight=["x"]), TypeError, r"^mrvk.labels: edge 0 \(0, 1\) has weight 'x'; weights must be numbers$"),
            (lambda: mrvk.labels([(0, 1)], weight=[True]), TypeError, "weights must be real numbers, got dtype bool$"),
            (lambda: mrvk.labels([(0, 1), (1, 2)], weight=[1.0]), ValueError, "weights hold 1 values for 2 edges; give one weight per edge$"),
            (lambda: mrvk.labels(igraph.Graph(2, [(0, 1)]), weight="w"), ValueError, "the igraph graph has no edge attribute 'w' for weight=; its attributes: none$"),
            (lambda: mrvk.labels(pd.DataFrame({"u": [0], "v": [1]}), weight="w"), ValueError, r"the frame has no column 'w' for weight=, its columns: u, v$"),
            (lambda: mrvk.labels(pd.DataFrame({"u": [0], "v": [1]}), weight=True), ValueError, r"weight=True reads a frame's third column, the frame has 2 \(u, v\)"),
            (lambda: mrvk.labels([(0, 1)], weight="w"), TypeError, "weight='w' names a frame's column"),
            (lambda: mrvk.labels(np.array([[0, 1]]), weight=True), ValueError, r"weight=True reads an array's third column; got shape \(1, 2\)$"),
            (lambda: mrvk.labels([(0, 1)], weight=True), ValueError, r"weight=True reads triples \(u, v, weight\): edge 0 is \(0, 1\)$"),
            (lambda: mrvk.labels(np.array([[0.5, 1, 2.0]]), weight=True), TypeError, "hold numbers that are not whole$"),
            (lambda: mrvk.labels(scipy.sparse.eye_array(2), weight=[1.0, 1.0]), TypeError, "a matrix's weights are its values: pass weight=True"),
            (lambda: mrvk.labels(scipy.sparse.coo_array(([1.0, 2.0], ([0, 1], [1, 0])), shape=(2, 2)), weight=True),
             ValueError, "neither symmetric with the same values nor triangular"),
            (lambda: mrvk.community_table(mrvk.EdgeList(np.zeros((1, 2), dtype=np.int32), np.zeros(1)), weight=True),
             TypeError, r"this EdgeList holds no weights: read them with read_edge_list\(path, weights=True\), or pass "
             "them, one an edge, as weight="),
        ],
        ids=[
            "networkx_zero", "frame_nan", "triples_infinite", "matrix_negative", "igraph_not_a_number", "bool", "too_few",
            "igraph_no_attribute", "frame_no_column", "frame_two_columns", "name_for_pairs", "array_two_columns",
            "pairs_for_triples", "array_ids_not_whole", "matrix_array", "matrix_values_not_mirrored", "edge_list_true",
        ],
    )
    def test_bad_weights_are_named_by_their_edge(self, call, error, message):
        with pytest.raises(error, match=message):
            call()


class TestSelfLoops:
    @pytest.mark.parametrize(
        "call, loops",
        [
            (lambda **kw: mrvk.labels([(0, 1), (1, 1), (1, 2), (2, 2)], **kw), 2),
            (lambda **kw: mrvk.labels(scipy.sparse.eye_array(3) + symmetric_matrix(3, [(0, 1)], "csr"), **kw), 3),
            (lambda **kw: mrvk.labels(igraph.Graph(2, [(0, 0), (0, 1)]), **kw), 1),
            (lambda **kw: mrvk.communities(nx.Graph([("a", "a"), ("a", "b")]), **kw), 1),
        ],
        ids=["array", "matrix_plus_identity", "igraph", "networkx"],
    )
    def test_are_kept_and_counted_in_a_warning_unless_silenced(self, call, loops):
        with pytest.warns(mrvk.SelfLoopWarning) as caught:
            warned = call()
        assert len(caught) == 1
        noun = "self-loop" if loops == 1 else "self-loops"
        assert re.match(rf"{loops} {noun} among the edges: .*pass warn_self_loops=False$", str(caught[0].message))
        assert caught[0].filename == __file__, "the warning should point at the caller"
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            silent = call(warn_self_loops=False)
        assert (silent == warned) if isinstance(silent, list) else silent.tolist() == warned.tolist()

    def test_a_self_loop_isolates_its_node(self):
        # The engine's meaning, which the warning is about.
        n, edges = karate_club()
        assert np.count_nonzero(mrvk.labels(edges) == mrvk.labels(edges)[13]) > 1
        looped = mrvk.labels([*edges, (13, 13)], warn_self_loops=False)
        assert np.count_nonzero(looped == looped[13]) == 1


@pytest.mark.parametrize("function", [mrvk.communities, mrvk.labels, mrvk.community_table, mrvk.read_edge_list])
def test_each_docstring_says_what_each_argument_is(function):
    # help() shows the implementation's signature and this text.
    assert [name for name in inspect.signature(function).parameters if f"`{name}`" not in function.__doc__] == []


def test_only_numpy_is_needed_the_command_line_included_and_a_missing_extra_is_named(tmp_path):
    graph = tmp_path / "graph.txt"
    graph.write_text("a b\nb c\n")  # one line of names alone might be a header
    table = tmp_path / "graphs.csv"
    table.write_text("g,u,v\nG,a,b\n")
    script = textwrap.dedent(
        f"""
        import sys
        for name in ("networkx", "igraph", "scipy", "pandas"):
            sys.modules[name] = None  # an import of it raises ImportError
        import mrvk
        from mrvk._command_line import main
        print(mrvk.labels([(0, 1), (1, 2)]).tolist())
        print([sorted(group) for group in mrvk.communities([("a", "b"), ("c", "d")])])
        try:
            mrvk.community_table([("a", "b")])
        except ImportError as error:
            print(error)
        print("exit", main([{str(graph)!r}, "--quiet"]))
        print("exit", main([{str(table)!r}, "--by", "g", "--quiet"]))
        """
    )
    result = run_python(script)
    assert result.stdout.splitlines() == [
        "[0, 0, 0]",
        "[['a', 'b'], ['c', 'd']]",
        "mrvk.community_table needs pandas: pip install 'mrvk-core[cli]'",
        "node,community",
        "a,0",
        "b,0",
        "c,0",
        "exit 0",
        "g,node,community",
        "G,a,0",
        "G,b,0",
        "exit 0",
    ]
    assert result.stderr == ""
