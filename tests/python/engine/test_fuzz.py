"""Fuzzing the constructor and fit_predict with arbitrary Python objects, and
with edge lists whose endpoints lie anywhere in the signed 32-bit range.

Every call must end in a result or in the exception the module documents:
TypeError when an argument does not convert, the caller's own exception,
unchanged, when one of the caller's objects raises while it is read, and
ValueError, IndexError or MemoryError from construction. A small model of the
argument conversion, with the reference model for the results, predicts which.
A failed construction must leave nothing behind: no instance and no
reference to any of the argument objects.
"""

import ctypes
import gc
import operator
import sys
import weakref

import numpy as np
from hypothesis import given, settings, strategies as st

from _mrvk_core import MRVK_Core
from int_likes import Index, IntOnly
from reference_model import cluster
from support import TWO_TRIANGLES, UNDER_ASAN, Boom, raising_generator

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
INIT_MISMATCH = "__init__(): incompatible constructor arguments. The following argument types are supported:"
FIT_MISMATCH = "fit_predict(): incompatible function arguments. The following argument types are supported:"
# Derandomized: every run tries the same examples, so a run is reproducible.
FUZZ = settings(max_examples=1000, deadline=None, derandomize=True, database=None)


# -- the caller's objects ------------------------------------------------------


class RaisingIndex:
    def __index__(self):
        raise Boom("__index__")


class RaisingInt:
    def __int__(self):
        raise Boom("__int__")


class LyingSequence:
    """Claims `claimed` items (raises from __len__ when None), holds `items`,
    and raises when item `raise_at` is asked for."""

    def __init__(self, claimed, items, raise_at):
        self.claimed, self.items, self.raise_at = claimed, items, raise_at

    def __len__(self):
        if self.claimed is None:
            raise Boom("__len__")
        return self.claimed

    def __getitem__(self, i):
        if i == self.raise_at:
            raise Boom(f"item {i}")
        return self.items[i]  # IndexError past the end ends iteration


class WeakList(list):
    """A list that can be watched through a weak reference."""


# -- recipes: drawn descriptions of argument objects -----------------------------
# A recipe is a plain value or a tuple (kind, ...). It can be built twice, into
# fresh objects for the module and for the model, since generators and
# raising objects are used up by one reading.

NUMPY_SCALARS = [np.int32(2), np.int64(2**40), np.uint8(3), np.float32(2.5), np.float64(1.0), np.bool_(True)]
ODD_VALUES = [1.0, float("nan"), "1", b"\x01", None, 1j, "01", b"\x00\x01", *NUMPY_SCALARS]


# Lengths that lying sequences claim: None raises from __len__, 2**58 pairs
# exceed any address space, 2**62 the largest vector, 2**64 an index-sized int.
# Under AddressSanitizer a failing `new` aborts instead of throwing
# std::bad_alloc, so the request that fails in the allocator stays out there.
CLAIMED_LENGTHS = [None, 0, 1, 2, 3, 2**62, sys.maxsize, 2**64] + ([] if UNDER_ASAN else [2**58])


def weighted(*choices):
    """One of the strategies, drawn by weight: weighted((3, a), (1, b)).
    (st.one_of flattens nested choices into one uniform draw.)"""
    return st.sampled_from([s for weight, s in choices for _ in range(weight)]).flatmap(lambda s: s)


def scalars(values):
    return st.one_of(
        values,
        st.booleans(),
        st.sampled_from(ODD_VALUES),
        values.map(lambda v: ("index", v)),
        values.map(lambda v: ("int_only", v)),
        st.sampled_from([("raising_index",), ("raising_int",)]),
    )


def containers(kids):
    return st.one_of(
        kids.map(lambda k: ("list", k)),
        kids.map(lambda k: ("tuple", k)),
        kids.map(lambda k: ("generator", k)),
        kids.map(lambda k: ("raising_generator", k)),
        kids.map(lambda k: ("self_list", k)),
        kids.map(lambda k: ("dict", k)),
        kids.map(lambda k: ("dict_values", k)),
        st.tuples(st.sampled_from(CLAIMED_LENGTHS), kids, st.integers(-1, 4)).map(lambda t: ("lying", *t)),
    )


