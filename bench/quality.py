"""How good are the communities: NMI and ARI against the planted partition of
generated graphs, for mrvk and its peers, across the mixing parameter.

    python bench/quality.py [--quick] [--cases NAME,...] [--mixing 0.1,0.2,...]
                            [--graph-seeds N] [--spread-graphs N]
                            [--tool-seeds N] [--first-seed S] [--out DIR]
                            [--replot]

scripts/bench.sh --quality builds the extension and runs this. Most graphs
come from NetworKit's LFR generator: power-law degrees (exponent 2) and
community sizes (exponent 1), each node sending the share `mixing` of its
edges out of its community. Beside them: stochastic block models with
blocks of very unequal sizes, sparse and dense; LFR graphs whose edges
inside a community weigh five times those between (the tools that take
weights get them, mrvk both without and with them); mrvk runs with
merge=True too, everywhere; rings of small cliques;
a graph without community structure (Barabasi-Albert); the 10-nearest-
neighbour graph of scikit-learn's digits images, against the digits, with
and without similarity weights; and mrvk on LFR graphs whose nodes are
renumbered at random, against its result on the original numbering. Every
tool gets the same edges; the random tools run with several seeds, the
deterministic ones once. Putting every node alone ("all singletons") is
scored too: a partition that does not beat it on NMI has found nothing NMI
can see, and its ARI is 0. Writes quality.md, quality.json and quality.png
to the output folder.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import graphs

ROOT = Path(__file__).resolve().parent.parent


@dataclass(frozen=True)
class Case:
    """One family of graphs across the mixing parameter: LFR graphs (with
    weights inside communities when `inner_weight` is set) or, when `blocks`
    is set, a stochastic block model with those block sizes."""

    name: str
    label: str
    nodes: int
    average_degree: int
    max_degree: int
    smallest_community: int
    largest_community: int
    blocks: tuple[int, ...] = ()
    inner_weight: float = 0.0  # weight of an edge inside a community; the others weigh 1


# 2 blocks of 2000 down to 20 of 50: 40 blocks, 10000 nodes.
UNEQUAL_BLOCKS = (2000,) * 2 + (1000,) * 2 + (500,) * 2 + (250,) * 4 + (100,) * 10 + (50,) * 20

LFR_CASES = (
    Case("lfr-1e3", "n = 1000, degree 20, communities 20-100", 1_000, 20, 50, 20, 100),
    Case("lfr-1e4", "n = 10000, degree 20, communities 20-100", 10_000, 20, 50, 20, 100),
    Case("lfr-2e4-large", "n = 20000, degree 20, communities 100-1000", 20_000, 20, 100, 100, 1_000),
    Case("lfr-1e4-sparse", "n = 10000, degree 6, communities 10-50", 10_000, 6, 15, 10, 50),
)
MORE_CASES = (
    Case("sbm-sparse", "block model, n = 10000, degree 8, blocks 50-2000", 10_000, 8, 0, 0, 0,
         blocks=UNEQUAL_BLOCKS),
    Case("sbm-dense", "block model, n = 10000, degree 40, blocks 50-2000", 10_000, 40, 0, 0, 0,
         blocks=UNEQUAL_BLOCKS),
    Case("lfr-1e4-weighted", "n = 10000, inner edges weigh 5", 10_000, 20, 50, 20, 100,
         inner_weight=5.0),
)
CASES = LFR_CASES + MORE_CASES
MIXING = (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8)
SPREAD_CASE, SPREAD_MIXING = "lfr-1e3", (0.5, 0.6, 0.7)  # where outcomes swing from graph to graph
NETWORKX_MAX_EDGES = 60_000  # its label propagation takes seconds beyond that
# Rings of cliques, (cliques, nodes a clique): each clique joined to the next by one edge.
RINGS = ((30, 5), (100, 4), (1000, 3), (300, 10))

# Name, label, deterministic.
TOOLS = (
    ("mrvk", "mrvk", True),
    ("mrvk-weighted", "mrvk with weights", True),
    ("mrvk-merge", "mrvk, merge=True", True),
    ("mrvk-weighted-merge", "mrvk with weights, merge=True", True),
    ("igraph-lpa", "igraph label propagation", False),
    ("igraph-leiden", "igraph Leiden (modularity)", False),
    ("igraph-louvain", "igraph Louvain (multilevel)", False),
    ("networkit-plp", "NetworKit PLP", False),
    ("networkx-lpa", "networkx asyn_lpa", False),
    ("singletons", "all singletons (baseline)", True),
)
# Given the weights where there are any; mrvk-weighted runs only there.
WEIGHTED_TOOLS = ("mrvk-weighted", "mrvk-weighted-merge", "igraph-lpa", "igraph-leiden", "igraph-louvain")
UNWEIGHTED_TOOLS = [tool for tool, _, _ in TOOLS if not tool.startswith("mrvk-weighted")]
# Renumbering: graphs of this case at this mixing, each clustered again
# under this many random numberings of its nodes.
RENUMBERED_CASE, RENUMBERED_MIXING, RENUMBERINGS = "lfr-1e3", 0.6, 10
KNN_NEIGHBOURS = 10


def lfr(case: Case, mixing: float, seed: int) -> tuple[np.ndarray, np.ndarray]:
    """The edges, an int32 array of shape (m, 2), and the planted partition."""
    import networkit

    networkit.engineering.setSeed(seed, True)
    generator = networkit.generators.LFRGenerator(case.nodes)
    generator.generatePowerlawDegreeSequence(case.average_degree, case.max_degree, -2.0)
    generator.generatePowerlawCommunitySizeSequence(case.smallest_community, case.largest_community, -1.0)
    generator.setMu(mixing)
    generator.run()
    graph = generator.getGraph()
    edges = np.array(list(graph.iterEdges()), dtype=np.int32).reshape(-1, 2)
    planted = np.asarray(generator.getPartition().getVector(), dtype=np.int64).astype(np.int32)
    return edges, planted


def block_model(case: Case, mixing: float, seed: int) -> tuple[np.ndarray, np.ndarray]:
    """A stochastic block model in which every node expects `average_degree`
    edges, the share `mixing` of them to other blocks, the rest in its own."""
    import random

    import igraph

    random.seed(seed)  # igraph draws from Python's random module
    sizes = np.array(case.blocks, dtype=np.float64)
    preference = np.full((len(sizes), len(sizes)), case.average_degree * mixing / (case.nodes - sizes.mean()))
    np.fill_diagonal(preference, np.minimum(case.average_degree * (1.0 - mixing) / (sizes - 1.0), 1.0))
    graph = igraph.Graph.SBM(preference.tolist(), list(case.blocks), directed=False)
    edges = np.array(graph.get_edgelist(), dtype=np.int32).reshape(-1, 2)
    # igraph lists the edges block by block over consecutive nodes: hand the
    # tools a shuffled list over shuffled node numbers, as LFR graphs come.
    rng = np.random.default_rng(seed)
    renumber = rng.permutation(case.nodes).astype(np.int32)
    edges = renumber[edges[rng.permutation(len(edges))]]
    planted = np.empty(case.nodes, dtype=np.int32)
    planted[renumber] = np.repeat(np.arange(len(sizes), dtype=np.int32), case.blocks)
    return edges, planted


def ring_of_cliques(cliques: int, size: int) -> tuple[np.ndarray, np.ndarray]:
    """`cliques` complete graphs of `size` nodes, each joined to the next (the
    last to the first) by one edge; the planted partition is the cliques."""
    low, high = np.triu_indices(size, k=1)
    inside = np.concatenate([np.column_stack((low, high)) + c * size for c in range(cliques)])
    ring = np.array([(c * size, ((c + 1) % cliques) * size + 1) for c in range(cliques)])
    return np.concatenate((inside, ring)).astype(np.int32), np.repeat(np.arange(cliques, dtype=np.int32), size)


def realised_mixing(edges: np.ndarray, planted: np.ndarray) -> float:
    """The share of edges whose ends lie in different planted communities."""
    return float(np.mean(planted[edges[:, 0]] != planted[edges[:, 1]])) if len(edges) else 0.0


def run_tool(tool: str, n: int, edges: np.ndarray, seed: int, weights: np.ndarray | None = None) -> np.ndarray:
    """The community of every node. Only the WEIGHTED_TOOLS take `weights`."""
    if tool == "singletons":
        return np.arange(n, dtype=np.int32)
    if tool == "mrvk":
        import mrvk

        return mrvk.labels(edges, n)
    if tool in ("mrvk-weighted", "mrvk-merge", "mrvk-weighted-merge"):
        import mrvk

        return mrvk.labels(edges, n, weight=weights, merge=tool.endswith("merge"))
    if tool.startswith("igraph"):
        import random

        import igraph

        random.seed(seed)  # igraph draws from Python's random module
        graph = igraph.Graph(n, edges.tolist())
        weight = None if weights is None else weights.tolist()
        if tool == "igraph-lpa":
            clustering = graph.community_label_propagation(weights=weight)
        elif tool == "igraph-leiden":
            clustering = graph.community_leiden(objective_function="modularity", weights=weight)
        else:
            clustering = graph.community_multilevel(weights=weight)
        return np.asarray(clustering.membership, dtype=np.int32)
    if tool == "networkit-plp":
        import networkit

        networkit.engineering.setSeed(seed, True)
        graph = networkit.graph.GraphFromCoo((np.ascontiguousarray(edges[:, 0]), np.ascontiguousarray(edges[:, 1])), n=n)
        plp = networkit.community.PLP(graph)
        plp.run()
        return np.asarray(plp.getPartition().getVector(), dtype=np.int64).astype(np.int32)
    if tool == "networkx-lpa":
        import networkx

        graph = networkx.Graph()
        graph.add_nodes_from(range(n))
        graph.add_edges_from(edges.tolist())
        membership = np.empty(n, dtype=np.int32)
        for number, members in enumerate(networkx.community.asyn_lpa_communities(graph, seed=seed)):
            membership[list(members)] = number
        return membership
    raise ValueError(f"unknown tool {tool}")


def ari(a: np.ndarray, b: np.ndarray) -> float:
    """Adjusted Rand index of two partitions."""
    n = len(a)
    _, a = np.unique(a, return_inverse=True)
    _, b = np.unique(b, return_inverse=True)
    _, joint = np.unique(a.astype(np.int64) * (int(b.max()) + 1) + b, return_counts=True)

    def pairs(counts: np.ndarray) -> float:
        return float(np.sum(counts.astype(np.float64) * (counts - 1) / 2.0))

    both, in_a, in_b = pairs(joint), pairs(np.bincount(a)), pairs(np.bincount(b))
    expected = in_a * in_b / (n * (n - 1) / 2.0)
    top = (in_a + in_b) / 2.0 - expected
    return 1.0 if top == 0.0 else (both - expected) / top


def tool_runs(tools: list[str], tool_seeds: int) -> list[tuple[str, int]]:
    """(tool, seed) of every run: each random tool on tool_seeds seeds, each
    deterministic one once."""
    return [(tool, seed) for tool, _, deterministic in TOOLS if tool in tools
            for seed in range(1 if deterministic else tool_seeds)]


def measure(case: Case, mixing: float, graph_seed: int, tools: list[str], tool_seeds: int) -> list[dict]:
    edges, planted = block_model(case, mixing, graph_seed) if case.blocks else lfr(case, mixing, graph_seed)
    weights = None
    if case.inner_weight:
        weights = np.where(planted[edges[:, 0]] == planted[edges[:, 1]], case.inner_weight, 1.0)
    rows = []
    for tool, seed in tool_runs(tools, tool_seeds):
        if tool == "networkx-lpa" and len(edges) > NETWORKX_MAX_EDGES:
            continue
        if weights is not None and tool not in (*WEIGHTED_TOOLS, "mrvk", "mrvk-merge", "singletons"):
            continue  # they would run without the weights, as mrvk does
        if weights is None and tool.startswith("mrvk-weighted"):
            continue
        start = time.perf_counter()
        found = run_tool(tool, case.nodes, edges, seed, weights if tool in WEIGHTED_TOOLS else None)
        rows.append({
            "case": case.name, "mixing": mixing, "realised_mixing": realised_mixing(edges, planted),
            "graph_seed": graph_seed, "tool": tool, "seed": seed, "edges": len(edges),
            "planted_communities": int(planted.max()) + 1, "communities": int(np.unique(found).size),
            "largest_share": float(np.bincount(np.unique(found, return_inverse=True)[1]).max() / len(found)),
            "nmi": graphs.nmi(planted, found), "ari": ari(planted, found),
            "seconds": time.perf_counter() - start,
        })
    return rows


def rings(tools: list[str], tool_seeds: int) -> list[dict]:
    """Rings of small cliques: every clique is a community, and methods that
    optimise modularity merge neighbouring ones when the ring is long."""
    rows = []
    for cliques, size in RINGS:
        edges, planted = ring_of_cliques(cliques, size)
        for tool, seed in tool_runs([t for t in tools if t in UNWEIGHTED_TOOLS], tool_seeds):
            found = run_tool(tool, len(planted), edges, seed)
            rows.append({"cliques": cliques, "size": size, "tool": tool, "seed": seed,
                         "communities": int(np.unique(found).size),
                         "nmi": graphs.nmi(planted, found), "ari": ari(planted, found)})
    return rows


def without_structure(tools: list[str], tool_seeds: int) -> list[dict]:
    """Barabasi-Albert, 10^4 nodes, 3 edges per new node: no communities to find."""
    import networkit

    networkit.engineering.setSeed(1, True)
    graph = networkit.generators.BarabasiAlbertGenerator(3, 10_000).generate()
    edges = np.array(list(graph.iterEdges()), dtype=np.int32).reshape(-1, 2)
    rows = []
    for tool, seed in tool_runs([t for t in tools if t in UNWEIGHTED_TOOLS], tool_seeds):
        found = run_tool(tool, graph.numberOfNodes(), edges, seed)
        sizes = np.bincount(np.unique(found, return_inverse=True)[1])
        rows.append({"tool": tool, "seed": seed, "communities": int(sizes.size),
                     "largest_share": float(sizes.max() / len(found)),
                     "modularity": graphs.modularity(len(found), edges, found)})
    return rows


def digits_knn_graph() -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The KNN_NEIGHBOURS-nearest-neighbour graph of scikit-learn's 1797
    digits images (64 pixels each), undirected (a pair once, whichever end
    chose the other), with Gaussian similarity weights exp(-d^2 / s^2), s the
    median neighbour distance; and the digit of every image."""
    from sklearn.datasets import load_digits
    from sklearn.neighbors import kneighbors_graph

    images, digits = load_digits(return_X_y=True)
    chosen = kneighbors_graph(images, KNN_NEIGHBOURS, mode="distance").tocoo()
    low, high = np.minimum(chosen.row, chosen.col), np.maximum(chosen.row, chosen.col)
    pairs, first = np.unique(np.column_stack((low, high)), axis=0, return_index=True)
    distance = chosen.data[first]
    weights = np.exp(-((distance / np.median(chosen.data)) ** 2))
    return pairs.astype(np.int32), weights, digits.astype(np.int32)


