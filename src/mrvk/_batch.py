"""Many graphs in one call: an edge table with a graph-key column, every
graph clustered as it would be alone, all in one run of the engine.

Graphs come out in order of first appearance of their key; rows whose key is
missing (None, NaN, NA) belong to no graph and are dropped, as pandas'
groupby drops them. Within a graph, nodes are numbered in order of first
appearance in that graph's rows, in their order in the table."""

from collections.abc import Callable, Hashable
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from . import _engine
from . import _native as native
from ._ids import edge_list
from ._optional import require

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs


def no_weights_with_by(weight: object, user: str) -> None:
    """Refuses weights for a batch of graphs, which the batch call does not
    read."""
    if weight is not None:
        raise ValueError(f"{user}: weight= cannot be combined with by=: cluster weighted graphs one at a time")


@dataclass(frozen=True)
class Batch:
    """Every graph's nodes and communities, graph after graph: graph g (key
    `keys[g]`) has `node_counts[g]` nodes, the next ones of `nodes` (their
    ids) and `labels` (their communities, numbered within the graph)."""

    keys: Any  # the graph keys in order of first appearance (a pandas Index)
    node_counts: NDArray[np.int32]
    nodes: NDArray[Any]
    labels: NDArray[np.int32]


def cluster_groups(
    frame: Any,
    by: Hashable,
    max_iter: int,
    threads: int | None,
    warn_self_loops: bool,
    user: str,
    progress: Callable[[str, int, int], object] | None = None,
    keyed_by_index: bool = False,
    merge: bool = False,
) -> Batch:
    """Clusters each graph of an edge frame: `by` names its graph-key column,
    its two other columns are the ends of each edge; or, `keyed_by_index`,
    its index is the graph key (named `by`) and its two columns the ends,
    read as they are rather than copied into a column first.

    Time: linear in the edges (a stable sort of the graph keys unless the
    rows come graph after graph, each graph's ids numbered on the threads,
    ids other than integers numbered once in Python first), then one engine
    run for the batch."""
    pandas = require("pandas", extra="cli", user=user)
    max_iter = _engine.checked_max_iter(max_iter)
    merge = _engine.checked_flag(merge, "merge")
    if not isinstance(frame, pandas.DataFrame):
        raise TypeError(f"{user} takes a pandas frame with by=, got {type(frame).__name__}")
    if keyed_by_index:
        key, ends = frame.index, frame
    elif by not in frame.columns:
        raise ValueError(f"{user}: by={by!r} is not a column of the frame ({', '.join(map(str, frame.columns))})")
    else:
        key, ends = frame[by], frame.drop(columns=[by])
    if ends.shape[1] != 2:
        raise ValueError(
            f"{user} with by={by!r} takes a frame of three columns, the graph key and the ends of each edge, "
            f"got {frame.shape[1]} ({', '.join(map(str, frame.columns))}): select them, as "
            f"frame[[{by!r}, 'source', 'target']]; weights are not used"
        )
    rows = None  # the rows kept, when some are dropped
    if (runs := _runs_of_keys(key, pandas)) is not None:
        keys, lengths = runs
        group = None  # rows graph after graph already
    else:
        group, keys = pandas.factorize(key, sort=False, use_na_sentinel=True)
        if not (kept := group >= 0).all():
            rows = np.flatnonzero(kept)
            ends, group = ends.iloc[rows], group[rows]
    if not all(map(_is_plain_int, ends.dtypes)) and (missing := ends.isna().to_numpy().any(axis=1)).any():
        kept_row = int(np.flatnonzero(missing)[0])
        row = kept_row if rows is None else int(rows[kept_row])
        graph = group[kept_row] if group is not None else np.searchsorted(np.cumsum(lengths), kept_row, side="right")
        raise ValueError(
            f"{user}: row {row} of the frame (index {frame.index[row : row + 1].tolist()[0]!r}), in graph "
            f"{keys[graph : graph + 1].tolist()[0]!r}, lacks a node id"
        )
    threads = _engine.checked_threads(threads)
    first, second, names = _ids_of(ends, user)
    if group is not None:
        if (group[1:] < group[:-1]).any():  # rows not yet graph after graph
            order = np.argsort(group, kind="stable")
            group, first, second = group[order], first[order], second[order]
        lengths = np.bincount(group, minlength=len(keys))
    offsets = np.concatenate(([0], np.cumsum(lengths, dtype=np.int64)))
    codes, node_counts, values = native.factorize_batch(first, second, offsets, threads=threads)
    if warn_self_loops:
        _engine.warn_of_self_loops(codes)
    labels = native.cluster_batch(codes, offsets, node_counts, max_iter, threads, progress, keys=list(keys),
                                  merge=merge)
    return Batch(keys, node_counts, values if names is None else names[values], labels)


