"""One timed run of one tool on one graph, in a process of its own.

    python bench/workers.py TOOL NODES EDGES.npy RESULT.json MEMBERSHIP.npy SEED

TOOL is one of TOOLS below. Two of them time no tool: mrvk-convert times the
conversion of the edge list alone, gather-floor the floor of a sweep.

compare.py starts a fresh process for every run, so that each run starts from
the same memory state and its peak memory is its own. The run reads the int32
edge array, makes the tool's input from it (a list of (u, v) tuples of Python
ints, or numpy columns for NetworKit), then times building the tool's graph
and clustering it. Imports, reading and input preparation are not timed.

Peak memory: once the input exists, the process's peak resident size is reset
(writing 5 to /proc/self/clear_refs) and its resident size taken; after the
run, the peak (VmHWM) minus that baseline is the memory the tool needed above
the caller's own data. It includes the tool's result (for _mrvk_core, the
returned dict).

The result JSON holds the times in seconds, the peak in bytes and extra
figures per tool; the community of every node goes to MEMBERSHIP.npy.
"""

from __future__ import annotations

import gc
import json
import sys
import time

import numpy as np

TOOLS = ("mrvk_core", "mrvk-convert", "igraph-lpa", "igraph-leiden", "networkit-plp-1t", "networkit-plp",
         "networkx-lpa", "gather-floor", "networkit-triangles-1t")


def _status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} missing from /proc/self/status")


class Peak_Memory:
    """Peak resident memory of a block above the resident size at its start."""

    def __enter__(self) -> Peak_Memory:
        gc.collect()
        try:
            with open("/proc/self/clear_refs", "w") as clear_refs:
                clear_refs.write("5")  # resets VmHWM to the current VmRSS
            self.exact = True
        except OSError:
            self.exact = False  # the peak may then predate the block
        self.baseline = _status_kib("VmRSS") * 1024
        return self

    def __exit__(self, *exc) -> None:
        self.peak_above = _status_kib("VmHWM") * 1024 - self.baseline


def _tuples(edges: np.ndarray) -> list[tuple[int, int]]:
    return list(zip(edges[:, 0].tolist(), edges[:, 1].tolist()))


def run_mrvk_core(n: int, edges: np.ndarray, seed: int) -> tuple[dict, np.ndarray]:
    from _mrvk_core import MRVK_Core

    pairs = _tuples(edges)
    with Peak_Memory() as memory:
        start = time.perf_counter()
        core = MRVK_Core(n, pairs)
        built = time.perf_counter()
        result = core.fit_predict()
        done = time.perf_counter()
    figures = {"build_s": built - start, "cluster_s": done - built, "peak_bytes": memory.peak_above,
               "peak_exact": memory.exact}
    keys = np.fromiter(result.keys(), dtype=np.int32, count=len(result))
    values = np.fromiter(result.values(), dtype=np.int32, count=len(result))
    membership = np.empty(n, dtype=np.int32)
    membership[keys] = values
    return figures, membership


def run_mrvk_convert(n: int, edges: np.ndarray, seed: int) -> tuple[dict, None]:
    """The conversion of the edge list on its own, in a fresh process like the
    run it belongs to: MRVK_Core(n, pairs) with one more pair whose endpoint
    lies outside [0, n). pybind11 converts the whole list into the vector of
    pairs; the constructor then checks every endpoint before it builds
    anything and throws at the last pair. So the call costs the conversion
    plus one scan of the pairs: an upper bound on the conversion. (An item
    that does not convert at all would stop earlier, but pybind11 then puts
    the repr of the whole list into its TypeError.)"""
    from _mrvk_core import MRVK_Core

    pairs = _tuples(edges)
    pairs.append((0, n))
    gc.collect()
    start = time.perf_counter()
    try:
        MRVK_Core(n, pairs)
    except IndexError:
        pass
    else:
        raise RuntimeError("MRVK_Core accepted an endpoint outside [0, n)")
    return {"convert_s": time.perf_counter() - start}, None


def run_igraph(n: int, edges: np.ndarray, seed: int, leiden: bool) -> tuple[dict, np.ndarray]:
    import random

    import igraph

    random.seed(seed)  # igraph draws from Python's random module
    pairs = _tuples(edges)
    with Peak_Memory() as memory:
        start = time.perf_counter()
        graph = igraph.Graph(n, pairs)
        built = time.perf_counter()
        if leiden:
            clustering = graph.community_leiden(objective_function="modularity")
        else:
            clustering = graph.community_label_propagation()
        done = time.perf_counter()
    figures = {"build_s": built - start, "cluster_s": done - built, "peak_bytes": memory.peak_above,
               "peak_exact": memory.exact}
    return figures, np.asarray(clustering.membership, dtype=np.int32)


