"""Small graphs that the tests of several components share: networkx graphs
with labels that show a wrong mapping, and an edge-list file with every
feature the readers handle."""

import networkx as nx


def named(i):
    """Labels that sort in another order than the graph lists them, so a
    mapping that sorts, or that maps back by position in the wrong list, shows."""
    return f"node {9 - i}"


# (graph type, n, edges); the edges are listed in the order the graph lists them back.
NAMED_GRAPHS = [
    (nx.Graph, 6, [(0, 1), (0, 2), (1, 2), (2, 3), (3, 4), (3, 5), (4, 5), (5, 5)]),
    # The repeated edge (1, 4) changes the result; node 6 has no edges.
    (nx.MultiGraph, 7, [(0, 2), (0, 3), (1, 4), (1, 4), (2, 4), (3, 5)]),
]
NAMED_GRAPH_IDS = ["graph_with_self_loop", "multigraph_with_isolated_node"]


def named_graph(graph_type, n, edges):
    graph = graph_type()
    graph.add_nodes_from(named(i) for i in range(n))
    graph.add_edges_from((named(u), named(v)) for u, v in edges)
    return graph


EDGE_LIST = """\
# A small graph with the usual
# comments, blank lines, tabs and weights.

alice bob 1.0
bob\tcarol   # a comment after an edge
carol alice
  -7 carol
99999999999 -7
"q" NA
dave dave
-7 99999999999 0.5
-7 99999999999
NA "q"
"""
EDGE_LIST_NODES = ["alice", "bob", "carol", "-7", "99999999999", '"q"', "NA", "dave"]
EDGE_LIST_EDGES = [(0, 1), (1, 2), (2, 0), (3, 2), (4, 3), (5, 6), (7, 7), (3, 4), (3, 4), (6, 5)]
