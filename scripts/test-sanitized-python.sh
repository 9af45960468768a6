#!/usr/bin/env bash
# Runs the Python tests against the extension built with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset sanitize-python, in build/sanitize-python)
# instead of the installed one. Arguments go to pytest. scripts/test.sh runs it.
# The tests of the package layer (the mrvk package, its command line, the
# shipped types and pins) and of the examples are left to the plain run: they
# check the Python layers, not the extension's memory. The
# exceptions are the tests of the package's own engine module, mrvk._native,
# which run against a copy of the package holding the sanitized module.
#
# The interpreter itself is not instrumented, so the ASan runtime (and the C++
# runtime, whose exceptions ASan intercepts) is preloaded into it, and Python
# allocates with plain malloc so that ASan sees its objects too. Leak checking
# covers what the extension allocates; CPython's own leftovers at exit are
# listed in tests/python/lsan-suppressions.txt.
#
# intercept_tls_get_addr=0: the runtime of GCC 12 (as of LLVM 16) takes a
# thread-local block that malloc happened to place 16 bytes past a 4096-byte
# boundary for one with the header of glibc before 2.25, and reads the two
# words before it (the allocator's own chunk header) as the block's bounds.
# LeakSanitizer then scans that made-up range at exit and its tracer dies
# ("Tracer caught signal 11", exit -6). Where the blocks land follows the
# order in which threads allocate, so it came and went with the machine's
# load. Not intercepting leaves the blocks to the heap scan, which reaches
# them through each thread's vector of blocks, so no leak goes unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_venv requirements/dev.txt
export PATH="$PWD/.venv/bin:$PATH"
cmake --workflow --preset sanitize-python

module=(build/sanitize-python/_mrvk_core.*.so)
package=build/sanitize-python/package/mrvk
rm -rf "$package"
mkdir -p "$package"
cp src/mrvk/*.py build/sanitize-python/_native.*.so "$package"
cp -r src/mrvk/datasets "$package"
export PYTHONPATH="$PWD/build/sanitize-python/package:$PWD/build/sanitize-python"
export PYTHONMALLOC=malloc
export LD_PRELOAD="$(ldd "${module[0]}" | awk '/libasan|libstdc\+\+/ { printf "%s ", $3 }')"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$PWD/tests/python/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
python - "$PWD/build/sanitize-python/" <<'EOF'
import sys, _mrvk_core, mrvk._native
for module in (_mrvk_core, mrvk._native):
    if not module.__file__.startswith(sys.argv[1]):
        sys.exit(f"imported {module.__file__}, not the sanitized module")
EOF
python -m pytest -p no:cacheprovider tests/python/engine tests/python/package/test_native_engine.py \
  tests/python/package/test_native_batch.py "$@"
