"""mrvk.read_edge_list: each format and override gives the intended graph,
every way in (path, "-", pipe, FIFO, compressed) gives the same one, and a
file it cannot read gives one line naming the file, the line and what was
expected."""

import bz2
import contextlib
import gzip
import lzma
import os
import subprocess
import sys
import threading
import zipfile

import numpy as np
import pytest

import mrvk
from mrvk import _native
from mrvk._command_line import main
from support import EDGE_LIST, EDGE_LIST_EDGES, EDGE_LIST_NODES, run_python


def pairs(edges):
    """The edges as pairs of the file's ids."""
    nodes = edges.nodes.tolist()
    return [(nodes[a], nodes[b]) for a, b in edges.codes.tolist()]


def first_appearance(ids):
    """Codes and nodes numbered in order of first appearance, row by row."""
    number = {}
    codes = [number.setdefault(i, len(number)) for i in ids]
    return codes, list(number)


@pytest.fixture
def write(tmp_path):
    def write(name, content):
        path = tmp_path / name
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return path

    return write


# (text, read_edge_list options, edges as id pairs, skipped header)
READS = {
    "whitespace": ("# c\n% c\n1  2 0.5\n\t3\t\t4\n\n2 1", {}, [(1, 2), (3, 4), (2, 1)], None),
    "names": ("alice bob\nbob carol 3\n", {}, [("alice", "bob"), ("bob", "carol")], None),
    "every_feature": (EDGE_LIST, {}, [(EDGE_LIST_NODES[a], EDGE_LIST_NODES[b]) for a, b in EDGE_LIST_EDGES], None),
    "crlf_no_final_newline": ("1,2\r\n3,4", {}, [(1, 2), (3, 4)], None),
    "trailing_comments": ("1 2 # first\n3 4 % second\n", {}, [(1, 2), (3, 4)], None),
    # Misreads of the pandas reader, each now the intended graph:
    "comma_in_a_later_weight": ("alice bob 1\nbob carol 0,5\n", {}, [("alice", "bob"), ("bob", "carol")], None),
    "tab_names_with_spaces": ("New York\tBoston\nBoston\tSan Jose\t2\n", {},
                              [("New York", "Boston"), ("Boston", "San Jose")], None),
    "quoted_csv": ('"Smith, John",Doe\nDoe,"say ""hi"""\n', {}, [("Smith, John", "Doe"), ("Doe", 'say "hi"')], None),
    "csv_header": ("source,target\n10,20\n20,30\n", {}, [(10, 20), (20, 30)], "source,target"),
    "percent_comments": ("% from a collection\n%\n5 6\n", {}, [(5, 6)], None),
    "matrix_market": ("%%MatrixMarket matrix coordinate pattern symmetric\n% c\n4 4 2\n2 1\n4 3\n", {},
                      [(1, 2), (3, 4)], None),
    # As other tools write them:
    "r_write_table": ('"from" "to"\n"New York" "Boston"\n"Boston" "San Jose"\n', {"header": True},
                      [("New York", "Boston"), ("Boston", "San Jose")], '"from" "to"'),
    "european_csv": ("Köln;Bonn;0,5\nBonn;Aachen;1,25\n", {}, [("Köln", "Bonn"), ("Bonn", "Aachen")], None),
    "crlf_last_line_unterminated": ("1 2\r\n3 4\r", {}, [(1, 2), (3, 4)], None),
    # Overrides:
    "blank_delimiter": ("1 2 0,5\n2 3 1,5\n", {"delimiter": " "}, [(1, 2), (2, 3)], None),
    "comma_delimiter": ("a b,c\n", {"delimiter": ","}, [("a b", "c")], None),
    "semicolon_no_comments": ("#x;%y\n", {"delimiter": ";", "comment": ""}, [("#x", "%y")], None),
    "header_forced": ("1 2\n3 4\n", {"header": True}, [(3, 4)], "1 2"),
    "header_refused": ("u v\n1 2\n", {"header": False}, [("u", "v"), ("1", "2")], None),
    "own_comment_mark": ("; c\n# 1\n", {"comment": ";"}, [("#", "1")], None),
}


