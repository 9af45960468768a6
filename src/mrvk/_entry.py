"""Where the mrvk command and python -m mrvk start. The signals that end a
run are held from the first line of ours, before anything is imported, and
run() lets them through once its handlers are in place: one that came
meanwhile then ends the run with one line. Raised inside an import, Ctrl-C
would print a traceback, or, in a callback of the import system, be printed
and lost while the run went on; SIGTERM, before its handler is set, would
end the process without a word."""

import _signal  # type: ignore[import-not-found]  # loaded with the interpreter: nothing to import

HELD = _signal.pthread_sigmask(_signal.SIG_BLOCK, (_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP))

from ._start import run  # noqa: E402

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import NoReturn


def main(prog: str = "mrvk") -> "NoReturn":
    run(prog, HELD)
