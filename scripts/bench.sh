#!/usr/bin/env bash
# The benchmark from a fresh machine: installs what is missing, builds the
# extension (release) into its own venv, .venv-bench, builds the C++ benchmark
# programs (the "bench" preset), then runs bench/compare.py, which prints the
# tables and writes out/bench/results.md and out/bench/time_vs_edges.png.
# Arguments go to compare.py: --quick runs the graphs of 10^4 and 10^5 nodes
# only (a few minutes at most); --help lists the rest. With --quality first,
# it runs the quality series instead (bench/quality.py, LFR graphs; the
# arguments after it go there); with --route first, the mrvk.labels route
# beside the bare engine and its thread scaling (bench/route.py, likewise);
# with --small-calls first, what a call costs beyond its work on small and
# mid-size graphs (bench/small_calls.py, likewise).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# Help before anything is installed or built: this script's own usage, then
# the options of the program it would run, from a venv that can already run it.
if [[ " $* " =~ \ (-h|--help)\  ]]; then
  program=bench/compare.py
  [[ "${1:-}" == --quality ]] && program=bench/quality.py
  [[ "${1:-}" == --route ]] && program=bench/route.py
  [[ "${1:-}" == --small-calls ]] && program=bench/small_calls.py
  cat <<'USAGE'
usage: bash scripts/bench.sh [--quick] [OPTION...]   the speed benchmark (bench/compare.py)
       bash scripts/bench.sh --quality [OPTION...]   the quality series on LFR graphs (bench/quality.py)
       bash scripts/bench.sh --route [OPTION...]     mrvk.labels beside the bare engine, 1-8 threads (bench/route.py)
       bash scripts/bench.sh --small-calls [OPTION...]  small calls beside a busy thread, 10^6 edges on 1 and 8
                                                     threads, 10^4 edges against NetworKit (bench/small_calls.py)

Builds the extension (release) into .venv-bench with the compared tools, then
runs the program; results go to out/bench/. --quick runs the graphs of 10^4
and 10^5 nodes only; --quality --help lists the quality series' options.
USAGE
  for python in .venv-bench/bin/python .venv/bin/python; do
    if "$python" -c 'import numpy' >/dev/null 2>&1; then
      echo
      exec "$python" "$program" --help
    fi
  done
  echo
  echo "(the options of $program are listed here once .venv-bench exists, after a first run)"
  exit 0
fi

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
if [[ "${1:-}" == --small-calls ]]; then
  echo "== running the small calls"
  exec python bench/small_calls.py "${@:2}"
fi
echo "== building the C++ benchmark programs"
cmake --preset bench >/dev/null
cmake --build --preset bench
echo "== running the benchmark"
python bench/compare.py "$@"
