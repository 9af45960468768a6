"""The command line's route against the in-memory one, on the same edges.

    python bench/command_line.py [--nodes 1e6] [--repeats 3] [--words] [--graph-cache DIR]

File route: `python -m mrvk FILE -o OUT`, timed as a whole process, on the
edges written as a public collection writes them (three `#` header lines,
tab-separated integer ids; with --words, also the same edges with words for
ids); its own stage lines give read, build, cluster and write. In-memory
route: `mrvk.labels(edges)` in a process that has loaded the same edges, the
call alone timed. The routes alternate, run by run, and the medians are
reported. compare.py runs it on its graph of 10^6 nodes.
"""

from __future__ import annotations

import argparse
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import graphs
from reading import _word as word  # the same words as the reader's benchmark

# End to end through the file against mrvk.labels in memory, by kind of id.
TARGET_RATIO = {"integers": 1.5, "words": 2.0}
STAGES = ("read", "build", "cluster", "write")

IN_MEMORY = """\
import sys, time
import numpy as np
import mrvk
edges = np.load(sys.argv[1])
start = time.perf_counter()
mrvk.labels(edges)
print(time.perf_counter() - start)
"""


def edge_file(edges_npy: Path, ids: str) -> Path:
    """The edges of the .npy beside it as a text file, written once: integer
    ids, or words (three letters at least) for ids."""
    path = edges_npy.with_name(edges_npy.stem + ("-words" if ids == "words" else "") + ".tsv")
    if not path.exists():
        edges = np.load(edges_npy)
        nodes = int(edges.max()) + 1
        graphs.write_edge_text(path, edges, edges_npy.stem, nodes, [word(i) for i in range(nodes)] if ids == "words" else None)
    return path


def measure(edges_npy: Path, workdir: Path, repeats: int, kinds: tuple[str, ...] = ("integers",)) -> dict[str, dict]:
    texts = {ids: edge_file(edges_npy, ids) for ids in kinds}
    runs: dict[str, dict[str, list[float]]] = {ids: {key: [] for key in ("file_s", *STAGES)} for ids in kinds}
    memory_runs: list[float] = []
    for _ in range(repeats):
        for ids, text in texts.items():
            start = time.perf_counter()
            cli = subprocess.run([sys.executable, "-m", "mrvk", str(text), "-o", str(workdir / "communities.csv")],
                                 check=True, capture_output=True, text=True)
            runs[ids]["file_s"].append(time.perf_counter() - start)
            for line in cli.stderr.splitlines():
                if (match := re.match(r"(\w+) +([\d.]+) s", line)) and match[1] in STAGES:
                    runs[ids][match[1]].append(float(match[2]))
            memory = subprocess.run([sys.executable, "-c", IN_MEMORY, str(edges_npy)],
                                    check=True, capture_output=True, text=True)
            memory_runs.append(float(memory.stdout))
    edges = int(len(np.load(edges_npy, mmap_mode="r")))
    results = {}
    for ids, text in texts.items():
        result = {key: statistics.median(values) for key, values in runs[ids].items() if values}
        result.update(labels_s=statistics.median(memory_runs), runs=repeats, file_bytes=text.stat().st_size, edges=edges)
        results[ids] = result
    return results


def section(results: dict[str, dict]) -> str:
    first = next(iter(results.values()))
    lines = [
        f"### The command line: {first['edges']:,} edges from a text file",
        "",
        "| route | ids | MB | runs | end to end s | against in memory | target |",
        "| --- | --- | ---: | --- | --- | --- | --- |",
        f"| `mrvk.labels(edges)`, edges in memory | | | {first['runs'] * len(results)} | {first['labels_s']:.2f} | 1.00 | |",
    ]
    for ids, r in results.items():
        ratio = r["file_s"] / r["labels_s"]
        target = TARGET_RATIO[ids]
        lines.append(f"| `python -m mrvk FILE -o OUT`, whole process | {ids} | {r['file_bytes'] / 1e6:,.0f} | {r['runs']} "
                     f"| {r['file_s']:.2f} | {ratio:.2f} | ≤ {target} {'met' if ratio <= target else 'missed'} |")
    lines.append("")
    for ids, r in results.items():
        stages = ", ".join(f"{stage} {r[stage]:.2f} s" for stage in STAGES if stage in r)
        lines.append(f"Stages of the command line, {ids} (medians): {stages}.")
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nodes", type=float, default=1e6, help="the planted graph's node count (default: 1e6)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--words", action="store_true", help="also the same edges with words for ids")
    parser.add_argument("--graph-cache", type=Path, default=None, help="where the graph and its text file are kept")
    args = parser.parse_args(argv)
    spec = graphs.GraphSpec("pp", "planted", int(args.nodes), hubs=False)
    with tempfile.TemporaryDirectory(prefix="mrvk-bench-cli-") as tmp:
        folder = args.graph_cache or Path(tmp)
        edges_npy = folder / f"pp-{spec.nodes}.npy"
        if not edges_npy.exists():
            np.save(edges_npy, graphs.generate(spec)[0])
        kinds = ("integers", "words") if args.words else ("integers",)
        print(section(measure(edges_npy, Path(tmp), args.repeats, kinds)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
