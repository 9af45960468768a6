"""Type information shipped with the module: the checked-in stub is what
pybind11-stubgen makes of the built module, it is installed where type
checkers look, and mypy --strict accepts the examples against the installed
package and rejects misuse."""

import json
import re
import subprocess
import sys
from pathlib import Path

import _mrvk_core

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


def test_stub_and_marker_are_installed():
    site = Path(_mrvk_core.__file__).parent
    installed = ["_mrvk_core.pyi", "_mrvk_core-stubs/__init__.pyi", "_mrvk_core-stubs/py.typed"]
    assert {name: (site / name).read_text() for name in installed if (site / name).is_file()} == {
        "_mrvk_core.pyi": STUB.read_text(),
        "_mrvk_core-stubs/__init__.pyi": STUB.read_text(),
        "_mrvk_core-stubs/py.typed": "",
    }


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
numbers: list[set[int]] = mrvk.communities(graph)  # error: arg-type
mrvk.labels([(0, 1)], max_iter="10")  # error: arg-type
mrvk.labels([(0, 1)], 3, 50, False)  # error: call-arg
mrvk.labels([(0, 1)], threads="4")  # error: arg-type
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


def test_mypy_strict_accepts_the_mrvk_package_and_its_use(tmp_path):
    assert mypy_strict_errors(tmp_path, "-p", "mrvk") == []
    probe = tmp_path / "mrvk_probe.py"
    probe.write_text(MRVK_PROBE)
    assert mypy_strict_errors(tmp_path, probe.name) == [
        (probe.name, number, match[1])
        for number, line in enumerate(MRVK_PROBE.splitlines(), start=1)
        if (match := re.search(r"# error: ([\w-]+)$", line))
    ]
