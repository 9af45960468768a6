"""The one way into the engine: an edge array checked against the node
count, self-loops made visible, and the package's own build of the engine
(mrvk._native) run on the threads asked for, which returns the community
numbers as an array indexed by node: the labels, as mrvk.labels and every
module of the package call them (the core's community_numbers; inside the
core, "labels" are the working values, the node that names a community while
propagation runs)."""

import operator
import os
import sys
from collections.abc import Callable
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _native
from ._warnings import SelfLoopWarning, self_loop_message, warn

# Node ids are signed 32-bit in the engine, and n itself must fit.
MAX_NODES = 2**31 - 1


def checked_int(value: int, name: str, low: int = 0, high: int = MAX_NODES) -> int:
    """value as an int in [low, high]; a bool is refused, being a flag
    passed in the wrong place more often than a count."""
    try:
        if isinstance(value, bool):
            raise TypeError
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, got {type(value).__name__}") from None
    if not low <= value <= high:
        raise ValueError(f"{name} must be in [{low}, {high}], got {value}")
    return value


def checked_n(n: int | None) -> int | None:
    """The node count: n as an int in the engine's range, or None."""
    return None if n is None else checked_int(n, "n")


def checked_max_iter(max_iter: int) -> int:
    """The sweep cap: max_iter as an int in the engine's range."""
    return checked_int(max_iter, "max_iter")


def checked_threads(threads: int | None) -> int:
    """The thread count of the engine and the reader, by one rule: threads
    (an int of at least 1), at most the cores this process may use, which
    are also the default. Threads past the cores would only take turns on
    them, each with scratch memory of its own; the result is the same on
    any number. Each public function and the command line check the count
    they are given here, once; the layers below take it as checked."""
    cores = len(os.sched_getaffinity(0))
    if threads is None:
        return cores
    threads = checked_int(threads, "threads", low=-sys.maxsize - 1, high=sys.maxsize)
    if threads < 1:
        raise ValueError(f"threads must be at least 1, got {threads}")
    return min(threads, cores)


def edge_array(edges: ArrayLike, n: int | None) -> tuple[NDArray[np.int32], int]:
    """The edges as a C-contiguous (m, 2) int32 array, and the node count:
    n, or 1 + the largest node id when n is None."""
    n = checked_n(n)
    try:
        array = np.asarray(edges)
    except ValueError as error:  # ragged nesting
        raise ValueError(f"edges must be an (m, 2) array of node ids: {error}") from None
    if array.size == 0 and array.ndim <= 2:
        return np.empty((0, 2), dtype=np.int32), n or 0
    if array.ndim != 2 or array.shape[1] != 2:
        raise ValueError(f"edges must be an (m, 2) array of node ids, got shape {array.shape}{shape_advice(array.shape)}")
    if not np.issubdtype(array.dtype, np.integer):
        raise TypeError(
            f"edges must hold integer node ids, got dtype {array.dtype}; "
            "mrvk.community_table and mrvk.communities take ids of any kind"
        )
    if int(array.min()) < 0:
        raise ValueError(f"{_first_edge(array, array < 0)} has a negative node id")
    high = int(array.max())
    if n is None:
        if high >= MAX_NODES:
            raise ValueError(f"node id {high} is past the largest the engine takes ({MAX_NODES - 1})")
        n = high + 1
    elif high >= n:
        raise ValueError(f"n={n} is too small: {_first_edge(array, array >= n)} has a node id outside [0, {n})")
    return np.ascontiguousarray(array, dtype=np.int32), n


def shape_advice(shape: tuple[int, ...]) -> str:
    """What an array of this shape might have been meant as, for a message."""
    if len(shape) == 2 and shape[1] == 3 and shape[0] != 3:
        return ": weights in the third column? pass weight=True"
    if len(shape) == 2 and shape[0] == 2 and shape[1] != 2:
        return ": one edge a column? pass edges.T"
    if len(shape) == 2 and shape[0] == shape[1] > 2:
        return ": an adjacency matrix? pass it as a scipy sparse matrix, scipy.sparse.csr_array(matrix)"
    return ""


def _first_edge(array: NDArray[Any], bad: NDArray[np.bool_]) -> str:
    i = int(np.flatnonzero(bad.any(axis=1))[0])
    return f"edge {i} ({int(array[i, 0])}, {int(array[i, 1])})"


def self_loop_count(edges: NDArray[np.int32]) -> int:
    return int(np.count_nonzero(edges[:, 0] == edges[:, 1]))


def warn_of_self_loops(edges: NDArray[np.int32]) -> None:
    """A SelfLoopWarning naming how many there are, if any."""
    if loops := self_loop_count(edges):
        warn(f"{self_loop_message(loops)}; drop them first, or pass warn_self_loops=False", SelfLoopWarning)


def run(
    n: int,
    edges: NDArray[np.int32],
    max_iter: int,
    threads: int,
    warn_self_loops: bool,
    progress: Callable[[str, int, int], object] | None = None,
    weights: NDArray[np.float64] | None = None,
    merge: bool = False,
) -> NDArray[np.int32]:
    """The community number of every node of checked edges (see
    edge_array), after at most max_iter sweeps on `threads` threads (both
    checked by the caller, see checked_max_iter and checked_threads),
    indexed by node. `weights` are float64, one per edge in the order of the
    edges, checked where the user gave them (the package's
    mrvk._weights.weight_array, the reader for a file); each scales its
    edge's score, and None runs the unweighted engine, which weights all 1.0
    equal bit for bit. `merge` adds the stage that merges the engine's
    communities into larger ones. Ctrl-C stops the engine with
    KeyboardInterrupt."""
    assert threads >= 1, "checked by the caller"
    assert weights is None or (weights.dtype == np.float64 and weights.shape == (len(edges),)), "unchecked weights"
    if warn_self_loops:
        warn_of_self_loops(edges)
    return _native.cluster_edges(n, edges, max_iter, threads, progress, weights, checked_flag(merge, "merge"))


def checked_flag(value: bool, name: str) -> bool:
    """A yes/no option: True or False (numpy's bools too), nothing else."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, got {type(value).__name__}")
