"""labels(): edge arrays, igraph graphs and sparse adjacency matrices."""

from collections.abc import Iterable
from typing import TYPE_CHECKING, Any, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _engine
from ._ids import edge_rows
from ._optional import loaded
from ._warnings import SparseIdsWarning, warn, warn_of_weights

if TYPE_CHECKING:
    import scipy.sparse

type Edges = ArrayLike | Iterable[tuple[int, int]] | scipy.sparse.sparray | scipy.sparse.spmatrix
"""An (m, 2) integer array or anything numpy turns into one (a list of
pairs, a two-column pandas frame), any iterable of pairs, an igraph Graph,
or a scipy sparse matrix. (igraph has no type information: its graphs type
as Any.)"""

# labels() warns of sparse ids past this many implied nodes when fewer than
# one in SPARSE_RATIO of them occur in the edges.
SPARSE_MIN_NODES = 1000
SPARSE_RATIO = 10


def labels(
    edges: Edges, n: int | None = None, max_iter: int = 50, *, warn_self_loops: bool = True, threads: int | None = None
) -> NDArray[np.int32]:
    """The community of every node, as an int32 array indexed by node.

    Node ids are node numbers here: ids of another kind, or integer ids that
    are not numbered from 0 without gaps, go to `mrvk.community_table` or
    `mrvk.communities`, which number them. `edges` is one of:
    - an (m, 2) integer array of node ids in [0, n), or anything numpy turns
      into one (a list of pairs, a two-column pandas frame), or any other
      iterable of pairs (a generator, a zip), read once: one edge a row;
    - an igraph Graph: its edges in edge-id order;
    - a scipy sparse matrix, read as the adjacency matrix of an undirected
      graph: one edge per stored entry of its upper triangle, diagonal
      included (a stored zero is an edge too), in row-major order. A lower
      triangular matrix is read as its mirror; otherwise the lower triangle
      must mirror the upper one. In BSR format the entries are the nonzero
      values of the stored blocks: zeros inside a block are its padding.

    `n` defaults to 1 + the largest node id of an array, the vertex count of
    an igraph graph, the size of a matrix. When the largest id implies more
    than 1000 nodes and fewer than one in 10 of them occur in the edges, a
    SparseIdsWarning says so (each absent id is an isolated node); passing
    n says the node count is meant.

    Edges count as undirected and every repeated edge counts; directed
    igraph graphs are refused. Weights are not used: a matrix's values and
    an igraph graph's "weight" attribute draw a WeightsIgnoredWarning when
    they hold values other than 0 and 1. Self-loops count as the engine
    counts them and draw a SelfLoopWarning with their number
    (`warn_self_loops=False` silences it).

    Communities are numbered from 0 in the order of each one's lowest node.
    The engine runs on `threads` threads (default: the cores this process
    may run on), with the same result on any number; Ctrl-C stops it with
    KeyboardInterrupt.
    Time: linear in the edges for the conversion, then the engine's run.
    """
    max_iter = _engine.checked_max_iter(max_iter)
    if (networkx := loaded("networkx")) is not None and isinstance(edges, networkx.Graph):
        raise TypeError("mrvk.labels takes edges, not a networkx graph: mrvk.communities takes that")
    if (igraph := loaded("igraph")) is not None and isinstance(edges, igraph.Graph):
        array, n = _igraph_edges(edges, n)
    elif (sparse := loaded("scipy.sparse")) is not None and sparse.issparse(edges):
        array, n = _matrix_edges(edges, n)
    else:
        implied = n is None
        array, n = _engine.edge_array(cast(ArrayLike, edge_rows(edges, "mrvk.labels")), n)
        if implied:
            _warn_if_sparse(array, n)
    return _engine.run(n, array, max_iter, threads, warn_self_loops)


def _warn_if_sparse(array: NDArray[np.int32], n: int) -> None:
    """A SparseIdsWarning when few of the n implied nodes occur. Counting
    costs a sort of the ids when they are few against n, else a mask of n
    bytes, at most SPARSE_RATIO bytes an id."""
    if n <= SPARSE_MIN_NODES:
        return
    if array.size * SPARSE_RATIO < n:
        used = int(np.unique(array).size)
    else:
        seen = np.zeros(n, dtype=np.bool_)
        seen[array.ravel()] = True
        used = int(np.count_nonzero(seen))
    if used * SPARSE_RATIO < n:
        warn(
            f"the edges use {used} node ids, and their largest, {n - 1}, makes {n} nodes: each id not used "
            "is a node of its own community. mrvk.community_table numbers only the ids that occur; "
            "pass n to keep the ids as node numbers",
            SparseIdsWarning,
        )


def _igraph_edges(graph: Any, n: int | None) -> tuple[NDArray[np.int32], int]:
    if graph.is_directed():
        raise ValueError(
            "mrvk takes undirected graphs: pass graph.as_undirected(mode='each') to keep every arc "
            "as an edge, or mode='collapse' to merge the arcs between two nodes into one edge"
        )
    n = _engine.at_least(n, graph.vcount(), "the igraph graph")
    if "weight" in graph.es.attributes() and any(w not in (0, 1) for w in graph.es["weight"]):
        warn_of_weights("the igraph graph's \"weight\" attribute")
    pairs = np.array(graph.get_edgelist(), dtype=np.int32).reshape(-1, 2)
    return pairs, n


def _matrix_edges(matrix: Any, n: int | None) -> tuple[NDArray[np.int32], int]:
    rows, columns = matrix.shape
    if rows != columns:
        raise ValueError(f"an adjacency matrix must be square, got shape {matrix.shape}")
    n = _engine.at_least(n, rows, "the matrix")
    entries = matrix.tocoo()
    data = np.asarray(entries.data)
    row = np.asarray(entries.row, dtype=np.int64)
    column = np.asarray(entries.col, dtype=np.int64)
    if matrix.format == "bsr":
        # A block stores every value of its square, so an explicit zero and
        # padding look the same there: only nonzero values are entries.
        nonzero = data != 0
        data, row, column = data[nonzero], row[nonzero], column[nonzero]
    if np.any((data != 1) & (data != 0)):
        warn_of_weights("the matrix's values")
    upper, lower = row < column, row > column
    if lower.any():
        mirrored = np.sort(column[lower] * rows + row[lower])
        if not upper.any():
            # Lower triangular: its mirror, the same graph as the transpose.
            row, column = np.where(lower, column, row), np.where(lower, row, column)
            upper = lower
        elif not np.array_equal(mirrored, np.sort(row[upper] * rows + column[upper])):
            raise ValueError(
                "the sparse matrix is neither symmetric nor triangular, so reading one triangle would lose "
                "edges: symmetrise it (m + m.T) to keep the edges of both, or pass one triangle, "
                "scipy.sparse.triu(m) or scipy.sparse.tril(m)"
            )
    keep = upper | (row == column)
    row, column = row[keep], column[keep]
    # Row-major order, whatever the storage format; repeated entries of a
    # matrix that is not in canonical form each stay an edge.
    order = np.lexsort((column, row))
    return np.stack((row[order], column[order]), axis=1).astype(np.int32), n
