"""The ```python blocks of README.md and docs/*.md run as pasted: each file's
blocks in order, in one namespace, in a folder of their own where
`examples/` is the checkout's.

What the blocks show is held to what the code does:
- a comment `# => VALUE`, at the end of an expression statement or on the
  comment lines right below it, is the statement's value: VALUE is
  evaluated (numpy's `array` and dtypes known) and compared with ==
  (arrays element by element and by dtype); other comments are prose;
- a comment line `# SomeWarning: text` below a statement is a warning it
  draws, its message starting with the text before any "..."; a warning a
  block draws without showing it fails the test.
A block whose line above is `<!-- needs: module ... -->` is skipped when one
of those modules is not installed; no other block is skipped, and no page
but those named in HELD_OUT.

Each block also pastes into the classic REPL, which ends a compound
statement (with, for, def, ...) at the first blank line and takes no other
statement before it: such a statement holds no blank line and is followed
by one."""

import ast
import importlib.util
import os
import re
import warnings
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[3]
DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

# Pages held out, each with the reason: their blocks are sketches of set-ups
# that cannot run in a test (a cluster's scheduler, Spark), not yet made whole.
HELD_OUT = {"docs/dask.md": "its blocks connect to a Dask scheduler and to Spark, and use frames they do not make"}

BLOCK = re.compile(r"^(?:<!-- needs: (?P<needs>[\w. ]+) -->\n)?```python\n(?P<code>.*?)^```$", re.MULTILINE | re.DOTALL)
VALUE = re.compile(r"#\s*=>\s*(?P<value>.*)$")
WARNING = re.compile(r"^#\s*(?P<category>\w+Warning): (?P<text>.*)$")
# What a shown value may name besides literals.
SHOWN_NAMES = {"array": np.array, "int32": np.int32, "int64": np.int64, "float64": np.float64}


def blocks(document):
    """(first line number, code, modules needed) of each python block."""
    text = document.read_text()
    for match in BLOCK.finditer(text):
        line = text.count("\n", 0, match.start("code")) + 1
        yield line, match["code"], (match["needs"] or "").split()


def shown(lines, statement):
    """The value (source text) and the warnings (category, text) that the
    comments at the end of `statement` and on the comment lines below it show."""
    value, drawn = None, []
    if (found := VALUE.search(lines[statement.end_lineno - 1])) is not None:
        value = found["value"]
    for line in lines[statement.end_lineno :]:
        line = line.strip()
        if not line.startswith("#"):
            break
        if (found := VALUE.match(line)) is not None:
            value = found["value"]
        elif (found := WARNING.match(line)) is not None:
            drawn.append((found["category"], found["text"].split("...")[0].rstrip()))
        elif value is not None and not _parses(value):
            value += " " + line.lstrip("#").strip()  # a value continued on the next comment line
    return value, drawn


def _parses(text):
    try:
        ast.parse(text, mode="eval")
    except SyntaxError:
        return False
    return True


def same(value, expected):
    if isinstance(value, np.ndarray) or isinstance(expected, np.ndarray):
        return isinstance(value, np.ndarray) and value.dtype == expected.dtype and np.array_equal(value, expected)
    if isinstance(expected, (tuple, list)):
        return (
            type(value) is type(expected) and len(value) == len(expected)
            and all(same(v, e) for v, e in zip(value, expected, strict=True))
        )
    return type(value) is type(expected) and value == expected


def paste_breaks(code):
    """The line numbers at which the classic REPL would read the block
    otherwise than a file: a blank line inside a compound statement, or a
    statement right below one."""
    lines = code.splitlines()
    breaks = []
    for statement in ast.parse(code).body:
        if not isinstance(statement, (ast.With, ast.For, ast.While, ast.If, ast.Try, ast.FunctionDef,
                                      ast.ClassDef, ast.AsyncFunctionDef, ast.Match)):
            continue
        inner = range(statement.lineno, statement.end_lineno)
        breaks += [number + 1 for number in inner if not lines[number].strip()]
        if statement.end_lineno < len(lines) and lines[statement.end_lineno].strip():
            breaks.append(statement.end_lineno + 1)
    return breaks


def run_block(code, first_line, namespace, where):
    lines = code.splitlines()
    assert not (breaks := paste_breaks(code)), (
        f"{where}:{first_line}: the block does not paste into the classic REPL at its line(s) {breaks}: end a "
        "compound statement with a blank line, and keep blank lines out of it"
    )
    for statement in ast.parse(code).body:
        value, drawn = shown(lines, statement)
        source = ast.get_source_segment(code, statement)
        place = f"{where}:{first_line + statement.lineno - 1}"
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            if isinstance(statement, ast.Expr):
                result = eval(compile(ast.Expression(statement.value), place, "eval"), namespace)
            else:
                exec(compile(ast.Module([statement], []), place, "exec"), namespace)
        raised = [(type(w.message).__name__, str(w.message)) for w in caught]
        assert len(raised) == len(drawn) and all(
            category == shown_category and message.startswith(text)
            for (category, message), (shown_category, text) in zip(raised, drawn, strict=True)
        ), f"{place}: {source!r} draws {raised}, the text shows {drawn}"
        if value is not None:
            assert isinstance(statement, ast.Expr), f"{place}: a value shown for a statement that has none"
            expected = eval(value, dict(SHOWN_NAMES))
            assert same(result, expected), f"{place}: {source!r} gives {result!r}, the text shows {value}"


@pytest.mark.parametrize("document", DOCUMENTS, ids=[str(path.relative_to(ROOT)) for path in DOCUMENTS])
def test_python_blocks_run_as_pasted(document, tmp_path, monkeypatch):
    if (reason := HELD_OUT.get(str(document.relative_to(ROOT)))) is not None:
        pytest.skip(reason)
    found = list(blocks(document))
    if not found:
        pytest.skip("no python blocks")
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__main__"}
    skipped = []
    for line, code, needs in found:
        if missing := [module for module in needs if importlib.util.find_spec(module) is None]:
            skipped.append(f"line {line} needs {', '.join(missing)}")
            continue
        run_block(code, line, namespace, os.path.relpath(document, ROOT))
    if skipped:
        pytest.skip("; ".join(skipped))


def test_the_convention_catches_a_wrong_value_and_an_unshown_warning():
    with pytest.raises(AssertionError, match=r"gives \[1, 2\], the text shows \[2, 1\]"):
        run_block("[1, 2]  # => [2, 1]\n", 1, {}, "probe")
    with pytest.raises(AssertionError, match="the text shows"):
        run_block("import warnings\nwarnings.warn('x', UserWarning)\n", 1, {}, "probe")
    with pytest.raises(AssertionError, match="gives array"):
        run_block("import numpy as np\nnp.zeros(2, dtype=np.int64)\n# => array([0, 0], dtype=int32)\n", 1, {}, "probe")
    with pytest.raises(AssertionError, match=r"does not paste into the classic REPL at its line\(s\) \[3\]"):
        run_block("for i in range(2):\n    i\nj = 1\n", 1, {}, "probe")
    with pytest.raises(AssertionError, match=r"line\(s\) \[3\]"):
        run_block("def f():\n    a = 1\n\n    return a\n", 1, {}, "probe")
    run_block("for i in range(2):\n    i\n\nj = 1\n", 1, {}, "probe")
    run_block("import warnings\nwarnings.warn('x y', UserWarning)\n# UserWarning: x ...\n{1, 2}\n# => {2,\n#     1}\n", 1, {}, "probe")
