"""mrvk.labels: every input kind reaches the engine as the same numbered
edges, `n` and `max_iter` reach it as given, and what it cannot read is
refused with a clear error."""

import igraph
import networkx as nx
import numpy as np
import pytest
import scipy.sparse

import mrvk
from _mrvk_core import MRVK_Core
from input_kinds import INPUT_KINDS, engine_labels, karate_club
from support import TWO_TRIANGLES, planted_graph


def planted_groups():
    """300 nodes in three groups, a simple graph: past 256 nodes, so the
    engine's dict keys are not in node order."""
    n, edges = planted_graph(5, communities=3, size=100, inside=5, across=0.2, simple=True)
    keys = list(MRVK_Core(n, edges).fit_predict())
    assert keys != sorted(keys), "a mapping back by key order would pass on this graph"
    return n, edges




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
