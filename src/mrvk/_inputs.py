"""Every input kind of the package as one graph the engine takes: node
numbers, the user's id of each node, and a weight for each edge when they
were asked for (found here, checked in _weights). communities(), labels()
and community_table() all read their input here and differ only in what
they make of the result.

Two ways of numbering: node ids that are node numbers already (an igraph
or NetworKit graph's vertices, a matrix's rows, and for labels() an array
of integer ids) stay as they are; other ids (a networkx graph's nodes, an
edge table's ids) are numbered, a networkx graph's in its node order, a
table's in order of first appearance."""

from collections.abc import Sequence
from dataclasses import dataclass
from itertools import chain, islice
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _engine
from ._edge_list import EdgeList
from ._ids import EdgeTable, edge_list, edge_rows
from ._optional import loaded
from ._warnings import DirectedGraphError, SparseIdsWarning, networkx_directed_error, warn, warn_of_weights
from ._weights import weight_array

if TYPE_CHECKING:
    import networkx as nx
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs
    import scipy.sparse

type Matrix = scipy.sparse.sparray | scipy.sparse.spmatrix
"""A scipy sparse adjacency matrix."""

type AnyGraph = EdgeTable | Matrix | "nx.Graph[Any]"
"""A graph with ids of its own: an edge table, a networkx graph, or a matrix
(or an igraph graph, which has no type information and types as Any)."""

type Weight = str | bool | ArrayLike | None
"""Where the weights of the edges are: a networkx or igraph edge attribute
or a frame's column by name; True for the input's own ("weight" attributes,
a matrix's values, a NetworKit graph's weights, the third column of an
array, a frame or triples, the weights an EdgeList was read with); or the
weights themselves, one per edge in the input's edge order."""

# How many of a networkx graph's edges are looked at for weights not asked
# for: weighted graphs carry weights throughout, so their first edges tell,
# where a look at every edge would add near half to the run of an unweighted one.
WEIGHT_SAMPLE = 1000

# labels() warns of sparse ids past this many implied nodes when fewer than
# one in SPARSE_RATIO of them occur in the edges.
SPARSE_MIN_NODES = 1000
SPARSE_RATIO = 10


@dataclass(frozen=True, eq=False)
class Graph:
    """What the engine runs on, and the way back to the user's ids."""

    edges: NDArray[np.int32]
    """(m, 2) node numbers, C-contiguous, checked against n."""
    n: int
    nodes: Sequence[Any] | NDArray[Any] | None
    """nodes[i] is the user's id of node i; None when node i's id is i."""
    weights: NDArray[np.float64] | None = None
    """One finite, positive weight a row of edges, or None."""

    def node_ids(self) -> list[Any]:
        """The user's id of every node, as Python values."""
        if self.nodes is None:
            return list(range(self.n))
        ids = self.nodes.tolist() if isinstance(self.nodes, np.ndarray) else list(self.nodes)
        return ids + list(range(len(ids), self.n))  # the isolated nodes that n added

    def run(self, max_iter: int, threads: int, warn_self_loops: bool, merge: bool = False) -> NDArray[np.int32]:
        """The community number of every node, indexed by node number."""
        return _engine.run(self.n, self.edges, max_iter, threads, warn_self_loops, weights=self.weights, merge=merge)


def read_graph(graph: Any, user: str, weight: Weight, n: int | None = None, numbers: bool = False) -> Graph:
    """Any input kind as a Graph; `user` names the public function in errors.
    `numbers`: integer ids of an edge table are node numbers (mrvk.labels), not
    ids to number (communities, community_table). `n`, for node numbers,
    is the node count, at least the input's own."""
    n = _engine.checked_n(n)
    if (networkx := loaded("networkx")) is not None and isinstance(graph, networkx.Graph):
        return _sized(_networkx_graph(graph, networkx, weight, user), n, "the networkx graph")
    if (igraph := loaded("igraph")) is not None and isinstance(graph, igraph.Graph):
        return _sized(_igraph_graph(graph, weight, user), n, "the igraph graph")
    if (sparse := loaded("scipy.sparse")) is not None and sparse.issparse(graph):
        return _sized(_matrix_graph(graph, weight, user), n, "the matrix")
    if (networkit := loaded("networkit")) is not None and isinstance(graph, networkit.Graph):
        return _sized(_networkit_graph(graph, weight, user), n, "the NetworKit graph")
    ids, values = _split_weights(graph, weight, user)
    pandas = loaded("pandas")
    rows = graph.index if pandas is not None and isinstance(graph, pandas.DataFrame) else None
    if numbers and not isinstance(ids, EdgeList) and (read := _node_numbers(ids, n, user)) is not None:
        edges, size = read
        return _weighted(Graph(edges, size, None), values, user, rows=rows)
    table = edge_list(ids, user)
    numbered = _sized(Graph(table.codes, len(table.nodes), table.nodes), n, "the edges' ids")
    return _weighted(numbered, values, user, rows=rows)


