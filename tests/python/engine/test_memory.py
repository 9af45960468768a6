"""Memory: thousands of construct / fit / discard cycles, successful and
failing, leave resident memory flat; a graph larger than the machine raises
MemoryError instead of the process being killed."""

import gc
import os
import re
import textwrap
from pathlib import Path

import numpy as np
import pytest

from _mrvk_core import MRVK_Core
from support import UNDER_ASAN, Boom, raising_generator, run_python

CYCLES = 4000
N = 300
EDGES = [(i, (i * 7 + 1) % N) for i in range(N)] + [(i, (i + 1) % N) for i in range(N)] + [(5, 5), (5, 5)]


class HugeSequence:
    """Claims more pairs than any address space holds."""

    def __len__(self):
        return 2**58

    def __getitem__(self, i):
        return (0, 1)


FAILING_CONSTRUCTIONS = [
    (lambda: (N, EDGES + [(0, N)]), IndexError),  # converted in full, refused by the core
    (lambda: (-1, EDGES), ValueError),
    (lambda: (N, EDGES + [(0, 1.5)]), TypeError),  # refused at the last pair
    (lambda: (N, raising_generator(EDGES)), Boom),  # read in full, then the caller's error
    (lambda: (N, HugeSequence()), MemoryError),
    (lambda: (N, np.array(EDGES + [(0, 2**31)], dtype=np.int64)), TypeError),  # read in part from the array
]


def cycle():
    graph = MRVK_Core(N, EDGES)
    assert len(graph.fit_predict()) == len(graph.fit_predict(0)) == N
    for make_args, error in FAILING_CONSTRUCTIONS:
        with pytest.raises(error):
            MRVK_Core(*make_args())


def resident_bytes():
    return int(Path("/proc/self/statm").read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer holds freed memory back; LeakSanitizer checks that run")
def test_cycles_leave_resident_memory_flat():
    for _ in range(200):  # allocator pools and caches reach their working size
        cycle()
    gc.collect()
    before = resident_bytes()
    for _ in range(CYCLES):
        cycle()
    gc.collect()
    growth = resident_bytes() - before
    # A graph, a result or a converted edge list left behind would add
    # several KiB per cycle: tens of MiB over the run.
    assert growth < 4 << 20, f"resident memory grew by {growth} bytes over {CYCLES} cycles"


def machine_memory():
    """Physical memory plus swap, in bytes."""
    fields = dict(line.split(":") for line in Path("/proc/meminfo").read_text().splitlines())
    return sum(int(fields[key].split()[0]) * 1024 for key in ("MemTotal", "SwapTotal"))


LARGEST = 2**31 - 1

IMPOSSIBLE_GRAPH = textwrap.dedent(
    """
    import resource, sys
    if "libasan" not in open("/proc/self/maps").read():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 32, 1 << 32))
    from _mrvk_core import MRVK_Core
    instances = sys.getrefcount(MRVK_Core)
    try:
        MRVK_Core(2**31 - 1, [])
    except MemoryError as e:
        print(e)
    print(sys.getrefcount(MRVK_Core) - instances)
    print(list(MRVK_Core(3, [(0, 1), (1, 2), (2, 0)]).fit_predict().items()))
    print(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:")))
    """
)


@pytest.mark.skipif(machine_memory() >= 20 * LARGEST, reason="this machine could hold 2**31 - 1 nodes")
def test_a_graph_larger_than_the_machine_raises_memory_error():
    # Every node needs at least 20 bytes (degree, strength, adjacency offset).
    # Run apart, so that a process killed instead shows as a failure here,
    # and capped, so that a request let through fails at once rather than by
    # filling the machine's memory: by an address-space limit, or under
    # AddressSanitizer (which reserves terabytes up front) by its own cap.
    run = run_python(IMPOSSIBLE_GRAPH, asan_options="max_allocation_size_mb=1024")
    assert run.returncode == 0, run.stderr
    message, instances_left, result, peak_resident_kib = run.stdout.splitlines()
    assert re.fullmatch(r"needs \d+ bytes, more than the \d+ this machine can provide", message)
    assert instances_left == "0"
    assert result == "[(0, 0), (1, 0), (2, 0)]"
    # Refused before anything was allocated for it.
    assert int(peak_resident_kib) < 1 << 20
