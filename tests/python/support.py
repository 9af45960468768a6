"""What several test files share: the small graphs of the worked examples, a
planted-graph generator, the caller's raising objects, and running Python in a
process of its own."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np

# Under scripts/test-sanitized-python.sh the AddressSanitizer runtime is
# preloaded into the interpreter.
UNDER_ASAN = "libasan" in Path("/proc/self/maps").read_text()

TRIANGLE = [(0, 1), (1, 2), (2, 0)]
PATH = [(0, 1), (1, 2), (2, 3)]
# Two triangles joined by the edge (2, 3).
TWO_TRIANGLES = [(0, 1), (1, 2), (0, 2), (2, 3), (3, 4), (4, 5), (3, 5)]
CYCLE_17 = [(i, (i + 1) % 17) for i in range(17)]


def planted_graph(seed, communities, size, inside, across=0.5):
    """Communities of `size` consecutive nodes, joined by a sprinkling of
    random pairs: `inside` pairs per node, each within a community drawn at
    random, and `across` pairs per node anywhere. Repeated pairs and
    self-loops fall where they may. Returns (n, edges)."""
    rng = np.random.default_rng(seed)
    n = communities * size
    m_inside, m_across = int(n * inside), int(n * across)
    inside_pairs = rng.integers(0, size, (m_inside, 2)) + (rng.integers(0, communities, m_inside) * size)[:, None]
    across_pairs = rng.integers(0, n, (m_across, 2))
    return n, [tuple(e) for e in np.concatenate([inside_pairs, across_pairs]).tolist()]


class Boom(Exception):
    """Raised by the caller's own objects."""


def raising_generator(items):
    yield from items
    raise Boom("generator")


def run_python(code, asan_options="", **env):
    """Runs `code` in a fresh interpreter, where a crash ends only that
    process, with this environment plus `env` (the sanitized module too) and,
    under AddressSanitizer, `asan_options` added to its options."""
    environment = {**os.environ, **env}
    if UNDER_ASAN and asan_options:
        environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":" + asan_options
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment)