def _sized(graph: Graph, n: int | None, what: str) -> Graph:
    """The graph with n nodes, its own and isolated ones after them."""
    if n is None or n == graph.n:
        return graph
    if n < graph.n:
        raise ValueError(f"n={n} is smaller than the {graph.n} nodes of {what}")
    return Graph(graph.edges, n, graph.nodes, graph.weights)


def _node_numbers(ids: Any, n: int | None, user: str) -> tuple[NDArray[np.int32], int] | None:
    """Integer ids as node numbers, checked against n (or n implied by the
    largest); None for ids of other kinds (strings, objects), to number."""
    rows = edge_rows(ids, user)
    try:
        array = np.asarray(rows)
    except (ValueError, TypeError, OverflowError):
        array = None  # ragged: edge_array says what is wrong
    if array is not None and array.dtype.kind in "OUS":
        return None
    edges, size = _engine.edge_array(rows if array is None else array, n)
    if n is None:
        _warn_if_sparse(edges, size)
    return edges, size


def _warn_if_sparse(array: NDArray[np.int32], n: int) -> None:
    """A SparseIdsWarning when few of the n implied nodes occur. Counting
    costs a sort of the ids when they are few against n, else a mask of n
    bytes, at most SPARSE_RATIO bytes an id. Most graphs show enough ids in
    their first n endpoints, so the mask looks at the rest only when they
    do not: marking every endpoint of 10^7 edges took 50 ms."""
    if n <= SPARSE_MIN_NODES:
        return
    if array.size * SPARSE_RATIO < n:
        used = int(np.unique(array).size)
    else:
        ids = array.ravel()
        seen = np.zeros(n, dtype=np.bool_)
        for part in (ids[:n], ids[n:]):
            seen[part] = True
            used = int(np.count_nonzero(seen))
            if used * SPARSE_RATIO >= n:
                return
    if used * SPARSE_RATIO < n:
        warn(
            f"the edges use {used} node ids, and their largest, {n - 1}, makes {n} nodes: each id not used "
            "is a node of its own community. mrvk.community_table numbers only the ids that occur; "
            "pass n to keep the ids as node numbers",
            SparseIdsWarning,
        )


# Weights -------------------------------------------------------------------


def _weighted(graph: Graph, values: Any, user: str, rows: Any = None, missing: float | None = None) -> Graph:
    """The graph with `values` as its weights, checked (see weight_array),
    the first bad one named by its edge in the user's ids. `rows` labels
    the edges' rows for a pandas Series of weights; `missing` is the
    weight of an edge whose value is None (an attribute it lacks)."""
    if values is None:
        return graph
    try:
        weights = weight_array(values, len(graph.edges), lambda i: _edge_name(graph, i), rows=rows, missing=missing)
    except (TypeError, ValueError) as error:
        raise type(error)(f"{user}: {error}") from None
    return Graph(graph.edges, graph.n, graph.nodes, weights)


def _edge_name(graph: Graph, i: int) -> str:
    u, v = (int(end) for end in graph.edges[i])
    if graph.nodes is not None:
        u, v = _value(graph.nodes[u]), _value(graph.nodes[v])
    return f"edge {i} ({u!r}, {v!r})"


def _value(value: Any) -> Any:
    """A numpy scalar as the Python value it holds, for a message."""
    return value.item() if isinstance(value, np.generic) else value


