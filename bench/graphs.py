"""Benchmark graphs, generated with numpy, and the quality measures.

Every graph is a planted partition: each node draws about 80 % of its edge
ends inside its own community and the rest anywhere, in proportion to a
node weight that is its expected degree (a degree-corrected stochastic block
model). With equal weights this is the plain planted-partition graph; with
power-law weights, capped, it is the graph with hubs. Nodes are numbered in a
random order, so communities are not runs of consecutive indices.

Generated graphs are simple: self-loops and repeated pairs are redrawn, so
that every tool, including those that collapse multi-edges, sees one graph,
and the average degree stays at 20. The tests draw their planted graphs from
the same generator (`planted_partition`), at their own sizes and densities
and, unless they ask otherwise, with self-loops and repeats left in.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np


@dataclass(frozen=True)
class GraphSpec:
    """A graph of the benchmark, by name."""

    name: str  # how tables and options name it
    label: str  # how the plot names it
    nodes: int
    hubs: bool  # power-law degrees instead of equal ones

    @property
    def approx_edges(self) -> int:
        return self.nodes * AVERAGE_DEGREE // 2


AVERAGE_DEGREE = 20
MIXING = 0.2  # share of each node's edge ends that leave its community

GRAPHS = {
    spec.name: spec
    for spec in (
        GraphSpec("pp-1e4", "planted 10^4", 10_000, hubs=False),
        GraphSpec("pp-1e5", "planted 10^5", 100_000, hubs=False),
        GraphSpec("pp-1e6", "planted 10^6", 1_000_000, hubs=False),
        GraphSpec("hubs-1e5", "power law 10^5", 100_000, hubs=True),
    )
}


def generate(spec: GraphSpec, seed: int = 20240601) -> tuple[np.ndarray, np.ndarray]:
    """The edges, an int32 array of shape (m, 2), and the planted community of
    every node, an int32 array of length n. The same seed gives the same graph."""
    rng = np.random.default_rng([seed, spec.nodes, int(spec.hubs)])
    n = spec.nodes
    if spec.hubs:
        weights = _power_law_weights(rng, n, exponent=2.5, cap=50 * AVERAGE_DEGREE)
        sizes = _community_sizes(rng, n, smallest=50, largest=5_000, exponent=2.0)
    else:
        weights = np.full(n, float(AVERAGE_DEGREE))
        sizes = _community_sizes(rng, n, smallest=50, largest=150, exponent=0.0)
    return planted_partition(rng, weights, sizes)


def planted_partition(rng: np.random.Generator, weights: np.ndarray, sizes: np.ndarray, mixing: float = MIXING,
                      simple: bool = True) -> tuple[np.ndarray, np.ndarray]:
    """The model of the module's docstring for any node weights (expected
    degrees) and community sizes: the edges, int32 (m, 2), and the community
    of every node, int32. With `simple` false, self-loops and repeated pairs
    are kept where they fall, as the tests want them."""
    membership = np.repeat(np.arange(len(sizes), dtype=np.int32), sizes)
    rng.shuffle(membership)
    if weights.min() < weights.max():  # equal weights: no hubs, and no swap would help
        _make_room_for_hubs(rng, membership, sizes, weights, mixing)
    edges = _sample_edges(rng, weights, membership, len(sizes), mixing, simple)
    return edges, membership


def _power_law_weights(rng: np.random.Generator, n: int, exponent: float, cap: float) -> np.ndarray:
    # Pareto with density ~ w^-exponent, scaled to the average degree; the
    # largest weights are capped and the rest rescaled until the mean holds.
    weights = rng.pareto(exponent - 1.0, n) + 1.0
    for _ in range(20):
        weights *= AVERAGE_DEGREE / weights.mean()
        np.minimum(weights, cap, out=weights)
    return weights


def _community_sizes(rng: np.random.Generator, n: int, smallest: int, largest: int, exponent: float) -> np.ndarray:
    # Sizes with density ~ s^-exponent on [smallest, largest] (uniform for
    # exponent 0), drawn until they cover n; the last one takes the remainder
    # or, when that is too small, joins the one before.
    sizes: list[int] = []
    total = 0
    while total < n:
        u = rng.random()
        if exponent == 0.0:
            s = smallest + u * (largest - smallest)
        else:
            a = 1.0 - exponent
            s = (smallest**a + u * (largest**a - smallest**a)) ** (1.0 / a)
        sizes.append(int(s))
        total += int(s)
    sizes[-1] -= total - n
    if sizes[-1] < smallest and len(sizes) > 1:
        last = sizes.pop()
        sizes[-1] += last
    return np.array(sizes, dtype=np.int64)


def _make_room_for_hubs(rng: np.random.Generator, membership: np.ndarray, sizes: np.ndarray, weights: np.ndarray,
                        mixing: float) -> None:
    # A node whose inner degree would exceed half its community's size would
    # mostly draw repeated pairs; swap it with a light node of a community
    # large enough, heaviest first.
    inner = (1.0 - mixing) * weights
    for u in np.argsort(-weights, kind="stable"):
        if inner[u] <= 0.5 * sizes[membership[u]]:
            break
        fits_u = sizes[membership] >= 2.0 * inner[u]
        fits_other = inner <= 0.5 * sizes[membership[u]]
        candidates = np.flatnonzero(fits_u & fits_other)
        if candidates.size == 0:
            continue
        v = rng.choice(candidates)
        membership[u], membership[v] = membership[v], membership[u]


def _sample_edges(rng: np.random.Generator, weights: np.ndarray, membership: np.ndarray, communities: int,
                  mixing: float, simple: bool) -> np.ndarray:
    n = len(weights)
    total_weight = weights.sum()
    cumulative = np.cumsum(weights)

    def by_weight(count: int) -> np.ndarray:
        picks = np.searchsorted(cumulative, rng.random(count) * total_weight, side="right")
        return np.minimum(picks, n - 1)

    half_ends = total_weight / 2.0
    inner_count = int(round((1.0 - mixing) * half_ends))
    outer_count = int(round(mixing * half_ends))

    # Inner edges: one end by weight over all nodes, the other by weight
    # within the first end's community.
    order = np.argsort(membership, kind="stable")
    grouped_cumulative = np.cumsum(weights[order])
    community_weight = np.bincount(membership, weights=weights, minlength=communities)
    community_start = np.concatenate(([0.0], np.cumsum(community_weight)[:-1]))

    def inner_pairs(count: int) -> tuple[np.ndarray, np.ndarray]:
        u = by_weight(count)
        c = membership[u]
        targets = community_start[c] + rng.random(count) * community_weight[c]
        v = order[np.minimum(np.searchsorted(grouped_cumulative, targets, side="right"), n - 1)]
        # Rounding at a community's upper end can step into the next one:
        # such a draw becomes a self-loop, which is dropped.
        return u, np.where(membership[v] == c, v, u)

    # Outer edges: both ends by weight over all nodes.
    def outer_pairs(count: int) -> tuple[np.ndarray, np.ndarray]:
        return by_weight(count), by_weight(count)

    if not simple:
        pairs = np.concatenate((np.stack(inner_pairs(inner_count), axis=1), np.stack(outer_pairs(outer_count), axis=1)))
        return pairs[rng.permutation(len(pairs))].astype(np.int32)
    keys = np.concatenate((_distinct_pairs(rng, n, inner_pairs, inner_count),
                           _distinct_pairs(rng, n, outer_pairs, outer_count)))
    keys = _sorted_distinct(keys)  # an outer draw can repeat an inner pair
    # Sorted keys would hand the tools a sorted edge list: shuffle them.
    keys = keys[rng.permutation(len(keys))]
    edges = np.empty((len(keys), 2), dtype=np.int32)
    edges[:, 0] = keys // n
    edges[:, 1] = keys % n
    return edges


def _sorted_distinct(keys: np.ndarray) -> np.ndarray:
    keys = np.sort(keys)
    return keys[np.concatenate(([True], keys[1:] != keys[:-1]))]


def _distinct_pairs(rng: np.random.Generator, n: int, draw, count: int) -> np.ndarray:
    # `count` distinct pairs without self-loops, as keys low * n + high: draws
    # until enough remain after dropping repeats, then keeps a random subset.
    keys = np.empty(0, dtype=np.int64)
    for _ in range(20):
        missing = count - len(keys)
        if missing <= 0:
            break
        first, second = draw(int(missing * 1.1) + 16)
        first = first.astype(np.int64)
        second = second.astype(np.int64)
        low = np.minimum(first, second)
        high = np.maximum(first, second)
        keep = low != high
        keys = _sorted_distinct(np.concatenate((keys, low[keep] * n + high[keep])))
    if len(keys) > count:
        keys = rng.choice(keys, size=count, replace=False)
    return keys


def write_edge_text(path: Path, edges: np.ndarray, title: str, nodes: int, names: list[str] | None = None) -> None:
    """The edges as public collections write theirs: three '#' lines, then
    tab-separated ids, one edge a line (names[u] for node u when names are
    given). Written under a temporary name and renamed, so that a concurrent
    run never reads half a file."""
    partial = path.with_name(f".{path.name}.partial")
    with open(partial, "w") as out:
        out.write(f"# Undirected graph: {title}\n# Nodes: {nodes} Edges: {len(edges)}\n# FromNodeId\tToNodeId\n")
        for start in range(0, len(edges), 1 << 20):
            pairs = edges[start:start + (1 << 20)].tolist()
            if names is not None:
                out.write("".join(f"{names[u]}\t{names[v]}\n" for u, v in pairs))
            else:
                out.write("".join(f"{u}\t{v}\n" for u, v in pairs))
    partial.replace(path)


def adjacency_targets(n: int, edges: np.ndarray) -> np.ndarray:
    """The flat adjacency array the core builds: for each node in turn, its
    neighbours in ascending order, one entry per edge end."""
    src = np.concatenate((edges[:, 0], edges[:, 1]))
    dst = np.concatenate((edges[:, 1], edges[:, 0]))
    return dst[np.lexsort((dst, src))]


def modularity(n: int, edges: np.ndarray, membership: np.ndarray) -> float:
    """Newman's modularity of a partition of a simple unweighted graph."""
    m = len(edges)
    if m == 0:
        return 0.0
    cu = membership[edges[:, 0]]
    cv = membership[edges[:, 1]]
    communities = int(membership.max()) + 1
    inside = np.bincount(cu[cu == cv], minlength=communities).astype(np.float64)
    degree = np.bincount(edges.ravel(), minlength=n).astype(np.float64)
    community_degree = np.bincount(membership, weights=degree, minlength=communities)
    return float(inside.sum() / m - np.square(community_degree / (2.0 * m)).sum())


