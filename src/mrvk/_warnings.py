"""The warnings of mrvk about input it takes but users may not mean, and the
error of a graph it cannot take."""

import functools
import importlib
import os
import warnings
from types import ModuleType

PACKAGE = os.path.dirname(__file__) + os.sep


class SparseIdsWarning(UserWarning):
    """mrvk.labels was given node ids far sparser than the node count they
    imply: every unused id below the largest is a node too, alone in a
    community of its own. mrvk.community_table numbers the ids that occur."""


class WeightsIgnoredWarning(UserWarning):
    """The input carries edge weights and they were not asked for: every edge
    counts once, and the engine weighs it by the overlap of its ends'
    neighbourhoods alone. The warning names the `weight=` argument that
    reads them."""


class SelfLoopWarning(UserWarning):
    """Self-loops were passed. The engine keeps them: a self-loop lists the
    node twice among its own neighbours with the highest possible score, so
    the node nearly always keeps its own label and ends alone."""


class DirectedGraphError(ValueError):
    """A directed graph was passed, where mrvk takes undirected ones. For a
    networkx graph the error raised is also a networkx.NetworkXNotImplemented,
    what networkx's own functions raise for a graph type they do not take."""

    def __reduce__(self) -> tuple[object, ...]:
        # The networkx kind is made at run time, so pickle (multiprocessing
        # sending the error back) finds it by this function, not by name.
        return _rebuilt, (type(self) is not DirectedGraphError, self.args)


def _rebuilt(networkx_kind: bool, args: tuple[object, ...]) -> DirectedGraphError:
    kind = networkx_directed_error(importlib.import_module("networkx")) if networkx_kind else DirectedGraphError
    return kind(*args)


@functools.cache
def networkx_directed_error(networkx: ModuleType) -> type[DirectedGraphError]:
    """DirectedGraphError that networkx's callers catch as theirs too; made
    once networkx is loaded, as networkx is optional."""
    return type(
        "DirectedGraphError",
        (DirectedGraphError, networkx.NetworkXNotImplemented),
        {"__module__": DirectedGraphError.__module__, "__doc__": DirectedGraphError.__doc__},
    )


def warn(message: str, category: type[Warning]) -> None:
    """A warning pointing at the first caller outside the package, however
    deep inside it the input was checked."""
    warnings.warn(message, category, skip_file_prefixes=(PACKAGE,))


def weights_ignored_message(source: str, argument: str) -> str:
    """What a WeightsIgnoredWarning says: `source` holds weights, `argument`
    (as the user would write it, weight="weight" or --weights) reads them."""
    return (
        f"mrvk does not use {source} as weights unless asked to: every edge counts once, scored by the overlap of "
        f"its ends' neighbourhoods. Pass {argument} to use them"
    )


def warn_of_weights(source: str, argument: str) -> None:
    """A WeightsIgnoredWarning (see weights_ignored_message)."""
    warn(
        f"{weights_ignored_message(source, argument)}, or filter mrvk.WeightsIgnoredWarning to silence this",
        WeightsIgnoredWarning,
    )


def self_loop_message(count: int) -> str:
    loops = "1 self-loop" if count == 1 else f"{count} self-loops"
    return (
        f"{loops} among the edges: a node with a self-loop nearly always keeps its own label "
        "and ends in a community of its own"
    )
