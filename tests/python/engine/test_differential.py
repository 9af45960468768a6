"""Differential test: the extension against the pure-Python reference model.

The dict returned by fit_predict must equal the model's result entry for entry,
key order included, on graphs chosen to reach the places where an
implementation most easily drifts: exact strength ties, duplicate edges and
self-loops, vote tables that grow past 8 and 64 buckets, result maps past 256
and 512 keys, and isolated nodes.

On the same graphs, the package's engine with edge weights: every weight 1.0
gives the unweighted engine's numbers, and other weights the model's run
with the same weights.
"""

import random

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import _mrvk_core
from mrvk import _native
from reference_model import cluster
from support import PATH, TRIANGLE, TWO_TRIANGLES, dense_core_hubs_and_repeats, planted_graph

MAX_ITERS = (0, -1, -(2**31), 1, 2, 3, 50)


def assert_matches_model(n, edges, max_iters=MAX_ITERS):
    core = _mrvk_core.MRVK_Core(n, edges)
    for max_iter in max_iters:
        got = list(core.fit_predict(max_iter).items())
        want = cluster(n, edges, max_iter)
        if got != want:
            first = next(
                (i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                min(len(got), len(want)),
            )
            pytest.fail(
                f"max_iter={max_iter}, n={n}, {len(edges)} edges: first difference "
                f"at position {first}: got {got[first:first + 5]}, "
                f"model {want[first:first + 5]}"
            )


def numbers_of(n, pairs):
    """(node, community) pairs as an array of numbers indexed by node."""
    numbers = np.empty(n, dtype=np.int32)
    for node, number in pairs:
        numbers[node] = number
    return numbers


def assert_unit_weights_match(n, edges, max_iters=(0, 1, 50)):
    """The package's engine with every weight 1.0, against the bare engine."""
    core = _mrvk_core.MRVK_Core(n, edges)
    array = np.asarray(edges, dtype=np.int32).reshape(-1, 2)
    for max_iter in max_iters:
        want = numbers_of(n, core.fit_predict(max_iter).items())
        got = _native.cluster_edges(n, array, max_iter, 1, weights=np.ones(len(array)))
        np.testing.assert_array_equal(got, want, err_msg=f"max_iter={max_iter}, n={n}")


def some_weights(rng, m):
    """Weights with exact ties (small whole numbers and halves) and without
    (spread over four orders of magnitude)."""
    return [rng.choice((0.5, 1.0, 2.0, 3.0)) if rng.random() < 0.5 else 10 ** rng.uniform(-2, 2) for _ in range(m)]


def assert_weighted_matches_model(n, edges, weights, max_iters=(0, 1, 50)):
    array = np.asarray(edges, dtype=np.int32).reshape(-1, 2)
    for max_iter in max_iters:
        want = numbers_of(n, cluster(n, edges, max_iter, weights))
        got = _native.cluster_edges(n, array, max_iter, 1, weights=np.asarray(weights, dtype=np.float64))
        np.testing.assert_array_equal(got, want, err_msg=f"max_iter={max_iter}, n={n}")


# -- graph families ----------------------------------------------------------
# Each builder returns (n, edges) with nodes 0..n-1.


def cycle(n):
    return n, [(i, (i + 1) % n) for i in range(n)]


def circulant(n, reach):
    """Every node joined to the `reach` next nodes around a ring: regular."""
    return n, [(i, (i + d) % n) for i in range(n) for d in range(1, reach + 1)]


def complete(n):
    return n, [(i, j) for i in range(n) for j in range(i + 1, n)]


def torus(rows, cols):
    edges = []
    for r in range(rows):
        for c in range(cols):
            x = r * cols + c
            edges.append((x, r * cols + (c + 1) % cols))
            edges.append((x, ((r + 1) % rows) * cols + c))
    return rows * cols, edges


def disjoint_copies(graph, copies):
    n, edges = graph
    return n * copies, [(u + k * n, v + k * n) for k in range(copies) for u, v in edges]


def hub_of_cliques(rng, cliques, size, spokes_per_clique):
    """Node 0 joined to `cliques` cliques: its vote table sees one label per clique."""
    n = 1 + cliques * size
    edges = []
    for k in range(cliques):
        members = list(range(1 + k * size, 1 + (k + 1) * size))
        edges += [(a, b) for i, a in enumerate(members) for b in members[i + 1:]]
        edges += [(0, m) for m in rng.sample(members, spokes_per_clique)]
    return n, edges


def random_multigraph(rng, n, m):
    """Random pairs, with repeats (in either orientation) and self-loops mixed in."""
    edges = []
    for _ in range(m):
        roll = rng.random()
        if edges and roll < 0.15:
            u, v = rng.choice(edges)
            edges.append((v, u) if rng.random() < 0.5 else (u, v))
        elif roll < 0.22:
            u = rng.randrange(n)
            edges.append((u, u))
        else:
            edges.append((rng.randrange(n), rng.randrange(n)))
    return n, edges


def scrambled(rng, graph, isolated=0):
    """Relabel the nodes at random, add isolated nodes, shuffle and flip the pairs.

    Relabelling moves the labels into other hash buckets; the pair order
    changes only the rounding of the threshold's sums.
    """
    n, edges = graph
    total = n + isolated
    relabel = list(range(total))
    rng.shuffle(relabel)
    out = [
        (relabel[v], relabel[u]) if rng.random() < 0.5 else (relabel[u], relabel[v])
        for u, v in edges
    ]
    rng.shuffle(out)
    return total, out


# -- tests -------------------------------------------------------------------

TIED_GRAPHS = {
    "empty": (0, []),
    "single": (1, []),
    "edgeless": (5, []),
    "self-loop": (1, [(0, 0)]),
    "triangle": (3, TRIANGLE),
    "path": (4, PATH),
    "two-triangles": (6, TWO_TRIANGLES),
    "cycle-17": cycle(17),
    "cycle-64": cycle(64),
    "cycle-300": cycle(300),
    "circulant-40-3": circulant(40, 3),
    "circulant-530-2": circulant(530, 2),
    # all weights equal, yet the computed variance is negative and the mean
    # lies below the weight: only the clamp keeps the threshold a number
    "complete-26": complete(26),
    "edges-x64": disjoint_copies((2, [(0, 1)]), 64),
    "torus-6x7": torus(6, 7),
    # past 1024 keys: the result map's growth from 1024 buckets onwards
    "triangles-x350": disjoint_copies((3, TRIANGLE), 350),
    "two-triangles-x45": disjoint_copies((6, TWO_TRIANGLES), 45),
    "k4-with-doubled-edge-x30": disjoint_copies(
        (4, [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3), (1, 0)]), 30
    ),
}


