"""Reading an edge-list file into node numbers and ids, in one pass, by the
C++ reader of the private engine."""

import bz2
import gzip
import io
import lzma
import os
import stat
import sys
import zipfile
import zlib
from collections.abc import Callable, Sequence
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path
from typing import Any, NamedTuple, TypeVar

import numpy as np
from numpy.typing import NDArray

from . import _native
from ._engine import checked_threads
from ._edge_list import EdgeList
from ._optional import require
from ._warnings import warn, warn_of_weights


class EdgeFileError(ValueError):
    """The file cannot be read as an edge list; the message (one line) names
    the file, the line where there is one, and what was expected there.

    `fault` is that message without advice; `delimiters`, when not empty,
    holds the delimiters that would each read an ambiguous file one way, and
    the message then says to pass one of them (as `delimiter=`)."""

    def __init__(self, fault: str, delimiters: str = "") -> None:
        self.fault = fault
        self.delimiters = delimiters
        super().__init__(self.advised(lambda value: f"delimiter={value!r}"))

    def advised(self, option: Callable[[str], str]) -> str:
        """The message with its advice, each delimiter named as
        option(delimiter) names it: a front end's own words for the choice."""
        if not self.delimiters:
            return self.fault
        return f"{self.fault}: pass {' or '.join(option(value) for value in self.delimiters)}"


_T = TypeVar("_T")

# Faults of compressed data, raised by the decompressors as they read.
_DATA_ERRORS: tuple[type[Exception], ...] = (OSError, EOFError, zlib.error, lzma.LZMAError, zipfile.BadZipFile)


def read_edge_list(
    source: str | os.PathLike[str],
    *,
    delimiter: str | None = None,
    comment: str | None = None,
    header: bool | None = None,
    weight: bool = False,
    threads: int | None = None,
    progress: Callable[[str, int, int], object] | None = None,
    weights: bool | None = None,
) -> EdgeList:
    """Reads an edge list: one edge a line, two node ids, further fields
    ignored (with `weight`, the third field is the edge's weight).
    `source` is a path or "-" for standard input; a pipe or a FIFO is read
    once, as it comes.

    Compression, by the name's ending: .gz, .bz2, .xz (and .lzma) through the
    standard library, .zst with the `zstd` extra, each decompressed as it
    streams in, from a pipe or a FIFO too; .zip holding one file (a file
    only: a zip archive keeps its table of contents at its end). Compressed
    data under another name is refused.

    The format is chosen for the whole file from its first data line (the
    first line that is neither blank nor a comment):

    - with a semicolon or a comma outside double quotes: delimited by it, as
      CSV is in RFC 4180 (a field in quotes may hold the delimiter, and ""
      stands for a quote; a quoted field ends on its line), blanks around a
      field dropped. A line with both takes the one that leaves no other in
      its first two ids: `A;B;0,5` is European CSV with a decimal comma,
      `1,2,x;y` plain CSV; a line that reads either way is refused. When an
      unquoted id of that line holds a space or a tab, the line also reads
      as blank-separated ids with a comma in a further field (`1 2 0,5`):
      the file is refused unless `delimiter` says which;
    - else with a tab: tab-separated, an id being all between two tabs,
      blanks around it dropped, so that ids may hold spaces;
    - else whitespace-separated: ids between runs of spaces and tabs.

    In every format an id may be quoted as in CSV (`"New York" "Boston"`, as
    R's write.table writes it). A first data line that starts with '<', '{'
    or '[' (XML such as GraphML, or JSON) is refused.

    `delimiter` overrides the choice: " " whitespace-separated, "\\t"
    tab-separated, any other character delimits as the comma does in CSV.

    A Matrix Market coordinate file (its first line `%%MatrixMarket matrix
    coordinate ...`; the banner anywhere else is refused) is read as
    `mrvk.labels` reads the matrix: the size line must give a square matrix
    and the entry count, and nodes is 1 to n (each row and column, isolated
    ones too), with one edge per entry of the upper triangle, diagonal
    included, in row-major order; a symmetric file's stored triangle stands
    for both, and a general file must hold one triangle or two that mirror
    each other (else it is refused, as labels refuses such a matrix).

    Comments: `comment` holds the characters that open one (default "#%",
    "" for none); a comment runs from such a character at the start of a
    line or after a blank to the end of the line, so "C#" stays an id.
    Blank lines are skipped, a final line may lack its line break, and LF
    and CRLF line ends and a UTF-8 byte order mark are accepted; a CR that
    does not end a line as CRLF (lines ended by CRs alone included) and a
    NUL byte are refused.

    Ids are integers when every id is written as an int64 in its plain form
    (digits, a leading '-', no leading zero: "007", "+7" and "-0" are
    names): nodes is then an int64 array. Otherwise every id is a string
    (UTF-8), and nodes an object array of str. A first data line whose ids
    are not both integers while all the rest are (and there is a rest) is a
    header: skipped, and returned as EdgeList.header. `header` True skips
    the first data line always, False never (Matrix Market files have none).
    Nodes are numbered in order of first appearance, row by row. A file with
    no data lines gives an EdgeList with no edges.

    `weight` True reads the third field of every line as the edge's
    weight, into EdgeList.weights (float64, one an edge, in the order of
    the edges; None otherwise): a decimal number as Python's float() reads
    it (rounded to the nearest double; no blanks or underscores inside, and
    with a ';' delimiter a decimal comma, 0,5, stands for the point),
    finite and greater than 0. A line without one, or with a weight that is
    not a number, zero, negative, NaN or infinite, is refused, naming the
    line. A first line whose ids are not integers and whose third field is
    a word is a header, as `source,target,weight` is (unless `header` says
    otherwise). A Matrix Market file's values are its weights: a pattern
    file holds none, and is refused; a general file that holds both
    triangles must mirror their values too. The package's functions take
    the weights of such an EdgeList with `weight=True`. Without `weight`,
    a WeightsIgnoredWarning says when the first data line's third field is
    a number other than 0 and 1 (or a word naming a weight, as a header's, or a
    Matrix Market file's first value is such a number): only that line is
    looked at.

    `threads` parse blocks of the input at once (default, and at most: the
    processors this process may use); the result is the same on any number. `progress`
    is called now and then as progress("reading", bytes_read, file_size),
    file_size 0 when unknown (the bytes are those of the compressed file).

    `weights` is the former name of `weight`, still taken, with a
    DeprecationWarning.

    Raises EdgeFileError (a ValueError) for a file that cannot be opened or
    read, compressed data that is corrupt, a malformed or ambiguous line, an
    id that is not UTF-8, or binary data; the message is one line naming the
    file and, where there is one, the line (for an ambiguous line, its
    `delimiters` attribute holds the delimiters that would read it). MemoryError when memory runs
    out; KeyboardInterrupt on Ctrl-C, within a fraction of a second.
    """
    if weights is not None:
        if weight:
            raise TypeError("read_edge_list takes weight= or its former name weights=, not both")
        warn("read_edge_list's weights= is now weight=, as every function of mrvk names it", DeprecationWarning)
        weight = weights
    edges, unread = read_edges(source, delimiter=delimiter, comment=comment, header=header, weight=weight,
                               threads=checked_threads(threads), progress=progress)
    if unread:
        warn_of_weights(f"the third column of {_name(source)}", "weight=True")
    return edges


