"""community_table(): any input in, a (node, community) frame out."""

from typing import TYPE_CHECKING, Any

from . import _engine
from ._batch import By, batch_table
from ._ids import as_pandas
from ._inputs import AnyGraph, Weight, read_graph
from ._optional import require
from ._warnings import warn

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs


def community_table(
    edges: AnyGraph,
    max_iter: int = 50,
    *,
    weight: Weight = None,
    by: By | None = None,
    merge: bool = False,
    threads: int | None = None,
    warn_self_loops: bool = True,
) -> "pd.DataFrame":
    """The community of every node, as a pandas frame with columns `node`
    and `community`, one row a node: what `python -m mrvk` writes for the
    same edges.

    `edges` is any input the package reads:
    - an edge table of ids of any kind, one row a node in order of first
      appearance (row by row, first column first): a two-column pandas frame
      of ids (integers, strings, categoricals, mixed objects; a missing id is
      refused), an (m, 2) array of integer ids of any values (sparse,
      negative, past 32 bits; uint64 too) or of strings, pairs of hashable
      ids (a sequence, or any iterable, read once in its own order), or an
      EdgeList (`mrvk.read_edge_list`), taken as it is;
    - an undirected networkx graph: its nodes in the graph's node order;
    - an igraph or NetworKit Graph or a scipy sparse adjacency matrix: the
      vertex ids (row numbers) in order (see mrvk.labels).

    `max_iter` (default 50, at most 2**31 - 1) caps the sweeps of label
    propagation; 0 gives the seed communities. `weight` says where the edge
    weights are, as mrvk.communities takes it: None (none), a frame's
    column or a graph's edge attribute by name, True (the input's own), or
    one weight an edge (a pandas Series aligned by its index, see
    mrvk.labels). `threads` (default, and at most: the cores this process may use)
    is how many threads the engine may run on; the result is the same on
    any number. `warn_self_loops` (default True) draws a SelfLoopWarning
    naming the number of self-loops, which count as edges.

    `merge` (default False) adds a second stage: the engine's communities,
    each pure but on sparse or strongly mixed graphs often a fragment of a
    larger one, are merged where the edges between them say they belong
    together (see the README's "How good are the communities"). Without it
    the result is the engine's alone.

    Ids are equal as Python finds them equal (1 and 1.0 are one node);
    integer ids are numbered in numpy and come back as int64 (uint64 for
    uint64 ids). Needs pandas (pip install 'mrvk-core[cli]').

    Communities are numbered from 0 in the order of each one's first node.

    Many graphs at once: with `by`, `edges` is a pandas (or polars) frame of
    the graph key column named `by` (or several, a list of names, whose values
    together are the key), the two ends of each edge and, with `weight`, a
    weight column (by name, or True for the column after the ends); the
    result has columns `by`, `node` and `community`. Each graph is clustered
    exactly as it would be alone, weighted by its own rows' weights, nodes
    numbered in its own order of first appearance and kept as the objects of
    its own rows (the same id in two graphs is two nodes); graphs come in
    order of first appearance of their key, and rows whose key is missing
    are dropped, as pandas' groupby drops them. Keys keep their type; a key
    column of Python objects of more than one kind (1 and "1") is refused.
    Every id and weight is checked before any graph runs, a bad one named by
    its row and graph key. The whole batch is one run of the engine, small
    graphs spread one a thread.
    Time: linear in the edges for numbering integer ids, a pass in Python
    for other ids; then the engine's run.
    """
    threads = _engine.checked_threads(threads)
    if by is not None:
        user = "mrvk.community_table"
        return batch_table(as_pandas(edges, user), by, max_iter, threads, warn if warn_self_loops else None, user,
                           weight=weight, merge=merge)
    pandas = require("pandas", extra="cli", user="mrvk.community_table")
    max_iter = _engine.checked_max_iter(max_iter)
    graph = read_graph(edges, "mrvk.community_table", weight)
    nodes: Any = graph.nodes if graph.nodes is not None else range(graph.n)
    labels = graph.run(max_iter, threads, warn_self_loops, merge)
    frame: pd.DataFrame = pandas.DataFrame({"node": nodes, "community": labels})
    return frame
