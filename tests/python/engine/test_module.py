"""The module and the MRVK_Core class as Python sees them: import, class
properties, argument conversion of the constructor and its failures."""

import importlib
import os
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _mrvk_core
from _mrvk_core import MRVK_Core
from int_likes import Index, IntOnly
from support import PATH, TRIANGLE, run_python

INIT_SIGNATURE = (
    "__init__(self: _mrvk_core.MRVK_Core, arg0: typing.SupportsInt | typing.SupportsIndex, "
    "arg1: collections.abc.Sequence[tuple[typing.SupportsInt | typing.SupportsIndex, "
    "typing.SupportsInt | typing.SupportsIndex]]) -> None"
)

class TestModule:
    def test_only_attribute_of_its_own_is_the_class(self):
        own = [name for name in vars(_mrvk_core) if not (name.startswith("__") and name.endswith("__"))]
        assert own == ["MRVK_Core"]

    def test_reimport_returns_the_same_module_and_class(self):
        module, cls = _mrvk_core, _mrvk_core.MRVK_Core
        del sys.modules["_mrvk_core"]
        try:
            again = importlib.import_module("_mrvk_core")
        finally:
            sys.modules["_mrvk_core"] = module
        assert again is module
        assert again.MRVK_Core is cls

    def test_only_the_entry_point_is_exported(self):
        listing = subprocess.run(
            ["nm", "-D", "--defined-only", _mrvk_core.__file__], capture_output=True, text=True, check=True
        ).stdout
        assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit__mrvk_core"]

    def test_another_python_version_is_refused_at_import(self):
        other = python_312()
        if other is None:
            pytest.skip("no Python 3.12 interpreter on this machine")
        # Load the built extension file by path under 3.12. Lazy binding lets
        # the entry point run although 3.12 lacks some symbols that 3.13 has.
        code = (
            "import importlib.util, os, sys\n"
            "sys.setdlopenflags(os.RTLD_LAZY)\n"
            f"spec = importlib.util.spec_from_file_location('_mrvk_core', {_mrvk_core.__file__!r})\n"
            "try:\n"
            "    importlib.util.module_from_spec(spec)\n"
            "except ImportError as e:\n"
            "    print(e)\n"
            "print(sys.version)\n"
        )
        message, version = subprocess.run(
            [other, "-c", code], capture_output=True, text=True, check=True
        ).stdout.splitlines()[:2]
        assert message == (
            "Python version mismatch: module was compiled for Python 3.13, "
            f"but the interpreter version is incompatible: {version}."
        )