@pytest.mark.parametrize("graph", TIED_GRAPHS.values(), ids=TIED_GRAPHS.keys())
def test_tied_graphs_in_index_order(graph):
    # Nodes in their natural numbering: every strength ties and only the
    # enumeration order of the vote tables decides.
    assert_matches_model(*graph)
    assert_unit_weights_match(*graph)


@pytest.mark.parametrize("seed", range(6), ids=lambda s: f"seed{s}")
@pytest.mark.parametrize("graph", TIED_GRAPHS.values(), ids=TIED_GRAPHS.keys())
def test_tied_graphs_scrambled(graph, seed):
    rng = random.Random(seed)
    scrambled_graph = scrambled(rng, graph, isolated=rng.randrange(3))
    assert_matches_model(*scrambled_graph)
    assert_unit_weights_match(*scrambled_graph)
    if seed < 2:
        n, edges = scrambled_graph
        assert_weighted_matches_model(n, edges, some_weights(rng, len(edges)))


@pytest.mark.parametrize("seed", range(30), ids=lambda s: f"seed{s}")
def test_random_multigraphs(seed):
    rng = random.Random(1000 + seed)
    n = rng.randint(1, 60)
    n, edges = random_multigraph(rng, n, rng.randint(0, 3 * n))
    assert_matches_model(n, edges)
    assert_unit_weights_match(n, edges)
    assert_weighted_matches_model(n, edges, some_weights(rng, len(edges)))


