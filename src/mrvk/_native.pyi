"""Types of mrvk._native, the private engine of the package."""

from collections.abc import Callable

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
    threads: int,
    progress: Callable[[str, int, int], object] | None,
) -> tuple[NDArray[np.int32], NDArray[np.int64] | list[str], str | None, str, str]: ...
def factorize_ids(ids: NDArray[np.int64], *, threads: int = 1) -> tuple[NDArray[np.int32], NDArray[np.int64]]: ...

def cluster_edges(
    n: int,
    edges: NDArray[np.int32],
    max_iter: int,
    threads: int,
    progress: Callable[[str, int, int], object] | None = None,
) -> NDArray[np.int32]: ...
