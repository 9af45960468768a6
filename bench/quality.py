"""How good are the communities: NMI and ARI against the planted partition of
LFR benchmark graphs, for mrvk and its peers, across the mixing parameter.

    python bench/quality.py [--quick] [--mixing 0.1,0.2,...] [--graph-seeds N]
                            [--tool-seeds N] [--out DIR]

scripts/bench.sh --quality builds the extension and runs this. The graphs
come from NetworKit's LFR generator: power-law degrees (exponent 2) and
community sizes (exponent 1), each node sending the share `mixing` of its
edges out of its community. Every tool gets the same edges; the random tools
run with several seeds, the deterministic ones once. A graph without
community structure (Barabasi-Albert) shows what each tool makes of none.
Writes quality.md, quality.json and quality.png to the output folder.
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
    """One family of LFR graphs."""

    name: str
    label: str
    nodes: int
    average_degree: int
    max_degree: int
    smallest_community: int
    largest_community: int


CASES = (
    Case("lfr-1e3", "n = 1000, degree 20, communities 20-100", 1_000, 20, 50, 20, 100),
    Case("lfr-1e4", "n = 10000, degree 20, communities 20-100", 10_000, 20, 50, 20, 100),
    Case("lfr-2e4-large", "n = 20000, degree 20, communities 100-1000", 20_000, 20, 100, 100, 1_000),
    Case("lfr-1e4-sparse", "n = 10000, degree 6, communities 10-50", 10_000, 6, 15, 10, 50),
)
MIXING = (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8)
NETWORKX_MAX_EDGES = 60_000  # its label propagation takes seconds beyond that

# Name, label, deterministic.
TOOLS = (
    ("mrvk", "mrvk", True),
    ("igraph-lpa", "igraph label propagation", False),
    ("igraph-leiden", "igraph Leiden (modularity)", False),
    ("igraph-louvain", "igraph Louvain (multilevel)", False),
    ("networkit-plp", "NetworKit PLP", False),
    ("networkx-lpa", "networkx asyn_lpa", False),
)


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


def realised_mixing(edges: np.ndarray, planted: np.ndarray) -> float:
    """The share of edges whose ends lie in different planted communities."""
    return float(np.mean(planted[edges[:, 0]] != planted[edges[:, 1]])) if len(edges) else 0.0


def run_tool(tool: str, n: int, edges: np.ndarray, seed: int) -> np.ndarray:
    """The community of every node."""
    if tool == "mrvk":
        import mrvk

        return mrvk.labels(edges, n)
    if tool.startswith("igraph"):
        import random

        import igraph

        random.seed(seed)  # igraph draws from Python's random module
        graph = igraph.Graph(n, edges.tolist())
        if tool == "igraph-lpa":
            clustering = graph.community_label_propagation()
        elif tool == "igraph-leiden":
            clustering = graph.community_leiden(objective_function="modularity")
        else:
            clustering = graph.community_multilevel()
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


def measure(case: Case, mixing: float, graph_seed: int, tools: list[str], tool_seeds: int) -> list[dict]:
    edges, planted = lfr(case, mixing, graph_seed)
    rows = []
    for tool, _, deterministic in TOOLS:
        if tool not in tools or (tool == "networkx-lpa" and len(edges) > NETWORKX_MAX_EDGES):
            continue
        for seed in range(1 if deterministic else tool_seeds):
            start = time.perf_counter()
            found = run_tool(tool, case.nodes, edges, seed)
            rows.append({
                "case": case.name, "mixing": mixing, "realised_mixing": realised_mixing(edges, planted),
                "graph_seed": graph_seed, "tool": tool, "seed": seed, "edges": len(edges),
                "planted_communities": int(planted.max()) + 1, "communities": int(np.unique(found).size),
                "nmi": graphs.nmi(planted, found), "ari": ari(planted, found),
                "seconds": time.perf_counter() - start,
            })
    return rows


def without_structure(tools: list[str], tool_seeds: int) -> list[dict]:
    """Barabasi-Albert, 10^4 nodes, 3 edges per new node: no communities to find."""
    import networkit

    networkit.engineering.setSeed(1, True)
    graph = networkit.generators.BarabasiAlbertGenerator(3, 10_000).generate()
    edges = np.array(list(graph.iterEdges()), dtype=np.int32).reshape(-1, 2)
    rows = []
    for tool, _, deterministic in TOOLS:
        if tool not in tools:
            continue
        for seed in range(1 if deterministic else tool_seeds):
            found = run_tool(tool, graph.numberOfNodes(), edges, seed)
            sizes = np.bincount(np.unique(found, return_inverse=True)[1])
            rows.append({"tool": tool, "seed": seed, "communities": int(sizes.size),
                         "largest_share": float(sizes.max() / len(found)),
                         "modularity": graphs.modularity(len(found), edges, found)})
    return rows


def mean_by(rows: list[dict], key: Callable[[dict], tuple], field: str) -> dict[tuple, float]:
    groups: dict[tuple, list[float]] = {}
    for row in rows:
        groups.setdefault(key(row), []).append(row[field])
    return {k: float(np.mean(v)) for k, v in groups.items()}


def report(rows: list[dict], structureless: list[dict], cases: list[Case], mixings: list[float], tools: list[str]) -> str:
    labels = {tool: label for tool, label, _ in TOOLS}
    out = ["# How good are the communities: LFR benchmark", ""]
    for field in ("nmi", "ari"):
        means = mean_by(rows, lambda r: (r["case"], r["tool"], r["mixing"]), field)
        realised = mean_by(rows, lambda r: (r["case"], r["mixing"]), "realised_mixing")
        planted = mean_by(rows, lambda r: (r["case"], r["mixing"]), "planted_communities")
        for case in cases:
            out += [f"## {field.upper()}, {case.label}", ""]
            out.append("| tool | " + " | ".join(f"{m:.1f}" for m in mixings) + " |")
            out.append("|---|" + "---:|" * len(mixings))
            out.append("| (realised mixing) | " + " | ".join(
                f"{realised.get((case.name, m), float('nan')):.2f}" for m in mixings) + " |")
            out.append("| (planted communities) | " + " | ".join(
                f"{planted.get((case.name, m), float('nan')):.0f}" for m in mixings) + " |")
            for tool in tools:
                cells = [means.get((case.name, tool, m)) for m in mixings]
                if any(c is not None for c in cells):
                    out.append(f"| {labels[tool]} | " + " | ".join("-" if c is None else f"{c:.3f}" for c in cells) + " |")
            out.append("")
    out += ["## Barabasi-Albert, 10^4 nodes, degree 6 (no community structure)", "",
            "| tool | communities | largest community | modularity |", "|---|---:|---:|---:|"]
    for tool in tools:
        mine = [r for r in structureless if r["tool"] == tool]
        if mine:
            out.append(f"| {labels[tool]} | {np.mean([r['communities'] for r in mine]):.0f} | "
                       f"{np.mean([r['largest_share'] for r in mine]):.0%} | "
                       f"{np.mean([r['modularity'] for r in mine]):.3f} |")
    return "\n".join(out) + "\n"


def plot(rows: list[dict], cases: list[Case], tools: list[str], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels = {tool: label for tool, label, _ in TOOLS}
    fig, axes = plt.subplots(2, len(cases), figsize=(4.2 * len(cases), 7.5), sharey=True, squeeze=False)
    for row_index, field in enumerate(("nmi", "ari")):
        means = mean_by(rows, lambda r: (r["case"], r["tool"], r["mixing"]), field)
        for column, case in enumerate(cases):
            ax = axes[row_index][column]
            for tool in tools:
                points = sorted((m, v) for (c, t, m), v in means.items() if c == case.name and t == tool)
                if points:
                    xs, ys = zip(*points)
                    ax.plot(xs, ys, marker="o", markersize=3.5, linewidth=2.4 if tool == "mrvk" else 1.2,
                            color="black" if tool == "mrvk" else None, label=labels[tool])
            ax.set_title(case.label, fontsize=9)
            ax.set_xlabel("mixing")
            ax.set_ylim(-0.02, 1.02)
            ax.grid(alpha=0.3)
            if column == 0:
                ax.set_ylabel(f"{field.upper()} against the planted partition")
    axes[0][0].legend(fontsize=8, loc="lower left")
    fig.suptitle("LFR benchmark graphs (NetworKit): agreement with the planted communities")
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=100)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="n = 1000 only, one graph and one seed per point")
    parser.add_argument("--mixing", default=",".join(map(str, MIXING)), help="comma-separated mixing values")
    parser.add_argument("--graph-seeds", type=int, default=2, help="LFR graphs per case and mixing (default 2)")
    parser.add_argument("--tool-seeds", type=int, default=3, help="runs of each random tool per graph (default 3)")
    parser.add_argument("--tools", default=",".join(t for t, _, _ in TOOLS), help="comma-separated tools")
    parser.add_argument("--out", type=Path, default=ROOT / "out" / "bench", help="output folder")
    args = parser.parse_args(argv)
    mixings = [float(m) for m in args.mixing.split(",")]
    tools = args.tools.split(",")
    cases = list(CASES[:1] if args.quick else CASES)
    graph_seeds, tool_seeds = (1, 1) if args.quick else (args.graph_seeds, args.tool_seeds)

    rows: list[dict] = []
    for case in cases:
        for mixing in mixings:
            start = time.perf_counter()
            for graph_seed in range(graph_seeds):
                rows += measure(case, mixing, 1 + graph_seed, tools, tool_seeds)
            mine = [r["nmi"] for r in rows if r["case"] == case.name and r["mixing"] == mixing and r["tool"] == "mrvk"]
            print(f"{case.name} mixing {mixing:.1f}: mrvk NMI {np.mean(mine) if mine else float('nan'):.3f} "
                  f"({time.perf_counter() - start:.1f} s)", file=sys.stderr, flush=True)
    structureless = without_structure(tools, tool_seeds)

    args.out.mkdir(parents=True, exist_ok=True)
    text = report(rows, structureless, cases, mixings, tools)
    (args.out / "quality.md").write_text(text)
    (args.out / "quality.json").write_text(json.dumps({"rows": rows, "barabasi_albert": structureless}, indent=1))
    plot(rows, cases, tools, args.out / "quality.png")
    print(text)
    print(f"written: {args.out / 'quality.md'}, quality.json, quality.png", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
