"""labels(): edge arrays, igraph graphs and sparse adjacency matrices."""

from typing import TYPE_CHECKING, Any, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _engine
from ._optional import loaded

if TYPE_CHECKING:
    import scipy.sparse

type Edges = ArrayLike | scipy.sparse.sparray | scipy.sparse.spmatrix
"""An (m, 2) integer array or anything numpy turns into one (a list of
pairs, a two-column pandas frame), an igraph Graph, or a scipy sparse
matrix. (igraph has no type information: its graphs type as Any.)"""


def labels(
    edges: Edges, n: int | None = None, max_iter: int = 50, *, warn_self_loops: bool = True, threads: int | None = None
) -> NDArray[np.int32]:
    """The community of every node, as an int32 array indexed by node.

    `edges` is one of:
    - an (m, 2) integer array of node ids in [0, n), or anything numpy turns
      into one (a list of pairs, a two-column pandas frame): one edge a row;
    - an igraph Graph: its edges in edge-id order;
    - a scipy sparse matrix, read as the adjacency matrix of an undirected
      graph: one edge per stored entry of its upper triangle, diagonal
      included (a stored zero is an edge too), in row-major order. The
      lower triangle must mirror the upper one or be empty.

    `n` defaults to 1 + the largest node id of an array, the vertex count of
    an igraph graph, the size of a matrix. Edges count as undirected and
    every repeated edge counts; directed igraph graphs are refused. Self-loops
    count as the engine counts them and draw a SelfLoopWarning with their
    number (`warn_self_loops=False` silences it).

    Communities are numbered from 0 in the order of each one's lowest node.
    The engine runs on `threads` threads (default: the cores this process
    may run on), with the same result on any number; Ctrl-C stops it with
    KeyboardInterrupt.
    Time: linear in the edges for the conversion, then the engine's run.
    """
    if (networkx := loaded("networkx")) is not None and isinstance(edges, networkx.Graph):
        raise TypeError("mrvk.labels takes edges, not a networkx graph: mrvk.communities takes that")
    if (igraph := loaded("igraph")) is not None and isinstance(edges, igraph.Graph):
        array, n = _igraph_edges(edges, n)
    elif (sparse := loaded("scipy.sparse")) is not None and sparse.issparse(edges):
        array, n = _matrix_edges(edges, n)
    else:
        array, n = _engine.edge_array(cast(ArrayLike, edges), n)
    return _engine.run(n, array, max_iter, threads, warn_self_loops)


def _igraph_edges(graph: Any, n: int | None) -> tuple[NDArray[np.int32], int]:
    if graph.is_directed():
        raise ValueError(
            "mrvk takes undirected graphs: pass graph.as_undirected(mode='each') to keep every arc "
            "as an edge, or mode='collapse' to merge the arcs between two nodes into one edge"
        )
    n = _engine.at_least(n, graph.vcount(), "the igraph graph")
    pairs = np.array(graph.get_edgelist(), dtype=np.int32).reshape(-1, 2)
    return pairs, n


def _matrix_edges(matrix: Any, n: int | None) -> tuple[NDArray[np.int32], int]:
    rows, columns = matrix.shape
    if rows != columns:
        raise ValueError(f"an adjacency matrix must be square, got shape {matrix.shape}")
    n = _engine.at_least(n, rows, "the matrix")
    entries = matrix.tocoo()
    row = np.asarray(entries.row, dtype=np.int64)
    column = np.asarray(entries.col, dtype=np.int64)
    upper = row <= column
    lower_mirrored = np.sort(column[~upper] * rows + row[~upper])
    if lower_mirrored.size:
        off_diagonal = np.sort(row[upper & (row != column)] * rows + column[upper & (row != column)])
        if not np.array_equal(lower_mirrored, off_diagonal):
            raise ValueError(
                "the sparse matrix is neither symmetric nor upper triangular, so reading its upper "
                "triangle would lose edges: symmetrise it (m + m.T) or pass scipy.sparse.triu(m)"
            )
    row, column = row[upper], column[upper]
    # Row-major order, whatever the storage format; repeated entries of a
    # matrix that is not in canonical form each stay an edge.
    order = np.lexsort((column, row))
    return np.stack((row[order], column[order]), axis=1).astype(np.int32), n
