"""Many small graphs: the routes from a Python loop to a Dask cluster.

    python bench/many_graphs.py [--cases collection,uniform] [--repeats 3]
                                [--dask-workers 1,2,4] [--dask-worker-threads 1,2]
                                [--dask-threads 1,2] [--dask-routes ROUTES]
                                [--spark-cores 8] [--spark-routes ROUTES]
                                [--threads 1,8] [--out DIR]

Two cases. "collection": 10^4 planted graphs whose node counts follow a
truncated power law (density ~ n^-2.2 on [10^2, 10^4], as real collections
of graphs have many small ones and a few large ones; about 360 nodes on
average). "uniform": 1000 planted graphs of 10^3 nodes. Every graph has
average degree 10 and communities of 20 to 100 nodes (graphs.py's planted
partition), and its nodes are numbered in order of first appearance, so
that an edge table of node numbers and mrvk.labels on the same edges give
the same communities.

Routes, each timed from edges in memory to labels in memory, but the
parquet routes:
- loop: `mrvk.labels(e, n=n, threads=1)` for each graph in turn;
- batch Kt: the engine's batch call on K threads, from the same arrays;
- table Kt: `mrvk.community_table(frame, by="graph", threads=K)` from a
  (graph, u, v) frame, the ids numbered on the way;
- weighted: the loop, the batch and the table again with a weight an edge
  (uniform in [0.5, 2), fixed seed; weight=w, weights=w and weight="w" of a
  (graph, u, v, w) frame), and Dask's client-frame routes among those
  chosen with weight="w", checked against the weighted loop;
- dask W: `mrvk.dask.community_table(ddf, by="graph")` on a local cluster of
  W worker processes of T threads each (--dask-worker-threads, default 1;
  distributed's LocalCluster() itself starts 4 of 2 threads on 8 cores),
  each task's engine on each of --dask-threads threads (default 1), in 32
  partitions of about equal edges; --dask-routes picks some of the four
  (client-shuffled, client-indexed, parquet-shuffled, parquet-indexed).
  "client frame":
  the pandas frame in memory sent from the client (dd.from_pandas) and the
  table gathered back to it, either as it is, to be shuffled by graph
  ("shuffled"), or indexed by graph with known divisions, not shuffled
  ("indexed"). "parquet to parquet": the workers read the edges from a
  parquet dataset written graph after graph once before (a file for each
  partition), either as plain columns, to be shuffled, or with the graph
  as index and its divisions from the files' statistics, not shuffled;
  they write the table to another dataset, read back after the timing. The
  cluster is started and warmed up (a run of the first route) before the
  timing.
- spark C: `mrvk.spark.community_table` on a Spark session of `local[C]`
  (--spark-cores, '' for none; Java and pyspark needed), parquet to
  parquet as for Dask, the same dataset, either shuffled by graph into 32
  partitions ("shuffled") or read as stored, each file's graphs whole
  (`partitioned=True`, "stored by graph"); --spark-routes picks some.
Each repeat runs every route once, in turn, the Dask and Spark routes
alternated with each other, their clusters started before the first.
Every route's labels are checked against the loop's. Prints a markdown
table per case (median seconds, graphs a second, times the loop) and
writes it to OUT/many_graphs.md.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
from collections.abc import Callable
from typing import Any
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


def timed(run: Callable[[], Any]) -> tuple[float, Any]:
    start = time.perf_counter()
    labels = run()
    return time.perf_counter() - start, labels


def edge_weights(edges: np.ndarray) -> np.ndarray:
    """A weight an edge, the same for every run of a case."""
    return np.random.default_rng(20240602).uniform(0.5, 2.0, len(edges))


WEIGHTED = "weighted "  # the lead of the routes checked against the weighted loop


def routes(edges, offsets, counts, threads, folder: Path, case: str):
    """(name, run) of each route but Dask: run() gives every node's label,
    graph after graph."""
    import mrvk
    from mrvk import _native

    pieces = [edges[offsets[g] : offsets[g + 1]] for g in range(len(counts))]
    frame = graph_frame(edges, offsets)
    weights = edge_weights(edges)
    weighted_frame = frame.assign(w=weights)
    weight_pieces = [weights[offsets[g] : offsets[g + 1]] for g in range(len(counts))]

    def loop() -> np.ndarray:
        return np.concatenate([mrvk.labels(e, n=int(n), threads=1) for e, n in zip(pieces, counts, strict=True)])

    def weighted_loop() -> np.ndarray:
        return np.concatenate([mrvk.labels(e, n=int(n), threads=1, weight=w)
                               for e, n, w in zip(pieces, counts, weight_pieces, strict=True)])

    found = [("loop", loop)]
    for k in threads:
        found.append((f"batch {k}t", lambda k=k: _native.cluster_batch(edges, offsets, counts, 50, k)))
    for k in threads:
        found.append((f"table {k}t", lambda k=k: mrvk.community_table(frame, by="graph", threads=k)["community"]
                      .to_numpy()))
    found.append((f"{WEIGHTED}loop", weighted_loop))
    for k in threads:
        found.append((f"{WEIGHTED}batch {k}t",
                      lambda k=k: _native.cluster_batch(edges, offsets, counts, 50, k, weights=weights)))
    for k in threads:
        found.append((f"{WEIGHTED}table {k}t", lambda k=k: mrvk.community_table(
            weighted_frame, by="graph", weight="w", threads=k)["community"].to_numpy()))
    return found


PARTS = 32  # the partitions of every Dask input, split where the edges are split evenly


def graph_bounds(offsets: np.ndarray) -> list[int]:
    """The first graph of each of PARTS runs of graphs of about equal edges."""
    total = int(offsets[-1])
    cuts = np.searchsorted(offsets, [total * k // PARTS for k in range(PARTS)], side="left")
    return sorted(set(cuts.tolist())) + [len(offsets) - 1]


def graph_frame(edges: np.ndarray, offsets: np.ndarray):
    """The (graph, u, v) frame of the case: int64 keys, int32 ids."""
    import pandas as pd

    return pd.DataFrame({"graph": np.repeat(np.arange(len(offsets) - 1, dtype=np.int64), np.diff(offsets)),
                         "u": edges[:, 0], "v": edges[:, 1]})


def write_dataset(edges: np.ndarray, offsets: np.ndarray, folder: Path) -> Path:
    """The case as a parquet dataset, once: a file for each run of graphs,
    rows graph after graph, as a collection stored by graph is."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    if not folder.exists():
        frame = graph_frame(edges, offsets)
        partial = folder.with_name(folder.name + ".partial")
        partial.mkdir(parents=True, exist_ok=True)
        bounds = graph_bounds(offsets)
        for k, (first, last) in enumerate(zip(bounds, bounds[1:], strict=False)):
            rows = frame.iloc[offsets[first] : offsets[last]]
            pq.write_table(pa.Table.from_pandas(rows, preserve_index=False), partial / f"part.{k:03d}.parquet")
        partial.rename(folder)
    return folder


