"""Reading an edge-list file: one edge a line, two node ids (any text)
separated by whitespace or by commas, further columns ignored, `#` starting
a comment, blank lines skipped, gzip-compressed when the name ends in .gz.

The file is read by pandas' C reader, column by column, with no Python loop
over the lines; only a file it refuses is read again line by line, to name
the first bad line."""

import csv
import gzip
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._optional import require
from ._reading import EdgeFileError

WHITESPACE = r"\s+"


def read_edge_file(path: Path) -> tuple[NDArray[np.object_], NDArray[np.int32]]:
    """The node ids in order of first appearance, and the edges as an (m, 2)
    array of positions in that list. Commas separate the columns when the
    first edge line holds one, else whitespace does."""
    pandas = require("pandas", extra="cli", user="python -m mrvk")
    separator = _separator(path)
    try:
        frame = pandas.read_csv(
            path,
            sep=separator,
            header=None,
            usecols=[0, 1],
            comment="#",
            dtype=object,
            quoting=csv.QUOTE_NONE,  # quotes are part of an id
            keep_default_na=False,
            na_values=[""],  # a missing id, and nothing else, is NaN
            skipinitialspace=True,
            encoding="utf-8",
            engine="c",
        )
    except (ValueError, OSError, EOFError) as error:  # ParserError and UnicodeDecodeError are ValueErrors
        raise _first_bad_line(path, separator) or EdgeFileError(f"{path}: {error}") from None
    if frame.isna().to_numpy().any():
        raise _first_bad_line(path, separator) or EdgeFileError(f"{path}: a line lacks a node id")
    ends = np.empty(2 * len(frame), dtype=object)
    ends[0::2] = frame[0].to_numpy()
    ends[1::2] = frame[1].to_numpy()
    # factorize numbers values in order of first appearance.
    codes, names = pandas.factorize(ends)
    if separator != WHITESPACE:
        # The reader skips the spaces before an id; those after it are
        # dropped here, once per distinct id, merging the ids that then
        # agree. Numbering the stripped ids in the order of the raw ones
        # keeps the order of first appearance.
        stripped = np.array([name.strip() for name in names.tolist()], dtype=object)
        if not all(stripped):
            raise _first_bad_line(path, separator) or EdgeFileError(f"{path}: a line lacks a node id")
        merged, names = pandas.factorize(stripped)
        codes = merged[codes]
    return np.asarray(names, dtype=object), codes.astype(np.int32).reshape(-1, 2)


def _lines(path: Path, separator: str) -> Iterator[tuple[int, list[str]]]:
    """The line number and fields of every line holding data, split as the
    reader splits them; raises EdgeFileError for a file that cannot be read
    or a line that is not UTF-8."""
    try:
        with gzip.open(path) if path.suffix == ".gz" else path.open("rb") as lines:
            for number, raw in enumerate(lines, start=1):
                try:
                    line = raw.decode("utf-8").split("#", 1)[0]
                except UnicodeDecodeError:
                    raise EdgeFileError(f"{path}, line {number}: not UTF-8 text") from None
                if not line.strip():
                    continue
                if separator == WHITESPACE:
                    yield number, line.split()
                else:
                    yield number, [field.strip() for field in line.split(separator)]
    except (OSError, EOFError) as error:
        reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
        raise EdgeFileError(f"{path}: cannot read: {reason}") from None


def _separator(path: Path) -> str:
    for _, fields in _lines(path, WHITESPACE):
        return "," if "," in "".join(fields) else WHITESPACE
    raise EdgeFileError(f"{path}: no edges: the file is empty or holds only comments and blank lines")


def _first_bad_line(path: Path, separator: str) -> EdgeFileError | None:
    for number, fields in _lines(path, separator):
        if len(fields) < 2 or not all(fields[:2]):
            text = " ".join(fields) if separator == WHITESPACE else separator.join(fields)
            return EdgeFileError(f"{path}, line {number}: expected two node ids, got {text!r}")
    return None


def write_communities(names: NDArray[Any], labels: NDArray[np.int32], out: Any) -> None:
    """A node,community CSV: a header, then one row per node in `names` order."""
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(("node", "community"))
    writer.writerows(zip(names.tolist(), labels.tolist(), strict=True))
