#!/usr/bin/env bash
# Builds the source distribution, then the wheel from it (so a file missing
# from the sdist breaks the wheel), installs the wheel into a fresh Python 3.13
# venv and runs a smoke test there, away from the checkout, which also checks
# that the type information, the example data and the license file came along.
#
#   scripts/package.sh [DIR]        the build and the smoke test; the sdist and
#                                   the wheel are kept in DIR when given
#   scripts/package.sh --check      then also installs the wheel into a venv
#                                   that already holds the oldest numpy,
#                                   networkx and pandas the wheel allows and
#                                   runs the package and example tests there
#                                   (scripts/test.sh does)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

check=false
if [[ "${1:-}" == --check ]]; then
  check=true
  shift
fi
ensure_venv requirements/build.txt
scratch=$(mktemp -d)
# A failure stops the venv that is prepared alongside (a job of this script).
trap 'jobs -p | xargs -r kill 2>/dev/null; rm -rf "$scratch"' EXIT

if $check; then
  # The oldest releases the wheel's ranges allow go into a venv of their own
  # while the wheel builds, with requirements/oldest.txt at the constraints'
  # versions; the wheel installed there later must leave them be.
  oldest=$(.venv/bin/python - <<'PY'
import tomllib
from packaging.requirements import Requirement

project = tomllib.load(open("pyproject.toml", "rb"))["project"]
listed = project["dependencies"] + [r for extra in project["optional-dependencies"].values() for r in extra]
for r in map(Requirement, listed):
    if r.name in ("numpy", "networkx", "pandas"):
        print(f"{r.name}=={next(s.version for s in r.specifier if s.operator == '>=')}")
PY
  )
  grep -viE '^(numpy|networkx|pandas)==' requirements/constraints.txt >"$scratch/constraints.txt"
  "$(find_python313)" -m venv "$scratch/oldest"
  # shellcheck disable=SC2086 # one requirement a word
  "$scratch/oldest/bin/python" -m pip install -q --disable-pip-version-check -c "$scratch/constraints.txt" \
    -r requirements/oldest.txt $oldest &
  preparing_oldest=$!
fi

# The isolated build environments and the smoke test's venv take their
# versions from the constraints file too.
constraints="$PWD/requirements/constraints.txt"
PIP_CONSTRAINT="$constraints" .venv/bin/python -m build --quiet --sdist --outdir "$scratch/dist" .
PIP_CONSTRAINT="$constraints" .venv/bin/python -m pip wheel -q --disable-pip-version-check --no-deps \
  --wheel-dir "$scratch/dist" "$scratch"/dist/*.tar.gz
"$(find_python313)" -m venv "$scratch/venv"
"$scratch/venv/bin/python" -m pip install -q --disable-pip-version-check -c "$constraints" "$scratch"/dist/*.whl
(cd "$scratch" && "$scratch/venv/bin/python" - <<'PY'
import importlib.metadata
import pathlib
import subprocess
import sys

import _mrvk_core
import mrvk
from _mrvk_core import MRVK_Core

assert pathlib.Path(_mrvk_core.__file__).is_relative_to(sys.prefix), _mrvk_core.__file__
result = MRVK_Core(6, [(0, 1), (1, 2), (0, 2), (2, 3), (3, 4), (4, 5), (3, 5)]).fit_predict()
assert list(result.items()) == [(0, 0), (1, 0), (2, 0), (3, 1), (4, 1), (5, 1)], result
# The package needs numpy alone: its optional inputs are not installed here.
assert pathlib.Path(mrvk.__file__).is_relative_to(sys.prefix), mrvk.__file__
assert mrvk.labels([(0, 1), (1, 2), (0, 2), (2, 3), (3, 4), (4, 5), (3, 5)]).tolist() == [0, 0, 0, 1, 1, 1]
assert mrvk.__version__ == importlib.metadata.version("mrvk-core"), mrvk.__version__
# The example data comes with the package, as the README reads it.
karate = mrvk.datasets.karate_club()
assert karate.codes.shape == (78, 2) and len(karate.nodes) == 34, karate
assert mrvk.datasets.karate_club_path().is_relative_to(sys.prefix), mrvk.datasets.karate_club_path()
# The command line, as a module and as the console script of the wheel.
pathlib.Path("edges.txt").write_text("0 1\n1 2\n2 0\n2 3\n3 4\n4 5\n5 3\n")
script = pathlib.Path(sys.executable).with_name("mrvk")
version = subprocess.run([script, "--version"], capture_output=True, text=True)
assert version.stdout == f"mrvk {importlib.metadata.version('mrvk-core')}\n", version
for command in ([sys.executable, "-m", "mrvk"], [script]):
    # numpy alone is enough for the command line.
    run = subprocess.run([*command, "edges.txt", "--quiet"], capture_output=True, text=True)
    assert (run.returncode, run.stderr) == (0, ""), run
    assert run.stdout == "node,community\n0,0\n1,0\n2,0\n3,1\n4,1\n5,1\n", run
typing_files = {"_mrvk_core.pyi", "_mrvk_core-stubs/__init__.pyi", "_mrvk_core-stubs/py.typed", "mrvk/py.typed"}
missing = typing_files - {str(f) for f in importlib.metadata.files("mrvk-core")}
assert not missing, f"not installed: {missing}"
distribution = importlib.metadata.distribution("mrvk-core")
assert distribution.metadata["License-Expression"] == "MIT", distribution.metadata["License-Expression"]
assert distribution.metadata.get_all("License-File") == ["LICENSE"], distribution.metadata.get_all("License-File")
license_text = distribution.read_text("licenses/LICENSE") or ""
assert license_text.startswith("MIT License"), "the wheel carries no license file"
print("smoke test passed:", result)
PY
)

if $check; then
  wait "$preparing_oldest"
  "$scratch/oldest/bin/python" -m pip install -q --disable-pip-version-check -c "$scratch/constraints.txt" \
    "$scratch"/dist/*.whl
  installed=$("$scratch/oldest/bin/python" -m pip list --format=freeze --disable-pip-version-check |
    grep -iE '^(numpy|networkx|pandas)==' | sort)
  if [[ "$installed" != "$(sort <<<"$oldest")" ]]; then
    echo "error: installing the wheel replaced the oldest releases: $oldest became $installed" >&2
    exit 1
  fi
  echo "package and example tests with" $oldest
  # From the checkout, where only tests/python and bench join the path: mrvk
  # and _mrvk_core come from the wheel.
  "$scratch/oldest/bin/python" -m pytest -q -p no:cacheprovider tests/python/package tests/python/examples
fi

if (($#)); then
  mkdir -p "$1"
  cp "$scratch"/dist/* "$1"/
  ls -1 "$1"/mrvk_core-*
fi
