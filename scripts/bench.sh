#!/usr/bin/env bash
# The benchmark from a fresh machine: installs what is missing, builds the
# extension (release) into its own venv, .venv-bench, builds the C++ benchmark
# programs (the "bench" preset), then runs bench/compare.py, which prints the
# tables and writes out/bench/results.md and out/bench/time_vs_edges.png.
# Arguments go to compare.py: --quick runs the graphs of 10^4 and 10^5 nodes
# only (a few minutes at most); --help lists the rest. With --quality first,
# it runs the quality series instead (bench/quality.py, LFR graphs; the
# arguments after it go there); with --route first, the mrvk.labels route
# beside the bare engine and its thread scaling (bench/route.py, likewise).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages libbenchmark-dev
# A venv of its own keeps the compared tools and this build of the extension
# apart from the one the tests use.
ensure_venv_at .venv-bench requirements/dev.txt requirements/bench.txt
export PATH="$PWD/.venv-bench/bin:$PATH"

echo "== building the extension into .venv-bench"
python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
  -Cbuild-dir=build/bench-wheel .
if [[ "${1:-}" == --quality ]]; then
  echo "== running the quality series"
  exec python bench/quality.py "${@:2}"
fi
if [[ "${1:-}" == --route ]]; then
  echo "== running the mrvk.labels route"
  exec python bench/route.py "${@:2}"
fi
echo "== building the C++ benchmark programs"
cmake --preset bench >/dev/null
cmake --build --preset bench
echo "== running the benchmark"
python bench/compare.py "$@"
