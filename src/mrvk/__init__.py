"""Community detection by seed forest and weighted label propagation.

- `communities(graph)`: a networkx graph in, a list of sets of its nodes out.
- `labels(edges)`: an edge array, an igraph graph or a scipy sparse matrix
  in, an array of community numbers indexed by node out.
- `python -m mrvk EDGES`: an edge-list file in, a node,community CSV out.

The engine, `_mrvk_core.MRVK_Core`, does the work; this package converts.
Only numpy is needed to import it; networkx, igraph, scipy and pandas are
used when the input calls for them.
"""

from importlib.metadata import version as _version

from ._communities import communities
from ._engine import SelfLoopWarning
from ._labels import Edges, labels

__version__ = _version("mrvk-core")

__all__ = ["Edges", "SelfLoopWarning", "communities", "labels"]
