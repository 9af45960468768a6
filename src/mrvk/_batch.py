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
from ._ids import edge_list, factorize_ids
from ._optional import require

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs


@dataclass(frozen=True)
class Batch:
    """Every graph's nodes and communities, graph after graph: node k belongs
    to graph `graph[k]` (an index into `keys`), has id `nodes[k]` and
    community `labels[k]`, numbered within its graph."""

    keys: Any  # the graph keys in order of first appearance (a pandas Index or array)
    graph: NDArray[np.intp]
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
) -> Batch:
    """Clusters each graph of an edge frame: `by` names its graph-key column,
    its two other columns are the ends of each edge.

    Time: linear in the edges (one stable sort of the graph keys, two
    numberings of ids in a hash table), then one engine run for the batch."""
    pandas = require("pandas", extra="cli", user=user)
    max_iter = _engine.checked_max_iter(max_iter)
    if not isinstance(frame, pandas.DataFrame):
        raise TypeError(f"{user} takes a pandas frame with by=, got {type(frame).__name__}")
    if by not in frame.columns:
        raise ValueError(f"{user}: by={by!r} is not a column of the frame ({', '.join(map(str, frame.columns))})")
    ends = frame.drop(columns=[by])
    if ends.shape[1] != 2:
        raise ValueError(
            f"{user} with by={by!r} takes a frame of three columns, the graph key and the ends of each edge, "
            f"got {frame.shape[1]} ({', '.join(map(str, frame.columns))}): select them, as "
            f"frame[[{by!r}, 'source', 'target']]; weights are not used"
        )
    group, keys = pandas.factorize(frame[by], sort=False, use_na_sentinel=True)
    if (kept := group >= 0).all():
        rows = np.arange(len(frame))
    else:
        rows = np.flatnonzero(kept)
        ends, group = ends.iloc[rows], group[rows]
    if (missing := ends.isna().to_numpy().any(axis=1)).any():
        row = int(rows[np.flatnonzero(missing)[0]])
        raise ValueError(
            f"{user}: row {row} of the frame (index {frame.index[row : row + 1].tolist()[0]!r}), in graph "
            f"{keys[group[np.flatnonzero(missing)[0]]]!r}, lacks a node id"
        )
    # Ids numbered once for the whole table, so that every graph's ids are
    # equal as they would be alone; then (graph, id) pairs numbered over the
    # rows grouped by graph, in their own order: each graph's nodes get a run
    # of numbers in its own order of first appearance.
    table = edge_list(ends, user)
    codes = table.codes
    if (group[1:] < group[:-1]).any():  # rows not yet graph after graph
        order = np.argsort(group, kind="stable")
        group, codes = group[order], codes[order]
    group = group.astype(np.int64)
    id_count = max(len(table.nodes), 1)
    pairs, pair_ids = factorize_ids(group[:, None] * id_count + codes)
    graph = pair_ids // id_count
    node_counts = np.bincount(graph, minlength=len(keys)).astype(np.int32)
    first_node = np.concatenate(([0], np.cumsum(node_counts[:-1], dtype=np.int64)))
    codes = (pairs - first_node[group][:, None]).astype(np.int32)
    offsets = np.concatenate(([0], np.cumsum(np.bincount(group, minlength=len(keys)), dtype=np.int64)))
    if warn_self_loops:
        _engine.warn_of_self_loops(codes)
    labels = native.cluster_batch(codes, offsets, node_counts, max_iter, _engine.checked_threads(threads),
                                  progress, keys=list(keys))
    return Batch(keys, graph.astype(np.intp), table.nodes[pair_ids % id_count], labels)


def batch_table(frame: Any, by: Hashable, max_iter: int, threads: int | None, warn_self_loops: bool,
                user: str, progress: Callable[[str, int, int], object] | None = None) -> "pd.DataFrame":
    """A (by, node, community) frame of every graph's nodes, graph after
    graph, each graph's nodes in its own order of first appearance."""
    import pandas

    batch = cluster_groups(frame, by, max_iter, threads, warn_self_loops, user, progress)
    return pandas.DataFrame({by: batch.keys.take(batch.graph), "node": batch.nodes, "community": batch.labels})


def batch_communities(frame: Any, by: Hashable, max_iter: int, threads: int | None, warn_self_loops: bool,
                      user: str) -> dict[Any, list[set[Any]]]:
    """Graph key -> that graph's communities as sets of its nodes, in
    community-number order; keys in order of first appearance."""
    batch = cluster_groups(frame, by, max_iter, threads, warn_self_loops, user)
    result: dict[Any, list[set[Any]]] = {}
    if len(batch.keys) == 0:
        return result
    ends = np.flatnonzero(np.diff(batch.graph)) + 1
    for key, nodes, labels in zip(batch.keys.tolist(), np.split(batch.nodes, ends), np.split(batch.labels, ends),
                                  strict=True):
        groups: list[set[Any]] = [set() for _ in range(int(labels.max()) + 1)]
        for node, label in zip(nodes.tolist(), labels.tolist(), strict=True):
            groups[label].add(node)
        result[key] = groups
    return result
