"""One timed run of one tool on one graph, in a process of its own.

    python bench/workers.py TOOL NODES EDGES.npy RESULT.json MEMBERSHIP.npy SEED

TOOL is one of TOOLS below. A tool name ending in -array builds the graph
from the (m, 2) int32 edge array itself (MRVK_Core(n, arr), igraph's
Graph(n, edges=arr), NetworKit from the array's two columns);
networkit-plp-csr builds NetworKit's graph from a scipy CSR matrix of the
array, one entry an edge (GraphFromCsr, its fastest route), the matrix timed
as part of the build; mrvk_core-tolist
times MRVK_Core(n, arr.tolist()) with the tolist() included; the other tools
build from a list of (u, v) tuples of Python ints (NetworKit from two
contiguous int32 columns), made before the timing starts. Three tools time no
clustering: mrvk-convert and mrvk-convert-array time the conversion of the
edge list alone, gather-floor the floor of a sweep. mrvk-labels-Kt times
mrvk.labels(arr, n) on K threads, mrvk-interrupt-PHASE-Kt the Ctrl-C latency of
that call in PHASE (construction or propagation).

compare.py starts a fresh process for every run, so that each run starts from
the same memory state and its peak memory is its own. The run reads the int32
edge array, makes the tool's input from it, then times building the tool's
graph and clustering it. Imports, reading and input preparation are not timed.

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
import re
import sys
import time

import numpy as np

TOOLS = ("mrvk_core", "mrvk_core-array", "mrvk_core-tolist", "mrvk-convert", "mrvk-convert-array", "igraph-lpa",
         "igraph-lpa-array", "igraph-leiden", "networkit-plp-1t", "networkit-plp", "networkit-plp-array",
         "networkit-plp-csr",
         "networkx-lpa", "gather-floor", "networkit-triangles-1t")


# mrvk.labels on K threads (mrvk-labels-Kt), or interrupted by SIGINT in a
# phase (mrvk-interrupt-PHASE-Kt).
ROUTE_TOOL = r"mrvk-(?:labels|interrupt-(?P<phase>construction|propagation))-(?P<threads>\d+)t"


def _status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} missing from /proc/self/status")


class PeakMemory:
    """Peak resident memory of a block above the resident size at its start."""

    def __enter__(self) -> PeakMemory:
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


def timed_run(build, cluster):
    """Times build() and then cluster(graph) under one PeakMemory: the
    figures every tool reports, and cluster's result."""
    with PeakMemory() as memory:
        start = time.perf_counter()
        graph = build()
        built = time.perf_counter()
        result = cluster(graph)
        done = time.perf_counter()
    figures = {"build_s": built - start, "cluster_s": done - built, "peak_bytes": memory.peak_above,
               "peak_exact": memory.exact}
    return figures, result


def run_mrvk_core(n: int, edges: np.ndarray, seed: int, source: str) -> tuple[dict, np.ndarray]:
    from _mrvk_core import MRVK_Core

    if source == "array":
        figures, result = timed_run(lambda: MRVK_Core(n, edges), lambda core: core.fit_predict())
    elif source == "tolist":
        figures, result = timed_run(lambda: MRVK_Core(n, edges.tolist()), lambda core: core.fit_predict())
    else:
        pairs = _tuples(edges)
        figures, result = timed_run(lambda: MRVK_Core(n, pairs), lambda core: core.fit_predict())
    keys = np.fromiter(result.keys(), dtype=np.int32, count=len(result))
    values = np.fromiter(result.values(), dtype=np.int32, count=len(result))
    membership = np.empty(n, dtype=np.int32)
    membership[keys] = values
    return figures, membership


def _conversion_s(n: int, edges) -> float:
    """MRVK_Core(n, edges) where the last pair has an endpoint outside [0, n):
    the edge list is converted in full into the vector of pairs; the
    constructor then checks every endpoint before it builds anything and
    throws at the last pair. So the call costs the conversion plus one scan
    of the pairs: an upper bound on the conversion. (An item that does not
    convert at all would stop earlier, but pybind11 then puts the repr of the
    whole list into its TypeError.)"""
    from _mrvk_core import MRVK_Core

    gc.collect()
    start = time.perf_counter()
    try:
        MRVK_Core(n, edges)
    except IndexError:
        pass
    else:
        raise RuntimeError("MRVK_Core accepted an endpoint outside [0, n)")
    return time.perf_counter() - start


