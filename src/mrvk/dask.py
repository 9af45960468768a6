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

from ._batch import By, batch_table, key_columns
from ._engine import checked_max_iter, checked_threads
from ._inputs import Weight
from ._optional import require

if TYPE_CHECKING:
    import dask.dataframe as dd  # type: ignore[import-untyped, unused-ignore]
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs

__all__ = ["POSITION", "community_table", "partition_table"]

POSITION = "_mrvk_position"
"""The column that carries each edge's place in the input through the
shuffle: its row number in the whole frame, from 0."""


def partition_table(
    frame: "pd.DataFrame", by: By = "graph", *, order_by: str | None = None, max_iter: int = 50,
    threads: int = 1, weight: Weight = None,
) -> "pd.DataFrame":
    """The (by, node, community) table of the graphs in `frame`, a pandas
    frame of whole graphs: `mrvk.community_table(frame, by=by,
    weight=weight)` once its rows are sorted by the column `order_by` (when
    given, then dropped), so that every graph's nodes are numbered in the
    order of its edges in the input however the rows arrived. Graphs come in
    order of first appearance; an empty frame gives an empty table. No
    warnings: a worker's would be lost. Errors name a row by its `order_by`
    value when that column holds integers (each row's place in the input, as
    POSITION does), else by its place in `frame`.

    Each call is a pure function of the rows it gets and their `order_by`
    values, so a retried task gives the same table. A graph too large for
    the machine is not split: MemoryError names its key and the bytes it
    needs."""
    rows = None
    if order_by is not None:
        frame = frame.sort_values(order_by, kind="stable")
        if frame[order_by].dtype.kind in "iu":
            rows = frame[order_by].to_numpy()
        frame = frame.drop(columns=[order_by])
    return batch_table(frame, by, max_iter, checked_threads(threads), None, "mrvk.dask.partition_table", weight=weight,
                       row_numbers=rows)


def community_table(
    edges: "dd.DataFrame", by: By = "graph", max_iter: int = 50, *, weight: Weight = None, threads: int = 1,
    npartitions: int | None = None, partitioned: bool = False, warn_self_loops: bool = True,
) -> "dd.DataFrame":
    """The (by, node, community) table of every graph of a dask.dataframe of
    edges, lazily: `edges` has the graph key column `by` (or a list of key
    columns), the two ends of each edge and, with `weight`, a weight column
    (by name, or True for the column after the ends); or the graph key as
    its index and the other columns. The rows are shuffled by graph key into
    `npartitions` partitions (default: as many as `edges` has), so that each
    graph lies whole in one partition, and `partition_table` runs on each,
    every graph on one worker, weights carried along with their edges.
    A frame indexed by the graph key with known divisions (sorted by it, as
    `set_index` or a sorted parquet dataset with `calculate_divisions=True`
    leave it) holds each graph in one partition already: it is not
    shuffled. Neither is a frame whose caller says so with
    `partitioned=True`, such as a dataset written graph by graph: a graph
    split over partitions then comes out as several graphs of one key.

    Each graph gets exactly what `mrvk.community_table(edges.compute(),
    by=by, weight=weight)` gives it, nodes numbered in the order of the
    graph's edges in `edges` (a position column carried through the shuffle
    restores it), whatever the partitioning, the workers or a retried task.
    Keys and ids are those of `edges`: Dask stores a pandas column of Python
    objects as text (its dataframe.convert-string setting), so keys 1 and
    "1" of such a column are one key "1" there, as they are in
    `edges.compute()`; a column of objects kept as objects refuses keys of
    mixed types, as a single process does. Rows whose key is missing are
    dropped; an error names the row by its place in `edges`. Graphs come
    graph after graph in each partition, in order of first appearance there;
    which partition holds a graph depends on the partitioning. Each task
    runs the engine on `threads` threads (default 1: workers run a task per
    core already; at most the cores of the machine that calls this). A task's SelfLoopWarning (unless `warn_self_loops=False`),
    with its count and graph keys, reaches the clients of the cluster once,
    as a warning of theirs."""
    frames = require("dask.dataframe", extra="dask", user="mrvk.dask.community_table")
    utils = require("dask.dataframe.utils", extra="dask", user="mrvk.dask.community_table")

    if not isinstance(edges, frames.DataFrame):
        raise TypeError(f"mrvk.dask.community_table takes a dask.dataframe, got {type(edges).__name__}")
    keys = key_columns(by)
    others = 2 if weight is None or weight is False else 3
    indexed = (not isinstance(by, list) and edges.index.name == by and by not in edges.columns
               and len(edges.columns) == others)
    if not indexed and (any(k not in edges.columns for k in keys) or len(edges.columns) != len(keys) + others):
        weights = " and their weights" if others == 3 else ""
        advice = f": name the weight column, weight={str(edges.columns[-1])!r}" \
            if others == 2 and len(edges.columns) == len(keys) + 3 else ""
        raise ValueError(
            f"mrvk.dask.community_table takes {_count(len(keys) + others)} columns, the graph key {by!r} and the "
            f"ends of each edge{weights} (or {_count(others)}, the graph key being the index), got "
            f"{', '.join(map(str, edges.columns))}{advice}"
        )
    max_iter = checked_max_iter(max_iter)
    threads = checked_threads(threads)
    rows: Any = edges  # dask's methods carry no types
    meta = _meta_of(rows._meta.reset_index() if indexed else rows._meta, by, weight, utils)
    # Each row's place in the whole frame: a running count over the partitions.
    positioned = rows.assign(**{POSITION: np.int64(1)})
    positioned = positioned.assign(**{POSITION: positioned[POSITION].cumsum() - 1})
    arguments = (by, max_iter, threads, bool(warn_self_loops), weight, meta)
    if partitioned or (indexed and _one_partition_a_key(edges)):
        # Each partition's rows are the input's, in order: nothing to restore.
        # The key is read from the index where it is one, not copied into a column.
        whole: "dd.DataFrame" = positioned.map_partitions(_task_table, *arguments, False, indexed, meta=meta)
        return whole
    if indexed:
        positioned = positioned.reset_index()
    shuffled = positioned.shuffle(on=keys, npartitions=npartitions)
    table: "dd.DataFrame" = shuffled.map_partitions(_task_table, *arguments, True, False, meta=meta)
    return table


