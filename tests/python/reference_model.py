"""Plain pure-Python model of the clustering, used as the oracle in tests.

Every step is written out the slow, obvious way, with the same order of
floating-point operations as the core, so that the model's result (and its key
order) can be compared with `_mrvk_core` entry for entry.  Python floats are
IEEE doubles, and math.log / math.exp / math.sqrt call the C library.

Entry point: `cluster(n, edges, max_iter, weights=None)`.  The phases are exposed on their
own (`build_graph`, `seed_forest`, `propagate`, `number_communities`) together
with the vote-table model `BucketListMap`, so that tests can pin each of them.
"""

from __future__ import annotations

import functools
import math
import sys
from dataclasses import dataclass

import numpy as np

# ---------------------------------------------------------------------------
# Bucket-list hash map
# ---------------------------------------------------------------------------

FNV_OFFSET_BASIS = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
MASK_64 = (1 << 64) - 1
INITIAL_BUCKET_COUNT = 8


@functools.cache  # pure; the model hashes the same few labels over and over
def fnv1a_hash(key: int) -> int:
    """64-bit FNV-1a over the key's four little-endian two's-complement bytes."""
    h = FNV_OFFSET_BASIS
    for byte in (key & 0xFFFFFFFF).to_bytes(4, "little"):
        h = ((h ^ byte) * FNV_PRIME) & MASK_64
    return h


class Entry:
    """One node of the entry list; it never moves, only its links change."""

    __slots__ = ("key", "value", "prev", "next")

    def __init__(self, key, value):
        self.key = key
        self.value = value
        self.prev = None
        self.next = None


class BucketListMap:
    """A doubly-linked entry list grouped into one contiguous run per bucket.

    `buckets[b]` is None for an empty bucket, otherwise [first, last] of the
    bucket's run.  `end` is the list's end marker: end.next is the first entry
    and end.prev the last one (a circular list through the marker).
    """

    def __init__(self, zero=0):
        self.zero = zero  # the value a new entry starts with
        self.end = Entry(None, None)
        self.end.prev = self.end
        self.end.next = self.end
        self.size = 0
        self.max_load_factor = np.float32(1.0)
        self.bucket_count = INITIAL_BUCKET_COUNT
        self.buckets = [None] * self.bucket_count

    # -- list primitives ---------------------------------------------------

    @staticmethod
    def _link_before(entry, place):
        entry.prev = place.prev
        entry.next = place
        place.prev.next = entry
        place.prev = entry

    @staticmethod
    def _unlink(entry):
        entry.prev.next = entry.next
        entry.next.prev = entry.prev

    # -- lookup ------------------------------------------------------------

    def _bucket_of(self, key):
        return fnv1a_hash(key) & (self.bucket_count - 1)

    def _locate(self, key):
        """Return (entry or None, place a new entry would be linked before)."""
        run = self.buckets[self._bucket_of(key)]
        if run is None:
            return None, self.end
        first, last = run
        entry = last
        while True:
            if entry.key == key:
                return entry, None
            if entry is first:
                return None, first
            entry = entry.prev

    def find(self, key):
        entry, _ = self._locate(key)
        return entry

    def get_or_insert(self, key):
        """Return the entry of `key`, inserting (key, zero) when absent."""
        entry, place = self._locate(key)
        if entry is not None:
            return entry
        entry = Entry(key, self.zero)
        load = np.float32(self.size + 1) / np.float32(self.bucket_count)
        if load > self.max_load_factor:
            self._grow()
            _, place = self._locate(key)
        self._link_before(entry, place)
        self.size += 1
        b = self._bucket_of(key)
        if self.buckets[b] is None:
            self.buckets[b] = [entry, entry]
        else:
            self.buckets[b][0] = entry
        return entry

    # -- growth ------------------------------------------------------------

    def _grow(self):
        required = int(np.ceil(np.float32(self.size + 1) / self.max_load_factor))
        if required < 8:
            required = 8
        if self.bucket_count >= required:
            count = self.bucket_count
        elif self.bucket_count < 512 and self.bucket_count * 8 >= required:
            count = self.bucket_count * 8
        else:
            count = required
        power = 1
        while power < count:
            power *= 2
        self._regroup(power)

    def _regroup(self, count):
        self.bucket_count = count
        self.buckets = [None] * count
        entry = self.end.next
        while entry is not self.end:
            following = entry.next
            b = self._bucket_of(entry.key)
            run = self.buckets[b]
            if run is None:
                self.buckets[b] = [entry, entry]
            else:
                self._unlink(entry)
                self._link_before(entry, run[0])
                run[0] = entry
            entry = following

    # -- enumeration -------------------------------------------------------

    def items(self):
        out = []
        entry = self.end.next
        while entry is not self.end:
            out.append((entry.key, entry.value))
            entry = entry.next
        return out

    def keys(self):
        return [key for key, _ in self.items()]


