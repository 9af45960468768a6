"""mrvk EDGES [-o OUT] [options]: an edge-list file in, its communities out.

A thin shell over the package: mrvk's reader, the engine, and the writing of
the result. Every failure is one line on stderr and an exit status: 1 the run
failed (memory, a write), 2 the input or the command was wrong, 130 the run
was interrupted."""

import argparse
import errno
import os
import shlex
import shutil
import signal
import sys
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from typing import Any, NoReturn, TextIO

import numpy as np

from . import _engine, _native
from ._edge_list import EdgeList
from ._output import FORMATS, Output, output_problem, same_file, write_result
from ._reading import EdgeFileError, printable, read_edge_table, read_edges
from ._signals import ending_status, hold_signals, interrupt_message
from ._warnings import self_loop_message, weights_ignored_message

# A reader of stdout that stopped early: the run ends by SIGPIPE, quietly.
PIPE_CLOSED = 128 + signal.SIGPIPE

DESCRIPTION = """\
Finds the communities of the graph in an edge list and writes, for every
node in order of first appearance, its community (numbered from 0 in the
order of each one's first node), with the file's own node ids.

EDGES holds one edge a line, two node ids, further fields ignored (with
--weights, the third is the edge's weight): a file (.gz, .bz2, .xz, .zst or
.zip by its name), a pipe, or - for stdin. Its format, whitespace- or
tab-separated, CSV or Matrix Market, is chosen from its first data line;
'#' and '%' start comments; a first line of names over integer ids is a
header, skipped with a warning.

On stderr, a line per stage (read, build, cluster, write) with its time; on
a terminal, a progress line while a stage runs. --quiet silences both.
Exit status: 0 done, 1 the run failed (memory, a write), 2 bad input or
usage, 130 interrupted; a reader of stdout that stops early ends the run by
SIGPIPE, without a word.
"""

FORMAT_HELP = """\
csv (default): a node,community header, then a row a node; tsv: the same
with tabs; communities: a line a community, its node ids tab-separated,
the largest community first"""


class Failure(Exception):
    """Ends the run with `status`, and `message` on stderr unless it is None."""

    def __init__(self, status: int, message: str | None) -> None:
        super().__init__(message)
        self.status = status
        self.message = message


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, like every other failure; --help has the usage.
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def whole_number(check: Callable[[int], int]) -> Callable[[str], int]:
    """An option's whole number, as the package's check of the same argument
    gives it back."""

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
        try:
            return check(value)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error)) from None

    return parse


def delimiter(text: str) -> str:
    # A tab is awkward to type in a shell; the two characters \t stand for it.
    character = "\t" if text == "\\t" else text
    if len(character) != 1 or not character.isascii():
        raise argparse.ArgumentTypeError(f"expected one ASCII character (\\t for a tab), got {text!r}")
    if character in '"\r\n\0':
        raise argparse.ArgumentTypeError(f"{character!r} cannot separate columns: it quotes or ends a field")
    return character


def comment(text: str) -> str:
    if not text.isascii() or any(c in text for c in '" \t\r\n\0'):
        raise argparse.ArgumentTypeError(f"expected ASCII characters other than blanks, line breaks and quotes, got "
                                         f"{text!r}")
    return text


class Version(argparse.Action):
    """--version, which looks the version up only when asked."""

    def __init__(self, option_strings: list[str], dest: str, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, help="show the version and exit")

    def __call__(self, parser: argparse.ArgumentParser, *args: object) -> NoReturn:
        import importlib.metadata

        try:
            version = importlib.metadata.version("mrvk-core")
        except importlib.metadata.PackageNotFoundError:
            version = "(not installed)"
        print(parser.prog, version)
        parser.exit()


