"""What a call of mrvk.labels costs beyond its work, on small and mid-size graphs.

    python bench/small_calls.py [--only busy,mid,small] [--calls 200] [--repeats 7]

- busy: a planted graph of 10^3 nodes and about 5000 edges, one thread:
  --calls calls alone, then as many beside a Python thread that keeps the
  interpreter busy (a counting loop), for mrvk.labels and for the bare
  engine, MRVK_Core(n, arr).fit_predict(). Median and mean of a call, and
  their ratio to the call alone.
- mid: the planted graph of 10^5 nodes (10^6 edges) on 1 and 8 threads, in
  turn, --repeats rounds: medians and the ratio to one thread.
- small: a planted graph of 10^3 nodes and 10^4 edges, --calls calls on one
  thread of mrvk.labels and of NetworKit's PLP (graph built from the array's
  columns, then run; and run alone on a graph built before), in turn: median
  of a call and ns an edge.

Every mrvk.labels result is checked against the bare engine's. Figures come
from one process; run it on a quiet machine, and read the load it prints.
"""

from __future__ import annotations

import argparse
import os
import statistics
import threading
import time

import numpy as np

import graphs
import mrvk
from _mrvk_core import MRVK_Core


def planted(nodes: int, degree: float, seed: int = 7) -> np.ndarray:
    rng = np.random.default_rng(seed)
    weights = np.full(nodes, degree)
    sizes = np.full(nodes // 50, 50)
    edges, _ = graphs.planted_partition(rng, weights, sizes)
    return edges


def bare_labels(n: int, edges: np.ndarray) -> np.ndarray:
    result = MRVK_Core(n, edges).fit_predict()
    return np.array([result[i] for i in range(n)], dtype=np.int32)


def call_times(call, count: int) -> list[float]:
    times = []
    for _ in range(count):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return times


def ms(seconds: float) -> str:
    return f"{seconds * 1e3:.2f} ms"


def busy(calls: int) -> None:
    edges = planted(1000, 10.0)
    n = int(edges.max()) + 1
    expected = bare_labels(n, edges)
    assert np.array_equal(mrvk.labels(edges, n, threads=1, warn_self_loops=False), expected)
    routes = {
        "mrvk.labels": lambda: mrvk.labels(edges, n, threads=1, warn_self_loops=False),
        "MRVK_Core": lambda: MRVK_Core(n, edges).fit_predict(),
    }
    print(f"busy: {n} nodes, {len(edges)} edges, one thread, {calls} calls")
    alone = {name: call_times(call, calls) for name, call in routes.items()}
    stop = threading.Event()

    def count() -> None:
        x = 0
        while not stop.is_set():
            x += 1

    spinner = threading.Thread(target=count)
    spinner.start()
    try:
        beside = {name: call_times(call, calls) for name, call in routes.items()}
    finally:
        stop.set()
        spinner.join()
    print("| route | alone median | beside median | × | alone mean | beside mean | × |")
    print("|---|--:|--:|--:|--:|--:|--:|")
    for name in routes:
        a_med, b_med = statistics.median(alone[name]), statistics.median(beside[name])
        a_mean, b_mean = statistics.fmean(alone[name]), statistics.fmean(beside[name])
        print(f"| {name} | {ms(a_med)} | {ms(b_med)} | {b_med / a_med:.2f} | {ms(a_mean)} | {ms(b_mean)} | "
              f"{b_mean / a_mean:.2f} |")


def mid(repeats: int) -> None:
    edges, _ = graphs.generate(graphs.GRAPHS["pp-1e5"])
    n = int(edges.max()) + 1
    expected = bare_labels(n, edges)
    times: dict[int, list[float]] = {1: [], 8: []}
    for _ in range(repeats):
        for threads in times:
            start = time.perf_counter()
            got = mrvk.labels(edges, n, threads=threads, warn_self_loops=False)
            times[threads].append(time.perf_counter() - start)
            assert np.array_equal(got, expected)
    one = statistics.median(times[1])
    print(f"mid: {n} nodes, {len(edges)} edges, {repeats} rounds")
    for threads, spent in times.items():
        print(f"  {threads} threads: {ms(statistics.median(spent))}, {statistics.median(spent) / one:.2f} of one thread")


def small(calls: int) -> None:
    import networkit

    networkit.setNumberOfThreads(1)
    edges = planted(1000, 20.0)
    n = int(edges.max()) + 1
    expected = bare_labels(n, edges)
    assert np.array_equal(mrvk.labels(edges, n, threads=1, warn_self_loops=False), expected)
    columns = (np.ascontiguousarray(edges[:, 0]), np.ascontiguousarray(edges[:, 1]))

    def plp() -> None:
        run = networkit.community.PLP(networkit.graph.GraphFromCoo(columns, n=n))
        run.run()

    graph = networkit.graph.GraphFromCoo(columns, n=n)
    routes = {
        "mrvk.labels": lambda: mrvk.labels(edges, n, threads=1, warn_self_loops=False),
        "NetworKit PLP": plp,
        "NetworKit PLP, graph built before": lambda: networkit.community.PLP(graph).run(),
    }
    times: dict[str, list[float]] = {name: [] for name in routes}
    for _ in range(calls):
        for name, call in routes.items():
            times[name] += call_times(call, 1)
    print(f"small: {n} nodes, {len(edges)} edges, one thread, {calls} calls each, in turn")
    for name, spent in times.items():
        median = statistics.median(spent)
        print(f"  {name}: {ms(median)}, {median / len(edges) * 1e9:.0f} ns an edge")
    for name in list(routes)[1:]:
        ratio = statistics.median(times["mrvk.labels"]) / statistics.median(times[name])
        print(f"  mrvk.labels / {name}: {ratio:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", default="busy,mid,small")
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    print(f"cores {os.cpu_count()}, load {os.getloadavg()[0]:.1f}")
    for part in args.only.split(","):
        {"busy": lambda: busy(args.calls), "mid": lambda: mid(args.repeats), "small": lambda: small(args.calls)}[part]()


if __name__ == "__main__":
    main()
