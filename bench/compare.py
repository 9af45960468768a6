"""Benchmark of _mrvk_core against igraph, NetworKit and networkx.

    python bench/compare.py [--quick] [--sizes 1e4,1e5,1e6] [--no-hubs]
                            [--tools ...] [--repeats N] [--out DIR] [--bin-dir DIR]
                            [--scale | --scale-only] [--scale-edges 1e7,2e7,5e7,1e8]
                            [--igraph-max-edges N] [--graph-cache DIR]

scripts/bench.sh builds everything and runs this. For every graph (see
graphs.py) and tool it runs several timed runs, each in a fresh process
(workers.py), and reports medians: building the tool's graph from the edges,
clustering, both together, the peak memory above the input, and the quality of
the partition (modularity, and NMI against the planted partition). For
_mrvk_core it adds the conversion of the edge list, the phases and the number
of sweeps from mrvk_core_run_stats (C++, no Python), the gather floor of a
sweep, and the targets; on the graph of 10^6 nodes, the command line
reading the same edges from a text file beside mrvk.labels on them in
memory (command_line.py); then the phase timings of Google Benchmark
(mrvk_core_phases). With --scale it then runs the scale series: _mrvk_core
from arrays on planted graphs of 10^7 to 10^8 edges, igraph beside it up to
--igraph-max-edges, the C++ phases at each size and the growth exponent of
every phase. Writes results.md, results.json and time_vs_edges.png to the
output folder and prints the tables.
"""

from __future__ import annotations

import argparse
import datetime
import importlib.metadata
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import command_line
import graphs

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

TOOL_LABELS = {
    "mrvk_core": "MRVK_Core (_mrvk_core)",
    "mrvk_core-array": "MRVK_Core, from the array",
    "mrvk_core-tolist": "MRVK_Core, from arr.tolist() (timed)",
    "igraph-lpa": "igraph label propagation",
    "igraph-lpa-array": "igraph label propagation, from the array",
    "igraph-leiden": "igraph Leiden (modularity)",
    "networkit-plp-1t": "NetworKit PLP, 1 thread",
    "networkit-plp": "NetworKit PLP, default threads",
    "networkit-plp-array": "NetworKit PLP, default threads, from the array",
    "networkx-lpa": "networkx asyn_lpa",
}
NETWORKX_MAX_EDGES = 1_100_000  # networkx runs up to the graphs of 10^6 edges
NETWORKX_MAX_EDGES_QUICK = 110_000  # and with --quick up to those of 10^5

# The targets, on the planted graph of 10^6 nodes.
TARGET_E2E_RATIO = 0.15  # end to end against igraph build plus label propagation
TARGET_SWEEP_RATIO = 3.0  # one sweep against the gather floor
TARGET_BYTES_PER_ENTRY = 40.0  # peak memory above the edge list, per adjacency entry
TARGET_CONVERT_SHARE = 0.25  # conversion of the edge list within end to end
TARGET_ARRAY_TOLIST_RATIO = 0.6  # end to end from the array against the same through arr.tolist()
TARGET_ARRAY_CONVERT_SHARE = 0.05  # conversion of an int32 or int64 array within end to end from the array
TARGET_GRAPH = "pp-1e6"

# The scale series: planted graphs of these many edges (nodes = edges / 10).
SCALE_EDGES = (10_000_000, 20_000_000, 50_000_000, 100_000_000)
SCALE_IGRAPH_MAX_EDGES = 20_000_000  # igraph beyond takes minutes a run and may not fit beside the rest


