"""python -m mrvk and the mrvk command: an edge-list file in, its communities
out in one of three formats; a file replaced only by a whole result and
never the input; every failure one line on stderr and an exit status."""

import csv
import errno
import importlib.metadata
import io
import os
import pty
import re
import resource
import select
import shlex
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import mrvk
from _mrvk_core import MRVK_Core
from mrvk import _command_line, _engine, _output
from mrvk._command_line import describe, main
from mrvk._output import write_result
from support import EDGE_LIST, EDGE_LIST_EDGES, EDGE_LIST_NODES, run_python

MRVK = [sys.executable, "-m", "mrvk"]
OLD_OUTPUT = b"node,community\nthe previous result,0\n"


def reference_text(nodes, labels, form):
    """The formats as the csv module writes them, row by row."""
    out = io.StringIO()
    writer = csv.writer(out, delimiter="," if form == "csv" else "\t", lineterminator="\n")
    if form == "communities":
        members = [[] for _ in range(max(labels, default=-1) + 1)]
        for node, label in zip(nodes, labels, strict=True):
            members[label].append(node)
        writer.writerows(sorted(members, key=len, reverse=True))  # sorted() is stable: ties by number
    else:
        writer.writerows([("node", "community"), *zip(nodes, labels, strict=True)])
    return out.getvalue()


def expected(form="csv", max_iter=50):
    result = MRVK_Core(len(EDGE_LIST_NODES), EDGE_LIST_EDGES).fit_predict(max_iter)
    return reference_text(EDGE_LIST_NODES, [result[i] for i in range(len(EDGE_LIST_NODES))], form)


def one_error_line(stderr, prog="python -m mrvk"):
    """The message of stderr's one line, which must be an error line."""
    lines = stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"{prog}: error: "), stderr
    return lines[0].removeprefix(f"{prog}: error: ")


def leftovers(folder):
    return sorted(path.name for path in folder.iterdir() if path.name.endswith(".partial"))


@pytest.fixture
def graph(tmp_path):
    path = tmp_path / "graph.txt"
    path.write_text(EDGE_LIST)
    return path


@pytest.fixture
def big_graph(tmp_path):
    """Enough nodes that every stage takes a while and the result far
    exceeds a pipe's buffer."""
    rng = np.random.default_rng(7)
    ends = rng.integers(0, 200_000, (600_000, 2))
    ends[:, 1] = (ends[:, 0] + 1 + ends[:, 1] % 199_999) % 200_000  # no self-loops: no warning line
    path = tmp_path / "big.txt"
    path.write_text("".join(f"n{u} n{v}\n" for u, v in ends.tolist()))
    return path


@pytest.fixture
def big_numbers(big_graph):
    """big_graph with integer ids, whose result is written in a few large
    writes: a short one shows."""
    path = big_graph.with_name("big-numbers.txt")
    path.write_text(big_graph.read_text().replace("n", ""))
    return path


@pytest.fixture
def weighted_graph(tmp_path):
    """Four groups of names, as many edges between them as within, those
    within weighing far more: the weights decide the communities. The file,
    its edges as pairs of ids and the weights as written."""
    rng = np.random.default_rng(9)
    u, v = rng.integers(0, 200, (2, 3000))
    u, v = u[u != v], v[u != v]
    within = u // 50 == v // 50
    weights = [repr(w) for w in np.where(within, rng.uniform(2, 9, len(u)), rng.uniform(0.05, 0.3, len(u))).tolist()]
    pairs = [(f"n{a}", f"n{b}") for a, b in zip(u.tolist(), v.tolist())]
    path = tmp_path / "weighted.csv"
    path.write_text("source,target,weight\n" + "".join(f"{a},{b},{w}\n" for (a, b), w in zip(pairs, weights)))
    return path, pairs, weights


def test_weights_give_the_communities_the_package_finds_with_them(weighted_graph):
    path, pairs, weights = weighted_graph
    number = {}
    codes = np.array([[number.setdefault(node, len(number)) for node in pair] for pair in pairs])
    labels = mrvk.labels(codes, n=len(number), weight=[float(w) for w in weights], threads=2)
    weighted = subprocess.run([*MRVK, str(path), "--weights", "--threads", "2"], capture_output=True, text=True,
                              check=True)
    assert weighted.stdout == reference_text(list(number), labels.tolist(), "csv")
    assert "does not use" not in weighted.stderr
    # Unasked, the weights are named on stderr, in the package's words, and
    # the result is another one.
    plain = subprocess.run([*MRVK, str(path)], capture_output=True, text=True, check=True)
    assert plain.stdout != weighted.stdout
    assert ("python -m mrvk: warning: mrvk does not use the third column as weights unless asked to: every edge "
            "counts once, scored by the overlap of its ends' neighbourhoods. Pass --weights to use them") in plain.stderr


@pytest.mark.parametrize("form", ["csv", "tsv", "communities"])
@pytest.mark.parametrize("max_iter", [50, 0])
def test_writes_each_format_with_the_files_own_ids(graph, tmp_path, capsys, form, max_iter):
    out = tmp_path / "result"
    assert main([str(graph), "-o", str(out), "--format", form, "--max-iter", str(max_iter)]) == 0
    assert out.read_text() == expected(form, max_iter)
    communities = len(expected("communities", max_iter).splitlines())
    stages = [re.sub(r" +\d+\.\d{3} s(  |$)", " | ", line).rstrip() for line in capsys.readouterr().err.splitlines()]
    assert stages == [
        f"read | {graph}, 10 edges, 8 nodes",
        "python -m mrvk: warning: 1 self-loop among the edges: a node with a self-loop nearly always keeps "
        "its own label and ends in a community of its own",
        "build |",
        f"cluster | {communities} communities",
        f"write | {out}",
    ]


