"""The command line's route against the in-memory one, on the same edges.

    python bench/command_line.py [--nodes 1e6] [--repeats 3] [--graph-cache DIR]

File route: `python -m mrvk FILE -o OUT`, timed as a whole process, on the
edges written as a public collection writes them (three `#` header lines,
tab-separated integer ids); its own stage lines give read, build, cluster
and write. In-memory route: `mrvk.labels(edges)` in a process that has
loaded the same edges, the call alone timed. The two alternate, run by run,
and the medians are reported. compare.py runs it on its graph of 10^6 nodes.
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

TARGET_RATIO = 1.5  # end to end through the file against mrvk.labels in memory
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


def edge_file(edges_npy: Path) -> Path:
    """The edges of the .npy beside it as a text file, written once."""
    path = edges_npy.with_suffix(".tsv")
    if not path.exists():
        edges = np.load(edges_npy)
        graphs.write_edge_text(path, edges, edges_npy.stem, int(edges.max()) + 1)
    return path


def measure(edges_npy: Path, workdir: Path, repeats: int) -> dict:
    text = edge_file(edges_npy)
    runs: dict[str, list[float]] = {key: [] for key in ("file_s", "labels_s", *STAGES)}
    for _ in range(repeats):
        start = time.perf_counter()
        cli = subprocess.run([sys.executable, "-m", "mrvk", str(text), "-o", str(workdir / "communities.csv")],
                             check=True, capture_output=True, text=True)
        runs["file_s"].append(time.perf_counter() - start)
        for line in cli.stderr.splitlines():
            if (match := re.match(r"(\w+) +([\d.]+) s", line)) and match[1] in STAGES:
                runs[match[1]].append(float(match[2]))
        memory = subprocess.run([sys.executable, "-c", IN_MEMORY, str(edges_npy)],
                                check=True, capture_output=True, text=True)
        runs["labels_s"].append(float(memory.stdout))
    result = {key: statistics.median(values) for key, values in runs.items() if values}
    result.update(runs=repeats, file_bytes=text.stat().st_size, edges=int(len(np.load(edges_npy, mmap_mode="r"))))
    return result


def section(r: dict) -> str:
    ratio = r["file_s"] / r["labels_s"]
    stages = ", ".join(f"{stage} {r[stage]:.2f} s" for stage in STAGES if stage in r)
    return "\n".join([
        f"### The command line: {r['edges']:,} edges from a {r['file_bytes'] / 1e6:,.0f} MB text file",
        "",
        "| route | runs | end to end s | against in memory | target |",
        "| --- | --- | --- | --- | --- |",
        f"| `mrvk.labels(edges)`, edges in memory | {r['runs']} | {r['labels_s']:.2f} | 1.00 | |",
        f"| `python -m mrvk FILE -o OUT`, whole process | {r['runs']} | {r['file_s']:.2f} | {ratio:.2f} "
        f"| ≤ {TARGET_RATIO} {'met' if ratio <= TARGET_RATIO else 'missed'} |",
        "",
        f"Stages of the command line (medians): {stages}.",
    ])


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nodes", type=float, default=1e6, help="the planted graph's node count (default: 1e6)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--graph-cache", type=Path, default=None, help="where the graph and its text file are kept")
    args = parser.parse_args(argv)
    spec = graphs.GraphSpec("pp", "planted", int(args.nodes), hubs=False)
    with tempfile.TemporaryDirectory(prefix="mrvk-bench-cli-") as tmp:
        folder = args.graph_cache or Path(tmp)
        edges_npy = folder / f"pp-{spec.nodes}.npy"
        if not edges_npy.exists():
            np.save(edges_npy, graphs.generate(spec)[0])
        print(section(measure(edges_npy, Path(tmp), args.repeats)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
