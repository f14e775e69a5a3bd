#!/usr/bin/env python3
"""Tests of quendra-pack as users run it, one module per area.

    python3 run_packer_tests.py --pack P --stub-i686 S32 --stub-x86_64 S64 [...] NAME...

NAME is a module (test_conventions), a class (test_cli.RoundTripTest) or a
test. The exit status is tests/support/outcome.py's.
"""
import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                'support'))
import outcome  # noqa: E402
import packertest  # noqa: E402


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
    sys.exit(outcome.exit_status(result))


if __name__ == '__main__':
    main()