SPARK_ROUTES = ("parquet-shuffled", "parquet-stored")


def spark_route(cores: int, edges, offsets, folder: Path, case: str, chosen: list[str]):
    """(session, runs) for Spark on `local[cores]`, as dask_route's."""
    import shutil

    import pandas as pd

    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)  # the workers run this interpreter
    from pyspark.sql import SparkSession

    import mrvk.spark

    dataset = write_dataset(edges, offsets, folder / f"{case}-edges.parquet")
    written = folder / f"{case}-spark-communities.parquet"
    session = (SparkSession.builder.master(f"local[{cores}]").appName("many_graphs")
               .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
               .config("spark.driver.memory", "4g")
               .config("spark.sql.shuffle.partitions", str(PARTS))
               .config("spark.sql.execution.arrow.pyspark.enabled", "true").getOrCreate())
    session.sparkContext.setLogLevel("ERROR")

    def parquet(stored: bool):
        shutil.rmtree(written, ignore_errors=True)
        edges = session.read.parquet(str(dataset))
        table = mrvk.spark.community_table(edges, by="graph", npartitions=None if stored else PARTS,
                                           partitioned=stored)
        table.write.parquet(str(written))
        return lambda: pd.read_parquet(written).sort_values("graph", kind="stable")["community"].to_numpy()

    runs = [(f"parquet to parquet, {'stored by graph' if route == 'parquet-stored' else 'shuffled'}",
             lambda stored=route == "parquet-stored": parquet(stored)) for route in chosen]
    for _, run in runs[:1]:
        run()  # the workers start and import mrvk
    return session, runs


