"""mrvk EDGES [-o OUT] [options]: an edge-list file in, its communities out.

A thin shell over the package: mrvk's reader, the engine, and the writing of
the result. Every failure is one line on stderr and an exit status: 1 the run
failed (memory, a write), 2 the input or the command was wrong, 130 the run
was interrupted."""

import argparse
import importlib.metadata
import os
import shlex
import shutil
import signal
import sys
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from typing import NoReturn, TextIO

import numpy as np

from . import _engine
from ._edge_list import EdgeList
from ._output import ENDING_SIGNALS, FORMATS, Output, same_file, write_result
from ._reading import EdgeFileError, read_edge_list

INTERRUPTED = 128 + signal.SIGINT
MAX_ITER = 2**31 - 1  # the engine's sweep count is a signed 32-bit int

DESCRIPTION = """\
Finds the communities of the graph in an edge list and writes, for every
node in order of first appearance, its community (numbered from 0 in the
order of each one's first node), with the file's own node ids.

EDGES holds one edge a line, two node ids, further fields ignored: a file
(.gz, .bz2, .xz, .zst or .zip by its name), a pipe, or - for stdin. Its
format, whitespace- or tab-separated, CSV or Matrix Market, is chosen from
its first data line; '#' and '%' start comments; a first line of names over
integer ids is a header, skipped with a warning.

On stderr, a line per stage (read, build, cluster, write) with its time; on
a terminal, a progress line while a stage runs. --quiet silences both.
Exit status: 0 done, 1 the run failed (memory, a write), 2 bad input or
usage, 130 interrupted.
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


class Stopped(BaseException):
    """A signal that ends the run (SIGTERM, SIGHUP), raised where the run is,
    so that it unwinds as it does for Ctrl-C."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def stop(signum: int, frame: object) -> None:
    raise Stopped(signum)


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, like every other failure; --help has the usage.
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def whole_number(low: int, high: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"expected a whole number in [{low}, {high}], got {value}")
        return value

    return parse


def delimiter(text: str) -> str:
    # A tab is awkward to type in a shell; the two characters \t stand for it.
    character = "\t" if text == "\\t" else text
    if len(character) != 1:
        raise argparse.ArgumentTypeError(f"expected one character (\\t for a tab), got {text!r}")
    return character


