"""Measuring: the graphs on disk, one fresh process per timed run
(workers.py), the medians of the runs, the C++ programs (mrvk_core_run_stats,
mrvk_core_phases) and the command line on the target graph (command_line.py)."""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import command_line
import graphs
from report import TARGET_GRAPH

HERE = Path(__file__).resolve().parent

NETWORKX_MAX_EDGES = 1_100_000  # networkx runs up to the graphs of 10^6 edges
NETWORKX_MAX_EDGES_QUICK = 110_000  # and with --quick up to those of 10^5

# The scale series: planted graphs of these many edges (nodes = edges / 10).
SCALE_EDGES = (10_000_000, 20_000_000, 50_000_000, 100_000_000)
SCALE_IGRAPH_MAX_EDGES = 20_000_000  # igraph beyond takes minutes a run and may not fit beside the rest


def log(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def repeats_for(spec: graphs.GraphSpec, quick: bool, override: int | None) -> int:
    if override is not None:
        return override
    return 5 if spec.approx_edges <= 200_000 and not quick else 3


@dataclass(frozen=True)
class GraphFiles:
    """One graph on disk."""

    edges: Path  # the (m, 2) int32 edge array, .npy: what the workers read
    raw: Path  # the same edges as raw int32 pairs: what mrvk_core_run_stats reads
    planted: Path  # the planted community of every node, .npy


def graph_files(spec: graphs.GraphSpec, cache: Path | None, workdir: Path) -> GraphFiles:
    """The files of spec's graph: from the cache folder when it holds them
    (pp-NODES.npy, pp-NODES.bin, pp-NODES-membership.npy, as graphs.generate
    makes them with its default seed), else generated, into the cache when
    there is one so that the next run finds them, else into workdir."""
    folder = cache if cache is not None else workdir
    stem = f"{'hubs' if spec.hubs else 'pp'}-{spec.nodes}"
    files = GraphFiles(folder / f"{stem}.npy", folder / f"{stem}.bin", folder / f"{stem}-membership.npy")
    if cache is not None and all(path.exists() for path in (files.edges, files.raw, files.planted)):
        log(f"{spec.name}: edges from {files.edges}")
        return files
    start = time.perf_counter()
    edges, planted = graphs.generate(spec)
    # Written under a temporary name and renamed, so that a concurrent run
    # never reads half a file.
    for path, write in ((files.edges, lambda f: np.save(f, edges)), (files.raw, edges.tofile),
                        (files.planted, lambda f: np.save(f, planted))):
        partial = path.with_name(f".{path.name}.{os.getpid()}")
        with open(partial, "wb") as out:
            write(out)
        partial.replace(path)
    log(f"{spec.name}: generated in {time.perf_counter() - start:.1f} s")
    return files


def run_worker(tool: str, n: int, files: GraphFiles, workdir: Path, seed: int,
               python: str = sys.executable) -> tuple[dict, np.ndarray | None]:
    """One run of workers.py in a fresh process of `python` (another build's
    venv may stand in for this one)."""
    result = workdir / f"{tool}.json"
    membership = workdir / f"{tool}.npy"
    for stale in (result, membership):
        stale.unlink(missing_ok=True)
    env = dict(os.environ, PYTHONPATH=str(HERE))
    subprocess.run([python, str(HERE / "workers.py"), tool, str(n), str(files.edges),
                    str(result), str(membership), str(seed)], check=True, env=env)
    figures = json.loads(result.read_text())
    return figures, (np.load(membership) if membership.exists() else None)


def median(values: list[float]) -> float:
    return float(statistics.median(values))


def medians(runs: list[dict]) -> dict:
    """The median of every number the runs report (bools left out)."""
    return {key: median([run[key] for run in runs])
            for key in runs[0] if isinstance(runs[0][key], (int, float)) and not isinstance(runs[0][key], bool)}


def measure_tool(name: str, tool: str, n: int, files: GraphFiles, edges: np.ndarray, planted: np.ndarray,
                 workdir: Path, repeats: int) -> dict:
    runs = []
    for r in range(repeats):
        figures, membership = run_worker(tool, n, files, workdir, seed=r + 1)
        figures["total_s"] = figures["build_s"] + figures["cluster_s"]
        figures["communities"] = int(np.unique(membership).size)
        figures["modularity"] = graphs.modularity(n, edges, membership)
        figures["nmi"] = graphs.nmi(planted, membership)
        runs.append(figures)
        log(f"  {name:9} {tool:19} run {r + 1}/{repeats}: build {figures['build_s']:.3f} s, "
            f"cluster {figures['cluster_s']:.3f} s, peak {figures['peak_bytes'] / 2**30:.2f} GiB")
    summary = medians(runs)
    summary["runs"] = repeats
    summary["peak_exact"] = all(run["peak_exact"] for run in runs)
    return summary


def run_core_stats(binary: Path, n: int, files: GraphFiles, repeats: int, threads: int = 1) -> dict | None:
    """Medians of mrvk_core_run_stats, one fresh process per repeat, with
    construction on `threads` threads. Every figure the program prints is kept."""
    if not binary.exists():
        log(f"  note: {binary} not built; no sweep count and no C++ phase times")
        return None
    runs = []
    for _ in range(repeats):
        out = subprocess.run([str(binary), str(n), str(files.raw), "1", str(threads)],
                             check=True, capture_output=True, text=True).stdout
        runs.append(json.loads(out))
    if len({run["sweeps"] for run in runs}) != 1:
        raise RuntimeError("mrvk_core_run_stats: the sweep count differs between runs")
    stats = medians(runs)
    stats["sweeps"] = runs[0]["sweeps"]
    stats["repeats"] = repeats
    # The time of the sweeps alone, set-up left out.
    stats["sweeps_s"] = median([sum(sweep["s"] for sweep in run["per_sweep"]) for run in runs])
    stats["per_sweep"] = runs[0]["per_sweep"]  # the counts are the same in every run
    return stats


def measure_graph(spec: graphs.GraphSpec, tools: list[str], args, workdir: Path) -> dict:
    start = time.perf_counter()
    files = graph_files(spec, args.graph_cache, workdir)
    edges, planted = np.load(files.edges), np.load(files.planted)
    n = spec.nodes
    log(f"{spec.name}: {n} nodes, {len(edges)} edges")
    result = {"graph": spec.name, "label": spec.label, "nodes": n, "edges": int(len(edges)),
              "entries": 2 * int(len(edges)), "hubs": spec.hubs, "max_degree": int(np.bincount(edges.ravel()).max()),
              "planted": {"communities": int(planted.max()) + 1, "modularity": graphs.modularity(n, edges, planted)},
              "tools": {}}
    repeats = repeats_for(spec, args.quick, args.repeats)
    for tool in tools:
        if tool == "networkx-lpa" and len(edges) > (NETWORKX_MAX_EDGES_QUICK if args.quick else NETWORKX_MAX_EDGES):
            continue
        result["tools"][tool] = measure_tool(spec.name, tool, n, files, edges, planted, workdir, repeats)
    conversions = (("mrvk_core", "mrvk-convert"), ("mrvk_core-array", "mrvk-convert-array"))
    for tool, convert_tool in conversions:
        if tool in tools:
            runs = [run_worker(convert_tool, n, files, workdir, seed=r + 1)[0] for r in range(repeats)]
            result["tools"][tool].update(medians(runs))
    if "mrvk_core" in tools or "mrvk_core-array" in tools:
        result["core_stats"] = run_core_stats(args.bin_dir / "mrvk_core_run_stats", n, files, repeats)
        result["floor"], _ = run_worker("gather-floor", n, files, workdir, seed=1)
    if spec.name == TARGET_GRAPH and "mrvk_core-array" in tools:
        result["command_line"] = command_line.measure(files.edges, workdir, repeats)
    log(f"{spec.name}: done in {time.perf_counter() - start:.0f} s")
    return result


def scale_spec(edge_count: int) -> graphs.GraphSpec:
    nodes = edge_count // 10
    return graphs.GraphSpec(f"pp-{nodes:.0e}".replace("e+0", "e"), f"planted {nodes:,} nodes", nodes, hubs=False)


def measure_scale(args, workdir: Path) -> list[dict]:
    """The scale series: per size, _mrvk_core from the array, igraph from the
    array while the size is within --igraph-max-edges, and the C++ phases."""
    rows = []
    for edge_count in args.scale_edge_counts:
        spec = scale_spec(edge_count)
        files = graph_files(spec, args.graph_cache, workdir)
        # Mapped, not read: the parent holds no copy while a worker runs.
        edges = np.load(files.edges, mmap_mode="r")
        planted = np.load(files.planted)
        n = spec.nodes
        log(f"scale {spec.name}: {n} nodes, {len(edges)} edges")
        row = {"graph": spec.name, "size": edge_count, "nodes": n, "edges": int(len(edges)),
               "entries": 2 * int(len(edges)), "tools": {}}
        for tool in ("mrvk_core-array", "igraph-lpa-array"):
            if tool not in args.tool_list:
                continue
            if tool.startswith("igraph") and len(edges) > args.igraph_max_edges:
                log(f"  {spec.name:9} {tool:19} left out: more than --igraph-max-edges {args.igraph_max_edges:,}")
                continue
            row["tools"][tool] = measure_tool(spec.name, tool, n, files, edges, planted, workdir, args.scale_repeats)
        if "mrvk_core-array" in args.tool_list:
            row["core_stats"] = run_core_stats(args.bin_dir / "mrvk_core_run_stats", n, files, args.scale_repeats)
        rows.append(row)
        del edges
    return rows


def google_benchmark(binary: Path, name: str, arguments: list[str], out_dir: Path) -> list[dict] | None:
    """The benchmarks of a Google Benchmark program, its console output in
    out_dir/NAME.txt; None when it was not built."""
    if not binary.exists():
        log(f"note: {binary} not built; no {name} timings")
        return None
    json_path = out_dir / f"{name}.json"
    log(f"Google Benchmark: {binary.name} {' '.join(arguments)}")
    with open(out_dir / f"{name}.txt", "w") as console:
        subprocess.run([str(binary), *arguments, f"--benchmark_out={json_path}", "--benchmark_out_format=json"],
                       check=True, stdout=console, stderr=subprocess.STDOUT)
    return json.loads(json_path.read_text())["benchmarks"]


def run_phases(binary: Path, sizes: list[int], out_dir: Path) -> list[dict] | None:
    size_filter = "|".join(str(n) for n in sizes)
    return google_benchmark(binary, "core_phases", [f"--benchmark_filter=/({size_filter})/"], out_dir)


def run_construction_floor(binary: Path, out_dir: Path) -> list[dict] | None:
    """Construction beside a triangle count on the same lists (triangle_floor.cpp):
    10^7 edges, planted and Chung-Lu, 1 and 8 threads; a few minutes."""
    return google_benchmark(binary, "construction_floor", [], out_dir)


CONSTRUCTION_TOOLS = ("mrvk_core", "igraph-lpa", "networkit-triangles-1t")


def measure_construction_graph(name: str, args, workdir: Path) -> dict:
    """Our construction on a graph where it dominates (graphs.CONSTRUCTION_GRAPHS)
    against igraph's build plus label propagation and NetworKit's per-edge
    triangle count on one thread: medians of fresh processes."""
    n, generate = graphs.CONSTRUCTION_GRAPHS[name]
    edges = generate()
    files = GraphFiles(workdir / "edges.npy", workdir / "edges.i32", workdir / "no-planted-partition.npy")
    np.save(files.edges, edges)
    edges.tofile(files.raw)
    repeats = args.repeats or 3
    result = {"graph": name, "nodes": n, "edges": int(len(edges)), "max_degree": int(np.bincount(edges.ravel()).max())}
    for tool in CONSTRUCTION_TOOLS:
        result[tool] = medians([run_worker(tool, n, files, workdir, seed=r + 1)[0] for r in range(repeats)])
    result["core_stats"] = run_core_stats(args.bin_dir / "mrvk_core_run_stats", n, files, repeats)
    log(f"{name}: {n} nodes, {len(edges)} edges measured")
    return result


def measure_thread_scaling(args, workdir: Path) -> list[dict]:
    """Construction and the sweeps in C++ on 1, 2, 4, 8 threads
    (--thread-counts) on the planted graph of 10^7 edges and the Chung-Lu graph
    of 10^6 nodes: one fresh process per run, the thread counts alternated,
    medians."""
    binary = args.bin_dir / "mrvk_core_run_stats"
    if not binary.exists():
        log(f"note: {binary} not built; no thread scaling")
        return []
    planted = graph_files(scale_spec(10**7), args.graph_cache, workdir)
    n_cl, generate = graphs.CONSTRUCTION_GRAPHS["chung-lu-1e6"]
    chung_lu = GraphFiles(workdir / "chung-lu.npy", workdir / "chung-lu.i32", workdir / "no-planted-partition.npy")
    generate().tofile(chung_lu.raw)
    rows = []
    for name, n, files in (("planted 10^7 edges", 10**6, planted), ("Chung-Lu 10^6 nodes", n_cl, chung_lu)):
        runs: dict[int, list[dict]] = {t: [] for t in args.thread_list}
        for _ in range(args.repeats or 5):
            for t in args.thread_list:
                runs[t].append(run_core_stats(binary, n, files, 1, threads=t))
        one = median([r["construct_s"] for r in runs[args.thread_list[0]]])
        one_sweeps = median([r["sweeps_s"] for r in runs[args.thread_list[0]]])
        for t in args.thread_list:
            seconds = median([r["construct_s"] for r in runs[t]])
            sweeps = median([r["sweeps_s"] for r in runs[t]])
            rows.append({"graph": name, "threads": t, "construct_s": seconds, "ratio": seconds / one,
                         "sweeps_s": sweeps, "sweeps_ratio": sweeps / one_sweeps})
        log(f"{name}: thread scaling measured")
    return rows
