"""Types of mrvk._native, the private engine of the package."""

from collections.abc import Callable, Sequence
from typing import Any

import numpy as np
from numpy.typing import NDArray

class ReadError(ValueError):
    delimiters: str

def read_edge_list(
    file: int | object,
    tell: Callable[[], int] | None,
    size: int,
    delimiter: str | None,
    comment: str,
    header: bool | None,
    weights: bool,
    threads: int,
    progress: Callable[[str, int, int], object] | None,
) -> tuple[NDArray[np.int32], NDArray[np.int64] | list[str], str | None, str, str, NDArray[np.float64] | None, bool]: ...
def read_edge_table(
    file: int | object,
    tell: Callable[[], int] | None,
    size: int,
    delimiter: str | None,
    comment: str,
    keys: Sequence[str],
    weights: bool,
    threads: int,
    progress: Callable[[str, int, int], object] | None,
) -> tuple[
    NDArray[np.int32],
    NDArray[np.int64] | list[str],
    list[str],
    NDArray[np.float64] | None,
    bool,
    list[str],
    NDArray[np.int64],
    NDArray[np.int32],
]: ...
def factorize_ids(ids: NDArray[np.int64], *, threads: int = 1) -> tuple[NDArray[np.int32], NDArray[np.int64]]: ...

def cluster_edges(
    n: int,
    edges: NDArray[np.int32],
    max_iter: int,
    threads: int,
    progress: Callable[[str, int, int], object] | None = None,
    weights: NDArray[np.float64] | None = None,
    merge: bool = False,
) -> NDArray[np.int32]: ...
def merge_numbers(
    n: int,
    edges: NDArray[np.int32],
    numbers: NDArray[np.int32],
    threads: int,
    weights: NDArray[np.float64] | None = None,
    resolution: float = 1.0,
    own_share: float = 0.2,
    levels: int = 6,
    node_passes: int = 3,
    later_share: float = 0.05,
) -> NDArray[np.int32]: ...
def format_rows(
    ids: NDArray[Any],
    communities: NDArray[np.int32],
    separator: str,
    start: int,
    stop: int,
    prefixes: NDArray[np.object_] | None = None,
) -> bytes: ...
def format_lines(
    ids: NDArray[Any], members: NDArray[np.int64], ends: NDArray[np.bool_], start: int, stop: int
) -> bytes: ...
def cluster_batch(
    edges: NDArray[np.int32],
    offsets: NDArray[np.int64],
    node_counts: NDArray[np.int32],
    max_iter: int,
    threads: int,
    progress: Callable[[str, int, int], object] | None = None,
    keys: Sequence[object] | None = None,
    weights: NDArray[np.float64] | None = None,
    merge: bool = False,
) -> NDArray[np.int32]: ...
def factorize_batch(
    first: NDArray[np.int32] | NDArray[np.int64],
    second: NDArray[np.int32] | NDArray[np.int64],
    offsets: NDArray[np.int64],
    *,
    threads: int = 1,
) -> tuple[NDArray[np.int32], NDArray[np.int32], NDArray[np.int64]]: ...