def test_stage_lines_count_one_in_the_singular(tmp_path, capsys):
    path = tmp_path / "one.txt"
    path.write_text("1 2\n")
    assert main([str(path), "-o", str(tmp_path / "out.csv")]) == 0
    stages = [re.sub(r" +\d+\.\d{3} s(  |$)", " | ", line).rstrip() for line in capsys.readouterr().err.splitlines()]
    assert stages[0] == f"read | {path}, 1 edge, 2 nodes" and stages[2] == "cluster | 1 community"


@pytest.mark.parametrize("route", ["file", "stdin", "pipe"])
def test_integer_ids_stay_integers_from_a_file_stdin_or_a_pipe_and_a_header_is_named(tmp_path, route):
    path = tmp_path / "graph.tsv"
    path.write_text("# a collection's own header\nsource\ttarget\n10\t-20\n-20\t30\n30\t10\n30\t40\n40\t50\n"
                    "50\t60\n60\t40\n")
    command = {"file": f"{' '.join(MRVK)} {path}", "stdin": f"{' '.join(MRVK)} - < {path}",
               "pipe": f"cat {path} | {' '.join(MRVK)} -"}[route]
    result = subprocess.run(["sh", "-c", command], capture_output=True, text=True)
    labels = MRVK_Core(6, [(0, 1), (1, 2), (2, 0), (2, 3), (3, 4), (4, 5), (5, 3)]).fit_predict()
    assert (result.returncode, result.stdout) == (0, reference_text([10, -20, 30, 40, 50, 60], labels.values(), "csv"))
    assert ("python -m mrvk: warning: the first line, 'source\\ttarget', was read as a header and skipped "
            "(--no-header reads it as an edge)") in result.stderr.splitlines()
    # Standard input is named as standard output is.
    source = str(path) if route == "file" else "stdin"
    assert re.search(rf"^read +\d+\.\d{{3}} s  {re.escape(source)}, 7 edges, 6 nodes$", result.stderr, re.M)



@pytest.mark.parametrize(
    "text, warned",
    [
        ('source,target\n"Smith, John",Doe\nDoe,Lee\nLee,"Smith, John"\n', "(source, target)"),
        ("ann bob\nbob cid\ncid ann\n", None),
        ("ann bob\ncid dee\n", "(ann, bob)"),
        ("source target\n1 2\n2 3\n", None),
    ],
    ids=["names_under_a_header", "names_joined", "lone_pair_still_an_edge", "integer_ids"],
)
def test_a_first_edge_of_names_found_nowhere_else_is_named_as_a_possible_header(tmp_path, capsys, text, warned):
    # Names cannot tell a header from an edge: the line is kept as an edge,
    # and said, so the graph never changes silently.
    path = tmp_path / "graph.txt"
    path.write_text(text)
    assert main([str(path)]) == 0
    lines = [line for line in capsys.readouterr().err.splitlines() if "found nowhere else" in line]
    assert lines == ([] if warned is None else [
        f"python -m mrvk: warning: the first edge, {warned}, joins two ids found nowhere else in the file: "
        "if its line is a header, pass --header"
    ])

@pytest.mark.parametrize(
    "nodes",
    [
        np.array([0, -1, 7, 2**63 - 1, -(2**63), 10, 99, 100, -10, 5], dtype=np.int64),
        np.array(["a", "b,c", 'say "hi"', "tab\there", "x y", "é", "", "line\nbreak", "q", "z"], dtype=object),
    ],
    ids=["integers", "strings"],
)
@pytest.mark.parametrize("form", ["csv", "tsv", "communities"])
@pytest.mark.parametrize("chunk", [4, None], ids=["in_chunks", "at_once"])
def test_formats_match_the_csv_module(monkeypatch, nodes, form, chunk):
    if chunk is not None:
        monkeypatch.setattr(_output, "_CHUNK", chunk)
    # Communities of sizes 3, 1, 3, 3: equal sizes keep the community order;
    # chunks of 4 rows end inside a community.
    labels = np.array([0, 1, 0, 2, 3, 2, 0, 2, 3, 3], dtype=np.int32)
    out = io.BytesIO()
    write_result(nodes, labels, form, out)
    assert out.getvalue().decode() == reference_text(nodes.tolist(), labels.tolist(), form)


def test_module_and_console_script_agree_on_stdout(graph):
    script = Path(sys.executable).with_name("mrvk")
    for command, prog in ((MRVK, "python -m mrvk"), ([str(script)], "mrvk")):
        result = subprocess.run([*command, str(graph), "--quiet"], capture_output=True, text=True)
        assert (result.returncode, result.stdout, result.stderr) == (0, expected(), "")
        version = subprocess.run([*command, "--version"], capture_output=True, text=True)
        assert version.stdout == f"{prog} {importlib.metadata.version('mrvk-core')}\n"