def knn(tools: list[str], tool_seeds: int) -> list[dict]:
    """The digits' k-NN graph against the digits: every tool without the
    weights, and those that take weights with them too."""
    edges, weights, digits = digits_knn_graph()
    rows = []
    for weighted in (False, True):
        chosen = [t for t in tools if (t in WEIGHTED_TOOLS if weighted else t in UNWEIGHTED_TOOLS)]
        for tool, seed in tool_runs(chosen, tool_seeds):
            found = run_tool(tool, len(digits), edges, seed, weights if weighted else None)
            rows.append({"tool": tool, "weighted": weighted, "seed": seed, "edges": len(edges),
                         "communities": int(np.unique(found).size),
                         "nmi": graphs.nmi(digits, found), "ari": ari(digits, found)})
    return rows


def renumbered(graph_seeds: list[int]) -> list[dict]:
    """mrvk on LFR graphs whose nodes are renumbered at random: the ARI of
    each result against the result on the original numbering (mapped back
    to the original nodes), and the NMI and ARI of each against the planted
    partition."""
    import mrvk

    case = next(c for c in CASES if c.name == RENUMBERED_CASE)
    rows = []
    for graph_seed in graph_seeds:
        edges, planted = lfr(case, RENUMBERED_MIXING, graph_seed)
        original = mrvk.labels(edges, case.nodes)
        rng = np.random.default_rng(graph_seed)
        for renumbering in range(RENUMBERINGS):
            new_number = rng.permutation(case.nodes).astype(np.int32)
            found = mrvk.labels(new_number[edges], case.nodes)[new_number]
            rows.append({"graph_seed": graph_seed, "renumbering": renumbering,
                         "ari_to_original": ari(original, found),
                         "nmi": graphs.nmi(planted, found), "ari": ari(planted, found),
                         "original_nmi": graphs.nmi(planted, original), "original_ari": ari(planted, original)})
    return rows