DASK_ROUTES = ("client-shuffled", "client-indexed", "parquet-shuffled", "parquet-indexed")


def dask_route(workers: int, worker_threads: int, edges, offsets, folder: Path, case: str,
               thread_counts: list[int], chosen: list[str]):
    """(cluster, runs) for Dask on `workers` worker processes of
    `worker_threads` threads: (name, run) of each chosen input route, each
    task on each of `thread_counts` threads. A run returns a function that
    reads the labels back, graph after graph, outside the timing."""
    import shutil

    import dask.dataframe as dd
    import distributed
    import pandas as pd

    import mrvk.dask

    dataset = write_dataset(edges, offsets, folder / f"{case}-edges.parquet")
    written = folder / f"{case}-communities.parquet"
    frame = graph_frame(edges, offsets)
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=worker_threads, processes=True,
                                       dashboard_address=":0")
    client = distributed.Client(cluster)

    def labels_of(table):
        return lambda: table.sort_values("graph", kind="stable")["community"].to_numpy()

    def client_frame(indexed: bool, threads: int, weighted: bool = False):
        rows = frame.assign(w=edge_weights(edges)) if weighted else frame
        if indexed:
            ddf = dd.from_pandas(rows.set_index("graph"), npartitions=PARTS, sort=True)
        else:
            ddf = dd.from_pandas(rows, npartitions=PARTS, sort=False)
        return labels_of(mrvk.dask.community_table(ddf, by="graph", threads=threads,
                                                   weight="w" if weighted else None).compute())

    def parquet(indexed: bool, threads: int):
        shutil.rmtree(written, ignore_errors=True)
        if indexed:
            ddf = dd.read_parquet(dataset, index="graph", calculate_divisions=True)
        else:
            ddf = dd.read_parquet(dataset)
        mrvk.dask.community_table(ddf, by="graph", threads=threads).to_parquet(written, write_index=False)
        return labels_of(pd.read_parquet(written))

    runs = []
    for threads in thread_counts:
        per_task = f", {threads}t a task" if threads > 1 else ""
        for route in chosen:
            source, kind = route.split("-")
            label = ("client frame, " if source == "client" else "parquet to parquet, ") + kind + per_task
            run = client_frame if source == "client" else parquet
            runs.append((label, lambda t=threads, run=run, indexed=kind == "indexed": run(indexed, t)))
        for route in chosen:
            source, kind = route.split("-")
            if source == "client":
                runs.append((f"{WEIGHTED}client frame, {kind}{per_task}",
                             lambda t=threads, indexed=kind == "indexed": client_frame(indexed, t, weighted=True)))
    for _, run in runs[:1]:
        run()  # workers import mrvk and warm up
    return (client, cluster), runs