def run_mrvk_convert(n: int, edges: np.ndarray, seed: int) -> tuple[dict, None]:
    """The conversion of the list of tuples alone, in a fresh process like the
    run it belongs to."""
    pairs = _tuples(edges)
    pairs.append((0, n))
    return {"convert_s": _conversion_s(n, pairs)}, None


def run_mrvk_convert_array(n: int, edges: np.ndarray, seed: int) -> tuple[dict, None]:
    """The conversion of the edge array alone, as int32 and as int64."""
    figures = {}
    for dtype in (np.int32, np.int64):
        array = np.concatenate((edges, [[0, n]])).astype(dtype)
        figures[f"convert_{np.dtype(dtype).name}_s"] = _conversion_s(n, array)
        del array
    return figures, None


def run_igraph(n: int, edges: np.ndarray, seed: int, leiden: bool, from_array: bool) -> tuple[dict, np.ndarray]:
    import random

    import igraph

    random.seed(seed)  # igraph draws from Python's random module
    source = edges if from_array else _tuples(edges)
    if leiden:
        def cluster(graph):
            return graph.community_leiden(objective_function="modularity")
    else:
        def cluster(graph):
            return graph.community_label_propagation()
    figures, clustering = timed_run(lambda: igraph.Graph(n, edges=source), cluster)
    return figures, np.asarray(clustering.membership, dtype=np.int32)


def run_networkit(n: int, edges: np.ndarray, seed: int, one_thread: bool, source: str) -> tuple[dict, np.ndarray]:
    """NetworKit's PLP; its graph from tuples' columns, the array's columns
    (source "array") or a scipy CSR matrix of the array ("csr")."""
    import networkit

    networkit.engineering.setSeed(seed, True)
    if one_thread:
        networkit.setNumberOfThreads(1)
    threads = networkit.getMaxNumberOfThreads()
    if source == "csr":
        import scipy.sparse

        def build():
            matrix = scipy.sparse.csr_matrix((np.ones(len(edges), dtype=np.float64), (edges[:, 0], edges[:, 1])),
                                             shape=(n, n))
            return networkit.graph.GraphFromCsr(matrix, directed=False)
    elif source == "array":
        def build():
            return networkit.graph.GraphFromCoo((edges[:, 0], edges[:, 1]), n=n)
    else:
        columns = (np.ascontiguousarray(edges[:, 0]), np.ascontiguousarray(edges[:, 1]))

        def build():
            return networkit.graph.GraphFromCoo(columns, n=n)

    def cluster(graph):
        plp = networkit.community.PLP(graph)
        plp.run()
        return plp

    figures, plp = timed_run(build, cluster)
    figures.update(sweeps=plp.numberOfIterations(), threads=threads)
    return figures, np.asarray(plp.getPartition().getVector(), dtype=np.int64).astype(np.int32)


def run_networkx(n: int, edges: np.ndarray, seed: int) -> tuple[dict, np.ndarray]:
    import networkx

    pairs = _tuples(edges)

    def build():
        graph = networkx.Graph()
        graph.add_nodes_from(range(n))
        graph.add_edges_from(pairs)
        return graph

    figures, communities = timed_run(
        build, lambda graph: list(networkx.community.asyn_lpa_communities(graph, seed=seed)))
    membership = np.empty(n, dtype=np.int32)
    for number, members in enumerate(communities):
        membership[np.fromiter(members, dtype=np.int64, count=len(members))] = number
    return figures, membership


def _mrvk_labels_with(progress):
    """mrvk.labels whose engine call reports to `progress`."""
    import mrvk
    from mrvk import _native

    engine_call = _native.cluster_edges
    _native.cluster_edges = lambda n, edges, max_iter, threads, _=None, weights=None: engine_call(
        n, edges, max_iter, threads, progress, weights)
    return mrvk.labels


