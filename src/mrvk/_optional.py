"""Optional dependencies, imported where they are used."""

import importlib
import sys
from types import ModuleType


def require(module: str, extra: str, user: str) -> ModuleType:
    """The module, or an ImportError naming the extra that installs it."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise ImportError(f"{user} needs {module}: pip install 'mrvk-core[{extra}]'") from error


def loaded(module: str) -> ModuleType | None:
    """The module when the caller has imported it already, else None: an
    object of a library's type can only exist once that library is loaded,
    so type checks against it need no import of their own."""
    return sys.modules.get(module)
