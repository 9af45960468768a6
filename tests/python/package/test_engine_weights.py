"""Edge weights in the package's engine (mrvk._native.cluster_edges, and
mrvk.labels over it): weights that carry communities the edges alone do not
show are found; weights of any numeric kind and layout read as their
float64 values; a run is the same on every thread count; and bad weights
that reach the native module are refused in words that name the first bad
one (the package's own check of weights as given: test_weights.py)."""

import re

import numpy as np
import pytest

import mrvk
from mrvk import _native


def random_graph_with_weighted_groups(seed, n=120, group=30, inside_weight=10.0):
    """Every pair joined with the same chance, so the edges alone show no
    groups; edges inside each group of `group` consecutive nodes are heavier."""
    rng = np.random.default_rng(seed)
    pairs = np.array([(u, v) for u in range(n) for v in range(u + 1, n) if rng.random() < 0.25], dtype=np.int32)
    inside = pairs[:, 0] // group == pairs[:, 1] // group
    return n, pairs, np.where(inside, inside_weight, 1.0), np.arange(n) // group


@pytest.mark.parametrize("seed", range(3))
def test_weights_that_carry_the_groups_find_them(seed):
    n, edges, weights, groups = random_graph_with_weighted_groups(seed)
    unweighted = _native.cluster_edges(n, edges, 50, 1)
    weighted = _native.cluster_edges(n, edges, 50, 1, weights=weights)
    # Without weights the graph is one blob; with them every community lies
    # inside one group, and the groups are split into few pieces.
    assert len(set(unweighted)) == 1
    assert len(set(zip(weighted, groups))) == len(set(weighted))
    assert len(set(weighted)) <= 2 * len(set(groups))


def test_weights_of_every_kind_and_layout_read_as_their_values():
    n, edges, weights, _ = random_graph_with_weighted_groups(3)
    want = _native.cluster_edges(n, edges, 50, 1, weights=weights)
    whole = np.where(weights > 1, 10, 1)
    strided = np.zeros((len(weights), 3))
    strided[:, 1] = weights
    misaligned = np.frombuffer(b"\0" + weights.tobytes(), dtype=np.float64, offset=1)
    for same in (
        whole.tolist(),
        whole.astype(np.uint8),
        weights.astype(np.float32),
        weights.astype(">f8"),
        strided[:, 1],
        misaligned,
    ):
        np.testing.assert_array_equal(_native.cluster_edges(n, edges, 50, 1, weights=same), want)
        np.testing.assert_array_equal(mrvk.labels(edges, n, weight=same, threads=1), want)
    # Python numbers in an object array, as a table's column may hold them.
    as_objects = np.asarray(weights.tolist(), dtype=object)
    np.testing.assert_array_equal(mrvk.labels(edges, n, weight=as_objects, threads=1), want)


def test_a_weighted_run_is_the_same_on_every_thread_count():
    # Past the size from which construction and clustering run on threads.
    rng = np.random.default_rng(12)
    n, size = 2**17, 64
    inside = rng.integers(0, size, (3 * n, 2)) + (rng.integers(0, n // size, 3 * n) * size)[:, None]
    edges = np.concatenate([inside, rng.integers(0, n, (n, 2))]).astype(np.int32)
    weights = 10 ** rng.uniform(-2, 2, len(edges))
    want = _native.cluster_edges(n, edges, 50, 1, weights=weights)
    for threads in (2, 3, 8):
        np.testing.assert_array_equal(_native.cluster_edges(n, edges, 50, threads, weights=weights), want)
    np.testing.assert_array_equal(
        _native.cluster_edges(n, edges, 50, 8, weights=np.ones(len(edges))), _native.cluster_edges(n, edges, 50, 8)
    )


PATH = np.array([(0, 1), (1, 2), (2, 3)], dtype=np.int32)
BAD_WEIGHT = "; weights must be finite and greater than 0"


@pytest.mark.parametrize(
    "weights, error, message",
    [
        ([1.0, -2.0, 0.0], ValueError, "edge 1 has weight -2.0" + BAD_WEIGHT),
        ([1.0, 1.0, 0], ValueError, "edge 2 has weight 0.0" + BAD_WEIGHT),
        ([1.0, -0.0, 1.0], ValueError, "edge 1 has weight -0.0" + BAD_WEIGHT),
        ([np.nan, 1.0, 1.0], ValueError, "edge 0 has weight nan" + BAD_WEIGHT),
        ([1.0, None, 1.0], ValueError, "edge 1 has weight nan" + BAD_WEIGHT),
        ([1.0, np.inf, 1.0], ValueError, "edge 1 has weight inf" + BAD_WEIGHT),
        ([1.0, 1.0, -np.inf], ValueError, "edge 2 has weight -inf" + BAD_WEIGHT),
        ([1.0, 2.0], ValueError, "weights hold 2 values for 3 edges; give one weight per edge"),
        ([[1.0, 2.0, 3.0]], ValueError, "weights must be a 1-D array"),
    ],
    ids=["negative", "zero", "negative-zero", "nan", "none", "inf", "-inf", "too-few", "2-d"],
)
def test_bad_weights_are_refused_naming_the_first(weights, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        _native.cluster_edges(4, PATH, 50, 1, weights=np.asarray(weights, dtype=np.float64))


@pytest.mark.parametrize(
    "weights",
    [["1", "2", "3"], [1 + 1j, 1, 1], [True, True, False], [1.0, "x", 1.0]],
    ids=["text", "complex", "bool", "object"],
)
def test_weights_that_are_not_numbers_are_refused(weights):
    with pytest.raises(TypeError, match="weights must be"):
        mrvk.labels(PATH, weight=weights)
