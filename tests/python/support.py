"""What several test files share: the small graphs of the worked examples,
planted graphs from the benchmark's generator, a graph of thousands of nodes
with a dense core, hubs, repeats and loops, the caller's raising objects,
running Python in a process of its own, and, for mrvk and the examples,
networkx graphs with labels that show a wrong mapping and an edge-list file
with every feature the readers handle."""

import os
import random
import subprocess
import sys
from pathlib import Path

import graphs
import networkx as nx
import numpy as np

# Under scripts/test-sanitized-python.sh the AddressSanitizer runtime is
# preloaded into the interpreter.
UNDER_ASAN = "libasan" in Path("/proc/self/maps").read_text()

TRIANGLE = [(0, 1), (1, 2), (2, 0)]
PATH = [(0, 1), (1, 2), (2, 3)]
# Two triangles joined by the edge (2, 3).
TWO_TRIANGLES = [(0, 1), (1, 2), (0, 2), (2, 3), (3, 4), (4, 5), (3, 5)]
CYCLE_17 = [(i, (i + 1) % 17) for i in range(17)]


def cycle_17_after(sweeps):
    """Communities of the 17-cycle after `sweeps` sweeps, as the example tells it.

    One sweep leaves 0..7 on label 1 and 8..16 on label 9; each further sweep
    moves one more node (6, 5, ..., 1) from label 1 to 9, and node 0 moves in
    the second sweep together with node 7.
    """
    if sweeps == 1:
        return [0] * 8 + [1] * 9
    on_label_1 = set(range(1, max(9 - sweeps, 1)))
    return [1 if i in on_label_1 else 0 for i in range(17)]


# The worked examples, whole runs: (n, edges, max_iter, community of each
# node 0..n-1). The model and the engine are both held to them.
WORKED_RESULTS = {
    "empty": (0, [], 50, []),
    "empty-negative": (0, [], -3, []),
    "single": (1, [], 50, [0]),
    "single-self-loop": (1, [(0, 0)], 50, [0]),
    "edgeless": (3, [], 50, [0, 1, 2]),
    "triangle": (3, TRIANGLE, 50, [0, 0, 0]),
    "triangle-no-sweep": (3, TRIANGLE, 0, [0, 1, 2]),
    "path": (4, PATH, 50, [0, 0, 1, 1]),
    "path-no-sweep": (4, PATH, 0, [0, 0, 1, 1]),
    "two-triangles": (6, TWO_TRIANGLES, 50, [0, 0, 0, 1, 1, 1]),
    "two-triangles-no-sweep": (6, TWO_TRIANGLES, 0, [0, 0, 1, 2, 3, 3]),
    **{
        f"cycle-17-max-iter-{k}": (17, CYCLE_17, k, cycle_17_after(min(k, 8)))
        for k in (1, 2, 3, 7, 8, 9, 50)
    },
}


def planted_graph(seed, communities, size, inside, across=0.5, simple=False):
    """The benchmark's planted partition (bench/graphs.py) at the size of a
    test: `communities` of `size` nodes each, numbered in random order,
    `inside` pairs per node within a community and `across` anywhere. Unless
    `simple`, repeated pairs and self-loops fall where they may. Returns (n,
    edges as a list of pairs)."""
    n = communities * size
    edges, _ = graphs.planted_partition(
        np.random.default_rng(seed),
        weights=np.full(n, 2.0 * (inside + across)),
        sizes=np.full(communities, size),
        mixing=across / (inside + across),
        simple=simple,
    )
    return n, [tuple(e) for e in edges.tolist()]


