"""Edge lists given as arrays: an object exporting a two-dimensional integer
buffer of shape (m, 2) is read from its memory. Whatever the array, the
outcome (the clustering, or the exception and its message) is the one the
standard conversion gives for the same rows."""

import numpy as np
import pytest

from _mrvk_core import MRVK_Core
from support import TWO_TRIANGLES

I32_MAX = 2**31 - 1
I32_MIN = -(2**31)

# Views of these edges select different graphs, so a row read wrongly shows
# in the clustering.
BASE = TWO_TRIANGLES + [(4, 4)]


def base(dtype=np.int32):
    return np.array(BASE, dtype=dtype)


def read_only(array):
    array.setflags(write=False)
    return array


INTEGER_DTYPES = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "longlong", "ulonglong"]

# id: (node count, array, whether the buffer is read directly). Rows the
# direct read refuses go to the standard conversion.
ARRAYS = {
    **{dtype: (6, lambda dtype=dtype: base(dtype), True) for dtype in INTEGER_DTYPES},
    "fortran_order": (6, lambda: np.asfortranarray(base()), True),
    "every_second_row": (6, lambda: base(np.int64)[::2], True),
    "rows_reversed": (6, lambda: base(np.uint16)[::-1], True),
    "columns_swapped": (6, lambda: base()[:, ::-1], True),
    "column_stack": (6, lambda: np.column_stack([base(np.int64)[:, 1], base(np.int64)[:, 0]]), True),
    "every_second_column": (6, lambda: np.array([(u, 9, v) for u, v in BASE], dtype=np.int16)[:, ::2], True),
    "unaligned": (6, lambda: np.frombuffer(b"\0" + base(np.int64).tobytes(), np.int64, offset=1).reshape(-1, 2), True),
    "read_only": (6, lambda: read_only(base()), True),
    "one_row": (2, lambda: np.array([[1, 0]], dtype=np.uint32), True),
    "empty": (3, lambda: np.empty((0, 2), dtype=np.int64), True),
    "empty_zero_count": (0, lambda: np.empty((0, 2), dtype=np.int8), True),
    # Endpoints at the 32-bit bounds convert and are then refused by the
    # graph, whose message names the pair as read.
    "int32_max": (6, lambda: np.array(BASE + [(3, I32_MAX)], dtype=np.int64), True),
    "int32_min": (6, lambda: np.array([(I32_MIN, 0)] + BASE, dtype=np.int64), True),
    "uint32_at_int32_max": (6, lambda: np.array(BASE + [(I32_MAX, 1)], dtype=np.uint32), True),
    "endpoint_outside_graph": (6, lambda: base()[::-1] + 1, True),
    # Past the 32-bit bounds, other dtypes, shapes and byte orders.
    "int64_above_int32": (6, lambda: np.array(BASE + [(0, I32_MAX + 1)], dtype=np.int64), False),
    "int64_below_int32": (6, lambda: np.array([(1, 0), (I32_MIN - 1, 0)], dtype=np.int64), False),
    "uint32_above_int32": (6, lambda: np.array([(2**32 - 1, 0)] + BASE, dtype=np.uint32), False),
    "uint64_top": (6, lambda: np.array(BASE + [(0, 2**64 - 1)], dtype=np.uint64), False),
    "big_endian": (6, lambda: base(">i4"), False),
    "big_endian_int64": (6, lambda: base(">i8")[::-1], False),
    "bool": (6, lambda: base(bool), False),
    "float64": (6, lambda: base(np.float64), False),
    "float16": (6, lambda: base(np.float16), False),
    "complex": (6, lambda: base(np.complex128), False),
    "object_ints": (6, lambda: base(object), False),
    "datetime": (6, lambda: base("datetime64[s]"), False),
    "three_columns": (6, lambda: np.array([(u, v, 0) for u, v in BASE], dtype=np.int32), False),
    "one_column": (6, lambda: base()[:, :1], False),
    "flat": (6, lambda: base().ravel(), False),
    "three_dims": (6, lambda: base().reshape(-1, 2, 2), False),
    "empty_three_columns": (6, lambda: np.empty((0, 3), dtype=np.int32), False),
}


