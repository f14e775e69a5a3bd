"""How a run of Python unittest tests ends, for ctest, in every test
runner of the project: 0 when every test passed, 1 when one failed, 77
(each test's SKIP_RETURN_CODE) when none failed but one was skipped, each
skip printed with its reason. tools/test.sh counts a skip as a failure."""

SKIPPED = 77


def exit_status(result, also_failed=False):
    """The status for unittest's `result`; `also_failed`: the runner found a
    failure of its own besides the tests'."""
    if also_failed or not result.wasSuccessful():
        return 1
    for test, reason in result.skipped:
        print('SKIPPED: %s: %s' % (test.id(), reason))
    return SKIPPED if result.skipped else 0
