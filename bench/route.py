"""The package's route, mrvk.labels, beside the bare engine, and its thread scaling.

    python bench/route.py [--threads 1,2,4,8] [--repeats 3] [--baseline-python PYTHON]
                          [--graph-cache DIR] [--no-peers] [--out DIR]

scripts/bench.sh --route builds everything and runs this. On the planted graph
of 10^6 nodes and the Chung-Lu graph of 10^6 nodes (both about 10^7 edges):
the bare engine, MRVK_Core(n, arr).fit_predict() (one thread, a dict), and
mrvk.labels(arr, n) on each thread count (an array); with --baseline-python,
also the bare engine of another build (the python of its venv). Beside
mrvk.labels on the most threads, NetworKit's PLP on its default threads, its
graph built from a scipy CSR matrix of the array (GraphFromCsr, one entry an
edge) and from the array's columns (GraphFromCoo), build and clustering timed
from the array in memory. Then one edge
between nodes 0 and 10^7 - 1, and the Ctrl-C latency of mrvk.labels in
construction and in propagation on the planted graph. Every run is a fresh
process (workers.py), the tools take turns run by run, figures are medians,
and every mrvk.labels result is checked against the bare engine's. Writes
route.md to the output folder and prints it.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
from collections.abc import Callable
from pathlib import Path

import numpy as np

import graphs
from report import ROOT, fmt_s, machine_section, table
from tools import TOOL_LABELS
from runs import GraphFiles, graph_files, log, median, run_worker

BARE = "mrvk_core-array"
BASELINE = "baseline"  # the bare engine, run by --baseline-python


def edge_file(name: str, folder: Path, make: Callable[[], np.ndarray]) -> GraphFiles:
    """The edges of `name` in folder, made by make() the first time."""
    files = GraphFiles(folder / f"{name}.npy", folder / f"{name}.bin", folder / "no-planted-partition.npy")
    if not files.edges.exists():
        np.save(files.edges, make())
    return files


def runs_in_turn(n: int, files: GraphFiles, tools: list[str], args, workdir: Path) -> dict[str, dict]:
    """Medians of each tool's figures over args.repeats rounds, the tools in
    turn within each round; mrvk.labels must give the bare engine's numbers."""
    runs: dict[str, list[dict]] = {tool: [] for tool in tools}
    for r in range(args.repeats):
        expected = None
        for tool in tools:
            worker = BARE if tool == BASELINE else tool
            python = args.baseline_python if tool == BASELINE else sys.executable
            figures, membership = run_worker(worker, n, files, workdir, seed=r + 1, python=python)
            if membership is not None and not tool.startswith("networkit"):  # the peer finds its own partition
                if expected is None:
                    expected = membership
                elif not np.array_equal(membership, expected):
                    raise RuntimeError(f"{tool}: labels differ from {tools[0]}'s")
            figures["total_s"] = figures.get("build_s", 0.0) + figures.get("cluster_s", 0.0)
            runs[tool].append(figures)
            log(f"  {tool:32} run {r + 1}/{args.repeats}: " + ", ".join(
                f"{key} {value:.3f}" for key, value in figures.items() if key.endswith("_s")))
    return {tool: {key: median([run[key] for run in tool_runs]) if isinstance(tool_runs[0][key], float)
                   else tool_runs[-1][key] for key in tool_runs[0]} for tool, tool_runs in runs.items()}


def label(tool: str) -> str:
    if tool == BASELINE:
        return "bare engine, baseline build (1 thread)"
    if tool == BARE:
        return "bare engine, MRVK_Core(n, arr).fit_predict() (1 thread)"
    threads = int(tool.removeprefix("mrvk-labels-").removesuffix("t"))
    return f"mrvk.labels(arr, n), {threads} thread{'s' if threads > 1 else ''}"


def scaling_section(name: str, n: int, m: int, figures: dict[str, dict]) -> str:
    reference = figures[BASELINE if BASELINE in figures else BARE]["total_s"]
    one_thread = figures.get("mrvk-labels-1t", {}).get("total_s")
    rows = [[label(tool), fmt_s(f["build_s"]), fmt_s(f["cluster_s"]), fmt_s(f["total_s"]),
             f"{f['total_s'] / reference:.2f}",
             f"{one_thread / f['total_s']:.2f}" if one_thread and tool.startswith("mrvk-labels") else "—"]
            for tool, f in figures.items()]
    header = ["route", "build s", "cluster s", "total s", "× bare engine", "speed-up over 1 thread"]
    return f"### {name}: {n:,} nodes, {m:,} edges\n\n" + table(header, rows)


