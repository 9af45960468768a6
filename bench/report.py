"""Reporting: the markdown tables of results.md, from what runs.py measured."""

from __future__ import annotations

import datetime
import importlib.metadata
import os
import platform
import subprocess
from pathlib import Path

import numpy as np

import command_line
from tools import TOOL_LABELS

ROOT = Path(__file__).resolve().parent.parent

# The targets, on the planted graph of 10^6 nodes.
TARGET_E2E_RATIO = 0.15  # end to end against igraph build plus label propagation
TARGET_SWEEP_RATIO = 3.0  # one sweep against the gather floor
TARGET_BYTES_PER_ENTRY = 40.0  # peak memory above the edge list, per adjacency entry
TARGET_CONVERT_SHARE = 0.25  # conversion of the edge list within end to end
TARGET_ARRAY_TOLIST_RATIO = 0.6  # end to end from the array against the same through arr.tolist()
TARGET_ARRAY_CONVERT_SHARE = 0.05  # conversion of an int32 or int64 array within end to end from the array
TARGET_GRAPH = "pp-1e6"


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
        edges = g["entries"] / 2

        def timed(what: str, seconds: float) -> list[str]:
            return [what, fmt_s(seconds), f"{seconds / edges * 1e9:.1f}"]

        rows = [[*row, ""] for row in rows]
        rows += [
            ["  cross-check: Python build minus C++ construction (noisy)", fmt_s(core["build_s"] - stats["construct_s"]),
             ""],
            timed("construction in C++ (mrvk_core_run_stats)", stats["construct_s"]),
            ["fit_predict(), from Python (with the dict)", fmt_s(core["cluster_s"]), ""],
            timed("  seed forest (C++)", stats["seed_forest_s"]),
            timed(f"  propagation, {stats['sweeps']} sweeps (C++)", stats["propagate_s"]),
            timed("  one sweep: propagation / sweeps", per_sweep),
            timed("  one sweep alone: propagate_labels with max_iter=1, set-up included", stats["first_sweep_s"]),
            timed("  numbering (C++)", stats["numbering_s"]),
            timed("gather floor: labels[adjacency_targets].sum(), intp targets", floor["gather_s"]),
            ["  the same with int32 targets (numpy widens them first)", fmt_s(floor["gather_int32_s"]), ""],
            ["one sweep / gather floor (the target)", f"{per_sweep / floor['gather_s']:.1f}", ""],
            ["one sweep alone / gather floor", f"{stats['first_sweep_s'] / floor['gather_s']:.1f}", ""],
        ]
        out += ["", table(["_mrvk_core in detail (medians)", "s", "ns an edge"], rows)]
        if "per_sweep" in stats:
            out += ["", sweeps_section(g["label"], stats)]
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
        header = ["size", *(CORE_PHASES.get(key, key.removesuffix("_s")) for key in phases)]
        body = [[fmt_edges(row["size"]), *("" if row["core_stats"].get(key) is None else
                                          f"{row['core_stats'][key] / row['edges'] * 1e9:.1f}" for key in phases)]
                for row in stats_rows]
        out += ["", "The same in ns an edge:", "", table(header, body)]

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
    for package in ("numpy", "scipy", "igraph", "networkit", "networkx", "pybind11"):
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


def thread_scaling_section(rows: list[dict]) -> str:
    body = [[r["graph"], str(r["threads"]), fmt_s(r["construct_s"]), f"{r['ratio']:.2f}", fmt_s(r["sweeps_s"]),
             f"{r['sweeps_ratio']:.2f}"] for r in rows]
    return ("## Construction and sweeps on threads\n\n"
            + table(["graph", "threads", "construction s", "× first", "sweeps s", "× first"], body)
            + f"\n\nmrvk_core_run_stats (C++, no conversion): construction, and the sweeps of propagation without "
              f"their set-up; thread counts alternated, medians of fresh processes. The machine has "
              f"{os.cpu_count()} logical cores.")


def sweeps_section(name: str, stats: dict) -> str:
    """Per sweep of one run: visits, the share of them that changed, the share
    chosen again on the calling thread, blocks, time, and of it the time the
    calling thread took the blocks in order and then waited for the team."""
    rows = [[str(k + 1), f"{s['visited']:,}", f"{s['changed'] / max(s['visited'], 1):.1%}",
             f"{s['recomputed'] / max(s['visited'], 1):.1%}", str(s["blocks"]), fmt_s(s["s"]),
             fmt_s(s.get("walk_s", 0.0)), fmt_s(s.get("team_s", 0.0))]
            for k, s in enumerate(stats["per_sweep"])]
    return (f"### The sweeps on {name} (mrvk_core_run_stats, {stats.get('threads', 1)} thread(s))\n\n"
            + table(["sweep", "nodes visited", "changed", "chosen again", "blocks", "s", "in order s", "team s"],
                    rows))


FLOOR_GRAPHS = {"0": "planted", "1": "Chung–Lu"}


def floor_section(benchmarks: list[dict] | None) -> str:
    """Construction and its parts against the triangle count on the same lists."""
    if not benchmarks:
        return ""
    per_edge: dict[tuple[str, str], dict[str, float]] = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate":
            continue
        name, graph, _, threads = (part.split(":")[-1] for part in b["name"].removesuffix("/real_time").split("/"))
        per_edge.setdefault((graph, threads), {})[name] = b["per_edge"] * 1e9
    header = ["graph", "threads", "sort", "scoring", "construction", "forward lists", "count (merges)",
              "count (marks)", "floor", "scoring / floor", "construction / floor"]
    body = []
    for (graph, threads), t in sorted(per_edge.items()):
        if not {"Sort", "Score", "Construction", "Orient", "CountMerge", "CountMarks"} <= t.keys():
            continue
        floor = t["Orient"] + min(t["CountMerge"], t["CountMarks"])
        body.append([FLOOR_GRAPHS.get(graph, graph), threads, *(f"{t[k]:.0f}" for k in
                     ("Sort", "Score", "Construction", "Orient", "CountMerge", "CountMarks")), f"{floor:.0f}",
                     f"{t['Score'] / floor:.2f}", f"{t['Construction'] / floor:.2f}"])
    return ("## Construction against its floor (Google Benchmark, C++ only, its own graphs of 10^7 edges)\n\n"
            + table(header, body)
            + "\n\nns an input edge. The floor is a triangle count on the lists construction sorts: the forward "
              "lists (each edge at its end of lower degree) plus the faster count (bench/triangle_floor.cpp).")


def document(header: str, results: list[dict], scale: list[dict], phases: list[dict] | None,
             construction: list[dict], scaling: list[dict], floor: list[dict] | None = None) -> str:
    """results.md: every section that has something to show."""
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
    if floor:
        sections += ["", floor_section(floor)]
    if construction:
        sections += ["", construction_section(construction)]
    if scaling:
        sections += ["", thread_scaling_section(scaling)]
    return "\n".join(sections) + "\n"
