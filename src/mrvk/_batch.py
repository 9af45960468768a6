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
from ._inputs import Weight
from ._optional import require
from ._warnings import SelfLoopWarning, self_loop_message
from ._weights import weight_array

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs


@dataclass(frozen=True)
class Batch:
    """Every graph's nodes and communities, graph after graph: graph g (key
    `keys[g]`) has `node_counts[g]` nodes, the next ones of `nodes` (their
    ids) and `labels` (their communities, numbered within the graph)."""

    keys: Any  # the graph keys in order of first appearance (a pandas Index)
    node_counts: NDArray[np.int32]
    nodes: NDArray[Any]
    labels: NDArray[np.int32]


type By = Hashable | list[Hashable]
"""The graph key: one column's name, or a list of names whose values
together are the key (a tuple, as pandas' groupby makes it)."""

type Warn = Callable[[str, type[Warning]], None]
"""Where a batch's warnings go: warnings.warn's way in process; a Dask task
collects or forwards its own without the warnings module's process-wide
state."""


def key_columns(by: By) -> list[Hashable]:
    """The graph key's columns, in order."""
    return list(by) if isinstance(by, list) else [by]


def cluster_groups(
    frame: Any,
    by: By,
    max_iter: int,
    threads: int,
    warn: Warn | None,
    user: str,
    progress: Callable[[str, int, int], object] | None = None,
    keyed_by_index: bool = False,
    weight: Weight = None,
    row_numbers: NDArray[np.int64] | None = None,
    merge: bool = False,
) -> Batch:
    """Clusters each graph of an edge frame: `by` names its graph-key
    column(s), the two columns after them are the ends of each edge, and
    `weight` names a column of weights (True: the one after the ends); or,
    `keyed_by_index`, its index is the graph key (named `by`) and its other
    columns the ends (and weights), read as they are rather than copied into
    a column first. Self-loops are told to `warn`, once a batch, unless it is
    None. Errors name rows by their place in the frame, or by
    `row_numbers[row]` when given (a Dask partition's rows in the user's frame).

    Time: linear in the edges (a stable sort of the graph keys unless the
    rows come graph after graph, each graph's ids numbered on the threads,
    ids other than integers numbered once in Python first), then one engine
    run for the batch."""
    pandas = require("pandas", extra="cli", user=user)
    max_iter = _engine.checked_max_iter(max_iter)
    merge = _engine.checked_flag(merge, "merge")
    key, ends, weights = _key_and_ends(frame, by, keyed_by_index, weight, pandas, user)
    ends, weights, groups = _grouped_rows(key, ends, weights, pandas, user)
    weights = _checked_rows(ends, weights, _row_namer(frame, groups, row_numbers), user)
    assert threads >= 1, "checked by the caller"
    return _run_batch(ends, weights, groups, max_iter, threads, warn, progress, merge, user)


@dataclass(frozen=True)
class _Groups:
    """The graph of each row kept: graph g (key `keys[g]`) has `lengths[g]`
    rows; `group` numbers each row's graph, or is None when the rows come
    graph after graph; `rows` are the frame's rows kept, or None for all."""

    keys: Any
    lengths: NDArray[np.int64]
    group: NDArray[np.intp] | None
    rows: NDArray[np.intp] | None


def _key_and_ends(frame: Any, by: By, keyed_by_index: bool, weight: Weight, pandas: Any,
                  user: str) -> tuple[Any, "pd.DataFrame", Any]:
    """The frame's graph keys, its id columns and its weights (None without
    weight=), refusing a frame that is not two ends (and weights) besides
    the key."""
    if not isinstance(frame, pandas.DataFrame):
        raise TypeError(f"{user} takes a pandas frame with by=, got {type(frame).__name__}")
    columns = key_columns(by)
    if keyed_by_index:
        key, ends = frame.index, frame
    elif missing := [c for c in columns if c not in frame.columns]:
        raise ValueError(f"{user}: by={missing[0]!r} is not a column of the frame ({_columns(frame)})")
    else:
        key = frame[columns[0]] if len(columns) == 1 and not isinstance(by, list) else frame[columns]
        ends = frame.drop(columns=columns)
    ends, weights = _split_weights(ends, weight, by, user)
    if ends.shape[1] != 2:
        advice = "" if weights is not None or ends.shape[1] != 3 else \
            f", or name the weight column, weight={str(ends.columns[2])!r}"
        raise ValueError(
            f"{user} with by={by!r} takes a frame of the graph key and the ends of each edge (and, with "
            f"weight=, their weights), got {frame.shape[1]} columns ({_columns(frame)}): select them, as "
            f"frame[[{', '.join(map(repr, columns))}, 'source', 'target']]{advice}"
        )
    return key, ends, weights