class NativeRead(NamedTuple):
    """What the reader of mrvk._native gives back, in its order."""

    codes: NDArray[np.int32]
    nodes: NDArray[np.int64] | list[str]
    header: str | None  # the skipped header line
    format: str
    delimiter: str
    weights: NDArray[np.float64] | None
    unread_weights: bool  # the first line looks weighted, and weights were not asked for


def read_edges(
    source: str | os.PathLike[str],
    *,
    delimiter: str | None,
    comment: str | None,
    header: bool | None,
    weight: bool,
    threads: int,
    progress: Callable[[str, int, int], object] | None,
) -> tuple[EdgeList, bool]:
    """read_edge_list's EdgeList, and whether the file seems to hold weights
    that were not asked for, for the caller to say in its own words.
    `threads` is checked by the caller (see checked_threads)."""
    comment = _checked_options(delimiter, comment, threads)
    read = NativeRead._make(_read(
        source, lambda file, tell, size: _native.read_edge_list(
            file, tell, size, delimiter, comment, header, bool(weight), threads, progress)))
    return (EdgeList(codes=read.codes, nodes=_node_array(read.nodes), header=read.header, weights=read.weights),
            bool(read.unread_weights))


@dataclass(frozen=True)
class EdgeTable:
    """The edges of many graphs, graph after graph: graph g, keyed by
    `keys[g]` (a str a key column, in order of first appearance), holds the
    edges codes[offsets[g]:offsets[g + 1]] (and their weights), whose node
    numbers are those of `nodes`, shared by all graphs. `columns` names the
    columns of the ends (and of the weight)."""

    keys: list[tuple[str, ...]]
    offsets: NDArray[np.int64]
    codes: NDArray[np.int32]
    nodes: NDArray[Any]
    weights: NDArray[np.float64] | None
    columns: list[str]


