"""The command line's output: the result in one of its formats, and a file
that is replaced only once the new one is whole."""

import errno
import os
import stat
import sys
import tempfile
from pathlib import Path
from typing import Any, Protocol, Self

import numpy as np
from numpy.typing import NDArray

from . import _native
from ._signals import signals_held

FORMATS = ("csv", "tsv", "communities")

# Rows formatted at a time: bounds the text held in memory besides the result.
_CHUNK = 1 << 20


class Writer(Protocol):
    def write(self, data: bytes, /) -> object: ...


def write_result(nodes: NDArray[Any], labels: NDArray[np.int32], form: str, out: Writer) -> None:
    """Writes the community of every node to `out` as UTF-8 text; `out`
    takes every byte it is given or raises.

    csv and tsv: a `node,community` header, then one row a node in node
    order. communities: one line a community holding its nodes' ids in node
    order, tab-separated, the largest community first and equal sizes in
    community order. Ids (int64 or str) are written as the csv module writes
    them, quoted where the separator, a quote or a line break needs it."""
    labels = np.ascontiguousarray(labels, dtype=np.int32)
    if form == "communities":
        sizes = np.bincount(labels).astype(np.int64)
        by_size = np.lexsort((np.arange(len(sizes)), -sizes))  # largest first, ties by number
        place = np.empty(len(sizes), dtype=np.int64)
        place[by_size] = np.arange(len(sizes))
        members = np.argsort(place[labels], kind="stable").astype(np.int64)  # node order within a community
        ends = np.zeros(len(members), dtype=np.bool_)
        ends[np.cumsum(sizes[by_size]) - 1] = True
        for start in range(0, len(members), _CHUNK):
            out.write(_native.format_lines(nodes, members, ends, start, min(start + _CHUNK, len(members))))
        return
    separator = "," if form == "csv" else "\t"
    out.write(f"node{separator}community\n".encode())
    for start in range(0, len(labels), _CHUNK):
        out.write(_native.format_rows(nodes, labels, separator, start, min(start + _CHUNK, len(labels))))


class Sink:
    """Writes to a file descriptor, every byte: a short write is followed by
    another for the rest, and a write that fails raises OSError."""

    def __init__(self, fd: int) -> None:
        self.fd = fd

    def write(self, data: bytes) -> None:
        view = memoryview(data).cast("B")
        while view:
            view = view[os.write(self.fd, view):]


def same_file(a: str, b: str) -> bool:
    """Whether two names, or a name and stdin ("-"), are one file, through
    symbolic and hard links; names that do not exist are compared resolved."""
    try:
        return os.path.samestat(_stat(a), _stat(b))
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def _stat(name: str) -> os.stat_result:
    return os.fstat(0) if name == "-" else os.stat(name)


def output_problem(name: str) -> str | None:
    """What is wrong with `name` as the file to write the result to, found
    before anything is read; None when nothing is."""
    if name == "-":
        return None
    if not name or name.endswith("/") or os.path.isdir(name):
        return f"-o {name or repr(name)}: expected the name of a file to write, got a directory"
    return None


class Output:
    """Where the result goes: stdout, or a file replaced only when commit()
    is called. Leaving the block without a commit leaves the file as it was
    and removes the new one: a failed or interrupted run loses nothing.
    Entering the block opens it, and raises OSError when it cannot."""

    def __init__(self, name: str) -> None:
        self.name = name
        self._sink: Writer | None = None
        self._owned = False  # whether the descriptor is ours to close
        self._target = Path()
        self._temporary: Path | None = None

    @property
    def file(self) -> Writer:
        assert self._sink is not None, "used outside its block"
        return self._sink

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
            try:
                fd = sys.stdout.fileno()
            except (OSError, ValueError):  # not a file: replaced in a test, or closed
                self._sink = sys.stdout.buffer
                return
            sys.stdout.flush()
            self._sink = Sink(fd)
            return
        if self.name.endswith("/"):  # output_problem says it first
            raise IsADirectoryError(errno.EISDIR, "Is a directory")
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
                self._take(os.open(self.name, os.O_WRONLY | os.O_TRUNC | os.O_CLOEXEC))
                return
            mode = stat.S_IMODE(status.st_mode)
        self._target = target
        # Beside the file a link names, so that the link stays a link; on
        # the same file system, so that the rename is atomic. The signals
        # that end a run wait until the new file's name is kept for removal.
        with signals_held():
            fd, temporary = tempfile.mkstemp(dir=target.parent, prefix=f".{target.name}.", suffix=".partial")
            self._temporary = Path(temporary)
            self._take(fd)
        os.fchmod(fd, mode)

    def _take(self, fd: int) -> None:
        self._sink, self._owned = Sink(fd), True

    def commit(self) -> None:
        """Makes the result the file's, once all of it is written."""
        if not isinstance(self.file, Sink):
            sys.stdout.buffer.flush()
        elif self._temporary is not None:
            os.fsync(self.file.fd)
        self._close()  # where a file system reports a failed write late
        if self._temporary is not None:
            with signals_held():  # replaced and known to be, or neither
                os.replace(self._temporary, self._target)
                self._temporary = None

    def _close(self) -> None:
        if self._owned and isinstance(self._sink, Sink):
            self._owned = False
            os.close(self._sink.fd)

    def __exit__(self, *exception: object) -> None:
        # Not cut short by a signal: it waits until the new file is gone.
        with signals_held():
            try:
                self._close()
            except OSError:  # what failed the run fails again on close
                pass
            if self._temporary is not None:
                self._temporary.unlink(missing_ok=True)
