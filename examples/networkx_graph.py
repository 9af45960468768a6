"""Clusters a networkx graph whose nodes are any hashable labels.

mrvk.communities numbers the graph's nodes in the graph's own order on the
way in and returns sets of the graph's own nodes, one per community. Every
edge of a multigraph counts, self-loops too, and edge attributes such as
weights are not used.

    python examples/networkx_graph.py    # the Les Miserables co-appearance network
"""

import warnings
from collections.abc import Hashable

import networkx as nx

import mrvk


def cluster_graph[Node: Hashable](graph: "nx.Graph[Node]", max_iter: int = 50) -> dict[Node, int]:
    """The community number of every node, in the graph's node order. A
    self-loop counts as the engine counts it, without mrvk's warning."""
    communities = mrvk.communities(graph, max_iter, warn_self_loops=False)
    number = {node: c for c, members in enumerate(communities) for node in members}
    return {node: number[node] for node in graph}


def main() -> None:
    graph = nx.les_miserables_graph()
    print(f"Les Miserables: {graph.number_of_nodes()} characters, {graph.number_of_edges()} co-appearances")
    with warnings.catch_warnings():
        # The edges' weights count shared scenes; mrvk, which does not use
        # them, would say so.
        warnings.simplefilter("ignore", mrvk.WeightsIgnoredWarning)
        groups = mrvk.communities(graph)
    for number, characters in enumerate(groups):
        in_graph_order = [character for character in graph if character in characters]
        print(f"  community {number} ({len(characters)}): {', '.join(in_graph_order)}")


if __name__ == "__main__":
    main()
