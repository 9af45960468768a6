"""Clusters Zachary's karate club network and draws its communities.

Reads the bundled edge list (data/karate_club.txt beside this file), clusters
it with mrvk, prints every community with its size and the modularity of
the partition, and draws the network to a PNG with nodes coloured by
community.

    python examples/karate_club.py [PICTURE]    # default: out/karate_club.png
"""

import argparse
from pathlib import Path

import matplotlib
import networkx as nx
from matplotlib.figure import Figure

import mrvk

DATA = Path(__file__).resolve().parent / "data" / "karate_club.txt"


def read_friendships(path: Path) -> list[tuple[int, int]]:
    """The edges of the file: one pair of member numbers a line, '#' comments."""
    edges = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            u, v = line.split()
            edges.append((int(u), int(v)))
    return edges


def draw(graph: "nx.Graph[int]", groups: list[list[int]], title: str, path: Path) -> None:
    community_of = {node: number for number, members in enumerate(groups) for node in members}
    figure = Figure(figsize=(8, 6), layout="tight")
    axes = figure.subplots()
    nx.draw_networkx(
        graph,
        nx.spring_layout(graph, seed=1977),  # a fixed seed: the same picture every run
        ax=axes,
        node_color=[community_of[node] for node in graph],
        cmap=matplotlib.colormaps["tab10"],
        vmin=0,
        vmax=9,
        edge_color="#b0b0b0",
        font_size=8,
    )
    axes.set_title(title)
    axes.set_axis_off()
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=100)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "picture", nargs="?", type=Path, default=Path("out/karate_club.png"), help="where to write the PNG"
    )
    picture: Path = parser.parse_args().picture

    edges = read_friendships(DATA)
    member_count = 1 + max(max(edge) for edge in edges)
    graph: nx.Graph[int] = nx.Graph()
    graph.add_nodes_from(range(member_count))
    graph.add_edges_from(edges)
    groups = [sorted(members) for members in mrvk.communities(graph)]
    modularity = nx.community.modularity(graph, [set(members) for members in groups])

    print(f"Zachary's karate club: {member_count} members, {len(edges)} friendships")
    print(f"{len(groups)} communities:")
    for number, members in enumerate(groups):
        print(f"  community {number}: {len(members):2} members: {' '.join(map(str, members))}")
    print(f"modularity: {modularity:.4f}")
    draw(graph, groups, f"Zachary's karate club: {len(groups)} communities, modularity {modularity:.3f}", picture)
    print(f"picture: {picture.resolve()}")


if __name__ == "__main__":
    main()