def read_edge_table(
    source: str | os.PathLike[str],
    by: Sequence[str],
    *,
    delimiter: str | None,
    comment: str | None,
    weight: bool,
    threads: int,
    progress: Callable[[str, int, int], object] | None,
) -> tuple[EdgeTable, bool]:
    """Reads a table of many graphs as read_edge_list reads one (the same
    formats, comments, quotes and ids), its first data line a header naming
    the columns: the columns `by` key each line's graph, their texts as they
    are written; the ends of the edge are the first two other columns and,
    with `weight`, its weight the next one. Lines of a graph need not be
    next to each other: each graph's edges keep their order. Also says, as
    read_edges does, whether weights seem to be there unread. `threads` is
    checked by the caller (see checked_threads)."""
    comment = _checked_options(delimiter, comment, threads)
    codes, nodes, columns, values, unread, keys, starts, graphs = _read(
        source, lambda file, tell, size: _native.read_edge_table(
            file, tell, size, delimiter, comment, list(by), bool(weight), threads, progress))
    m, count = len(codes), len(keys)
    lengths = np.diff(np.append(starts, m))
    if len(graphs) == count:  # a run a graph, in order of first appearance
        offsets = np.append(starts, m).astype(np.int64)
    else:
        # The runs of each graph together, in order.
        offsets = np.zeros(count + 1, dtype=np.int64)
        np.cumsum(np.bincount(graphs, weights=lengths, minlength=count).astype(np.int64), out=offsets[1:])
        if count <= 1 << 16:
            # A stable sort of 16-bit keys is numpy's radix sort: linear in
            # the edges, however short the runs.
            rows = np.argsort(np.repeat(graphs, lengths).astype(np.uint16), kind="stable")
        else:  # a stable sort of the runs, then of the edges run by run
            order = np.argsort(graphs, kind="stable")
            sizes = lengths[order]
            shift = starts[order] - (np.cumsum(sizes) - sizes)
            rows = np.repeat(shift, sizes) + np.arange(m, dtype=np.int64)
        codes = codes[rows]
        if values is not None:
            values = values[rows]
    table = EdgeTable(keys=[tuple(key.split("\0")) for key in keys], offsets=offsets, codes=codes,
                      nodes=_node_array(nodes), weights=values, columns=columns)
    return table, bool(unread)


def _read(source: str | os.PathLike[str], read: Callable[[Any, Any, int], _T]) -> _T:
    """What `read` gives for the source's file descriptor or stream of
    decompressed bytes, its position function and its size; its faults, and
    those of the file and the decompressor, as EdgeFileError."""
    name = _name(source)
    data_errors = _DATA_ERRORS
    with ExitStack() as stack:
        if source == "-":
            file, tell, size = _stdin_fd(), None, 0
        else:
            try:
                raw = stack.enter_context(open(source, "rb", buffering=0))
                info = os.fstat(raw.fileno())
            except OSError as error:
                raise EdgeFileError(f"{name}: cannot read: {error.strerror or error}") from None
            size = info.st_size if stat.S_ISREG(info.st_mode) else 0
            stream, more_errors = _decompressor(Path(name).suffix.lower(), raw, name, stack)
            data_errors += more_errors
            # A pipe or a FIFO has no position: progress then counts the
            # bytes decompressed.
            file, tell = (raw.fileno(), None) if stream is None else (stream, raw.tell if raw.seekable() else None)
        try:
            return read(file, tell, size)
        except _native.ReadError as error:
            where = ", " if str(error).startswith("line ") else ": "
            raise EdgeFileError(f"{name}{where}{error}", error.delimiters) from None
        except data_errors as error:
            raise EdgeFileError(f"{name}: cannot read: {_data_fault(error)}") from None
    raise AssertionError("unreachable")  # for the type checker: the block returns or raises


def _checked_options(delimiter: str | None, comment: str | None, threads: int) -> str:
    """The comment characters of a read, its delimiter checked."""
    if delimiter is not None and (not isinstance(delimiter, str) or len(delimiter) != 1):
        raise ValueError(f"delimiter must be one character, got {delimiter!r}")
    assert threads >= 1, "checked by the caller"
    return "#%" if comment is None else comment


def _node_array(nodes: NDArray[np.int64] | list[str]) -> NDArray[Any]:
    if isinstance(nodes, list):
        names = np.empty(len(nodes), dtype=object)
        names[:] = nodes
        return names
    return nodes


