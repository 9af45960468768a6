"""Benchmark of _mrvk_core against igraph, NetworKit and networkx.

    python bench/compare.py [--quick] [--sizes 1e4,1e5,1e6] [--no-hubs]
                            [--tools ...] [--repeats N] [--out DIR] [--bin-dir DIR]

scripts/bench.sh builds everything and runs this. For every graph (see
graphs.py) and tool it runs several timed runs, each in a fresh process
(workers.py), and reports medians: building the tool's graph from the edges,
clustering, both together, the peak memory above the input, and the quality of
the partition (modularity, and NMI against the planted partition). For
_mrvk_core it adds the conversion of the edge list, the phases and the number
of sweeps from mrvk_core_run_stats (C++, no Python), the gather floor of a
sweep, and the four targets; then the phase timings of Google Benchmark
(mrvk_core_phases). Writes results.md, results.json and time_vs_edges.png to
the output folder and prints the tables.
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
from pathlib import Path

import numpy as np

import graphs

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

TOOL_LABELS = {
    "mrvk_core": "MRVK_Core (_mrvk_core)",
    "igraph-lpa": "igraph label propagation",
    "igraph-leiden": "igraph Leiden (modularity)",
    "networkit-plp-1t": "NetworKit PLP, 1 thread",
    "networkit-plp": "NetworKit PLP, default threads",
    "networkx-lpa": "networkx asyn_lpa",
}
NETWORKX_MAX_EDGES = 1_100_000  # networkx runs up to the graphs of 10^6 edges
NETWORKX_MAX_EDGES_QUICK = 110_000  # and with --quick up to those of 10^5

# The targets, on the planted graph of 10^6 nodes.
TARGET_E2E_RATIO = 0.15  # end to end against igraph build plus label propagation
TARGET_SWEEP_RATIO = 3.0  # one sweep against the gather floor
TARGET_BYTES_PER_ENTRY = 40.0  # peak memory above the edge list, per adjacency entry
TARGET_CONVERT_SHARE = 0.25  # conversion of the edge list within end to end
TARGET_GRAPH = "pp-1e6"


def log(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def repeats_for(spec: graphs.Graph_Spec, quick: bool, override: int | None) -> int:
    if override is not None:
        return override
    return 5 if spec.approx_edges <= 200_000 and not quick else 3


def run_worker(tool: str, n: int, workdir: Path, seed: int) -> tuple[dict, np.ndarray | None]:
    result = workdir / f"{tool}.json"
    membership = workdir / f"{tool}.npy"
    for stale in (result, membership):
        stale.unlink(missing_ok=True)
    env = dict(os.environ, PYTHONPATH=str(HERE))
    subprocess.run([sys.executable, str(HERE / "workers.py"), tool, str(n), str(workdir / "edges.npy"),
                    str(result), str(membership), str(seed)], check=True, env=env)
    figures = json.loads(result.read_text())
    return figures, (np.load(membership) if membership.exists() else None)


def median(values: list[float]) -> float:
    return float(statistics.median(values))


def measure_tool(spec, tool, n, edges, planted, workdir, repeats) -> dict:
    runs = []
    for r in range(repeats):
        figures, membership = run_worker(tool, n, workdir, seed=r + 1)
        figures["total_s"] = figures["build_s"] + figures["cluster_s"]
        figures["communities"] = int(np.unique(membership).size)
        figures["modularity"] = graphs.modularity(n, edges, membership)
        figures["nmi"] = graphs.nmi(planted, membership)
        runs.append(figures)
        log(f"  {spec.name:9} {tool:17} run {r + 1}/{repeats}: build {figures['build_s']:.3f} s, "
            f"cluster {figures['cluster_s']:.3f} s")
    summary = {key: median([run[key] for run in runs])
               for key in runs[0] if isinstance(runs[0][key], (int, float)) and not isinstance(runs[0][key], bool)}
    summary["runs"] = repeats
    summary["peak_exact"] = all(run["peak_exact"] for run in runs)
    return summary


def run_core_stats(binary: Path, n: int, workdir: Path, repeats: int) -> dict | None:
    """Medians of mrvk_core_run_stats, one fresh process per repeat."""
    if not binary.exists():
        log(f"  note: {binary} not built; no sweep count and no C++ phase times")
        return None
    runs = []
    for _ in range(repeats):
        out = subprocess.run([str(binary), str(n), str(workdir / "edges.i32"), "1"],
                             check=True, capture_output=True, text=True).stdout
        runs.append(json.loads(out))
    if len({run["sweeps"] for run in runs}) != 1:
        raise RuntimeError("mrvk_core_run_stats: the sweep count differs between runs")
    stats = {key: median([run[key] for run in runs]) for key in runs[0]}
    stats["sweeps"] = runs[0]["sweeps"]
    stats["repeats"] = repeats
    return stats


def measure_graph(spec: graphs.Graph_Spec, tools: list[str], args, workdir: Path) -> dict:
    start = time.perf_counter()
    edges, planted = graphs.generate(spec)
    n = spec.nodes
    np.save(workdir / "edges.npy", edges)
    edges.tofile(workdir / "edges.i32")
    log(f"{spec.name}: {n} nodes, {len(edges)} edges (generated in {time.perf_counter() - start:.1f} s)")
    result = {"graph": spec.name, "label": spec.label, "nodes": n, "edges": int(len(edges)),
              "entries": 2 * int(len(edges)), "hubs": spec.hubs, "max_degree": int(np.bincount(edges.ravel()).max()),
              "planted": {"communities": int(planted.max()) + 1, "modularity": graphs.modularity(n, edges, planted)},
              "tools": {}}
    for tool in tools:
        if tool == "networkx-lpa" and len(edges) > (NETWORKX_MAX_EDGES_QUICK if args.quick else NETWORKX_MAX_EDGES):
            continue
        repeats = repeats_for(spec, args.quick, args.repeats)
        result["tools"][tool] = measure_tool(spec, tool, n, edges, planted, workdir, repeats)
    if "mrvk_core" in tools:
        repeats = repeats_for(spec, args.quick, args.repeats)
        convert = [run_worker("mrvk-convert", n, workdir, seed=r + 1)[0]["convert_s"] for r in range(repeats)]
        result["tools"]["mrvk_core"]["convert_s"] = median(convert)
        result["core_stats"] = run_core_stats(args.bin_dir / "mrvk_core_run_stats", n, workdir, repeats)
        result["floor"], _ = run_worker("gather-floor", n, workdir, seed=1)
    log(f"{spec.name}: done in {time.perf_counter() - start:.0f} s")
    return result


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
        if tool == "mrvk_core" and g.get("core_stats"):
            sweeps = g["core_stats"]["sweeps"]
        peak = t["peak_bytes"]
        rows.append([TOOL_LABELS[tool], str(t["runs"]), fmt_s(t["build_s"]), fmt_s(t["cluster_s"]), fmt_s(t["total_s"]),
                     "—" if sweeps is None else f"{sweeps:g}", fmt_mb(peak), f"{peak / g['entries']:.1f}",
                     f"{t['communities']:,.0f}", f"{t['modularity']:.4f}", f"{t['nmi']:.4f}"])
    out.append(table(header, rows))
    if not all(t["peak_exact"] for t in g["tools"].values()):
        out += ["", "Peak memory: /proc/self/clear_refs was not writable, so the peaks may include memory used "
                    "before the timed block (upper bounds)."]
    core = g["tools"].get("mrvk_core")
    stats = g.get("core_stats")
    floor = g.get("floor")
    if core and stats and floor:
        per_sweep = stats["sweep_s"]
        rows = [
            ["MRVK_Core(n, pairs), from Python", fmt_s(core["build_s"])],
            ["  conversion of the list (the call failing at a bad last pair)", fmt_s(core["convert_s"])],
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
    """The four targets on graph g; a value is None when a tool it needs did not run."""
    core = g["tools"].get("mrvk_core")
    igraph_lpa = g["tools"].get("igraph-lpa")
    stats = g.get("core_stats")
    floor = g.get("floor")
    return [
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
list of (u, v) tuples; NetworKit from two int32 numpy columns); cluster: the clustering call, with its
result; peak MB: peak resident memory of build plus cluster above the resident size once the input existed
(VmHWM after resetting it), B/entry: that per adjacency entry (2 per edge); sweeps: label-propagation sweeps
(_mrvk_core: from mrvk_core_run_stats; NetworKit: its iteration count); NMI against the planted partition.
Modularity and NMI are computed by this script for every tool alike.

_mrvk_core in detail: the conversion is MRVK_Core(n, pairs + [(0, n)]) in a fresh process, which
converts the whole list and then fails the endpoint check before anything is built (an upper bound).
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
    np.save(workdir / "edges.npy", edges)
    edges.tofile(workdir / "edges.i32")
    repeats = args.repeats or 3
    result = {"graph": name, "nodes": n, "edges": int(len(edges)), "max_degree": int(np.bincount(edges.ravel()).max())}
    for tool in CONSTRUCTION_TOOLS:
        runs = [run_worker(tool, n, workdir, seed=r + 1)[0] for r in range(repeats)]
        result[tool] = {key: median([run[key] for run in runs]) for key in runs[0]
                        if isinstance(runs[0][key], (int, float)) and not isinstance(runs[0][key], bool)}
    result["core_stats"] = run_core_stats(args.bin_dir / "mrvk_core_run_stats", n, workdir, repeats)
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
    args = parser.parse_args(argv)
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
    with tempfile.TemporaryDirectory(prefix="mrvk-bench-") as tmp:
        for spec in specs:
            results.append(measure_graph(spec, args.tool_list, args, Path(tmp)))
        construction = ([measure_construction_graph(name, args, Path(tmp)) for name in graphs.CONSTRUCTION_GRAPHS]
                        if args.construction else [])
    phases = None if args.no_phases else run_phases(args.bin_dir / "mrvk_core_phases", args.node_counts, args.out)

    sections = ["# Benchmark of _mrvk_core", "", header, "", "## Time, memory and quality", "", legend()]
    for g in results:
        sections += ["", graph_section(g)]
    sections += ["", targets_section(results)]
    if phases:
        sections += ["", phases_section(phases)]
    if construction:
        sections += ["", construction_section(construction)]
    report = "\n".join(sections) + "\n"
    plot(results, args.out / "time_vs_edges.png")
    (args.out / "results.md").write_text(report)
    (args.out / "results.json").write_text(json.dumps({"graphs": results, "phases": phases, "construction": construction}, indent=1))
    print(report)
    print(f"Wrote {args.out / 'results.md'}, {args.out / 'time_vs_edges.png'} and results.json "
          f"({time.perf_counter() - started:.0f} s).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