@pytest.mark.parametrize("text, options, expected, header", READS.values(), ids=READS.keys())
@pytest.mark.filterwarnings("ignore::mrvk.WeightsIgnoredWarning")  # third columns of numbers, not asked for
def test_each_format_and_override_gives_the_intended_graph(write, text, options, expected, header):
    edges = mrvk.read_edge_list(write("graph.txt", text), **options)
    assert pairs(edges) == expected
    assert edges.header == header
    assert edges.codes.dtype == np.int32 and edges.codes.shape == (len(expected), 2)
    assert edges.nodes.dtype == (np.int64 if all(isinstance(i, int) for e in expected for i in e) else object)
    assert edges.codes.ravel().tolist() == first_appearance(edges.nodes[edges.codes].ravel().tolist())[0]


# (file name, content, what the one-line message says after the name)
REFUSALS = {
    "one_id": ("g.txt", "1 2\n3\n", ", line 2: expected two node ids, got '3'"),
    "reads_two_ways": ("g.txt", "# c\n1 2 0,5\n", ", line 2: reads two ways"),
    "open_quote": ("g.csv", 'a,b\n"c,d\n', ", line 2: expected a closing quote on the same line"),
    "tab_then_none": ("g.tsv", "a\tb\nc d\n", ", line 2: expected two tab-separated node ids"),
    "not_utf8": ("g.txt", b"a b\n\xff c\n", ", line 2: expected UTF-8 text"),
    "gzip_named_txt": ("g.txt", gzip.compress(b"1 2\n"), ": holds gzip-compressed data, not text"),
    "binary": ("g.txt", b"\x00\x01\x02 3\n", ": holds binary data"),
    "plain_named_gz": ("g.gz", "1 2\n", ": not gzip data, though named .gz"),
    "plain_named_bz2": ("g.bz2", "1 2\n", ": not bzip2 data, though named .bz2"),
    "plain_named_xz": ("g.xz", "1 2\n", ": not xz data, though named .xz"),
    "plain_named_zip": ("g.zip", "1 2\n", ": not zip data, though named .zip"),
    "empty_named_gz": ("g.gz", "", ": not gzip data, though named .gz"),
    "corrupt_lzma": ("g.lzma", "1 2\n", ": cannot read: "),
    "corrupt_bz2": ("g.bz2", b"BZh9" + b"\x00" * 20, ": cannot read: Invalid data stream"),
    "truncated_gz": ("g.gz", gzip.compress(b"1 2\n" * 1000)[:-30], ": cannot read: Compressed file ended"),
    "matrix_market_array": ("g.mtx", "%%MatrixMarket matrix array real general\n2 2\n", ", line 1: expected a Matrix"),
    "matrix_market_bounds": ("g.mtx", "%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 3\n",
                             ", line 3: expected a row and a column in 1..2"),
    "matrix_market_not_square": ("g.mtx", "%%MatrixMarket matrix coordinate pattern general\n2 5 1\n1 3\n",
                                 ", line 2: expected a square matrix (an adjacency matrix), got 2 rows and 5"),
    "matrix_market_banner_late": ("g.mtx", "\n%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 2\n",
                                  ", line 2: expected a Matrix Market banner on the first line only"),
    "matrix_market_not_mirrored": ("g.mtx", "%%MatrixMarket matrix coordinate pattern general\n3 3 2\n1 2\n3 2\n",
                                   ": the Matrix Market matrix is neither symmetric nor triangular, so reading one "
                                   "triangle would lose edges: symmetrise it (m + m.T)"),
    "lone_cr": ("g.txt", "1 2\n2 3\r3 1\n", ", line 2: expected a line feed after a carriage return"),
    "cr_line_ends": ("g.txt", "1 2\r2 3\r3 1\r", ": ends its lines with CRs alone (classic Mac OS)"),
    "late_nul": ("g.txt", "1 2\n" * 2000 + "3\x00 4\n", ", line 2001: expected text, got a NUL byte"),
    "graphml": ("g.txt", '<?xml version="1.0"?><graphml><graph><edge source="a" target="b"/></graph></graphml>',
                ", line 1: expected an edge, got a line that starts with '<', as XML (GraphML, GEXF) does"),
    "json": ("g.txt", '[["a", "b"]]\n', ", line 1: expected an edge, got a line that starts with '[', as JSON does"),
    "semicolons_and_commas": ("g.csv", "a,b;c,d\n", ", line 1: reads two ways, as semicolon-separated ids holding "
                              "commas and as comma-separated ids holding semicolons: pass delimiter=';' or delimiter=','"),
    "matrix_market_count": ("g.mtx", "%%MatrixMarket matrix coordinate pattern general\n2 2 2\n1 2\n",
                            ": the Matrix Market size line gives 2 entries, the file holds 1"),
}


