"""Sub-interpreters: the module declares no support for them, so an isolated
sub-interpreter refuses to import it, whether the main interpreter has
imported it already or not, and the main interpreter goes on working."""

import textwrap

import pytest

from support import run_python

pytest.importorskip("_interpreters")

SCRIPT = textwrap.dedent(
    """
    import _interpreters

    def import_in_subinterpreter():
        interp = _interpreters.create("isolated")
        try:
            failure = _interpreters.exec(interp, "import _mrvk_core")
            print(failure.type.__name__, failure.msg)
            print(_interpreters.exec(interp, "import sys; assert '_mrvk_core' not in sys.modules"))
        finally:
            _interpreters.destroy(interp)

    def cluster_in_main():
        from _mrvk_core import MRVK_Core
        print(list(MRVK_Core(3, [(0, 1), (1, 2), (2, 0)]).fit_predict().items()))
        try:
            MRVK_Core(3, [(0, 3)])
        except IndexError as e:
            print(e)

    import_in_subinterpreter()
    cluster_in_main()
    import_in_subinterpreter()
    cluster_in_main()
    """
)


def test_an_isolated_subinterpreter_refuses_the_module():
    # In a process of its own: the first attempt must come before the main
    # interpreter has imported the module.
    # LeakSanitizer's exit-time scan of thread-local storage crashes in the
    # GCC 12 runtime in a process that has run sub-interpreters;
    # AddressSanitizer and UBSan still watch this one.
    run = run_python(SCRIPT, asan_options="detect_leaks=0")
    assert run.returncode == 0, run.stderr
    refused = ["ImportError module _mrvk_core does not support loading in subinterpreters", "None"]
    works = ["[(0, 0), (1, 0), (2, 0)]", "edge 0 (0, 3) has an endpoint outside [0, 3)"]
    assert run.stdout.splitlines() == (refused + works) * 2
