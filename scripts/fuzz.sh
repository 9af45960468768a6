#!/usr/bin/env bash
# Fuzzes the edge-list reader for a bounded time (default 75 s; FUZZ_SECONDS),
# starting from the seed corpus of the formats it reads. A find stops the run
# with its input saved under build/fuzz/finds/: make it a case of the reader's
# C++ tests. Needs clang (scripts/test.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-75}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
# The inputs it found worth keeping grow in a folder of the build, so that
# the corpus of the repository stays the seeds.
mkdir -p build/fuzz/corpus build/fuzz/finds
build/fuzz/tests/fuzz/fuzz_reader -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/finds/ build/fuzz/corpus tests/fuzz/corpus