def parser(prog: str) -> Parser:
    parser = Parser(prog=prog, description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("edges", metavar="EDGES", help="the edge-list file; - reads stdin")
    parser.add_argument("-o", "--output", default="-", metavar="OUT",
                        help="where to write the result (default -: stdout); an existing file is replaced only "
                             "when the run succeeds, and never the input")
    parser.add_argument("--format", choices=FORMATS, default="csv", help=FORMAT_HELP)
    parser.add_argument("--max-iter", type=whole_number(_engine.checked_max_iter), default=50, metavar="N",
                        help="at most N propagation sweeps (default: 50; 0 gives the seed communities)")
    parser.add_argument("--threads", type=whole_number(_engine.checked_threads), metavar="N",
                        help="threads for reading and clustering (default, and at most: the cores this process may "
                             "use)")
    parser.add_argument("--delimiter", type=delimiter, metavar="CHAR",
                        help=r"the column separator (\t for a tab), instead of the one the file's lines show")
    parser.add_argument("--comment", type=comment, metavar="CHARS",
                        help="the characters that start a comment (default: # and %%; '' for none)")
    parser.add_argument("--header", action=argparse.BooleanOptionalAction,
                        help="whether the first line holds column names (default: when its ids are not numbers "
                             "while the rest are)")
    parser.add_argument("--weights", action="store_true",
                        help="the third column of every line is the edge's weight, a number greater than 0 (a "
                             "Matrix Market file's values; with --by, the column after the ends); repeated edges add "
                             "their weights")
    parser.add_argument("--merge", action="store_true",
                        help="merge the engine's communities, fragments of larger ones on sparse or strongly mixed "
                             "graphs, where the edges between them say they belong together")
    parser.add_argument("--by", metavar="COLUMN", type=key_columns,
                        help="EDGES is a table of many graphs whose first line names its columns: COLUMN (or "
                             "COLUMNS, comma-separated) holds each line's graph key, as written; the first two other "
                             "columns are the edge's ends (with --weights, the next one its weight); every graph is "
                             "clustered alone, as the same lines would be in a file of their own, and the result has "
                             "a COLUMN,node,community row a node, graph after graph")
    parser.add_argument("--quiet", action="store_true", help="nothing on stderr but errors")
    parser.add_argument("--version", action=Version)
    return parser


def arguments(parser: Parser, argv: Sequence[str] | None) -> argparse.Namespace:
    """The parsed command line, with the checks that take two options."""
    args = parser.parse_args(argv)
    if args.delimiter is not None and args.delimiter in ("#%" if args.comment is None else args.comment):
        parser.error(f"argument --delimiter: {args.delimiter!r} also starts a comment: pass --comment without it")
    if args.by is not None and args.header is False:
        parser.error("argument --no-header: with --by the first line names the columns")
    return args


def key_columns(text: str) -> list[str]:
    """--by's column names: one, or several separated by commas."""
    names = text.split(",")
    if any(not name.strip() for name in names):
        raise argparse.ArgumentTypeError(f"expected column names separated by commas, got {text!r}")
    if len(set(names)) != len(names):
        raise argparse.ArgumentTypeError(f"a column is named twice in {text!r}")
    if len(names) > 16:
        raise argparse.ArgumentTypeError(f"expected at most 16 columns, got {len(names)}")
    if any(not name.isprintable() for name in names):
        raise argparse.ArgumentTypeError(f"expected column names without control characters, got {text!r}")
    return names


class Stage:
    """A stage of the run: its name, start, facts for its line, and the
    latest progress reported by what it runs, with what its numbers need
    to be read (the node count and --max-iter of a clustering)."""

    def __init__(self, report: "Report", name: str) -> None:
        self.report = report
        self.name = name
        self.start = time.perf_counter()
        self.facts: list[str] = []
        self.state: tuple[str, int, int] | None = None
        self.nodes = self.max_iter = 0

    def progress(self, phase: str, done: int, total: int) -> None:
        # Called often from the reader and the engine: only kept here; the
        # progress line shows it a few times a second.
        self.state = (phase, done, total)

    def line(self) -> str:
        return f"{self.name:<8}{time.perf_counter() - self.start:8.3f} s  {', '.join(self.facts)}".rstrip()

    def next(self, name: str) -> None:
        """Ends this stage's line and goes on under another name."""
        if not self.report.quiet:
            self.report.line(self.line())
        self.name, self.start, self.facts, self.state = name, time.perf_counter(), [], None


class Report:
    """Everything the run says on stderr."""

    TICK_S = 0.25

    def __init__(self, prog: str, quiet: bool) -> None:
        self.prog = prog
        self.quiet = quiet
        self.stream = sys.stderr  # None when stderr was closed
        self.live = not quiet and on_terminal(self.stream)
        self._lock = threading.Lock()

    def line(self, text: str) -> None:
        """A line of its own, over the progress line when one is shown."""
        if self.stream is None:
            return
        with self._lock:
            # Whatever it quotes (a file's name or text) cannot drive the terminal.
            self.stream.write(("\r\x1b[K" if self.live else "") + printable(text) + "\n")
            self.stream.flush()

    def error(self, message: str) -> None:
        self.line(f"{self.prog}: error: {message}")

    def warning(self, message: str) -> None:
        if not self.quiet:
            self.line(f"{self.prog}: warning: {message}")

    @contextmanager
    def stage(self, name: str, shown: bool = True) -> Iterator[Stage]:
        """A stage whose line ends it; on a terminal a progress line shows
        while it runs, unless not `shown`."""
        stage = Stage(self, name)
        stop = threading.Event()
        ticker = threading.Thread(target=self._tick, args=(stage, stop), daemon=True)
        live = self.live and shown
        if live:
            ticker.start()
        try:
            yield stage
        finally:
            stop.set()
            if live:
                ticker.join()
        if not self.quiet:
            self.line(stage.line())

    def _tick(self, stage: Stage, stop: threading.Event) -> None:
        assert self.stream is not None
        while True:
            state = describe(stage.state, stage.nodes, stage.max_iter)
            text = f"{stage.name:<8}{time.perf_counter() - stage.start:6.1f} s  {state}".rstrip()
            with self._lock:
                if stop.is_set():
                    self.stream.write("\r\x1b[K")
                    return
                self.stream.write("\r" + text[: shutil.get_terminal_size().columns - 1] + "\x1b[K")
                self.stream.flush()
            stop.wait(self.TICK_S)


def describe(state: tuple[str, int, int] | None, nodes: int = 0, max_iter: int = 0) -> str:
    """The progress line's words for the latest report of the reader or the
    engine, in a clustering of `nodes` nodes and at most `max_iter` sweeps."""
    if state is None:
        return ""
    phase, done, total = state
    if phase == "reading":
        read = f"{done / 1e6:,.0f} MB"
        return f"{read} of {total / 1e6:,.0f} MB ({done / total:.0%})" if total > 0 else read
    if phase == "propagation" and nodes > 0 and total == nodes * max_iter:
        # A sweep's report: `done` counts the visits of every sweep so far.
        sweep = (done - 1) // nodes + 1
        return f"sweep {sweep:,} of at most {max_iter:,}, {done - (sweep - 1) * nodes:,} of {nodes:,} nodes"
    what = phase.replace("_", " ")
    if phase == "construction" and total > 1:  # of the whole construction: it never goes back
        return f"{what} {done / total:.0%}"
    return what  # the work around the sweeps, in steps that tell a user nothing


def counted(count: int, one: str, many: str) -> str:
    return f"{count} {one if count == 1 else many}"


def on_terminal(stream: TextIO | None) -> bool:
    return stream is not None and stream.isatty()


def source_name(name: str) -> str:
    return "<stdin>" if name == "-" else name


def lone_edge(edges: EdgeList) -> str:
    a, b = edges.codes[0]
    return f"({edges.nodes[a]!r}, {edges.nodes[b]!r})"


def lone_first_edge(edges: EdgeList) -> str | None:
    """The first edge, as its ids, when both are names that occur in no other
    edge: the look of a header line (`source,target`) that names could not
    tell apart from an edge."""
    codes = edges.codes
    if edges.nodes.dtype != object or len(codes) < 2 or codes[0, 0] == codes[0, 1]:
        return None
    if np.count_nonzero(codes == codes[0, 0]) > 1 or np.count_nonzero(codes == codes[0, 1]) > 1:
        return None
    return f"({edges.nodes[codes[0, 0]]}, {edges.nodes[codes[0, 1]]})"


def memory_needed(nodes: int, edges: int, weighted: bool = False) -> str:
    # The peak of a whole run, measured from 10^6 to 10^7 edges: the
    # engine's while it builds the graph, with the edges, the ids and the
    # result held beside it; weights add a double an edge.
    need = (80 if weighted else 72) * edges + 56 * nodes
    size = f"{need / 2**30:.1f} GiB" if need >= 2**30 else f"{need / 2**20:.1f} MiB" if need >= 2**20 else f"{need:,} bytes"
    return f"a graph of {edges:,} edges and {nodes:,} nodes needs about {size}"


def main(argv: Sequence[str] | None = None, prog: str = "python -m mrvk",
         on_end: Callable[[], object] | None = None) -> int:
    """Runs the command line; returns the exit status. `on_end` is called
    first thing when the run fails or is interrupted."""
    try:
        try:
            args = arguments(parser(prog), argv)
        finally:  # what --help and --version printed
            if sys.stdout is not None:
                sys.stdout.flush()
    except SystemExit as stop:  # usage errors, --help, --version
        return stop.code if isinstance(stop.code, int) else 2
    except OSError as error:  # --help or --version on a stdout that fails
        failure = write_failure("-", error)
        # The interpreter flushes stdout again at exit: into the void.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        if failure.message is not None:
            Report(prog, quiet=False).error(failure.message)
        return failure.status
    report = Report(prog, args.quiet)
    try:
        run_stages(args, report)
    except BaseException as error:
        if on_end is not None:
            on_end()
        status = ending_status(error)
        if status is not None:
            report.error(interrupt_message(status))
            return status
        if isinstance(error, Failure):
            if error.message is not None:
                report.error(error.message)
            return error.status
        if isinstance(error, Exception):  # a fault of mrvk's own: still one line
            report.error(f"internal error: {type(error).__name__}: {error}")
            return 1
        raise
    return 0


def run_stages(args: argparse.Namespace, report: Report) -> None:
    if (problem := output_problem(args.output)) is not None:
        raise Failure(2, problem)
    if args.output != "-" and same_file(args.edges, args.output):
        source = "stdin" if args.edges == "-" else args.edges
        raise Failure(2, f"{args.output} is the input ({source}): write the result elsewhere")
    if args.threads is None:  # else checked as the option was read
        args.threads = _engine.checked_threads(None)
    try:
        with Output(args.output) as output:
            (produce if args.by is None else produce_groups)(args, report, output)
    except OSError as error:  # every other one is caught where it happens
        raise write_failure(args.output, error) from None


def reader_options(args: argparse.Namespace) -> dict[str, Any]:
    """The keyword arguments of read_edge_list that options give."""
    return dict(delimiter=args.delimiter, comment=args.comment, header=args.header, weight=args.weights,
                threads=args.threads)


@contextmanager
def read_failures(name: str) -> Iterator[None]:
    """The failures of reading `name`, each as the run's Failure."""
    try:
        yield
    except EdgeFileError as error:
        # The reader's advice, in the command line's words.
        raise Failure(2, error.advised(lambda value: f"--delimiter {shlex.quote(value)}")) from None
    except OSError as error:
        raise Failure(2, f"{name}: cannot read: {error.strerror or error}") from None
    except ImportError as error:  # a missing extra: not the file's fault
        raise Failure(1, str(error)) from None
    except MemoryError:
        raise Failure(1, f"not enough memory to read {name}") from None


def produce(args: argparse.Namespace, report: Report, output: Output) -> None:
    """Reads, clusters and writes, each a stage."""
    # A progress line would mix with what is typed in or written out on the
    # same terminal.
    with report.stage("read", shown=not (args.edges == "-" and on_terminal(sys.stdin))) as stage:
        with read_failures(args.edges):
            edges, unread_weights = read_edges(args.edges, **reader_options(args),
                                               progress=None if args.quiet else stage.progress)
        n, m = len(edges.nodes), len(edges.codes)
        stage.facts += ["stdin" if args.edges == "-" else args.edges, counted(m, "edge", "edges"),
                        counted(n, "node", "nodes")] + (["weighted"] if args.weights else [])
    if args.header is None and edges.header is None and m == 1 and edges.nodes.dtype == object:
        # Column names alone look like an edge of two names.
        raise Failure(2, f"{source_name(args.edges)}: its one edge, {lone_edge(edges)}, may be a header naming the "
                         "columns: pass --header if it is (no edges), --no-header if it is an edge")
    if m == 0:
        report.warning(f"{source_name(args.edges)} holds no edges: the result is empty")
    if unread_weights:
        report.warning(weights_ignored_message("the third column", "--weights"))
    if edges.header is not None:
        report.warning(f"the first line, {edges.header!r}, was read as a header and skipped (--no-header reads "
                       "it as an edge)")
    if args.header is None and edges.header is None and (first := lone_first_edge(edges)) is not None:
        report.warning(f"the first edge, {first}, joins two ids found nowhere else in the file: if its line is "
                       "a header, pass --header")
    if loops := _engine.self_loop_count(edges.codes):
        report.warning(self_loop_message(loops))
    with report.stage("build") as stage:
        stage.nodes, stage.max_iter = n, args.max_iter

        def progress(phase: str, done: int, total: int) -> None:
            if phase != "construction" and stage.name == "build":
                stage.next("cluster")
            stage.progress(phase, done, total)

        try:
            labels = _engine.run(n, edges.codes, args.max_iter, args.threads, warn_self_loops=False,
                                 progress=None if args.quiet else progress, weights=edges.weights,
                                 merge=args.merge)
        except MemoryError as error:
            detail = f" ({error})" if str(error) else ""
            raise Failure(1, f"not enough memory: {memory_needed(n, m, args.weights)}{detail}") from None
        stage.facts.append(counted(int(labels.max(initial=-1)) + 1, "community", "communities"))
    with report.stage("write", shown=not (args.output == "-" and on_terminal(sys.stdout))) as stage:
        try:
            write_result(edges.nodes, labels, args.format, output.file)
            output.commit()
        except OSError as error:
            raise write_failure(args.output, error) from None
        except MemoryError:
            raise Failure(1, "not enough memory to write the result") from None
        stage.facts.append("stdout" if args.output == "-" else args.output)


def produce_groups(args: argparse.Namespace, report: Report, output: Output) -> None:
    """--by: reads a table of many graphs with the reader of one, clusters
    them in one batch and writes a row a node, each a stage."""
    if args.format == "communities":
        raise Failure(2, "--by writes csv or tsv, not --format communities")
    with report.stage("read", shown=not (args.edges == "-" and on_terminal(sys.stdin))) as stage:
        with read_failures(args.edges):
            table, unread_weights = read_edge_table(
                args.edges, args.by, delimiter=args.delimiter, comment=args.comment, weight=args.weights,
                threads=args.threads, progress=None if args.quiet else stage.progress)
        m, count = len(table.codes), len(table.keys)
        stage.facts += ["stdin" if args.edges == "-" else args.edges, counted(m, "edge", "edges"),
                        counted(count, "graph", "graphs")]
        if args.weights and table.columns:  # none without a header line
            stage.facts.append(f"weighted ({table.columns[2]!r})")
    if unread_weights:
        report.warning(weights_ignored_message("the column after the ends", "--weights"))
    if m == 0:
        report.warning(f"{source_name(args.edges)} holds no edges: the result is empty")
    if loops := _engine.self_loop_count(table.codes):
        report.warning(self_loop_message(loops))
    with report.stage("cluster") as stage:
        try:
            codes, node_counts, first_nodes = _native.factorize_batch(
                np.ascontiguousarray(table.codes[:, 0]), np.ascontiguousarray(table.codes[:, 1]), table.offsets,
                threads=args.threads)
            keys = [key[0] if len(key) == 1 else key for key in table.keys]
            labels = _native.cluster_batch(codes, table.offsets, node_counts, args.max_iter, args.threads,
                                           None if args.quiet else stage.progress, keys=keys, weights=table.weights,
                                           merge=args.merge)
        except MemoryError as error:
            raise Failure(1, f"not enough memory: {error}") from None
        nodes = table.nodes[first_nodes]
        stage.facts.append(f"{counted(count, 'graph', 'graphs')}, {counted(len(nodes), 'node', 'nodes')}")
    with report.stage("write", shown=not (args.output == "-" and on_terminal(sys.stdout))) as stage:
        separator = "," if args.format == "csv" else "\t"
        header = [*args.by, "node", "community"]
        leads = np.empty(count, dtype=object)
        leads[:] = ["".join(csv_field(part, separator) + separator for part in key) for key in table.keys]
        prefixes = np.repeat(leads, node_counts)
        try:
            output.file.write((separator.join(csv_field(name, separator) for name in header) + "\n").encode())
            for start in range(0, len(nodes), 1 << 20):
                output.file.write(_native.format_rows(nodes, labels, separator, start, min(start + (1 << 20), len(nodes)),
                                                      prefixes))
            output.commit()
        except OSError as error:
            raise write_failure(args.output, error) from None
        except MemoryError:
            raise Failure(1, "not enough memory to write the result") from None
        stage.facts.append("stdout" if args.output == "-" else args.output)


def csv_field(text: str, separator: str) -> str:
    """A field as the csv module writes it: quoted when it holds the
    separator, a quote or a line break."""
    if any(c in text for c in (separator, '"', "\n", "\r")):
        return '"' + text.replace('"', '""') + '"'
    return text


def write_failure(name: str, error: OSError) -> Failure:
    if error.errno == errno.EPIPE:
        # The reader stopped early (`| head`): end quietly, as filters do.
        return Failure(PIPE_CLOSED, None)
    if name == "-":
        return Failure(1, f"cannot write to stdout: {error.strerror or error}")
    return Failure(1, f"{name}: cannot write: {error.strerror or error}")