def grouped(rows: list[dict], key: Callable[[dict], tuple], field: str) -> dict[tuple, list[float]]:
    groups: dict[tuple, list[float]] = {}
    for row in rows:
        groups.setdefault(key(row), []).append(row[field])
    return groups


def mean_by(rows: list[dict], key: Callable[[dict], tuple], field: str) -> dict[tuple, float]:
    return {k: float(np.mean(v)) for k, v in grouped(rows, key, field).items()}


def by_point(row: dict) -> tuple:
    return row["case"], row["tool"], row["mixing"]


def per_graph(rows: list[dict], field: str) -> dict[tuple, list[float]]:
    """Each tool's mean over its runs on one graph, listed per point."""
    runs = mean_by(rows, lambda r: (*by_point(r), r["graph_seed"]), field)
    points: dict[tuple, list[float]] = {}
    for (case, tool, mixing, _), value in sorted(runs.items()):
        points.setdefault((case, tool, mixing), []).append(value)
    return points


def report(rows: list[dict], ring_rows: list[dict], structureless: list[dict], cases: list[Case],
           mixings: list[float], tools: list[str], knn_rows: list[dict] = (),
           renumbered_rows: list[dict] = ()) -> str:
    labels = {tool: label for tool, label, _ in TOOLS}
    out = ["# How good are the communities", "",
           "Means over the graphs of each point (and over the runs of each random tool); "
           "the number of graphs is given per point.", ""]
    realised = mean_by(rows, lambda r: (r["case"], r["mixing"]), "realised_mixing")
    planted = mean_by(rows, lambda r: (r["case"], r["mixing"]), "planted_communities")
    graph_count = {k: len(set(v)) for k, v in grouped(rows, lambda r: (r["case"], r["mixing"]), "graph_seed").items()}
    for case in cases:
        for field, title, form in (("nmi", "NMI", "{:.3f}"), ("ari", "ARI", "{:.3f}"),
                                   ("communities", "communities found", "{:.0f}"),
                                   ("largest_share", "largest community, share of the nodes", "{:.3f}")):
            means = mean_by([r for r in rows if field in r], by_point, field)
            out += [f"## {title}, {case.label}", ""]
            out.append("| tool | " + " | ".join(f"{m:.1f}" for m in mixings) + " |")
            out.append("|---|" + "---:|" * len(mixings))
            out.append("| (graphs) | " + " | ".join(str(graph_count.get((case.name, m), 0)) for m in mixings) + " |")
            out.append("| (realised mixing) | " + " | ".join(
                f"{realised.get((case.name, m), float('nan')):.3f}" for m in mixings) + " |")
            out.append("| (planted communities) | " + " | ".join(
                f"{planted.get((case.name, m), float('nan')):.0f}" for m in mixings) + " |")
            for tool in tools:
                cells = [means.get((case.name, tool, m)) for m in mixings]
                if any(c is not None for c in cells):
                    out.append(f"| {labels[tool]} | " + " | ".join("-" if c is None else form.format(c) for c in cells) + " |")
            out.append("")

    out += ["## Spread from graph to graph", "",
            "Lowest and highest per graph (a random tool: its mean over its runs on the graph): mrvk at every "
            "point, every tool where a point has more graphs than most.", "",
            "| case | mixing | graphs | tool | NMI min | NMI max | ARI min | ARI max |", "|---|---:|---:|---|---:|---:|---:|---:|"]
    nmis, aris = per_graph(rows, "nmi"), per_graph(rows, "ari")
    usual = min(graph_count.values(), default=0)
    for (case_name, tool, mixing), values in sorted(nmis.items(), key=lambda item: (item[0][0], item[0][1] != "mrvk", item[0][1], item[0][2])):
        if tool in ("mrvk", "mrvk-merge") or (len(values) > usual and tool != "singletons"):
            a = aris[(case_name, tool, mixing)]
            out.append(f"| {case_name} | {mixing:.1f} | {len(values)} | {labels[tool]} | {min(values):.3f} | "
                       f"{max(values):.3f} | {min(a):.3f} | {max(a):.3f} |")
    out.append("")

    out += ["## Rings of cliques (each clique joined to the next by one edge)", "",
            "| tool | " + " | ".join(f"{c} cliques of {s}" for c, s in RINGS) + " |", "|---|" + "---:|" * len(RINGS)]
    for tool in tools:
        cells = []
        for cliques, size in RINGS:
            mine = [r for r in ring_rows if r["tool"] == tool and r["cliques"] == cliques and r["size"] == size]
            if mine:
                cells.append(f"NMI {np.mean([r['nmi'] for r in mine]):.3f}, ARI {np.mean([r['ari'] for r in mine]):.3f}, "
                             f"{np.mean([r['communities'] for r in mine]):.0f} found")
        if cells:
            out.append(f"| {labels[tool]} | " + " | ".join(cells) + " |")
    out.append("")

    out += ["## Barabasi-Albert, 10^4 nodes, degree 6 (no community structure)", "",
            "| tool | communities | largest community | modularity |", "|---|---:|---:|---:|"]
    for tool in tools:
        mine = [r for r in structureless if r["tool"] == tool]
        if mine and tool != "singletons":
            out.append(f"| {labels[tool]} | {np.mean([r['communities'] for r in mine]):.0f} | "
                       f"{np.mean([r['largest_share'] for r in mine]):.0%} | "
                       f"{np.mean([r['modularity'] for r in mine]):.3f} |")
    out.append("")

    if knn_rows:
        out += [f"## {KNN_NEIGHBOURS}-nearest-neighbour graph of the digits images, against the digits", "",
                f"{knn_rows[0]['edges']} edges over 1797 images; weights exp(-d^2 / s^2), s the median neighbour "
                "distance. Means over the runs of each random tool.", "",
                "| tool | weights | NMI | ARI | communities |", "|---|---|---:|---:|---:|"]
        for weighted in (False, True):
            for tool in tools:
                mine = [r for r in knn_rows if r["tool"] == tool and r["weighted"] == weighted]
                if mine:
                    out.append(f"| {labels[tool]} | {'yes' if weighted else 'no'} | "
                               f"{np.mean([r['nmi'] for r in mine]):.3f} | {np.mean([r['ari'] for r in mine]):.3f} | "
                               f"{np.mean([r['communities'] for r in mine]):.0f} |")
        out.append("")

    if renumbered_rows:
        to_original = np.array([r["ari_to_original"] for r in renumbered_rows])
        graphs_seen = sorted({r["graph_seed"] for r in renumbered_rows})
        out += [f"## Renumbered nodes: mrvk on {len(graphs_seen)} LFR graphs ({RENUMBERED_CASE}, mixing "
                f"{RENUMBERED_MIXING}), each under {RENUMBERINGS} random numberings", "",
                f"ARI against the result on the original numbering: median {np.median(to_original):.3f}, "
                f"lowest {to_original.min():.3f}, highest {to_original.max():.3f}; "
                f"{np.mean(to_original < 0.5):.0%} of the renumbered runs below 0.5.", "",
                "| graph | original NMI | original ARI | renumbered NMI min-max | renumbered ARI min-max | "
                "ARI to original min-max |", "|---:|---:|---:|---:|---:|---:|"]
        for seed in graphs_seen:
            mine = [r for r in renumbered_rows if r["graph_seed"] == seed]
            span = {f: (min(r[f] for r in mine), max(r[f] for r in mine)) for f in ("nmi", "ari", "ari_to_original")}
            out.append(f"| {seed} | {mine[0]['original_nmi']:.3f} | {mine[0]['original_ari']:.3f} | "
                       + " | ".join(f"{low:.3f}-{high:.3f}" for low, high in span.values()) + " |")
    return "\n".join(out) + "\n"