def _grouped_rows(key: Any, ends: "pd.DataFrame", weights: Any, pandas: Any,
                  user: str) -> tuple["pd.DataFrame", Any, _Groups]:
    """The ends and weights of the rows whose key is not missing, and the
    graph of each."""
    if (runs := _runs_of_keys(key, pandas)) is not None:
        keys, lengths = runs
        return ends, weights, _Groups(keys, lengths, None, None)  # rows graph after graph already
    group, keys = _factorized_keys(key, pandas)
    _refuse_mixed_keys(key, group, pandas, user)
    rows = None  # the rows kept, when some are dropped
    if not (kept := group >= 0).all():
        rows = np.flatnonzero(kept)
        ends, group = ends.iloc[rows], group[rows]
        if weights is not None:
            weights = weights[rows]
    return ends, weights, _Groups(keys, np.bincount(group, minlength=len(keys)), group, rows)


def _row_namer(frame: Any, groups: _Groups, row_numbers: NDArray[np.int64] | None) -> Callable[[int], str]:
    """Names a kept row in the user's words: its place, index and graph key."""

    def where(kept_row: int) -> str:
        row = kept_row if groups.rows is None else int(groups.rows[kept_row])
        g = groups.group[kept_row] if groups.group is not None else \
            np.searchsorted(np.cumsum(groups.lengths), kept_row, side="right")
        place = row if row_numbers is None else int(row_numbers[row])
        return (f"row {place} of the frame (index {frame.index[row : row + 1].tolist()[0]!r}), in graph "
                f"{groups.keys[g : g + 1].tolist()[0]!r},")

    return where


def _checked_rows(ends: "pd.DataFrame", weights: Any, where: Callable[[int], str], user: str) -> Any:
    """The weights as one array (None without weights), once every row is
    known to have both ids and a valid weight; errors name the row by
    `where`."""
    if not all(map(_is_plain_int, ends.dtypes)) and (missing_id := ends.isna().to_numpy().any(axis=1)).any():
        raise ValueError(f"{user}: {where(int(np.flatnonzero(missing_id)[0]))} lacks a node id")
    if weights is None:
        return None
    # Checked whole before any graph runs, as a graph alone checks its own.
    try:
        return weight_array(weights, len(ends), lambda i: where(i).rstrip(","))
    except (TypeError, ValueError) as error:
        raise type(error)(f"{user}: {error}") from None


def _run_batch(ends: "pd.DataFrame", weights: NDArray[np.float64] | None, groups: _Groups, max_iter: int,
               threads: int, warn: Warn | None, progress: Callable[[str, int, int], object] | None, merge: bool,
               user: str) -> Batch:
    """Numbers each graph's ids and clusters every graph in one engine run,
    the rows put graph after graph first (stably) if they are not."""
    first, second, names = _ids_of(ends, user)
    order = None
    if groups.group is not None and (groups.group[1:] < groups.group[:-1]).any():  # not yet graph after graph
        order = np.argsort(groups.group, kind="stable")
        first, second = first[order], second[order]
        if weights is not None:
            weights = weights[order]
    offsets = np.concatenate(([0], np.cumsum(groups.lengths, dtype=np.int64)))
    codes, node_counts, values = native.factorize_batch(first, second, offsets, threads=threads)
    if warn is not None:
        _warn_of_self_loops(codes, offsets, groups.keys, warn)
    labels = native.cluster_batch(codes, offsets, node_counts, max_iter, threads, progress,
                                  keys=groups.keys.tolist(), weights=weights, merge=merge)
    nodes: NDArray[Any]
    if names is None:
        nodes = values
    elif names.dtype != object:
        nodes = names[values]
    else:
        nodes = _own_objects(ends, codes, node_counts, groups.lengths, order)
    return Batch(groups.keys, node_counts, nodes, labels)


