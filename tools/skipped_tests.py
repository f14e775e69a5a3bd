#!/usr/bin/env python3
"""Lists the tests that skipped in ctest runs, with their reasons.

    python3 tools/skipped_tests.py RESULTS.xml...

RESULTS.xml are ctest's JUnit files (ctest --output-junit). A test skips
when ctest did not run it or counted it skipped (SKIP_RETURN_CODE,
SKIP_REGULAR_EXPRESSION, DISABLED), or when it ran but its output tells of
a skip inside it: GoogleTest's "[  SKIPPED ]", Python unittest's
"skipped 'reason'" and "(skipped=N)". Exit status 1 when any test skipped.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# Lines of a test's output that tell of a skip inside it.
SKIP_LINES = re.compile(r"^\[  SKIPPED \] (?!\d+ tests?, listed below).*"  # GoogleTest
                        r"|.* \.\.\. skipped .*"                          # unittest, verbosity 2
                        r"|^(OK|FAILED) \(.*skipped=\d+.*\)$"             # unittest's summary
                        r"|^SKIPPED: .*")                                 # the packer's test runner
GTEST_REASON = re.compile(r'^\S+:\d+: Skipped$')


def skip_lines(output):
    """The lines of `output` that tell of a skip, with GoogleTest's reasons."""
    lines = output.splitlines()
    found = []
    for i, line in enumerate(lines):
        if GTEST_REASON.match(line):
            reason = []
            for following in lines[i + 1:]:
                if following.startswith('['):
                    break
                reason.append(following)
            found.append('%s %s' % (line, ' '.join(reason).strip()))
        elif SKIP_LINES.match(line):
            found.append(line)
    return list(dict.fromkeys(found))


def skipped_tests(junit_path):
    """(test, [lines]) for every test of the file that skipped."""
    skipped = []
    for case in ElementTree.parse(junit_path).getroot().iter('testcase'):
        output = case.findtext('system-out') or ''
        marker = case.find('skipped')
        lines = skip_lines(output)
        if case.get('status') in ('notrun', 'disabled') or marker is not None:
            reason = marker.get('message') if marker is not None else case.get('status')
            skipped.append((case.get('name'), ['ctest: %s' % reason] + (lines or output.strip().splitlines()[-5:])))
        elif lines:
            skipped.append((case.get('name'), lines))
    return skipped


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    count = 0
    for path in sys.argv[1:]:
        for name, lines in skipped_tests(path):
            count += 1
            print('SKIPPED %s (%s)' % (name, path))
            for line in lines:
                print('    ' + line)
    print('%d tests skipped' % count)
    sys.exit(1 if count else 0)


if __name__ == '__main__':
    main()
