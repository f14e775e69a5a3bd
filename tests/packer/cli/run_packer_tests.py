#!/usr/bin/env python3
"""Tests of quendra-pack as users run it, one module per area.

    python3 run_packer_tests.py --pack P --stub-i686 S32 --stub-x86_64 S64 [...] NAME...

NAME is a module (test_conventions), a class (test_cli.RoundTripTest) or a
test. Exit status 0 when every test passed, 1 when one failed, 77 when none
failed but one was skipped for a missing prerequisite (its reason printed):
ctest reports that as skipped, and tools/test.sh as a failure.
"""
import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packertest  # noqa: E402

SKIPPED = 77


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--pack', required=True, help='the native quendra-pack')
    parser.add_argument('--stub-i686', help='the PE32 stub')
    parser.add_argument('--stub-x86_64', help='the PE32+ stub')
    parser.add_argument('--pack-exe', help='the Windows build of quendra-pack, run under Wine')
    parser.add_argument('--rich-x86_64', help='a PE32+ image with many kinds of resources, not a Quendra stub')
    parser.add_argument('--build-dir', help='the native build folder, for cmake --install and cpack')
    parser.add_argument('--driver', help='the Wine test driver that smoke runs')
    parser.add_argument('names', nargs='+')
    options = parser.parse_args()
    for name in ('pack', 'stub_i686', 'stub_x86_64', 'pack_exe', 'rich_x86_64', 'build_dir', 'driver'):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    return options


def main():
    packertest.OPTIONS = parse_options()
    packertest.facts.use_packer(packertest.OPTIONS.pack)
    tests = unittest.defaultTestLoader.loadTestsFromNames(packertest.OPTIONS.names)
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, reason in result.skipped:
            print('SKIPPED: %s: %s' % (test.id(), reason))
        sys.exit(SKIPPED)


if __name__ == '__main__':
    main()
