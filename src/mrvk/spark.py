"""Many graphs on Spark: the batch of `mrvk.community_table(..., by=...)`
mapped over a Spark DataFrame of edges, one task a partition of whole
graphs, through the same pandas-in, pandas-out function as mrvk.dask.

    import mrvk.spark
    table = mrvk.spark.community_table(edges, by="graph")  # a Spark DataFrame

Needs pyspark (pip install 'mrvk-core[spark]') and Java."""

from collections.abc import Callable, Iterator
from typing import TYPE_CHECKING, Any

import numpy as np

from ._batch import By, key_columns
from ._engine import checked_max_iter, checked_threads
from ._optional import require
from ._weights import weight_array
from .dask import POSITION, _count, partition_table

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs
    import pyarrow as pa  # type: ignore[import-untyped, import-not-found, unused-ignore]
    import pyspark.sql  # type: ignore[import-untyped, import-not-found, unused-ignore]

__all__ = ["community_table"]

_USER = "mrvk.spark.community_table"
# The columns inside the job: plain names, whatever the caller's (dots and
# backticks in a Spark column name are syntax).
_KEY, _SOURCE, _TARGET, _WEIGHT = "_mrvk_key", "_mrvk_source", "_mrvk_target", "_mrvk_weight"


def community_table(
    edges: "pyspark.sql.DataFrame", by: By = "graph", max_iter: int = 50, *, weight: str | bool | None = None,
    threads: int = 1, npartitions: int | None = None, partitioned: bool = False,
) -> "pyspark.sql.DataFrame":
    """The (by, node, community) table of every graph of a Spark DataFrame
    of edges, lazily: `edges` has the graph key column `by` (or a list of
    key columns), the two ends of each edge, of one type (or both
    integers), and, with `weight`, a numeric weight column (by name, or True
    for the column after the ends). The rows, weights with their edges, are
    shuffled by graph key into `npartitions` partitions (default:
    spark.sql.shuffle.partitions, as Spark's own shuffles), so that each
    graph lies whole in one partition, and each partition's graphs are
    clustered in one task by `mrvk.dask.partition_table`. A frame whose
    caller says that each partition holds whole graphs already
    (`partitioned=True`, such as a dataset written graph by graph, a file
    never holding part of a graph and files never split) is not shuffled:
    a graph split over partitions then comes out as several graphs of one
    key.

    Each graph gets exactly what `mrvk.community_table(edges.toPandas(),
    by=by, weight=weight)` gives it, nodes numbered in the order of the
    graph's edges in `edges` (a position column carried through the shuffle
    restores it), whatever the partitioning or a retried task. Rows whose
    key is null (or NaN) are dropped. A weight column that is not numeric
    is refused at once; a null node id, or a null weight or one not finite
    and greater than 0, fails the job with a ValueError naming the graph
    and the edge by its place among the graph's edges in the input (Spark
    numbers rows by partition, and a row's place in the whole frame would
    take a pass over the input to count each partition's rows). The key and node columns keep their Spark
    types (node ids of two integer types come as bigint), communities are
    int. Graphs come graph after graph in each partition; which partition
    holds a graph depends on the partitioning. Each task runs the engine on
    `threads` threads (default 1: Spark runs a task per core already).
    Tasks warn of nothing, as a task's warnings would not reach the
    driver."""
    sql = require("pyspark.sql", extra="spark", user=_USER)
    functions = require("pyspark.sql.functions", extra="spark", user=_USER)
    types = require("pyspark.sql.types", extra="spark", user=_USER)

    if not isinstance(edges, sql.DataFrame):
        raise TypeError(f"{_USER} takes a Spark DataFrame, got {type(edges).__name__}")
    keys = key_columns(by)
    if not keys or not all(isinstance(k, str) for k in keys):
        raise TypeError(f"{_USER}: by= names a column or a list of columns, got {by!r}")
    weighted = weight is not None and weight is not False
    if weighted and not isinstance(weight, str) and weight is not True:
        raise TypeError(f"{_USER}: weight= names the weight column or is True, got {type(weight).__name__}")
    fields = edges.schema.fields
    at = _weight_column(edges, fields, by, keys, weight, weighted, types)
    max_iter = checked_max_iter(max_iter)
    threads = checked_threads(threads)
    if npartitions is not None and (not isinstance(npartitions, int) or npartitions < 1):
        raise ValueError(f"{_USER}: npartitions must be a positive integer, got {npartitions!r}")
    ends = [f for j, f in enumerate(fields) if f.name not in keys and j != at]
    inner = _inner_keys(by)
    schema = types.StructType([
        *(types.StructField(k, fields[edges.columns.index(k)].dataType, False) for k in keys),
        types.StructField("node", _node_type(ends, types), False),
        types.StructField("community", types.IntegerType(), False),
    ])
    rows = _job_rows(edges, fields, keys, inner, at, functions, types)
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
    shuffled = rows.repartition(npartitions, *inner) if npartitions is not None else rows.repartition(*inner)
    return shuffled.mapInArrow(lambda batches: _task(batches, *arguments, POSITION, arrow), schema=schema)


