"""The demo and the examples: each graph form is mapped into MRVK_Core and its
result mapped back to the right nodes, and every script runs as a user runs it."""

import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import matplotlib
import matplotlib.image
import networkx as nx
import numpy as np
import pandas as pd
import pytest

import mrvk
from _mrvk_core import MRVK_Core
from support import NAMED_GRAPH_IDS, NAMED_GRAPHS, named, named_graph

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"
KARATE_CLUB = mrvk.datasets.karate_club_path()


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
pandas_pipeline = load_example("pandas_pipeline")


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
        printed = re.findall(r"^  community (\d+): +(\d+) members?: ([\d ]+)$", out, re.MULTILINE)
        assert [(int(c), int(size), [int(v) for v in members.split()]) for c, size, members in printed] == [
            (c, len(members), members) for c, members in enumerate(expected)
        ]
        modularity = nx.community.modularity(nx.Graph(edges), [set(members) for members in expected])
        assert f"\nmodularity: {modularity:.4f}\n" in out
        assert out.endswith(f"\npicture: {picture.resolve()}\n")

        # Every community's colour is on the picture.
        pixels = np.unique((matplotlib.image.imread(picture)[..., :3] * 255).round().reshape(-1, 3), axis=0)
        colours = {tuple(row) for row in pixels.astype(int).tolist()}
        palette = matplotlib.colormaps["Set2"]
        for c in range(len(expected)):
            assert tuple(round(x * 255) for x in palette(c)[:3]) in colours, f"no node has the colour of community {c}"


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


class TestPandasPipeline:
    PAIRS = pd.DataFrame(
        [("ann", "bob", 3), ("bob", "cid", 2), ("ann", "cid", 5), ("cid", "dee", 1), ("dee", "eve", 4),
         ("eve", "fay", 2), ("dee", "fay", 2), ("fay", "gus", 1)],
        columns=["source", "target", "weight"],
    )

    @pytest.mark.parametrize("min_scenes", [1, 2, 3])
    def test_keeps_strong_ties_and_joins_their_counts_to_the_communities(self, min_scenes):
        members = pandas_pipeline.communities_of_ties(self.PAIRS, min_scenes)
        ties = self.PAIRS[self.PAIRS["weight"] >= min_scenes]
        expected = mrvk.community_table(ties[["source", "target"]])
        assert members[["node", "community"]].equals(expected)
        assert members["ties"].tolist() == [
            int(((ties["source"] == node) | (ties["target"] == node)).sum()) for node in members["node"]
        ]

    def test_summary_names_each_community_by_its_best_tied_member(self):
        members = pandas_pipeline.communities_of_ties(self.PAIRS, 2)
        table = pandas_pipeline.summary(members)
        assert members["community"].tolist() == [0, 0, 0, 1, 1, 1]  # two triangles once the weak ties go
        assert table.to_dict("index") == {0: {"central": "ann", "ties": 2, "size": 3}, 1: {"central": "dee", "ties": 2, "size": 3}}

    def test_script_summarises_every_community_and_writes_the_table(self, tmp_path):
        out = run_example("pandas_pipeline", "--min-scenes", "2", tmp_path / "members.csv", cwd=tmp_path)
        written = pd.read_csv(tmp_path / "members.csv")
        assert list(written.columns) == ["node", "community", "ties"]
        printed = re.findall(r"^  community (\d+): +(\d+) characters, around (\w+) \((\d+) ties\)$", out, re.MULTILINE)
        sizes = written["community"].value_counts()
        assert sorted((int(c), int(size)) for c, size, _, _ in printed) == sorted(sizes.items())
        for c, _, central, ties in printed:
            in_community = written[written["community"] == int(c)]
            assert int(ties) == in_community["ties"].max()
            assert central in in_community.loc[in_community["ties"] == int(ties), "node"].tolist()
        assert f"ties of 2 or more scenes: {len(written)} characters" in out
