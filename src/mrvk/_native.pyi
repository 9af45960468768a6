from collections.abc import Callable

import numpy as np
from numpy.typing import NDArray

def cluster_edges(
    n: int,
    edges: NDArray[np.int32],
    max_iter: int,
    threads: int,
    progress: Callable[[str, int, int], object] | None = None,
) -> NDArray[np.int32]: ...
