"""What every test may rely on, however the suite was started."""

import signal

import pytest


@pytest.fixture(autouse=True)
def ctrl_c_raises():
    """Ctrl-C raises KeyboardInterrupt here and ends the children started
    here by default, as in a terminal. A suite started with SIGINT ignored
    (`nohup ... &`, some CI runners) would otherwise pass the ignoring on:
    Python then sets no handler of its own, and a child inherits it across
    exec, while a handler is reset to the default there."""
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    if before is not None:  # None: set outside Python, and left so
        signal.signal(signal.SIGINT, before)