def parser(prog: str) -> Parser:
    try:
        version = importlib.metadata.version("mrvk-core")
    except importlib.metadata.PackageNotFoundError:
        version = "(not installed)"
    parser = Parser(prog=prog, description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("edges", metavar="EDGES", help="the edge-list file; - reads stdin")
    parser.add_argument("-o", "--output", default="-", metavar="OUT",
                        help="where to write the result (default -: stdout); an existing file is replaced only "
                             "when the run succeeds, and never the input")
    parser.add_argument("--format", choices=FORMATS, default="csv", help=FORMAT_HELP)
    parser.add_argument("--max-iter", type=whole_number(0, MAX_ITER), default=50, metavar="N",
                        help="at most N propagation sweeps (default: 50; 0 gives the seed communities)")
    parser.add_argument("--threads", type=whole_number(1, 2**31 - 1), metavar="N",
                        help="threads for reading and clustering (default: the cores this process may use)")
    parser.add_argument("--delimiter", type=delimiter, metavar="CHAR",
                        help=r"the column separator (\t for a tab), instead of the one the file's lines show")
    parser.add_argument("--comment", metavar="CHARS", help="the characters that start a comment (default: # and %%)")
    parser.add_argument("--header", action=argparse.BooleanOptionalAction,
                        help="whether the first line holds column names (default: when its ids are not numbers "
                             "while the rest are)")
    parser.add_argument("--quiet", action="store_true", help="nothing on stderr but errors")
    parser.add_argument("--version", action="version", version=f"%(prog)s {version}")
    return parser


class Stage:
    """A stage of the run: its name, start, facts for its line, and the
    latest progress reported by what it runs."""

    def __init__(self, report: "Report", name: str) -> None:
        self.report = report
        self.name = name
        self.start = time.perf_counter()
        self.facts: list[str] = []
        self.state: tuple[str, int, int] | None = None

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
        self.live = not quiet and self.stream is not None and self.stream.isatty()
        self._lock = threading.Lock()

    def line(self, text: str) -> None:
        """A line of its own, over the progress line when one is shown."""
        if self.stream is None:
            return
        with self._lock:
            self.stream.write(("\r\x1b[K" if self.live else "") + text + "\n")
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
            text = f"{stage.name:<8}{time.perf_counter() - stage.start:6.1f} s  {describe(stage.state)}".rstrip()
            with self._lock:
                if stop.is_set():
                    self.stream.write("\r\x1b[K")
                    return
                self.stream.write("\r" + text[: shutil.get_terminal_size().columns - 1] + "\x1b[K")
                self.stream.flush()
            stop.wait(self.TICK_S)


def describe(state: tuple[str, int, int] | None) -> str:
    if state is None:
        return ""
    phase, done, total = state
    if phase == "reading":
        read = f"{done / 1e6:,.0f} MB"
        return f"{read} of {total / 1e6:,.0f} MB ({done / total:.0%})" if total > 0 else read
    what = phase.replace("_", " ")
    if total <= 1:  # a phase that reports only its start
        return what
    if phase == "propagation":
        return f"sweep {done} of at most {total}"
    return f"{what} {done / total:.0%}"


def on_terminal(stream: TextIO | None) -> bool:
    return stream is not None and stream.isatty()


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


def memory_needed(nodes: int, edges: int) -> str:
    # The peak of a whole run, measured from 10^6 to 10^7 edges: the
    # engine's while it builds the graph, with the edges, the ids and the
    # result held beside it.
    need = 72 * edges + 56 * nodes
    size = f"{need / 2**30:.1f} GiB" if need >= 2**30 else f"{need / 2**20:.1f} MiB" if need >= 2**20 else f"{need:,} bytes"
    return f"a graph of {edges:,} edges and {nodes:,} nodes needs about {size}"


def main(argv: Sequence[str] | None = None, prog: str = "python -m mrvk") -> int:
    """Runs the command line; returns the exit status."""
    try:
        args = parser(prog).parse_args(argv)
    except SystemExit as stop:  # usage errors, --help, --version
        return stop.code if isinstance(stop.code, int) else 2
    report = Report(prog, args.quiet)
    try:
        run_stages(args, report)
    except Failure as failure:
        if failure.message is not None:
            report.error(failure.message)
        return failure.status
    except KeyboardInterrupt:
        report.error("interrupted")
        return INTERRUPTED
    except Stopped as stopped:
        report.error(f"stopped by {signal.Signals(stopped.signum).name}")
        return 128 + stopped.signum
    except Exception as error:  # a fault of mrvk's own: still one line
        report.error(f"internal error: {type(error).__name__}: {error}")
        return 1
    return 0


def run_stages(args: argparse.Namespace, report: Report) -> None:
    if args.output != "-" and same_file(args.edges, args.output):
        source = "stdin" if args.edges == "-" else args.edges
        raise Failure(2, f"{args.output} is the input ({source}): write the result elsewhere")
    try:
        with Output(args.output) as output:
            produce(args, report, output)
    except OSError as error:  # every other one is caught where it happens
        raise write_failure(args.output, error) from None


def produce(args: argparse.Namespace, report: Report, output: Output) -> None:
    """Reads, clusters and writes, each a stage."""
    # A progress line would mix with what is typed in or written out on the
    # same terminal.
    with report.stage("read", shown=not (args.edges == "-" and on_terminal(sys.stdin))) as stage:
        try:
            edges = read_edge_list(args.edges, delimiter=args.delimiter, comment=args.comment,
                                   header=args.header, threads=args.threads,
                                   progress=None if args.quiet else stage.progress)
        except EdgeFileError as error:
            # The reader's advice, in the command line's words.
            raise Failure(2, error.advised(lambda value: f"--delimiter {shlex.quote(value)}")) from None
        except OSError as error:
            raise Failure(2, f"{args.edges}: cannot read: {error.strerror or error}") from None
        except ImportError as error:  # a missing extra: not the file's fault
            raise Failure(1, str(error)) from None
        except MemoryError:
            raise Failure(1, f"not enough memory to read {args.edges}") from None
        n, m = len(edges.nodes), len(edges.codes)
        stage.facts += [args.edges, f"{m} edges", f"{n} nodes"]
    if edges.header is not None:
        report.warning(f"the first line, {edges.header!r}, was read as a header and skipped (--no-header reads "
                       "it as an edge)")
    if args.header is None and edges.header is None and (first := lone_first_edge(edges)) is not None:
        report.warning(f"the first edge, {first}, joins two ids found nowhere else in the file: if its line is "
                       "a header, pass --header")
    if loops := _engine.self_loop_count(edges.codes):
        report.warning(_engine.self_loop_message(loops))
    with report.stage("build") as stage:

        def progress(phase: str, done: int, total: int) -> None:
            if phase != "construction" and stage.name == "build":
                stage.next("cluster")
            stage.progress(phase, done, total)

        try:
            labels = _engine.run(n, edges.codes, args.max_iter, args.threads, warn_self_loops=False,
                                 progress=None if args.quiet else progress)
        except MemoryError as error:
            detail = f" ({error})" if str(error) else ""
            raise Failure(1, f"not enough memory: {memory_needed(n, m)}{detail}") from None
        stage.facts.append(f"{int(labels.max(initial=-1)) + 1} communities")
    with report.stage("write", shown=not (args.output == "-" and on_terminal(sys.stdout))) as stage:
        try:
            write_result(edges.nodes, labels, args.format, output.file)
            output.commit()
        except OSError as error:
            raise write_failure(args.output, error) from None
        except MemoryError:
            raise Failure(1, "not enough memory to write the result") from None
        stage.facts.append("stdout" if args.output == "-" else args.output)


def write_failure(name: str, error: OSError) -> Failure:
    if name == "-":
        # stdout goes to devnull so that the interpreter's own flush at exit
        # does not fail on it again.
        if sys.stdout is not None:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        if isinstance(error, BrokenPipeError):
            # The reader stopped early (`| head`): end quietly, as filters do.
            return Failure(1, None)
        return Failure(1, f"cannot write to stdout: {error.strerror or error}")
    return Failure(1, f"{name}: cannot write: {error.strerror or error}")


def run(prog: str = "mrvk") -> NoReturn:
    """The `mrvk` command, and `python -m mrvk`."""
    for signum in ENDING_SIGNALS[1:]:
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, stop)
    status = main(prog=prog)
    if status - 128 in ENDING_SIGNALS:
        # Ending by the signal itself, rather than by exit(128 + signal),
        # tells the shell that runs a script of such commands to stop the
        # script too.
        signal.signal(status - 128, signal.SIG_DFL)
        os.kill(os.getpid(), status - 128)
    sys.exit(status)