def log(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def repeats_for(spec: graphs.Graph_Spec, quick: bool, override: int | None) -> int:
    if override is not None:
        return override
    return 5 if spec.approx_edges <= 200_000 and not quick else 3


@dataclass(frozen=True)
class Graph_Files:
    """One graph on disk."""

    edges: Path  # the (m, 2) int32 edge array, .npy: what the workers read
    raw: Path  # the same edges as raw int32 pairs: what mrvk_core_run_stats reads
    planted: Path  # the planted community of every node, .npy


def graph_files(spec: graphs.Graph_Spec, cache: Path | None, workdir: Path) -> Graph_Files:
    """The files of spec's graph: from the cache folder when it holds them
    (pp-NODES.npy, pp-NODES.bin, pp-NODES-membership.npy, as graphs.generate
    makes them with its default seed), else generated, into the cache when
    there is one so that the next run finds them, else into workdir."""
    folder = cache if cache is not None else workdir
    stem = f"{'hubs' if spec.hubs else 'pp'}-{spec.nodes}"
    files = Graph_Files(folder / f"{stem}.npy", folder / f"{stem}.bin", folder / f"{stem}-membership.npy")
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


def run_worker(tool: str, n: int, files: Graph_Files, workdir: Path, seed: int,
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


def measure_tool(name: str, tool: str, n: int, files: Graph_Files, edges: np.ndarray, planted: np.ndarray,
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


def run_core_stats(binary: Path, n: int, files: Graph_Files, repeats: int) -> dict | None:
    """Medians of mrvk_core_run_stats, one fresh process per repeat. Every
    figure the program prints is kept."""
    if not binary.exists():
        log(f"  note: {binary} not built; no sweep count and no C++ phase times")
        return None
    runs = []
    for _ in range(repeats):
        out = subprocess.run([str(binary), str(n), str(files.raw), "1"],
                             check=True, capture_output=True, text=True).stdout
        runs.append(json.loads(out))
    if len({run["sweeps"] for run in runs}) != 1:
        raise RuntimeError("mrvk_core_run_stats: the sweep count differs between runs")
    stats = medians(runs)
    stats["sweeps"] = runs[0]["sweeps"]
    stats["repeats"] = repeats
    return stats


def measure_graph(spec: graphs.Graph_Spec, tools: list[str], args, workdir: Path) -> dict:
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


def scale_spec(edge_count: int) -> graphs.Graph_Spec:
    nodes = edge_count // 10
    return graphs.Graph_Spec(f"pp-{nodes:.0e}".replace("e+0", "e"), f"planted {nodes:,} nodes", nodes, hubs=False)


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


def run_phases(binary: Path, sizes: list[int], out_dir: Path) -> list[dict] | None:
    if not binary.exists():
        log(f"note: {binary} not built; no Google Benchmark phase timings")
        return None
    json_path = out_dir / "core_phases.json"
    size_filter = "|".join(str(n) for n in sizes)
    log(f"Google Benchmark: {binary.name} on {size_filter} nodes")
    with open(out_dir / "core_phases.txt", "w") as console:
        subprocess.run([str(binary), f"--benchmark_filter=/({size_filter})/", f"--benchmark_out={json_path}",
                        "--benchmark_out_format=json"], check=True, stdout=console, stderr=subprocess.STDOUT)
    return json.loads(json_path.read_text())["benchmarks"]


# ---------------------------------------------------------------- reporting


def fmt_s(seconds: float | None) -> str:
    if seconds is None:
        return "—"
    if seconds >= 100:
        return f"{seconds:.0f}"
    if seconds >= 1:
        return f"{seconds:.2f}"
    if seconds >= 0.001:
        return f"{seconds:.4f}"
    return f"{seconds:.6f}"


def fmt_mb(size: float) -> str:
    return f"{size / 2**20:.1f}"


def table(header: list[str], rows: list[list[str]]) -> str:
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    right = [i > 0 for i in range(len(header))]

    def line(cells):
        return "| " + " | ".join(str(c).rjust(w) if r else str(c).ljust(w)
                                 for c, w, r in zip(cells, widths, right)) + " |"

    rule = "|" + "|".join("-" * (w + 1) + ":" if r else ":" + "-" * (w + 1) for w, r in zip(widths, right)) + "|"
    return "\n".join([line(header), rule] + [line(row) for row in rows])


def graph_section(g: dict) -> str:
    out = [f"### {g['label']} ({g['graph']}): {g['nodes']:,} nodes, {g['edges']:,} edges, "
           f"largest degree {g['max_degree']:,}; planted: {g['planted']['communities']:,} communities, "
           f"modularity {g['planted']['modularity']:.4f}", ""]
    header = ["tool", "runs", "build s", "cluster s", "total s", "sweeps", "peak MB", "B/entry",
              "communities", "modularity", "NMI"]
    rows = []
    for tool, t in g["tools"].items():
        sweeps = t.get("sweeps")
        if tool.startswith("mrvk_core") and g.get("core_stats"):
            sweeps = g["core_stats"]["sweeps"]
        peak = t["peak_bytes"]
        rows.append([TOOL_LABELS[tool], str(t["runs"]), fmt_s(t["build_s"]), fmt_s(t["cluster_s"]), fmt_s(t["total_s"]),
                     "—" if sweeps is None else f"{sweeps:g}", fmt_mb(peak), f"{peak / g['entries']:.1f}",
                     f"{t['communities']:,.0f}", f"{t['modularity']:.4f}", f"{t['nmi']:.4f}"])
    out.append(table(header, rows))
    if not all(t["peak_exact"] for t in g["tools"].values()):
        out += ["", "Peak memory: /proc/self/clear_refs was not writable, so the peaks may include memory used "
                    "before the timed block (upper bounds)."]
    core = g["tools"].get("mrvk_core") or g["tools"].get("mrvk_core-array")
    from_array = g["tools"].get("mrvk_core-array")
    stats = g.get("core_stats")
    floor = g.get("floor")
    if core and stats and floor:
        per_sweep = stats["sweep_s"]
        rows = []
        if "mrvk_core" in g["tools"]:
            rows += [["MRVK_Core(n, pairs), from Python", fmt_s(core["build_s"])],
                     ["  conversion of the list (the call failing at a bad last pair)", fmt_s(core["convert_s"])]]
        if from_array:
            rows += [["MRVK_Core(n, arr), from Python", fmt_s(from_array["build_s"])],
                     ["  conversion of the int32 array (the call failing at a bad last row)",
                      fmt_s(from_array["convert_int32_s"])],
                     ["  conversion of the same as int64", fmt_s(from_array["convert_int64_s"])]]
        rows += [
            ["  cross-check: Python build minus C++ construction (noisy)", fmt_s(core["build_s"] - stats["construct_s"])],
            ["construction in C++ (mrvk_core_run_stats)", fmt_s(stats["construct_s"])],
            ["fit_predict(), from Python (with the dict)", fmt_s(core["cluster_s"])],
            ["  seed forest (C++)", fmt_s(stats["seed_forest_s"])],
            [f"  propagation, {stats['sweeps']} sweeps (C++)", fmt_s(stats["propagate_s"])],
            ["  one sweep: propagation / sweeps", fmt_s(per_sweep)],
            ["  one sweep alone: propagate_labels with max_iter=1, set-up included", fmt_s(stats["first_sweep_s"])],
            ["  numbering (C++)", fmt_s(stats["numbering_s"])],
            ["gather floor: labels[adjacency_targets].sum(), intp targets", fmt_s(floor["gather_s"])],
            ["  the same with int32 targets (numpy widens them first)", fmt_s(floor["gather_int32_s"])],
            ["one sweep / gather floor (the target)", f"{per_sweep / floor['gather_s']:.1f}"],
            ["one sweep alone / gather floor", f"{stats['first_sweep_s'] / floor['gather_s']:.1f}"],
        ]
        out += ["", table(["_mrvk_core in detail (medians)", "s"], rows)]
    return "\n".join(out)


def targets_of(g: dict) -> list[dict]:
    """The targets on graph g; a value is None when a tool it needs did not run."""
    core = g["tools"].get("mrvk_core")
    from_array = g["tools"].get("mrvk_core-array")
    through_list = g["tools"].get("mrvk_core-tolist")
    igraph_lpa = g["tools"].get("igraph-lpa")
    stats = g.get("core_stats")
    floor = g.get("floor")
    array_targets = [
        {"what": "end to end from the array / from arr.tolist(), tolist included", "limit": TARGET_ARRAY_TOLIST_RATIO,
         "unit": "", "value": from_array["total_s"] / through_list["total_s"] if from_array and through_list else None},
        *({"what": f"conversion of the {dtype} array / end to end from the array", "limit": TARGET_ARRAY_CONVERT_SHARE,
           "unit": "", "value": from_array[f"convert_{dtype}_s"] / from_array["total_s"] if from_array else None}
          for dtype in ("int32", "int64")),
        {"what": "peak memory above the array, bytes per adjacency entry", "limit": TARGET_BYTES_PER_ENTRY,
         "unit": " B", "value": from_array["peak_bytes"] / g["entries"] if from_array else None},
    ]
    return array_targets + [
        {"what": "end to end / igraph build + label propagation", "limit": TARGET_E2E_RATIO, "unit": "",
         "value": core["total_s"] / igraph_lpa["total_s"] if core and igraph_lpa else None},
        {"what": "one sweep / gather floor", "limit": TARGET_SWEEP_RATIO, "unit": "",
         "value": stats["sweep_s"] / floor["gather_s"] if stats and floor else None},
        {"what": "peak memory above the edge list, bytes per adjacency entry", "limit": TARGET_BYTES_PER_ENTRY,
         "unit": " B", "value": core["peak_bytes"] / g["entries"] if core else None},
        {"what": "conversion / end to end", "limit": TARGET_CONVERT_SHARE, "unit": "",
         "value": core["convert_s"] / core["total_s"] if core else None},
    ]


def targets_section(results: list[dict]) -> str:
    planted = [g for g in results if not g["hubs"]]
    if not planted:
        return "## Targets\n\nNo planted graph was run."
    chosen = next((g for g in planted if g["graph"] == TARGET_GRAPH), None)
    note = ""
    if chosen is None:
        chosen = max(planted, key=lambda g: g["nodes"])
        note = f"\n\nMeasured on {chosen['label']}: the targets are set for planted 10^6 (a full run)."
    rows = targets_of(chosen)
    chosen["targets"] = rows
    body = []
    for r in rows:
        if r["value"] is None:
            body.append([r["what"], "—", f"≤ {r['limit']:g}{r['unit']}", "not measured"])
        else:
            body.append([r["what"], f"{r['value']:.3g}{r['unit']}", f"≤ {r['limit']:g}{r['unit']}",
                         "met" if r["value"] <= r["limit"] else "NOT met"])
    return f"## Targets on {chosen['label']} ({chosen['graph']})\n\n" + table(["target", "measured", "limit", ""], body) + note


def fmt_edges(count: int) -> str:
    """10^7, 2·10^7, 5·10^7, ... for round counts, else the number."""
    exponent = len(str(count)) - 1
    lead, rest = divmod(count, 10**exponent)
    if rest:
        return f"{count:,}"
    return f"10^{exponent}" if lead == 1 else f"{lead}·10^{exponent}"


def growth_exponent(sizes: list[float], values: list[float]) -> float | None:
    """The slope of log(value) against log(size), least squares: how a phase
    grows with the graph (1 is linear)."""
    points = [(np.log(x), np.log(y)) for x, y in zip(sizes, values) if y and y > 0]
    if len(points) < 2:
        return None
    xs, ys = np.array(points).T
    return float(np.polyfit(xs, ys, 1)[0])


# Phases of fit_predict that mrvk_core_run_stats reports, in its order; any
# further figure it prints is shown after them.
CORE_PHASES = {"construct_s": "construction", "seed_forest_s": "seed forest",
               "first_sweep_s": "first sweep (set-up incl.)", "propagate_s": "all sweeps", "sweep_s": "per sweep",
               "numbering_s": "numbering"}
CORE_NOT_PHASES = {"nodes", "edges", "entries", "repeats", "max_iter", "sweeps"}


def scale_section(rows: list[dict]) -> str:
    if not rows:
        return ""
    sizes = [row["size"] for row in rows]  # nominal edge counts: labels and growth
    out = ["## Scale series: _mrvk_core from arrays, igraph beside it", "",
           "Planted graphs, nodes = edges / 10, average degree 20. Each run in a fresh process from the (m, 2) int32 "
           "array: MRVK_Core(n, arr).fit_predict(), and igraph's Graph(n, edges=arr) with "
           "community_label_propagation(). Peak: resident memory above the array. C++ phases: mrvk_core_run_stats on "
           "the same edges. Growth exponent: slope of log(time) against log(edges), least squares (1 is linear).", ""]
    header = ["size", "edges", "nodes", "tool", "runs", "build s", "cluster s", "total s", "peak GiB", "B/entry",
              "communities", "modularity", "NMI"]
    body = []
    for row in rows:
        for tool, t in row["tools"].items():
            body.append([fmt_edges(row["size"]), f"{row['edges']:,}", f"{row['nodes']:,}", TOOL_LABELS[tool], str(t["runs"]),
                         fmt_s(t["build_s"]), fmt_s(t["cluster_s"]), fmt_s(t["total_s"]),
                         f"{t['peak_bytes'] / 2**30:.2f}", f"{t['peak_bytes'] / row['entries']:.1f}",
                         f"{t['communities']:,.0f}", f"{t['modularity']:.4f}", f"{t['nmi']:.4f}"])
    out.append(table(header, body))

    stats_rows = [row for row in rows if row.get("core_stats")]
    extra = []
    for row in stats_rows:
        extra += [key for key in row["core_stats"] if key not in CORE_PHASES and key not in CORE_NOT_PHASES
                  and key not in extra]
    phases = [*CORE_PHASES, *extra]
    if stats_rows:
        header = ["size", *(CORE_PHASES.get(key, key.removesuffix("_s")) + " s" for key in phases), "sweeps"]
        body = [[fmt_edges(row["size"]), *(fmt_s(row["core_stats"].get(key)) for key in phases),
                 f"{row['core_stats']['sweeps']:g}"] for row in stats_rows]
        out += ["", "C++ phases of construction and fit_predict (mrvk_core_run_stats):", "", table(header, body)]

    series = {}
    for tool in TOOL_LABELS:
        for key, what in (("build_s", "build"), ("cluster_s", "cluster"), ("total_s", "total"), ("peak_bytes", "peak")):
            points = [(row["size"], row["tools"][tool][key]) for row in rows if tool in row["tools"]]
            if len(points) > 1:
                series[f"{TOOL_LABELS[tool]}: {what}"] = points
    for key in phases:
        points = [(row["size"], row["core_stats"][key]) for row in stats_rows if key in row["core_stats"]]
        if len(points) > 1:
            series[f"C++ {CORE_PHASES.get(key, key)}"] = points
    steps = list(zip(sizes, sizes[1:]))
    header = ["growth exponent", *(f"{fmt_edges(a)} → {fmt_edges(b)}" for a, b in steps), "all sizes"]
    body = []
    for name, points in series.items():
        values = dict(points)
        cells = []
        for a, b in steps:
            slope = growth_exponent([a, b], [values.get(a), values.get(b)]) if a in values and b in values else None
            cells.append("—" if slope is None else f"{slope:.2f}")
        overall = growth_exponent([x for x, _ in points], [y for _, y in points])
        body.append([name, *cells, "—" if overall is None else f"{overall:.2f}"])
    out += ["", table(header, body)]
    return "\n".join(out)


def phases_section(benchmarks: list[dict] | None) -> str:
    if not benchmarks:
        return ""
    rows = []
    for b in benchmarks:
        if b.get("run_type") == "aggregate":
            continue
        name = b["name"].removesuffix("/real_time")
        per_sweep = b.get("per_sweep")
        rows.append([name, f"{b['real_time']:.3f}", str(b["iterations"]), f"{b['per_entry'] * 1e9:.2f}",
                     f"{b['sweeps']:g}" if "sweeps" in b else "", f"{per_sweep * 1e3:.3f}" if per_sweep else ""])
    header = ["benchmark/nodes", "ms", "iterations", "ns per entry", "sweeps", "ms per sweep"]
    return ("## Core phases (Google Benchmark, C++ only, its own planted graphs)\n\n" + table(header, rows)
            + "\n\nper entry: per adjacency entry, and per sweep for AllSweeps; OneSweep is propagate_labels with "
              "max_iter=1 from the seed labels, so it includes the call's set-up.")


def machine_section(args) -> str:
    cpu = platform.processor() or "?"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    versions = []
    for package in ("numpy", "igraph", "networkit", "networkx", "pybind11"):
        try:
            versions.append(f"{package} {importlib.metadata.version(package)}")
        except importlib.metadata.PackageNotFoundError:
            pass
    try:
        commit = subprocess.run(["git", "-C", str(ROOT), "describe", "--always", "--dirty"], capture_output=True,
                                text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        commit = "?"
    return (f"Machine: {cpu}, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start; "
            f"Python {platform.python_version()}; {', '.join(versions)}; source {commit}; "
            f"{datetime.datetime.now().isoformat(timespec='minutes')}.")


def legend() -> str:
    return """Medians over the runs, each run in a fresh process. build: the tool's graph from the edges (from a
list of (u, v) tuples; NetworKit from two int32 numpy columns; rows "from the array": from the (m, 2) int32
array itself, NetworKit from its two column views; "from arr.tolist()": the tolist() is timed as part of
the build); cluster: the clustering call, with its result; peak MB: peak resident memory of build plus
cluster above the resident size once the input existed (VmHWM after resetting it), B/entry: that per
adjacency entry (2 per edge); sweeps: label-propagation sweeps (_mrvk_core: from mrvk_core_run_stats;
NetworKit: its iteration count); NMI against the planted partition.
Modularity and NMI are computed by this script for every tool alike.

_mrvk_core in detail: the conversion is MRVK_Core(n, pairs + [(0, n)]) in a fresh process, which
converts the whole list and then fails the endpoint check before anything is built (an upper bound);
the same for the array with a row (0, n) appended, as int32 and as int64.
The C++ times come from mrvk_core_run_stats on the same edges, one process per run. One sweep is the
propagation time over the number of sweeps, its set-up included. The gather floor is numpy's
labels[adjacency_targets].sum() over the core's adjacency layout."""


def plot(results: list[dict], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 5.5))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for i, (tool, label) in enumerate(TOOL_LABELS.items()):
        color = colors[i % len(colors)]
        planted = sorted((g["edges"], g["tools"][tool]["total_s"]) for g in results
                         if not g["hubs"] and tool in g["tools"])
        hubs = [(g["edges"], g["tools"][tool]["total_s"]) for g in results if g["hubs"] and tool in g["tools"]]
        own = tool == "mrvk_core"
        if own:
            color = "black"
        if planted:
            ax.plot(*zip(*planted), marker="o", color=color, label=label, linewidth=2.5 if own else 1.5)
        if hubs:
            ax.plot(*zip(*hubs), linestyle="none", marker="^", markerfacecolor="none", markersize=9, color=color,
                    label=None if planted else label)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("edges")
    ax.set_ylabel("build + cluster, seconds (median)")
    ax.set_title("Community detection time against graph size\n"
                 "lines: planted partition, average degree 20; open triangles: power law with hubs")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


# ---------------------------------------------------------------- construction graphs

CONSTRUCTION_TOOLS = ("mrvk_core", "igraph-lpa", "networkit-triangles-1t")


def measure_construction_graph(name: str, args, workdir: Path) -> dict:
    """Our construction on a graph where it dominates (graphs.CONSTRUCTION_GRAPHS)
    against igraph's build plus label propagation and NetworKit's per-edge
    triangle count on one thread: medians of fresh processes."""
    n, generate = graphs.CONSTRUCTION_GRAPHS[name]
    edges = generate()
    files = Graph_Files(workdir / "edges.npy", workdir / "edges.i32", workdir / "no-planted-partition.npy")
    np.save(files.edges, edges)
    edges.tofile(files.raw)
    repeats = args.repeats or 3
    result = {"graph": name, "nodes": n, "edges": int(len(edges)), "max_degree": int(np.bincount(edges.ravel()).max())}
    for tool in CONSTRUCTION_TOOLS:
        result[tool] = medians([run_worker(tool, n, files, workdir, seed=r + 1)[0] for r in range(repeats)])
    result["core_stats"] = run_core_stats(args.bin_dir / "mrvk_core_run_stats", n, files, repeats)
    log(f"{name}: {n} nodes, {len(edges)} edges measured")
    return result


def construction_section(results: list[dict]) -> str:
    rows = []
    for g in results:
        ours = g["core_stats"]["construct_s"] if g.get("core_stats") else g["mrvk_core"]["build_s"]
        igraph_total = g["igraph-lpa"]["build_s"] + g["igraph-lpa"]["cluster_s"]
        triangles = g["networkit-triangles-1t"]["score_s"]
        rows.append([g["graph"], f"{g['edges']:,}", f"{g['max_degree']:,}", fmt_s(ours), fmt_s(g["mrvk_core"]["build_s"]),
                     fmt_s(g["mrvk_core"]["cluster_s"]), fmt_s(igraph_total), fmt_s(triangles),
                     f"{ours / igraph_total:.2f}", f"{ours / triangles:.2f}"])
    header = ["graph", "edges", "max degree", "our construction (C++) s", "MRVK_Core() s", "fit_predict s",
              "igraph build + LPA s", "NetworKit triangle score, 1 thread s", "ours / igraph", "ours / NetworKit"]
    return ("## Construction on dense and skewed graphs\n\n" + table(header, rows)
            + "\n\nour construction: mrvk_core_run_stats (C++, no conversion); NetworKit: TriangleEdgeScore.run() "
              "alone, on a graph with indexed edges.")


# ---------------------------------------------------------------- main


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="graphs of 10^4 and 10^5 nodes only (as --sizes 1e4,1e5), 3 runs each, networkx "
                             "on 10^5 edges only")
    parser.add_argument("--sizes", default=None,
                        help="node counts of the planted graphs, comma separated, from 1e4,1e5,1e6 (default: all)")
    parser.add_argument("--no-hubs", action="store_true", help="leave out the power-law graph with hubs")
    parser.add_argument("--tools", default=",".join(TOOL_LABELS), help=f"comma separated, from {','.join(TOOL_LABELS)}")
    parser.add_argument("--repeats", type=int, default=None, help="runs per tool and graph (default: 5 up to "
                        "2*10^5 edges, else 3)")
    parser.add_argument("--no-phases", action="store_true", help="skip the Google Benchmark phase timings")
    parser.add_argument("--construction", action="store_true",
                        help="also the construction graphs: complete graphs of 1000-3000 nodes and a Chung-Lu "
                             "power-law graph of 10^6 nodes, against NetworKit's triangle edge score")
    parser.add_argument("--out", type=Path, default=ROOT / "out" / "bench", help="output folder (default: out/bench)")
    parser.add_argument("--bin-dir", type=Path, default=ROOT / "build" / "bench" / "bench",
                        help="where the C++ programs are (default: build/bench/bench)")
    scale = parser.add_mutually_exclusive_group()
    scale.add_argument("--scale", action="store_true",
                       help="then the scale series: _mrvk_core from arrays on planted graphs of 10^7 to 10^8 edges, "
                            "igraph beside it (about ten minutes and up to 8 GB; without --graph-cache, a few minutes per "
                            "graph to generate it; run it under the benchmark lock)")
    scale.add_argument("--scale-only", action="store_true", help="the scale series alone")
    parser.add_argument("--scale-edges", default=",".join(f"{m:.0e}" for m in SCALE_EDGES),
                        help="edge counts of the scale series, comma separated (default: %(default)s)")
    parser.add_argument("--scale-repeats", type=int, default=1, help="runs per tool and size in the scale series "
                        "(default: %(default)s)")
    parser.add_argument("--igraph-max-edges", type=float, default=SCALE_IGRAPH_MAX_EDGES,
                        help="igraph joins the scale series up to this many edges (default: %(default).0e; at 5e7 "
                             "and beyond a run takes many minutes and needs several GB)")
    parser.add_argument("--graph-cache", type=Path, default=None,
                        help="folder of generated graphs (pp-NODES.npy, .bin, -membership.npy): read when there, "
                             "else generated and stored there; /tmp/mrvk-graphs holds the scale series' graphs")
    args = parser.parse_args(argv)
    try:
        args.scale_edge_counts = sorted({int(float(s)) for s in args.scale_edges.split(",") if s})
    except ValueError:
        parser.error(f"--scale-edges: not a list of numbers: {args.scale_edges}")
    if any(m < 10 for m in args.scale_edge_counts):
        parser.error("--scale-edges: at least 10 edges")
    if args.graph_cache is not None and not args.graph_cache.is_dir():
        parser.error(f"--graph-cache: {args.graph_cache} is not a folder")
    sizes = args.sizes or ("1e4,1e5" if args.quick else "1e4,1e5,1e6")
    try:
        args.node_counts = sorted({int(float(s)) for s in sizes.split(",") if s})
    except ValueError:
        parser.error(f"--sizes: not a list of numbers: {sizes}")
    known = {spec.nodes for spec in graphs.GRAPHS.values() if not spec.hubs}
    if not set(args.node_counts) <= known:
        parser.error(f"--sizes: choose from {', '.join(f'1e{len(str(n)) - 1}' for n in sorted(known))}")
    args.tool_list = [t for t in args.tools.split(",") if t]
    unknown = set(args.tool_list) - set(TOOL_LABELS)
    if unknown:
        parser.error(f"--tools: unknown {', '.join(sorted(unknown))}")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    specs = [spec for spec in graphs.GRAPHS.values() if not spec.hubs and spec.nodes in args.node_counts]
    if not args.no_hubs:
        specs += [spec for spec in graphs.GRAPHS.values() if spec.hubs]
    started = time.perf_counter()
    header = machine_section(args)
    results = []
    scale = []
    with tempfile.TemporaryDirectory(prefix="mrvk-bench-") as tmp:
        if not args.scale_only:
            for spec in specs:
                results.append(measure_graph(spec, args.tool_list, args, Path(tmp)))
        if args.scale or args.scale_only:
            scale = measure_scale(args, Path(tmp))
        construction = ([measure_construction_graph(name, args, Path(tmp)) for name in graphs.CONSTRUCTION_GRAPHS]
                        if args.construction else [])
    phases = None
    if not (args.no_phases or args.scale_only):
        phases = run_phases(args.bin_dir / "mrvk_core_phases", args.node_counts, args.out)

    sections = ["# Benchmark of _mrvk_core", "", header]
    if results:
        sections += ["", "## Time, memory and quality", "", legend()]
        for g in results:
            sections += ["", graph_section(g)]
            if "command_line" in g:
                sections += ["", command_line.section(g["command_line"])]
        sections += ["", targets_section(results)]
    if scale:
        sections += ["", scale_section(scale)]
    if phases:
        sections += ["", phases_section(phases)]
    if construction:
        sections += ["", construction_section(construction)]
    report = "\n".join(sections) + "\n"
    written = [args.out / "results.md", args.out / "results.json"]
    if results:
        plot(results, args.out / "time_vs_edges.png")
        written.append(args.out / "time_vs_edges.png")
    written[0].write_text(report)
    written[1].write_text(json.dumps({"graphs": results, "scale": scale, "phases": phases, "construction": construction},
                                     indent=1))
    print(report)
    print(f"Wrote {', '.join(map(str, written))} ({time.perf_counter() - started:.0f} s).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