def run_mrvk_labels(n: int, edges: np.ndarray, threads: int) -> tuple[dict, np.ndarray]:
    """mrvk.labels(edges, n) on `threads` threads: the package's route, with
    no dict. It builds and clusters in one call; its first report of a phase
    past construction splits the time between build_s and cluster_s."""
    clustering_from: list[float] = []

    def note(phase: str, done: int, total: int) -> None:
        if phase != "construction" and not clustering_from:
            clustering_from.append(time.perf_counter())

    labels = _mrvk_labels_with(note)
    with PeakMemory() as memory:
        start = time.perf_counter()
        membership = labels(edges, n, warn_self_loops=False, threads=threads)
        done = time.perf_counter()
    split = clustering_from[0] if clustering_from else done
    return {"build_s": split - start, "cluster_s": done - split, "peak_bytes": memory.peak_above,
            "peak_exact": memory.exact, "threads": threads}, membership


def run_mrvk_interrupt(n: int, edges: np.ndarray, threads: int, phase: str) -> tuple[dict, None]:
    """Ctrl-C latency: mrvk.labels gets SIGINT 0.3 s into the call (in
    construction), or 0.1 s after the run first reports propagation.
    interrupt_s is the time from the signal to the KeyboardInterrupt,
    caught_in the phase the run last reported before it stopped."""
    import os
    import signal
    import threading

    reported: list[str] = []
    sent: list[float] = []
    started = threading.Event()

    def send() -> None:
        started.wait()
        if phase == "construction":
            time.sleep(0.3)
        else:
            while phase not in reported:
                time.sleep(0.001)
            time.sleep(0.1)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    labels = _mrvk_labels_with(lambda reported_phase, done, total: reported.append(reported_phase))
    # A benchmark started in the background inherits SIGINT ignored, which
    # Python then leaves ignored: the run would never be stopped.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    threading.Thread(target=send, daemon=True).start()
    try:
        started.set()
        labels(edges, n, max_iter=2**31 - 1, warn_self_loops=False, threads=threads)
    except KeyboardInterrupt:
        caught = time.perf_counter()
    else:
        return {"interrupt_s": float("nan"), "caught_in": "not stopped", "threads": threads}, None
    return {"interrupt_s": caught - sent[0], "caught_in": reported[-1] if reported else "—", "threads": threads}, None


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
    def build():
        graph = networkit.graph.GraphFromCoo((first, second), n=n)
        graph.indexEdges()
        return graph

    def count(graph):
        score = networkit.sparsification.TriangleEdgeScore(graph)
        score.run()
        return score

    figures, score = timed_run(build, count)
    triangles = int(np.sum(np.asarray(score.scores(), dtype=np.int64))) // 3
    figures["score_s"] = figures.pop("cluster_s")
    return {**figures, "triangles": triangles}, None


def main(argv: list[str]) -> int:
    if len(argv) != 7 or not (argv[1] in TOOLS or re.fullmatch(ROUTE_TOOL, argv[1])):
        print(__doc__, file=sys.stderr)
        return 2
    tool, n, edges_path, result_path, membership_path, seed = argv[1], int(argv[2]), argv[3], argv[4], argv[5], int(argv[6])
    edges = np.load(edges_path)
    from_array = tool.endswith("-array")
    if match := re.fullmatch(ROUTE_TOOL, tool):
        threads = int(match["threads"])
        if match["phase"]:
            figures, membership = run_mrvk_interrupt(n, edges, threads, match["phase"])
        else:
            figures, membership = run_mrvk_labels(n, edges, threads)
    elif tool.startswith("mrvk_core"):
        figures, membership = run_mrvk_core(n, edges, seed, source=tool.removeprefix("mrvk_core").lstrip("-"))
    elif tool == "mrvk-convert":
        figures, membership = run_mrvk_convert(n, edges, seed)
    elif tool == "mrvk-convert-array":
        figures, membership = run_mrvk_convert_array(n, edges, seed)
    elif tool.startswith("igraph"):
        figures, membership = run_igraph(n, edges, seed, leiden=tool == "igraph-leiden", from_array=from_array)
    elif tool == "networkit-triangles-1t":
        figures, membership = run_networkit_triangles(n, edges, seed)
    elif tool.startswith("networkit"):
        source = "csr" if tool.endswith("-csr") else "array" if from_array else "tuples"
        figures, membership = run_networkit(n, edges, seed, one_thread=tool.endswith("-1t"), source=source)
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
