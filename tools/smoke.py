#!/usr/bin/env python3
"""Runs an installer under Wine on a throw-away prefix and display and
reports what it did: the window's progress, every file extracted (its bytes
against the payload's SHA-256, its write time), both shortcuts and their
targets, what was launched, the exit status, screenshots with the window's
caption (a Wine virtual desktop draws it). `quendra-pack smoke` runs this.

    smoke.py --packer QUENDRA_PACK --driver DRIVER.exe [--json] [--out DIR] INSTALLER
"""
import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))
from stubfacts import MESSAGES  # noqa: E402
from winehost import WINE64, WineSession, windows_path, wineserver  # noqa: E402
import time  # noqa: E402

DESKTOP = '640x400'
LAUNCH_SETTLE_SECONDS = 3
FILETIME_1970 = 116444736000000000
# The stub always exits with status 1.
STUB_EXIT_CODE = 1


def pe_kind(path):
    """'PE32+', 'PE32' or None."""
    with open(path, 'rb') as f:
        data = f.read(4096)
    if data[:2] != b'MZ' or len(data) < 64:
        return None
    offset = struct.unpack_from('<I', data, 60)[0]
    if offset + 26 > len(data) or data[offset:offset + 4] != b'PE\0\0':
        return None
    magic = struct.unpack_from('<H', data, offset + 24)[0]
    return {0x20b: 'PE32+', 0x10b: 'PE32'}.get(magic)


