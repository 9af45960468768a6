"""Pins the reference model to the worked examples it must reproduce.

The model is the oracle of the differential test, so a wrong model would make
every comparison meaningless; these cases keep it honest.
"""

import math
import struct

import pytest

from reference_model import (
    BucketListMap,
    Graph,
    build_graph,
    choose_label,
    cluster,
    fnv1a_hash,
    node_order,
    number_communities,
    propagate,
    seed_forest,
)
from support import CYCLE_17, PATH, TRIANGLE, TWO_TRIANGLES, WORKED_RESULTS


def approx(value, digits):
    return pytest.approx(value, abs=10.0**-digits)


# (n, edges, weights in input order, strengths, threshold); None where the
# example states nothing.  Exact floats are compared exactly.
WEIGHT_CASES = {
    "no-pairs": (3, [], [], [0.0, 0.0, 0.0], 0.0),
    "single-edge": (2, [(0, 1)], [1 / 3], [0.3333333333333333] * 2, 0.3333333333333333),
    "triangle": (3, TRIANGLE, [0.5] * 3, [1.0] * 3, 0.5),
    "path": (4, PATH, [0.25, 0.2, 0.25], [0.25, 0.45, 0.45, 0.25], approx(0.23559797847, 11)),
    "self-loop": (1, [(0, 0)], [1.0], [2.0], 1.0),
    "self-loop-and-edge": (3, [(0, 0), (0, 1)], [1.0, 0.5], [2.5, 0.5, 0.0],
                           approx(0.82086717236, 11)),
    "duplicates": (2, [(0, 1), (0, 1), (1, 0)], [0.14285714285714285] * 3,
                   [0.42857142857142855] * 2, 0.14285714285714285),
    "multiplicity": (3, [(0, 2), (0, 2), (1, 2), (1, 2), (1, 2), (0, 1)],
                     [None] * 5 + [0.5], None, None),
    # the variance comes out as -2**-57 and is clamped: threshold == mean
    "negative-variance-star": (4, [(0, 1), (0, 2), (0, 3)], [0.2] * 3,
                               [0.6000000000000001, 0.2, 0.2, 0.2], 0.20000000000000004),
    "two-triangles": (6, TWO_TRIANGLES, [0.5, 0.4, 0.4, 1 / 7, 0.4, 0.5, 0.4],
                      [0.9, 0.9, approx(0.943, 3), approx(0.943, 3), 0.9, 0.9],
                      approx(0.419, 3)),
}


@pytest.mark.parametrize("case", WEIGHT_CASES.values(), ids=WEIGHT_CASES.keys())
def test_weights_strengths_and_threshold(case):
    n, edges, weights, strengths, threshold = case
    g = build_graph(n, edges)
    assert len(g.weights) == len(weights)
    for got, want in zip(g.weights, weights):
        if want is not None:
            assert got == want
    if strengths is not None:
        assert g.strength == strengths
    if threshold is not None:
        assert g.merge_threshold == threshold


def test_adjacency_is_sorted_with_duplicates_and_self_loops():
    assert build_graph(3, [(2, 0), (0, 1)]).adjacency == [[1, 2], [0], [0]]
    g = build_graph(2, [(0, 1), (0, 1), (1, 0)])
    assert (g.adjacency, g.degree) == ([[1, 1, 1], [0, 0, 0]], [3, 3])
    assert build_graph(1, [(0, 0)]).adjacency == [[0, 0]]


def test_node_order_breaks_strength_ties_by_larger_index():
    assert node_order([2.0, 3.0, 2.0, 1.0]) == [1, 2, 0, 3]


# (n, edges, seed labels, sweep order)
SEED_CASES = {
    "triangle": (3, TRIANGLE, [0, 1, 2], [0, 1, 2]),
    "path": (4, PATH, [1, 1, 2, 2], [0, 3, 1, 2]),
    "two-triangles": (6, TWO_TRIANGLES, [1, 1, 2, 3, 5, 5], None),
    "cycle-17": (17, CYCLE_17, list(range(17)), list(range(17))),
}


@pytest.mark.parametrize("case", SEED_CASES.values(), ids=SEED_CASES.keys())
def test_seed_forest(case):
    n, edges, labels, sweep_order = case
    got_labels, got_order = seed_forest(build_graph(n, edges))
    assert got_labels == labels
    if sweep_order is not None:
        assert got_order == sweep_order


def hand_built(strength, weights, threshold=0.5):
    """A graph with chosen strengths and weights: weights maps (u, v), u < v, to w."""
    n = len(strength)
    adjacency = [[] for _ in range(n)]
    edge_weight = [{} for _ in range(n)]
    for (u, v), w in weights.items():
        adjacency[u].append(v)
        adjacency[v].append(u)  # a self-loop appears twice
        edge_weight[u][v] = edge_weight[v][u] = w
    adjacency = [sorted(a) for a in adjacency]
    return Graph(n, adjacency, [len(a) for a in adjacency], edge_weight, list(strength),
                 list(weights.values()), threshold)


