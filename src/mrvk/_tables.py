"""community_table(): an edge table of any ids in, a (node, community)
frame out."""

from collections.abc import Hashable
from typing import TYPE_CHECKING

from . import _engine
from ._batch import batch_table
from ._ids import EdgeTable, edge_list
from ._optional import require

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]  # typed with pandas-stubs


def community_table(
    edges: EdgeTable,
    max_iter: int = 50,
    *,
    by: Hashable | None = None,
    threads: int | None = None,
    warn_self_loops: bool = True,
) -> "pd.DataFrame":
    """The community of every node of an edge table whose ids are the
    user's own, as a pandas frame with columns `node` and `community`, one
    row per node in order of first appearance (row by row, first column
    first): what `python -m mrvk` writes for the same edges.

    `edges` is one of:
    - a two-column pandas frame of ids of any kind (integers, strings,
      categoricals, mixed objects), one edge a row; a missing id is refused;
    - an (m, 2) array of integer ids of any values (sparse, negative, past
      32 bits; uint64 too), or of strings;
    - pairs of hashable ids: a sequence, or any iterable (a generator, a
      zip, a set of pairs), read once in its own order;
    - an EdgeList (`mrvk.read_edge_list`), taken as it is.

    Ids are equal as Python finds them equal (1 and 1.0 are one node);
    integer ids are numbered in numpy and come back as int64 (uint64 for
    uint64 ids). Every edge counts, repeated ones too; self-loops draw a
    SelfLoopWarning (`warn_self_loops=False` silences it). Weights are not
    used: a frame must hold the two id columns alone. `max_iter` (default
    50) caps the propagation sweeps; `threads` (default: the cores this
    process may use) is how many threads the engine may run on. Needs pandas
    (pip install 'mrvk-core[cli]').

    Communities are numbered from 0 in the order of each one's first node.

    Many graphs at once: with `by`, `edges` is a pandas frame of three
    columns, the graph key named `by` and the two ends of each edge, and the
    result has columns `by`, `node` and `community`. Each graph is clustered
    exactly as it would be alone, nodes numbered in its own order of first
    appearance (the same id in two graphs is two nodes); graphs come in
    order of first appearance of their key, and rows whose key is missing
    are dropped, as pandas' groupby drops them. The whole batch is one run
    of the engine, small graphs spread one a thread.
    Time: linear in the edges for numbering integer ids, a pass in Python
    for other ids; then the engine's run.
    """
    if by is not None:
        return batch_table(edges, by, max_iter, threads, warn_self_loops, "mrvk.community_table")
    pandas = require("pandas", extra="cli", user="mrvk.community_table")
    max_iter = _engine.checked_max_iter(max_iter)
    table = edge_list(edges, "mrvk.community_table")
    labels = _engine.run(len(table.nodes), table.codes, max_iter, threads, warn_self_loops)
    frame: pd.DataFrame = pandas.DataFrame({"node": table.nodes, "community": labels})
    return frame
