"""Community detection by seed forest and label propagation, with edge
weights when asked for (`weight=`).

Each function takes every input kind: a networkx graph, an edge table of
ids of any kind (a pandas frame, an array, pairs), an igraph graph, a scipy
sparse matrix, an EdgeList; they differ in what they return.

- `communities(graph)`: a list of sets of the graph's own nodes.
- `community_table(edges)`: a pandas frame of (node, community).
- `labels(edges)`: an array of community numbers indexed by node number
  (integer ids are node numbers here).
- `read_edge_list(path)`: an edge-list file in, an EdgeList (node numbers
  and the file's ids) out.
- `python -m mrvk EDGES`: an edge-list file in, a node,community CSV out.
- `mrvk.datasets`: example graphs that come with the package.

The engine does the work, on threads (`threads=`, default: the cores this
process may run on), and Ctrl-C stops it; this package converts. It is the
core of `_mrvk_core.MRVK_Core`, built into the package as `mrvk._native`.
Only numpy is needed to import it; networkx, igraph, scipy and pandas are
used when the input calls for them.
"""

from importlib import import_module
TYPE_CHECKING = False  # typing loads only for a type checker: the command line starts on this import

if TYPE_CHECKING:
    from . import datasets
    from ._communities import communities
    from ._edge_list import EdgeList
    from ._ids import EdgeTable
    from ._labels import Edges, labels
    from ._reading import EdgeFileError, read_edge_list
    from ._tables import community_table
    from ._warnings import DirectedGraphError, SelfLoopWarning, SparseIdsWarning, WeightsIgnoredWarning

    __version__: str

# The module of each public name. They load on first use, so that importing
# mrvk costs nothing until then: the command line takes Ctrl-C before numpy
# and the engine load.
_HOMES = {
    "EdgeFileError": "_reading",
    "EdgeList": "_edge_list",
    "EdgeTable": "_ids",
    "Edges": "_labels",
    "DirectedGraphError": "_warnings",
    "SelfLoopWarning": "_warnings",
    "SparseIdsWarning": "_warnings",
    "WeightsIgnoredWarning": "_warnings",
    "communities": "_communities",
    "community_table": "_tables",
    "labels": "_labels",
    "read_edge_list": "_reading",
}

__all__ = [
    "DirectedGraphError",
    "EdgeFileError",
    "EdgeList",
    "EdgeTable",
    "Edges",
    "SelfLoopWarning",
    "SparseIdsWarning",
    "WeightsIgnoredWarning",
    "communities",
    "community_table",
    "labels",
    "read_edge_list",
]


def __getattr__(name: str) -> object:
    if name == "__version__":
        value: object = import_module("importlib.metadata").version("mrvk-core")
    elif name == "datasets":  # a module of its own, loaded as the names are
        value = import_module(".datasets", __name__)
    elif name in _HOMES:
        value = getattr(import_module(f".{_HOMES[name]}", __name__), name)
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted({*globals(), *_HOMES, "__version__", "datasets"})
