"""Edge tables of the user's own ids, numbered into an EdgeList: nodes
numbered from 0 in order of first appearance, row by row, first column first.

Integer ids stay in numpy from the user's array to the node column; other
ids (strings, mixed objects) are numbered by Python's own equality, as a
dict or a set of them would be."""

from collections.abc import Hashable, Iterable, Sequence
from typing import TYPE_CHECKING, Any, Protocol

import numpy as np
from numpy.typing import NDArray

from ._edge_list import EdgeList
from . import _native as native
from ._engine import MAX_NODES, shape_advice
from ._optional import loaded, require

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs


class Frame(Protocol):
    """A pandas DataFrame as the types see it: pandas has no type
    information of its own (pandas-stubs adds it), and a frame typed as Any
    would let any argument pass."""

    @property
    def columns(self) -> Any: ...
    @property
    def iloc(self) -> Any: ...


type EdgeTable = Frame | NDArray[Any] | Iterable[tuple[Hashable, Hashable]] | EdgeList
"""Edges between ids of the user's own: a two-column pandas frame, an (m, 2)
array of integer ids (or strings), pairs of hashable ids (a sequence or any
iterable, read once), or an EdgeList as it is."""

INT64_MAX = np.iinfo(np.int64).max


def factorize_ids(ids: NDArray[np.int64]) -> tuple[NDArray[np.int32], NDArray[np.int64]]:
    """(codes, nodes) of an (m, 2) int64 array: codes[i] is edge i as node
    numbers, nodes[k] the id of node k, in order of first appearance.

    Time: O(m), in the native module's hash table."""
    codes, nodes = native.factorize_ids(np.ascontiguousarray(ids, dtype=np.int64))
    return codes, nodes


def edge_list(edges: EdgeTable, user: str) -> EdgeList:
    """The edges of any edge table as an EdgeList (graphs and matrices are
    read in _inputs); `user` names the public function in error messages. An EdgeList's codes are checked against
    its nodes, not renumbered."""
    if isinstance(edges, EdgeList):
        return _checked_codes(edges, user)
    if (pandas := loaded("pandas")) is not None and isinstance(edges, pandas.DataFrame):
        return _frame_edges(edges, user)
    edges = edge_rows(edges, user)
    if isinstance(edges, Sequence):
        return _pair_edges(edges, user)
    return _array_edges(np.asarray(edges), user)


def edge_rows(edges: Any, user: str) -> Any:
    """Edges as they are when numpy can read them whole (arrays, sequences,
    objects exporting an array); any other iterable (a generator, a zip, a
    set of pairs) as a list, read in one pass in its own order."""
    if isinstance(edges, (str, bytes)):
        raise TypeError(f"{user} takes edges as pairs of node ids, got {type(edges).__name__}")
    if isinstance(edges, Sequence) or hasattr(edges, "__array__") or hasattr(edges, "__buffer__"):
        return edges
    if isinstance(edges, Iterable):
        return list(edges)
    raise TypeError(
        f"{user} takes a networkx or igraph graph, a scipy sparse matrix, or edges as an (m, 2) array, "
        f"a two-column pandas frame or pairs of node ids, got {type(edges).__name__}"
    )


def as_pandas(frame: Any, user: str) -> Any:
    """A polars frame as a pandas one, column by column through numpy (no
    pyarrow needed; numbers are not copied), for the routes that read pandas
    frames; anything else as it is."""
    if (polars := loaded("polars")) is None or not isinstance(frame, polars.DataFrame):
        return frame
    pandas = require("pandas", extra="cli", user=user)
    return pandas.DataFrame({name: frame.get_column(name).to_numpy() for name in frame.columns}, copy=False)


def _checked_codes(edges: EdgeList, user: str) -> EdgeList:
    """An EdgeList as it is, once its codes are seen to be node numbers of
    its nodes."""
    codes, k = np.asarray(edges.codes), len(edges.nodes)
    if codes.ndim != 2 or codes.shape[1] != 2 or not np.issubdtype(codes.dtype, np.integer):
        raise ValueError(f"{user}: an EdgeList's codes must be an (m, 2) integer array, got {codes.dtype} {codes.shape}")
    if codes.size and (int(codes.min()) < 0 or int(codes.max()) >= k):
        raise ValueError(f"{user}: the EdgeList's codes hold node numbers outside [0, {k}), its {k} nodes")
    return EdgeList(np.ascontiguousarray(codes, dtype=np.int32), edges.nodes)


def _integer_edges(ids: NDArray[np.integer]) -> EdgeList:
    """An (m, 2) array of integer ids; uint64 ids are numbered by their bits,
    which keeps them distinct, and come back as uint64."""
    if ids.dtype == np.uint64:
        codes, nodes = factorize_ids(np.ascontiguousarray(ids).view(np.int64))
        return _checked(EdgeList(codes, nodes.view(np.uint64)))
    codes, nodes = factorize_ids(ids.astype(np.int64, copy=False))
    return _checked(EdgeList(codes, nodes))


def _array_edges(array: NDArray[Any], user: str) -> EdgeList:
    if array.ndim != 2 or array.shape[1] != 2:
        if array.size == 0 and array.ndim <= 2:
            return EdgeList(np.empty((0, 2), dtype=np.int32), np.empty(0, dtype=np.int64))
        raise ValueError(f"{user} takes an (m, 2) array of edges, got shape {array.shape}{shape_advice(array.shape)}")
    if np.issubdtype(array.dtype, np.integer):
        return _integer_edges(array)
    if array.dtype.kind in "OUS":
        return _hashable_edges(array.astype(object).ravel(), user)
    raise TypeError(
        f"{user} takes node ids that are integers, strings or other hashable objects, "
        f"got an array of dtype {array.dtype}"
    )


