#!/usr/bin/env bash
# The main job from a fresh machine: builds and installs the extension into
# .venv, then clusters the bundled karate-club network, prints its communities
# and their modularity, and draws them to out/karate_club.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_venv requirements/dev.txt
export PATH="$PWD/.venv/bin:$PATH"
install_extension
python examples/karate_club.py out/karate_club.png