def _is_plain_int(dtype: Any) -> bool:
    """Whether a column of this dtype holds integers and cannot hold a
    missing value (numpy's integers, not pandas' nullable ones)."""
    return isinstance(dtype, np.dtype) and dtype.kind in "iu"


def _runs_of_keys(key: "pd.Series | pd.Index", pandas: Any) -> tuple[Any, NDArray[np.int64]] | None:
    """(keys, rows of each) when integer graph keys come graph after graph,
    each graph one run of rows, as a frame sorted or partitioned by graph
    holds them: what factorizing would find, for a comparison of neighbours
    rather than a hash of every row. None otherwise."""
    if len(key) == 0 or not _is_plain_int(key.dtype):
        return None
    values = key.to_numpy()
    starts = np.concatenate(([0], np.flatnonzero(values[1:] != values[:-1]) + 1))
    run_keys = values[starts]
    if len(np.unique(run_keys)) != len(run_keys):  # a graph in several runs
        return None
    return pandas.Index(run_keys), np.diff(np.append(starts, len(values)))


Ids = NDArray[np.int32] | NDArray[np.int64]


def _ids_of(ends: "pd.DataFrame", user: str) -> tuple[Ids, Ids, NDArray[Any] | None]:
    """The ids at the first and the second end of each edge, as int32 (both
    ends int32 already, read in place) or int64, each graph's to be
    numbered on its own: signed integer ids as they are (and None), any
    other ids numbered once for the whole frame, as a table of one graph
    numbers them, so that ids are equal as they would be alone (and the id
    of each number)."""
    a, b = (ends.iloc[:, j].to_numpy() for j in (0, 1))
    if a.dtype == np.int32 and b.dtype == np.int32:
        return a, b, None
    if a.dtype.kind == "i" and b.dtype.kind == "i":
        return a.astype(np.int64, copy=False), b.astype(np.int64, copy=False), None
    table = edge_list(ends, user)
    return table.codes[:, 0].astype(np.int64), table.codes[:, 1].astype(np.int64), table.nodes


def batch_table(frame: Any, by: Hashable, max_iter: int, threads: int | None, warn_self_loops: bool,
                user: str, progress: Callable[[str, int, int], object] | None = None,
                keyed_by_index: bool = False, merge: bool = False) -> "pd.DataFrame":
    """A (by, node, community) frame of every graph's nodes, graph after
    graph, each graph's nodes in its own order of first appearance."""
    import pandas

    batch = cluster_groups(frame, by, max_iter, threads, warn_self_loops, user, progress, keyed_by_index, merge)
    return pandas.DataFrame({by: batch.keys.repeat(batch.node_counts), "node": batch.nodes, "community": batch.labels})


def batch_communities(frame: Any, by: Hashable, max_iter: int, threads: int | None, warn_self_loops: bool,
                      user: str, merge: bool = False) -> dict[Any, list[set[Any]]]:
    """Graph key -> that graph's communities as sets of its nodes, in
    community-number order; keys in order of first appearance."""
    batch = cluster_groups(frame, by, max_iter, threads, warn_self_loops, user, merge=merge)
    result: dict[Any, list[set[Any]]] = {}
    if len(batch.keys) == 0:
        return result
    ends = np.cumsum(batch.node_counts)[:-1]
    for key, nodes, labels in zip(batch.keys.tolist(), np.split(batch.nodes, ends), np.split(batch.labels, ends),
                                  strict=True):
        groups: list[set[Any]] = [set() for _ in range(int(labels.max()) + 1)]
        for node, label in zip(nodes.tolist(), labels.tolist(), strict=True):
            groups[label].add(node)
        result[key] = groups
    return result