def _split_weights(ends: "pd.DataFrame", weight: Weight, by: By, user: str) -> tuple["pd.DataFrame", Any]:
    """The frame's id columns and its weight column's values (None without
    weight=): a column by name, or True for the column after the ends."""
    if weight is None or weight is False:
        return ends, None
    if weight is True:
        if ends.shape[1] != 3:
            raise ValueError(f"{user}: weight=True with by={by!r} reads the column after the ends of each edge; "
                             f"besides the graph key the frame has {ends.shape[1]} ({_columns(ends)})")
        return ends.iloc[:, :2], ends.iloc[:, 2].to_numpy()
    if not isinstance(weight, str):
        raise TypeError(f"{user}: with by=, weight= names the frame's weight column or is True, "
                        f"got {type(weight).__name__}")
    if weight not in ends.columns:
        raise ValueError(f"{user}: the frame has no column {weight!r} for weight=, besides the graph key: "
                         f"{_columns(ends)}")
    return ends.drop(columns=weight), ends[weight].to_numpy()


def _columns(frame: "pd.DataFrame") -> str:
    return ", ".join(map(str, frame.columns))


def _factorized_keys(key: Any, pandas: Any) -> tuple[NDArray[np.intp], Any]:
    """(the graph of every row, -1 where a key is missing; the keys in order
    of first appearance). Several key columns make one key of their values
    together, missing when any of them is, as groupby makes them."""
    if not isinstance(key, pandas.DataFrame):
        codes, uniques = pandas.factorize(key, sort=False, use_na_sentinel=True)
        return codes, uniques
    combined = np.zeros(len(key), dtype=np.int64)
    for j in range(key.shape[1]):
        codes, uniques = pandas.factorize(key.iloc[:, j], sort=False, use_na_sentinel=True)
        combined = np.where((combined < 0) | (codes < 0), -1, combined * len(uniques) + codes)
        # Numbered again after each column, so that the next fold cannot overflow.
        kept = combined >= 0
        combined[kept] = pandas.factorize(combined[kept], sort=False)[0]
    group = combined.astype(np.intp)
    kept_rows = np.flatnonzero(group >= 0)
    starts = kept_rows[_first_appearances(group[kept_rows])]  # the first row of each graph
    return group, pandas.MultiIndex.from_frame(key.iloc[starts])


def _refuse_mixed_keys(key: Any, group: NDArray[np.intp], pandas: Any, user: str) -> None:
    """Refuses a key column of Python objects of more than one kind (1 and
    "1", 1 and True, 1 and 1.0): equal ones would merge two graphs, and
    text and numbers would be one key once the column is stored as text,
    as Dask stores it. Keys of one kind keep their type."""
    columns = [key[c] for c in key.columns] if isinstance(key, pandas.DataFrame) else [key]
    for column in columns:
        values = column.to_numpy()
        if values.dtype != object:
            continue
        values = values[group >= 0]
        if len(kinds := {_kind(t) for t in set(map(type, values))}) > 1:
            x, y = (next(v for v in values if _kind(type(v)) == k) for k in sorted(kinds)[:2])
            raise TypeError(f"{user}: the graph keys mix kinds of value ({x!r} and {y!r}), which would merge or "
                            "split graphs: give them one type, as frame[by].astype(str)")


def _kind(kind: type) -> str:
    """A key type's kind: numpy's and Python's numbers of one kind are one."""
    for name, types in (("bool", (bool, np.bool_)), ("int", (int, np.integer)), ("float", (float, np.floating))):
        if issubclass(kind, types):
            return name
    return kind.__name__


