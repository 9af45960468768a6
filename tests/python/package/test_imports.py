"""The package's modules import one another without a circle: each can be
read, and loaded, after the ones it uses."""

import ast
from pathlib import Path

import mrvk

PACKAGE = Path(mrvk.__file__).parent


def imported_modules(path: Path) -> set[str]:
    """The package's own modules that a module imports, anywhere in it (in a
    function too: a circle closed there is a circle still)."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            if node.module is not None:
                found.add(node.module.split(".")[0])
            else:  # from . import _engine
                found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith("mrvk."):
            found.add(node.module.split(".")[1])
        elif isinstance(node, ast.Import):
            found.update(alias.name.split(".")[1] for alias in node.names if alias.name.startswith("mrvk."))
    return found


def import_graph() -> dict[str, set[str]]:
    modules = {path.stem: path for path in PACKAGE.glob("*.py") if path.stem != "__init__"}
    return {name: imported_modules(path) & modules.keys() for name, path in modules.items()}


def circle(graph: dict[str, set[str]]) -> list[str] | None:
    """A circle of imports, as the modules on it, or None."""
    done: set[str] = set()

    def visit(name: str, path: list[str]) -> list[str] | None:
        if name in path:
            return path[path.index(name):] + [name]
        if name in done:
            return None
        for used in sorted(graph[name]):
            if (found := visit(used, [*path, name])) is not None:
                return found
        done.add(name)
        return None

    return next((found for name in sorted(graph) if (found := visit(name, [])) is not None), None)


def test_the_check_finds_a_circle():
    assert circle({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": set()}) == ["a", "b", "c", "a"]
    assert circle({"a": {"b"}, "b": set()}) is None


def test_no_module_of_the_package_imports_back():
    graph = import_graph()
    assert {"_start", "_command_line", "_signals", "_engine"} <= graph.keys()
    assert graph["_command_line"] >= {"_signals", "_engine"}
    assert circle(graph) is None
