"""Many graphs past one machine: the batch of `mrvk.community_table(...,
by=...)` mapped over a dask.dataframe of edges, and the pandas-in, pandas-out
function under it, which Spark's applyInPandas can call as well.

    import mrvk.dask
    table = mrvk.dask.community_table(edges, by="graph")  # a dask.dataframe

Needs dask (pip install 'mrvk-core[dask]')."""

from collections.abc import Hashable
from typing import TYPE_CHECKING, Any

import warnings

import numpy as np

from ._batch import batch_table
from ._engine import checked_max_iter, checked_threads
from ._optional import require

if TYPE_CHECKING:
    import dask.dataframe as dd  # type: ignore[import-untyped, unused-ignore]
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs

__all__ = ["POSITION", "community_table", "partition_table"]

POSITION = "_mrvk_position"
"""The column that carries each edge's place in the input through the
shuffle: partition number times 2**40 plus the row within the partition."""

_ROWS_PER_PARTITION = 1 << 40


def partition_table(
    frame: "pd.DataFrame", by: Hashable = "graph", *, order_by: str | None = None, max_iter: int = 50,
    threads: int = 1,
) -> "pd.DataFrame":
    """The (by, node, community) table of the graphs in `frame`, a pandas
    frame of whole graphs: `mrvk.community_table(frame, by=by)` once its rows
    are sorted by the column `order_by` (when given, then dropped), so that
    every graph's nodes are numbered in the order of its edges in the input
    however the rows arrived. Graphs come in order of first appearance; an
    empty frame gives an empty table. No warnings: a worker's would be lost.

    Each call is a pure function of the rows it gets and their `order_by`
    values, so a retried task gives the same table. A graph too large for
    the machine is not split: MemoryError names its key and the bytes it
    needs."""
    if order_by is not None:
        frame = frame.sort_values(order_by, kind="stable").drop(columns=[order_by])
    return batch_table(frame, by, max_iter, checked_threads(threads), False, "mrvk.dask.partition_table")


def community_table(
    edges: "dd.DataFrame", by: Hashable = "graph", max_iter: int = 50, *, threads: int = 1,
    npartitions: int | None = None, partitioned: bool = False, warn_self_loops: bool = True,
) -> "dd.DataFrame":
    """The (by, node, community) table of every graph of a dask.dataframe of
    edges, lazily: `edges` has three columns, the graph key named `by` and
    the two ends of each edge, or two columns and the graph key as its index.
    The rows are shuffled by graph key into `npartitions` partitions
    (default: as many as `edges` has), so that each graph lies whole in one
    partition, and `partition_table` runs on each, every graph on one worker.
    A frame indexed by the graph key with known divisions (sorted by it, as
    `set_index` or a sorted parquet dataset with `calculate_divisions=True`
    leave it) holds each graph in one partition already: it is not
    shuffled. Neither is a frame whose caller says so with
    `partitioned=True`, such as a dataset written graph by graph: a graph
    split over partitions then comes out as several graphs of one key.

    Each graph gets exactly what `mrvk.community_table(edges.compute(),
    by=by)` gives it, nodes numbered in the order of the graph's edges in
    `edges` (a position column carried through the shuffle restores it),
    whatever the partitioning, the workers or a retried task. Rows whose key
    is missing are dropped. Graphs come graph after graph in each partition,
    in order of first appearance there; which partition holds a graph
    depends on the partitioning. Each task runs the engine on `threads`
    threads (default 1: workers run a task per core already; at most the
    cores of the machine that calls this). A task's
    warnings (SelfLoopWarning, unless `warn_self_loops=False`) reach the
    clients of the cluster as warnings of theirs."""
    frames = require("dask.dataframe", extra="dask", user="mrvk.dask.community_table")
    utils = require("dask.dataframe.utils", extra="dask", user="mrvk.dask.community_table")

    if not isinstance(edges, frames.DataFrame):
        raise TypeError(f"mrvk.dask.community_table takes a dask.dataframe, got {type(edges).__name__}")
    indexed = edges.index.name == by and by not in edges.columns and len(edges.columns) == 2
    if not indexed and (by not in edges.columns or len(edges.columns) != 3):
        raise ValueError(
            f"mrvk.dask.community_table takes three columns, the graph key {by!r} and the ends of each edge "
            f"(or two, the graph key being the index), got {', '.join(map(str, edges.columns))}"
        )
    max_iter = checked_max_iter(max_iter)
    threads = checked_threads(threads)
    rows: Any = edges  # dask's methods carry no types
    meta = _meta_of(rows._meta.reset_index() if indexed else rows._meta, by, utils)
    arguments = (by, max_iter, threads, bool(warn_self_loops), meta)
    if partitioned or (indexed and _one_partition_a_key(edges)):
        # Each partition's rows are the input's, in order: nothing to restore.
        # The key is read from the index where it is one, not copied into a column.
        whole: "dd.DataFrame" = rows.map_partitions(_task_table, *arguments, None, indexed, meta=meta)
        return whole
    if indexed:
        rows = rows.reset_index()
    positioned = rows.map_partitions(_with_position, meta=rows._meta.assign(**{POSITION: np.int64(0)}))
    shuffled = positioned.shuffle(on=by, npartitions=npartitions)
    table: "dd.DataFrame" = shuffled.map_partitions(_task_table, *arguments, POSITION, False, meta=meta)
    return table