def _weight_column(edges: "pyspark.sql.DataFrame", fields: list[Any], by: By, keys: list[Any],
                   weight: str | bool | None, weighted: bool, types: Any) -> int | None:
    """The place of the weight column among `fields` (None without
    weight=), refusing a frame that is not the key, two ends and (with
    weight=) numeric weights."""
    others = 3 if weighted else 2
    if any(edges.columns.count(k) != 1 for k in keys) or len(fields) != len(keys) + others:
        weights, weight_name = (" and their weights", ", 'weight'") if weighted else ("", "")
        advice = f", or name the weight column, weight={edges.columns[-1]!r}" \
            if not weighted and len(fields) == len(keys) + 3 else ""
        raise ValueError(
            f"{_USER} takes {_count(len(keys) + others)} columns, the graph key {by!r} and the ends of each "
            f"edge{weights}, got {', '.join(edges.columns)}: select them, as "
            f"edges.select({', '.join(map(repr, keys))}, 'source', 'target'{weight_name}){advice}"
        )
    rest = [j for j, f in enumerate(fields) if f.name not in keys]
    at = rest[2] if weight is True else None
    if isinstance(weight, str):
        if weight in keys or edges.columns.count(weight) != 1:
            raise ValueError(f"{_USER}: the frame has no column {weight!r} for weight=, besides the graph key: "
                             f"{', '.join(fields[j].name for j in rest)}")
        at = edges.columns.index(weight)
    if at is not None and not isinstance(fields[at].dataType, types.NumericType):
        raise TypeError(f"{_USER}: weights must be numbers, and the weight column {fields[at].name} is "
                        f"{fields[at].dataType.simpleString()}: cast it, as a double")
    return at


def _job_rows(edges: "pyspark.sql.DataFrame", fields: list[Any], keys: list[Any], inner: list[str],
              at: int | None, functions: Any, types: Any) -> "pyspark.sql.DataFrame":
    """The rows under the job's own column names (the key's, the ends' and
    the weights' at `at`), less those whose key the batch would drop."""
    internal = iter((_SOURCE, _TARGET))
    names = [inner[keys.index(f.name)] if f.name in keys else _WEIGHT if j == at else next(internal)
             for j, f in enumerate(fields)]
    carried = [*inner, _SOURCE, _TARGET] + ([_WEIGHT] if at is not None else [])
    rows: "pyspark.sql.DataFrame" = edges.toDF(*names).select(*carried)
    for name, k in zip(inner, keys, strict=True):
        # The keys the batch drops: null, and NaN as pandas reads it.
        kept = functions.col(name).isNotNull()
        if isinstance(fields[edges.columns.index(k)].dataType, (types.FloatType, types.DoubleType)):
            kept = kept & ~functions.isnan(functions.col(name))
        rows = rows.where(kept)
    return rows


def _inner_keys(by: By) -> list[str]:
    """The key columns' names inside the job."""
    return [_KEY] if not isinstance(by, list) else [f"{_KEY}{j}" for j in range(len(by))]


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


def _task(batches: Iterator["pa.RecordBatch"], by: By, ends: list[str], max_iter: int, threads: int,
          order_by: str | None, schema: "pa.Schema") -> Iterator["pa.RecordBatch"]:
    """The table of one partition's graphs, from all its row batches at once
    (a graph's rows may lie in several), as batches of `schema`; weighted
    when the rows carry weights. Rows are put in input order by `order_by`,
    and checked in it before any graph runs."""
    import pandas
    import pyarrow

    parts = list(batches)
    if not any(part.num_rows for part in parts):
        return
    rows = pyarrow.Table.from_batches(parts)
    if order_by is not None:
        rows = rows.sort_by(order_by).drop_columns([order_by])
    keys = _inner_keys(by)
    # Integers with nulls as Python objects rather than floats, so that an
    # error shows the ids as they are (such rows are refused).
    frame = rows.to_pandas(integer_object_nulls=True)
    edge = _edge_names(frame, keys)
    if (missing := frame[[_SOURCE, _TARGET]].isna().to_numpy().any(axis=1)).any():
        at = int(np.flatnonzero(missing)[0])
        source, target = (None if pandas.isna(v) else v for v in (frame[c].iloc[at : at + 1].tolist()[0]
                                                                   for c in (_SOURCE, _TARGET)))
        raise ValueError(f"{_USER}: {edge(at)} lacks a node id: {ends[0]}={source!r}, {ends[1]}={target!r}")
    weighted = _WEIGHT in frame.columns
    if weighted:
        if rows.column(_WEIGHT).null_count:
            at = int(np.flatnonzero(np.asarray(rows.column(_WEIGHT).is_null()))[0])
            raise ValueError(f"{_USER}: {edge(at)} lacks a weight (null)")
        try:
            # Checked here to name the edge as the input has it; the batch
            # finds these float64s good.
            frame[_WEIGHT] = weight_array(frame[_WEIGHT].to_numpy(), len(frame), edge)
        except (TypeError, ValueError) as error:
            raise type(error)(f"{_USER}: {error}") from None
    graph_key: By = [*keys] if isinstance(by, list) else keys[0]
    table = partition_table(frame, graph_key, max_iter=max_iter, threads=threads, weight=_WEIGHT if weighted else None)
    table = table.rename(columns=dict(zip(keys, key_columns(by), strict=True)))
    yield from pyarrow.Table.from_pandas(table, schema=schema, preserve_index=False).to_batches()


def _edge_names(frame: "pd.DataFrame", keys: list[str]) -> Callable[[int], str]:
    """Names row `at` of a frame of whole graphs in input order: its graph
    and its place among the graph's edges."""

    def edge(at: int) -> str:
        values = [frame[k].iloc[at : at + 1].tolist()[0] for k in keys]
        same = np.logical_and.reduce([frame[k].to_numpy()[:at] == v for k, v in zip(keys, values, strict=True)])
        graph = values[0] if keys == [_KEY] else tuple(values)
        return f"edge {int(np.sum(same))} of graph {graph!r} (counting from 0 in the input's order)"

    return edge
