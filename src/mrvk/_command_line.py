"""python -m mrvk EDGES [-o OUT.csv] [--max-iter N] [--quiet]"""

import argparse
import os
import sys
import time
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from pathlib import Path

import numpy as np

from . import _engine
from ._edge_file import read_edge_file, write_communities
from ._reading import EdgeFileError

DESCRIPTION = """\
Finds the communities of the graph in an edge-list file and writes a
node,community CSV, one row per node in order of first appearance.

The file holds one edge a line: two node ids (any text) separated by
whitespace, or by commas when the first edge line has one. Further columns
are ignored, '#' starts a comment, blank lines are skipped, and a name ending
in .gz is read through gzip. Needs pandas (pip install 'mrvk-core[cli]').

On stderr, a line per stage (read, build, cluster, write) with its time;
--quiet silences them. A file that cannot be read as an edge list stops the
run with one line naming the file and the line, and exit status 2.
"""


class Stages:
    """Times each stage and reports it on stderr unless quiet."""

    def __init__(self, quiet: bool) -> None:
        self.quiet = quiet

    @contextmanager
    def stage(self, name: str) -> Iterator[list[str]]:
        """A block whose time is reported with what it appends to the list."""
        facts: list[str] = []
        start = time.perf_counter()
        yield facts
        self.report(name, time.perf_counter() - start, facts)

    def report(self, name: str, seconds: float, facts: Sequence[str] = ()) -> None:
        if not self.quiet:
            print(f"{name:<8}{seconds:8.3f} s  {', '.join(facts)}".rstrip(), file=sys.stderr)


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m mrvk", description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("edges", type=Path, metavar="EDGES", help="the edge-list file")
    parser.add_argument("-o", "--output", type=Path, metavar="OUT.csv", help="where to write the CSV (default: stdout)")
    parser.add_argument("--max-iter", type=int, default=50, metavar="N", help="at most N propagation sweeps (default: 50)")
    parser.add_argument("--quiet", action="store_true", help="no stage lines on stderr")
    args = parser.parse_args(argv)

    def fail(message: str) -> int:
        print(f"{parser.prog}: error: {message}", file=sys.stderr)
        return 2

    stages = Stages(args.quiet)
    try:
        with stages.stage("read") as facts:
            names, edges = read_edge_file(args.edges)
            facts += [str(args.edges), f"{len(edges)} edges", f"{len(names)} nodes"]
    except EdgeFileError as error:
        return fail(str(error))
    except ImportError as error:  # pandas is missing: not the file's fault
        print(f"{parser.prog}: error: {error}", file=sys.stderr)
        return 1
    loops = int(np.count_nonzero(edges[:, 0] == edges[:, 1]))
    if loops and not args.quiet:
        print(f"{parser.prog}: warning: {_engine.self_loop_message(loops)}", file=sys.stderr)
    # The engine builds and clusters in one call; its first report of a phase
    # past construction splits the time between the two stages.
    clustering_from: list[float] = []

    def note_phase(phase: str, done: int, total: int) -> None:
        if phase != "construction" and not clustering_from:
            clustering_from.append(time.perf_counter())

    start = time.perf_counter()
    labels = _engine.run(len(names), edges, args.max_iter, None, warn_self_loops=False, progress=note_phase)
    end = time.perf_counter()
    split = clustering_from[0] if clustering_from else end
    stages.report("build", split - start)
    stages.report("cluster", end - split, [f"{int(labels.max(initial=-1)) + 1} communities"])
    with stages.stage("write") as facts:
        if args.output is None:
            try:
                write_communities(names, labels, sys.stdout)
                sys.stdout.flush()
            except BrokenPipeError:
                # The reader stopped early (`| head`): end quietly, as other
                # filters do. stdout goes to devnull so that the interpreter's
                # own flush at exit does not fail on the closed pipe again.
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
                return 1
            facts.append("stdout")
        else:
            try:
                with args.output.open("w", encoding="utf-8", newline="") as out:
                    write_communities(names, labels, out)
            except OSError as error:
                return fail(f"{args.output}: cannot write: {error.strerror or error}")
            facts.append(str(args.output))
    return 0
