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
import sys

import _mrvk_core
from _mrvk_core import MRVK_Core

assert pathlib.Path(_mrvk_core.__file__).is_relative_to(sys.prefix), _mrvk_core.__file__
result = MRVK_Core(6, [(0, 1), (1, 2), (0, 2), (2, 3), (3, 4), (4, 5), (3, 5)]).fit_predict()
assert list(result.items()) == [(0, 0), (1, 0), (2, 0), (3, 1), (4, 1), (5, 1)], result
typing_files = {"_mrvk_core.pyi", "_mrvk_core-stubs/__init__.pyi", "_mrvk_core-stubs/py.typed"}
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
