"""python -m mrvk: an edge-list file in, a node,community CSV out, a line per
stage on stderr, and one line with exit status 2 for a file it cannot read."""

import csv
import gzip
import io
import re
import subprocess
import sys

import pytest

from _mrvk_core import MRVK_Core
from mrvk._command_line import main
from support import EDGE_LIST, EDGE_LIST_EDGES, EDGE_LIST_NODES

# The same edges, comma-separated, spaces after a comma skipped.
EDGE_LIST_COMMAS = """\
# comments and blank lines as before

alice,bob,1.0
bob, carol  # a comment after an edge
carol,alice
-7,carol
99999999999,-7
"q",NA
dave,dave
-7,99999999999,0.5
-7, 99999999999
NA,"q"
"""


def expected_csv(max_iter=50):
    result = MRVK_Core(len(EDGE_LIST_NODES), EDGE_LIST_EDGES).fit_predict(max_iter)
    out = io.StringIO()
    rows = [("node", "community"), *((node, result[i]) for i, node in enumerate(EDGE_LIST_NODES))]
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue()


@pytest.fixture
def write(tmp_path):
    def write(name, text):
        """Text is compressed for a name ending in .gz; bytes go in as they are."""
        path = tmp_path / name
        if isinstance(text, bytes):
            path.write_bytes(text)
        elif name.endswith(".gz"):
            with gzip.open(path, "wt") as out:
                out.write(text)
        else:
            path.write_text(text)
        return path

    return write


@pytest.mark.parametrize(
    "name, text",
    [("graph.txt", EDGE_LIST), ("graph.txt.gz", EDGE_LIST), ("graph.csv", EDGE_LIST_COMMAS)],
    ids=["whitespace", "gzip", "commas"],
)
@pytest.mark.parametrize("max_iter", [50, 0])
def test_numbers_nodes_by_first_appearance_and_writes_csv(write, tmp_path, capsys, name, text, max_iter):
    out = tmp_path / "communities.csv"
    assert main([str(write(name, text)), "-o", str(out), "--max-iter", str(max_iter)]) == 0
    assert out.read_text() == expected_csv(max_iter)
    communities = len({line.rsplit(",", 1)[1] for line in expected_csv(max_iter).splitlines()[1:]})
    stages = [re.sub(r" +\d+\.\d{3} s(  |$)", " | ", line).rstrip() for line in capsys.readouterr().err.splitlines()]
    assert stages == [
        f"read | {tmp_path / name}, 10 edges, 8 nodes",
        "python -m mrvk: warning: 1 self-loop among the edges: a node with a self-loop nearly always keeps "
        "its own label and ends in a community of its own",
        "build |",
        f"cluster | {communities} communities",
        f"write | {out}",
    ]


def test_runs_as_a_module_to_stdout_and_quiet(write):
    graph = write("graph.txt", EDGE_LIST)
    result = subprocess.run([sys.executable, "-m", "mrvk", str(graph), "--quiet"], capture_output=True, text=True)
    assert (result.returncode, result.stdout, result.stderr) == (0, expected_csv(), "")


def test_a_reader_that_stops_early_ends_the_run_quietly(write):
    # Far more CSV than a pipe buffers, so the writer meets the closed pipe.
    graph = write("graph.txt", "".join(f"n{i} n{i + 1}\n" for i in range(100_000)))
    with subprocess.Popen([sys.executable, "-m", "mrvk", str(graph), "--quiet"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as run:
        assert run.stdout.readline() == "node,community\n"
        run.stdout.close()
        assert (run.wait(), run.stderr.read()) == (1, "")


@pytest.mark.parametrize(
    "name, content, message",
    [
        ("graph.txt", "# header\n\nalice bob\ncarol # no partner\n", "{path}, line 4: expected two node ids, got 'carol'"),
        ("graph.txt", "alice\nbob carol\n", "{path}, line 1: expected two node ids, got 'alice'"),
        ("graph.csv", "alice,bob\nbob,\n", "{path}, line 2: expected two node ids, got 'bob,'"),
        ("graph.txt", b"alice bob\nb\xe9b carol\n", "{path}, line 2: not UTF-8 text"),
        ("graph.txt", "", "{path}: no edges: the file is empty or holds only comments and blank lines"),
        ("graph.txt", "# only a comment\n\n", "{path}: no edges: the file is empty or holds only comments and blank lines"),
        ("graph.txt.gz", b"not gzip data\n", "{path}: cannot read: Not a gzipped file (b'no')"),
        ("missing.txt", None, "{path}: cannot read: No such file or directory"),
        ("folder", None, "{path}: cannot read: Is a directory"),
    ],
    ids=["one_column", "one_column_first", "comma_empty_id", "not_utf8", "empty", "comments_only", "bad_gzip",
         "missing", "directory"],
)
def test_bad_input_gets_one_line_and_status_2(write, tmp_path, capsys, name, content, message):
    if content is not None:
        path = write(name, content)
    else:
        path = tmp_path / name
        if name == "folder":
            path.mkdir()
    out = tmp_path / "communities.csv"
    assert main([str(path), "-o", str(out)]) == 2
    assert capsys.readouterr() == ("", f"python -m mrvk: error: {message.format(path=path)}\n")
    assert not out.exists()
