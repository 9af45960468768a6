"""Other ways to score weighted edges, on the weighted LFR series of quality.py:
NMI, ARI and the number of communities of each, beside the engine's own
scoring, mrvk without weights and igraph's label propagation with the weights.

    python bench/weighted_scoring.py [--mixing 0.5,0.6,0.7,0.8] [--seeds 101,102,103]
                                     [--noise SIGMA] [--variants NAME,...] [--out FILE]

Every variant runs the engine's steps in plain Python (strengths, threshold,
seed forest, label propagation as the package's engine runs them) on scores
of its own; only the scores (and, where named, the votes) differ. The variant
"product" is the engine's scoring, and its labels are checked against the
package's engine on every graph, so the model behind the others is the
engine's. With --noise SIGMA every weight is multiplied by exp(N(0, SIGMA)),
drawn per graph, for every tool. docs/scoring.md defines the variants and
quotes the results.
"""

from __future__ import annotations

import argparse
import math
import sys
from collections.abc import Callable
from pathlib import Path

import numpy as np

import graphs
import quality

sys.path.insert(0, str(quality.ROOT / "tests" / "python"))
import reference_model  # noqa: E402  (the plain model of the engine: threshold and tie-breaking)

CASE = next(case for case in quality.CASES if case.name == "lfr-1e4-weighted")


class Graph:
    """The lists of a simple graph in the engine's entry order, and per pair
    its common-neighbour count c, k = deg u + deg v - c and weight w."""

    def __init__(self, n: int, edges: np.ndarray, weights: np.ndarray):
        import scipy.sparse as sp

        m = len(edges)
        source = np.concatenate([edges[:, 0], edges[:, 1]])
        target = np.concatenate([edges[:, 1], edges[:, 0]])
        pair = np.concatenate([np.arange(m), np.arange(m)])
        order = np.lexsort((pair, target, source))
        self.n, self.edges, self.w = n, edges, np.asarray(weights, dtype=np.float64)
        self.target, self.pair = target[order], pair[order]
        self.start = np.searchsorted(source[order], np.arange(n + 1))
        degree = np.diff(self.start)
        adjacency = sp.csr_matrix((np.ones(2 * m), (source, target)), shape=(n, n))
        if adjacency.max() > 1:
            raise ValueError("the variants assume a graph without repeated edges")
        self.adjacency = adjacency
        self.c = np.asarray((adjacency @ adjacency)[edges[:, 0], edges[:, 1]]).ravel()
        self.k = degree[edges[:, 0]] + degree[edges[:, 1]] - self.c
        self.overlap = (self.c + 1.0) / (self.k + 1.0)

    def weighted_jaccard(self, w: np.ndarray) -> np.ndarray:
        """(w_uv + C) / (s(u) + s(v) - C + w_uv), C the sum over common
        neighbours z of min(w_uz, w_vz), s the sum of a node's weights."""
        import scipy.sparse as sp

        m = len(self.edges)
        both = np.concatenate([self.edges, self.edges[:, ::-1]])
        weight = sp.csr_matrix((np.concatenate([w, w]), (both[:, 0], both[:, 1])), shape=(self.n, self.n))
        s = np.asarray(weight.sum(axis=1)).ravel()
        common = np.empty(m)
        for i, (u, v) in enumerate(self.edges):
            a, b = weight.getrow(u), weight.getrow(v)
            _, ia, ib = np.intersect1d(a.indices, b.indices, assume_unique=True, return_indices=True)
            common[i] = np.minimum(a.data[ia], b.data[ib]).sum()
        u, v = self.edges[:, 0], self.edges[:, 1]
        return (w + common) / (s[u] + s[v] - common + w)


def cluster(g: Graph, score: np.ndarray, vote: np.ndarray | None = None) -> np.ndarray:
    """The engine's clustering on pair scores `score` (strengths, threshold,
    forest and votes), or with votes from `vote` in place of the scores."""
    n, start, target = g.n, g.start.tolist(), g.target.tolist()
    entry = score[g.pair].tolist()
    strength = [0.0] * n
    for x in range(n):
        s = 0.0
        for i in range(start[x], start[x + 1]):
            s = s + entry[i]
        strength[x] = s
    lists = [target[start[x]:start[x + 1]] for x in range(n)]
    scores = [entry[start[x]:start[x + 1]] for x in range(n)]
    model = reference_model.Graph(n, lists, [len(a) for a in lists], [], strength, [],
                                  reference_model.merge_threshold(score.tolist()), scores)
    labels, sweep_order = reference_model.seed_forest(model)
    e = math.exp(1.0)
    scale = [math.log(e + s) for s in strength]
    votes = entry if vote is None else vote[g.pair].tolist()
    for _ in range(50):
        changed = False
        for u in sweep_order:
            if start[u] == start[u + 1]:
                continue
            total: dict[int, float] = {}
            cast = []
            for i in range(start[u], start[u + 1]):
                h = target[i]
                c = scale[h] * votes[i]
                cast.append((labels[h], c))
                total[labels[h]] = total.get(labels[h], 0.0) + c
            best = max(total.values())
            winners = [label for label, t in total.items() if t == best]
            # A tie goes to the vote table's order, which only the table itself gives.
            chosen = winners[0] if len(winners) == 1 else reference_model.choose_label(cast)
            if chosen != labels[u]:
                labels[u] = chosen
                changed = True
        if not changed:
            break
    # Numbered as the engine numbers them: by each community's lowest node.
    _, first, inverse = np.unique(np.asarray(labels), return_index=True, return_inverse=True)
    return np.argsort(np.argsort(first))[inverse].astype(np.int32)