# ---------------------------------------------------------------------------
# Graph, weights, strengths and threshold
# ---------------------------------------------------------------------------


@dataclass
class Graph:
    node_count: int
    adjacency: list  # per node, neighbour indices ascending, duplicates kept
    degree: list
    edge_weight: list  # per node, dict neighbour -> weight (order unobserved)
    strength: list
    weights: list  # one weight per input pair, in input order
    merge_threshold: float
    # per node, the score of each adjacency entry, when edges carry weights
    entry_weight: list | None = None

    def scores_of(self, x: int) -> list:
        """The score of each entry of adjacency[x], in list order."""
        if self.entry_weight is not None:
            return self.entry_weight[x]
        return [self.edge_weight[x][y] for y in self.adjacency[x]]


def common_neighbours(a: list, b: list) -> int:
    """Size of the multiset intersection of two ascending lists."""
    i = j = c = 0
    while i < len(a) and j < len(b):
        if a[i] < b[j]:
            i += 1
        elif b[j] < a[i]:
            j += 1
        else:
            c += 1
            i += 1
            j += 1
    return c


def merge_threshold(weights: list) -> float:
    if not weights:
        return 0.0
    m = float(len(weights))
    s = 0.0
    for w in weights:
        s = s + w
    mean = s / m
    q = 0.0
    for w in weights:
        q = q + w * w
    var = (q / m) - (mean * mean)
    if not var > 0.0:
        var = 0.0
    sd = math.sqrt(var)
    cv = sd / mean
    e = math.exp(-cv)
    return ((1.0 - e) * sd) + mean


def build_graph(n: int, edges, edge_weights=None) -> Graph:
    """With `edge_weights` (one per pair), every adjacency entry scores its
    overlap times its own pair's weight; a list holds the copies of one edge
    in pair order, and the sums run over the scaled scores."""
    entries = [[] for _ in range(n)]  # (neighbour, pair)
    degree = [0] * n
    for i, (u, v) in enumerate(edges):
        entries[u].append((v, i))
        entries[v].append((u, i))
        degree[u] += 1
        degree[v] += 1
    for lst in entries:
        lst.sort()
    adjacency = [[y for y, _ in lst] for lst in entries]

    if edge_weights is not None and len(edge_weights):
        # Weights count in the unit of the largest, never below the smallest normal double.
        largest = max(float(w) for w in edge_weights)
        edge_weights = [max(float(w) / largest, sys.float_info.min) for w in edge_weights]
    edge_weight = [{} for _ in range(n)]
    weights = []
    for i, (u, v) in enumerate(edges):
        c = common_neighbours(adjacency[u], adjacency[v])
        k = degree[u] + degree[v] - c
        w = (float(c) + 1.0) / (float(k) + 1.0)
        edge_weight[u][v] = w
        edge_weight[v][u] = w
        weights.append(w if edge_weights is None else w * float(edge_weights[i]))

    entry_weight = None
    if edge_weights is not None:
        entry_weight = [[edge_weight[x][y] * float(edge_weights[i]) for y, i in entries[x]] for x in range(n)]

    g = Graph(n, adjacency, degree, edge_weight, [0.0] * n, weights, merge_threshold(weights), entry_weight)
    for x in range(n):
        s = 0.0
        for w in g.scores_of(x):
            s = s + w
        g.strength[x] = s
    return g