def plot(rows: list[dict], ring_rows: list[dict], cases: list[Case], tools: list[str], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels = {tool: label for tool, label, _ in TOOLS}
    colours = {tool: f"C{i}" for i, tool in enumerate(UNWEIGHTED_TOOLS)}
    colours["mrvk"], colours["mrvk-weighted"], colours["singletons"] = "black", "C0", "grey"
    colours["mrvk-merge"], colours["mrvk-weighted-merge"] = "darkcyan", "darkorange"
    blocks = [b for b in ([c for c in cases if c in LFR_CASES], [c for c in cases if c not in LFR_CASES]) if b]
    columns = max(len(LFR_CASES), len(MORE_CASES) + 1)
    fig, axes = plt.subplots(2 * len(blocks), columns, figsize=(4.2 * columns, 3.9 * 2 * len(blocks)), squeeze=False)
    for ax in axes.flat:
        ax.set_visible(False)
    for block_index, block in enumerate(blocks):
        for field_index, field in enumerate(("nmi", "ari")):
            means = mean_by(rows, by_point, field)
            spread = per_graph(rows, field)
            for column, case in enumerate(block):
                ax = axes[2 * block_index + field_index][column]
                ax.set_visible(True)
                for tool in tools:
                    points = sorted((m, v) for (c, t, m), v in means.items() if c == case.name and t == tool)
                    if not points:
                        continue
                    xs, ys = zip(*points)
                    if tool == "mrvk":
                        # Every graph's own value, so that a mean never hides a swing.
                        each = [(m, v) for (c, t, m), vs in spread.items() if c == case.name and t == tool for v in vs]
                        ax.scatter(*zip(*each), s=9, color="black", alpha=0.35, zorder=3, linewidths=0)
                        low = [min(spread[(case.name, tool, m)]) for m in xs]
                        high = [max(spread[(case.name, tool, m)]) for m in xs]
                        ax.fill_between(xs, low, high, color="black", alpha=0.12, linewidth=0)
                    ax.plot(xs, ys, marker="o" if tool != "singletons" else None, markersize=3.5,
                            linewidth=2.4 if tool.startswith("mrvk") else 1.2,
                            linestyle="--" if tool == "singletons" else "-",
                            color=colours[tool], label=labels[tool])
                ax.set_title(case.label, fontsize=9)
                ax.set_xlabel("mixing")
                ax.set_ylim(-0.02, 1.02)
                ax.grid(alpha=0.3)
                if column == 0:
                    ax.set_ylabel(field.upper())
        if block is not blocks[0] or len(blocks) == 1:
            ring_column = len(block)
            if ring_rows and ring_column < columns:
                _plot_rings(axes[2 * block_index][ring_column], axes[2 * block_index + 1][ring_column],
                            ring_rows, tools, labels, colours)
    # Every tool once, from whichever panel shows it (mrvk with weights only
    # where there are weights).
    legend: dict[str, object] = {}
    for ax in axes.flat:
        for handle, name in zip(*ax.get_legend_handles_labels()):
            legend.setdefault(name, handle)
    names = [labels[tool] for tool in tools if labels[tool] in legend]
    handles = [legend[name] for name in names]
    fig.legend(handles, names, loc="upper center", ncol=(len(names) + 1) // 2, fontsize=9, frameon=False,
               bbox_to_anchor=(0.5, 0.995))
    fig.suptitle("Agreement with the planted communities: mean line, mrvk's graphs as dots and band (lowest to highest)",
                 y=0.962, fontsize=11)
    fig.tight_layout(rect=(0, 0, 1, 0.95))
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=80)


