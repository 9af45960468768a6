"""The run of the mrvk command and of python -m mrvk: takes the signals that
end a run before numpy and the engine load, so that Ctrl-C at any moment,
the imports included, ends the run with one line. Imports nothing heavy;
the entry points (_entry.py) hold the signals until it runs."""

from __future__ import annotations

import os
import signal
import sys

from ._signals import (ENDED_BY_SIGNAL, ENDING_SIGNALS, Stopped, ending_status, hold_signals, interrupt_message,
                       signals_held, stop)

TYPE_CHECKING = False  # typing costs milliseconds of start-up, when Ctrl-C has no handler yet
if TYPE_CHECKING:
    from typing import NoReturn


def run(prog: str = "mrvk", held: set[signal.Signals] | None = None) -> NoReturn:
    """The `mrvk` command, and `python -m mrvk`. `held`: the signal mask from
    before the entry point held the ending signals (_entry.py), put back once
    the run's handlers are in place."""
    for signum in ENDING_SIGNALS[1:]:
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, stop)
    try:
        # A signal that came during the imports would be raised inside them:
        # in a C extension's start (numpy's), which turns it into an
        # ImportError, or in a callback whose exceptions are only printed.
        # It takes effect as they end.
        with signals_held():
            from ._command_line import main
        if held is not None:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)  # one held since the start is raised here

        status = main(prog=prog, on_end=hold_signals)
        hold_signals()  # the result is out: a late Ctrl-C changes nothing
    except (KeyboardInterrupt, Stopped) as error:  # before the run began
        hold_signals()
        status = ending_status(error) or 1
        try:
            os.write(2, f"{prog}: error: {interrupt_message(status)}\n".encode())
        except OSError:
            pass
    end(status)


def end(status: int) -> NoReturn:
    if status in ENDED_BY_SIGNAL:
        signum = status - 128
        for stream in (sys.stdout, sys.stderr):
            try:
                if stream is not None:
                    stream.flush()
            except (OSError, ValueError):
                pass
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    sys.exit(status)