small = st.integers(0, 12)
count_values = st.one_of(
    st.integers(-3, 30), st.sampled_from([INT32_MIN, INT32_MIN - 1, INT32_MAX + 1, 2**64, -(10**30)])
)
endpoint_values = st.one_of(
    small,
    st.integers(INT32_MIN, INT32_MAX),
    st.sampled_from([-1, INT32_MIN, INT32_MAX, INT32_MIN - 1, INT32_MAX + 1, 2**63, 10**30]),
)
endpoints = scalars(endpoint_values)
node_counts = weighted(
    (4, st.integers(0, 30)), (2, scalars(count_values)), (1, containers(st.lists(scalars(count_values), max_size=2)))
)
# Most pairs convert, so that many edge lists reach the core.
convertible = weighted(
    (6, small),
    (1, st.integers(INT32_MIN, INT32_MAX)),
    (1, st.one_of(st.booleans(), small.map(lambda v: ("index", v)), small.map(lambda v: ("int_only", v)))),
    (1, st.sampled_from([np.int32(2), np.uint8(3), np.float32(2.5)])),
)
convertible_pairs = st.lists(convertible, min_size=2, max_size=2).flatmap(
    lambda p: st.sampled_from([("tuple", p), ("list", p), ("lying", 2, p, -1)])
)
pairs = weighted((6, convertible_pairs), (1, containers(st.lists(endpoints, min_size=1, max_size=3))))
accepted_containers = st.sampled_from(["list", "tuple", "generator", "dict_values"])
edge_lists = weighted(
    (4, st.tuples(accepted_containers, st.lists(pairs, max_size=8))),
    (2, containers(st.lists(pairs, max_size=8))),
    (1, st.recursive(endpoints, lambda kids: containers(st.lists(kids, max_size=4)), max_leaves=12)),
)


SCALAR_TYPES = {"index": Index, "int_only": IntOnly, "raising_index": RaisingIndex, "raising_int": RaisingInt}


def build(recipe, watch=None):
    """The object a recipe describes. Weak references to the objects built
    that can have one go into `watch`."""
    if not isinstance(recipe, tuple):
        return recipe  # a value: an int, a float, a str...
    kind, *rest = recipe
    if kind in SCALAR_TYPES:
        obj = SCALAR_TYPES[kind](*rest)
    elif kind == "lying":
        claimed, kids, raise_at = rest
        obj = LyingSequence(claimed, [build(k, watch) for k in kids], raise_at)
    else:
        items = [build(k, watch) for k in rest[0]]
        if kind == "tuple":
            return tuple(items)
        if kind == "dict":
            return dict(enumerate(items))
        if kind == "dict_values":
            return dict(enumerate(items)).values()
        if kind == "generator":
            obj = (item for item in items)
        elif kind == "raising_generator":
            obj = raising_generator(items)
        else:
            obj = WeakList(items)
            if kind == "self_list":
                obj.append(obj)
    if watch is not None:
        watch.append(weakref.ref(obj))
    return obj


# -- the model of argument conversion --------------------------------------------


class DoesNotConvert(Exception):
    pass


def is_sequence(obj):
    return ctypes.pythonapi.PySequence_Check(ctypes.py_object(obj)) == 1


def is_number(obj):
    return ctypes.pythonapi.PyNumber_Check(ctypes.py_object(obj)) == 1


def as_int32(obj):
    """An int, a bool or an object with __index__; failing that, a non-float
    number through __int__. Errors raised on the way mean "does not convert"."""
    if isinstance(obj, float):
        raise DoesNotConvert
    try:
        value = operator.index(obj)
    except Exception:
        if not is_number(obj):
            raise DoesNotConvert from None
        try:
            value = int(obj)
        except Exception:
            raise DoesNotConvert from None
    if not INT32_MIN <= value <= INT32_MAX:
        raise DoesNotConvert
    return value


def as_pair(obj):
    if not is_sequence(obj) or len(obj) != 2:
        raise DoesNotConvert
    return as_int32(obj[0]), as_int32(obj[1])


READ_INTO_A_TUPLE = ("generator", "set", "frozenset", "dict_keys", "dict_values", "dict_items", "map", "zip")