@pytest.mark.parametrize(
    "options, reader, threads",
    [
        ([], dict(delimiter=None, comment=None, header=None, weight=False), None),
        (["--delimiter", ";", "--comment", "!", "--header"],
         dict(delimiter=";", comment="!", header=True, weight=False), None),
        (["--delimiter", "\\t", "--no-header", "--threads", "1"],
         dict(delimiter="\t", comment=None, header=False, weight=False), 1),
        (["--threads", "100000"], dict(delimiter=None, comment=None, header=None, weight=False), None),
    ],
    ids=["defaults", "overrides", "tab_one_thread", "threads_past_the_cores"],
)
def test_options_reach_the_reader_and_the_engine(graph, monkeypatch, capsys, options, reader, threads):
    calls = []
    read, cluster = _command_line.read_edges, _engine.run

    def read_edges(source, **kwargs):
        calls.append(("read", source, kwargs))
        return read(source, delimiter=None, comment=None, header=None, weight=False, threads=kwargs["threads"],
                    progress=None)

    def run(n, codes, max_iter, threads, warn_self_loops, progress, weights, merge):
        calls.append(("cluster", max_iter, threads, progress, weights))
        return cluster(n, codes, max_iter, threads, warn_self_loops, progress, weights, merge)

    monkeypatch.setattr(_command_line, "read_edges", read_edges)
    monkeypatch.setattr(_engine, "run", run)
    # More threads than cores are the cores: more only take turns on them.
    threads = threads or len(os.sched_getaffinity(0))
    assert main([str(graph), "--max-iter", "7", "--quiet", *options]) == 0
    assert capsys.readouterr().out == expected(max_iter=7)
    progress = calls[0][2].pop("progress")
    assert progress is None  # quiet: no progress to show
    assert calls == [("read", str(graph), dict(reader, threads=threads)), ("cluster", 7, threads, None, None)]


USAGE = " (see python -m mrvk --help)"


@pytest.mark.parametrize(
    "arguments, status, message",
    [
        (["{graph}", "--bogus"], 2, "unrecognized arguments: --bogus" + USAGE),
        (["{graph}", "--max-iter", "2147483648"], 2,
         "argument --max-iter: max_iter must be in [0, 2147483647], got 2147483648" + USAGE),
        (["{graph}", "--max-iter", "-1"], 2,
         "argument --max-iter: max_iter must be in [0, 2147483647], got -1" + USAGE),
        (["{graph}", "--threads", "many"], 2, "argument --threads: expected a whole number, got 'many'" + USAGE),
        (["{graph}", "--threads", "0"], 2, "argument --threads: threads must be at least 1, got 0" + USAGE),
        (["{graph}", "--delimiter", "ab"], 2,
         "argument --delimiter: expected one ASCII character (\\t for a tab), got 'ab'" + USAGE),
        (["{graph}", "--delimiter", "é"], 2,
         "argument --delimiter: expected one ASCII character (\\t for a tab), got 'é'" + USAGE),
        (["{graph}", "--delimiter", '"'], 2,
         "argument --delimiter: '\"' cannot separate columns: it quotes or ends a field" + USAGE),
        (["{graph}", "--delimiter", "\n"], 2,
         "argument --delimiter: '\\n' cannot separate columns: it quotes or ends a field" + USAGE),
        (["{graph}", "--delimiter", "#"], 2,
         "argument --delimiter: '#' also starts a comment: pass --comment without it" + USAGE),
        (["{graph}", "--delimiter", ";", "--comment", ";"], 2,
         "argument --delimiter: ';' also starts a comment: pass --comment without it" + USAGE),
        (["{graph}", "--comment", "# "], 2,
         "argument --comment: expected ASCII characters other than blanks, line breaks and quotes, got '# '" + USAGE),
        (["{graph}", "--format", "json"], 2,
         "argument --format: invalid choice: 'json' (choose from 'csv', 'tsv', 'communities')" + USAGE),
        (["{tmp}/missing.txt"], 2, "{tmp}/missing.txt: cannot read: No such file or directory"),
        (["{tmp}/bad.txt"], 2, "{tmp}/bad.txt, line 2: expected two node ids, got 'carol'"),
        (["{tmp}/bad.txt", "--weights"], 2, "{tmp}/bad.txt, line 1: expected a weight as the third field, got "
         "'alice bob'"),
        (["{graph}", "--no-header", "--by", "g"], 2, "argument --no-header: with --by the first line names the "
         "columns" + USAGE),
        (["{graph}", "-o", "{tmp}"], 2, "-o {tmp}: expected the name of a file to write, got a directory"),
        (["{graph}", "-o", "{tmp}/new/"], 2, "-o {tmp}/new/: expected the name of a file to write, got a directory"),
        (["{graph}", "-o", "{tmp}/old.csv/"], 2,
         "-o {tmp}/old.csv/: expected the name of a file to write, got a directory"),
        (["{graph}", "-o", ""], 2, "-o '': expected the name of a file to write, got a directory"),
        (["{graph}", "-o", "{tmp}/no/such/folder/out.csv"], 1, "{tmp}/no/such/folder/out.csv: cannot write: No such "
         "file or directory"),
        (["{graph}", "-o", "/dev/full"], 1, "/dev/full: cannot write: No space left on device"),
        (["{graph}", ">&-"], 1, "cannot write to stdout: stdout is closed"),
        (["--version", ">/dev/full"], 1, "cannot write to stdout: No space left on device"),
    ],
    ids=["unknown_option", "max_iter_too_large", "max_iter_negative", "threads_not_a_number", "no_threads",
         "long_delimiter", "delimiter_past_ascii", "quote_delimiter", "line_break_delimiter",
         "delimiter_starts_comments", "delimiter_among_the_comment_characters", "blank_comment", "unknown_format",
         "missing_input", "malformed_input", "missing_weight", "by_without_a_header", "output_folder", "output_ending_in_a_slash",
         "output_file_with_a_slash", "output_named_empty", "no_output_folder", "full_output_device",
         "closed_stdout", "version_on_a_full_stdout"],
)
def test_each_failure_is_one_line_and_its_status(graph, tmp_path, arguments, status, message):
    (tmp_path / "bad.txt").write_text("alice bob\ncarol\n")
    (tmp_path / "old.csv").write_bytes(OLD_OUTPUT)
    words = [a if a.startswith(">") else shlex.quote(a.format(graph=graph, tmp=tmp_path)) for a in arguments]
    result = subprocess.run(["sh", "-c", " ".join([*MRVK, *words, "--quiet"])], capture_output=True, text=True)
    assert result.returncode == status
    assert one_error_line(result.stderr) == message.format(tmp=tmp_path)
    # Nothing written anywhere: no partial file, no file made of a folder's
    # name, the file named with a slash untouched.
    assert sorted(path.name for path in tmp_path.iterdir()) == ["bad.txt", "graph.txt", "old.csv"]
    assert (tmp_path / "old.csv").read_bytes() == OLD_OUTPUT


