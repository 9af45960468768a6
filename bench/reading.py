"""Reading an edge-list file into node numbers, side by side: mrvk's reader
and the CSV readers of pyarrow and polars (each followed by mrvk's
factorize_ids, so that the rows differ only in the reader). Each run is a process of its own, the readers
taking turns; the table gives the median time of the read (imports excluded)
and the peak memory of the process.

The file is a planted graph written as public collections write theirs: three
'#' lines, then tab-separated integer ids; with --words, the same graph with
ids as words. pyarrow and polars are not requirements of the project: run
this with an interpreter that has them (and mrvk) to see their rows.

    python bench/reading.py --nodes 1e6 --repeats 5 --threads 8 --words
    python bench/reading.py --nodes 1e6,1e7 --readers mrvk --repeats 3   # and 10^8 edges, 1.6 GB
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
from graphs import GraphSpec, generate, write_edge_text  # noqa: E402
from workers import _status_kib  # noqa: E402

READERS = ("mrvk", "mrvk-1", "pyarrow", "polars")


def write_graph(path: Path, nodes: int, words: bool) -> None:
    """The planted graph of `nodes` nodes (average degree 20) as a file."""
    edges, _ = generate(GraphSpec(path.name, path.name, nodes, hubs=False))
    write_edge_text(path, edges, "planted partition", nodes, [_word(i) for i in range(nodes)] if words else None)


def _word(i: int) -> str:
    letters = "abcdefghijklmnopqrstuvwxyz"
    i += 26 * 27  # three letters at least
    word = ""
    while i:
        word = letters[i % 26] + word
        i //= 26
    return word


def read(reader: str, path: str, threads: int) -> tuple[np.ndarray, np.ndarray]:
    """(codes, nodes) of the file by one reader."""
    import mrvk
    from mrvk import _native

    if reader in ("mrvk", "mrvk-1"):
        edges = mrvk.read_edge_list(path, threads=1 if reader == "mrvk-1" else threads)
        return edges.codes, edges.nodes
    if reader == "pyarrow":
        import pyarrow.csv as csv

        table = csv.read_csv(
            path,
            read_options=csv.ReadOptions(skip_rows=3, autogenerate_column_names=True, use_threads=True),
            parse_options=csv.ParseOptions(delimiter="\t"),
        )
        columns = [table.column(k).to_numpy() for k in (0, 1)]
    elif reader == "polars":
        import polars

        frame = polars.read_csv(path, separator="\t", skip_rows=3, has_header=False)  # its own thread pool
        columns = [frame[:, k].to_numpy() for k in (0, 1)]
    else:
        raise ValueError(reader)
    return _native.factorize_ids(np.ascontiguousarray(np.stack(columns, axis=1), dtype=np.int64), threads=threads)


def run_one(reader: str, path: str, threads: int) -> None:
    """Prints one run's figures as JSON (the child process's part)."""
    import mrvk  # noqa: F401  imports are not timed

    if reader == "pyarrow":
        import pyarrow.csv  # noqa: F401
    if reader == "polars":
        import polars  # noqa: F401
    start = time.perf_counter()
    codes, nodes = read(reader, path, threads)
    seconds = time.perf_counter() - start
    # VmHWM, not ru_maxrss: Linux carries ru_maxrss over from the parent
    # across exec, so a large parent would show as every child's peak.
    peak = _status_kib("VmHWM") / 1024
    print(json.dumps({"seconds": seconds, "peak_mb": peak, "edges": len(codes), "nodes": len(nodes)}))


def available(reader: str) -> bool:
    """pyarrow and polars when they import; the others always."""
    if reader not in ("pyarrow", "polars"):
        return True
    try:
        __import__(reader)
    except ImportError:
        return False
    return True


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", default="1e6", help="nodes of each planted graph, comma-separated (edges: 10 times as many)")
    parser.add_argument("--cache", type=Path, default=Path("/tmp/mrvk-reading"), help="where the files are kept")
    parser.add_argument("--readers", default=",".join(READERS), help=f"among {', '.join(READERS)}")
    parser.add_argument("--words", action="store_true", help="also the same graph with words for ids (mrvk only)")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--run", nargs=3, metavar=("READER", "PATH", "THREADS"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        run_one(args.run[0], args.run[1], int(args.run[2]))
        return

    sizes = [int(float(n)) for n in args.nodes.split(",")]
    args.cache.mkdir(parents=True, exist_ok=True)
    files: dict[tuple[int, str], Path] = {}
    for nodes in sizes:
        files[(nodes, "int")] = args.cache / f"planted-{nodes}.txt"
        if args.words:
            files[(nodes, "words")] = args.cache / f"planted-{nodes}-words.txt"
    for (nodes, kind), path in files.items():
        if not path.exists():
            print(f"writing {path}", file=sys.stderr)
            write_graph(path, nodes, words=kind == "words")
    readers = [r for r in args.readers.split(",") if available(r)]
    runs = [(reader, file) for file in files for reader in readers if file[1] == "int" or reader.startswith("mrvk")]
    figures: dict[tuple[str, tuple[int, str]], list[dict]] = {run: [] for run in runs}
    for _ in range(args.repeats):  # the readers take turns, so that a busy spell hits them alike
        for reader, file in runs:
            command = [sys.executable, __file__, "--run", reader, str(files[file]), str(args.threads)]
            result = subprocess.run(command, capture_output=True, text=True, check=True)
            figures[(reader, file)].append(json.loads(result.stdout))

    print(f"\n{args.threads} threads for the readers that take threads, median of {args.repeats} runs\n")
    print("| file | MB | reader | ids | threads | read s (median) | min | max | ns per edge | peak MB | edges | nodes |")
    print("| --- | ---: | --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for (reader, file), runs_of in figures.items():
        seconds = [f["seconds"] for f in runs_of]
        median = statistics.median(seconds)
        edges = runs_of[0]["edges"]
        threads = 1 if reader == "mrvk-1" else args.threads
        path = files[file]
        print(
            f"| {path.name} | {path.stat().st_size / 1e6:.0f} | {reader} | {file[1]} | {threads} | {median:.3f} "
            f"| {min(seconds):.3f} | {max(seconds):.3f} | {1e9 * median / edges:.1f} "
            f"| {max(f['peak_mb'] for f in runs_of):.0f} | {edges} | {runs_of[0]['nodes']} |"
        )

if __name__ == "__main__":
    main()