HUBS = {
    # (cliques, clique size, spokes from the hub into each clique)
    "70-triangles-one-spoke": (70, 3, 1),
    "80-k4-two-spokes": (80, 4, 2),
    "140-triangles-all-spokes": (140, 3, 3),
}


@pytest.mark.parametrize("seed", range(3), ids=lambda s: f"seed{s}")
@pytest.mark.parametrize("shape", HUBS.values(), ids=HUBS.keys())
def test_hub_sees_more_than_64_labels(shape, seed):
    rng = random.Random(2000 + seed)
    graph = hub_of_cliques(rng, *shape)
    assert_matches_model(*graph)
    scrambled_graph = scrambled(rng, graph, isolated=5)
    assert_matches_model(*scrambled_graph)
    assert_unit_weights_match(*scrambled_graph)
    assert_weighted_matches_model(*scrambled_graph, some_weights(rng, len(scrambled_graph[1])))


PARTITIONS = {
    # (communities, size, pairs per node inside a community, pairs per node across)
    "300-nodes-6-groups": (6, 50, 3, 0.75),
    "600-nodes-12-groups": (12, 50, 3, 1.1),
    "600-nodes-sparse": (40, 15, 1.4, 0.6),
}


@pytest.mark.parametrize("seed", range(2), ids=lambda s: f"seed{s}")
@pytest.mark.parametrize("shape", PARTITIONS.values(), ids=PARTITIONS.keys())
def test_planted_partitions(shape, seed):
    rng = random.Random(3000 + seed)
    graph = scrambled(rng, planted_graph(3000 + seed, *shape), isolated=rng.randrange(20))
    assert_matches_model(*graph)
    assert_unit_weights_match(*graph)
    assert_weighted_matches_model(*graph, some_weights(rng, len(graph[1])))


@settings(max_examples=300, derandomize=True, database=None, deadline=None)
@given(
    data=st.data(),
    n=st.integers(min_value=0, max_value=14),
    max_iter=st.sampled_from([-2, 0, 1, 2, 3, 50]),
)
def test_small_graphs(data, n, max_iter):
    node = st.integers(min_value=0, max_value=max(n - 1, 0))
    edges = data.draw(st.lists(st.tuples(node, node), max_size=30 if n else 0))
    assert_matches_model(n, edges, [max_iter])
    assert_unit_weights_match(n, edges, [max_iter])
    weight = st.sampled_from([0.25, 1.0, 3.0]) | st.floats(min_value=1e-3, max_value=1e3)
    weights = data.draw(st.lists(weight, min_size=len(edges), max_size=len(edges)))
    assert_weighted_matches_model(n, edges, weights, [max_iter])


def test_thousands_of_nodes_with_a_dense_core_hubs_and_repeats():
    assert_matches_model(*dense_core_hubs_and_repeats(), (0, 1, 50))
    assert_unit_weights_match(*dense_core_hubs_and_repeats())
    n, edges = dense_core_hubs_and_repeats()
    assert_weighted_matches_model(n, edges, some_weights(random.Random(5), len(edges)), (0, 50))


@pytest.mark.parametrize(
    "n, edges",
    [
        (5000, []),
        (4500, [(3 * i + a, 3 * i + b) for i in range(1500) for a, b in ((0, 1), (1, 2), (0, 2))]),
        (5000, [(0, 1)]),
    ],
    ids=["numbers_equal_to_keys", "numbers_shared_by_triangles", "a_number_for_each_entry"],
)
def test_thousands_of_nodes_in_every_way_of_making_the_numbers(n, edges):
    """Results past several regroupings of the map whose numbers are each
    node's own index, a third as many as nodes, and one per node after the
    first two: the dict's keys and values come out the same in each case."""
    assert_matches_model(n, edges, (0, 50))
    assert_unit_weights_match(n, edges, (0, 50))
