"""Edge weights as the user gave them, checked once, here: one number an
edge, finite and greater than 0, made into the float64 array the engine reads
as it is. A bad weight is named by its edge, in the user's ids, and by the
value as it was passed, before numpy or pandas turn it into something else
(text, NaN, a count of nanoseconds)."""

import datetime
import numbers
from collections.abc import Callable, Iterable, Sequence
from decimal import Decimal
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._optional import loaded

type EdgeName = Callable[[int], str]
"""Edge i as a message names it, "edge 1 ('b', 'c')"."""

FLOAT_MAX = float(np.finfo(np.float64).max)
NOT_POSITIVE = "weights must be finite and greater than 0"
NOT_NUMBERS = "weights must be numbers"

# Values numpy turns into float64 exactly as float() does, so a sequence of
# only these needs no look at each value.
PLAIN_NUMBERS = frozenset({float, int, np.float64, np.float32, np.int64, np.int32})
# float() reads text, and a timedelta64 is a numpy integer: neither is a weight.
TEXT = (str, bytes, np.str_, np.bytes_)
TIMES = (datetime.timedelta, datetime.date, np.timedelta64, np.datetime64)


def weight_array(
    values: Any, edge_count: int, edge_name: EdgeName, *, rows: Any = None, missing: float | None = None
) -> NDArray[np.float64]:
    """The weights as a C-contiguous, aligned float64 array of one weight an
    edge, every one finite and greater than 0; else a TypeError (not numbers)
    or ValueError naming the first bad one by edge_name(i) and its value.

    `values` is one weight an edge in the edges' order: a sequence, a numpy
    array, a polars Series, or a pandas Series, which is aligned by its index
    with `rows`, the labels of the edges' rows (a frame's index; None: the
    edge numbers 0 to m - 1). A missing value (None, pandas' NA) weighs
    `missing`, as an edge attribute some edges lack does, or is refused
    when `missing` is None.
    Time: O(m) in numpy; a pass in Python over values that numpy holds as
    objects (text, None, Python ints past 64 bits)."""
    values = _one_a_row(values, edge_count, edge_name, rows, missing)
    try:
        array = np.asarray(values)
    except (ValueError, TypeError) as error:  # ragged nesting
        raise ValueError(f"weights must be a 1-D array of numbers, one per edge: {error}") from None
    if array.ndim != 1:
        raise ValueError(f"weights must be a 1-D array, one weight per edge, got shape {array.shape}")
    if len(array) != edge_count:
        raise ValueError(f"weights hold {len(array)} values for {edge_count} edges; give one weight per edge")
    if not edge_count:
        return np.empty(0, dtype=np.float64)
    passed = values if isinstance(values, Sequence) and not isinstance(values, np.ndarray) else array
    if array.dtype.kind in "OUSmM":
        # numpy writes every value of a list holding text as text, and keeps
        # objects as they are: each value is looked at as it was passed.
        weights = _from_objects(passed, edge_name, missing)
    elif array.dtype.kind not in "iuf":
        raise TypeError(f"weights must be real numbers, got dtype {array.dtype}")
    else:
        weights = np.require(array, dtype=np.float64, requirements=["C", "A"])
    # Two reductions decide the common case; NaN fails the first comparison.
    if not (weights.min() > 0 and weights.max() <= FLOAT_MAX):
        i = int(np.flatnonzero(~((weights > 0) & (weights <= FLOAT_MAX)))[0])
        raise ValueError(f"{edge_name(i)} has weight {_shown(passed[i])}; {NOT_POSITIVE}")
    return weights


def _one_a_row(values: Any, edge_count: int, edge_name: EdgeName, rows: Any, missing: float | None) -> Any:
    """A pandas Series aligned with the edges' rows and a polars Series with
    its nulls named, as a numpy array; an iterable read once as a list; any
    other values as they are."""
    if (pandas := loaded("pandas")) is not None and isinstance(values, pandas.Series):
        return _series_values(_aligned(values, rows, edge_count, pandas))
    if (polars := loaded("polars")) is not None and isinstance(values, polars.Series):
        if values.null_count() and missing is None:
            i = int(values.is_null().arg_true()[0])
            raise ValueError(f"{edge_name(i)} lacks a weight (null)")
        return values.to_numpy() if not values.null_count() else values.to_list()
    if isinstance(values, (str, bytes, dict)) or not isinstance(values, Iterable):
        return values
    if not isinstance(values, Sequence) and not hasattr(values, "__array__"):
        return list(values)
    return values


