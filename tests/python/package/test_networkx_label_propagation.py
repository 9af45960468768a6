"""networkx's own tests of its label propagation
(networkx/algorithms/community/tests/test_label_propagation.py: those of
label_propagation_communities, asyn_lpa_communities and
fast_label_propagation_communities), run against mrvk.communities: a user
coming from networkx gets what those tests hold its functions to.

Adapted where networkx's functions differ from each other: mrvk.communities
refuses directed graphs as label_propagation_communities does, so the fast
variant's cases on directed graphs expect that refusal, and its weighted
case runs on the graph with every arc kept as an edge (nx.MultiGraph).
mrvk refuses a weight attribute that no edge has, as igraph does, where
networkx weighs every edge 1: the termination case names it only for the
graph whose edges have it. The one case that compares against networkx's own seeded random draws cannot
hold for a function that draws nothing."""

from itertools import chain, combinations

import networkx as nx
import pytest

import mrvk


def communities(graph, weight=None):
    return {frozenset(c) for c in mrvk.communities(graph, weight=weight)}


def test_directed_not_supported():
    test = nx.DiGraph()
    test.add_edge("a", "b")
    test.add_edge("a", "c")
    test.add_edge("b", "d")
    with pytest.raises(nx.NetworkXNotImplemented):
        mrvk.communities(test)


def test_iterator_vs_iterable():
    graph = nx.empty_graph("a")
    assert list(mrvk.communities(graph)) == [{"a"}]
    for community in mrvk.communities(graph):
        assert community == {"a"}
    pytest.raises(TypeError, next, mrvk.communities(graph))


def test_one_node():
    test = nx.Graph()
    test.add_node("a")
    assert communities(test) == {frozenset(["a"])}


def test_unconnected_communities():
    test = nx.Graph([("a", "c"), ("a", "d"), ("d", "c"), ("b", "e"), ("e", "f"), ("f", "b")])
    assert communities(test) == {frozenset(["a", "c", "d"]), frozenset(["b", "e", "f"])}


def test_connected_communities():
    test = nx.Graph()
    test.add_edges_from(combinations("abcde", 2))  # community 1
    test.add_edges_from(combinations("12345", 2))  # community 2
    test.add_edge("a", "1")  # between 1 and 2
    test.add_edge("x", "y")  # community 3
    test.add_node("z")  # community 4, a single node
    apart = {frozenset("abcde"), frozenset("12345"), frozenset("xy"), frozenset("z")}
    merged = {frozenset("abcde12345"), frozenset("xy"), frozenset("z")}
    assert communities(test) in (apart, merged)


def test_termination():
    caveman = nx.caveman_graph(2, 10)
    caveman.add_edges_from([(0, 20), (20, 10)])
    for graph, weight in ((nx.karate_club_graph(), "weight"), (caveman, None)):
        assert set().union(*mrvk.communities(graph, weight=weight)) == set(graph)


class TestAsynLpaCommunities:
    def test_null_graph(self):
        assert communities(nx.null_graph()) == set()

    def test_single_node(self):
        assert communities(nx.empty_graph(1)) == {frozenset([0])}

    @pytest.mark.parametrize("seeded", [False, True], ids=["test_simple_communities", "test_seed_argument"])
    def test_simple_communities(self, seeded):
        # networkx's seeded case: whatever its seed, two triangles are two communities.
        graph = nx.Graph(["ab", "ac", "bc", "de", "df", "fe"])
        assert communities(graph) == {frozenset("abc"), frozenset("def")}

    def test_several_communities(self):
        ground_truth = {frozenset(range(3 * i, 3 * (i + 1))) for i in range(5)}
        graph = nx.Graph(chain.from_iterable(combinations(c, 2) for c in ground_truth))
        assert communities(graph) == ground_truth


class TestFastLabelPropagationCommunities:
    N = 100  # number of nodes
    K = 15  # average node degree

    def test_null_graph(self):
        assert communities(nx.null_graph()) == set()

    def test_empty_graph(self):
        graph = nx.empty_graph(self.N)
        assert communities(graph) == {frozenset([i]) for i in graph}

    @pytest.mark.parametrize(
        "make",
        [
            lambda N: nx.star_graph(N),
            lambda N: nx.complete_graph(N),
            lambda N: nx.complete_bipartite_graph(N // 2, N // 2),
        ],
        ids=["test_star_graph", "test_complete_graph", "test_bipartite_graph"],
    )
    def test_one_community(self, make):
        graph = make(self.N)
        assert communities(graph) == {frozenset(graph)}

    def test_random_graph(self):
        graph = nx.gnm_random_graph(self.N, self.N * self.K // 2, seed=42)
        assert communities(graph) == {frozenset(graph)}

    def test_disjoin_cliques(self):
        graph = nx.Graph(["ab", "AB", "AC", "BC", "12", "13", "14", "23", "24", "34"])
        assert communities(graph) == {frozenset("ab"), frozenset("ABC"), frozenset("1234")}

    def test_ring_of_cliques(self):
        N, K = self.N, self.K
        graph = nx.ring_of_cliques(N, K)
        assert communities(graph) == {frozenset([K * i + k for k in range(K)]) for i in range(N)}

    def test_larger_graph(self):
        graph = nx.gnm_random_graph(100 * self.N, 50 * self.N * self.K, seed=42)
        assert set().union(*mrvk.communities(graph)) == set(graph)

    def test_graph_type(self):
        # The undirected types as networkx holds them; the directed ones
        # refused, as label_propagation_communities refuses them.
        directed = nx.complete_graph(self.N, nx.MultiDiGraph())
        truth = {frozenset(directed)}
        assert communities(nx.MultiGraph(directed)) == truth
        assert communities(nx.Graph(directed)) == truth
        for graph in (directed, nx.DiGraph(directed)):
            with pytest.raises(nx.NetworkXNotImplemented):
                mrvk.communities(graph)

    def test_weight_argument(self):
        arcs = nx.MultiDiGraph()
        arcs.add_edge(1, 2, weight=1.41)
        arcs.add_edge(2, 1, weight=1.41)
        arcs.add_edge(2, 3)
        arcs.add_edge(3, 4, weight=3.14)
        assert communities(nx.MultiGraph(arcs), weight="weight") == {frozenset({1, 2}), frozenset({3, 4})}

    @pytest.mark.skip(reason="compares with networkx's own result for seed=2023, a draw of its random generator")
    def test_seed_argument(self):
        graph = nx.karate_club_graph()
        truth = {frozenset(c) for c in nx.community.fast_label_propagation_communities(graph, seed=2023)}
        assert communities(graph) == truth
