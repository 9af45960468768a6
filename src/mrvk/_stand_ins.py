"""What the command line calls, over the reader and the engine calls the
package has now: the edge-list file through pandas, one thread, and the
engine's two calls. The options this reader does not have are refused."""

from collections.abc import Callable
from pathlib import Path

import numpy as np
from numpy.typing import NDArray

from . import _engine
from ._edge_file import Edge_File_Error, read_edge_file
from ._edge_list import EdgeList

EdgeFileError = Edge_File_Error

Progress = Callable[[str, int, int], None] | None


def read_edge_list(
    source: str,
    *,
    delimiter: str | None = None,
    comment: str | None = None,
    header: bool | None = None,
    threads: int | None = None,
    progress: Progress = None,
) -> EdgeList:
    del threads, progress
    for option, value in (("--delimiter", delimiter), ("--comment", comment), ("--header", header)):
        if value is not None:
            raise EdgeFileError(f"{source}: this reader has no {option}")
    if source == "-":
        raise EdgeFileError("-: this reader reads named files only")
    nodes, codes = read_edge_file(Path(source))
    return EdgeList(codes, nodes)


def cluster_edges(n: int, edges: NDArray[np.int32], max_iter: int, threads: int | None,
                  progress: Progress) -> NDArray[np.int32]:
    del threads
    if progress is not None:
        progress("construction", 0, len(edges))
    graph = _engine.build(n, edges, warn_self_loops=False)
    if progress is not None:
        progress("seed_forest", 0, n)
    return _engine.cluster(graph, n, max_iter)