def _count(number: int) -> str:
    return {2: "two", 3: "three", 4: "four"}.get(number, str(number))


def _one_partition_a_key(edges: "dd.DataFrame") -> bool:
    """Whether the index's divisions put every key in one partition: known,
    and increasing (the last partition may hold its first key alone)."""
    if not edges.known_divisions:
        return False
    inner = edges.divisions[:-1]
    return all(a < b for a, b in zip(inner, inner[1:], strict=False)) and inner[-1] <= edges.divisions[-1]


def _meta_of(edges: "pd.DataFrame", by: By, weight: Weight, utils: Any) -> "pd.DataFrame":
    """The table's columns and dtypes, from partition_table itself on a
    stand-in row like the empty frame `edges`: Dask's stand-ins hold missing
    ids and weights of any sign, which a graph would refuse."""
    sample = utils.meta_nonempty(edges)
    if weight is not None and weight is not False:
        column = weight if isinstance(weight, str) else sample.drop(columns=key_columns(by)).columns[2]
        sample[column] = 1.0
    whole = sample.dropna()
    meta: "pd.DataFrame" = partition_table((whole if len(whole) else sample).head(1), by, weight=weight).iloc[:0]
    return meta


def _task_table(frame: "pd.DataFrame", by: By, max_iter: int, threads: int, warn_self_loops: bool, weight: Weight,
                meta: "pd.DataFrame", restore_order: bool, keyed_by_index: bool) -> "pd.DataFrame":
    """partition_table in a Dask task, with the dtypes of `meta`, empty
    partitions too; the SelfLoopWarning goes on to the clients. The graph
    key is the column(s) `by`, or the index when `keyed_by_index`; errors
    name rows by their POSITION."""
    if len(frame) == 0:
        return meta
    if restore_order:
        frame = frame.sort_values(POSITION, kind="stable")
    positions = frame[POSITION].to_numpy()
    table = batch_table(frame.drop(columns=[POSITION]), by, max_iter, threads, _forward if warn_self_loops else None,
                        "mrvk.dask.community_table", keyed_by_index=keyed_by_index, weight=weight,
                        row_numbers=positions)
    return table.astype(meta.dtypes.to_dict())


def _forward(message: str, category: type[Warning]) -> None:
    """Warns of a task's warning: on a Dask worker through distributed,
    which has every client of the cluster warn of it once; elsewhere (a
    local scheduler) as any warning. Nothing here touches the warnings
    module's filters, which are one for the process and not safe to change
    from a task's thread."""
    try:
        from distributed import get_worker, warn

        get_worker()
    except (ImportError, ValueError):
        warnings.warn(message, category, stacklevel=2)
        return
    warn(message, category)
