"""communities(): any input in, sets of the user's own nodes out."""

from collections.abc import Hashable, Iterable
from typing import TYPE_CHECKING, Any, overload

from numpy.typing import NDArray

from . import _engine
from ._batch import By, batch_communities
from ._edge_list import EdgeList
from ._ids import Frame, as_pandas
from ._inputs import Matrix, Weight, grouped, read_graph
from ._warnings import warn

if TYPE_CHECKING:
    import networkx as nx


# The tables come first: without networkx's type information (types-networkx)
# nx.Graph is Any, and an overload taking Any ahead of them would take every
# argument, with a node type it cannot solve. A frame of many graphs, with
# `by`, comes before them all.
@overload
def communities(
    graph: Frame,
    max_iter: int = 50,
    *,
    by: By,
    weight: str | bool | None = None,
    merge: bool = False,
    warn_self_loops: bool = True,
    threads: int | None = None,
) -> dict[Any, list[set[Any]]]: ...
@overload
def communities(
    graph: Frame | NDArray[Any] | EdgeList | Matrix,
    max_iter: int = 50,
    *,
    weight: Weight = None,
    merge: bool = False,
    warn_self_loops: bool = True,
    threads: int | None = None,
) -> list[set[Any]]: ...
@overload
def communities[Node: Hashable](
    graph: Iterable[tuple[Node, Node]],
    max_iter: int = 50,
    *,
    weight: Weight = None,
    merge: bool = False,
    warn_self_loops: bool = True,
    threads: int | None = None,
) -> list[set[Node]]: ...
@overload
def communities[Node: Hashable](
    graph: "nx.Graph[Node]",
    max_iter: int = 50,
    *,
    weight: Weight = None,
    merge: bool = False,
    warn_self_loops: bool = True,
    threads: int | None = None,
) -> list[set[Node]]: ...
def communities(
    graph: Any,
    max_iter: int = 50,
    *,
    weight: Weight = None,
    by: By | None = None,
    merge: bool = False,
    warn_self_loops: bool = True,
    threads: int | None = None,
) -> list[set[Any]] | dict[Any, list[set[Any]]]:
    """The communities of an undirected graph, as sets of its nodes, one set
    per community in community-number order (numbered from 0 in the order of
    each one's first node), like networkx's community functions.

    `graph` is any input the package reads:
    - an undirected networkx graph (Graph or MultiGraph), nodes numbered in
      the graph's node order; a directed one raises mrvk.DirectedGraphError,
      which `except nx.NetworkXNotImplemented` catches as well as `except
      ValueError`;
    - an edge table of ids of any kind, numbered in order of first
      appearance: a two-column pandas frame, an (m, 2) array of ids
      (integers of any values, or strings), pairs of hashable ids (a
      sequence, or any iterable, read once), or an EdgeList;
    - an igraph or NetworKit Graph or a scipy sparse adjacency matrix,
      whose nodes are the vertex ids and row numbers (see mrvk.labels).
    The same input gives the same sets.

    `max_iter` (default 50, at most 2**31 - 1) caps the sweeps of label
    propagation; 0 gives the seed communities.

    `weight` says where the edge weights are, which scale each edge's score
    (finite and positive; repeated edges add theirs): None (the default)
    uses none; a name is a networkx or igraph edge attribute (an edge
    without it, or with None, weighs 1, as in networkx; a name no edge has
    is refused, as igraph refuses it) or a pandas or polars frame's column;
    True the input's own (the "weight" attribute, a matrix's values, a
    NetworKit graph's weights, the third column of an array, a frame or
    triples, an EdgeList's weights); an array holds one weight an edge, in
    the input's edge order. A pandas Series of weights is aligned by its
    index (see mrvk.labels). Text, durations and missing values are
    refused, naming the edge and the value as passed. Weights present and
    not asked for (a networkx graph's "weight" attributes other than 0 and
    1 among its first 1000 edges, an igraph or NetworKit graph's, a
    matrix's values, an EdgeList's) draw a WeightsIgnoredWarning naming
    the `weight=` that reads them.

    `merge` (default False) adds a second stage: the engine's communities,
    each pure but on sparse or strongly mixed graphs often a fragment of a
    larger one, are merged where the edges between them say they belong
    together (see the README's "How good are the communities"). Without it
    the result is the engine's alone.

    Every edge counts, the parallel edges of a MultiGraph and repeated rows
    too, each self-loop as well: `warn_self_loops` (default True) draws a
    SelfLoopWarning naming their number. The engine runs on `threads`
    threads (default, and at most: the cores this process may run on),
    with the same result on any number; Ctrl-C stops it with
    KeyboardInterrupt.

    With `by`, `graph` is a pandas (or polars) frame of many
    graphs: the graph key
    column named `by` (or a list of them, the key then a tuple of their
    values), the two ends of each edge and, with `weight`, a weight column
    (by name, or True for the column after the ends). The result is then a
    dict from each graph key, in order of first appearance, to that graph's
    communities, each graph clustered as it would be alone (see
    `mrvk.community_table`; rows whose key is missing are dropped).

    Time: one pass over the nodes and the edges in Python for a networkx
    graph; numbering in a hash table for an edge table (integer ids stay in
    numpy). Then the engine's run, and a pass in Python to build the sets.
    """
    threads = _engine.checked_threads(threads)
    if by is not None:
        user = "mrvk.communities"
        return batch_communities(as_pandas(graph, user), by, max_iter, threads, warn if warn_self_loops else None, user,
                                 weight, merge)
    max_iter = _engine.checked_max_iter(max_iter)
    read = read_graph(graph, "mrvk.communities", weight)
    # The engine's array goes before the sets are made: while it lives, the
    # memory its run freed stays with the process (about 80 MB at 10^6 edges).
    return grouped(read.node_ids(), read.run(max_iter, threads, warn_self_loops, merge).tolist())
