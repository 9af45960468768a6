"""Clusters Zachary's karate club network and draws its communities.

Reads the edge list that comes with mrvk (mrvk.datasets), clusters it with
mrvk, prints every community with its size and the modularity of
the partition, and draws the network to a PNG with nodes coloured by
community.

    python examples/karate_club.py [PICTURE]    # default: out/karate_club.png
"""

import argparse
from pathlib import Path

import matplotlib
import networkx as nx
from matplotlib.figure import Figure
from matplotlib.lines import Line2D

import mrvk

DATA = mrvk.datasets.karate_club_path()
# Light colours, so that the black member numbers on the nodes stay readable;
# past eight communities they repeat.
PALETTE = matplotlib.colormaps["Set2"]


def read_friendships(path: Path) -> list[tuple[int, int]]:
    """The edges of the file: one pair of member numbers a line, '#' comments."""
    edges = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            u, v = line.split()
            edges.append((int(u), int(v)))
    return edges


def colour(community: int) -> str:
    return matplotlib.colors.to_hex(PALETTE(community % PALETTE.N))


def draw(graph: "nx.Graph[int]", groups: list[list[int]], title: str, path: Path) -> None:
    community_of = {node: number for number, members in enumerate(groups) for node in members}
    figure = Figure(figsize=(8, 6), layout="tight")
    axes = figure.subplots()
    nx.draw_networkx(
        graph,
        nx.spring_layout(graph, seed=1977),  # a fixed seed: the same picture every run
        ax=axes,
        node_color=[colour(community_of[node]) for node in graph],
        edgecolors="#606060",
        edge_color="#b0b0b0",
        font_size=8,
    )
    legend = [
        Line2D([], [], linestyle="", marker="o", markersize=9, markerfacecolor=colour(number),
               markeredgecolor="#606060", label=f"community {number}: {counted(len(members), 'member', 'members')}")
        for number, members in enumerate(groups)
    ]
    axes.legend(handles=legend, loc="lower right", fontsize=8, frameon=False)
    axes.set_title(title)
    axes.set_axis_off()
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=100)


def counted(count: int, one: str, many: str) -> str:
    return f"{count} {one if count == 1 else many}"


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
    print(f"{counted(len(groups), 'community', 'communities')}:")
    for number, members in enumerate(groups):
        print(f"  community {number}: {counted(len(members), 'member', 'members'):>10}: {' '.join(map(str, members))}")
    print(f"modularity: {modularity:.4f}")
    title = f"Zachary's karate club: {counted(len(groups), 'community', 'communities')}, modularity {modularity:.3f}"
    draw(graph, groups, title, picture)
    print(f"picture: {picture.resolve()}")


if __name__ == "__main__":
    main()
