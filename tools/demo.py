#!/usr/bin/env python3
"""The main job: pack samples/demo into an installer, run it under Wine on a
headless display and show what it did: the window as it went, the files it
extracted, the shortcuts it placed, what it launched, and screenshots.

    python3 tools/demo.py [--build-dir build | --native-tree build/native] [--out out/demo]
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'wine'))
from quendra_wine import facts  # noqa: E402
from quendra_wine.session import WINE64, WineSession, windows_path  # noqa: E402

SAMPLE = os.path.join(ROOT, 'samples', 'demo')
LAUNCH = 'Welcome.txt'
OUTPUT_MARK = '.quendra-demo'  # in every folder a demo writes its output to


def step(text):
    print('\n== ' + text, flush=True)


def pack(packer, stub, output):
    subprocess.run([packer, 'build', '-o', output, '--launch', LAUNCH, '--stub', stub, SAMPLE],
                   check=True)
    print('  %s: %d bytes' % (os.path.relpath(output, ROOT), os.path.getsize(output)))


def utc(seconds):
    return time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(seconds))


def show_timeline(run):
    """Each change of what the window shows, one line a change."""
    last = None
    for event in run.events:
        if event['event'] == 'state':
            shown = (event.get('caption'), event.get('status'), event.get('stepLabel'),
                     event.get('fileLabel'))
            if shown != last:
                print('  caption %-32r status %-34r step %-5r files %r' % shown)
                last = shown
        elif event['event'] == 'box':
            print('  MESSAGE BOX %r: %r' % (event.get('caption'), event.get('text')))
        elif event['event'] == 'exit':
            print('  exit status %s' % event.get('code'))


def show_files(session):
    """Each sample file as extracted; whether all came out identical."""
    all_identical = True
    for name in sorted(os.listdir(SAMPLE)):
        source = os.path.join(SAMPLE, name)
        extracted = os.path.join(session.folder, name)
        if not os.path.exists(extracted):
            print('  %-12s MISSING' % name)
            all_identical = False
            continue
        same = filecmp.cmp(source, extracted, shallow=False)
        print('  %-12s %7d bytes  modified %s (source %s)  %s' % (
            name, os.path.getsize(extracted), utc(os.stat(extracted).st_mtime),
            utc(os.stat(source).st_mtime), 'identical' if same else 'DIFFERENT'))
        all_identical = all_identical and same
    print('  in %s' % session.folder_windows)
    return all_identical


def wait_for_process_with(text, seconds):
    """The command line of a process that names `text` (letter case aside),
    once one runs."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                with open('/proc/%s/cmdline' % pid, 'rb') as cmdline:
                    line = cmdline.read().replace(b'\0', b' ').decode('latin-1').strip()
            except OSError:
                continue
            if text.lower() in line.lower():
                return line
        time.sleep(0.2)
    return None


