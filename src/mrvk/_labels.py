"""labels(): any input in, an array of community numbers indexed by node out."""

from collections.abc import Hashable, Iterable
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _engine
from ._ids import EdgeTable
from ._inputs import Matrix, Weight, read_graph

if TYPE_CHECKING:
    import networkx as nx

type Edges = (
    ArrayLike | Iterable[tuple[Hashable, Hashable]] | EdgeTable | Matrix | "nx.Graph[Any]"
)
"""Any input the package reads: an (m, 2) integer array or anything numpy
turns into one (a list of pairs, a two-column pandas frame), any iterable of
pairs, an edge table of ids of any kind, an EdgeList, a networkx graph, an
igraph Graph, or a scipy sparse matrix. (igraph has no type information: its
graphs type as Any.)"""


def labels(
    edges: Edges,
    n: int | None = None,
    max_iter: int = 50,
    *,
    weight: Weight = None,
    merge: bool = False,
    warn_self_loops: bool = True,
    threads: int | None = None,
) -> NDArray[np.int32]:
    """The community number of every node, as an int32 array indexed by node
    number (the public name is "labels", as scikit-learn names the result of
    fit_predict; the numbers are those of _mrvk_core's fit_predict).

    `edges` is any input the package reads; integer ids are node numbers:
    - an (m, 2) integer array of node ids in [0, n), or anything numpy turns
      into one (a list of pairs, a two-column pandas frame of integers), or
      any other iterable of pairs (a generator, a zip), read once: one edge
      a row;
    - an igraph Graph: its vertex ids, its edges in edge-id order;
    - a NetworKit Graph: its node ids (once nodes were removed, the nodes it
      has, numbered in id order), its edges in the order of iterEdges();
    - a scipy sparse matrix, read as the adjacency matrix of an undirected
      graph: one edge per stored entry of its upper triangle, diagonal
      included (a stored zero is an edge too), in row-major order. A lower
      triangular matrix is read as its mirror; otherwise the lower triangle
      must mirror the upper one. In BSR format the entries are the nonzero
      values of the stored blocks: zeros inside a block are its padding;
    - ids of other kinds, numbered: an undirected networkx graph's nodes in
      its node order, the ids of an edge table of strings or other objects
      (a frame, an array, pairs) in order of first appearance, an EdgeList
      by its own codes. mrvk.community_table and mrvk.communities give them
      back with their ids.

    `n` is the node count: by default 1 + the largest node id of an array,
    the vertex count of an igraph graph, the size of a matrix, the node
    count of a numbered input; a larger n adds isolated nodes at the end.
    When the largest id implies more than 1000 nodes and fewer than one in
    10 of them occur in the edges, a SparseIdsWarning says so (each absent
    id is an isolated node); passing n says the node count is meant.

    `max_iter` (default 50, at most 2**31 - 1) caps the sweeps of label
    propagation; 0 gives the seed communities.

    `weight` says where the edge weights are, which scale each edge's score
    (finite and positive; repeated edges add theirs): None (the default)
    uses none; True the input's own (a matrix's values, the third column of
    an (m, 3) array, a frame or triples, an igraph or networkx graph's
    "weight" attribute, a weighted NetworKit graph's weights, the weights
    of an EdgeList read with weight=True); a name is an igraph or networkx
    edge attribute (igraph's own functions call this weights=; an edge
    without it, or with None, weighs 1, and a name no edge has is refused)
    or a pandas or polars frame's column; an array holds one weight an edge
    in the input's edge order (edge-id order for igraph, row-major order
    for a matrix). A pandas Series of weights is aligned by its index with
    the frame's index, or with the edge numbers 0 to m - 1 for other
    inputs, and refused when its labels are not those. Weights are numbers:
    text, durations, booleans and missing values (None, NA) are refused,
    naming the edge and the value as passed. A matrix's values, an igraph
    graph's "weight" attribute or a NetworKit graph's weights other than 0
    and 1, or an EdgeList's weights, not asked for, draw a
    WeightsIgnoredWarning.

    `merge` (default False) adds a second stage: the engine's communities,
    each pure but on sparse or strongly mixed graphs often a fragment of a
    larger one, are merged where the edges between them say they belong
    together (see the README's "How good are the communities"). Without it
    the result is the engine's alone.

    Edges count as undirected and every repeated edge counts; directed
    graphs raise mrvk.DirectedGraphError (a ValueError). Self-loops count
    as the engine counts them; `warn_self_loops` (default True) draws a
    SelfLoopWarning with their number.

    Communities are numbered from 0 in the order of each one's lowest node.
    The engine runs on `threads` threads (default, and at most: the cores
    this process may run on), with the same result on any number; Ctrl-C
    stops it with KeyboardInterrupt.
    Time: linear in the edges for the conversion, then the engine's run.
    """
    max_iter = _engine.checked_max_iter(max_iter)
    threads = _engine.checked_threads(threads)
    return read_graph(edges, "mrvk.labels", weight, n, numbers=True).run(max_iter, threads, warn_self_loops, merge)