def measure(case: str, args, folder: Path) -> str:
    edges, offsets, counts = make_case(case, folder)
    g = len(counts)
    print(f"{case}: {g} graphs, {int(counts.sum())} nodes, {len(edges)} edges; node counts "
          f"min {counts.min()}, median {int(np.median(counts))}, mean {counts.mean():.0f}, max {counts.max()}",
          file=sys.stderr)
    found = routes(edges, offsets, counts, args.threads, folder, case)
    times: dict[str, list[float]] = {name: [] for name, _ in found}
    references: dict[bool, np.ndarray] = {}  # the loop's labels, and the weighted loop's
    for repeat in range(args.repeats):
        for name, run in found:
            seconds, labels = timed(run)
            times[name].append(seconds)
            reference = references.setdefault(name.startswith(WEIGHTED), labels)
            assert np.array_equal(labels, reference), f"{name} differs from the loop"
            print(f"  repeat {repeat + 1}: {name} {seconds:.3f} s", file=sys.stderr)
    closers, runs = [], []  # each cluster's closing, last started first
    try:
        for workers, worker_threads in ((w, t) for w in args.dask_workers for t in args.dask_worker_threads):
            (client, cluster), found_runs = dask_route(workers, worker_threads, edges, offsets, folder, case,
                                                       args.dask_threads, args.dask_routes)
            closers += [cluster.close, client.close]
            each = f" of {worker_threads} threads" if worker_threads > 1 else ""
            for kind, run in found_runs:
                weighted = kind.startswith(WEIGHTED)
                name = f"{WEIGHTED if weighted else ''}dask {workers} workers{each}, {kind.removeprefix(WEIGHTED)}"
                runs.append((name, weighted, run))
        for cores in args.spark_cores:
            session, found_runs = spark_route(cores, edges, offsets, folder, case, args.spark_routes)
            closers.append(session.stop)
            runs += [(f"spark local[{cores}], {kind}", False, run) for kind, run in found_runs]
        for repeat in range(args.repeats):
            for name, weighted, run in runs:
                seconds, read_back = timed(run)
                times.setdefault(name, []).append(seconds)
                assert np.array_equal(read_back(), references[weighted]), f"{name} differs from the loop"
                print(f"  repeat {repeat + 1}: {name} {seconds:.3f} s", file=sys.stderr)
    finally:
        for close in reversed(closers):
            close()
    loops = {weighted: statistics.median(times[f"{WEIGHTED if weighted else ''}loop"]) for weighted in (False, True)}
    lines = [f"### {case}: {g} graphs, {len(edges):,} edges", "",
             "| route | median s | graphs/s | × its loop |", "|---|--:|--:|--:|"]
    for name, values in times.items():
        s = statistics.median(values)
        lines.append(f"| {name} | {s:.3f} | {g / s:,.0f} | {loops[name.startswith(WEIGHTED)] / s:.2f} |")
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", default="uniform,collection")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", default="1,8", help="thread counts of the batch routes")
    parser.add_argument("--dask-workers", default="1,2,4", help="worker processes of the Dask routes ('' for none)")
    parser.add_argument("--dask-worker-threads", default="1", help="threads of each Dask worker process, one or more")
    parser.add_argument("--dask-threads", default="1", help="threads of each Dask task's engine run, one or more")
    parser.add_argument("--dask-routes", default=",".join(DASK_ROUTES),
                        help=f"the Dask input routes to time, some of {', '.join(DASK_ROUTES)}")
    parser.add_argument("--spark-cores", default="", help="cores of the Spark routes' local session ('' for none)")
    parser.add_argument("--spark-routes", default=",".join(SPARK_ROUTES),
                        help=f"the Spark routes to time, some of {', '.join(SPARK_ROUTES)}")
    parser.add_argument("--graph-cache", type=Path, help="keeps the generated graphs here for the next run")
    parser.add_argument("--out", type=Path, default=ROOT / "out" / "bench")
    args = parser.parse_args()
    args.threads = [int(k) for k in args.threads.split(",") if k]
    args.dask_workers = [int(w) for w in args.dask_workers.split(",") if w]
    args.dask_worker_threads = [int(k) for k in args.dask_worker_threads.split(",") if k]
    args.dask_threads = [int(k) for k in args.dask_threads.split(",") if k]
    args.dask_routes = [r for r in args.dask_routes.split(",") if r]
    args.spark_cores = [int(c) for c in args.spark_cores.split(",") if c]
    args.spark_routes = [r for r in args.spark_routes.split(",") if r]
    if unknown := set(args.spark_routes) - set(SPARK_ROUTES):
        parser.error(f"unknown Spark routes {', '.join(sorted(unknown))}: choose from {', '.join(SPARK_ROUTES)}")
    if unknown := set(args.dask_routes) - set(DASK_ROUTES):
        parser.error(f"unknown Dask routes {', '.join(sorted(unknown))}: choose from {', '.join(DASK_ROUTES)}")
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
