"""The mrvk package as its users see it: every input kind reaches the engine
as the same numbered edges and comes back in the caller's own terms; bad
input is refused with a clear error; self-loops are named; optional
dependencies stay optional."""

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
from support import NAMED_GRAPH_IDS, NAMED_GRAPHS, TWO_TRIANGLES, named, named_graph, run_python


def engine_labels(n, edges, max_iter=50):
    """Node i's community at position i, from the bare engine."""
    result = MRVK_Core(n, [tuple(map(int, edge)) for edge in edges]).fit_predict(max_iter)
    return [result[i] for i in range(n)]


def karate_club():
    graph = nx.karate_club_graph()
    return graph.number_of_nodes(), list(graph.edges())


def planted_groups():
    """300 nodes in three groups: past 256 nodes, so the engine's dict keys
    are not in node order."""
    rng = np.random.default_rng(5)
    u, v = np.triu_indices(300, k=1)
    keep = rng.random(u.size) < np.where(u // 100 == v // 100, 0.1, 0.004)
    order = rng.permutation(int(keep.sum()))
    return 300, list(zip(u[keep][order].tolist(), v[keep][order].tolist()))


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
    "list_of_pairs": (lambda n, edges: edges, lambda n, edges: edges),
    "pandas_frame": (lambda n, edges: pd.DataFrame(edges, columns=["source", "target"]), lambda n, edges: edges),
    "igraph": (lambda n, edges: igraph.Graph(n, edges), lambda n, edges: edges),
    "scipy_csr": (lambda n, edges: symmetric_matrix(n, edges, "csr"), lambda n, edges: row_major(edges)),
    "scipy_coo": (lambda n, edges: symmetric_matrix(n, edges, "coo"), lambda n, edges: row_major(edges)),
    "scipy_upper_csc": (
        lambda n, edges: scipy.sparse.triu(symmetric_matrix(n, edges, "csc"), format="csc"),
        lambda n, edges: row_major(edges),
    ),
}


class TestLabels:
    @pytest.mark.parametrize("graph", [karate_club, planted_groups], ids=["karate_club", "planted_300"])
    @pytest.mark.parametrize("kind", INPUT_KINDS)
    def test_each_input_kind_gives_the_engines_partition(self, graph, kind):
        n, edges = graph()
        make_input, engine_edges = INPUT_KINDS[kind]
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
            (np.zeros((3, 3), dtype=np.int64), None, ValueError, r"\(m, 2\) array of node ids, got shape \(3, 3\)"),
            ([0, 1, 2], None, ValueError, r"got shape \(3,\)"),
            ([[0, 1], [1]], None, ValueError, r"\(m, 2\) array of node ids: .*inhomogeneous"),
            (np.array([[0.0, 1.0]]), None, TypeError, "integer node ids, got dtype float64"),
            (np.array([[True, False]]), None, TypeError, "integer node ids, got dtype bool"),
            (nx.karate_club_graph(), None, TypeError, "not a networkx graph: mrvk.communities takes that"),
            (pd.DataFrame({"u": ["a"], "v": ["b"]}), None, TypeError, "integer node ids, got dtype object"),
            ([(0, 1), (2, -1)], None, ValueError, r"edge 1 \(2, -1\) has a negative node id"),
            ([(0, 1), (1, 3), (4, 0)], 3, ValueError, r"n=3 is too small: edge 1 \(1, 3\) has a node id outside \[0, 3\)"),
            ([(0, 2**31 - 1)], None, ValueError, r"node id 2147483647 is past the largest the engine takes \(2147483646\)"),
            ([(0, 1)], -1, ValueError, r"n must be in \[0, 2147483647\], got -1"),
            ([(0, 1)], 2**31, ValueError, r"n must be in \[0, 2147483647\], got 2147483648"),
            ([(0, 1)], 2.0, TypeError, "n must be an int, got float"),
            (igraph.Graph(3, [(0, 1)], directed=True), None, ValueError, r"undirected graphs: pass graph.as_undirected"),
            (igraph.Graph(3, [(0, 1)]), 2, ValueError, "n=2 is smaller than the 3 nodes of the igraph graph"),
            (scipy.sparse.csr_array((2, 3)), None, ValueError, r"must be square, got shape \(2, 3\)"),
            (scipy.sparse.csr_array((3, 3)), 1, ValueError, "n=1 is smaller than the 3 nodes of the matrix"),
            (
                scipy.sparse.coo_array(([1.0, 1.0, 1.0], ([0, 1, 2], [1, 0, 0])), shape=(3, 3)),
                None,
                ValueError,
                r"neither symmetric nor upper triangular",
            ),
        ],
        ids=[
            "three_columns", "flat", "ragged", "floats", "bools", "networkx_graph", "strings", "negative_id", "n_too_small",
            "id_past_int32", "n_negative", "n_past_int32", "n_float", "igraph_directed", "igraph_n_too_small",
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
        groups = mrvk.communities(nx.karate_club_graph(), max_iter=1)
        assert groups == [{i for i in range(n) if expected[i] == c} for c in range(max(expected) + 1)]

    def test_empty_graph(self):
        assert mrvk.communities(nx.Graph()) == []

    @pytest.mark.parametrize(
        "graph, error, message",
        [
            (nx.DiGraph([(0, 1)]), ValueError, r"undirected graphs: pass graph.to_undirected\(\)"),
            (nx.MultiDiGraph([(0, 1)]), ValueError, "undirected graphs"),
            ([(0, 1)], TypeError, "takes a networkx graph, got list; mrvk.labels takes edge arrays"),
        ],
        ids=["digraph", "multidigraph", "edge_list"],
    )
    def test_refuses_what_is_not_an_undirected_networkx_graph(self, graph, error, message):
        with pytest.raises(error, match=message):
            mrvk.communities(graph)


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


def test_only_numpy_is_needed_the_command_line_included_and_a_missing_extra_is_named(tmp_path):
    graph = tmp_path / "graph.txt"
    graph.write_text("a b\n")
    script = textwrap.dedent(
        f"""
        import sys
        for name in ("networkx", "igraph", "scipy", "pandas"):
            sys.modules[name] = None  # an import of it raises ImportError
        import mrvk
        from mrvk._command_line import main
        print(mrvk.labels([(0, 1), (1, 2)]).tolist())
        try:
            mrvk.communities(object())
        except ImportError as error:
            print(error)
        print("exit", main([{str(graph)!r}, "--quiet"]))
        """
    )
    result = run_python(script)
    assert result.stdout.splitlines() == [
        "[0, 0, 0]",
        "mrvk.communities needs networkx: pip install 'mrvk-core[networkx]'",
        "node,community",
        "a,0",
        "b,0",
        "exit 0",
    ]
    assert result.stderr == ""
