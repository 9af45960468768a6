"""merge=True: the stage that merges the engine's communities. It is off by
default (the default paths are the engine's, checked elsewhere bit for bit);
on, it gives the same communities at every thread count and in a batch as
alone, joins the pieces of dense groups, keeps cliques joined by single
edges apart, and reaches the command line. Weights in any unit give the
same communities, merged or not."""

import subprocess
import sys

import networkx as nx
import numpy as np
import pandas as pd
import pytest

import mrvk


def planted_blocks(seed, blocks=4, size=100, inside=0.08, between=0.001):
    """Blocks of `size` consecutive nodes, every pair inside a block joined
    with chance `inside`, across blocks with chance `between`."""
    rng = np.random.default_rng(seed)
    n = blocks * size
    low, high = np.triu_indices(n, 1)
    chance = np.where(low // size == high // size, inside, between)
    keep = rng.random(len(low)) < chance
    return n, np.column_stack((low[keep], high[keep])).astype(np.int32), np.arange(n) // size


def test_the_pieces_of_sparse_blocks_join_into_the_blocks():
    # Degree about 8: the engine ends in about 30 pure pieces, which the
    # stage joins into exactly the four blocks.
    n, edges, blocks = planted_blocks(0)
    pieces = mrvk.labels(edges, n)
    assert pieces.max() + 1 > 20
    merged = mrvk.labels(edges, n, merge=True)
    np.testing.assert_array_equal(merged, blocks)


@pytest.mark.parametrize("size", [3, 4, 5, 10])
def test_cliques_joined_by_single_edges_stay_apart(size):
    cliques = 200
    graph = nx.ring_of_cliques(cliques, size)
    found = mrvk.communities(graph, merge=True)
    assert sorted(map(sorted, found)) == [list(range(c * size, (c + 1) * size)) for c in range(cliques)]


def sampled_blocks(seed, blocks=10, size=2000, degree=8, mixing=0.1):
    """Blocks of `size` consecutive nodes and about n * degree / 2 edges, each
    inside its first end's block but for the share `mixing`."""
    rng = np.random.default_rng(seed)
    n, m = blocks * size, blocks * size * degree // 2
    first = rng.integers(0, n, m)
    inside = rng.random(m) >= mixing
    second = np.where(inside, first // size * size + rng.integers(0, size, m), rng.integers(0, n, m))
    keep = first != second
    return n, np.column_stack((first[keep], second[keep])).astype(np.int32)


def test_the_same_communities_at_every_thread_count():
    # Large enough for the engine's threads; thousands of pieces to merge.
    n, edges = sampled_blocks(1)
    weights = np.random.default_rng(1).uniform(0.5, 2.0, len(edges))
    for weight in (None, weights):
        want = mrvk.labels(edges, n, weight=weight, merge=True, threads=1)
        assert want.max() + 1 < mrvk.labels(edges, n, weight=weight).max() + 1
        for threads in (2, 3, 5, 8):
            np.testing.assert_array_equal(mrvk.labels(edges, n, weight=weight, merge=True, threads=threads), want)


def test_every_entry_point_and_a_batch_merge_alike(tmp_path):
    _, edges, _ = planted_blocks(2)
    # Ids numbered in order of first appearance already, so that every
    # entry point numbers the nodes alike.
    edges = pd.factorize(edges.ravel())[0].reshape(-1, 2).astype(np.int32)
    frame = pd.DataFrame({"source": edges[:, 0], "target": edges[:, 1]})
    table = mrvk.community_table(frame, merge=True)
    assert table["node"].tolist() == list(range(len(table)))
    np.testing.assert_array_equal(table["community"].to_numpy(), mrvk.labels(edges, merge=True))
    sets = mrvk.communities(frame, merge=True)
    assert sorted(map(sorted, sets)) == sorted(map(sorted, mrvk.communities(edges.tolist(), merge=True)))

    many = pd.concat([frame.assign(graph="a"), frame.assign(graph="b")])[["graph", "source", "target"]]
    batch = mrvk.community_table(many, by="graph", merge=True)
    for _, group in batch.groupby("graph"):
        np.testing.assert_array_equal(group["community"].to_numpy(), table["community"].to_numpy())
    by_key = mrvk.communities(many, by="graph", merge=True)
    assert by_key["a"] == by_key["b"] == sets

    path = tmp_path / "edges.csv"
    frame.to_csv(path, index=False)
    run = subprocess.run([sys.executable, "-m", "mrvk", str(path), "--merge", "--quiet"], capture_output=True,
                         text=True, check=True)
    assert run.stdout == table.astype(str).to_csv(index=False, lineterminator="\n")
    many.to_csv(path, index=False)
    run = subprocess.run([sys.executable, "-m", "mrvk", str(path), "--by", "graph", "--merge", "--quiet"],
                         capture_output=True, text=True, check=True)
    assert run.stdout == batch.astype(str).to_csv(index=False, lineterminator="\n")


@pytest.mark.parametrize("merge", ["yes", 1, None])
def test_merge_is_a_flag(merge):
    with pytest.raises(TypeError, match="merge must be True or False"):
        mrvk.labels([(0, 1)], merge=merge)


def test_merge_of_graphs_without_fragments_to_merge():
    assert mrvk.labels(np.empty((0, 2), dtype=np.int32), n=3, merge=True).tolist() == [0, 1, 2]
    assert mrvk.labels([(0, 1), (2, 3)], merge=True, max_iter=0).tolist() == [0, 0, 1, 1]


def karate_weights():
    graph = nx.karate_club_graph()
    return np.array(graph.edges()), np.array([w for _, _, w in graph.edges(data="weight")], dtype=np.float64)


def weighted_blocks():
    n, edges, blocks = planted_blocks(3, blocks=3, size=40, inside=0.15, between=0.05)
    inside = blocks[edges[:, 0]] == blocks[edges[:, 1]]
    return edges, np.where(inside, 3.0, 1.0) * np.random.default_rng(3).uniform(0.8, 1.25, len(edges))


# A common factor of the weights: units (60, a thousandth, a thousand), the
# largest that keeps them finite (their strengths overflow unless scaled),
# and the smallest double, which leaves integer weights exact.
FACTORS = {"x60": 60.0, "x0.001": 0.001, "x1000": 1000.0, "near_max": 1e308 / 7, "smallest": 5e-324}


@pytest.mark.parametrize("merge", [False, True], ids=["engine", "merged"])
@pytest.mark.parametrize("factor", FACTORS.values(), ids=FACTORS.keys())
@pytest.mark.parametrize("graph", [karate_weights, weighted_blocks], ids=["karate", "weighted_blocks"])
def test_a_common_factor_of_the_weights_changes_no_community(graph, factor, merge):
    edges, weights = graph()
    if factor == 5e-324:
        weights = np.round(weights * 4)  # whole numbers, exact as multiples of the smallest double
    want = mrvk.labels(edges, weight=weights, merge=merge)
    scaled = weights * factor
    assert np.all(np.isfinite(scaled)) and np.all(scaled > 0)
    np.testing.assert_array_equal(mrvk.labels(edges, weight=scaled, merge=merge), want)


@pytest.mark.parametrize("merge", [False, True], ids=["engine", "merged"])
@pytest.mark.parametrize("weight", [1.0, 1e308, 5e-324, 0.1])
def test_equal_weights_give_the_unweighted_communities(weight, merge):
    edges, _ = karate_weights()
    want = mrvk.labels(edges, merge=merge)
    np.testing.assert_array_equal(mrvk.labels(edges, weight=np.full(len(edges), weight), merge=merge), want)
