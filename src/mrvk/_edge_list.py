"""Edges between nodes that have ids of their own."""

from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray


@dataclass(frozen=True, eq=False)
class EdgeList:
    """Edges between nodes with ids of their own, the nodes numbered from 0
    in order of first appearance (row by row, first column first).

    `codes[i]` is edge i as a pair of node numbers; `nodes[k]` is the id of
    node number k: an int64 array when every id is an integer, else an object
    array of strings. `header` is the first line of the file when it was
    skipped as a header, else None. `weights[i]` is edge i's weight when the
    file's weights were read (`read_edge_list(path, weight=True)`), else
    `weights` is None. `mrvk.read_edge_list` returns one, and every function
    of the package takes one as it is (its weights with `weight=True`).
    """

    codes: NDArray[np.int32]
    nodes: NDArray[Any]
    header: str | None = None
    weights: NDArray[np.float64] | None = None
