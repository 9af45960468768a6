"""Example graphs that come with the package, for trying it out and for the
README's examples: each is a file inside the installed package, found by
importlib.resources, so that it is there after a wheel install as in a
checkout.

- `karate_club_path()`: Zachary's karate club (34 members, 78 friendships),
  an edge list of member numbers 0 to 33, one friendship a line.
- `karate_club()`: the same, read by `mrvk.read_edge_list`.
"""

from importlib.resources import files
from pathlib import Path

from .._edge_list import EdgeList


def karate_club_path() -> Path:
    """The path of the karate club's edge list, for `mrvk.read_edge_list`,
    the command line or any reader of text files.

    Zachary, W. W. (1977). An information flow model for conflict and
    fission in small groups. Journal of Anthropological Research 33(4),
    452-473."""
    # The package is installed as files (it holds a compiled module, which
    # cannot load from an archive), so the resource is a file of its own.
    return Path(str(files(__name__) / "karate_club.txt"))


def karate_club() -> EdgeList:
    """The karate club as an EdgeList: 78 edges among the ids 0 to 33."""
    from .._reading import read_edge_list

    return read_edge_list(karate_club_path())