def _aligned(series: Any, rows: Any, edge_count: int, pandas: Any) -> Any:
    """The Series in the order of the rows' labels; refused when its labels
    are not the rows' own, rather than taken by position."""
    whose = "the edge numbers" if rows is None else "the frame's index"
    rows = pandas.RangeIndex(edge_count) if rows is None else rows
    if len(series) != edge_count or series.index.equals(rows):
        return series
    where = series.index.get_indexer(rows) if series.index.is_unique else None
    if where is None or (where < 0).any():
        label = "repeated" if where is None else f"without the label {_shown(rows[int(np.argmin(where))])}"
        raise ValueError(
            f"weight= is a pandas Series aligned by its index with the edges' rows ({whose}), and its index is {label}: "
            "pass series.to_numpy() for weights in the edges' order"
        )
    return series.iloc[where]


def _series_values(series: Any) -> Any:
    """A pandas Series as numpy values, its missing values kept as NA
    objects (numpy would make them NaN)."""
    if isinstance(series.dtype, np.dtype) or not series.isna().any():
        return series.to_numpy()
    return series.to_numpy(dtype=object)


def _from_objects(values: Sequence[Any] | NDArray[Any], edge_name: EdgeName, missing: float | None) -> NDArray[np.float64]:
    """Values of any kind, each a number as float() reads it, named when it
    is not one; None weighs `missing`, or is refused when that is None."""
    kinds = set(map(type, values))
    if kinds <= PLAIN_NUMBERS | {type(None)}:
        try:
            weights = np.array(values, dtype=np.float64)  # None reads as NaN
        except OverflowError:
            pass  # an int past the largest float: named below
        else:
            # The edges an attribute is not set on, often many: only the
            # NaNs are looked at again.
            nans = np.flatnonzero(np.isnan(weights)).tolist() if type(None) in kinds else []
            for i in nans:
                if values[i] is None:
                    weights[i] = _number(None, i, edge_name, missing)
            return weights
    weights = np.empty(len(values), dtype=np.float64)
    for j, value in enumerate(values):
        weights[j] = _number(value, j, edge_name, missing)
    return weights


def _number(value: Any, i: int, edge_name: EdgeName, missing: float | None) -> float:
    if value is None or _is_na(value):
        if missing is None:
            raise ValueError(f"{edge_name(i)} lacks a weight ({value!r})")
        return missing
    # A bool is a Python int, and a flag passed in the wrong place more
    # often than a weight.
    if not isinstance(value, (bool, np.bool_, *TEXT, *TIMES)) and isinstance(value, (numbers.Real, Decimal)):
        try:
            return float(value)
        except OverflowError:
            raise ValueError(f"{edge_name(i)} has weight {_shown(value)}; {NOT_POSITIVE}") from None
    advice = ": durations and dates are not, give them in a unit" if isinstance(value, TIMES) else ""
    raise TypeError(f"{edge_name(i)} has weight {_shown(value)}; {NOT_NUMBERS}{advice}")


def _is_na(value: Any) -> bool:
    pandas = loaded("pandas")
    return pandas is not None and (value is pandas.NA or value is pandas.NaT)


def _shown(value: Any) -> str:
    """The value as the user wrote it, shortened: a numpy scalar as the
    Python value it holds (a duration or date as numpy shows it)."""
    if isinstance(value, np.generic) and value.dtype.kind not in "mM":
        value = value.item()
    if isinstance(value, int) and value.bit_length() > 128:
        try:
            text = str(value)
        except ValueError:  # past the digits Python writes out
            return f"a{' negative' if value < 0 else 'n'} integer of {value.bit_length()} bits"
        return f"{text[:8]}... ({len(text.lstrip('-'))} digits)"
    text = repr(value)
    return text if len(text) <= 40 else f"{text[:30]}..."
