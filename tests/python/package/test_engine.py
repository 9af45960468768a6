"""The checks and warnings every function shares on the way into the engine:
max_iter and threads in mrvk's words, self-loops counted and named."""

import os
import re
import warnings

import igraph
import networkx as nx
import numpy as np
import pandas as pd
import pytest
import scipy.sparse

import mrvk
from mrvk import _native
from input_kinds import karate_club, symmetric_matrix
from support import TWO_TRIANGLES


class TestArguments:
    CALLS = {
        "labels": lambda **kw: mrvk.labels(TWO_TRIANGLES, **kw),
        "communities": lambda **kw: mrvk.communities(TWO_TRIANGLES, **kw),
        "communities_networkx": lambda **kw: mrvk.communities(nx.Graph(TWO_TRIANGLES), **kw),
        "community_table": lambda **kw: mrvk.community_table(TWO_TRIANGLES, **kw),
    }

    @pytest.mark.parametrize("call", CALLS)
    @pytest.mark.parametrize(
        "max_iter, error, message",
        [
            (-1, ValueError, r"max_iter must be in \[0, 2147483647\], got -1$"),
            (2**31, ValueError, r"max_iter must be in \[0, 2147483647\], got 2147483648$"),
            ("5", TypeError, "max_iter must be an int, got str$"),
            (2.5, TypeError, "max_iter must be an int, got float$"),
            (None, TypeError, "max_iter must be an int, got NoneType$"),
            (True, TypeError, "max_iter must be an int, got bool$"),
        ],
        ids=["negative", "past_int32", "str", "float", "none", "bool"],
    )
    def test_max_iter_is_checked_in_mrvks_words(self, call, max_iter, error, message):
        with pytest.raises(error, match=message):
            self.CALLS[call](max_iter=max_iter)

    @pytest.mark.parametrize("call", [*CALLS, "read_edge_list"])
    @pytest.mark.parametrize(
        "threads, error, message",
        [
            (0, ValueError, "threads must be at least 1, got 0$"),
            (-3, ValueError, "threads must be at least 1, got -3$"),
            (2.0, TypeError, "threads must be an int, got float$"),
            (True, TypeError, "threads must be an int, got bool$"),
            ("4", TypeError, "threads must be an int, got str$"),
        ],
        ids=["zero", "negative", "float", "bool", "str"],
    )
    def test_threads_is_checked_alike_everywhere(self, call, threads, error, message, tmp_path):
        path = tmp_path / "edges.txt"
        path.write_text("0 1\n")
        calls = {**self.CALLS, "read_edge_list": lambda **kw: mrvk.read_edge_list(path, **kw)}
        with pytest.raises(error, match=message):
            calls[call](threads=threads)

    @pytest.mark.parametrize(
        "call, native",
        [
            (lambda path: mrvk.labels(TWO_TRIANGLES, threads=10**6), "cluster_edges"),
            (lambda path: mrvk.communities(nx.Graph(TWO_TRIANGLES), threads=10**6), "cluster_edges"),
            (lambda path: mrvk.community_table(TWO_TRIANGLES, threads=10**6), "cluster_edges"),
            (lambda path: mrvk.community_table(pd.DataFrame({"g": [0, 0], "u": [0, 1], "v": [1, 2]}), by="g",
                                               threads=10**6), "cluster_batch"),
            (lambda path: mrvk.read_edge_list(path, threads=10**6), "read_edge_list"),
        ],
        ids=["labels", "communities", "community_table", "community_table_by", "read_edge_list"],
    )
    def test_threads_past_the_cores_are_the_cores(self, call, native, monkeypatch, tmp_path):
        # One rule everywhere, the command line's too: more threads would
        # only take turns on the cores.
        path = tmp_path / "edges.txt"
        path.write_text("0 1\n")
        given, run = [], getattr(_native, native)

        def recorded(*args, **kwargs):
            given.append(args[3] if native == "cluster_edges" else args[4] if native == "cluster_batch" else args[7])
            return run(*args, **kwargs)

        monkeypatch.setattr(_native, native, recorded)
        call(path)
        assert given == [len(os.sched_getaffinity(0))]

    @pytest.mark.parametrize("call", CALLS)
    def test_max_iter_at_its_bounds_and_as_a_numpy_int(self, call):
        def partition(result):
            labels = result["community"].tolist() if isinstance(result, pd.DataFrame) else result
            return labels.tolist() if isinstance(labels, np.ndarray) else labels

        assert partition(self.CALLS[call](max_iter=np.int64(0))) == partition(self.CALLS[call](max_iter=0))
        assert partition(self.CALLS[call](max_iter=2**31 - 1)) == partition(self.CALLS[call]())


class TestSelfLoops:
    @pytest.mark.parametrize(
        "call, loops",
        [
            (lambda **kw: mrvk.labels([(0, 1), (1, 1), (1, 2), (2, 2)], **kw), 2),
            (lambda **kw: mrvk.labels(scipy.sparse.eye_array(3) + symmetric_matrix(3, [(0, 1)], "csr"), **kw), 3),
            (lambda **kw: mrvk.labels(igraph.Graph(2, [(0, 0), (0, 1)]), **kw), 1),
            (lambda **kw: mrvk.communities(nx.Graph([("a", "a"), ("a", "b")]), **kw), 1),
        ],
        ids=["array", "matrix_plus_identity", "igraph", "networkx"],
    )
    def test_are_kept_and_counted_in_a_warning_unless_silenced(self, call, loops):
        with pytest.warns(mrvk.SelfLoopWarning) as caught:
            warned = call()
        assert len(caught) == 1
        noun = "self-loop" if loops == 1 else "self-loops"
        assert re.match(rf"{loops} {noun} among the edges: .*pass warn_self_loops=False$", str(caught[0].message))
        assert caught[0].filename == __file__, "the warning should point at the caller"
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            silent = call(warn_self_loops=False)
        assert (silent == warned) if isinstance(silent, list) else silent.tolist() == warned.tolist()

    def test_a_self_loop_isolates_its_node(self):
        # The engine's meaning, which the warning is about.
        n, edges = karate_club()
        assert np.count_nonzero(mrvk.labels(edges) == mrvk.labels(edges)[13]) > 1
        looped = mrvk.labels([*edges, (13, 13)], warn_self_loops=False)
        assert np.count_nonzero(looped == looped[13]) == 1
