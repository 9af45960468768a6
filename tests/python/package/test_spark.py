"""mrvk.spark on a local Spark session: each graph gets what the
single-process batch gives it, whatever the partitioning and however a
partition's rows are split into batches; bad input fails naming the graph."""

import functools
import os
import shutil
import sys

import numpy as np
import pandas as pd
import pytest

import mrvk

pa = pytest.importorskip("pyarrow")
pytest.importorskip("pyspark", reason="pyspark is not installed (the spark extra)")
if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
    pytest.skip("no Java runtime (java on PATH or JAVA_HOME): Spark needs one", allow_module_level=True)

from pyspark.errors import PythonException  # noqa: E402
from pyspark.sql import DataFrame, SparkSession  # noqa: E402
from pyspark.sql import types as T  # noqa: E402

import mrvk.spark  # noqa: E402
from support import STRING_KEYS, many_graphs, weighted_graphs  # noqa: E402

# pyspark warns of pandas releases newer than it has been tried with.
pytestmark = pytest.mark.filterwarnings("ignore:PySpark does not yet fully support pandas:FutureWarning")


@pytest.fixture(scope="module")
def spark():
    """One local session of two cores for the module. Row batches of 50 rows
    split most graphs over several batches of their task."""
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("PYSPARK_PYTHON", sys.executable)  # the workers run this interpreter
        session = (
            SparkSession.builder.master("local[2]").appName("mrvk-tests")
            .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
            .config("spark.sql.shuffle.partitions", "3")
            .config("spark.sql.execution.arrow.pyspark.enabled", "true")
            .config("spark.sql.execution.arrow.maxRecordsPerBatch", "50")
            .getOrCreate()
        )
        session.sparkContext.setLogLevel("ERROR")
        yield session
        session.stop()


def interleaved(keys):
    """Graphs under `keys` (strings or integers), their rows interleaved,
    with ids that recur across graphs, and a row of no graph."""
    frame = many_graphs(STRING_KEYS)
    frame["graph"] = frame["graph"].map(dict(zip(STRING_KEYS, keys, strict=True))).astype(object)
    return pd.concat([frame.iloc[:40], pd.DataFrame({"graph": [None], "u": [1], "v": [2]}), frame.iloc[40:]],
                     ignore_index=True)


def by_graph(table, keys=("graph",)):
    """Rows graph after graph in key order, each graph's rows in its order,
    of a pandas frame or a Spark one (collected through Arrow, as pyspark's
    own toPandas warns of pandas 3's deprecations)."""
    if isinstance(table, DataFrame):
        table = table.toArrow().to_pandas()
    return table.sort_values(list(keys), kind="stable").reset_index(drop=True)


CASES = {  # keys, the ids' Spark type, the table's key and node types, partitions of the shuffle
    "string_keys_integer_ids": (STRING_KEYS, "bigint", T.StringType(), T.LongType(), None),
    "integer_keys_string_ids_one_partition": ([10**12, -3, 0, 7, 8, 9, 11], "string", T.LongType(), T.StringType(), 1),
    "integer_keys_int32_ids_four_partitions": ([5, 4, 3, 2, 1, 0, -1], "int", T.LongType(), T.IntegerType(), 4),
}


@pytest.mark.parametrize(("keys", "ids", "key_type", "node_type", "npartitions"), CASES.values(), ids=CASES.keys())
def test_each_graph_gets_the_single_process_result(spark, keys, ids, key_type, node_type, npartitions):
    frame = interleaved(keys)
    if ids == "string":
        frame = frame.astype({"u": str, "v": str})
    key_sql = "string" if key_type == T.StringType() else "bigint"
    edges = spark.createDataFrame(frame, schema=f"graph {key_sql}, u {ids}, v {ids}")
    assert edges.rdd.getNumPartitions() > 1
    table = mrvk.spark.community_table(edges, by="graph", npartitions=npartitions)
    assert [(f.name, f.dataType) for f in table.schema.fields] == [
        ("graph", key_type), ("node", node_type), ("community", T.IntegerType())]
    expected = mrvk.community_table(frame, by="graph", warn_self_loops=False)
    assert expected["graph"].nunique() == frame["graph"].nunique() > 4
    pd.testing.assert_frame_equal(by_graph(table), by_graph(expected), check_dtype=False)


