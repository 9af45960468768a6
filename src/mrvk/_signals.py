"""The signals that end a run of the command line (Ctrl-C, kill, a closed
terminal): how they are taken, held over a section, and said. Imports
nothing heavy: the run takes them before numpy and the engine load."""

from __future__ import annotations

import signal

# The signals that end a run (Ctrl-C, kill, a closed terminal).
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# A status past 128 that the run ends with by its signal itself: ending so,
# rather than by exit(128 + signal), tells the shell that runs a script of
# such commands to stop the script too. SIGPIPE: a reader of stdout that
# stopped early, which ends a filter without a word.
ENDED_BY_SIGNAL = {128 + signum for signum in (*ENDING_SIGNALS, signal.SIGPIPE)}


class Stopped(BaseException):
    """A signal that ends the run (SIGTERM, SIGHUP), raised where the run is,
    so that it unwinds as it does for Ctrl-C."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def stop(signum: int, frame: object) -> None:
    """The handler of the signals other than Ctrl-C that end a run."""
    raise Stopped(signum)


def hold_signals() -> None:
    """Holds the ending signals back from here to the end of the run: the run
    is ending already, and its one line is said. Blocking them in this
    thread is not enough: the process's other threads (numpy's, the
    engine's) take them instead, and Python then runs the handler here."""
    import threading  # loaded by then: the run has started its threads

    signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
    if threading.current_thread() is threading.main_thread():
        for signum in ENDING_SIGNALS:
            signal.signal(signum, signal.SIG_IGN)


class signals_held:
    """Runs a section whole (a file made and its name kept, or removed): an
    ending signal that comes meanwhile takes effect as the section ends.
    Blocked in this thread, and, as another thread may take it for the
    process, its handler put off (in the main thread, the one that runs
    handlers). A class rather than a generator: contextlib costs start-up
    time, when Ctrl-C has no handler yet."""

    def __enter__(self) -> None:
        import threading

        self._held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
        self._handlers: dict[int, object] = {}
        self._taken: list[int] = []
        if threading.current_thread() is not threading.main_thread():
            return
        # A handler set outside Python (None) is left as it is.
        self._handlers = {
            int(signum): handler for signum in ENDING_SIGNALS if (handler := signal.getsignal(signum)) is not None
        }
        for signum in self._handlers:
            signal.signal(signum, lambda signum, frame: self._taken.append(signum))

    def __exit__(self, *exc: object) -> None:
        for signum, handler in self._handlers.items():
            signal.signal(signum, handler)  # type: ignore[arg-type]
        signal.pthread_sigmask(signal.SIG_SETMASK, self._held)
        if self._taken:
            handler = self._handlers[self._taken[0]]
            if callable(handler):
                handler(self._taken[0], None)
            elif handler != signal.SIG_IGN:
                signal.raise_signal(self._taken[0])


def ending_status(error: BaseException) -> int | None:
    """The status a run interrupted by `error` ends with, or None when it is
    not an interrupt."""
    if isinstance(error, KeyboardInterrupt):
        return 128 + signal.SIGINT
    if isinstance(error, Stopped):
        return 128 + error.signum
    return None


def interrupt_message(status: int) -> str:
    signum = status - 128
    return "interrupted" if signum == signal.SIGINT else f"stopped by {signal.Signals(signum).name}"
