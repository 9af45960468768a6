"""mrvk.communities: sets of the graph's own nodes, in community order."""

import networkx as nx
import pytest

import mrvk
from input_kinds import engine_labels, karate_club
from support import NAMED_GRAPH_IDS, NAMED_GRAPHS, named, named_graph


class TestCommunities:
    @pytest.mark.parametrize("graph_type, n, edges", NAMED_GRAPHS, ids=NAMED_GRAPH_IDS)
    def test_sets_of_the_graphs_own_nodes_in_community_order(self, graph_type, n, edges):
        expected = engine_labels(n, edges)
        assert mrvk.communities(named_graph(graph_type, n, edges), warn_self_loops=False) == [
            {named(i) for i in range(n) if expected[i] == c} for c in range(max(expected) + 1)
        ]

    def test_karate_club_with_max_iter(self):
        n, edges = karate_club()
        expected = engine_labels(n, edges, max_iter=1)
        with pytest.warns(mrvk.WeightsIgnoredWarning):  # its friendships are weighted
            groups = mrvk.communities(nx.karate_club_graph(), max_iter=1)
        assert groups == [{i for i in range(n) if expected[i] == c} for c in range(max(expected) + 1)]

    def test_empty_graph(self):
        assert mrvk.communities(nx.Graph()) == []

    def test_refuses_what_it_cannot_read(self):
        with pytest.raises(TypeError, match="or edges as an .* or pairs of node ids, got object"):
            mrvk.communities(object())
