"""Many small graphs: the routes from a Python loop to a Dask cluster.

    python bench/many_graphs.py [--cases collection,uniform] [--repeats 3]
                                [--dask-workers 1,2,4] [--threads 1,8] [--out DIR]

Two cases. "collection": 10^4 planted graphs whose node counts follow a
truncated power law (density ~ n^-2.2 on [10^2, 10^4], as real collections
of graphs have many small ones and a few large ones; about 360 nodes on
average). "uniform": 1000 planted graphs of 10^3 nodes. Every graph has
average degree 10 and communities of 20 to 100 nodes (graphs.py's planted
partition), and its nodes are numbered in order of first appearance, so
that an edge table of node numbers and mrvk.labels on the same edges give
the same communities.

Routes, each timed from edges in memory to labels in memory:
- loop: `mrvk.labels(e, n=n, threads=1)` for each graph in turn;
- batch Kt: the engine's batch call on K threads, from the same arrays;
- table Kt: `mrvk.community_table(frame, by="graph", threads=K)` from a
  (graph, u, v) frame, the ids numbered on the way;
- dask W: `mrvk.dask.community_table(ddf, by="graph")` on a local cluster of
  W worker processes of one thread, its input read by the workers from
  .npy files in partitions of graphs (dd.from_map), either shuffled by graph
  ("shuffled") or, indexed by graph with known divisions, not shuffled
  ("indexed"); the result gathered to the client, each task's engine on --dask-threads
  threads (default 1). The cluster is started and warmed up before the
  timing.
Each repeat runs every route once, in turn. Every route's labels are
checked against the loop's. Prints a markdown table per case (median
seconds, graphs a second, times the loop) and writes it to OUT/many_graphs.md.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np

import graphs

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
AVERAGE_DEGREE = 10


def planted(rng: np.random.Generator, n: int) -> np.ndarray:
    """A planted graph of about n nodes, renumbered in order of first
    appearance (so every node occurs, numbered 0..k-1)."""
    sizes = graphs._community_sizes(rng, n, smallest=min(20, n), largest=min(100, n), exponent=0.0)
    edges, _ = graphs.planted_partition(rng, np.full(n, float(AVERAGE_DEGREE)), sizes)
    _, first, codes = np.unique(edges.ravel(), return_index=True, return_inverse=True)
    rank = np.empty(len(first), dtype=np.int32)
    rank[np.argsort(first, kind="stable")] = np.arange(len(first), dtype=np.int32)
    return rank[codes].reshape(-1, 2)


def node_counts(case: str, rng: np.random.Generator) -> np.ndarray:
    if case == "uniform":
        return np.full(1000, 1000)
    # Truncated Pareto of exponent 1.2 (density ~ n^-2.2) on [100, 10^4].
    low, high, alpha = 100.0, 10_000.0, 1.2
    u = rng.random(10_000)
    return (low * (1 - u * (1 - (low / high) ** alpha)) ** (-1 / alpha)).astype(np.int64)


def make_case(case: str, folder: Path) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(edges, offsets, counts) of the case, made once and kept in `folder`
    as .npy files the Dask workers read."""
    files = [folder / f"{case}-{part}.npy" for part in ("edges", "offsets", "counts")]
    if not all(f.exists() for f in files):
        rng = np.random.default_rng([20240601, len(case)])
        parts = [planted(rng, int(n)) for n in node_counts(case, rng)]
        counts = np.array([int(p.max()) + 1 for p in parts], dtype=np.int32)
        offsets = np.concatenate(([0], np.cumsum([len(p) for p in parts]))).astype(np.int64)
        for f, array in zip(files, (np.concatenate(parts), offsets, counts), strict=True):
            np.save(f, array)
    edges, offsets, counts = (np.load(f) for f in files)
    return edges, offsets, counts


def read_graphs(edges_file: str, offsets_file: str, first: int, last: int):
    """Graphs [first, last) as a (graph, u, v) frame: one Dask partition."""
    import pandas as pd

    offsets = np.load(offsets_file, mmap_mode="r")
    edges = np.load(edges_file, mmap_mode="r")[offsets[first] : offsets[last]]
    graph = np.repeat(np.arange(first, last, dtype=np.int64), np.diff(offsets[first : last + 1]))
    return pd.DataFrame({"graph": graph, "u": edges[:, 0].astype(np.int64), "v": edges[:, 1].astype(np.int64)})


def timed(run: Callable[[], np.ndarray]) -> tuple[float, np.ndarray]:
    start = time.perf_counter()
    labels = run()
    return time.perf_counter() - start, labels


