#!/usr/bin/env bash
# The main job from a fresh machine: builds and installs the extension into
# .venv, then clusters a small bundled graph and prints its communities.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_venv requirements/dev.txt
export PATH="$PWD/.venv/bin:$PATH"
install_extension
python - <<'PY'
from _mrvk_core import MRVK_Core

# Two triangles joined by a bridge.
edges = [(0, 1), (1, 2), (0, 2), (2, 3), (3, 4), (4, 5), (3, 5)]
communities = MRVK_Core(6, edges).fit_predict()
print("node -> community:", communities)
PY