def nmi(a: np.ndarray, b: np.ndarray) -> float:
    """Normalised mutual information of two partitions (arithmetic mean of the
    entropies in the denominator)."""
    n = len(a)
    _, a = np.unique(a, return_inverse=True)
    _, b = np.unique(b, return_inverse=True)
    pairs, joint = np.unique(a.astype(np.int64) * (int(b.max()) + 1) + b, return_counts=True)
    count_a = np.bincount(a)
    count_b = np.bincount(b)
    pa = count_a[pairs // (int(b.max()) + 1)]
    pb = count_b[pairs % (int(b.max()) + 1)]
    mutual = float(np.sum(joint / n * np.log(joint * n / (pa * pb.astype(np.float64)))))
    ha = -float(np.sum(count_a / n * np.log(count_a / n)))
    hb = -float(np.sum(count_b / n * np.log(count_b / n)))
    if ha + hb == 0.0:
        return 1.0
    return 2.0 * mutual / (ha + hb)


# ---------------------------------------------------------------- construction graphs
# Graphs where scoring the edges, not clustering, is the work: complete graphs
# (every list dense) and a Chung–Lu graph with power-law degrees (hubs next
# to a long tail). They carry no planted partition.


def complete_graph(nodes: int, seed: int = 20240601) -> np.ndarray:
    """Every pair of distinct nodes once, in a random order: int32, shape (m, 2)."""
    rng = np.random.default_rng([seed, nodes, 2])
    low, high = np.triu_indices(nodes, k=1)
    edges = np.empty((len(low), 2), dtype=np.int32)
    edges[:, 0] = low
    edges[:, 1] = high
    return edges[rng.permutation(len(edges))]


def chung_lu_graph(nodes: int, exponent: float = 2.5, max_degree: float = 1e4,
                   seed: int = 20240601) -> np.ndarray:
    """A simple graph whose expected degrees follow a power law (density ~
    w^-exponent, average 20, capped at max_degree): each end of each edge is
    drawn in proportion to the weights, self-loops and repeats are redrawn.
    int32, shape (m, 2), in a random order."""
    rng = np.random.default_rng([seed, nodes, 3])
    weights = _power_law_weights(rng, nodes, exponent=exponent, cap=max_degree)
    cumulative = np.cumsum(weights)

    def by_weight(count: int) -> tuple[np.ndarray, np.ndarray]:
        ends = np.searchsorted(cumulative, rng.random(2 * count) * cumulative[-1], side="right")
        ends = np.minimum(ends, nodes - 1)
        return ends[:count], ends[count:]

    keys = _distinct_pairs(rng, nodes, by_weight, int(round(weights.sum() / 2.0)))
    keys = keys[rng.permutation(len(keys))]
    edges = np.empty((len(keys), 2), dtype=np.int32)
    edges[:, 0] = keys // nodes
    edges[:, 1] = keys % nodes
    return edges


# name: (nodes, edges generator)
CONSTRUCTION_GRAPHS = {
    "K1000": (1000, lambda: complete_graph(1000)),
    "K2000": (2000, lambda: complete_graph(2000)),
    "K3000": (3000, lambda: complete_graph(3000)),
    "chung-lu-1e6": (1_000_000, lambda: chung_lu_graph(1_000_000)),
}