def pseudo_count(g: Graph, w: np.ndarray) -> np.ndarray:
    """w * ((c + w) / (k + w)): the edge itself counts w in the overlap."""
    return w * ((g.c + w) / (g.k + w))


def by_mean(w: np.ndarray) -> np.ndarray:
    return w / (np.sum(w) / len(w))


# Name -> clustering of a graph. "product" is the engine's.
VARIANTS: dict[str, Callable[[Graph], np.ndarray]] = {
    "product": lambda g: cluster(g, g.overlap * g.w),
    "product (weights x10)": lambda g: cluster(g, g.overlap * (g.w * 10.0)),
    "product (weights x0.1)": lambda g: cluster(g, g.overlap * (g.w * 0.1)),
    "product (weights / mean)": lambda g: cluster(g, g.overlap * by_mean(g.w)),
    "overlap x w^2": lambda g: cluster(g, g.overlap * g.w * g.w),
    "weighted Jaccard": lambda g: cluster(g, g.weighted_jaccard(g.w)),
    "pseudo-count": lambda g: cluster(g, pseudo_count(g, g.w)),
    "pseudo-count (weights x10)": lambda g: cluster(g, pseudo_count(g, g.w * 10.0)),
    "pseudo-count (weights x0.1)": lambda g: cluster(g, pseudo_count(g, g.w * 0.1)),
    "pseudo-count (weights / mean)": lambda g: cluster(g, pseudo_count(g, by_mean(g.w))),
    "overlap^(1/w) x w": lambda g: cluster(g, g.overlap ** (1.0 / g.w) * g.w),
    "overlap^(mean/w) x w": lambda g: cluster(g, g.overlap ** (1.0 / by_mean(g.w)) * g.w),
    "votes by weight alone": lambda g: cluster(g, g.overlap * g.w, vote=g.w),
    "unweighted": lambda g: cluster(g, g.overlap),
}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mixing", default="0.5,0.6,0.7,0.8")
    parser.add_argument("--seeds", default="101,102,103,104,105", help="graph seeds")
    parser.add_argument("--noise", type=float, default=0.0, help="sigma of the weights' log-normal noise")
    parser.add_argument("--variants", default=",".join(VARIANTS), help="comma-separated, of: " + ", ".join(VARIANTS))
    parser.add_argument("--out", type=Path, help="write the table here too")
    args = parser.parse_args(argv)
    mixings = [float(x) for x in args.mixing.split(",")]
    seeds = [int(x) for x in args.seeds.split(",")]
    chosen = [name for name in args.variants.split(",") if name]
    unknown = set(chosen) - set(VARIANTS)
    if unknown:
        parser.error(f"unknown variants: {', '.join(sorted(unknown))}")

    from mrvk import _engine

    rows: dict[tuple[str, float], list[tuple[float, float, int]]] = {}
    for mixing in mixings:
        for seed in seeds:
            edges, planted = quality.lfr(CASE, mixing, seed)
            weights = np.where(planted[edges[:, 0]] == planted[edges[:, 1]], CASE.inner_weight, 1.0)
            if args.noise:
                weights = weights * np.exp(np.random.default_rng(seed).normal(0.0, args.noise, len(weights)))
            g = Graph(CASE.nodes, edges, weights)
            checked, n = _engine.edge_array(edges, CASE.nodes)
            engine = np.asarray(_engine.run(n, checked, 50, _engine.checked_threads(None), False, weights=weights))
            found = {name: VARIANTS[name](g) for name in chosen}
            found["igraph weighted LPA"] = [quality.run_tool("igraph-lpa", n, edges, s, weights) for s in range(3)]
            if "product" in found and not np.array_equal(found["product"], engine):
                raise AssertionError(f"the model's product differs from the engine at mixing {mixing}, seed {seed}")
            for name, labels in found.items():
                runs = labels if isinstance(labels, list) else [labels]
                for run in runs:
                    row = (graphs.nmi(planted, run), quality.ari(planted, run), len(np.unique(run)))
                    rows.setdefault((name, mixing), []).append(row)
            print(f"mixing {mixing} seed {seed}: " + ", ".join(
                f"{name} {graphs.nmi(planted, labels if not isinstance(labels, list) else labels[0]):.3f}"
                for name, labels in found.items()), file=sys.stderr, flush=True)

    lines = [f"Weighted LFR, n = {CASE.nodes}, inner edges weigh {CASE.inner_weight:g}, seeds {args.seeds}"
             + (f", log-normal noise sigma {args.noise:g}" if args.noise else "")
             + "; NMI / ARI (communities), mean over graphs (igraph: 3 runs a graph)", "",
             "| variant | " + " | ".join(f"mixing {m:g}" for m in mixings) + " |",
             "|---|" + "---:|" * len(mixings)]
    for name in dict.fromkeys(name for name, _ in rows):
        cells = []
        for m in mixings:
            a = np.asarray(rows[(name, m)])
            cells.append(f"{a[:, 0].mean():.3f} / {a[:, 1].mean():.3f} ({a[:, 2].mean():.0f})")
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.out:
        args.out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