@pytest.mark.parametrize("name, content, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_a_file_it_cannot_read_is_refused_in_one_line(write, name, content, message):
    path = write(name, content)
    with pytest.raises(mrvk.EdgeFileError) as raised:
        mrvk.read_edge_list(path)
    assert str(raised.value).startswith(f"{path}{message}")
    error = raised.value
    assert "\n" not in str(error) and error.__cause__ is None and (error.__context__ is None or error.__suppress_context__)


def test_the_advice_on_an_ambiguous_line_names_each_front_ends_option(write):
    path = write("g.txt", "1 2 0,5\n")
    with pytest.raises(mrvk.EdgeFileError) as raised:
        mrvk.read_edge_list(path)
    fault = f"{path}, line 1: reads two ways, as comma-separated ids holding blanks and as blank-separated ids holding commas"
    assert (raised.value.fault, raised.value.delimiters) == (fault, " ,")
    assert str(raised.value) == f"{fault}: pass delimiter=' ' or delimiter=','"
    result = subprocess.run([sys.executable, "-m", "mrvk", str(path)], capture_output=True, text=True)
    assert (result.returncode, result.stderr) == (2, f"python -m mrvk: error: {fault}: pass --delimiter ' ' or --delimiter ,\n")


def test_a_matrix_market_file_gives_the_communities_of_its_matrix(tmp_path):
    """A general file holding both triangles of a symmetric matrix, its
    entries shuffled: the file read, and the matrix mmread gives, are the
    same graph with the same communities."""
    scipy_io = pytest.importorskip("scipy.io")
    sparse = pytest.importorskip("scipy.sparse")
    from graphs import GraphSpec, generate

    edges, _ = generate(GraphSpec("planted", "planted", 400, hubs=False))
    n = int(edges.max()) + 1
    upper = sparse.coo_array((np.ones(len(edges)), (edges.min(axis=1), edges.max(axis=1))), shape=(n, n)).tocsr()
    upper.sum_duplicates()
    both = (upper + upper.T).tocoo()
    order = np.random.default_rng(3).permutation(both.nnz)
    path = tmp_path / "g.mtx"
    lines = [f"{r + 1} {c + 1} {v:g}" for r, c, v in zip(both.row[order], both.col[order], both.data[order])]
    path.write_text(f"%%MatrixMarket matrix coordinate real general\n% shuffled\n{n} {n} {both.nnz}\n" + "\n".join(lines) + "\n")
    expected = mrvk.labels(scipy_io.mmread(path, spmatrix=False))
    read = mrvk.read_edge_list(path)
    assert read.nodes.tolist() == list(range(1, n + 1))
    np.testing.assert_array_equal(mrvk.labels(read.codes, n=len(read.nodes)), expected)
    result = subprocess.run([sys.executable, "-m", "mrvk", str(path), "--quiet"], capture_output=True, text=True, check=True)
    rows = [line.split(",") for line in result.stdout.splitlines()[1:]]
    assert [(int(node), int(community)) for node, community in rows] == [(k + 1, int(c)) for k, c in enumerate(expected)]


def weight_texts(count, seed):
    """Weights written every way a file writes them: repr and %g of random
    floats, and forms whose rounding is easy to get wrong."""
    rng = np.random.default_rng(seed)
    forms = ["0.1", "1e-3", "7", "3.", ".5", "2.5E+2", "+0.3", "6e-310", "4.9406564584124654e-324",
             "0.1000000000000000055511151231257827021181583404541015625", "1.7976931348623157e308",
             "123456789012345678901234567890"]
    values = rng.lognormal(0, 8, count).tolist()
    return [forms[i % len(forms)] if i % 3 == 0 else repr(v) if i % 3 == 1 else f"{v:g}" for i, v in enumerate(values)]


@pytest.mark.parametrize("ids", ["integers", "names"])
def test_weights_are_the_doubles_float_reads_on_any_thread_count(write, ids):
    texts = weight_texts(60_000, seed=11)
    ends = np.random.default_rng(2).integers(0, 5000, (len(texts), 2))
    name = "n{}" if ids == "names" else "{}"
    # Names turn up part way through, past the first blocks.
    path = write("w.txt", "".join(f"{name.format(u) if i > 40_000 else u}\t{v}\t{w}\n"
                                  for i, ((u, v), w) in enumerate(zip(ends.tolist(), texts))))
    one = mrvk.read_edge_list(path, weight=True, threads=1)
    many = mrvk.read_edge_list(path, weight=True, threads=5)
    expected = np.array([float(w) for w in texts])
    for edges in (one, many):
        assert edges.weights.dtype == np.float64 and edges.weights.flags.c_contiguous
        np.testing.assert_array_equal(edges.weights.view(np.uint64), expected.view(np.uint64))
    np.testing.assert_array_equal(one.codes, many.codes)
    with pytest.warns(mrvk.WeightsIgnoredWarning):
        assert mrvk.read_edge_list(path).weights is None


def test_the_former_weights_keyword_still_reads_weights_and_says_its_new_name(write):
    path = write("w.txt", "1 2 0.5\n2 3 4\n")
    with pytest.warns(DeprecationWarning, match="read_edge_list's weights= is now weight=") as caught:
        edges = mrvk.read_edge_list(path, weights=True)
    assert caught[0].filename == __file__, "the warning should point at the caller"
    assert edges.weights.tolist() == mrvk.read_edge_list(path, weight=True).weights.tolist() == [0.5, 4.0]
    with pytest.raises(TypeError, match="takes weight= or its former name weights=, not both"):
        mrvk.read_edge_list(path, weight=True, weights=True)


@pytest.mark.parametrize(
    "text, message",
    [
        ("1 2 0.5\n2 3\n", "line 2: expected a weight as the third field, got '2 3'"),
        ("1,2,0.5\n2,3,x\n", "line 2: expected a number as the weight (the third field), got 'x' in '2,3,x'"),
        ("1 2 1_000\n", "line 1: expected a number as the weight (the third field), got '1_000' in '1 2 1_000'"),
        ("1 2 0\n", "line 1: expected a weight finite and greater than 0 (the third field), got '0' in '1 2 0'"),
        ("a\tb\t-2.5\n", "line 1: expected a weight finite and greater than 0 (the third field), got '-2.5' in "
         "'a\tb\t-2.5'"),
        ("1 2 NaN\n", "line 1: expected a weight finite and greater than 0 (the third field), got 'NaN' in '1 2 NaN'"),
        ("1 2 -inf\n", "line 1: expected a weight finite and greater than 0 (the third field), got '-inf' in "
         "'1 2 -inf'"),
        ("1 2 1e309\n", "line 1: expected a weight finite and greater than 0 (the third field), got '1e309' in "
         "'1 2 1e309'"),
        ("%%MatrixMarket matrix coordinate pattern symmetric\n2 2 1\n2 1\n",
         "line 1: the Matrix Market file is a pattern matrix: its entries hold no values to read as weights"),
    ],
    ids=["missing", "word", "underscores", "zero", "negative", "nan", "minus_infinity", "past_the_largest",
         "matrix_market_pattern"],
)
def test_a_bad_or_missing_weight_is_refused_naming_its_line(write, text, message):
    path = write("w.txt", text)
    with pytest.raises(mrvk.EdgeFileError) as raised:
        mrvk.read_edge_list(path, weight=True)
    assert str(raised.value) == f"{path}, {message}"


def test_a_weighted_matrix_market_file_gives_the_communities_of_its_weighted_matrix(tmp_path):
    """Weights that carry the communities, a general file holding both
    triangles shuffled: the file's weights and mmread's matrix give the
    same weighted communities, other than the unweighted ones."""
    scipy_io = pytest.importorskip("scipy.io")
    sparse = pytest.importorskip("scipy.sparse")
    rng = np.random.default_rng(5)
    n = 120
    u, v = rng.integers(0, n, (2, 1500))
    keep = u < v
    u, v = u[keep], v[keep]
    same = (u * 4 // n) == (v * 4 // n)
    weights = np.where(same, rng.uniform(5, 10, len(u)), rng.uniform(0.1, 0.5, len(u)))
    upper = sparse.coo_array((weights, (u, v)), shape=(n, n)).tocsr()
    upper.sum_duplicates()
    both = (upper + upper.T).tocoo()
    order = rng.permutation(both.nnz)
    path = tmp_path / "w.mtx"
    lines = [f"{r + 1} {c + 1} {x!r}" for r, c, x in zip(both.row[order], both.col[order], both.data[order].tolist())]
    path.write_text(f"%%MatrixMarket matrix coordinate real general\n{n} {n} {both.nnz}\n" + "\n".join(lines) + "\n")
    expected = mrvk.labels(scipy_io.mmread(path, spmatrix=False), weight=True)
    read = mrvk.read_edge_list(path, weight=True)
    np.testing.assert_array_equal(mrvk.labels(read, weight=True), expected)
    with pytest.warns(mrvk.WeightsIgnoredWarning, match="Pass weight=True to use them"):
        unweighted = mrvk.labels(read)
    assert not np.array_equal(unweighted, expected)
    # Unasked, the file's values are named as weights not used.
    with pytest.warns(mrvk.WeightsIgnoredWarning, match=r"the third column of .*w\.mtx as weights.*Pass weight=True"):
        assert mrvk.read_edge_list(path).weights is None


@pytest.mark.parametrize("text", ["1 2 1\n2 3 5\n", "1 2\n", "1 2 x\n", "source,target,time\n1,2,3\n"],
                         ids=["one", "two_columns", "words", "header_of_another_column"])
def test_a_file_that_does_not_look_weighted_gives_no_warning(write, text):
    mrvk.read_edge_list(write("g.txt", text))  # warnings are errors here


def test_a_missing_file_or_a_directory_is_refused(tmp_path):
    for path, reason in ((tmp_path / "none.txt", "No such file or directory"), (tmp_path, "Is a directory")):
        with pytest.raises(mrvk.EdgeFileError, match=f"^{path}: cannot read: {reason}$"):
            mrvk.read_edge_list(path)


def test_stdin_that_is_no_file_is_refused(monkeypatch):
    import io

    monkeypatch.setattr(sys, "stdin", io.StringIO("1 2\n"))
    with pytest.raises(mrvk.EdgeFileError, match=r"^<stdin>: cannot read: standard input is not an open file$"):
        mrvk.read_edge_list("-")


@pytest.mark.parametrize("options, error", [
    ({"delimiter": "ab"}, "delimiter must be one character"),
    ({"delimiter": '"'}, "the delimiter cannot be a quote"),
    ({"threads": 0}, "threads must be at least 1"),
])
def test_bad_options_are_value_errors(write, options, error):
    with pytest.raises(ValueError, match=error):
        mrvk.read_edge_list(write("g.txt", "1 2\n"), **options)


def big_text(lines=40_000):
    """More than a pipe's buffer and a reader's first look, with a header."""
    rng = np.random.default_rng(5)
    rows = rng.integers(0, 5_000, (lines, 2))
    return "# c\nsource target\n" + "".join(f"{a} {b} x\n" for a, b in rows.tolist())


COMPRESSIONS = {
    "gz": gzip.compress, "bz2": bz2.compress, "xz": lzma.compress, "lzma": lambda data: lzma.compress(data, lzma.FORMAT_ALONE),
    "zst": lambda data: zstd_compress(data), "zip": lambda data: zip_of(data),
}


def zstd_compress(data):
    zstd = pytest.importorskip("backports.zstd", reason="the zstd extra is not installed")
    return zstd.compress(data)


def zip_of(data):
    import io

    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("graph.txt", data)
    return out.getvalue()


@pytest.mark.parametrize("suffix", COMPRESSIONS)
def test_compressed_files_give_the_graph_of_the_plain_one(write, suffix):
    text = big_text()
    plain = mrvk.read_edge_list(write("g.txt", text))
    packed = mrvk.read_edge_list(write(f"g.txt.{suffix}", COMPRESSIONS[suffix](text.encode())))
    assert packed.header == plain.header == "source target"
    np.testing.assert_array_equal(packed.codes, plain.codes)
    np.testing.assert_array_equal(packed.nodes, plain.nodes)


def test_zst_without_its_extra_names_the_extra(write, monkeypatch):
    monkeypatch.setitem(sys.modules, "backports.zstd", None)
    with pytest.raises(ImportError, match=r"reading \.zst files needs backports\.zstd: pip install 'mrvk-core\[zstd\]'"):
        mrvk.read_edge_list(write("g.zst", b"\x28\xb5\x2f\xfd"))


def test_a_zip_of_two_files_is_refused(write):
    import io

    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("a.txt", "1 2\n")
        archive.writestr("b.txt", "3 4\n")
    path = write("g.zip", out.getvalue())
    with pytest.raises(mrvk.EdgeFileError, match=r"expected a zip archive of one file, it holds 2$"):
        mrvk.read_edge_list(path)


READ_AND_SHOW = (
    "import sys, mrvk\n"
    "e = mrvk.read_edge_list(sys.argv[1])\n"
    "print(e.header, e.codes.tolist(), e.nodes.tolist())\n"
)


def test_stdin_pipes_and_fifos_give_the_graph_of_the_file(write, tmp_path):
    path = write("g.txt", big_text())
    edges = mrvk.read_edge_list(path)
    expected = f"{edges.header} {edges.codes.tolist()} {edges.nodes.tolist()}\n"

    def run(argument, **streams):
        result = subprocess.run([sys.executable, "-c", READ_AND_SHOW, argument], capture_output=True, text=True,
                                check=True, **streams)
        return result.stdout

    with path.open("rb") as file:
        assert run("-", stdin=file) == expected
    for argument in ("-", "/dev/stdin"):
        cat = subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE)
        assert run(argument, stdin=cat.stdout) == expected
        cat.stdout.close()
        cat.wait()
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(path.read_bytes()))
    writer.start()
    from_fifo = mrvk.read_edge_list(fifo)
    writer.join()
    np.testing.assert_array_equal(from_fifo.codes, edges.codes)
    np.testing.assert_array_equal(from_fifo.nodes, edges.nodes)