def as_edge_list(obj):
    """A sequence other than str or bytes, or one of the iterables that are
    read into a tuple first. Reading the caller's objects may raise, and that
    error is the caller's to see."""
    if isinstance(obj, (str, bytes)) or not is_sequence(obj):
        if type(obj).__name__ not in READ_INTO_A_TUPLE:
            raise DoesNotConvert
        obj = tuple(obj)
    claimed = len(obj)  # the vector of 8-byte pairs is reserved for this many
    if claimed > 2**60 - 1:
        raise ValueError("vector::reserve")
    if claimed * 8 > 2**57:  # larger than any address space
        raise MemoryError("std::bad_alloc")
    return [as_pair(item) for item in obj]


def expected_items(n, edges, max_iter=50):
    if n < 0:
        raise ValueError("vector too long")
    for i, (u, v) in enumerate(edges):
        if not (0 <= u < n and 0 <= v < n):
            raise IndexError(f"edge {i} ({u}, {v}) has an endpoint outside [0, {n})")
    return cluster(n, edges, max_iter)


def expected_construction(count, edges):
    try:
        n = as_int32(count)
        pairs = as_edge_list(edges)
    except DoesNotConvert:
        raise TypeError(INIT_MISMATCH) from None
    return expected_items(n, pairs)


def outcome(call, *args):
    """("result", value) or (exception type, message); a TypeError of
    pybind11's is reduced to its first line."""
    try:
        return "result", call(*args)
    except Exception as e:
        message = str(e).splitlines()[0] if isinstance(e, TypeError) and "\n" in str(e) else str(e)
        return type(e), message


def clustered(n, edges, max_iter=50):
    return list(MRVK_Core(n, edges).fit_predict(max_iter).items())


# -- the tests -------------------------------------------------------------------


@FUZZ
@given(count=node_counts, edges=edge_lists)
def test_constructor_with_arbitrary_objects(count, edges):
    expected = outcome(expected_construction, build(count), build(edges))
    watched = []
    count_obj, edges_obj = build(count, watched), build(edges, watched)
    gc.disable()  # other tests' garbage is not collected between the two counts
    try:
        instances = sys.getrefcount(MRVK_Core)  # every instance holds its type
        got = outcome(clustered, count_obj, edges_obj)
        assert sys.getrefcount(MRVK_Core) == instances
    finally:
        gc.enable()
    assert got == expected
    del count_obj, edges_obj
    if any(ref() is not None for ref in watched):
        gc.collect()  # self-referencing lists
    assert all(ref() is None for ref in watched), "the module kept an argument alive"


GRAPH = MRVK_Core(6, TWO_TRIANGLES)


def expected_fit(max_iter):
    try:
        value = as_int32(max_iter)
    except DoesNotConvert:
        raise TypeError(FIT_MISMATCH) from None
    return cluster(6, TWO_TRIANGLES, value)


@FUZZ
@given(max_iter=st.one_of(scalars(endpoint_values), containers(st.lists(endpoints, max_size=2))), keyword=st.booleans())
def test_fit_predict_with_arbitrary_objects(max_iter, keyword):
    def fit(arg):
        return list((GRAPH.fit_predict(max_iter=arg) if keyword else GRAPH.fit_predict(arg)).items())

    assert outcome(fit, build(max_iter)) == outcome(expected_fit, build(max_iter))


@st.composite
def graphs_across_int32(draw):
    """A node count, negative at times, and pairs in the graph among which a
    few have an endpoint anywhere in the signed 32-bit range."""
    n = draw(st.integers(-5, 24))
    if n < 0:
        n = draw(st.one_of(st.just(-1), st.just(INT32_MIN), st.integers(INT32_MIN, -1)))
    inside = st.integers(0, max(n - 1, 0))
    anywhere = st.one_of(inside, st.integers(INT32_MIN, INT32_MAX), st.sampled_from([INT32_MIN, -1, n, INT32_MAX]))
    edges = draw(st.lists(st.tuples(inside, inside), max_size=40))
    strays = st.tuples(st.integers(0, len(edges)), st.tuples(anywhere, anywhere))
    for position, pair in draw(st.lists(strays, max_size=2)):
        edges.insert(position, pair)
    return n, edges


@FUZZ
@given(graph=graphs_across_int32(), max_iter=st.one_of(st.integers(-2, 60), st.integers(INT32_MIN, INT32_MAX)))
def test_edge_lists_across_int32(graph, max_iter):
    n, edges = graph
    assert outcome(clustered, n, edges, max_iter) == outcome(expected_items, n, edges, max_iter)