def python_312():
    """A Python 3.12 interpreter from PATH or pyenv, if this machine has one."""
    versions = os.path.join(os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv")), "versions")
    candidates = [os.path.join(versions, v, "bin", "python3.12") for v in sorted(os.listdir(versions))] if os.path.isdir(versions) else []
    for candidate in [shutil.which("python3.12"), *candidates]:
        if candidate and os.access(candidate, os.X_OK) and subprocess.run([candidate, "-c", ""], capture_output=True).returncode == 0:
            return candidate
    return None


class TestClass:
    def test_names_and_docs(self):
        assert MRVK_Core.__name__ == "MRVK_Core"
        assert MRVK_Core.__qualname__ == "MRVK_Core"
        assert MRVK_Core.__module__ == "_mrvk_core"
        assert MRVK_Core.__doc__ is None
        assert MRVK_Core.__init__.__doc__.splitlines()[0] == INIT_SIGNATURE

    def test_members_are_init_and_fit_predict_only(self):
        own = {name for name in vars(MRVK_Core) if not name.startswith("__")}
        assert own == {"fit_predict", "_pybind11_conduit_v1_"}

    def test_instances_take_no_attributes(self):
        obj = MRVK_Core(3, TRIANGLE)
        assert not hasattr(obj, "__dict__")
        with pytest.raises(AttributeError):
            obj.x = 1
        with pytest.raises(AttributeError):
            obj.node_count  # noqa: B018 - the core's fields are not exposed

    def test_subclass_that_calls_the_base_init_works(self):
        class Sub(MRVK_Core):
            def __init__(self, n, edges):
                super().__init__(n, edges)

        assert Sub(3, TRIANGLE).fit_predict() == MRVK_Core(3, TRIANGLE).fit_predict()

    def test_subclass_that_skips_the_base_init_is_refused(self):
        class Sub(MRVK_Core):
            def __init__(self):
                pass

        with pytest.raises(TypeError, match=r"__init__\(\) must be called when overriding __init__"):
            Sub()

    @pytest.mark.parametrize("args", [(5, []), ("not", "convertible"), ()], ids=["valid", "invalid", "none"])
    def test_second_init_changes_nothing(self, args):
        obj = MRVK_Core(3, TRIANGLE)
        before = obj.fit_predict(0)
        assert obj.__init__(*args) is None
        assert obj.fit_predict(0) == before == {0: 0, 1: 1, 2: 2}

    def test_init_with_a_foreign_self_is_refused(self):
        with pytest.raises(TypeError):
            MRVK_Core.__init__(object(), 3, [])


# The calls below once crashed the interpreter, so they run in a process of
# their own; the second run fills fresh allocations with a non-zero byte, as a
# zero-filled one hid the fault of an object without a core. Under the
# sanitizers these processes check memory errors, not leaks: LeakSanitizer's
# tracer now and then crashes at exit on a loaded machine ("Tracer caught
# signal 11"), which would fail the test for nothing the test looks at.
NO_LEAK_CHECK = "detect_leaks=0"
ENVIRONMENTS = pytest.mark.parametrize("env", [{}, {"MALLOC_PERTURB_": "165"}], ids=["plain", "malloc_perturb"])

NOT_INITIALISED = "this MRVK_Core object was not initialised: construct it with MRVK_Core(n, edges)"

WITHOUT_A_CORE = textwrap.dedent(
    """
    import copyreg
    from _mrvk_core import MRVK_Core

    class Sub(MRVK_Core):
        pass

    def after_failed_init():
        obj = MRVK_Core.__new__(MRVK_Core)
        try:
            obj.__init__(-1, [])
        except ValueError:
            return obj

    MAKERS = {
        "new": lambda: MRVK_Core.__new__(MRVK_Core),
        "subclass_new": lambda: Sub.__new__(Sub),
        "failed_init": after_failed_init,
        "newobj": lambda: copyreg.__newobj__(MRVK_Core),
    }
    CALLS = {
        "method": lambda obj: obj.fit_predict(),
        "unbound": lambda obj: MRVK_Core.fit_predict(obj, 3),
        "keyword": lambda obj: obj.fit_predict(max_iter=0),
    }
    for made, make in MAKERS.items():
        obj = make()
        for called, call in CALLS.items():
            try:
                print(made, called, "returned", call(obj))
            except TypeError as e:
                print(made, called, e)
        obj.__init__(3, [(0, 1), (1, 2), (2, 0)])
        print(made, "initialised", obj.fit_predict())
    """
)

PICKLING = textwrap.dedent(
    """
    import copy, pickle
    from _mrvk_core import MRVK_Core

    class Sub(MRVK_Core):
        pass

    ROUTES = {
        **{f"pickle_{p}": lambda obj, p=p: pickle.dumps(obj, p) for p in range(6)},
        "copy": copy.copy,
        "deepcopy": copy.deepcopy,
        "reduce": lambda obj: obj.__reduce__(),
        **{f"reduce_ex_{p}": lambda obj, p=p: obj.__reduce_ex__(p) for p in range(6)},
    }
    OBJECTS = {
        "graph": MRVK_Core(3, [(0, 1)]),
        "subclass": Sub(3, [(0, 1)]),
        "without_core": MRVK_Core.__new__(MRVK_Core),
    }
    for kind, obj in OBJECTS.items():
        for route, run in ROUTES.items():
            try:
                print(kind, route, "returned", run(obj))
            except TypeError as e:
                print(kind, route, str(e).splitlines()[0])
    """
)


def pickling_refusals(kind, old_protocol_message, message):
    """The expected lines of PICKLING for one kind of object. Protocols 0 and 1
    (and __reduce__, which is protocol 0) go through copyreg, which refuses a
    class that creates its own instances, or calls the base class that does;
    later protocols refuse by the instance's layout."""
    old = [f"pickle_{p}" for p in (0, 1)] + ["reduce"] + [f"reduce_ex_{p}" for p in (0, 1)]
    routes = [f"pickle_{p}" for p in range(6)] + ["copy", "deepcopy", "reduce"] + [f"reduce_ex_{p}" for p in range(6)]
    return [f"{kind} {route} {old_protocol_message if route in old else message}" for route in routes]


class TestMisuse:
    @ENVIRONMENTS
    def test_calls_on_an_object_without_a_core_are_refused(self, env):
        run = run_python(WITHOUT_A_CORE, asan_options=NO_LEAK_CHECK, **env)
        assert run.returncode == 0, run.stderr
        expected = []
        for made in ["new", "subclass_new", "failed_init", "newobj"]:
            expected += [f"{made} {called} {NOT_INITIALISED}" for called in ["method", "unbound", "keyword"]]
            expected.append(f"{made} initialised {{0: 0, 1: 0, 2: 0}}")
        assert run.stdout.splitlines() == expected

    @ENVIRONMENTS
    def test_every_pickling_and_copying_route_is_refused(self, env):
        run = run_python(PICKLING, asan_options=NO_LEAK_CHECK, **env)
        assert run.returncode == 0, run.stderr
        graph = ("cannot pickle 'MRVK_Core' object", "cannot pickle '_mrvk_core.MRVK_Core' object")
        assert run.stdout.splitlines() == [
            *pickling_refusals("graph", *graph),
            *pickling_refusals(
                "subclass",
                "__init__(): incompatible constructor arguments. The following argument types are supported:",
                "cannot pickle 'Sub' object",
            ),
            *pickling_refusals("without_core", *graph),
        ]


def clusters(n, edges):
    """The unrefined seed communities: enough to tell two graphs apart."""
    return list(MRVK_Core(n, edges).fit_predict(0).items())


class IntSubclass(int):
    pass


ACCEPTED_EDGE_LISTS = {
    "list_of_tuples": lambda: list(PATH),
    "tuple_of_mixed_pairs": lambda: ((0, 1), [1, 2], (2, 3)),
    "generator": lambda: ((i, i + 1) for i in range(3)),
    "set": lambda: set(PATH),
    "frozenset": lambda: frozenset(PATH),
    "zip": lambda: zip([0, 1, 2], [1, 2, 3]),
    "map": lambda: map(tuple, [[0, 1], [1, 2], [2, 3]]),
    "dict_items": lambda: {0: 1, 1: 2, 2: 3}.items(),
    "dict_keys": lambda: {(0, 1): None, (1, 2): None, (2, 3): None}.keys(),
    "dict_values": lambda: {"a": (0, 1), "b": (1, 2), "c": (2, 3)}.values(),
    "numpy_rows": lambda: np.array(PATH, dtype=np.int32),
    "index_objects": lambda: [(Index(0), True), (np.int64(1), np.int16(2)), (Index(2), 3)],
    "int_only_objects": lambda: [(IntOnly(0), IntOnly(1)), (1, 2), (2, 3)],
    # Plain pairs first, then one that only the general conversion handles.
    "bool_after_plain_pairs": lambda: [(0, 1), (True, 2), (2, 3)],
    "int_subclass_after_plain_pairs": lambda: ((0, 1), (1, 2), (IntSubclass(2), 3)),
}


class TestConstructorConversion:
    @pytest.mark.parametrize("make_edges", ACCEPTED_EDGE_LISTS.values(), ids=ACCEPTED_EDGE_LISTS.keys())
    def test_accepted_edge_lists_build_the_same_graph(self, make_edges):
        assert clusters(4, make_edges()) == clusters(4, PATH) == [(0, 0), (1, 0), (2, 1), (3, 1)]

    def test_a_generator_is_drained(self):
        gen = ((i, i + 1) for i in range(2))
        MRVK_Core(3, gen)
        assert next(gen, "empty") == "empty"

    @pytest.mark.parametrize(
        "n", [3, True + 2, np.int32(3), Index(3), IntOnly(3)], ids=["int", "bool_sum", "numpy", "index", "int_only"]
    )
    def test_accepted_node_counts(self, n):
        assert clusters(n, []) == [(0, 0), (1, 1), (2, 2)]

    def test_bool_counts_as_one(self):
        assert clusters(True, []) == [(0, 0)]
        assert clusters(2, [(True, False)]) == clusters(2, [(1, 0)])

    def test_boundary_values_convert(self):
        assert MRVK_Core(0, []).fit_predict() == {}
        with pytest.raises(ValueError, match="^vector too long$"):
            MRVK_Core(-(2**31), [])

    @pytest.mark.parametrize(
        "args",
        [
            pytest.param((3, "01"), id="edges_str"),
            pytest.param((3, b""), id="edges_bytes"),
            pytest.param((3, {0: 1}), id="edges_dict"),
            pytest.param((3, 5), id="edges_int"),
            pytest.param((3, None), id="edges_none"),
            pytest.param((3, [(0, 1, 2)]), id="edge_of_three"),
            pytest.param((3, [(0,)]), id="edge_of_one"),
            pytest.param((3, [{0, 1}]), id="edge_as_set"),
            pytest.param((3, [0, 1]), id="edge_not_a_pair"),
            pytest.param((3, ["01"]), id="edge_as_str"),
            pytest.param((3, [(0, 1.0)]), id="endpoint_float"),
            pytest.param((3, [(0, 1), (1, 2.0)]), id="float_after_plain_pairs"),
            pytest.param((3, [(0, 1), (1, 2**40)]), id="huge_int_after_plain_pairs"),
            pytest.param((3, ((0, 1), (1, 2, 0))), id="triple_after_plain_pairs"),
            pytest.param((3, [(0, "1")]), id="endpoint_str"),
            pytest.param((3, [(0, None)]), id="endpoint_none"),
            pytest.param((3, [(0, 2**31)]), id="endpoint_above_int32"),
            pytest.param((3, [(-(2**31) - 1, 0)]), id="endpoint_below_int32"),
            pytest.param((3.0, []), id="count_float"),
            pytest.param(("3", []), id="count_str"),
            pytest.param((None, []), id="count_none"),
            pytest.param((2**31, []), id="count_above_int32"),
            pytest.param((-(2**31) - 1, []), id="count_below_int32"),
            pytest.param((3,), id="one_argument"),
            pytest.param((), id="no_arguments"),
            pytest.param((3, [], 1), id="three_arguments"),
        ],
    )
    def test_rejected_arguments(self, args):
        with pytest.raises(TypeError, match=r"__init__\(\): incompatible constructor arguments"):
            MRVK_Core(*args)

    def test_keywords_are_refused(self):
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            MRVK_Core(n=3, edges=[])

    def test_the_message_lists_the_accepted_signature(self):
        with pytest.raises(TypeError) as info:
            MRVK_Core(3, "01")
        assert INIT_SIGNATURE.replace("__init__(self: _mrvk_core.MRVK_Core, ", "_mrvk_core.MRVK_Core(").removesuffix(
            " -> None"
        ) in str(info.value)
        assert "Invoked with:" in str(info.value)


class TestConstructionErrors:
    @pytest.mark.parametrize("edges", [[], [(0, 1)], [(5, 9)]], ids=["empty", "valid_pair", "bad_pair"])
    def test_negative_count(self, edges):
        with pytest.raises(ValueError, match="^vector too long$"):
            MRVK_Core(-1, edges)

    @pytest.mark.parametrize(
        "n, edges, message",
        [
            (6, [(0, 1), (1, 2), (2, 3), (5, 9), (9, 9)], "edge 3 (5, 9) has an endpoint outside [0, 6)"),
            (3, [(-1, 0)], "edge 0 (-1, 0) has an endpoint outside [0, 3)"),
            (3, [(0, 3)], "edge 0 (0, 3) has an endpoint outside [0, 3)"),
            (0, [(0, 0)], "edge 0 (0, 0) has an endpoint outside [0, 0)"),
            (3, [(0, -(2**31))], "edge 0 (0, -2147483648) has an endpoint outside [0, 3)"),
        ],
        ids=["names_first_bad_pair", "negative", "equal_to_count", "empty_graph", "int32_min"],
    )
    def test_endpoint_outside_the_graph(self, n, edges, message):
        with pytest.raises(IndexError) as info:
            MRVK_Core(n, edges)
        assert str(info.value) == message

    def test_the_callers_edge_list_is_left_alone(self):
        edges = [(0, 1), (7, 0)]
        with pytest.raises(IndexError):
            MRVK_Core(2, edges)
        assert edges == [(0, 1), (7, 0)]
