"""Type information shipped with the module: the checked-in stub is what
pybind11-stubgen makes of the built module, it is installed where type
checkers look, and mypy --strict accepts the examples against the installed
package and rejects misuse."""

import ast
import importlib.util
import json
import re
import subprocess
import sys
from pathlib import Path

import _mrvk_core
import pytest

ROOT = Path(__file__).resolve().parents[3]
STUB = ROOT / "stubs" / "_mrvk_core.pyi"

# Each line marked `# error: CODE` must draw that mypy error, and no other
# line any error.
PROBE = """\
from _mrvk_core import MRVK_Core

graph = MRVK_Core(3, [(0, 1), (1, 2)])
result: dict[int, int] = graph.fit_predict()
graph.fit_predict(max_iter=10)
graph.fit_predict(max_iter="10")  # error: arg-type
MRVK_Core(3, [(0, 1, 2)])  # error: list-item
MRVK_Core(3)  # error: call-arg
names: dict[str, int] = graph.fit_predict()  # error: assignment
graph.predict()  # error: attr-defined
"""


def needs(tool):
    """The dev tools are not installed where the wheel is tried against the
    oldest releases of its dependencies: the tests that run them skip there."""
    return pytest.mark.skipif(importlib.util.find_spec(tool) is None, reason=f"needs {tool}")


@needs("pybind11_stubgen")
def test_checked_in_stub_matches_the_built_module(tmp_path):
    subprocess.run(
        [sys.executable, "-m", "pybind11_stubgen", "--exit-code", "-o", str(tmp_path), "_mrvk_core"],
        check=True,
        capture_output=True,
        cwd=tmp_path,
    )
    assert (tmp_path / "_mrvk_core.pyi").read_text() == STUB.read_text(), (
        "the stub is out of date: python -m pybind11_stubgen _mrvk_core -o stubs"
    )


