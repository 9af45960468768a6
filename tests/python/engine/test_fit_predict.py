"""fit_predict as Python sees it: worked results with their key order,
argument handling, and the interpreter lock released during the computation."""

import threading
import time

import numpy as np
import pytest

from _mrvk_core import MRVK_Core
from support import CYCLE_17, TRIANGLE, TWO_TRIANGLES, WORKED_RESULTS, planted_graph

FIT_SIGNATURE = (
    "fit_predict(self: _mrvk_core.MRVK_Core, "
    "max_iter: typing.SupportsInt | typing.SupportsIndex = 50) -> dict[int, int]"
)


def items(n, edges, max_iter=50):
    return list(MRVK_Core(n, edges).fit_predict(max_iter).items())


def numbered(*communities):
    """Items of a result where node i is in communities[i], in key order."""
    return list(enumerate(communities))


@pytest.mark.parametrize("case", WORKED_RESULTS.values(), ids=WORKED_RESULTS.keys())
def test_worked_results_in_key_order(case):
    n, edges, max_iter, communities = case
    assert items(n, edges, max_iter) == numbered(*communities)


@pytest.mark.parametrize(
    "leaves, winner",
    [((0, 8), 8), ((0, 1), 0), ((0, 1, 8), 8)],
    ids=["0_and_8", "0_and_1", "0_1_and_8"],
)
def test_ties_go_to_the_label_the_vote_table_lists_first(leaves, winner):
    # A weak centre joined to leaves that carry self-loops: each leaf is its
    # own seed, all leaves vote with exactly the same weight, and the centre
    # is visited first. Labels 0 and 8 share a bucket, where the later one is
    # listed first; 1 has a bucket of its own after 0's.
    centre = 9
    edges = [(leaf, leaf) for leaf in leaves] + [(centre, leaf) for leaf in leaves]
    result = MRVK_Core(centre + 1, edges).fit_predict(1)
    assert result[centre] == result[winner]
    assert len({result[leaf] for leaf in leaves}) == len(leaves)


def test_key_order_of_257_nodes():
    keys = list(MRVK_Core(257, []).fit_predict())
    assert keys == [*range(143), 256, *range(143, 256)]
    assert list(MRVK_Core(256, []).fit_predict()) == list(range(256))


def test_keys_and_values_are_plain_ints():
    result = MRVK_Core(6, TWO_TRIANGLES).fit_predict()
    assert all(type(k) is int and type(v) is int for k, v in result.items())


class TestArguments:
    def test_signature(self):
        assert MRVK_Core.fit_predict.__doc__.splitlines()[0] == FIT_SIGNATURE

    @pytest.mark.parametrize(
        "call",
        [
            lambda g: g.fit_predict(),
            lambda g: g.fit_predict(50),
            lambda g: g.fit_predict(max_iter=50),
            lambda g: MRVK_Core.fit_predict(g, 50),
            lambda g: g.fit_predict(np.int64(50)),
        ],
        ids=["default", "positional", "keyword", "unbound", "numpy"],
    )
    def test_equivalent_calls(self, call):
        graph = MRVK_Core(17, CYCLE_17)
        assert list(call(graph).items()) == list(graph.fit_predict(50).items())

    def test_bool_is_one(self):
        graph = MRVK_Core(17, CYCLE_17)
        assert list(graph.fit_predict(True).items()) == list(graph.fit_predict(1).items())

    @pytest.mark.parametrize("max_iter", [0, -5, -(2**31)], ids=["zero", "negative", "int32_min"])
    def test_non_positive_limit_gives_the_seed_forest(self, max_iter):
        assert items(6, TWO_TRIANGLES, max_iter) == numbered(0, 0, 1, 2, 3, 3)

    def test_largest_limit_runs_until_stable(self):
        assert items(17, CYCLE_17, 2**31 - 1) == numbered(*[0] * 17)

    @pytest.mark.parametrize(
        "args, kwargs",
        [
            ((2**31,), {}),
            ((-(2**31) - 1,), {}),
            ((1.5,), {}),
            ((None,), {}),
            (("3",), {}),
            ((10, 20), {}),
            ((), {"iterations": 10}),
            ((), {"max_iter": 1.0}),
        ],
        ids=["above_int32", "below_int32", "float", "none", "str", "two_args", "unknown_keyword", "float_keyword"],
    )
    def test_rejected_arguments(self, args, kwargs):
        graph = MRVK_Core(3, TRIANGLE)
        with pytest.raises(TypeError, match=r"fit_predict\(\): incompatible function arguments") as info:
            graph.fit_predict(*args, **kwargs)
        assert FIT_SIGNATURE.removeprefix("fit_predict") in str(info.value)

    @pytest.mark.parametrize("self_arg", [5, None, object()], ids=["int", "none", "object"])
    def test_self_must_be_a_graph(self, self_arg):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            MRVK_Core.fit_predict(self_arg)


class TestThreads:
    # Results under concurrent calls are checked in test_threads.py.
    def test_other_threads_run_while_the_core_computes(self):
        graph = MRVK_Core(*planted_graph(3, communities=200, size=500, inside=8))
        done = threading.Event()
        ticks = 0

        def compute():
            graph.fit_predict()
            done.set()

        worker = threading.Thread(target=compute)
        worker.start()
        # Count how often this thread gets to run before the core finishes;
        # with the lock held throughout it could not run at all.
        while not done.is_set():
            ticks += 1
            time.sleep(0.001)
        worker.join()
        assert ticks > 5
