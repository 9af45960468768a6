"""The package as a whole: each function's docstring names each argument,
and only numpy is needed, the command line included, a missing extra named."""

import inspect
import textwrap

import pytest

import mrvk
from support import run_python


@pytest.mark.parametrize("function", [mrvk.communities, mrvk.labels, mrvk.community_table, mrvk.read_edge_list])
def test_each_docstring_says_what_each_argument_is(function):
    # help() shows the implementation's signature and this text.
    assert [name for name in inspect.signature(function).parameters if f"`{name}`" not in function.__doc__] == []


def test_only_numpy_is_needed_the_command_line_included_and_a_missing_extra_is_named(tmp_path):
    graph = tmp_path / "graph.txt"
    graph.write_text("a b\nb c\n")  # one line of names alone might be a header
    table = tmp_path / "graphs.csv"
    table.write_text("g,u,v\nG,a,b\n")
    script = textwrap.dedent(
        f"""
        import sys
        for name in ("networkx", "igraph", "scipy", "pandas"):
            sys.modules[name] = None  # an import of it raises ImportError
        import mrvk
        from mrvk._command_line import main
        print(mrvk.labels([(0, 1), (1, 2)]).tolist())
        print([sorted(group) for group in mrvk.communities([("a", "b"), ("c", "d")])])
        try:
            mrvk.community_table([("a", "b")])
        except ImportError as error:
            print(error)
        print("exit", main([{str(graph)!r}, "--quiet"]))
        print("exit", main([{str(table)!r}, "--by", "g", "--quiet"]))
        """
    )
    result = run_python(script)
    assert result.stdout.splitlines() == [
        "[0, 0, 0]",
        "[['a', 'b'], ['c', 'd']]",
        "mrvk.community_table needs pandas: pip install 'mrvk-core[cli]'",
        "node,community",
        "a,0",
        "b,0",
        "c,0",
        "exit 0",
        "g,node,community",
        "G,a,0",
        "G,b,0",
        "exit 0",
    ]
    assert result.stderr == ""
