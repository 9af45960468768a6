#!/usr/bin/env bash
# Builds the source distribution, then the wheel from it (so a file missing
# from the sdist breaks the wheel), installs the wheel into a fresh Python 3.13
# venv and runs a smoke test there, away from the checkout, which also checks
# that the type information and the license file came along. With a folder as
# argument the sdist and the wheel are kept in it; without, they are a check.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_venv requirements/dev.txt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

.venv/bin/python -m build --quiet --sdist --outdir "$scratch/dist" .
.venv/bin/python -m pip wheel -q --disable-pip-version-check --no-deps --wheel-dir "$scratch/dist" \
  "$scratch"/dist/*.tar.gz
"$(find_python313)" -m venv "$scratch/venv"
"$scratch/venv/bin/python" -m pip install -q --disable-pip-version-check "$scratch"/dist/*.whl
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

if (($#)); then
  mkdir -p "$1"
  cp "$scratch"/dist/* "$1"/
  ls -1 "$1"/mrvk_core-*
fi
