"""The warnings of mrvk about input it takes but users may not mean."""

import os
import warnings

PACKAGE = os.path.dirname(__file__) + os.sep


class SparseIdsWarning(UserWarning):
    """mrvk.labels was given node ids far sparser than the node count they
    imply: every unused id below the largest is a node too, alone in a
    community of its own. mrvk.community_table numbers the ids that occur."""


class WeightsIgnoredWarning(UserWarning):
    """The input carries edge weights, and mrvk does not use them: every edge
    counts once, and the engine weighs it by the overlap of its ends'
    neighbourhoods alone."""


def warn(message: str, category: type[Warning]) -> None:
    """A warning pointing at the first caller outside the package, however
    deep inside it the input was checked."""
    warnings.warn(message, category, skip_file_prefixes=(PACKAGE,))


def warn_of_weights(source: str) -> None:
    warn(
        f"mrvk does not use {source} as weights: every edge counts once, scored by the overlap of its "
        "ends' neighbourhoods. Drop the weights, or filter mrvk.WeightsIgnoredWarning, to silence this",
        WeightsIgnoredWarning,
    )
