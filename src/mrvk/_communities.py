"""communities(): a networkx graph or an edge table of any ids in, sets of
the user's own nodes out."""

from collections.abc import Hashable, Iterable
from itertools import chain, islice
from typing import TYPE_CHECKING, Any, overload

import numpy as np
from numpy.typing import NDArray

from . import _engine
from ._batch import batch_communities
from ._edge_list import EdgeList
from ._ids import Frame, edge_list
from ._optional import loaded
from ._warnings import warn_of_weights

if TYPE_CHECKING:
    import networkx as nx


# How many of a networkx graph's edges are looked at for weights.
WEIGHT_SAMPLE = 1000


@overload
def communities(
    graph: Frame, max_iter: int = 50, *, by: Hashable, warn_self_loops: bool = True, threads: int | None = None
) -> dict[Any, list[set[Any]]]: ...
@overload
def communities[Node: Hashable](
    graph: "nx.Graph[Node]", max_iter: int = 50, *, warn_self_loops: bool = True, threads: int | None = None
) -> list[set[Node]]: ...
@overload
def communities(
    graph: Frame | NDArray[Any] | EdgeList, max_iter: int = 50, *, warn_self_loops: bool = True, threads: int | None = None
) -> list[set[Any]]: ...
@overload
def communities[Node: Hashable](
    graph: Iterable[tuple[Node, Node]], max_iter: int = 50, *, warn_self_loops: bool = True, threads: int | None = None
) -> list[set[Node]]: ...
def communities(
    graph: Any,
    max_iter: int = 50,
    *,
    by: Hashable | None = None,
    warn_self_loops: bool = True,
    threads: int | None = None,
) -> list[set[Any]] | dict[Any, list[set[Any]]]:
    """The communities of an undirected graph, as sets of its nodes, one set
    per community in community-number order (numbered from 0 in the order of
    each one's first node), like networkx's community functions.

    `graph` is an undirected networkx graph, or an edge table of ids of any
    kind, as `mrvk.community_table` takes it: a two-column pandas frame, an
    (m, 2) array of integer ids (any values: sparse, negative, past 32 bits),
    pairs of hashable ids (a sequence, or any iterable, read once), or an
    EdgeList. A networkx graph's nodes are numbered in the graph's node
    order, an edge table's in order of first appearance, so the same input
    gives the same sets.

    Every edge of a MultiGraph or a table counts, each self-loop too (with a
    SelfLoopWarning naming their number, which `warn_self_loops=False`
    silences). Weights are not used: a networkx graph whose "weight"
    attributes hold values other than 0 and 1 (among its first 1000 edges)
    draws a WeightsIgnoredWarning.
    Directed graphs are refused: convert them first, with
    `graph.to_undirected()` or `nx.MultiGraph(graph)`. The engine runs on
    `threads` threads (default: the cores this process may run on), with the
    same result on any number; Ctrl-C stops it with KeyboardInterrupt.

    With `by`, `graph` is a pandas frame of many graphs: the graph key
    column named `by` and the two ends of each edge. The result is then a
    dict from each graph key, in order of first appearance, to that graph's
    communities, each graph clustered as it would be alone (see
    `mrvk.community_table`; rows whose key is missing are dropped).

    Time: one pass over the nodes and the edges in Python for a networkx
    graph; numbering in a hash table for an edge table (integer ids stay in
    numpy). Then the engine's run, and a pass in Python to build the sets.
    """
    if by is not None:
        return batch_communities(graph, by, max_iter, threads, warn_self_loops, "mrvk.communities")
    max_iter = _engine.checked_max_iter(max_iter)
    if (networkx := loaded("networkx")) is not None and isinstance(graph, networkx.Graph):
        nodes, ends = _networkx_edges(graph)
    else:
        edges = edge_list(graph, "mrvk.communities")
        nodes, ends = edges.nodes.tolist(), edges.codes
    labels = _engine.run(len(nodes), ends, max_iter, threads, warn_self_loops).tolist()
    groups: list[set[Any]] = [set() for _ in range(max(labels, default=-1) + 1)]
    for node, label in zip(nodes, labels, strict=True):
        groups[label].add(node)
    return groups


def _networkx_edges(graph: "nx.Graph[Any]") -> tuple[list[Any], NDArray[np.int32]]:
    """The graph's nodes in its order, and its edges as node numbers."""
    if graph.is_directed():
        raise ValueError(
            "mrvk.communities takes undirected graphs: pass graph.to_undirected() to merge the arcs "
            "between two nodes into one edge, or nx.MultiGraph(graph) to keep every arc as an edge"
        )
    # Weighted graphs carry weights throughout: their first edges tell, where
    # a look at every edge would add near half to the run on an unweighted one.
    first = islice(graph.edges(data="weight", default=1), WEIGHT_SAMPLE)
    if any(weight not in (0, 1) for _, _, weight in first):
        warn_of_weights("the graph's \"weight\" attributes")
    nodes = list(graph)
    index = {node: i for i, node in enumerate(nodes)}
    m = graph.number_of_edges()
    ends = np.fromiter((index[node] for node in chain.from_iterable(graph.edges())), dtype=np.int32, count=2 * m)
    return nodes, ends.reshape(m, 2)