@pytest.mark.parametrize("suffix", ["gz", "bz2", "xz", "zst"])
def test_compressed_data_streams_in_from_a_fifo(write, tmp_path, suffix):
    text = big_text()
    plain = mrvk.read_edge_list(write("g.txt", text))
    packed = COMPRESSIONS[suffix](text.encode())
    fifo = tmp_path / f"g.txt.{suffix}"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(packed))
    writer.start()
    try:
        from_fifo = mrvk.read_edge_list(fifo)
    finally:
        writer.join()
    np.testing.assert_array_equal(from_fifo.codes, plain.codes)
    np.testing.assert_array_equal(from_fifo.nodes, plain.nodes)


def test_a_zip_from_a_fifo_is_refused(tmp_path):
    fifo = tmp_path / "g.zip"
    os.mkfifo(fifo)

    def write():
        with contextlib.suppress(BrokenPipeError):  # the reader may stop first
            fifo.write_bytes(zip_of(b"1 2\n"))

    writer = threading.Thread(target=write)
    writer.start()
    try:
        with pytest.raises(mrvk.EdgeFileError, match=r"cannot read a zip archive from a pipe or a FIFO"):
            mrvk.read_edge_list(fifo)
    finally:
        writer.join()


def test_threads_and_progress_do_not_change_the_graph(write):
    text = "".join(f"{i * 7919 % 100_003} n{i % 5000}\n" for i in range(300_000))  # several blocks' slices
    path = write("g.txt", text)
    reports = []
    one = mrvk.read_edge_list(path, threads=1)
    many = mrvk.read_edge_list(path, threads=5, progress=lambda *report: reports.append(report))
    np.testing.assert_array_equal(one.codes, many.codes)
    np.testing.assert_array_equal(one.nodes, many.nodes)
    size = path.stat().st_size
    assert reports and all(phase == "reading" and 0 <= done <= total == size for phase, done, total in reports)
    assert reports[-1][1] == size