def test_partitions_of_whole_graphs_are_clustered_as_they_are(spark):
    frame = interleaved(STRING_KEYS).dropna()
    groups = [group for _, group in frame.groupby("graph", sort=False)]
    chunks = [pd.concat(groups[i::3]) for i in range(3)]  # whole graphs, keys in no order
    parts = [spark.createDataFrame(chunk, schema="graph string, u bigint, v bigint").coalesce(1) for chunk in chunks]
    edges = functools.reduce(DataFrame.union, parts)
    table = mrvk.spark.community_table(edges, by="graph", partitioned=True)
    assert "Exchange" not in table._jdf.queryExecution().executedPlan().toString()
    expected = mrvk.community_table(pd.concat(chunks), by="graph", warn_self_loops=False)
    pd.testing.assert_frame_equal(by_graph(table), by_graph(expected), check_dtype=False)


def test_the_task_restores_edge_order_however_rows_arrive():
    """Spark's shuffle gives a task its rows in no set order; on one machine
    they mostly come in order, so the task is given them shuffled here."""
    frame = many_graphs(STRING_KEYS).rename(columns={"graph": "_mrvk_key", "u": "_mrvk_source", "v": "_mrvk_target"})
    frame["_mrvk_position"] = np.arange(len(frame)) * 3
    arrived = frame.iloc[np.random.default_rng(2).permutation(len(frame))]
    batches = [pa.RecordBatch.from_pandas(arrived.iloc[i : i + 25], preserve_index=False)
               for i in range(0, len(arrived), 25)]
    schema = pa.schema([("g", pa.string()), ("node", pa.int64()), ("community", pa.int32())])
    table = pa.Table.from_batches(mrvk.spark._task(iter(batches), "g", ["u", "v"], 50, 1, "_mrvk_position", schema))
    expected = mrvk.community_table(frame.drop(columns="_mrvk_position"), by="_mrvk_key", warn_self_loops=False)
    pd.testing.assert_frame_equal(table.to_pandas(), expected.rename(columns={"_mrvk_key": "g"}), check_dtype=False)


WEIGHTED = {  # the frame's columns, by=, weight=, partitions of the shuffle
    "weight_named": (["graph", "u", "v", "w"], "graph", "w", None),
    "weight_after_the_ends_key_last": (["u", "v", "w", "graph"], "graph", True, 1),
    "two_key_columns_apart": (["day", "u", "v", "w", "graph"], ["graph", "day"], "w", 4),
}


@pytest.mark.parametrize(("columns", "by", "weight", "npartitions"), WEIGHTED.values(), ids=WEIGHTED.keys())
def test_each_weighted_graph_gets_the_single_process_result(spark, columns, by, weight, npartitions):
    """Repeated edges, self-loops and unit weights, the weights carried
    through the shuffle with their edges; days split every graph in two."""
    frame = weighted_graphs().assign(day=lambda f: np.arange(len(f)) % 2)[columns]
    types = {"graph": "string", "u": "bigint", "v": "bigint", "w": "double", "day": "int"}
    edges = spark.createDataFrame(frame, schema=", ".join(f"{c} {types[c]}" for c in columns))
    table = mrvk.spark.community_table(edges, by=by, weight=weight, npartitions=npartitions)
    keys = by if isinstance(by, list) else [by]
    assert table.columns == [*keys, "node", "community"]
    expected = mrvk.community_table(frame, by=by, weight=weight, warn_self_loops=False)
    unweighted = mrvk.community_table(frame.drop(columns="w"), by=by, warn_self_loops=False)
    assert not by_graph(expected, keys).equals(by_graph(unweighted, keys))  # the weights matter here
    pd.testing.assert_frame_equal(by_graph(table, keys), by_graph(expected, keys), check_dtype=False)