def listing(packer, installer):
    done = subprocess.run([packer, 'list', '--json', installer], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(done.stderr.strip() or 'quendra-pack list failed')
    return json.loads(done.stdout)


def progress(run):
    """Each change of what the window shows."""
    shown, last = [], None
    for state in run.states:
        view = {key: state.get(key) for key in ('caption', 'status', 'stepLabel', 'fileLabel')}
        if view != last:
            shown.append(view)
            last = view
    return shown


def check_files(session, expected):
    files = []
    for entry in expected['entries']:
        path = os.path.join(session.folder, entry['name'])
        found = {'name': entry['name'], 'present': os.path.exists(path)}
        if found['present']:
            written = os.stat(path).st_mtime_ns // 100 + FILETIME_1970  # before reading it
            with open(path, 'rb') as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            found.update(size=os.path.getsize(path), bytes_ok=digest == entry['sha256'],
                         written=written, written_ok=written == entry['written']['filetime'])
        files.append(found)
    return files


def launches(run):
    return [{'verb': c.string(1), 'file': c.string(2), 'folder': c.string(4)}
            for c in run.calls('ShellExecuteA')]


def problems_of(report, expected, session):
    problems = []
    if report['exit_code'] != STUB_EXIT_CODE:
        problems.append('exit status %s, not %d' % (report['exit_code'], STUB_EXIT_CODE))
    for box in report['message_boxes']:
        problems.append('message box: %s' % box['text'])
    for f in report['files']:
        if not f['present']:
            problems.append('%s: not extracted' % f['name'])
        elif not f['bytes_ok']:
            problems.append('%s: its bytes differ from the payload' % f['name'])
        elif not f['written_ok']:
            problems.append('%s: its write time differs from the stored one' % f['name'])
    readings = {link['path']: link for link in report['shortcuts']}
    for path in session.SHORTCUTS:
        if path not in readings:
            problems.append('%s: the driver reported no reading of it' % path)
        elif not readings[path].get('ok'):
            problems.append('%s: no shortcut' % path)
    launch = expected.get('launch')
    if launch:
        wanted = (session.folder_windows + launch).lower()
        if not any((call['file'] or '').lower() == wanted for call in report['launched']):
            problems.append('%s was not launched' % launch)
    return problems


def run_installer(args, expected, out):
    shots = os.path.join(out, 'screenshots')
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix='quendra-smoke-')
    session = WineSession(work)
    try:
        session.start()
        # A prefix made without Wine's .NET and HTML engines has no .txt association.
        subprocess.run([WINE64, 'reg', 'add', 'HKCR\\.txt', '/ve', '/d', 'txtfile', '/f'],
                       env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sync = os.path.join(work, 'sync')
        os.makedirs(sync)
        taken = []
        shortcuts_read = []

        def on_event(event):
            if event['event'] == 'shot':
                session.answer_shot(event, shots, sync, taken)
            elif event['event'] == 'lnk':
                shortcuts_read.append(event)
                if len(shortcuts_read) == len(session.SHORTCUTS):
                    # The driver is done. What the installer launched keeps the
                    # virtual desktop, and so the driver's output, open: show
                    # it, then end the session's programs.
                    time.sleep(LAUNCH_SETTLE_SECONDS)
                    path = os.path.join(shots, '3-launched.png')
                    width, height = (int(n) for n in DESKTOP.split('x'))
                    session.screenshot(path, (0, 0, width, height), margin=0)
                    taken.append(path)
                    subprocess.run([wineserver(), '-k'], env=session.env, timeout=60,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        run_args = ['run', '--exe', windows_path(args.installer), '--sync-dir', windows_path(sync),
                    '--shot', '1-preparing=status=' + MESSAGES[12],
                    '--shot', '2-completed=status=' + MESSAGES[18]]
        for shortcut in session.SHORTCUTS:
            run_args += ['--lnk', shortcut]
        run = session.run_stub(args.driver, run_args, 'smoke', relay='shell32.ShellExecuteA',
                               on_event=on_event, desktop=DESKTOP)
        exit_event = run.exit or {}
        report = {
            'installer': args.installer,
            'progress': progress(run),
            'message_boxes': [{'caption': b.get('caption'), 'text': b.get('text')} for b in run.boxes],
            'files': check_files(session, expected),
            'folder': session.folder_windows,
            'shortcuts': [{'path': e.get('path'), 'ok': e.get('ok'), 'target': e.get('target')}
                          for e in run.all('lnk')],
            'launched': launches(run),
            'exit_code': exit_event.get('code'),
            'screenshots': taken,
        }
        report['problems'] = problems_of(report, expected, session)
        report['ok'] = not report['problems']
        return report
    finally:
        session.close()
        shutil.rmtree(work, ignore_errors=True)


def print_text(report):
    print('installer: %s' % report['installer'])
    print('progress:')
    for view in report['progress']:
        print('  caption %-32r status %-34r step %-5r files %r' % (
            view['caption'], view['status'], view['stepLabel'], view['fileLabel']))
    for box in report['message_boxes']:
        print('  MESSAGE BOX %r: %r' % (box['caption'], box['text']))
    print('files (in %s):' % report['folder'])
    for f in report['files']:
        if not f['present']:
            print('  %-24s MISSING' % f['name'])
            continue
        print('  %-24s %9d bytes  bytes %s  write time %s' % (
            f['name'], f['size'], 'match' if f['bytes_ok'] else 'DIFFER',
            'matches' if f['written_ok'] else 'DIFFERS'))
    print('shortcuts:')
    for link in report['shortcuts']:
        print('  %s -> %s' % (link['path'], link['target'] if link['ok'] else 'MISSING'))
    print('launched:')
    for call in report['launched'] or [{'verb': None, 'file': '(nothing)', 'folder': None}]:
        print('  %s %s (in %s)' % (call['verb'] or '', call['file'], call['folder']))
    print('exit status: %s' % report['exit_code'])
    print('screenshots:')
    for shot in report['screenshots']:
        print('  ' + shot)
    print('result: ' + ('OK' if report['ok'] else 'FAILED'))
    for problem in report['problems']:
        print('  ' + problem)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--packer', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--json', action='store_true')
    parser.add_argument('--out')
    parser.add_argument('installer')
    args = parser.parse_args()
    args.installer = os.path.abspath(args.installer)
    for tool, package in ((WINE64, 'wine64'), ('/usr/bin/Xvfb', 'xvfb'), ('/usr/bin/xwd', 'x11-apps'),
                          ('/usr/bin/convert', 'imagemagick'), (args.driver, 'tools/build-all.sh')):
        if not os.path.exists(tool):
            print('quendra-pack: smoke needs %s (from %s)' % (tool, package), file=sys.stderr)
            return 1
    kind = pe_kind(args.installer)
    if kind != 'PE32+':
        print('quendra-pack: %s: %s; smoke runs 64-bit installers under wine64: pack the same folder into '
              'share/quendra/quendra-stub-x86_64.exe to smoke-test it' % (
                  args.installer, 'a 32-bit installer' if kind else 'not a Windows executable'),
              file=sys.stderr)
        return 1
    expected = listing(args.packer, args.installer)
    out = os.path.abspath(args.out or args.installer + '.smoke')
    report = run_installer(args, expected, out)
    if args.json:
        print(json.dumps(report))
    else:
        print_text(report)
    return 0 if report['ok'] else 1


if __name__ == '__main__':
    sys.exit(main())