PEERS = ("networkit-plp-csr", "networkit-plp-array")


def peers_section(name: str, ours: str, figures: dict[str, dict]) -> str:
    mine = figures[ours]["total_s"]
    rows = [[label(tool) if tool == ours else TOOL_LABELS[tool], fmt_s(f["build_s"]), fmt_s(f["cluster_s"]),
             fmt_s(f["total_s"]), str(f.get("threads", "")), f"{mine / f['total_s']:.2f}" if tool != ours else "—"]
            for tool, f in figures.items()]
    header = ["route", "build s", "cluster s", "total s", "threads", "mrvk.labels ÷ this"]
    return f"### {name}: mrvk.labels beside NetworKit PLP\n\n" + table(header, rows)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", default="1,2,4,8", help="thread counts of mrvk.labels (default: %(default)s)")
    parser.add_argument("--repeats", type=int, default=3, help="rounds (default: %(default)s)")
    parser.add_argument("--baseline-python", default=None,
                        help="the python of another build's venv, whose bare engine is timed too")
    parser.add_argument("--graph-cache", type=Path, default=None, help="folder of generated graphs, as compare.py's")
    parser.add_argument("--no-peers", action="store_true", help="leave out NetworKit's PLP")
    parser.add_argument("--out", type=Path, default=ROOT / "out" / "bench", help="output folder (default: out/bench)")
    args = parser.parse_args(argv)
    thread_counts = [int(t) for t in args.threads.split(",") if t]
    most = max(thread_counts)
    labels_tools = [f"mrvk-labels-{t}t" for t in thread_counts]
    bare_tools = [BARE] + ([BASELINE] if args.baseline_python else [])
    sections = ["# The mrvk.labels route", "", machine_section(args), ""]

    with tempfile.TemporaryDirectory(prefix="mrvk-route-") as tmp:
        workdir = Path(tmp)
        cache = args.graph_cache or workdir
        planted = graph_files(graphs.GRAPHS["pp-1e6"], args.graph_cache, workdir)
        chung_lu = edge_file("chung-lu-1e6", cache, lambda: graphs.chung_lu_graph(1_000_000))
        for name, files in (("planted 10^6", planted), ("Chung-Lu 10^6, exponent 2.5", chung_lu)):
            m = len(np.load(files.edges, mmap_mode="r"))
            log(f"{name}: {m} edges")
            figures = runs_in_turn(1_000_000, files, bare_tools + labels_tools, args, workdir)
            sections += [scaling_section(name, 1_000_000, m, figures), ""]
            if not args.no_peers:
                ours = f"mrvk-labels-{most}t"
                figures = runs_in_turn(1_000_000, files, [ours, *PEERS], args, workdir)
                sections += [peers_section(name, ours, figures), ""]

        n = 10_000_000
        one_edge = edge_file("one-edge", workdir, lambda: np.array([[0, n - 1]], dtype=np.int32))
        log("one edge, 10^7 nodes")
        figures = runs_in_turn(n, one_edge, [BARE, f"mrvk-labels-{most}t"], args, workdir)
        sections += [scaling_section("One edge between nodes 0 and 10^7 - 1", n, 1, figures), ""]

        log("Ctrl-C latency")
        interrupts = [f"mrvk-interrupt-{phase}-{most}t" for phase in ("construction", "propagation")]
        figures = runs_in_turn(1_000_000, planted, interrupts, args, workdir)
        rows = [[tool.split("-")[2], str(f["threads"]), f["caught_in"], fmt_s(f["interrupt_s"])]
                for tool, f in figures.items()]
        sections += ["### Ctrl-C in mrvk.labels on the planted graph: SIGINT to KeyboardInterrupt", "",
                     table(["sent in", "threads", "run stopped in", "latency s"], rows), "",
                     "SIGINT goes 0.3 s into the call (construction), or 0.1 s after propagation is first reported."]

    report = "\n".join(sections) + "\n"
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "route.md").write_text(report)
    print(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