def _data_fault(error: BaseException) -> str:
    """A decompressor's fault in our words: its own, without control
    characters or a trailing period, or what the data was."""
    reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
    return printable(reason.rstrip(".")) or f"the compressed data is corrupt ({type(error).__name__})"


def printable(text: str) -> str:
    """`text` with its control characters escaped as repr escapes them, so
    that a message cannot move or clear the terminal that shows it."""
    if text.isprintable():
        return text
    return "".join(c if c.isprintable() or c == "\t" else repr(c)[1:-1] for c in text)


def _name(source: str | os.PathLike[str]) -> str:
    return "<stdin>" if source == "-" else printable(os.fsdecode(source))


def _stdin_fd() -> int:
    try:
        return sys.stdin.fileno()
    except (AttributeError, OSError, ValueError):  # None, closed, or not a file (replaced in tests)
        raise EdgeFileError("<stdin>: cannot read: standard input is not an open file") from None


# The first bytes of each compressed format the reader takes, by name ending.
_MAGIC = {
    ".gz": (b"\x1f\x8b", "gzip"),
    ".bz2": (b"BZh", "bzip2"),
    ".xz": (b"\xfd7zXZ\x00", "xz"),
    ".zst": (b"\x28\xb5\x2f\xfd", "zstd"),
    ".zip": (b"PK\x03\x04", "zip"),
}


# The methods of zip archives that zipfile reads; others (Deflate64, which
# Windows writes for large files, and the rest) it cannot.
_ZIP_METHODS = {zipfile.ZIP_STORED: "stored", zipfile.ZIP_DEFLATED: "Deflate", zipfile.ZIP_BZIP2: "bzip2",
                zipfile.ZIP_LZMA: "LZMA"}
_ZIP_OTHERS = {9: "Deflate64", 93: "Zstandard", 95: "xz", 98: "PPMd", 99: "AES encryption"}


def _decompressor(suffix: str, raw: io.FileIO, name: str,
                  stack: ExitStack) -> tuple[Any, tuple[type[Exception], ...]]:
    """The stream of decompressed bytes for a compressed file's name, else
    None; and the errors by which its decompressor says the data is bad."""
    if suffix not in _MAGIC and suffix != ".lzma":
        return None, ()
    # Looked at, not consumed: a pipe cannot give them again.
    buffered = stack.enter_context(io.BufferedReader(raw, 1 << 20))
    magic, kind = _MAGIC.get(suffix, (b"", ""))
    if not buffered.peek(len(magic)).startswith(magic):
        raise EdgeFileError(f"{name}: not {kind} data, though named {suffix}")
    errors: tuple[type[Exception], ...] = ()
    try:
        if suffix == ".gz":
            return stack.enter_context(gzip.GzipFile(fileobj=buffered, mode="rb")), ()
        if suffix == ".bz2":
            return stack.enter_context(bz2.BZ2File(buffered)), ()
        if suffix in (".xz", ".lzma"):
            return stack.enter_context(lzma.LZMAFile(buffered)), ()
        if suffix == ".zst":
            zstd = require("backports.zstd", extra="zstd", user="reading .zst files")
            errors = (zstd.ZstdError,)
            return stack.enter_context(zstd.ZstdFile(buffered)), errors
        if not raw.seekable():
            # Its table of contents is at its end.
            raise EdgeFileError(f"{name}: cannot read a zip archive from a pipe or a FIFO: pass its file, or "
                                "unzip -p it into one")
        archive = stack.enter_context(zipfile.ZipFile(buffered))
        members = [member for member in archive.infolist() if not member.is_dir()]
        if len(members) != 1:
            raise EdgeFileError(f"{name}: expected a zip archive of one file, it holds {len(members)}")
        member = members[0]
        if member.flag_bits & 0x1:
            raise EdgeFileError(f"{name}: the zip archive's file is encrypted (password-protected): extract it "
                                "first (unzip -p, with its password)")
        if member.compress_type not in _ZIP_METHODS:
            method = _ZIP_OTHERS.get(member.compress_type, f"method {member.compress_type}")
            raise EdgeFileError(f"{name}: the zip archive's file is compressed with {method}, which Python's zipfile "
                                "cannot read: extract it first (unzip -p, or 7z e)")
        return stack.enter_context(archive.open(member)), ()
    except _DATA_ERRORS + errors as error:
        raise EdgeFileError(f"{name}: cannot read: {_data_fault(error)}") from None
