"""Many graphs on Spark: the batch of `mrvk.community_table(..., by=...)`
mapped over a Spark DataFrame of edges, one task a partition of whole
graphs, through the same pandas-in, pandas-out function as mrvk.dask.

    import mrvk.spark
    table = mrvk.spark.community_table(edges, by="graph")  # a Spark DataFrame

Needs pyspark (pip install 'mrvk-core[spark]') and Java."""

from collections.abc import Iterator
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from ._engine import checked_max_iter, checked_threads
from ._optional import require
from .dask import POSITION, partition_table

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs
    import pyarrow as pa  # type: ignore[import-untyped, import-not-found, unused-ignore]
    import pyspark.sql  # type: ignore[import-untyped, import-not-found, unused-ignore]

__all__ = ["community_table"]

_USER = "mrvk.spark.community_table"
# The columns inside the job: plain names, whatever the caller's (dots and
# backticks in a Spark column name are syntax).
_KEY, _SOURCE, _TARGET = "_mrvk_key", "_mrvk_source", "_mrvk_target"


def community_table(
    edges: "pyspark.sql.DataFrame", by: str = "graph", max_iter: int = 50, *, threads: int = 1,
    npartitions: int | None = None, partitioned: bool = False,
) -> "pyspark.sql.DataFrame":
    """The (by, node, community) table of every graph of a Spark DataFrame
    of edges, lazily: `edges` has three columns, the graph key named `by`
    and the two ends of each edge, of one type (or both integers). The rows
    are shuffled by graph key into `npartitions` partitions (default:
    spark.sql.shuffle.partitions, as Spark's own shuffles), so that each
    graph lies whole in one partition, and each partition's graphs are
    clustered in one task by `mrvk.dask.partition_table`. A frame whose
    caller says that each partition holds whole graphs already
    (`partitioned=True`, such as a dataset written graph by graph, a file
    never holding part of a graph and files never split) is not shuffled:
    a graph split over partitions then comes out as several graphs of one
    key.

    Each graph gets exactly what `mrvk.community_table(edges.toPandas(),
    by=by)` gives it, nodes numbered in the order of the graph's edges in
    `edges` (a position column carried through the shuffle restores it),
    whatever the partitioning or a retried task. Rows whose key is null are
    dropped; a null node id fails the job with a ValueError naming the
    graph and the edge. The key and node columns keep their Spark types
    (node ids of two integer types come as bigint), communities are int.
    Graphs come graph after graph in each partition; which partition holds
    a graph depends on the partitioning. Each task runs the engine on
    `threads` threads (default 1: Spark runs a task per core already).
    Tasks warn of nothing, as a task's warnings would not reach the
    driver."""
    sql = require("pyspark.sql", extra="spark", user=_USER)
    functions = require("pyspark.sql.functions", extra="spark", user=_USER)
    types = require("pyspark.sql.types", extra="spark", user=_USER)

    if not isinstance(edges, sql.DataFrame):
        raise TypeError(f"{_USER} takes a Spark DataFrame, got {type(edges).__name__}")
    if not isinstance(by, str):
        raise TypeError(f"{_USER}: by= names a column, got {type(by).__name__}")
    fields = edges.schema.fields
    if edges.columns.count(by) != 1 or len(fields) != 3:
        raise ValueError(
            f"{_USER} takes three columns, the graph key {by!r} and the ends of each edge, "
            f"got {', '.join(edges.columns)}: select them, as edges.select({by!r}, 'source', 'target')"
        )
    max_iter = checked_max_iter(max_iter)
    threads = checked_threads(threads)
    if npartitions is not None and (not isinstance(npartitions, int) or npartitions < 1):
        raise ValueError(f"{_USER}: npartitions must be a positive integer, got {npartitions!r}")
    key = next(f for f in fields if f.name == by)
    ends = [f for f in fields if f.name != by]
    schema = types.StructType([
        types.StructField(by, key.dataType, False),
        types.StructField("node", _node_type(ends, types), False),
        types.StructField("community", types.IntegerType(), False),
    ])
    internal = iter((_SOURCE, _TARGET))
    names = [_KEY if field.name == by else next(internal) for field in fields]
    rows: "pyspark.sql.DataFrame" = edges.toDF(*names).select(_KEY, _SOURCE, _TARGET)
    rows = rows.where(functions.col(_KEY).isNotNull())
    arrow = require("pyspark.sql.pandas.types", extra="spark", user=_USER).to_arrow_schema(schema)
    arguments = (by, [f.name for f in ends], max_iter, threads)
    # Arrow batches in and out: Spark's conversion of every batch to pandas
    # and back took a third of the job.
    if partitioned:
        # Each partition's rows are the input's, in order: nothing to restore.
        return rows.mapInArrow(lambda batches: _task(batches, *arguments, None, arrow), schema=schema)
    # Increasing with the input's partitions and rows, so the order of every
    # graph's edges survives the shuffle.
    rows = rows.withColumn(POSITION, functions.monotonically_increasing_id())
    shuffled = rows.repartition(npartitions, _KEY) if npartitions is not None else rows.repartition(_KEY)
    return shuffled.mapInArrow(lambda batches: _task(batches, *arguments, POSITION, arrow), schema=schema)