# ---------------------------------------------------------------------------
# Seed forest
# ---------------------------------------------------------------------------


def node_order(strength: list) -> list:
    """Strongest first; among equal strengths the larger index first."""
    return sorted(range(len(strength)), key=lambda i: (strength[i], i), reverse=True)


def is_uphill(strength: list, v: int, u: int) -> bool:
    return strength[v] > strength[u] or (strength[v] == strength[u] and v > u)


def seed_forest(g: Graph):
    """Return (labels, sweep_order)."""
    n = g.node_count
    parent = list(range(n))
    processing_order = node_order(g.strength)

    for u in processing_order:
        if not g.adjacency[u]:
            continue
        scores = g.scores_of(u)
        best = g.adjacency[u][0]
        best_weight = scores[0]
        for v, w in zip(g.adjacency[u], scores):
            if w > best_weight:
                best = v
                best_weight = w
        if best_weight > g.merge_threshold and is_uphill(g.strength, best, u):
            parent[u] = best

    for i in range(n):
        x = i
        while parent[x] != x:
            x = parent[x]
        parent[i] = x

    labels = list(parent)
    sweep_order = list(reversed(processing_order))
    return labels, sweep_order


# ---------------------------------------------------------------------------
# Label propagation
# ---------------------------------------------------------------------------

def choose_label(votes) -> int:
    """Sum (label, vote) pairs in a fresh score table; return the winner.

    The first label in the table's enumeration order wins a tie.
    """
    score_table = BucketListMap(zero=0.0)
    for label, c in votes:
        entry = score_table.get_or_insert(label)
        entry.value = entry.value + c
    best_label, best_score = -1, -1.0
    for label, score in score_table.items():
        if score > best_score:
            best_label, best_score = label, score
    return best_label


def propagate(g: Graph, labels: list, sweep_order: list, max_iter: int) -> int:
    """Refine `labels` in place; return the number of sweeps run."""
    e = math.exp(1.0)
    sweeps = 0
    if max_iter <= 0:
        return sweeps
    for _ in range(max_iter):
        sweeps += 1
        changed = False
        for u in sweep_order:
            if not g.adjacency[u]:
                continue
            votes = []
            for h, w in zip(g.adjacency[u], g.scores_of(u)):
                x = math.log(e + g.strength[h])
                c = x * w
                # labels[h] is read now, so changes made earlier in this sweep count
                votes.append((labels[h], c))
            chosen = choose_label(votes)
            if chosen != labels[u]:
                labels[u] = chosen
                changed = True
        if not changed:
            break
    return sweeps


# ---------------------------------------------------------------------------
# Numbering and the whole run
# ---------------------------------------------------------------------------


def number_communities(labels: list) -> BucketListMap:
    """Result map node -> community number, numbered by first appearance."""
    result = BucketListMap(zero=0)
    label_number = BucketListMap(zero=0)
    next_number = 0
    for i in range(len(labels)):
        lab = labels[i]
        if label_number.find(lab) is None:
            label_number.get_or_insert(lab).value = next_number
            next_number += 1
        result.get_or_insert(i).value = label_number.find(lab).value
    return result


def cluster(n: int, edges, max_iter: int = 50, weights=None) -> list[tuple[int, int]]:
    """(node, community) pairs in the result map's enumeration order."""
    g = build_graph(n, edges, weights)
    if n == 0:
        return []
    labels, sweep_order = seed_forest(g)
    propagate(g, labels, sweep_order, max_iter)
    return number_communities(labels).items()