def make_output_folder(out):
    """`out` made afresh: an earlier demo's output is replaced, anything else
    is left as it is and refused."""
    if os.path.lexists(out):
        earlier = (os.path.isdir(out) and not os.path.islink(out) and
                   (not os.listdir(out) or os.path.exists(os.path.join(out, OUTPUT_MARK))))
        if not earlier:
            sys.exit('demo: %s is not an earlier demo\'s output; give --out a new or empty folder' % out)
        shutil.rmtree(out)
    os.makedirs(out)
    open(os.path.join(out, OUTPUT_MARK), 'w').close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build-dir', default=os.path.join(ROOT, 'build'),
                        help='the build of tools/build-all.sh (its native tree is BUILD_DIR/native)')
    parser.add_argument('--native-tree', help='the native build tree, if not BUILD_DIR/native')
    parser.add_argument('--out', default=os.path.join(ROOT, 'out', 'demo'))
    args = parser.parse_args()
    native = os.path.abspath(args.native_tree or os.path.join(args.build_dir, 'native'))
    facts.use_build(native)
    out = os.path.abspath(args.out)
    # The packer and what the native tree stages beside it, as installed.
    packer = os.path.join(native, 'packer', 'quendra-pack')
    share = os.path.join(native, 'share', 'quendra')
    stub_i686 = os.path.join(share, 'quendra-stub.exe')
    stub_x86_64 = os.path.join(share, 'quendra-stub-x86_64.exe')
    driver = os.path.join(share, 'quendra-wine-driver.exe')
    for needed in (packer, stub_i686, stub_x86_64, driver):
        if not os.path.exists(needed):
            sys.exit('demo: %s is missing; build with tools/build-all.sh' % needed)
    make_output_folder(out)

    step('Packing %s (launch file %s)' % (os.path.relpath(SAMPLE, ROOT), LAUNCH))
    shipped = os.path.join(out, 'Quendra-demo-setup.exe')
    runnable = os.path.join(out, 'Quendra-demo-setup-x64.exe')
    pack(packer, stub_i686, shipped)
    pack(packer, stub_x86_64, runnable)
    print('  (the 32-bit installer is the one to ship; this machine runs the 64-bit one)')
    subprocess.run([packer, 'list', runnable], check=True)

    step('Starting Wine (fresh prefix, headless display)')
    session = WineSession(os.path.join(out, 'wine'))
    session.start()
    # The prefix is made without Wine's .NET and HTML engines (there is no
    # network to fetch them), and so without the .txt association that opens
    # Welcome.txt in Notepad: put it back.
    subprocess.run([WINE64, 'reg', 'add', 'HKCR\\.txt', '/ve', '/d', 'txtfile', '/f'],
                   env=session.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        step('Running the installer')
        shots = os.path.join(out, 'screenshots')
        sync = os.path.join(session.work_dir, 'sync')
        os.makedirs(sync, exist_ok=True)

        def on_event(event):
            if event['event'] == 'shot':
                session.answer_shot(event, shots, sync, [])

        run_args = ['run', '--exe', windows_path(runnable), '--sync-dir', windows_path(sync),
                    '--shot', '1-preparing=status=' + facts.MESSAGES[12],
                    '--shot', '2-extracting=fileLabel=50%',
                    '--shot', '3-completed=status=' + facts.MESSAGES[18]]
        for shortcut in session.SHORTCUTS:
            run_args += ['--lnk', shortcut]
        run = session.run_stub(driver, run_args, 'demo', relay='shell32.ShellExecuteA',
                               on_event=on_event)
        for retry in session.retries:
            print('  (%s: %s, %s)' % (retry.run, retry.why, retry.detail))
        show_timeline(run)

        step('Files extracted')
        files_identical = show_files(session)

        step('Shortcuts placed')
        for event in run.all('lnk'):
            print('  %s -> %s' % (event.get('path'), event.get('target')))

        step('Launched')
        for call in run.calls('ShellExecuteA'):
            print('  ShellExecuteA(verb %r, file %r, folder %r)' % (
                call.string(1), call.string(2), call.string(4)))
        opener = wait_for_process_with('Quendra\\' + LAUNCH, seconds=30)
        if opener:
            print('  running: %s' % opener)
            time.sleep(2)  # let it draw its window
        session.screenshot(os.path.join(shots, '4-launched.png'))

        step('Screenshots')
        for name in sorted(os.listdir(shots)):
            print('  ' + os.path.relpath(os.path.join(shots, name), ROOT))
    finally:
        session.close()
    exit_code = run.exit.get('code') if run.exit else None
    faults = [fault for fault, found in (
        ('the installer ended with %r, not 1' % exit_code, exit_code == 1),
        ('not every file came out identical', files_identical),
        ('%s was not opened' % LAUNCH, opener is not None)) if not found]
    print('\n' + ('demo: FAILED: ' + '; '.join(faults) if faults else 'demo: the installer did all of it'))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