@pytest.mark.parametrize(
    "link, output",
    [
        (None, "{input}"),
        (None, "{folder}/./sub/../graph.txt"),
        ("symlink", "{link}"),
        ("hardlink", "{link}"),
        ("stdin", "{input}"),
    ],
    ids=["same_name", "other_spelling", "symlink", "hard_link", "stdin_redirected"],
)
def test_output_onto_the_input_is_refused_through_links(graph, tmp_path, link, output):
    (tmp_path / "sub").mkdir()
    other = tmp_path / "sub" / "link.txt"
    source = str(graph)
    if link == "symlink":
        other.symlink_to(graph)
    elif link == "hardlink":
        other.hardlink_to(graph)
    elif link == "stdin":
        source = "-"
    target = output.format(input=graph, folder=tmp_path, link=other)
    with graph.open() as stdin:
        result = subprocess.run([*MRVK, source, "-o", target], stdin=stdin, capture_output=True, text=True)
    assert result.returncode == 2
    shown = "stdin" if source == "-" else source
    assert one_error_line(result.stderr) == f"{target} is the input ({shown}): write the result elsewhere"
    assert graph.read_text() == EDGE_LIST


def test_a_new_file_gets_the_usual_permissions_and_an_old_one_keeps_its_own(graph, tmp_path):
    new, old = tmp_path / "new.csv", tmp_path / "old.csv"
    old.write_bytes(OLD_OUTPUT)
    old.chmod(0o640)
    link = tmp_path / "link.csv"
    link.symlink_to(old)
    for out in (new, link):
        assert subprocess.run([*MRVK, str(graph), "-o", str(out), "--quiet"]).returncode == 0
    umask = os.umask(0)
    os.umask(umask)
    assert (new.stat().st_mode & 0o777, old.stat().st_mode & 0o777) == (0o666 & ~umask, 0o640)
    assert link.is_symlink() and old.read_text() == new.read_text() == expected()


@pytest.mark.parametrize(
    "stage, fault, status, message",
    [
        ("read", KeyboardInterrupt, 130, "interrupted"),
        ("read", MemoryError, 1, "not enough memory to read {graph}"),
        ("read", ImportError("python -m mrvk needs pandas: pip install 'mrvk-core[cli]'"), 1,
         "python -m mrvk needs pandas: pip install 'mrvk-core[cli]'"),
        ("cluster", KeyboardInterrupt, 130, "interrupted"),
        ("cluster", MemoryError("needs 688 bytes, more than the 100 this machine can provide"), 1,
         "not enough memory: a graph of 10 edges and 8 nodes needs about 1,168 bytes (needs 688 bytes, more than "
         "the 100 this machine can provide)"),
        ("cluster", RuntimeError("a fault of our own"), 1, "internal error: RuntimeError: a fault of our own"),
        ("write", KeyboardInterrupt, 130, "interrupted"),
        ("write", OSError(errno.ENOSPC, "No space left on device"), 1, "{out}: cannot write: No space left on device"),
        ("write", MemoryError, 1, "not enough memory to write the result"),
    ],
    ids=["read_interrupted", "read_memory", "read_missing_extra", "cluster_interrupted", "cluster_memory",
         "cluster_internal_fault", "write_interrupted", "write_disk_full", "write_memory"],
)
def test_a_run_that_fails_at_any_stage_leaves_the_old_output(graph, tmp_path, monkeypatch, capsys, stage, fault,
                                                             status, message):
    out = tmp_path / "out.csv"
    out.write_bytes(OLD_OUTPUT)
    module, name = {"read": (_command_line, "read_edges"), "cluster": (_engine, "run"),
                    "write": (_command_line, "write_result")}[stage]
    original = getattr(module, name)

    def failing(*args, **kwargs):
        if stage == "write":
            args[-1].write(b"node,community\nhalf a result")
        else:
            original(*args, **kwargs)
        raise fault

    monkeypatch.setattr(module, name, failing)
    assert main([str(graph), "-o", str(out), "--quiet"]) == status
    assert one_error_line(capsys.readouterr().err) == message.format(graph=graph, out=out)
    assert out.read_bytes() == OLD_OUTPUT
    assert leftovers(tmp_path) == []


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG instead
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, 1 << 16))


