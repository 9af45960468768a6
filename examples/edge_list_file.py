"""Clusters the graph of an edge-list file and writes a node,community CSV.

The file holds one edge a line: two node ids separated by spaces or tabs. An
id is any text without whitespace or '#' (numbers, names); further columns
such as weights are ignored, '#' starts a comment, and blank lines are
skipped. Nodes are numbered in the order they first appear, and the CSV lists
them in that order under a `node,community` header.

    python examples/edge_list_file.py GRAPH [CSV]    # the CSV to stdout without CSV

This is the plain-Python way, a line at a time; `python -m mrvk GRAPH` does
the same with a columnar reader (and takes commas and .gz files too).
"""

import argparse
import csv
import sys
from pathlib import Path
from typing import TextIO

import numpy as np
from numpy.typing import NDArray

import mrvk


def read_edge_list(path: Path) -> tuple[list[str], list[tuple[int, int]]]:
    """The node ids in order of first appearance, and the edges as pairs of
    positions in that list."""
    index: dict[str, int] = {}
    edges = []
    with path.open(encoding="utf-8") as lines:
        for number, line in enumerate(lines, start=1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) < 2:
                raise ValueError(f"{path}, line {number}: expected two node ids, got {line.strip()!r}")
            u, v = (index.setdefault(node, len(index)) for node in fields[:2])
            edges.append((u, v))
    return list(index), edges


def write_communities(nodes: list[str], communities: NDArray[np.int32], out: TextIO) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["node", "community"])
    writer.writerows((node, communities[i]) for i, node in enumerate(nodes))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("graph", type=Path, help="the edge-list file")
    parser.add_argument("csv", nargs="?", type=Path, help="where to write the CSV (default: stdout)")
    args = parser.parse_args()
    try:
        nodes, edges = read_edge_list(args.graph)
    except (OSError, ValueError) as error:
        parser.error(str(error))
    communities = mrvk.labels(edges, len(nodes))
    if args.csv is None:
        write_communities(nodes, communities, sys.stdout)
    else:
        with args.csv.open("w", encoding="utf-8", newline="") as out:
            write_communities(nodes, communities, out)


if __name__ == "__main__":
    main()