def _frame_edges(frame: "pd.DataFrame", user: str) -> EdgeList:
    if frame.shape[1] != 2:
        columns = ", ".join(map(str, frame.columns))
        raise ValueError(
            f"{user} takes a frame of two columns, the ends of each edge, got {frame.shape[1]} ({columns}): "
            "select two, as frame[['source', 'target']], or name a weight column, weight='w'"
        )
    if (missing := frame.isna().to_numpy().any(axis=1)).any():
        row = int(np.flatnonzero(missing)[0])
        raise ValueError(f"{user}: row {row} of the frame (index {frame.index[row : row + 1].tolist()[0]!r}) lacks a node id")
    first, second = (frame.iloc[:, j] for j in (0, 1))
    a, b = first.to_numpy(), second.to_numpy()
    if np.issubdtype(a.dtype, np.integer) and np.issubdtype(b.dtype, np.integer):
        if a.dtype != b.dtype and np.uint64 in (a.dtype, b.dtype):
            # int64 and uint64 ids share no dtype: when every id fits int64, the
            # uint64 column holds the same values as int64.
            if max(int(a.max(initial=0)), int(b.max(initial=0))) > INT64_MAX:
                raise TypeError(f"{user}: the frame mixes signed and uint64 ids past 2**63 - 1: give both columns one dtype")
            return _integer_edges(np.stack((a, b), axis=1).astype(np.int64))
        return _integer_edges(np.stack((a, b), axis=1))
    for column, values in ((first, a), (second, b)):
        if values.dtype.kind in "fcb":
            raise TypeError(
                f"{user} takes node ids that are integers, strings or other hashable objects; column "
                f"{column.name!r} has dtype {column.dtype} (integer ids with missing values read as floats: "
                "drop those rows and cast to int)"
            )
    ends = np.empty(2 * len(frame), dtype=object)
    ends[0::2] = first.to_numpy(dtype=object)
    ends[1::2] = second.to_numpy(dtype=object)
    return _hashable_edges(ends, user)


def _pair_edges(pairs: Sequence[Any], user: str) -> EdgeList:
    """Pairs of ids: integer pairs as an integer array, any other as
    hashables. Only whole Python or numpy integers take the array's route,
    so that numpy never turns 1 and "1" into the same string."""
    if len(pairs) == 0:
        return EdgeList(np.empty((0, 2), dtype=np.int32), np.empty(0, dtype=np.int64))
    first = next(iter(pairs))
    if isinstance(first, (tuple, list, np.ndarray)) and all(
        isinstance(end, (int, np.integer)) and not isinstance(end, bool) for end in first
    ):
        try:
            array = np.asarray(pairs)
        except (ValueError, OverflowError, TypeError):
            array = None
        if array is not None and np.issubdtype(array.dtype, np.integer) and array.ndim == 2 and array.shape[1] == 2:
            return _integer_edges(array)
    ends: list[Any] = []
    for i, pair in enumerate(pairs):
        try:
            u, v = pair
        except (TypeError, ValueError):
            raise ValueError(f"{user} takes pairs of node ids: edge {i} is {_shown(pair)}") from None
        ends += (u, v)
    # fromiter, unlike np.array, keeps a tuple id one object.
    return _hashable_edges(np.fromiter(ends, dtype=object, count=len(ends)), user)


def _hashable_edges(ends: NDArray[np.object_], user: str) -> EdgeList:
    """Numbering by the ids' own hash and equality, in pandas' hash table
    when pandas is loaded, else in a dict; a missing id (None, NaN) is
    refused either way."""
    if (pandas := loaded("pandas")) is not None:
        try:
            numbers, nodes = pandas.factorize(ends)
        except TypeError:
            raise _unhashable(ends, user) from None
        codes = numbers.astype(np.int32)
        if codes.size and codes.min() < 0:
            raise _missing(int(np.argmin(codes)), user)
        return _checked(EdgeList(codes.reshape(-1, 2), np.asarray(nodes, dtype=object)))
    index: dict[Hashable, int] = {}
    try:
        codes = np.fromiter((index.setdefault(end, len(index)) for end in ends), dtype=np.int32, count=len(ends))
    except TypeError:
        raise _unhashable(ends, user) from None
    if any(node is None or node != node for node in index):  # NaN is not equal to itself
        raise _missing(next(i for i, end in enumerate(ends) if end is None or end != end), user)
    return _checked(EdgeList(codes.reshape(-1, 2), np.fromiter(index, dtype=object, count=len(index))))


def _unhashable(ends: NDArray[np.object_], user: str) -> TypeError:
    bad = next(i for i, end in enumerate(ends) if not isinstance(end, Hashable))
    return TypeError(f"{user}: edge {bad // 2} holds {_shown(ends[bad])}, which is not hashable")


def _missing(position: int, user: str) -> ValueError:
    return ValueError(f"{user}: edge {position // 2} lacks a node id")


def _checked(edges: EdgeList) -> EdgeList:
    if len(edges.nodes) > MAX_NODES:
        raise ValueError(f"the edges hold {len(edges.nodes)} distinct ids, more than the engine takes ({MAX_NODES})")
    return edges


def _shown(value: object) -> str:
    text = repr(value)
    return text if len(text) <= 60 else f"{text[:57]}..."
