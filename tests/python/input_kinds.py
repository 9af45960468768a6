"""Every input kind the package reads as numbered nodes, with the edges the
engine must see for each, and the bare engine's partition to compare with:
what the tests of mrvk.labels and of the package's inputs share."""

import igraph
import networkx as nx
import numpy as np
import pandas as pd
import scipy.sparse

from _mrvk_core import MRVK_Core


def engine_labels(n, edges, max_iter=50):
    """Node i's community at position i, from the bare engine."""
    result = MRVK_Core(n, [tuple(map(int, edge)) for edge in edges]).fit_predict(max_iter)
    return [result[i] for i in range(n)]


def karate_club():
    graph = nx.karate_club_graph()
    return graph.number_of_nodes(), list(graph.edges())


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
