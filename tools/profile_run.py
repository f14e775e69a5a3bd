#!/usr/bin/env python3
"""Where the time of one stub run under wine64 goes: the benchmark's package
installed once under Wine's relay log (timestamps in ms, only the calls
below logged), printed as phases. Not a test.

Usage: profile_run.py BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'wine'))
sys.path.insert(0, os.path.join(ROOT, 'tools'))

from benchmark import build_installer, make_corpus  # noqa: E402
from quendra_wine import facts  # noqa: E402
from quendra_wine.session import WINE64, WineSession, windows_path  # noqa: E402

FUNCTIONS = ['WaitForSingleObject', 'CreateFileA', 'ReadFile', 'DeleteFileW', 'CloseHandle', 'LoadLibraryA',
             'ExitProcess', 'SetDefaultDllDirectories']
RELAY = ';'.join(['kernel32.' + f for f in FUNCTIONS] + ['kernelbase.' + f for f in FUNCTIONS] +
                 ['user32.CreateDialogParamA', 'msvcrt.fopen', 'msvcrt.fclose', 'combase.CoCreateInstance',
                  'user32.PostQuitMessage'])
LINE = re.compile(r'^(?P<time>\d+\.\d+):(?P<pid>[0-9a-f]{4}):(?P<tid>[0-9a-f]{4}):(?P<kind>Call|Ret) +(?P<what>.*)$')


def relay_lines(path):
    for text in open(path, encoding='latin-1'):
        match = LINE.match(text)
        if match:
            yield float(match['time']), match['tid'], match['kind'], match['what']


# (Call or Ret, function, phase mark, first occurrence only, only after this mark)
MARKS = [
    ('Call', 'SetDefaultDllDirectories', 'entry', True, None),
    ('Ret', 'LoadLibraryA', 'comctl32 loaded', True, None),
    ('Ret', 'CreateDialogParamA', 'window made', True, None),
    ('Call', 'msvcrt.fopen', 'inflation starts', True, None),
    ('Ret', 'msvcrt.fclose', 'inflation ends', False, None),
    # the inflater's own reads come before
    ('Call', 'ReadFile', 'package read starts', True, 'inflation ends'),
    ('Ret', 'ReadFile', 'package read ends', True, 'inflation ends'),
    ('Call', 'CoCreateInstance', 'shortcuts start', True, None),
    ('Call', 'PostQuitMessage', 'shortcuts and launch end', True, None),
    ('Call', 'ExitProcess', 'exit', True, None),
]


def phases(path):
    """(phase, polls in it, seconds without them) of one run in order, the
    number of polls, their seconds and the whole run's seconds."""
    poll = re.compile(r'WaitForSingleObject\([0-9a-f]+,%08x\)' % facts.POLL_MS)  # the worker's wait between steps
    lines = list(relay_lines(path))
    start = lines[0][0]
    marks = {}
    poll_calls, poll_spans = {}, []
    for time, tid, kind, what in lines:
        if 'WaitForSingleObject' in what:
            if kind == 'Call' and poll.search(what):
                poll_calls[tid] = time
            elif kind == 'Ret' and tid in poll_calls:
                poll_spans.append((poll_calls.pop(tid), time))
            continue
        for mark_kind, function, name, first_only, after in MARKS:
            if kind == mark_kind and function in what and (after is None or after in marks):
                if not first_only or name not in marks:
                    marks[name] = time
                break
    order = sorted(marks.items(), key=lambda item: item[1])
    previous_name, previous = 'DLLs attached', start
    result = []
    for name, time in order:
        inside = [(a, b) for a, b in poll_spans if previous <= a < time]
        waited = sum(min(b, time) - a for a, b in inside)
        result.append(('%s -> %s' % (previous_name, name), len(inside), time - previous - waited))
        previous_name, previous = name, time
    return result, len(poll_spans), sum(b - a for a, b in poll_spans), order[-1][1] - start


def main():
    build = os.path.abspath(sys.argv[1])
    facts.use_build(os.path.join(build, 'native'))
    work = tempfile.mkdtemp(prefix='quendra-profile-')
    session = None
    try:
        corpus = os.path.join(work, 'corpus')
        names = make_corpus(corpus)
        installer = build_installer(build, corpus, work)
        session = WineSession(os.path.join(work, 'wine'))
        session.start()
        subprocess.run([WINE64, 'reg', 'add', 'HKCU\\Software\\Wine\\Debug', '/v', 'RelayInclude', '/t', 'REG_SZ',
                        '/d', RELAY, '/f'], env=session.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        session.reset()
        log = os.path.join(work, 'relay.log')
        env = dict(session.env, WINEDEBUG='-all,+pid,+timestamp,+relay')
        with open(log, 'wb') as stderr:
            subprocess.run([WINE64, windows_path(installer)], env=env, stdout=subprocess.DEVNULL, stderr=stderr,
                           timeout=300)
        steps, polls, poll_seconds, total = phases(log)
        print('package: %d files; one run under the relay log (which slows calls a little)' % len(names))
        print()
        print('| phase | polls in it | seconds without its polls |')
        print('|---|---|---|')
        for name, count, seconds in steps:
            print('| %s | %d | %.3f |' % (name, count, seconds))
        print('| whole, first DLL attached to exit | %d | %.3f (with the polls: %.3f) |' % (
            polls, total - poll_seconds, total))
    finally:
        if session:
            session.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