def test_an_error_in_progress_stops_the_read_and_surfaces():
    class Stop(Exception):
        pass

    def progress(phase, done, total):
        raise Stop

    with pytest.raises(Stop):
        mrvk.read_edge_list(__file__, progress=progress)


def test_ctrl_c_stops_a_read_waiting_on_a_fifo(tmp_path):
    # The writer sends one line and keeps the FIFO open: the reader waits
    # until a SIGINT to its thread, which must end it with KeyboardInterrupt.
    code = f"""
import os, signal, threading, time, mrvk
fifo = {str(tmp_path / "fifo")!r}
os.mkfifo(fifo)
def write():
    with open(fifo, "w") as out:
        out.write("1 2\\n")
        out.flush()
        time.sleep(30)
threading.Thread(target=write, daemon=True).start()
main = threading.main_thread().ident
threading.Timer(0.5, lambda: signal.pthread_kill(main, signal.SIGINT)).start()
start = time.monotonic()
try:
    mrvk.read_edge_list(fifo)
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start < 5)
"""
    result = run_python(code)
    assert result.stdout == "interrupted True\n", result.stderr


IDS = {
    "empty": np.zeros((0, 2), dtype=np.int64),
    "dense": np.random.default_rng(1).integers(-50, 3000, (40_000, 2)),
    "sparse": np.random.default_rng(2).integers(-(2**62), 2**62, (40_000, 2)),
    "extremes": np.array([[np.iinfo(np.int64).max, np.iinfo(np.int64).min], [0, np.iinfo(np.int64).max]]),
}