def _split_weights(table: Any, weight: Weight, user: str) -> tuple[Any, Any]:
    """An edge table's ids and its weights (None when not asked for): a
    frame's column, an array's third column, the third item of triples, or
    weights passed on their own."""
    if weight is None or weight is False:
        if weight is None and isinstance(table, EdgeList) and table.weights is not None:
            warn_of_weights("the file's third column in the EdgeList", "weight=True")
        return table, None
    frame = (pandas := loaded("pandas")) is not None and isinstance(table, pandas.DataFrame)
    polars = (module := loaded("polars")) is not None and isinstance(table, module.DataFrame)
    if isinstance(weight, str):
        if not frame and not polars:
            raise TypeError(f"{user}: weight={weight!r} names a frame's column; an edge table of another kind "
                            "takes weight=True (its third column) or the weights themselves")
        if weight not in table.columns:
            raise ValueError(f"{user}: the frame has no column {weight!r} for weight=, its columns: {_columns(table)}")
        others = [column for column in table.columns if column != weight]
        if len(others) != 2:
            raise ValueError(
                f"{user}: the frame's columns other than the weights, {weight!r}, are the ends of each edge, and it "
                f"has {len(others)} ({', '.join(map(str, others))}): select them, as frame[['source', 'target', {weight!r}]]"
            )
        if polars:
            return table.select(others), table.get_column(weight)
        return table.drop(columns=weight), table[weight]
    if weight is not True:
        return table, weight
    if frame or polars:
        if table.shape[1] != 3:
            raise ValueError(f"{user}: weight=True reads a frame's third column, the frame has {table.shape[1]} "
                             f"({_columns(table)}): name the column, weight='w'")
        if polars:
            return table.select(table.columns[:2]), table.get_column(table.columns[2])
        return table.iloc[:, :2], table.iloc[:, 2]
    if isinstance(table, EdgeList):
        if table.weights is None:
            raise TypeError(f"{user}: this EdgeList holds no weights: read them with read_edge_list(path, "
                            "weight=True), or pass them, one an edge, as weight=")
        return table, table.weights
    rows = edge_rows(table, user)
    if isinstance(rows, np.ndarray) or not isinstance(rows, Sequence):
        array = np.asarray(rows)
        if array.ndim != 2 or array.shape[1] != 3:
            raise ValueError(f"{user}: weight=True reads an array's third column; got shape {array.shape}")
        return _whole(array[:, :2], user), array[:, 2]
    ids, weights = [], []
    for i, row in enumerate(rows):
        try:
            u, v, w = row
        except (TypeError, ValueError):
            raise ValueError(f"{user}: weight=True reads triples (u, v, weight): edge {i} is {row!r}") from None
        ids.append((u, v))
        weights.append(w)
    return ids, weights


def _whole(ids: NDArray[Any], user: str) -> NDArray[Any]:
    """The id columns of an array that held weights too: floats when the
    weights were, and then whole numbers to be ids."""
    if ids.dtype.kind != "f":
        return ids
    if not np.all(np.isfinite(ids) & (ids == np.round(ids))):
        raise TypeError(f"{user}: the id columns of the (m, 3) array hold numbers that are not whole")
    return ids.astype(np.int64)


def _columns(frame: Any) -> str:
    return ", ".join(map(str, frame.columns))


# networkx, igraph, NetworKit and scipy ------------------------------------