class Rows(list):
    """The rows of an array as a list, shown as the array: the standard
    conversion of the same rows, with the same text in its messages."""

    def __init__(self, array):
        super().__init__(array)
        self.array = array

    def __repr__(self):
        return repr(self.array)


def outcome(n, edges):
    try:
        return list(MRVK_Core(n, edges).fit_predict().items())
    except Exception as error:
        return type(error), str(error)


@pytest.mark.parametrize("n, make_array, direct", ARRAYS.values(), ids=ARRAYS.keys())
def test_outcome_equals_the_standard_conversion_of_the_rows(n, make_array, direct):
    array = make_array()
    expected = outcome(n, Rows(array))
    assert outcome(n, array) == expected
    if array.dtype.kind == "M":
        return  # exports no buffer a memoryview could show
    # A 2-D memoryview has no rows of its own to convert (the standard
    # conversion fails on it), so its outcome shows whether the buffer was
    # read directly.
    if direct:
        assert outcome(n, memoryview(array)) == expected
    else:
        assert outcome(n, memoryview(array))[0] in (NotImplementedError, TypeError)


@pytest.mark.parametrize(
    "make_array",
    [
        lambda rng, m: rng.integers(0, 700, (m, 2), dtype=np.int32),
        lambda rng, m: np.asfortranarray(rng.integers(0, 700, (m, 2), dtype=np.int64)),
        lambda rng, m: rng.integers(0, 700, (2 * m, 2), dtype=np.uint16)[::-2],
    ],
    ids=["int32", "int64_fortran", "uint16_strided"],
)
def test_array_and_list_give_the_same_dict_in_the_same_key_order(make_array):
    rng = np.random.default_rng(17)
    array = make_array(rng, 4000)
    from_array = MRVK_Core(700, array).fit_predict()
    from_list = MRVK_Core(700, array.tolist()).fit_predict()
    assert list(from_array.items()) == list(from_list.items())
    assert list(from_array) != sorted(from_array), "keys past 256 nodes should not be in node order"


class TestWhichBuffersAreRead:
    def test_a_python_subclass_with_the_native_export_is_read_directly(self):
        class Sealed(np.ndarray):
            def __getitem__(self, index):
                raise AssertionError("rows were read one by one")

        assert outcome(6, base().view(Sealed)) == outcome(6, BASE)

    def test_a_buffer_exported_by_python_code_is_not_taken(self):
        class Exporter(list):
            """Rows that disagree with the buffer it exports."""

            calls = 0

            def __buffer__(self, flags):
                Exporter.calls += 1
                return memoryview(np.array([(0, 5)] * len(self), dtype=np.int32))

        edges = Exporter(BASE)
        assert outcome(6, edges) == outcome(6, BASE)
        assert Exporter.calls == 0


@pytest.mark.parametrize(
    "format, rows, error",
    [
        ("i", BASE, None),
        ("i", BASE + [(0, 6)], IndexError),  # read in full, refused by the graph
        ("q", BASE + [(0, 2**31)], NotImplementedError),  # read in part, then the standard conversion
        ("d", BASE, NotImplementedError),
    ],
    ids=["read", "refused_by_graph", "value_past_int32", "float"],
)
def test_the_buffer_is_released_on_every_path(format, rows, error):
    storage = bytearray(np.array(rows, dtype=format).tobytes())
    view = memoryview(storage).cast(format, (len(rows), 2))
    if error is None:
        MRVK_Core(6, view)
    else:
        with pytest.raises(error):
            MRVK_Core(6, view)
    view.release()  # raises BufferError while an export of it is held
    storage.append(0)  # and so does resizing the memory under a held export