def _warn_of_self_loops(codes: NDArray[np.int32], offsets: NDArray[np.int64], keys: Any, warn: Warn) -> None:
    """One SelfLoopWarning for the batch, with the number of self-loops and
    the graphs that hold them."""
    loops = np.flatnonzero(codes[:, 0] == codes[:, 1])
    if not len(loops):
        return
    graphs = np.unique(np.searchsorted(offsets, loops, side="right") - 1)
    first = keys[graphs[0] : graphs[0] + 1].tolist()[0]
    where = f"graph {first!r}" if len(graphs) == 1 else f"{len(graphs)} graphs, the first {first!r}"
    warn(f"{self_loop_message(len(loops))}; in {where}; drop them first, or pass warn_self_loops=False",
         SelfLoopWarning)


def _own_objects(ends: "pd.DataFrame", codes: NDArray[np.int32], node_counts: NDArray[np.int32],
                 lengths: NDArray[np.int64], order: NDArray[np.intp] | None) -> NDArray[np.object_]:
    """Every graph's node ids as the objects of its own rows, each node its
    first appearance in them: ids equal across graphs (1 and True, 1 and
    1.0) are numbered once for the frame, yet each graph keeps its own."""
    objects = np.empty((len(ends), 2), dtype=object)
    for j in (0, 1):
        objects[:, j] = ends.iloc[:, j].to_numpy(dtype=object)
    if order is not None:
        objects = objects[order]
    first_node = np.concatenate(([0], np.cumsum(node_counts[:-1], dtype=np.int64)))
    flat = (codes + np.repeat(first_node, lengths)[:, None]).ravel()
    return objects.ravel()[_first_appearances(flat)]


def _first_appearances(numbers: NDArray[np.integer]) -> NDArray[np.bool_]:
    """Where each number first appears, in numbers given in order of first
    appearance from 0: each first appearance is past every number before it."""
    new = np.empty(len(numbers), dtype=np.bool_)
    new[:1] = True
    new[1:] = numbers[1:] > np.maximum.accumulate(numbers)[:-1]
    return new


def _is_plain_int(dtype: Any) -> bool:
    """Whether a column of this dtype holds integers and cannot hold a
    missing value (numpy's integers, not pandas' nullable ones)."""
    return isinstance(dtype, np.dtype) and dtype.kind in "iu"


def _runs_of_keys(key: "pd.Series | pd.Index", pandas: Any) -> tuple[Any, NDArray[np.int64]] | None:
    """(keys, rows of each) when integer graph keys come graph after graph,
    each graph one run of rows, as a frame sorted or partitioned by graph
    holds them: what factorizing would find, for a comparison of neighbours
    rather than a hash of every row. None otherwise."""
    if len(key) == 0 or isinstance(key, pandas.DataFrame) or not _is_plain_int(key.dtype):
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


def batch_table(frame: Any, by: By, max_iter: int, threads: int, warn: Warn | None, user: str,
                progress: Callable[[str, int, int], object] | None = None, keyed_by_index: bool = False,
                weight: Weight = None, row_numbers: NDArray[np.int64] | None = None,
                merge: bool = False) -> "pd.DataFrame":
    """A (by..., node, community) frame of every graph's nodes, graph after
    graph, each graph's nodes in its own order of first appearance."""
    import pandas

    batch = cluster_groups(frame, by, max_iter, threads, warn, user, progress, keyed_by_index, weight, row_numbers,
                           merge)
    columns = key_columns(by)
    if isinstance(batch.keys, pandas.MultiIndex):
        key_values = {c: batch.keys.get_level_values(j).repeat(batch.node_counts) for j, c in enumerate(columns)}
    else:
        key_values = {columns[0]: batch.keys.repeat(batch.node_counts)}
    return pandas.DataFrame({**key_values, "node": batch.nodes, "community": batch.labels})


def batch_communities(frame: Any, by: By, max_iter: int, threads: int, warn: Warn | None, user: str,
                      weight: Weight = None, merge: bool = False) -> dict[Any, list[set[Any]]]:
    """Graph key -> that graph's communities as sets of its nodes, in
    community-number order; keys in order of first appearance (tuples for
    several key columns)."""
    batch = cluster_groups(frame, by, max_iter, threads, warn, user, weight=weight, merge=merge)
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
