#!/usr/bin/env bash
# Runs every test from a fresh machine: installs what is missing, then the C++
# unit tests (optimised, then under AddressSanitizer and UBSan, and those of
# the threaded phases under ThreadSanitizer), a bounded run of the reader's
# fuzzing harness, a check of the sdist and the
# wheel, and the Python tests against the freshly built extension, then
# against one built with ASan and UBSan. Warnings are errors throughout.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages libgtest-dev clang
ensure_venv requirements/dev.txt
export PATH="$PWD/.venv/bin:$PATH"

echo "== C++ unit tests"
cmake --workflow --preset test
echo "== C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset sanitize
echo "== C++ tests of the threaded phases under ThreadSanitizer"
cmake --workflow --preset tsan
echo "== Fuzzing the edge-list reader (libFuzzer, ASan and UBSan), for a bounded time"
bash scripts/fuzz.sh

echo "== Packages: sdist, wheel built from it, smoke test in a fresh venv, tests beside the oldest dependencies"
bash scripts/package.sh --check

echo "== Python tests"
install_extension -Ccmake.define.MRVK_WARNINGS_AS_ERRORS=ON
python -m pytest
echo "== Python tests against the extension under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/test-sanitized-python.sh