UNBUFFERED = {"buffered": {}, "unbuffered": {"PYTHONUNBUFFERED": "1"}}


@pytest.mark.parametrize("buffering", UNBUFFERED)
@pytest.mark.parametrize(
    "target, fault, message",
    [
        ("file", "size_limit", "{out}: cannot write: File too large"),
        ("stdout", "size_limit", "cannot write to stdout: File too large"),
        ("stdout", "full_disk", "cannot write to stdout: No space left on device"),
    ],
    ids=["file_past_the_size_limit", "stdout_past_the_size_limit", "stdout_on_a_full_disk"],
)
def test_a_write_that_fails_is_one_line_and_leaves_the_old_output(big_numbers, tmp_path, buffering, target, fault,
                                                                    message):
    # The result, over a megabyte, goes out in a few large writes: one cut
    # short by the limit must not pass for a whole one.
    out = tmp_path / "out.csv"
    out.write_bytes(OLD_OUTPUT)
    sink = tmp_path / "stdout.csv"
    command = [*MRVK, str(big_numbers), "--quiet", *(["-o", str(out)] if target == "file" else [])]
    with open("/dev/full" if fault == "full_disk" else sink, "wb") as stdout:
        result = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, text=True,
                                preexec_fn=limit_file_size if fault == "size_limit" else None,
                                env={**os.environ, **UNBUFFERED[buffering]})
    assert (result.returncode, one_error_line(result.stderr)) == (1, message.format(out=out))
    assert out.read_bytes() == OLD_OUTPUT
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("buffering", UNBUFFERED)
@pytest.mark.parametrize("ids", ["names", "numbers"])
def test_a_reader_that_stops_early_ends_the_run_by_sigpipe_without_a_word(big_graph, big_numbers, buffering, ids):
    edges = big_graph if ids == "names" else big_numbers
    with subprocess.Popen([*MRVK, str(edges), "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env={**os.environ, **UNBUFFERED[buffering]}) as run:
        assert run.stdout.readline() == b"node,community\n"
        run.stdout.close()
        # As `cat` ends in `cat file | head`: the shell says nothing of it.
        assert (run.wait(), run.stderr.read()) == (-signal.SIGPIPE, b"")


# Imported by the interpreter before the command (from PYTHONPATH): sends
# the signal to its own process as numpy starts to load, the longest of the
# imports, as a Ctrl-C typed as the command starts would.
SIGNAL_DURING_IMPORTS = """
import os, sys

class SignalOnImport:
    def find_spec(self, name, path=None, target=None):
        if name == "MODULE":
            sys.meta_path.remove(self)
            os.kill(os.getpid(), SIGNUM)
        return None

sys.meta_path.insert(0, SignalOnImport())
"""


@pytest.mark.parametrize("signum, message", [(signal.SIGINT, "interrupted"), (signal.SIGTERM, "stopped by SIGTERM")])
@pytest.mark.parametrize("command", ["module", "script"])
# datetime: imported by numpy's C extension as it starts, which turns an
# exception there into an ImportError. signal: imported by the run's own first
# module, before its handlers are set.
@pytest.mark.parametrize("module", ["numpy", "datetime", "signal"])
def test_a_signal_during_the_start_ends_the_run_by_it_with_one_line(graph, tmp_path, signum, message, command, module):
    (tmp_path / "hook").mkdir()
    (tmp_path / "hook" / "sitecustomize.py").write_text(
        SIGNAL_DURING_IMPORTS.replace("SIGNUM", str(int(signum))).replace("MODULE", module))
    out = tmp_path / "out.csv"
    out.write_bytes(OLD_OUTPUT)
    start, prog = (MRVK, "python -m mrvk") if command == "module" else ([str(Path(sys.executable).with_name("mrvk"))],
                                                                        "mrvk")
    result = subprocess.run([*start, str(graph), "-o", str(out)], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": str(tmp_path / "hook")})
    assert (result.returncode, result.stderr) == (-signum, f"{prog}: error: {message}\n")
    assert out.read_bytes() == OLD_OUTPUT


@pytest.mark.parametrize(
    "after, signum, message",
    [
        ("start", signal.SIGINT, "interrupted"),
        ("read", signal.SIGINT, "interrupted"),
        ("cluster", signal.SIGINT, "interrupted"),
        ("read", signal.SIGTERM, "stopped by SIGTERM"),
    ],
    ids=["reading", "clustering", "writing", "terminated"],
)
def test_a_signal_mid_run_ends_the_run_by_it_and_leaves_the_old_output(big_graph, tmp_path, after, signum, message):
    out = tmp_path / "out.csv"
    out.write_bytes(OLD_OUTPUT)
    with subprocess.Popen([*MRVK, str(big_graph), "-o", str(out)], stderr=subprocess.PIPE, text=True) as run:
        if after == "start":
            while not leftovers(tmp_path):  # the new file is made before the input is read
                time.sleep(0.001)
        else:
            while not (line := run.stderr.readline()).startswith(after):
                assert line, "the run ended before the signal"
        run.send_signal(signum)
        stderr = run.stderr.read()
        # Ending by the signal itself: a shell then sees status 128 + signal.
        assert run.wait() == -signum
    assert stderr.splitlines()[-1] == f"python -m mrvk: error: {message}"
    assert "Traceback" not in stderr
    assert out.read_bytes() == OLD_OUTPUT
    assert leftovers(tmp_path) == []


HELD_SECTION = """
import os, signal, threading, time
from mrvk._signals import signals_held, Stopped, stop

signal.signal(signal.SIGTERM, stop)
# A thread that does not block the signals, as numpy's and the engine's do
# not: the process's signal goes to it while this one blocks them.
idle = threading.Event()
threading.Thread(target=idle.wait, daemon=True).start()
steps = []
try:
    with signals_held():
        os.kill(os.getpid(), signal.SIG{name})
        deadline = time.monotonic() + 0.3
        while time.monotonic() < deadline:  # Python runs handlers between these steps
            pass
        steps.append("section done")
except (KeyboardInterrupt, Stopped) as error:
    steps.append(type(error).__name__)
print(steps)
"""


@pytest.mark.parametrize("name, raised", [("INT", "KeyboardInterrupt"), ("TERM", "Stopped")])
def test_a_signal_during_a_held_section_takes_effect_as_it_ends(name, raised):
    result = run_python(HELD_SECTION.format(name=name))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(["section done", raised])


@pytest.mark.parametrize(
    "state, text",
    [
        (None, ""),
        (("reading", 5_000_000, 20_000_000), "5 MB of 20 MB (25%)"),
        (("reading", 5_000_000, 0), "5 MB"),
        (("construction", 250, 1000), "construction 25%"),
        (("seed_forest", 3, 19), "seed forest"),
        (("propagation", 3, 19), "propagation"),
        (("propagation", 1, 50_000), "sweep 1 of at most 50, 1 of 1,000 nodes"),
        (("propagation", 1000, 50_000), "sweep 1 of at most 50, 1,000 of 1,000 nodes"),
        (("propagation", 2_500, 50_000), "sweep 3 of at most 50, 500 of 1,000 nodes"),
        (("numbering", 1, 19), "numbering"),
    ],
    ids=["nothing_yet", "reading_a_file", "reading_a_pipe", "construction", "seed_forest", "around_the_sweeps",
         "first_visit", "first_sweep_done", "third_sweep", "numbering"],
)
def test_the_progress_line_reads_the_engines_reports(state, text):
    # A graph of 1,000 nodes and at most 50 sweeps.
    assert describe(state, 1000, 50) == text


def test_the_engine_reports_construction_forward_and_sweeps_by_number():
    rng = np.random.default_rng(3)
    n = 100_000
    edges = np.concatenate([rng.integers(0, 20, (10 * n, 2)) + (rng.integers(0, n // 20, 10 * n) * 20)[:, None],
                            rng.integers(0, n, (n, 2))]).astype(np.int32)
    reports = []

    def slow_progress(*report):
        # Longer than the time between reports, so that every check that
        # follows a report reports too, however fast the sweeps are.
        reports.append(report)
        time.sleep(0.03)

    _engine.run(n, edges, 50, 4, warn_self_loops=False, progress=slow_progress)
    shares = [done / total for phase, done, total in reports if phase == "construction"]
    assert shares and shares == sorted(shares) and shares[-1] <= 1
    sweeps = [(done, total) for phase, done, total in reports if phase == "propagation" and total == 50 * n]
    assert sweeps and [done for done, _ in sweeps] == sorted(done for done, _ in sweeps)
    assert all(1 <= done <= total for done, total in sweeps)


@pytest.mark.parametrize("output", ["file", "terminal"])
def test_progress_shows_on_a_terminal_and_gives_way_to_the_stage_lines(big_graph, tmp_path, output):
    primary, secondary = pty.openpty()
    stdout = secondary if output == "terminal" else None
    command = [*MRVK, str(big_graph), *(["-o", str(tmp_path / "out.csv")] if output == "file" else [])]
    with subprocess.Popen(command, stdout=stdout, stderr=secondary) as run:
        os.close(secondary)
        screen = b""
        while select.select([primary], [], [], 60)[0]:
            try:
                chunk = os.read(primary, 1 << 16)
            except OSError:  # the terminal closed with the run
                break
            if not chunk:
                break
            screen += chunk
        assert run.wait() == 0
    os.close(primary)
    text = screen.decode()
    # The progress line is redrawn in place, then cleared for the stage line;
    # none is drawn over the result written to the same terminal.
    assert re.search(r"\rread +\d+\.\d s\x1b\[K", text), text[:1000]
    lines = [line.rsplit("\x1b[K", 1)[-1] for line in text.replace("\r\n", "\n").split("\n")]
    stages = [line.split()[0] for line in lines if re.match(r"(read|build|cluster|write) +\d+\.\d{3} s", line)]
    assert stages == ["read", "build", "cluster", "write"]
    if output == "terminal":
        assert "\rwrite" not in text
        nodes = int(re.search(r"(\d+) nodes", text)[1])
        rows = [line for line in lines if re.fullmatch(r"node,community|n\d+,\d+", line)]
        assert rows[0] == "node,community" and len(rows) == 1 + nodes


def by_run(path, capsys, *options):
    """The rows of `mrvk --by` on `path`, and its stderr."""
    assert main([str(path), "--quiet", *options]) == 0, capsys.readouterr().err
    captured = capsys.readouterr()
    return list(csv.reader(io.StringIO(captured.out))), captured.err


@pytest.mark.parametrize(
    "text, keys, weighted",
    [
        ("g,a,b\nA,1,2\nA,2,3\nA,3,x\nB,1,2\nB,2,3\n", 1, False),
        ("g,a,b\n1,1,2\n01,2,3\n1.0,1,3\n1,2,3\n01,3,4\n", 1, False),
        ("g,a,b\nNA,NA,null\nNA,nan,None\nn/a,True,inf\n,x,y\n".replace(",x,y\n", ""), 1, False),
        ("g,a,b\nA,007,7\nA,7,8\nB,7,8\n", 1, False),
        ("g,a,b\nA,C#,D\nA,D,E#\nA#,1,2\n", 1, False),
        ("g,a,b,c,d\nA,1,2,3,4\nA,2,3,4,5\nA,3,1\n".replace("A,3,1\n", "A,3,1,9,9\n"), 1, False),
        ("g,a,b\nA,1,2\n A ,2,3\n\"A\",3,1\n", 1, False),
        ("\"the graph\",\"from\",to\n\"A\",\"x, y\",z\nB,\"say \"\"hi\"\"\",z\n", 1, False),
        ("g,a,b\nA,1,2\nB,1,2\nA,2,3\nB,3,4\nA,3,1\nB,2,1\n", 1, False),
        ("g,h,a,b\nA,1,x,y\nA,2,x,y\nA,1,y,z\n", 2, False),
        # Repeated edges, self-loops and unit weights, graphs interleaved.
        ("g,a,b,w\nA,1,2,0.5\nB,1,2,1\nA,2,3,2\nA,1,2,1\nA,3,3,3\nB,2,3,1\nA,3,1,1e-3\n", 1, True),
        ("a,b,w,g\nx,y,2,A\ny,z,1.5,A\nx,z,1,B\n", 1, True),
    ],
    ids=["one_text_id", "keys_as_written", "missing_value_words", "leading_zeros", "hash_in_ids", "five_fields",
         "blanks_and_quotes_around_a_key", "quoted_header", "interleaved", "two_key_columns", "weighted",
         "weighted_key_last"],
)
def test_by_gives_each_graph_what_its_lines_give_in_a_file_of_their_own(tmp_path, capsys, text, keys, weighted):
    path = tmp_path / "graphs.csv"
    path.write_text(text)
    header, *rows = list(csv.reader(io.StringIO(text)))
    key_columns = [header[-1]] if header[-1] == "g" else header[:keys]
    weights = ["--weights"] if weighted else []
    got, _ = by_run(path, capsys, "--by", ",".join(key_columns), *weights)
    assert got[0] == [*key_columns, "node", "community"]
    at = [header.index(column) for column in key_columns]
    graphs = {}  # key -> its lines without the key, in order
    for row in rows:
        graphs.setdefault(tuple(row[j].strip() for j in at), []).append([f for j, f in enumerate(row) if j not in at])
    assert [tuple(row[:keys]) for row in got[1:]] == [key for key, lines in graphs.items()
                                                     for _ in range(len({*sum((r[:2] for r in lines), [])}))]
    for key, lines in graphs.items():
        alone = tmp_path / "alone.csv"
        with open(alone, "w", newline="") as file:
            csv.writer(file, lineterminator="\n").writerows([[c for j, c in enumerate(header) if j not in at], *lines])
        rows_alone, _ = by_run(alone, capsys, "--header", *weights)
        assert [row[keys:] for row in got[1:] if tuple(row[:keys]) == key] == rows_alone[1:], key


@pytest.mark.parametrize(
    "text, options, message",
    [
        ("g,a,b\nA,1,2\n,2,3\n", [], "{path}, line 3: expected a graph key in column 'g', got ',2,3'"),
        ("g,a,b\nA,1,2\nA,1\n", [], "{path}, line 3: expected 3 fields (columns 'g', 'a', 'b'), got 'A,1'"),
        ("g,a,b\nA\x1b[2J,1\n", [], "{path}, line 2: expected 3 fields (columns 'g', 'a', 'b'), got 'A\\x1b[2J,1'"),
        ("g,a,b\nA,,2\n", [], "{path}, line 2: expected two node ids, got 'A,,2'"),
        ("g,a,b\nA,1,2\nA,\"2,3\n", [], "{path}, line 3: expected a closing quote on the same line, got 'A,\"2,3'"),
        ("g,a,b\nA,1,2\nA,2\r,3\n", [], "{path}, line 3: expected a line feed after a carriage return (only LF and "
         "CRLF end a line), got a lone CR"),
        ("g,a,b,w\nA,1,2,1\nA,2,3,-1\n", ["--weights"], "{path}, line 3: expected a weight finite and greater than 0 "
         "(column 'w'), got '-1' in 'A,2,3,-1'"),
        ("g,a,b\nA,1,2\n", ["--weights"], "{path}, line 1: expected two columns besides the graph key, the ends of "
         "each edge, and a third for the weights, got 'g,a,b'"),
        ("g,a,g\nA,1,2\n", [], "{path}, line 1: expected one column named 'g' in the header, got 2 in 'g,a,g'"),
        ("%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 2\n", [], "{path}, line 1: expected a table "
         "whose header names its columns, got a Matrix Market file, which holds one graph"),
    ],
    ids=["no_key", "short_line", "control_characters", "no_id", "open_quote", "lone_cr", "bad_weight",
         "no_weight_column", "key_named_twice", "matrix_market"],
)
def test_by_refuses_a_bad_line_naming_it(tmp_path, capsys, text, options, message):
    path = tmp_path / "graphs.csv"
    path.write_bytes(text.encode())
    assert main([str(path), "--by", "g", "--quiet", *options]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert one_error_line(captured.err) == message.format(path=path)


def test_by_reads_a_pipe_and_writes_keys_quoted_as_csv_does(tmp_path):
    text = 'g,a,b\n"x, ""y""",1,2\n"x, ""y""",2,3\nz,"a b",c\n'
    run = subprocess.run(f"cat | {shlex.join(MRVK)} --by g - --format tsv --quiet", shell=True, input=text,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    key = '"x, ""y"""'  # as the csv module writes it, a quote inside
    assert run.stdout == f"g\tnode\tcommunity\n{key}\t1\t0\n{key}\t2\t0\n{key}\t3\t0\nz\ta b\t0\nz\tc\t0\n"


def test_by_warns_of_self_loops_and_of_a_table_without_edges(tmp_path, capsys):
    path = tmp_path / "graphs.csv"
    path.write_text("g,a,b\nA,1,1\nA,1,2\n")
    assert main([str(path), "--by", "g"]) == 0
    assert "1 self-loop" in capsys.readouterr().err
    for text in ("g,a,b,w\n", "# no header either\n"):
        path.write_text(text)
        assert main([str(path), "--by", "g", "--weights"]) == 0
        captured = capsys.readouterr()
        assert captured.out == "g,node,community\n"
        assert f"python -m mrvk: warning: {path} holds no edges: the result is empty" in captured.err.splitlines()


@pytest.mark.parametrize(
    "text, options, status, message",
    [
        ("source,target\n", [], 2, "{path}: its one edge, ('source', 'target'), may be a header naming the columns: "
         "pass --header if it is (no edges), --no-header if it is an edge"),
        ("source,target\n", ["--header"], 0, None),
        ("source,target\n", ["--no-header"], 0, None),
        ("1,2\n", [], 0, None),
    ],
    ids=["refused", "a_header", "an_edge", "integers"],
)
def test_a_lone_line_of_names_is_not_clustered_unless_said_what_it_is(tmp_path, capsys, text, options, status,
                                                                      message):
    path = tmp_path / "graph.csv"
    path.write_text(text)
    assert main([str(path), "--quiet", *options]) == status
    captured = capsys.readouterr()
    if message is not None:
        assert one_error_line(captured.err) == message.format(path=path)
    else:
        assert captured.out.splitlines()[1:] == ([] if options == ["--header"] else [f"{text[0]},0", f"{text[-2]},0"]
                                                 if text[0].isdigit() else ["source,0", "target,0"])


def test_control_characters_of_names_and_lines_are_escaped_on_stderr(tmp_path):
    path = tmp_path / "new\nline\x1b[2J.txt"
    path.write_text("a b\nc\x1b[2J\n")
    run = subprocess.run([*MRVK, str(path)], capture_output=True, text=True)
    assert run.returncode == 2
    assert "\x1b" not in run.stderr
    assert one_error_line(run.stderr) == f"{tmp_path}/new\\nline\\x1b[2J.txt, line 2: expected two node ids, got " \
                                         "'c\\x1b[2J'"
    path.write_text("a b\n")
    run = subprocess.run([*MRVK, str(path), "--header"], capture_output=True, text=True)
    assert run.returncode == 0
    assert "\x1b" not in run.stderr
    assert run.stderr.splitlines()[0].startswith("read ") and "new\\nline\\x1b[2J.txt, 0 edges" in run.stderr


def test_a_skew_symmetric_matrix_is_weighted_only_where_labels_takes_it(tmp_path):
    scipy_io = pytest.importorskip("scipy.io")
    path = tmp_path / "skew.mtx"
    path.write_text("%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 2\n2 1 1.5\n3 2 2\n")
    with pytest.raises(ValueError, match="neither symmetric with the same values nor triangular"):
        mrvk.labels(scipy_io.mmread(str(path), spmatrix=False), weight=True)
    run = subprocess.run([*MRVK, str(path), "--weights"], capture_output=True, text=True)
    assert run.returncode == 2
    assert "neither symmetric with the same values nor triangular" in one_error_line(run.stderr)
    run = subprocess.run([*MRVK, str(path), "--quiet"], capture_output=True, text=True)
    assert run.returncode == 0
    with pytest.warns(mrvk.WeightsIgnoredWarning):
        labels = mrvk.labels(scipy_io.mmread(str(path), spmatrix=False))
    assert run.stdout.splitlines()[1:] == [f"{n},{c}" for n, c in zip([1, 2, 3], labels, strict=True)]


@pytest.mark.parametrize("graphs", [3, 70_000], ids=["few_graphs", "past_16_bit_graph_numbers"])
def test_by_gives_the_same_result_however_the_graphs_lines_interleave(tmp_path, capsys, graphs):
    rng = np.random.default_rng(11)
    lines = [(f"k{g}", int(rng.integers(0, 6)), int(rng.integers(0, 6)), float(rng.choice([0.5, 1.0, 2.0])))
             for _ in range(3) for g in range(graphs)]  # round robin: every graph in three runs
    results = []
    for order in (lines, sorted(lines, key=lambda line: int(line[0][1:]))):  # stable: graph after graph
        path = tmp_path / "graphs.csv"
        path.write_text("g,a,b,w\n" + "".join(f"{g},{a},{b},{w}\n" for g, a, b, w in order))
        assert main([str(path), "--by", "g", "--weights", "--quiet"]) == 0
        results.append(capsys.readouterr().out)
    assert results[0] == results[1]
    assert results[0].count("\n") > graphs