def _node_type(ends: list[Any], types: Any) -> Any:
    """The Spark type of the node column: the ends' own, or bigint for
    integers of two widths, as the batch gives them."""
    first, second = (f.dataType for f in ends)
    if first == second:
        return first
    integers = (types.ByteType, types.ShortType, types.IntegerType, types.LongType)
    if isinstance(first, integers) and isinstance(second, integers):
        return types.LongType()
    raise TypeError(
        f"{_USER}: the ends of the edges, {ends[0].name} ({first.simpleString()}) and {ends[1].name} "
        f"({second.simpleString()}), are of different types: cast one to the other's type"
    )


def _task(batches: Iterator["pa.RecordBatch"], by: str, ends: list[str], max_iter: int, threads: int,
          order_by: str | None, schema: "pa.Schema") -> Iterator["pa.RecordBatch"]:
    """The table of one partition's graphs, from all its row batches at once
    (a graph's rows may lie in several), as batches of `schema`."""
    import pyarrow

    parts = list(batches)
    if not any(part.num_rows for part in parts):
        return
    # Integers with nulls as Python objects rather than floats, so that an
    # error shows the ids as they are (such rows are refused).
    frame = pyarrow.Table.from_batches(parts).to_pandas(integer_object_nulls=True)
    if (missing := frame[[_SOURCE, _TARGET]].isna().to_numpy().any(axis=1)).any():
        _refuse_missing(frame, missing, by, ends, order_by)
    table = partition_table(frame, _KEY, order_by=order_by, max_iter=max_iter, threads=threads)
    yield from pyarrow.Table.from_pandas(table.rename(columns={_KEY: by}), schema=schema,
                                         preserve_index=False).to_batches()


def _refuse_missing(frame: "pd.DataFrame", missing: "NDArray[np.bool_]", by: str, ends: list[str],
                    order_by: str | None) -> None:
    """Names the partition's first edge, in input order, that lacks a node
    id: its graph, its ends and its place among the graph's edges."""
    import pandas

    order = np.arange(len(frame)) if order_by is None else frame[order_by].to_numpy()
    at = int(np.flatnonzero(missing)[np.argmin(order[missing])])
    graph = frame[_KEY].iloc[at]
    earlier = int((order[(frame[_KEY] == graph).to_numpy()] < order[at]).sum())
    source, target = (None if pandas.isna(v) else v for v in (frame[_SOURCE].iloc[at], frame[_TARGET].iloc[at]))
    raise ValueError(
        f"{_USER}: edge {earlier} of graph {graph!r} (counting from 0 in the input's order) lacks a node id: "
        f"{ends[0]}={source!r}, {ends[1]}={target!r}"
    )