def _one_partition_a_key(edges: "dd.DataFrame") -> bool:
    """Whether the index's divisions put every key in one partition: known,
    and increasing (the last partition may hold its first key alone)."""
    if not edges.known_divisions:
        return False
    inner = edges.divisions[:-1]
    return all(a < b for a, b in zip(inner, inner[1:], strict=False)) and inner[-1] <= edges.divisions[-1]


def _meta_of(edges: "pd.DataFrame", by: Hashable, utils: Any) -> "pd.DataFrame":
    """The table's columns and dtypes, from partition_table itself on
    stand-in rows like the empty frame `edges`."""
    meta: "pd.DataFrame" = partition_table(utils.meta_nonempty(edges), by).iloc[:0]
    return meta


def _with_position(frame: "pd.DataFrame", partition_info: dict[str, Any] | None = None) -> "pd.DataFrame":
    number = 0 if partition_info is None else partition_info["number"]
    if len(frame) >= _ROWS_PER_PARTITION:
        raise ValueError(f"mrvk.dask.community_table: partition {number} holds 2**40 rows or more")
    position = np.int64(number) * _ROWS_PER_PARTITION + np.arange(len(frame), dtype=np.int64)
    return frame.assign(**{POSITION: position})


def _task_table(frame: "pd.DataFrame", by: Hashable, max_iter: int, threads: int, warn_self_loops: bool,
                meta: "pd.DataFrame", order_by: str | None, keyed_by_index: bool) -> "pd.DataFrame":
    """partition_table in a Dask task, with the dtypes of `meta`, empty
    partitions too; the package's warnings go on to the clients. The graph
    key is the column `by`, or the index when `keyed_by_index`."""
    if len(frame) == 0:
        return meta
    if order_by is not None:
        frame = frame.sort_values(order_by, kind="stable").drop(columns=[order_by])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        table = batch_table(frame, by, max_iter, threads, warn_self_loops, "mrvk.dask.community_table",
                            keyed_by_index=keyed_by_index)
    _forward(caught)
    return table.astype(meta.dtypes.to_dict())


def _forward(caught: list[warnings.WarningMessage]) -> None:
    """Warns again of the warnings caught in a task: on a Dask worker
    through distributed, which has every client of the cluster warn of them
    too; elsewhere (a local scheduler) as they came."""
    if not caught:
        return
    try:
        from distributed import get_worker, warn

        get_worker()
    except (ImportError, ValueError):
        warn = warnings.warn
    for w in caught:
        warn(str(w.message), w.category)
