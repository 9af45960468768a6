"""The one way into the engine: an edge array checked against the node
count, its weights (if any) checked against the edges, self-loops made
visible, and the package's own build of the engine (mrvk._native) run on the
threads asked for, which returns the community numbers as an array indexed
by node (what mrvk.labels returns; "labels" are the engine's working values,
the node index that names a community while propagation runs)."""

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


# Threads past the cores only take turns on them; the cap keeps a mistyped
# count from starting a thread per slice of work.
MAX_THREADS = 1024


def checked_threads(threads: int | None) -> int:
    """The thread count of the engine and the reader: threads (an int of at
    least 1, at most MAX_THREADS used), or the cores this process may use.
    Every thread count of the package and the command line is checked here."""
    if threads is None:
        return len(os.sched_getaffinity(0))
    threads = checked_int(threads, "threads", low=-sys.maxsize - 1, high=sys.maxsize)
    if threads < 1:
        raise ValueError(f"threads must be at least 1, got {threads}")
    return min(threads, MAX_THREADS)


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


def weight_array(
    weights: ArrayLike, edge_count: int, edge_name: Callable[[int], str] = "edge {}".format
) -> NDArray[np.float64]:
    """The weights as a C-contiguous, aligned float64 array of one weight
    per edge, every one finite and greater than 0; else TypeError (not
    numbers) or ValueError naming the first bad weight by its edge,
    edge_name(i) (the caller may name it in the user's ids)."""
    try:
        array = np.asarray(weights)
    except ValueError as error:  # ragged nesting
        raise ValueError(f"weights must be a 1-D array of numbers, one per edge: {error}") from None
    if array.dtype == np.object_:
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError):
            i, value = next((i, w) for i, w in enumerate(array.ravel()) if not _is_number(w))
            raise TypeError(f"{edge_name(i)} has weight {value!r}; weights must be numbers") from None
    elif array.dtype.kind in "US" and array.size:  # text, such as a column read from a file unconverted
        raise TypeError(f"{edge_name(0)} has weight {array.ravel()[0].item()!r}; weights must be numbers")
    elif array.dtype == np.bool_ or not np.issubdtype(array.dtype, np.number) or np.iscomplexobj(array):
        raise TypeError(f"weights must be real numbers, got dtype {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"weights must be a 1-D array, one weight per edge, got shape {array.shape}")
    if len(array) != edge_count:
        raise ValueError(f"weights hold {len(array)} values for {edge_count} edges; give one weight per edge")
    array = np.require(array, dtype=np.float64, requirements=["C", "A"])
    # Two reductions decide the common case; NaN fails the first comparison.
    if edge_count and not (array.min() > 0 and array.max() <= np.finfo(np.float64).max):
        i = int(np.flatnonzero(~((array > 0) & (array <= np.finfo(np.float64).max)))[0])
        raise ValueError(f"{edge_name(i)} has weight {float(array[i])!r}; weights must be finite and greater than 0")
    return array


def _is_number(value: Any) -> bool:
    try:
        float(value)
    except (TypeError, ValueError):
        return False
    return True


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
    threads: int | None,
    warn_self_loops: bool,
    progress: Callable[[str, int, int], object] | None = None,
    weights: ArrayLike | None = None,
    merge: bool = False,
) -> NDArray[np.int32]:
    """The community number of every node of checked edges (see
    edge_array), after at most max_iter sweeps (checked by the caller, see
    checked_max_iter), indexed by node. `weights`, one per edge in the order
    of the edges, are checked here (see weight_array); each scales its
    edge's score, and None runs the unweighted engine, which weights all 1.0
    equal bit for bit. `merge` adds the stage that merges the engine's
    communities into larger ones. Ctrl-C stops the engine with
    KeyboardInterrupt."""
    threads = checked_threads(threads)
    if weights is not None:
        weights = weight_array(weights, len(edges))
    if warn_self_loops:
        warn_of_self_loops(edges)
    return _native.cluster_edges(n, edges, max_iter, threads, progress, weights, checked_flag(merge, "merge"))


def checked_flag(value: bool, name: str) -> bool:
    """A yes/no option: True or False (numpy's bools too), nothing else."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, got {type(value).__name__}")