def routes(edges, offsets, counts, threads, folder: Path, case: str):
    """(name, run) of each route but Dask: run() gives every node's label,
    graph after graph."""
    import pandas as pd

    import mrvk
    from mrvk import _native

    pieces = [edges[offsets[g] : offsets[g + 1]] for g in range(len(counts))]
    frame = pd.DataFrame({"graph": np.repeat(np.arange(len(counts)), np.diff(offsets)),
                          "u": edges[:, 0].astype(np.int64), "v": edges[:, 1].astype(np.int64)})

    def loop() -> np.ndarray:
        return np.concatenate([mrvk.labels(e, n=int(n), threads=1) for e, n in zip(pieces, counts, strict=True)])

    found = [("loop", loop)]
    for k in threads:
        found.append((f"batch {k}t", lambda k=k: _native.cluster_batch(edges, offsets, counts, 50, k)))
    for k in threads:
        found.append((f"table {k}t", lambda k=k: mrvk.community_table(frame, by="graph", threads=k)["community"]
                      .to_numpy()))
    return found


def dask_route(workers: int, folder: Path, case: str, graph_count: int, threads: int):
    """(cluster, runs) for Dask on `workers` worker processes, each task on
    `threads` threads: (name, run) of the shuffled route and of the one
    whose input is indexed by graph with known divisions."""
    import dask.dataframe as dd
    import distributed

    import mrvk.dask

    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    client = distributed.Client(cluster)
    per_part = max(1, graph_count // (8 * workers))
    chunks = [(str(folder / f"{case}-edges.npy"), str(folder / f"{case}-offsets.npy"), a, min(a + per_part, graph_count))
              for a in range(0, graph_count, per_part)]
    divisions = [first for _, _, first, _ in chunks] + [graph_count - 1]

    def run(indexed: bool) -> np.ndarray:
        if indexed:
            ddf = dd.from_map(lambda chunk: read_graphs(*chunk).set_index("graph"), chunks, divisions=divisions)
        else:
            ddf = dd.from_map(lambda chunk: read_graphs(*chunk), chunks)
        table = mrvk.dask.community_table(ddf, by="graph", threads=threads).compute()
        return table.sort_values("graph", kind="stable")["community"].to_numpy()

    run(False)  # workers import mrvk and warm up
    return (client, cluster), [("shuffled", lambda: run(False)), ("indexed", lambda: run(True))]


def measure(case: str, args, folder: Path) -> str:
    edges, offsets, counts = make_case(case, folder)
    g = len(counts)
    print(f"{case}: {g} graphs, {int(counts.sum())} nodes, {len(edges)} edges; node counts "
          f"min {counts.min()}, median {int(np.median(counts))}, mean {counts.mean():.0f}, max {counts.max()}",
          file=sys.stderr)
    found = routes(edges, offsets, counts, args.threads, folder, case)
    times: dict[str, list[float]] = {name: [] for name, _ in found}
    reference = None
    for repeat in range(args.repeats):
        for name, run in found:
            seconds, labels = timed(run)
            times[name].append(seconds)
            if reference is None:
                reference = labels
            assert np.array_equal(labels, reference), f"{name} differs from the loop"
            print(f"  repeat {repeat + 1}: {name} {seconds:.3f} s", file=sys.stderr)
    for workers in args.dask_workers:
        (client, cluster), runs = dask_route(workers, folder, case, g, args.dask_threads)
        try:
            for repeat in range(args.repeats):
                for kind, run in runs:
                    name = f"dask {workers} workers, {kind}" + (f", {args.dask_threads}t a task"
                                                                 if args.dask_threads > 1 else "")
                    seconds, labels = timed(run)
                    times.setdefault(name, []).append(seconds)
                    assert np.array_equal(labels, reference), f"{name} differs from the loop"
                    print(f"  repeat {repeat + 1}: {name} {seconds:.3f} s", file=sys.stderr)
        finally:
            client.close()
            cluster.close()
    loop = statistics.median(times["loop"])
    lines = [f"### {case}: {g} graphs, {len(edges):,} edges", "",
             "| route | median s | graphs/s | × the loop |", "|---|--:|--:|--:|"]
    for name, values in times.items():
        s = statistics.median(values)
        lines.append(f"| {name} | {s:.3f} | {g / s:,.0f} | {loop / s:.2f} |")
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", default="uniform,collection")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", default="1,8", help="thread counts of the batch routes")
    parser.add_argument("--dask-workers", default="1,2,4", help="worker processes of the Dask routes ('' for none)")
    parser.add_argument("--dask-threads", type=int, default=1, help="threads of each Dask task's engine run")
    parser.add_argument("--graph-cache", type=Path, help="keeps the generated graphs here for the next run")
    parser.add_argument("--out", type=Path, default=ROOT / "out" / "bench")
    args = parser.parse_args()
    args.threads = [int(k) for k in args.threads.split(",") if k]
    args.dask_workers = [int(w) for w in args.dask_workers.split(",") if w]
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory() as scratch:
        folder = args.graph_cache or Path(scratch)
        folder.mkdir(parents=True, exist_ok=True)
        sections = [measure(case, args, folder) for case in args.cases.split(",")]
    text = (f"{os.cpu_count()} cores, load average {load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end; "
            f"medians of {args.repeats} runs.\n\n" + "\n\n".join(sections) + "\n")
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "many_graphs.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