@pytest.mark.parametrize("partitioned", [False, True], ids=["shuffled", "partitioned"])
@pytest.mark.parametrize(("value", "message"),
                         [(-2.0, r"has weight -2.0; weights must be finite and greater than 0"),
                          (None, r"lacks a weight \(null\)")], ids=["negative", "null"])
def test_a_bad_weight_fails_the_job_naming_its_graph_and_edge(spark, partitioned, value, message):
    frame = pd.DataFrame({"u": [1, 1, 2, 2, 3, 3, 4], "graph": ["a", "b", "b", "a", "b", "b", "a"],
                          "day": [1, 1, 1, 1, 2, 1, 1], "v": [2, 2, 3, 3, 4, 4, 1],
                          "w": [1.0, 1.0, 1.0, 1.0, 1.0, value, -1.0]})
    edges = spark.createDataFrame(frame, schema="u bigint, graph string, day int, v bigint, w double").coalesce(1)
    table = mrvk.spark.community_table(edges, by=["graph", "day"], weight="w", partitioned=partitioned)
    # The row of -1.0 comes later in the input, in another graph.
    with pytest.raises(PythonException, match=rf"ValueError: mrvk.spark.community_table: edge 2 of graph "
                                              rf"\('b', 1\) \(counting from 0 in the input's order\) {message}"):
        table.collect()


@pytest.mark.parametrize("partitioned", [False, True], ids=["shuffled", "partitioned"])
def test_a_missing_id_fails_the_job_naming_its_graph_and_edge(spark, partitioned):
    frame = pd.DataFrame({"graph": ["a", "b", "b", "a", "b", "b"], "u": [1, 1, 2, 2, None, 4],
                          "v": [2, 2, 3, 3, 4, None]})
    edges = spark.createDataFrame(frame, schema="graph string, u bigint, v bigint").coalesce(1)
    table = mrvk.spark.community_table(edges, by="graph", partitioned=partitioned)
    with pytest.raises(PythonException, match=r"ValueError: mrvk.spark.community_table: edge 2 of graph 'b' "
                                              r"\(counting from 0 in the input's order\) lacks a node id: u=None, v=4"):
        table.collect()


def test_refuses_what_it_cannot_cluster(spark):
    edges = spark.createDataFrame(pd.DataFrame({"graph": [1], "u": [1], "v": [2], "w": [1.0]}))
    with pytest.raises(ValueError, match=r"three columns, the graph key 'graph' and the ends of each edge, got graph, "
                                         r"u, v, w: select them, as edges.select\('graph', 'source', 'target'\)"):
        mrvk.spark.community_table(edges)
    with pytest.raises(ValueError, match=r"three columns, the graph key 'graph' .*, got graph, graph, u: select"):
        mrvk.spark.community_table(edges.select("graph", "graph", "u"))
    with pytest.raises(TypeError, match=r"the ends of the edges, u \(bigint\) and w \(double\), are of different "
                                        r"types: cast one to the other's type"):
        mrvk.spark.community_table(edges.drop("v"))
    with pytest.raises(ValueError, match=r"takes four columns, the graph key 'graph' and the ends of each edge and "
                                         r"their weights, got graph, u, v: select them"):
        mrvk.spark.community_table(edges.drop("w"), weight=True)
    with pytest.raises(ValueError, match=r"no column 'graph' for weight=, besides the graph key: u, v, w"):
        mrvk.spark.community_table(edges, weight="graph")
    with pytest.raises(TypeError, match=r"weights must be numbers, and the weight column w is string: cast it"):
        mrvk.spark.community_table(edges.withColumn("w", edges["w"].cast("string")), weight="w")
    with pytest.raises(TypeError, match="takes a Spark DataFrame, got DataFrame"):
        mrvk.spark.community_table(pd.DataFrame({"graph": [1], "u": [1], "v": [2]}))