def stub_signatures(text):
    """What a stub says of each function and class, its types aside: the
    parameters by kind with their defaults, the base classes."""
    shapes = {}
    for node in ast.parse(text).body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            positional = [*a.posonlyargs, *a.args]
            defaults = [None] * (len(positional) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
            shapes[node.name] = (
                [(p.arg, d) for p, d in zip(positional, defaults, strict=True)],
                [(p.arg, None if d is None else ast.unparse(d)) for p, d in zip(a.kwonlyargs, a.kw_defaults, strict=True)],
                len(a.posonlyargs),
            )
        elif isinstance(node, ast.ClassDef):
            shapes[node.name] = [ast.unparse(base) for base in node.bases]
    return shapes


@needs("pybind11_stubgen")
def test_hand_written_native_stub_matches_the_built_module(tmp_path):
    """mrvk._native's stub is written by hand, with types more precise than
    the generated ones: its names, parameters and defaults must be the
    module's."""
    subprocess.run(
        [sys.executable, "-m", "pybind11_stubgen", "--exit-code", "-o", str(tmp_path), "mrvk._native"],
        check=True,
        capture_output=True,
        cwd=tmp_path,
    )
    generated = (tmp_path / "mrvk" / "_native.pyi").read_text()
    written = (ROOT / "src" / "mrvk" / "_native.pyi").read_text()
    assert stub_signatures(written) == stub_signatures(generated)


def test_stub_and_marker_are_installed():
    site = Path(_mrvk_core.__file__).parent
    installed = ["_mrvk_core.pyi", "_mrvk_core-stubs/__init__.pyi", "_mrvk_core-stubs/py.typed"]
    assert {name: (site / name).read_text() for name in installed if (site / name).is_file()} == {
        "_mrvk_core.pyi": STUB.read_text(),
        "_mrvk_core-stubs/__init__.pyi": STUB.read_text(),
        "_mrvk_core-stubs/py.typed": "",
    }


@needs("mypy")
def test_mypy_strict_accepts_the_examples_and_rejects_misuse(tmp_path):
    probe = tmp_path / "probe.py"
    probe.write_text(PROBE)
    result = subprocess.run(
        [
            sys.executable, "-m", "mypy", "--strict", "--output", "json",
            "--cache-dir", str(tmp_path / "cache"),
            str(ROOT / "examples"), probe.name,
        ],
        capture_output=True,
        text=True,
        cwd=tmp_path,  # the installed package, not the checkout, provides the types
    )
    assert result.stderr == ""
    found = [json.loads(line) for line in result.stdout.splitlines()]
    expected = [
        (probe.name, number, match[1])
        for number, line in enumerate(PROBE.splitlines(), start=1)
        if (match := re.search(r"# error: ([\w-]+)$", line))
    ]
    assert [(e["file"], e["line"], e["code"]) for e in found if e["severity"] == "error"] == expected


# Each line marked `# error: CODE` must draw that mypy error, and no other
# line any error.
MRVK_PROBE = """\
import networkx as nx
import numpy as np
from numpy.typing import NDArray

import mrvk

graph: nx.Graph[str] = nx.Graph([("a", "b")])
groups: list[set[str]] = mrvk.communities(graph, max_iter=10)
labels: NDArray[np.int32] = mrvk.labels(np.array([[0, 1]]), n=3, warn_self_loops=False)
mrvk.labels([(0, 1), (1, 2)], threads=4)
mrvk.communities(graph, threads=None)
mrvk.labels(pair for pair in [(0, 1), (1, 2)])
named: list[set[str]] = mrvk.communities([("a", "b"), ("b", "c")])
ids: list[set[object]] = mrvk.communities(np.array([[7, 4_500_012]]))
table = mrvk.community_table(np.array([[7, 4_500_012]]), max_iter=10, threads=2, warn_self_loops=False)
mrvk.community_table(zip(["a"], ["b"]))
mrvk.community_table(mrvk.EdgeList(np.zeros((0, 2), dtype=np.int32), np.zeros(0, dtype=np.int64)))
warning: type[UserWarning] = mrvk.SparseIdsWarning if table.empty else mrvk.WeightsIgnoredWarning
by_number: NDArray[np.int32] = mrvk.labels(graph, weight="weight")
weighted: list[set[str]] = mrvk.communities(graph, weight="weight")
mrvk.community_table(graph, weight=np.ones(1))
mrvk.labels(np.array([[0, 1, 2.5]]), weight=True)
try:
    mrvk.communities(nx.DiGraph())
except mrvk.DirectedGraphError:
    pass
mrvk.labels([(0, 1)], weight=object())  # error: arg-type
numbers: list[set[int]] = mrvk.communities(graph)  # error: arg-type
mrvk.labels([(0, 1)], max_iter="10")  # error: arg-type
mrvk.labels([(0, 1)], 3, 50, False)  # error: call-arg
mrvk.community_table([(0, 1)], 50, 4)  # error: call-arg
mrvk.community_table(5)  # error: arg-type
mrvk.communities(5)  # error: call-overload
mrvk.labels([(0, 1)], threads="4")  # error: arg-type
"""


# A user script where networkx has no type information (no types-networkx):
# its graphs are Any, and the tables and pairs must still type as they do.
UNTYPED_NETWORKX_PROBE = """\
import networkx as nx
import numpy as np
import pandas as pd

import mrvk

frame = pd.DataFrame({"u": ["a"], "v": ["b"]})
ids: list[set[object]] = mrvk.communities(frame)
named: list[set[str]] = mrvk.communities([("a", "b"), ("b", "c")])
numbers: list[set[int]] = mrvk.communities(np.array([[7, 4_500_012]]))
groups: list[set[str]] = mrvk.communities(nx.Graph([("a", "b")]))
mrvk.communities(frame, max_iter="10")  # error: call-overload
"""

# mypy as it runs without types-networkx: networkx's modules, stubs included,
# are not followed, so that they type as Any.
UNTYPED_NETWORKX = """\
[mypy]
[mypy-networkx.*]
follow_imports = skip
follow_imports_for_stubs = True
"""


def mypy_strict_errors(tmp_path, *targets):
    """(file, line, code) of each error mypy --strict finds, run where the
    installed package, not the checkout, provides the types."""
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--output", "json", "--cache-dir", str(tmp_path / "cache"), *targets],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    assert result.stderr == ""
    found = [json.loads(line) for line in result.stdout.splitlines() if line]
    return [(e["file"], e["line"], e["code"]) for e in found if e["severity"] == "error"]


@needs("mypy")
@pytest.mark.parametrize(
    "config, script", [("", MRVK_PROBE), (UNTYPED_NETWORKX, UNTYPED_NETWORKX_PROBE)], ids=["networkx_typed", "networkx_untyped"]
)
def test_mypy_strict_accepts_the_mrvk_package_and_its_use(tmp_path, config, script):
    options = ["--config-file", str(tmp_path / "mypy.ini")]
    (tmp_path / "mypy.ini").write_text(config or "[mypy]\n")
    assert mypy_strict_errors(tmp_path, *options, "-p", "mrvk") == []
    probe = tmp_path / "mrvk_probe.py"
    probe.write_text(script)
    assert mypy_strict_errors(tmp_path, *options, probe.name) == [
        (probe.name, number, match[1])
        for number, line in enumerate(script.splitlines(), start=1)
        if (match := re.search(r"# error: ([\w-]+)$", line))
    ]