@pytest.mark.parametrize("ids", IDS.values(), ids=IDS.keys())
@pytest.mark.parametrize("threads", [1, 4])
def test_factorize_ids_numbers_by_first_appearance(ids, threads):
    codes, nodes = _native.factorize_ids(ids, threads=threads)
    expected_codes, expected_nodes = first_appearance(ids.ravel().tolist())
    assert codes.dtype == np.int32 and codes.shape == ids.shape
    assert codes.ravel().tolist() == expected_codes
    assert nodes.dtype == np.int64 and nodes.tolist() == expected_nodes


def test_factorize_ids_takes_int64_pairs_only():
    codes, nodes = _native.factorize_ids(np.array([[5, 7], [7, 5]], dtype=np.int32))  # widened safely
    assert codes.tolist() == [[0, 1], [1, 0]] and nodes.tolist() == [5, 7]
    with pytest.raises(ValueError, match=r"expected an \(m, 2\) array"):
        _native.factorize_ids(np.zeros((3, 3), dtype=np.int64))
    with pytest.raises(TypeError):
        _native.factorize_ids(np.zeros((3, 2), dtype=np.float64))


def patched_zip(flag=0, method=None, stored=False):
    """zip_of's archive of "1 2\\n2 3\\n" with its file's flag bits or
    compression method changed where the header and the directory say them."""
    import io
    import struct

    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("graph.txt", b"1 2\n2 3\n")
    raw = bytearray(out.getvalue())
    local, central = raw.find(b"PK\x03\x04"), raw.find(b"PK\x01\x02")
    raw[local + 6] |= flag
    raw[central + 8] |= flag
    if method is not None:
        struct.pack_into("<H", raw, local + 8, method)
        struct.pack_into("<H", raw, central + 10, method)
    return bytes(raw)


