"""Finds the communities of an edge table in a pandas pipeline.

The table is the Les Miserables co-appearance network as a frame of
(source, target, weight) rows, one pair of characters a row, as it would be
read from a CSV. mrvk does not use weights, so the pipeline uses them first:
it keeps the pairs that share at least `--min-scenes` scenes. Then
mrvk.community_table numbers the characters' names, finds the communities
and returns a (node, community) frame, which joins back onto the table to
name each community by its best-connected character.

    python examples/pandas_pipeline.py [--min-scenes N] [CSV]    # CSV: node,community,ties
"""

import argparse
from pathlib import Path

import networkx as nx
import pandas as pd

import mrvk


def communities_of_ties(pairs: pd.DataFrame, min_scenes: int) -> pd.DataFrame:
    """One row per character with a tie of at least `min_scenes` scenes, in
    order of first appearance: its community and its number of such ties."""
    ties = pairs[pairs["weight"] >= min_scenes]
    members = mrvk.community_table(ties[["source", "target"]])
    counts = pd.concat([ties["source"], ties["target"]]).value_counts()
    return members.assign(ties=members["node"].map(counts))


def summary(members: pd.DataFrame) -> pd.DataFrame:
    """One row per community, largest first: its size and the character with
    the most ties in it."""
    grouped = members.groupby("community")
    central = members.loc[grouped["ties"].idxmax(), ["community", "node", "ties"]].set_index("community")
    return (
        central.assign(size=grouped.size())
        .sort_values(["size", "ties"], ascending=False, kind="stable")
        .rename(columns={"node": "central"})
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--min-scenes", type=int, default=2, metavar="N", help="the fewest shared scenes of a tie")
    parser.add_argument("csv", nargs="?", type=Path, help="where to write node,community,ties")
    args = parser.parse_args()

    pairs = nx.to_pandas_edgelist(nx.les_miserables_graph())
    members = communities_of_ties(pairs, args.min_scenes)
    characters = pd.concat([pairs["source"], pairs["target"]]).nunique()
    print(f"Les Miserables: {characters} characters, {len(pairs)} pairs seen together")
    print(f"ties of {args.min_scenes} or more scenes: {len(members)} characters")
    table = summary(members)
    print(f"{len(table)} communities:")
    for number, row in table.iterrows():
        print(f"  community {number}: {row['size']:2} characters, around {row['central']} ({row['ties']} ties)")
    if args.csv is not None:
        members.to_csv(args.csv, index=False)
        print(f"table: {args.csv.resolve()}")


if __name__ == "__main__":
    main()
