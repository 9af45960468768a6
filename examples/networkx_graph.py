"""Clusters a networkx graph whose nodes are any hashable labels.

MRVK_Core takes nodes numbered 0 to n-1, so the graph's nodes are numbered in
the graph's own order on the way in, and the numbers are mapped back to the
labels on the way out. Edges count as undirected, every edge of a multigraph
counts, and edge attributes such as weights are not used.

    python examples/networkx_graph.py    # the Les Miserables co-appearance network
"""

from collections.abc import Hashable

import networkx as nx

from _mrvk_core import MRVK_Core


def cluster_graph[Node: Hashable](graph: "nx.Graph[Node]", max_iter: int = 50) -> dict[Node, int]:
    """The community number of every node, in the graph's node order."""
    nodes = list(graph)
    index = {node: i for i, node in enumerate(nodes)}
    communities = MRVK_Core(len(nodes), [(index[u], index[v]) for u, v in graph.edges()]).fit_predict(max_iter=max_iter)
    return {node: communities[i] for i, node in enumerate(nodes)}


def main() -> None:
    graph = nx.les_miserables_graph()
    communities = cluster_graph(graph)
    groups: dict[int, list[str]] = {}
    for character, number in communities.items():
        groups.setdefault(number, []).append(character)
    print(f"Les Miserables: {graph.number_of_nodes()} characters, {graph.number_of_edges()} co-appearances")
    for number, characters in sorted(groups.items()):
        print(f"  community {number} ({len(characters)}): {', '.join(characters)}")


if __name__ == "__main__":
    main()
