"""Community detection by seed forest and weighted label propagation.

- `communities(graph)`: a networkx graph in, a list of sets of its nodes out.
- `labels(edges)`: an edge array, an igraph graph or a scipy sparse matrix
  in, an array of community numbers indexed by node out.
- `read_edge_list(path)`: an edge-list file in, an EdgeList (node numbers
  and the file's ids) out.
- `python -m mrvk EDGES`: an edge-list file in, a node,community CSV out.

The engine does the work, on threads (`threads=`, default: the cores this
process may run on), and Ctrl-C stops it; this package converts. It is the
core of `_mrvk_core.MRVK_Core`, built into the package as `mrvk._native`.
Only numpy is needed to import it; networkx, igraph, scipy and pandas are
used when the input calls for them.
"""

from ._communities import communities
from ._edge_list import EdgeList
from ._engine import SelfLoopWarning
from ._labels import Edges, labels
from ._reading import EdgeFileError, read_edge_list

__all__ = ["EdgeFileError", "EdgeList", "Edges", "SelfLoopWarning", "communities", "labels", "read_edge_list"]
