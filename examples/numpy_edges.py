"""Clusters a graph given as a numpy array of edges.

The array has shape (m, 2) and holds node indices in [0, n) of any integer
dtype; the result is an array whose item i is the community of node i.

    python examples/numpy_edges.py    # three planted groups of 100 nodes each
"""

import numpy as np
from numpy.typing import NDArray

from _mrvk_core import MRVK_Core


def cluster_edge_array(edges: NDArray[np.integer], node_count: int, max_iter: int = 50) -> NDArray[np.int32]:
    """The community number of every node, indexed by node."""
    if edges.ndim != 2 or edges.shape[1] != 2:
        raise ValueError(f"expected an (m, 2) array of node indices, got shape {edges.shape}")
    # The array is read straight from its memory, no list in between. The
    # declared type names only sequences of pairs, hence the ignore.
    communities = MRVK_Core(node_count, edges).fit_predict(max_iter=max_iter)  # type: ignore[arg-type]
    # Past 256 nodes the dict's keys are not in node order, so look every node up.
    return np.array([communities[node] for node in range(node_count)], dtype=np.int32)


def planted_groups(group_size: int, groups: int, inside: float, across: float, seed: int) -> NDArray[np.int64]:
    """A random graph: each pair of nodes is an edge with probability `inside`
    within a group (nodes g*group_size to (g+1)*group_size - 1) and `across`
    between groups."""
    rng = np.random.default_rng(seed)
    u, v = np.triu_indices(group_size * groups, k=1)
    same_group = u // group_size == v // group_size
    keep = rng.random(u.size) < np.where(same_group, inside, across)
    return np.stack([u[keep], v[keep]], axis=1).astype(np.int64)


def main() -> None:
    group_size, groups = 100, 3
    edges = planted_groups(group_size, groups, inside=0.12, across=0.005, seed=7)
    communities = cluster_edge_array(edges, group_size * groups)
    print(f"{group_size * groups} nodes in {groups} planted groups, {len(edges)} edges")
    for number in range(communities.max() + 1):
        members = np.flatnonzero(communities == number)
        by_group = np.bincount(members // group_size, minlength=groups)
        print(f"  community {number}: {members.size} nodes, from planted groups {by_group.tolist()}")


if __name__ == "__main__":
    main()