def _plot_rings(nmi_ax, ari_ax, ring_rows: list[dict], tools: list[str], labels: dict, colours: dict) -> None:
    shown = [t for t in tools if t != "singletons" and any(r["tool"] == t for r in ring_rows)]
    width = 0.8 / max(len(shown), 1)
    for ax, field in ((nmi_ax, "nmi"), (ari_ax, "ari")):
        ax.set_visible(True)
        for index, tool in enumerate(shown):
            values = [np.mean([r[field] for r in ring_rows if r["tool"] == tool and (r["cliques"], r["size"]) == ring])
                      for ring in RINGS]
            ax.bar(np.arange(len(RINGS)) + (index - (len(shown) - 1) / 2) * width, values, width,
                   color=colours[tool], label=labels[tool])
        ax.set_xticks(range(len(RINGS)), [f"{c} x K{s}" for c, s in RINGS], fontsize=8)
        ax.set_title(f"{field.upper()}, rings of cliques, each joined to the next by one edge", fontsize=9)
        ax.set_ylim(-0.02, 1.02)
        ax.grid(alpha=0.3, axis="y")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="n = 1000 only, one graph and one seed per point")
    parser.add_argument("--cases", default=",".join(c.name for c in CASES), help="comma-separated cases")
    parser.add_argument("--mixing", default=",".join(map(str, MIXING)), help="comma-separated mixing values")
    parser.add_argument("--graph-seeds", type=int, default=5, help="graphs per case and mixing (default 5)")
    parser.add_argument("--spread-graphs", type=int, default=30,
                        help=f"graphs per point for {SPREAD_CASE} at mixing {', '.join(map(str, SPREAD_MIXING))} (default 30)")
    parser.add_argument("--tool-seeds", type=int, default=3, help="runs of each random tool per graph (default 3)")
    parser.add_argument("--first-seed", type=int, default=101, help="seed of the first graph of each point (default 101)")
    parser.add_argument("--tools", default=",".join(t for t, _, _ in TOOLS), help="comma-separated tools")
    parser.add_argument("--out", type=Path, default=ROOT / "out" / "bench", help="output folder")
    parser.add_argument("--renumbered-graphs", type=int, default=10,
                        help=f"graphs of {RENUMBERED_CASE} at mixing {RENUMBERED_MIXING}, each renumbered "
                             f"{RENUMBERINGS} times (default 10)")
    parser.add_argument("--series-only", action="store_true",
                        help="the series across mixing alone: no rings, Barabasi-Albert, k-NN or renumbering")
    parser.add_argument("--replot", action="store_true",
                        help="measure nothing: write quality.md and quality.png again from the output folder's quality.json")
    args = parser.parse_args(argv)
    mixings = [float(m) for m in args.mixing.split(",")]
    tools = args.tools.split(",")
    wanted = args.cases.split(",")
    cases = [c for c in CASES if c.name in (["lfr-1e3"] if args.quick else wanted)]
    graph_seeds, tool_seeds = (1, 1) if args.quick else (args.graph_seeds, args.tool_seeds)

    if args.replot:
        saved = json.loads((args.out / "quality.json").read_text())
        rows, ring_rows, structureless = saved["rows"], saved["rings"], saved["barabasi_albert"]
        cases = [c for c in CASES if any(r["case"] == c.name for r in rows)]
        mixings = sorted({r["mixing"] for r in rows})
        write(args.out, rows, ring_rows, structureless, cases, mixings, tools, measured=False,
              knn_rows=saved.get("knn", []), renumbered_rows=saved.get("renumbered", []))
        return 0

    rows: list[dict] = []
    for case in cases:
        for mixing in mixings:
            start = time.perf_counter()
            count = graph_seeds
            if case.name == SPREAD_CASE and mixing in SPREAD_MIXING and not args.quick:
                count = max(count, args.spread_graphs)
            for graph_seed in range(args.first_seed, args.first_seed + count):
                rows += measure(case, mixing, graph_seed, tools, tool_seeds)
            mine = [(r["nmi"], r["ari"]) for r in rows if (r["case"], r["mixing"], r["tool"]) == (case.name, mixing, "mrvk")]
            nmi, ari_ = np.mean(mine, axis=0) if mine else (float("nan"), float("nan"))
            print(f"{case.name} mixing {mixing:.1f}, {count} graphs: mrvk NMI {nmi:.3f} ARI {ari_:.3f} "
                  f"({time.perf_counter() - start:.1f} s)", file=sys.stderr, flush=True)
    ring_rows, structureless, knn_rows, renumbered_rows = [], [], [], []
    if not args.series_only:
        ring_rows = rings(tools, tool_seeds)
        structureless = without_structure(tools, tool_seeds)
        knn_rows = knn(tools, tool_seeds)
        renumbering_graphs = 1 if args.quick else args.renumbered_graphs
        renumbered_rows = renumbered(list(range(args.first_seed, args.first_seed + renumbering_graphs)))
    write(args.out, rows, ring_rows, structureless, cases, mixings, tools, measured=True,
          knn_rows=knn_rows, renumbered_rows=renumbered_rows)
    return 0


def write(out: Path, rows: list[dict], ring_rows: list[dict], structureless: list[dict], cases: list[Case],
          mixings: list[float], tools: list[str], measured: bool, knn_rows: list[dict] = (),
          renumbered_rows: list[dict] = ()) -> None:
    out.mkdir(parents=True, exist_ok=True)
    text = report(rows, ring_rows, structureless, cases, mixings, tools, knn_rows, renumbered_rows)
    (out / "quality.md").write_text(text)
    if measured:
        (out / "quality.json").write_text(json.dumps(
            {"rows": rows, "rings": ring_rows, "barabasi_albert": structureless,
             "knn": knn_rows, "renumbered": renumbered_rows}, indent=1))
    plot(rows, ring_rows, cases, tools, out / "quality.png")
    print(text)
    print(f"written: {out / 'quality.md'}, quality.json, quality.png", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