def run_networkit(n: int, edges: np.ndarray, seed: int, one_thread: bool) -> tuple[dict, np.ndarray]:
    import networkit

    networkit.engineering.setSeed(seed, True)
    if one_thread:
        networkit.setNumberOfThreads(1)
    threads = networkit.getMaxNumberOfThreads()
    first = np.ascontiguousarray(edges[:, 0])
    second = np.ascontiguousarray(edges[:, 1])
    with Peak_Memory() as memory:
        start = time.perf_counter()
        graph = networkit.graph.GraphFromCoo((first, second), n=n)
        built = time.perf_counter()
        plp = networkit.community.PLP(graph)
        plp.run()
        partition = plp.getPartition()
        done = time.perf_counter()
    figures = {"build_s": built - start, "cluster_s": done - built, "peak_bytes": memory.peak_above,
               "peak_exact": memory.exact, "sweeps": plp.numberOfIterations(), "threads": threads}
    return figures, np.asarray(partition.getVector(), dtype=np.int64).astype(np.int32)


def run_networkx(n: int, edges: np.ndarray, seed: int) -> tuple[dict, np.ndarray]:
    import networkx

    pairs = _tuples(edges)
    with Peak_Memory() as memory:
        start = time.perf_counter()
        graph = networkx.Graph()
        graph.add_nodes_from(range(n))
        graph.add_edges_from(pairs)
        built = time.perf_counter()
        communities = list(networkx.community.asyn_lpa_communities(graph, seed=seed))
        done = time.perf_counter()
    figures = {"build_s": built - start, "cluster_s": done - built, "peak_bytes": memory.peak_above,
               "peak_exact": memory.exact}
    membership = np.empty(n, dtype=np.int32)
    for number, members in enumerate(communities):
        membership[np.fromiter(members, dtype=np.int64, count=len(members))] = number
    return figures, membership


def run_gather_floor(n: int, edges: np.ndarray, seed: int) -> tuple[dict, None]:
    """The floor of one sweep: one random gather of a label per adjacency
    entry, labels[adjacency_targets].sum(), on the core's adjacency layout.
    Timed twice: with the int32 targets as the core stores them (numpy first
    widens them to intp), and with targets already intp (the gather alone)."""
    from graphs import adjacency_targets

    targets = adjacency_targets(n, edges)
    wide_targets = targets.astype(np.intp)
    labels = np.random.default_rng(seed).permutation(n).astype(np.int32)
    figures = {"entries": int(len(targets))}
    for name, index in (("gather_int32_s", targets), ("gather_s", wide_targets)):
        times = []
        for _ in range(7):
            start = time.perf_counter()
            labels[index].sum()
            times.append(time.perf_counter() - start)
        figures[name] = float(np.median(times))
    return figures, None


def run_networkit_triangles(n: int, edges: np.ndarray, seed: int) -> tuple[dict, None]:
    """The anchor of construction's scoring: NetworKit's per-edge triangle
    count (TriangleEdgeScore, the common neighbours of every edge) on one
    thread. build_s is the graph with its edge index, score_s the count."""
    import networkit

    networkit.setNumberOfThreads(1)
    first = np.ascontiguousarray(edges[:, 0])
    second = np.ascontiguousarray(edges[:, 1])
    with Peak_Memory() as memory:
        start = time.perf_counter()
        graph = networkit.graph.GraphFromCoo((first, second), n=n)
        graph.indexEdges()
        built = time.perf_counter()
        score = networkit.sparsification.TriangleEdgeScore(graph)
        score.run()
        done = time.perf_counter()
    triangles = int(np.sum(np.asarray(score.scores(), dtype=np.int64))) // 3
    return {"build_s": built - start, "score_s": done - built, "peak_bytes": memory.peak_above,
            "peak_exact": memory.exact, "triangles": triangles}, None


def main(argv: list[str]) -> int:
    if len(argv) != 7 or argv[1] not in TOOLS:
        print(__doc__, file=sys.stderr)
        return 2
    tool, n, edges_path, result_path, membership_path, seed = argv[1], int(argv[2]), argv[3], argv[4], argv[5], int(argv[6])
    edges = np.load(edges_path)
    if tool == "mrvk_core":
        figures, membership = run_mrvk_core(n, edges, seed)
    elif tool == "mrvk-convert":
        figures, membership = run_mrvk_convert(n, edges, seed)
    elif tool.startswith("igraph"):
        figures, membership = run_igraph(n, edges, seed, leiden=tool == "igraph-leiden")
    elif tool == "networkit-triangles-1t":
        figures, membership = run_networkit_triangles(n, edges, seed)
    elif tool.startswith("networkit"):
        figures, membership = run_networkit(n, edges, seed, one_thread=tool.endswith("-1t"))
    elif tool == "networkx-lpa":
        figures, membership = run_networkx(n, edges, seed)
    else:
        figures, membership = run_gather_floor(n, edges, seed)
    if membership is not None:
        np.save(membership_path, membership)
    with open(result_path, "w") as out:
        json.dump(figures, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
