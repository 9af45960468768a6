"""The reader the command line calls, over the one the package has now: the
edge-list file through pandas, on one thread. The options this reader does
not have are refused."""

from collections.abc import Callable
from pathlib import Path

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
