"""The demo and the examples: each graph form is mapped into MRVK_Core and its
result mapped back to the right nodes, and every script runs as a user runs it."""

import csv
import importlib.util
import io
import re
import subprocess
import sys
from pathlib import Path

import matplotlib
import matplotlib.image
import networkx as nx
import numpy as np
import pytest

from _mrvk_core import MRVK_Core
from support import (
    EDGE_LIST, EDGE_LIST_EDGES, EDGE_LIST_NODES, NAMED_GRAPH_IDS, NAMED_GRAPHS, named, named_graph,
)

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"
KARATE_CLUB = EXAMPLES / "data" / "karate_club.txt"


def load_example(name):
    spec = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_example(name, *args, cwd):
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / f"{name}.py"), *map(str, args)], capture_output=True, text=True, cwd=cwd
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def communities_of(n, edges):
    """Node i's community at position i, as the module numbers it."""
    result = MRVK_Core(n, edges).fit_predict()
    return [result[i] for i in range(n)]


networkx_graph = load_example("networkx_graph")
edge_list_file = load_example("edge_list_file")


class TestKarateClubDemo:
    def test_bundled_edge_list_is_zacharys_network(self):
        edges = np.loadtxt(KARATE_CLUB, dtype=np.int32, comments="#")
        pairs = sorted((min(u, v), max(u, v)) for u, v in edges.tolist())
        assert pairs == sorted((min(u, v), max(u, v)) for u, v in nx.karate_club_graph().edges())
        assert len(pairs) == len(set(pairs)) == 78

    def test_prints_communities_with_modularity_and_draws_them(self, tmp_path):
        picture = tmp_path / "pictures" / "karate.png"
        out = run_example("karate_club", picture, cwd=tmp_path)

        edges = np.loadtxt(KARATE_CLUB, dtype=np.int32, comments="#").tolist()
        communities = communities_of(34, edges)
        expected = [[v for v in range(34) if communities[v] == c] for c in range(max(communities) + 1)]
        printed = re.findall(r"^  community (\d+): +(\d+) members: ([\d ]+)$", out, re.MULTILINE)
        assert [(int(c), int(size), [int(v) for v in members.split()]) for c, size, members in printed] == [
            (c, len(members), members) for c, members in enumerate(expected)
        ]
        modularity = nx.community.modularity(nx.Graph(edges), [set(members) for members in expected])
        assert f"\nmodularity: {modularity:.4f}\n" in out
        assert out.endswith(f"\npicture: {picture.resolve()}\n")

        # Every community's colour is on the picture.
        pixels = np.unique((matplotlib.image.imread(picture)[..., :3] * 255).round().reshape(-1, 3), axis=0)
        colours = {tuple(row) for row in pixels.astype(int).tolist()}
        tab10 = matplotlib.colormaps["tab10"]
        for c in range(len(expected)):
            assert tuple(round(x * 255) for x in tab10(c)[:3]) in colours, f"no node has the colour of community {c}"


class TestNetworkxGraph:
    @pytest.mark.parametrize("graph_type, n, edges", NAMED_GRAPHS, ids=NAMED_GRAPH_IDS)
    def test_labels_are_mapped_in_and_out(self, graph_type, n, edges):
        expected = communities_of(n, edges)
        if graph_type is nx.MultiGraph:
            assert communities_of(n, sorted(set(edges))) != expected
        assert list(networkx_graph.cluster_graph(named_graph(graph_type, n, edges)).items()) == [
            (named(i), expected[i]) for i in range(n)
        ]

    def test_script_puts_every_character_in_one_community(self, tmp_path):
        out = run_example("networkx_graph", cwd=tmp_path)
        printed = re.findall(r"^  community \d+ \((\d+)\): (.*)$", out, re.MULTILINE)
        characters = [name for _, names in printed for name in names.split(", ")]
        assert sorted(characters) == sorted(nx.les_miserables_graph())
        assert [int(size) for size, _ in printed] == [len(names.split(", ")) for _, names in printed]


class TestEdgeListFile:
    def test_reads_ids_in_order_of_first_appearance(self, tmp_path):
        graph = tmp_path / "graph.txt"
        graph.write_text(EDGE_LIST)
        assert edge_list_file.read_edge_list(graph) == (EDGE_LIST_NODES, EDGE_LIST_EDGES)

    @pytest.mark.parametrize("line", ["alice", "alice,bob"], ids=["one_id", "comma_separated"])
    def test_rejects_a_line_without_two_ids(self, tmp_path, line):
        graph = tmp_path / "graph.txt"
        graph.write_text(f"# header\nalice bob\n{line}\n")
        with pytest.raises(ValueError, match=f"line 3: expected two node ids, got '{line}'"):
            edge_list_file.read_edge_list(graph)

    @pytest.mark.parametrize("to_file", [True, False], ids=["csv_file", "stdout"])
    def test_script_writes_node_community_csv(self, tmp_path, to_file):
        graph = tmp_path / "graph.txt"
        graph.write_text(EDGE_LIST)
        out_csv = tmp_path / "communities.csv"
        out = run_example("edge_list_file", graph, *([out_csv] if to_file else []), cwd=tmp_path)
        written = out_csv.read_text() if to_file else out
        expected = communities_of(len(EDGE_LIST_NODES), EDGE_LIST_EDGES)
        assert list(csv.reader(io.StringIO(written))) == [
            ["node", "community"],
            *([node, str(c)] for node, c in zip(EDGE_LIST_NODES, expected, strict=True)),
        ]