# (strengths, weights, seed labels)
ATTACHMENT_CASES = {
    # 1 -> 2 -> 0: node 1 resolves through the not yet resolved node 2
    "chain-through-higher-index": ([3.0, 1.0, 2.0], {(0, 2): 0.95, (1, 2): 0.9}, [0, 0, 0]),
    # node 1's heaviest edges tie; the earlier neighbour 0 is downhill, so no
    # attachment and no fallback to the uphill 2
    "tied-best-downhill": ([0.5, 1.0, 2.0], {(0, 1): 0.9, (1, 2): 0.9}, [1, 1, 2]),
    "equal-strength-lower-index-attaches": ([1.0, 1.0], {(0, 1): 0.9}, [1, 1]),
    "at-threshold-no-attachment": ([1.0, 2.0], {(0, 1): 0.5}, [0, 1]),
    # the self-loop (1.0) is node 0's own best, so it ignores the uphill 1
    "self-loop-is-own-best": ([2.0, 3.0], {(0, 0): 1.0, (0, 1): 0.9}, [0, 1]),
}


@pytest.mark.parametrize("case", ATTACHMENT_CASES.values(), ids=ATTACHMENT_CASES.keys())
def test_attachment(case):
    strength, weights, labels = case
    assert seed_forest(hand_built(strength, weights))[0] == labels


@pytest.mark.parametrize("case", WORKED_RESULTS.values(), ids=WORKED_RESULTS.keys())
def test_cluster(case):
    n, edges, max_iter, communities = case
    assert cluster(n, edges, max_iter) == list(enumerate(communities))


@pytest.mark.parametrize(
    "edges, max_iter, sweeps",
    [(TRIANGLE, 50, 2), (CYCLE_17, 50, 9), (CYCLE_17, 1, 1), (CYCLE_17, -1, 0)],
    ids=["triangle", "cycle-17", "cycle-17-one", "cycle-17-negative"],
)
def test_sweep_count_stops_after_a_quiet_sweep(edges, max_iter, sweeps):
    n = max(max(e) for e in edges) + 1
    g = build_graph(n, edges)
    labels, order = seed_forest(g)
    assert propagate(g, labels, order, max_iter) == sweeps


def test_e_is_the_nearest_double():
    assert struct.pack(">d", math.exp(1.0)).hex() == "4005bf0a8b145769"


# Equal votes: the tie goes to the label enumerated first by the score table.
@pytest.mark.parametrize(
    "votes, winner",
    [
        ([(0, 1.0), (8, 1.0)], 8),
        ([(8, 1.0), (0, 1.0)], 0),
        ([(0, 1.0), (1, 1.0)], 0),
        ([(1, 1.0), (0, 1.0)], 1),
        ([(0, 0.5), (1, 1.0), (8, 1.0)], 8),
    ],
    ids=["0-then-8", "8-then-0", "0-then-1", "1-then-0", "0-1-8"],
)
def test_tie_break(votes, winner):
    assert choose_label(votes) == winner


@pytest.mark.parametrize(
    "key, digest", [(0, 0x4D25767F9DCE13F5), (1, 0xAD2ACA7747985764), (-1, 0x994F76653E2A3951)]
)
def test_hash(key, digest):
    assert fnv1a_hash(key) == digest


# (keys inserted in order, enumeration order, bucket count)
MAP_ORDER_CASES = {
    "shared-bucket": ([0, 1, 8, 9], [8, 0, 9, 1], 8),
    "regroup-to-64": ([0, 8, 64, 72, 1, 2, 3, 4, 5], [8, 72, 0, 64, 1, 2, 3, 4, 5], 64),
    "regroup-separates": (
        [0, 8, 16, 24, 32, 40, 48, 56, 64], [56, 48, 40, 32, 24, 16, 8, 64, 0], 64,
    ),
    "65-keys": (range(65), list(range(65)), 512),
    "257-keys": (range(257), [*range(143), 256, *range(143, 256)], 512),
    "513-keys": (range(513), None, 1024),
}


@pytest.mark.parametrize("case", MAP_ORDER_CASES.values(), ids=MAP_ORDER_CASES.keys())
def test_map_order(case):
    keys, order, bucket_count = case
    m = BucketListMap()
    for k in keys:
        m.get_or_insert(k).value = k + 100
    if order is not None:
        assert m.keys() == order
    assert m.bucket_count == bucket_count
    assert m.find(keys[0]).value == keys[0] + 100
    before = m.items()
    assert m.get_or_insert(keys[0]).value == keys[0] + 100
    assert m.items() == before


@pytest.mark.parametrize(
    "labels, numbers",
    [([3, 3, 4, 3, 4], [0, 0, 1, 0, 1]), ([4, 4, 1, 1, 0], [0, 0, 1, 1, 2])],
    ids=["repeats", "first-appearance"],
)
def test_numbering(labels, numbers):
    assert number_communities(labels).items() == list(enumerate(numbers))


def test_result_order_for_257_nodes():
    assert [node for node, _ in cluster(257, [])] == [*range(143), 256, *range(143, 256)]
