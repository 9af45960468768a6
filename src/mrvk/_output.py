"""The command line's output: the result in one of its formats, and a file
that is replaced only once the new one is whole."""

import csv
import errno
import io
import os
import signal
import stat
import sys
import tempfile
from collections.abc import Iterable
from contextlib import suppress
from pathlib import Path
from typing import Any, BinaryIO, Self

import numpy as np
from numpy.typing import NDArray

FORMATS = ("csv", "tsv", "communities")
# The signals that end a run (Ctrl-C, kill, a closed terminal).
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# Rows formatted at a time: bounds the text held in memory besides the result.
_CHUNK = 1 << 20
_DIGIT_ZERO = ord("0")


def write_result(nodes: NDArray[Any], labels: NDArray[np.int32], form: str, out: BinaryIO) -> None:
    """Writes the community of every node to `out` as UTF-8 text.

    csv and tsv: a `node,community` header, then one row a node in node
    order. communities: one line a community holding its nodes' ids in node
    order, tab-separated, the largest community first and equal sizes in
    community order. Integer ids are formatted by numpy, string ids by the
    csv module, quoted where the separator, a quote or a line break needs it."""
    if form == "communities":
        sizes = np.bincount(labels).astype(np.int64)
        by_size = np.lexsort((np.arange(len(sizes)), -sizes))  # largest first, ties by number
        place = np.empty(len(sizes), dtype=np.int64)
        place[by_size] = np.arange(len(sizes))
        members = nodes[np.argsort(place[labels], kind="stable")]  # node order within a community
        last = np.cumsum(sizes[by_size]) - 1
        if members.dtype == object:
            _write_quoted(out, "\t", (part.tolist() for part in np.split(members, last[:-1] + 1)) if len(last) else ())
        else:
            ends = np.full(len(members), ord("\t"), dtype=np.uint8)
            ends[last] = ord("\n")
            _write_integers(out, [members], [ends])
        return
    separator = "," if form == "csv" else "\t"
    out.write(f"node{separator}community\n".encode())
    if nodes.dtype == object:
        _write_quoted(out, separator, zip(nodes.tolist(), labels.tolist(), strict=True))
    else:
        count = len(labels)
        _write_integers(out, [nodes, labels],
                        [np.full(count, ord(separator), dtype=np.uint8), np.full(count, ord("\n"), dtype=np.uint8)])


def _write_integers(out: BinaryIO, columns: list[NDArray[Any]], ends: list[NDArray[np.uint8]]) -> None:
    """Writes row i as columns[0][i] ends[0][i] columns[1][i] ends[1][i] ...
    where every end is a separator or a newline."""
    for start in range(0, len(ends[0]), _CHUNK):
        part = slice(start, start + _CHUNK)
        pieces = []
        for column, end in zip(columns, ends, strict=True):
            pieces += [_decimal(column[part].astype(np.int64)), end[part, None]]
        text = np.concatenate(pieces, axis=1)
        out.write(text[text != 0].tobytes())


def _write_quoted(out: BinaryIO, separator: str, rows: Iterable[Iterable[Any]]) -> None:
    text = io.TextIOWrapper(out, encoding="utf-8", newline="")
    try:
        csv.writer(text, delimiter=separator, lineterminator="\n").writerows(rows)
        text.flush()
    finally:
        text.detach()  # `out` stays open


def _decimal(values: NDArray[np.int64]) -> NDArray[np.uint8]:
    """The decimal text of each value as a row of bytes, right-aligned after
    zero bytes that the caller drops."""
    negative = values < 0
    rest = values.astype(np.uint64)
    np.negative(rest, out=rest, where=negative)  # the magnitude, int64's lowest included
    width = len(str(int(rest.max(initial=0))))
    text = np.zeros((len(values), width + 1), dtype=np.uint8)
    text[:, 0] = np.where(negative, ord("-"), 0)
    for column in range(width, 0, -1):
        digit = (rest % 10).astype(np.uint8) + _DIGIT_ZERO
        text[:, column] = digit if column == width else np.where(rest > 0, digit, 0)
        rest //= 10
    return text


def same_file(a: str, b: str) -> bool:
    """Whether two names, or a name and stdin ("-"), are one file, through
    symbolic and hard links; names that do not exist are compared resolved."""
    try:
        return os.path.samestat(_stat(a), _stat(b))
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def _stat(name: str) -> os.stat_result:
    return os.fstat(0) if name == "-" else os.stat(name)


class Output:
    """Where the result goes: stdout, or a file replaced only when commit()
    is called. Leaving the block without a commit leaves the file as it was
    and removes the new one: a failed or interrupted run loses nothing.
    Entering the block opens it, and raises OSError when it cannot."""

    def __init__(self, name: str) -> None:
        self.name = name
        self._file: BinaryIO | None = None
        self._target = Path()
        self._temporary: Path | None = None

    @property
    def file(self) -> BinaryIO:
        assert self._file is not None, "used outside its block"
        return self._file

    def __enter__(self) -> Self:
        try:
            self._open()
        except BaseException:  # an interrupt too: nothing of it may stay
            self.__exit__()
            raise
        return self

    def _open(self) -> None:
        if self.name == "-":
            if sys.stdout is None:
                raise OSError(errno.EBADF, "stdout is closed")
            self._file = sys.stdout.buffer
            return
        target = Path(os.path.realpath(self.name))
        try:
            status = os.stat(target)
        except FileNotFoundError:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        else:
            if stat.S_ISDIR(status.st_mode):
                raise IsADirectoryError(errno.EISDIR, "Is a directory")
            if not stat.S_ISREG(status.st_mode):  # a device or a pipe: nothing there to keep
                self._file = open(self.name, "wb")
                return
            mode = stat.S_IMODE(status.st_mode)
        self._target = target
        # Beside the file a link names, so that the link stays a link; on
        # the same file system, so that the rename is atomic. The signals
        # that end a run wait until the new file's name is kept for removal.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
        try:
            fd, temporary = tempfile.mkstemp(dir=target.parent, prefix=f".{target.name}.", suffix=".partial")
            self._temporary = Path(temporary)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        self._file = open(fd, "wb")
        os.fchmod(fd, mode)

    def commit(self) -> None:
        self.file.flush()
        if self._temporary is None:
            if self.name != "-":
                self.file.close()
        else:
            os.fsync(self.file.fileno())
            self.file.close()
            os.replace(self._temporary, self._target)
            self._temporary = None

    def __exit__(self, *exception: object) -> None:
        if self._file is not None and self.name != "-":
            with suppress(OSError):  # what failed the run fails again on close
                self._file.close()
        if self._temporary is not None:
            self._temporary.unlink(missing_ok=True)