def _networkx_graph(graph: "nx.Graph[Any]", networkx: Any, weight: Weight, user: str) -> Graph:
    """The graph's nodes in its order, its edges as node numbers, and the
    edge attribute `weight` (a missing one counting 1, as in networkx)."""
    if graph.is_directed():
        raise networkx_directed_error(networkx)(
            f"{user} takes undirected graphs: pass graph.to_undirected() to merge the arcs "
            "between two nodes into one edge, or nx.MultiGraph(graph) to keep every arc as an edge"
        )
    nodes = list(graph)
    index = {node: i for i, node in enumerate(nodes)}
    m = graph.number_of_edges()
    if weight is True:
        weight = "weight"
    if isinstance(weight, str):
        triples: list[tuple[Any, Any, Any]] = list(graph.edges(data=weight, default=1))
        ends = np.fromiter((index[node] for u, v, _ in triples for node in (u, v)), dtype=np.int32, count=2 * m)
        values = [w for _, _, w in triples]
        # A weighted graph shows the attribute on its first edges; only a
        # name no edge has is looked for on every edge.
        if m and not any(weight in data for _, _, data in graph.edges(data=True)):
            seen = {key for _, _, data in islice(graph.edges(data=True), WEIGHT_SAMPLE) for key in data}
            raise ValueError(f"{user}: no edge of the networkx graph has the attribute {weight!r} for weight=; "
                             f"its edges' attributes: {', '.join(sorted(map(str, seen))) or 'none'}")
        return _weighted(Graph(ends.reshape(m, 2), len(nodes), nodes), values, user, missing=1.0)
    if weight is None or weight is False:
        first = islice(graph.edges(data="weight", default=1), WEIGHT_SAMPLE)
        if any(w not in (0, 1) for _, _, w in first):
            warn_of_weights("the graph's \"weight\" attributes", 'weight="weight"')
    ends = np.fromiter((index[node] for node in chain.from_iterable(graph.edges())), dtype=np.int32, count=2 * m)
    return _weighted(Graph(ends.reshape(m, 2), len(nodes), nodes), None if weight is False else weight, user)


def _igraph_graph(graph: Any, weight: Weight, user: str) -> Graph:
    """The graph's edges in edge-id order; `weight` an edge attribute's
    name or the weights themselves, as igraph's own weights= takes them."""
    if graph.is_directed():
        raise DirectedGraphError(
            f"{user} takes undirected graphs: pass graph.as_undirected(mode='each') to keep every arc "
            "as an edge, or mode='collapse' to merge the arcs between two nodes into one edge"
        )
    attributes = graph.es.attributes()
    if weight is True:
        weight = "weight"
    edges = np.array(graph.get_edgelist(), dtype=np.int32).reshape(-1, 2)
    read = Graph(edges, graph.vcount(), None)
    if isinstance(weight, str):
        values = graph.es[weight] if weight in attributes else []
        if not any(w is not None for w in values) and len(edges):
            raise ValueError(f"{user}: no edge of the igraph graph has the attribute {weight!r} for weight=; "
                             f"its edges' attributes: {', '.join(attributes) or 'none'}")
        # igraph holds None for the edges an attribute was not set on.
        return _weighted(read, values, user, missing=1.0)
    if weight is None and "weight" in attributes and any(w not in (0, 1) for w in graph.es["weight"]):
        warn_of_weights("the igraph graph's \"weight\" attribute", 'weight="weight"')
    return _weighted(read, None if weight is False else weight, user)


def _networkit_graph(graph: Any, weight: Weight, user: str) -> Graph:
    """The graph's edges in its own order (iterEdges); its node ids as they
    are, or, when nodes were removed, the nodes it has numbered in id order.
    `weight` True reads a weighted graph's weights."""
    if graph.isDirected():
        raise DirectedGraphError(f"{user} takes undirected graphs: pass networkit.graphtools.toUndirected(graph)")
    if isinstance(weight, str):
        raise TypeError(f"{user}: a NetworKit graph's weights are its edge weights: pass weight=True, not "
                        f"weight={weight!r}, or the weights themselves, one an edge in the order of iterEdges()")
    m, bound = graph.numberOfEdges(), graph.upperNodeIdBound()
    read = weight is True or (weight is None and graph.isWeighted())
    if weight is True and not graph.isWeighted():
        raise ValueError(f"{user}: weight=True reads a weighted graph's weights, and this NetworKit graph is "
                         "unweighted (graph.isWeighted() is False)")
    triples = graph.iterEdgesWeights() if read else ((u, v, 1.0) for u, v in graph.iterEdges())
    flat = np.fromiter(chain.from_iterable(triples), dtype=np.float64, count=3 * m).reshape(m, 3)
    ends, weights = flat[:, :2].astype(np.int64), flat[:, 2]
    if weight is None and np.any((weights != 1) & (weights != 0)):
        warn_of_weights("the NetworKit graph's edge weights", "weight=True")
    nodes = None
    if graph.numberOfNodes() != bound:
        nodes = np.fromiter(graph.iterNodes(), dtype=np.int64, count=graph.numberOfNodes())
        number = np.full(bound, -1, dtype=np.int64)
        number[nodes] = np.arange(len(nodes))
        ends = number[ends]
    edges = Graph(np.ascontiguousarray(ends, dtype=np.int32), bound if nodes is None else len(nodes), nodes)
    if weight is None or weight is False:
        return edges
    return _weighted(edges, weights if weight is True else weight, user)


