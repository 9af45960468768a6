"""communities(): a networkx graph in, sets of its own nodes out."""

from collections.abc import Hashable
from itertools import chain
from typing import TYPE_CHECKING

import numpy as np

from . import _engine
from ._optional import require

if TYPE_CHECKING:
    import networkx as nx


def communities[Node: Hashable](
    graph: "nx.Graph[Node]", max_iter: int = 50, *, warn_self_loops: bool = True, threads: int | None = None
) -> list[set[Node]]:
    """The communities of an undirected networkx graph, as sets of its nodes,
    one set per community in community-number order (numbered from 0 in the
    order of each one's first node), like networkx's community functions.

    Nodes are numbered in the graph's node order, so the same graph built the
    same way gives the same sets. Every edge of a MultiGraph counts, each
    self-loop too (with a SelfLoopWarning naming their number, which
    `warn_self_loops=False` silences); edge attributes such as weights are not
    used. Directed graphs are refused: convert them first, with
    `graph.to_undirected()` or `nx.MultiGraph(graph)`. The engine runs on
    `threads` threads (default: the cores this process may run on), with the
    same result on any number; Ctrl-C stops it with KeyboardInterrupt.

    Time: one pass over the nodes and the edges in Python, then the engine's
    run.
    """
    networkx = require("networkx", extra="networkx", user="mrvk.communities")
    if not isinstance(graph, networkx.Graph):
        raise TypeError(
            f"mrvk.communities takes a networkx graph, got {type(graph).__name__}; "
            "mrvk.labels takes edge arrays, igraph graphs and sparse matrices"
        )
    if graph.is_directed():
        raise ValueError(
            "mrvk.communities takes undirected graphs: pass graph.to_undirected() to merge the arcs "
            "between two nodes into one edge, or nx.MultiGraph(graph) to keep every arc as an edge"
        )
    nodes = list(graph)
    index = {node: i for i, node in enumerate(nodes)}
    m = graph.number_of_edges()
    ends = np.fromiter((index[node] for node in chain.from_iterable(graph.edges())), dtype=np.int32, count=2 * m)
    n = _engine.at_least(None, len(nodes), "the graph")
    labels = _engine.run(n, ends.reshape(m, 2), max_iter, threads, warn_self_loops).tolist()
    groups: list[set[Node]] = [set() for _ in range(max(labels, default=-1) + 1)]
    for node, label in zip(nodes, labels, strict=True):
        groups[label].add(node)
    return groups
