#!/usr/bin/env python3
"""End-to-end tests of the x86_64 stub under Wine.

One throw-away prefix and one Xvfb display serve every case. The Windows-side
driver builds each installer from the stub without payload, runs it, records
what the progress window and the message boxes show, closes the window when
told, and reads the shortcuts back. Wine's relay log shows the stub's calls.
The packages come from the native packer (--pack).

    python3 run_e2e.py --build-dir B --pack QUENDRA_PACK --stub S --driver D --probe P --holder H [unittest args]

unittest args name classes or tests, e.g. CancelTest or
FailureTest.test_entry_failures_roll_back. The figures (times, what a cancel
left on disk, the runs tried again) are printed at the end and kept in
B/e2e-figures.txt; the screenshots go to B/screenshots/. A run of the suite
in which more than two stub runs had to be tried again fails.
"""
import argparse
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'wine'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'support'))
import outcome  # noqa: E402
import suite  # noqa: E402
from quendra_wine.session import CLOSE_STATE_MISSED, CLOSED_TOO_LATE, START_FAILED, WINDOW_NEVER_FOUND  # noqa: E402
# The test classes, by the names the command line gives them.
from test_cancel import CancelTest  # noqa: E402,F401
from test_complete_run import CompleteRunTest, UnloggedRunTest  # noqa: E402,F401
from test_dll_planting import DllPlantingTest  # noqa: E402,F401
from test_failures import FailureTest  # noqa: E402,F401
from test_interruptions import (CloseWaitTest, CodePageKillTest, KillTest, LargeRollbackTest, LinkTest,  # noqa: E402,F401
                                TwoInstallersTest)
from test_launch_names import LaunchNameTest  # noqa: E402,F401
from test_package_quirks import PackageQuirksTest  # noqa: E402,F401
from test_screenshots import ScreenshotTest  # noqa: E402,F401
from test_second_run import DotFileRunTest, JournalInTheWayTest, SecondRunTest  # noqa: E402,F401
from test_utf8_names import DoubleByteNamesTest, Utf8NamesTest  # noqa: E402,F401

# Stub runs of one run of the suite that may be tried again, by the harness
# or by the driver, before the suite fails.
MOST_RETRIES = 2


def retry_figures(retries):
    lines = ['runs tried again: ' + ', '.join('%d because %s' % (sum(r.why == why for r in retries), why)
                                              for why in (WINDOW_NEVER_FOUND, CLOSED_TOO_LATE, CLOSE_STATE_MISSED,
                                                          START_FAILED))]
    lines += ['  %s: %s (%s)' % (r.run, r.why, r.detail) for r in retries]
    return lines


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build-dir', required=True)
    parser.add_argument('--stub', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--probe', required=True)
    parser.add_argument('--pack', required=True, help='the native quendra-pack')
    parser.add_argument('--holder', help='the program that holds a file open without sharing')
    parser.add_argument('--emulated', action='store_true',
                        help='the stub runs under emulation: one case of each table')
    parser.add_argument('--planted-dll', help='the DLL to plant beside an installer')
    parser.add_argument('--dll-control', help='the program that shows a planted DLL is loadable')
    parser.add_argument('--keep-logs', action='store_true',
                        help='keep the prefix and logs even when every test passed')
    options, rest = parser.parse_known_args()
    for name in ('build_dir', 'stub', 'driver', 'probe', 'holder', 'pack', 'planted_dll', 'dll_control'):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    if not os.access(options.pack, os.X_OK):
        parser.error('no packer at %s (build the native tree, which builds this one)' % options.pack)
    return options, rest


def main():
    options, rest = parse_options()
    os.makedirs(options.build_dir, exist_ok=True)
    suite.configure(options)
    started = time.monotonic()
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    finally:
        suite.close()
    suite.figure('whole Wine run: %.1f s' % (time.monotonic() - started))
    session = suite.started_session()
    retries = session.retries if session else []
    for line in retry_figures(retries):
        suite.figure(line)
    too_many = len(retries) > MOST_RETRIES
    if too_many:
        suite.figure('FAILED: %d stub runs were tried again, more than %d: %s'
                     % (len(retries), MOST_RETRIES, ', '.join(r.run for r in retries)))
    status = outcome.exit_status(program.result, also_failed=too_many)
    passed = status == 0
    work_dir = suite.made_work_dir()
    if work_dir and passed and not options.keep_logs:
        shutil.rmtree(work_dir, ignore_errors=True)
    elif work_dir:
        suite.figure('logs of this run kept in %s' % work_dir)
    print('\n== figures')
    for line in suite.FIGURES:
        print('  ' + line)
    with open(os.path.join(options.build_dir, 'e2e-figures.txt'), 'w') as out:
        out.write('\n'.join(suite.FIGURES) + '\n')
    sys.exit(status)


if __name__ == '__main__':
    main()