def _matrix_graph(matrix: Any, weight: Weight, user: str) -> Graph:
    """One edge per stored entry of the upper triangle, diagonal included,
    in row-major order; its values are the weights (weight=True), or the
    weights given, one an edge in that order."""
    if isinstance(weight, str):
        raise TypeError(f"{user}: a matrix's weights are its values: pass weight=True, not weight={_shown(weight)}, "
                        "or the weights themselves, one an edge in row-major order")
    values = None if weight is None or isinstance(weight, bool) else weight
    weight = weight is True
    rows, columns = matrix.shape
    if rows != columns:
        raise ValueError(f"an adjacency matrix must be square, got shape {matrix.shape}")
    entries = matrix.tocoo()
    data = np.asarray(entries.data)
    row = np.asarray(entries.row, dtype=np.int64)
    column = np.asarray(entries.col, dtype=np.int64)
    if matrix.format == "bsr":
        # A block stores every value of its square, so an explicit zero and
        # padding look the same there: only nonzero values are entries.
        nonzero = data != 0
        data, row, column = data[nonzero], row[nonzero], column[nonzero]
    if not weight and values is None and np.any((data != 1) & (data != 0)):
        warn_of_weights("the matrix's values", "weight=True")
    upper, lower = row < column, row > column
    if lower.any():
        if not upper.any():
            # Lower triangular: its mirror, the same graph as the transpose.
            row, column = np.where(lower, column, row), np.where(lower, row, column)
            upper = lower
        elif not _mirrors(row, column, data if weight else None, rows, upper, lower):
            same = " with the same values" if weight else ""
            raise ValueError(
                f"the sparse matrix is neither symmetric{same} nor triangular, so reading one triangle would lose "
                "edges: symmetrise it (m + m.T) to keep the edges of both, or pass one triangle, "
                "scipy.sparse.triu(m) or scipy.sparse.tril(m)"
            )
    keep = upper | (row == column)
    row, column, data = row[keep], column[keep], data[keep]
    # Row-major order, whatever the storage format; repeated entries of a
    # matrix that is not in canonical form each stay an edge.
    order = np.lexsort((column, row))
    edges = np.stack((row[order], column[order]), axis=1).astype(np.int32)
    return _weighted(Graph(edges, rows, None), data[order] if weight else values, user)


def _mirrors(row: NDArray[np.int64], column: NDArray[np.int64], data: NDArray[Any] | None, size: int,
             upper: NDArray[np.bool_], lower: NDArray[np.bool_]) -> bool:
    """Whether the lower triangle's entries (and values, when given) mirror
    the upper one's."""
    below, above = column[lower] * size + row[lower], row[upper] * size + column[upper]
    if data is None:
        return np.array_equal(np.sort(below), np.sort(above))
    first, second = np.lexsort((data[lower], below)), np.lexsort((data[upper], above))
    return np.array_equal(below[first], above[second]) and np.array_equal(data[lower][first], data[upper][second])


def _shown(value: object) -> str:
    text = repr(value)
    return text if len(text) <= 40 else f"{text[:37]}..."


def grouped(nodes: list[Any], labels: list[int]) -> list[set[Any]]:
    """Sets of nodes, one a community, in community-number order, from the
    label (community number) of each node."""
    groups: list[set[Any]] = [set() for _ in range(max(labels, default=-1) + 1)]
    for node, label in zip(nodes, labels, strict=True):
        groups[label].add(node)
    return groups

