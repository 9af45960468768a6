"""Benchmark of _mrvk_core against igraph, NetworKit and networkx.

    python bench/compare.py [--quick] [--sizes 1e4,1e5,1e6] [--no-hubs]
                            [--tools ...] [--repeats N] [--out DIR] [--bin-dir DIR]
                            [--scale | --scale-only] [--scale-edges 1e7,2e7,5e7,1e8]
                            [--igraph-max-edges N] [--graph-cache DIR]
                            [--thread-scaling] [--thread-counts 1,2,4,8]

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
every phase. With --thread-scaling, construction in C++ on several thread
counts. Writes results.md, results.json and time_vs_edges.png to the
output folder and prints the tables.

This module reads the options and runs the rest in order: runs.py measures,
report.py writes the tables, plots.py draws the plot; tools.py names the
tools and workers.py runs one of them.
"""

from __future__ import annotations

import argparse
import json
import sys
import tempfile
import time
from pathlib import Path

import graphs
import plots
import report
import runs
from tools import TOOL_LABELS

ROOT = Path(__file__).resolve().parent.parent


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
    parser.add_argument("--thread-scaling", action="store_true",
                        help="also construction in C++ on several threads (--thread-counts) on the planted graph "
                             "of 10^7 edges and the Chung-Lu graph of 10^6 nodes")
    parser.add_argument("--thread-counts", default="1,2,4,8",
                        help="thread counts of --thread-scaling, comma separated (default: %(default)s)")
    parser.add_argument("--out", type=Path, default=ROOT / "out" / "bench", help="output folder (default: out/bench)")
    parser.add_argument("--bin-dir", type=Path, default=ROOT / "build" / "bench" / "bench",
                        help="where the C++ programs are (default: build/bench/bench)")
    scale = parser.add_mutually_exclusive_group()
    scale.add_argument("--scale", action="store_true",
                       help="then the scale series: _mrvk_core from arrays on planted graphs of 10^7 to 10^8 edges, "
                            "igraph beside it (about ten minutes and up to 8 GB; without --graph-cache, a few minutes per "
                            "graph to generate it; run it under the benchmark lock)")
    scale.add_argument("--scale-only", action="store_true", help="the scale series alone")
    parser.add_argument("--scale-edges", default=",".join(f"{m:.0e}" for m in runs.SCALE_EDGES),
                        help="edge counts of the scale series, comma separated (default: %(default)s)")
    parser.add_argument("--scale-repeats", type=int, default=1, help="runs per tool and size in the scale series "
                        "(default: %(default)s)")
    parser.add_argument("--igraph-max-edges", type=float, default=runs.SCALE_IGRAPH_MAX_EDGES,
                        help="igraph joins the scale series up to this many edges (default: %(default).0e; at 5e7 "
                             "and beyond a run takes many minutes and needs several GB)")
    parser.add_argument("--graph-cache", type=Path, default=None,
                        help="folder of generated graphs (pp-NODES.npy, .bin, -membership.npy): read when there, "
                             "else generated and stored there; /tmp/mrvk-graphs holds the scale series' graphs")
    args = parser.parse_args(argv)
    try:
        args.thread_list = [int(t) for t in args.thread_counts.split(",") if t]
    except ValueError:
        parser.error(f"--thread-counts: not a list of numbers: {args.thread_counts}")
    if not args.thread_list or min(args.thread_list) < 1:
        parser.error("--thread-counts: at least one count, each at least 1")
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
    header = report.machine_section(args)
    results = []
    scale = []
    with tempfile.TemporaryDirectory(prefix="mrvk-bench-") as tmp:
        if not args.scale_only:
            for spec in specs:
                results.append(runs.measure_graph(spec, args.tool_list, args, Path(tmp)))
        if args.scale or args.scale_only:
            scale = runs.measure_scale(args, Path(tmp))
        scaling = runs.measure_thread_scaling(args, Path(tmp)) if args.thread_scaling else []
        construction = ([runs.measure_construction_graph(name, args, Path(tmp)) for name in graphs.CONSTRUCTION_GRAPHS]
                        if args.construction else [])
    phases = None
    floor = None
    if not (args.no_phases or args.scale_only):
        phases = runs.run_phases(args.bin_dir / "mrvk_core_phases", args.node_counts, args.out)
        if not args.quick:
            floor = runs.run_construction_floor(args.bin_dir / "mrvk_core_triangle_floor", args.out)

    text = report.document(header, results, scale, phases, construction, scaling, floor)
    written = [args.out / "results.md", args.out / "results.json"]
    if results:
        plots.plot(results, args.out / "time_vs_edges.png")
        written.append(args.out / "time_vs_edges.png")
    written[0].write_text(text)
    written[1].write_text(json.dumps({"graphs": results, "scale": scale, "phases": phases, "construction": construction,
                                      "thread_scaling": scaling, "construction_floor": floor},
                                     indent=1))
    print(text)
    print(f"Wrote {', '.join(map(str, written))} ({time.perf_counter() - started:.0f} s).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