def dense_core_hubs_and_repeats():
    """Over 2048 nodes, so the lists are sorted block by block; a closely
    numbered clique, whose lists are dense (one with a repeated pair, one with
    a self-loop, one reaching outside); hubs far longer than their neighbours'
    lists; repeated pairs and self-loops in the sparse rest. Returns (n, edges)."""
    rng = random.Random(11)
    n = 6000
    core = range(1000, 1090)
    outside = [x for x in range(n) if x not in core]
    edges = [tuple(rng.sample(outside, 2)) for _ in range(20000)]
    edges += [(u, v) for u in core for v in core if u < v]
    edges += [(1003, 1050), (1020, 1020), (1080, 1100)]
    for hub in (7, 4000):
        edges += [(hub, rng.choice(outside)) for _ in range(700)]
    edges += rng.sample(edges, 300)
    edges += [(x, x) for x in rng.sample(outside, 40)]
    rng.shuffle(edges)
    return n, edges


class Boom(Exception):
    """Raised by the caller's own objects."""


def raising_generator(items):
    yield from items
    raise Boom("generator")


def run_python(code, asan_options="", **env):
    """Runs `code` in a fresh interpreter, where a crash ends only that
    process, with this environment plus `env` (the sanitized module too) and,
    under AddressSanitizer, `asan_options` added to its options."""
    environment = {**os.environ, **env}
    if UNDER_ASAN and asan_options:
        environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":" + asan_options
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment)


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
EDGE_LIST_NODES = ["alice", "bob", "carol", "-7", "99999999999", "q", "NA", "dave"]
EDGE_LIST_EDGES = [(0, 1), (1, 2), (2, 0), (3, 2), (4, 3), (5, 6), (7, 7), (3, 4), (3, 4), (6, 5)]


# Many graphs in one frame, for the batch: (communities, size) of each
# planted graph; the small ones spread one a thread, and LARGE, of over 2^16
# edges, runs on every thread by itself.
BATCH_SIZES = [(3, 8), (4, 40), (1, 2), (2, 25), (6, 30)]
LARGE_IN_BATCH = (40, 500)
STRING_KEYS = ["g0", "g1", "g2", "g3", "g4", "g5", "g6"]


def many_graphs(keys, large=False, seed=5):
    """An edge frame of several planted graphs under `keys`, whose ids are
    node numbers from 0 in each graph (so the same id recurs in every
    graph, a different node each time), plus a graph of one self-loop. The
    rows of all graphs are shuffled together, so each graph's own order of
    first appearance differs from its numbers."""
    import pandas as pd

    sizes = BATCH_SIZES + ([LARGE_IN_BATCH] if large else [])
    parts = []
    for key, (communities, size) in zip(keys, sizes, strict=False):
        _, edges = planted_graph(seed=seed + len(parts), communities=communities, size=size, inside=4.0, across=0.5)
        parts.append(pd.DataFrame({"graph": key, "u": [u for u, _ in edges], "v": [v for _, v in edges]}))
    parts.append(pd.DataFrame({"graph": [keys[len(parts)]], "u": [7], "v": [7]}))
    frame = pd.concat(parts, ignore_index=True)
    order = np.random.default_rng(seed).permutation(len(frame))
    return frame.iloc[order].reset_index(drop=True)


def weighted_graphs():
    """many_graphs with a weight column "w" and more graphs: repeated edges
    (each copy its own weight), self-loops, a graph of unit weights, one of
    a single edge; rows interleaved, and some rows keyless."""
    import pandas

    frame = many_graphs(STRING_KEYS)
    frame["w"] = np.random.default_rng(2).choice([0.5, 1.0, 3.0, 1e-9, 40.0], len(frame))
    frame.loc[frame["graph"] == "g2", "w"] = 1.0
    repeats = frame[frame["graph"] == "g1"].head(30).assign(w=7.0)
    loops = pandas.DataFrame({"graph": ["g3"] * 3, "u": [0, 1, 2], "v": [0, 1, 2], "w": [2.0, 0.5, 9.0]})
    alone = pandas.DataFrame({"graph": ["solo"], "u": [3], "v": [4], "w": [0.1]})
    frame = pandas.concat([frame, repeats, loops, alone], ignore_index=True)
    frame = frame.iloc[np.random.default_rng(3).permutation(len(frame))].reset_index(drop=True)
    frame.loc[::11, "graph"] = None
    return frame