def zstd_frame(dictionary=False, tail=b""):
    """A zstd frame of "1 2\\n", made to need a dictionary by a dictionary id
    put into its header, and `tail` after it."""
    frame = bytearray(zstd_compress(b"1 2\n"))
    if dictionary:
        descriptor = frame[4]
        at = 5 if descriptor & 0x20 else 6  # past the window byte, when there is one
        frame = frame[:4] + bytes([descriptor | 1]) + frame[5:at] + b"\x07" + frame[at:]
    return bytes(frame) + tail


# (file name, a maker of its bytes, what the message says after the name)
HOSTILE_ARCHIVES = {
    "password_protected_zip": ("g.zip", lambda: patched_zip(flag=1), ": the zip archive's file is encrypted "
                               "(password-protected): extract it first"),
    "aes_zip": ("g.zip", lambda: patched_zip(flag=1, method=99), ": the zip archive's file is encrypted"),
    "deflate64_zip": ("g.zip", lambda: patched_zip(method=9), ": the zip archive's file is compressed with "
                      "Deflate64, which Python's zipfile cannot read: extract it first"),
    "unknown_method_zip": ("g.zip", lambda: patched_zip(method=77), ": the zip archive's file is compressed with "
                           "method 77"),
    "zip_bad_crc": ("g.zip", lambda: patched_zip(stored=True).replace(b"2 3\n", b"2 4\n"),
                    ": cannot read: Bad CRC-32 for file 'graph.txt'"),
    "corrupt_zst": ("g.zst", lambda: zstd_frame()[:4] + b"\xff" * 20, ": cannot read: Unable to decompress Zstandard"),
    "dictionary_zst": ("g.zst", lambda: zstd_frame(dictionary=True), ": cannot read: Unable to decompress Zstandard "
                       "data: Dictionary mismatch"),
    "zst_trailing_garbage": ("g.zst", lambda: zstd_frame(tail=b"garbage!"), ": cannot read: Unable to decompress"),
    "gz_trailing_garbage": ("g.gz", lambda: gzip.compress(b"1 2\n") + b"garbage!", ": cannot read: Not a gzipped "
                            "file"),
}


@pytest.mark.parametrize("name, make, message", HOSTILE_ARCHIVES.values(), ids=HOSTILE_ARCHIVES.keys())
def test_an_archive_it_cannot_read_is_bad_input_in_our_words(write, capsys, name, make, message):
    path = write(name, make())
    with pytest.raises(mrvk.EdgeFileError) as raised:
        mrvk.read_edge_list(path)
    assert str(raised.value).startswith(f"{path}{message}")
    assert main([str(path), "--quiet"]) == 2
    error = capsys.readouterr().err
    assert error.startswith(f"python -m mrvk: error: {path}{message}") and error.count("\n") == 1
