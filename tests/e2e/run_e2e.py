#!/usr/bin/env python3
"""End-to-end tests of the x86_64 stub under Wine.

One throw-away prefix and one Xvfb display serve every case. The Windows-side
driver builds each installer from the stub without payload, runs it, records
what the progress window and the message boxes show, closes the window when
told, and reads the shortcuts back. Wine's relay log shows the stub's calls.

    python3 run_e2e.py --build-dir B --stub S --driver D --probe P [unittest args]

The figures (times, what a cancel left on disk) are printed at the end and
kept in B/e2e-figures.txt; the screenshots go to B/screenshots/.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package as pkg  # noqa: E402
from winehost import DLL_OVERRIDES, TITLE, WINE64, WineSession, windows_path  # noqa: E402

MESSAGES = {
    1: 'Fail to start self-extract program!',
    3: 'Fail to extract the data, extracting process aborted!',
    4: 'Fail to decompress the data, extracting process aborted!',
    5: 'No data in the decompressed data file, extracting process aborted!',
    7: 'No file require to extract, process aborted!',
    9: 'Invalid data file size, extracting process aborted!',
    10: 'Fail to create data file, extracting process aborted!',
    21: 'Fail to create temporary folder, extracting process aborted!',
}
STATUS = {
    12: 'Preparing data file...',
    13: 'Extracting file information...',
    14: 'Decompress merge data file...',
    15: 'Initialize file information...',
    16: 'Extracting file information...',
    18: 'Update completed.',
    19: 'Rollback the updated file...',
}
MB_ICONHAND, MB_ICONEXCLAMATION = 0x10, 0x30
FILE_BAR, FILE_LABEL, STATUS_LINE, STEP_BAR, STEP_LABEL = 1200, 1201, 1202, 1203, 1204
POLL_MS = 100
WAIT_OBJECT_0 = 0

RELAY = ';'.join([
    'user32.MessageBoxA', 'shell32.ShellExecuteA', 'user32.SetDlgItemTextA',
    'user32.SetWindowTextA', 'user32.PostQuitMessage',
    'kernel32.WaitForSingleObject', 'kernelbase.WaitForSingleObject',
    'kernel32.SetEvent', 'kernelbase.SetEvent',
    'kernel32.DeleteFileA', 'kernelbase.DeleteFileA',
    'kernel32.CreateFileA', 'kernelbase.CreateFileA'])
RELAY_TICKS = RELAY + ';kernel32.GetTickCount;kernelbase.GetTickCount'

ARGS = None
SESSION = None
FIGURES = []
TEMP_NAME = re.compile(r'^[0-9A-F]{8}$')


def figure(text):
    FIGURES.append(text)


def sample(cases):
    """The cases of a table to run: under emulation, where a run takes a
    minute, the first only."""
    return list(cases)[:1] if ARGS.emulated else cases


def setUpModule():
    global SESSION
    # A directory of its own: another run may share the build directory.
    parent = os.path.join(ARGS.build_dir, 'e2e-work')
    os.makedirs(parent, exist_ok=True)
    SESSION = WineSession(tempfile.mkdtemp(prefix='run-', dir=parent))
    unittest.addModuleCleanup(close_session)
    SESSION.start()
    figure('Wine prefix made in %.1f s' % SESSION.boot_seconds)


def close_session():
    SESSION.close()
    shutil.rmtree(SESSION.prefix, ignore_errors=True)


# ---- packages ---------------------------------------------------------------

BASE_TIME_NS = 1620284889 * 10**9  # 2021-05-06 07:08:09 UTC


def stamped(name, data, i, future_access=False):
    """An entry with distinct stored times, to 100 ns."""
    write_ns = BASE_TIME_NS + i * 86400 * 10**9 + (i * 1234567 % 10**7) * 100
    access_ns = write_ns + 3 * 3600 * 10**9 + i * 100
    if future_access:
        # Starting the launch file reads it; an access time after the change
        # time and within a day is left alone under relatime.
        access_ns = (time.time_ns() + 12 * 3600 * 10**9) // 100 * 100
    return pkg.Entry(name, data, creation=pkg.filetime_from_unix_ns(write_ns - 10 * 86400 * 10**9),
                     access=pkg.filetime_from_unix_ns(access_ns),
                     write=pkg.filetime_from_unix_ns(write_ns))


def probe_bytes():
    with open(ARGS.probe, 'rb') as f:
        return f.read()


def repository_files():
    """Real files of a few hundred KB: sources, the icon and the stub itself."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    paths = ['shell/ProgressWindow.cpp', 'shell/ProgressView.cpp', 'shell/messages.h',
             'extract/ExtractionWorker.cpp', 'extract/PackageFormat.cpp',
             'inflate/FileInflater.cpp', 'resources/stub.rc', 'resources/quendra.ico']
    files = []
    for path in paths:
        with open(os.path.join(root, path), 'rb') as f:
            files.append((os.path.basename(path), f.read()))
    with open(ARGS.stub, 'rb') as f:
        files.append(('stub-copy.exe', f.read()))
    return files


def complete_entries():
    files = repository_files()
    files.insert(3, ('probe.exe', probe_bytes()))
    return [stamped(name, data, i, future_access=name == 'probe.exe')
            for i, (name, data) in enumerate(files)]


def small_entries(count=4):
    """Small distinct files, the probe among them as 'probe.exe'."""
    entries = [stamped('file%d.txt' % i, (b'file %d\n' % i) * (200 + i), i) for i in range(count)]
    entries[1] = stamped('probe.exe', probe_bytes(), 1, future_access=True)
    return entries


def percent(done, total):
    return int(done / total * 100.0)


# ---- running ----------------------------------------------------------------

class StubCase(unittest.TestCase):
    """Runs the stub with a payload and checks what every run must show."""

    def run_stub(self, name, payload=None, no_dialog=False, extra=(), relay=RELAY, on_event=None,
                 folder=None, env=None):
        """Builds the installer `name`.exe in `folder` (the work directory)
        and runs it through the driver, whose environment `env` replaces
        the session's."""
        exe = os.path.join(folder or SESSION.work_dir, name + '.exe')
        args = ['run', '--exe', windows_path(exe), '--stub', windows_path(ARGS.stub)]
        if payload is not None:
            payload_path = os.path.join(SESSION.work_dir, name + '.payload')
            with open(payload_path, 'wb') as f:
                f.write(payload)
            args += ['--payload', windows_path(payload_path)]
        if no_dialog:
            args.append('--no-dialog')
        if ARGS.emulated:
            # An emulated process alone takes a minute or more to start.
            args += ['--timeout-ms', '600000']
        for shortcut in SESSION.SHORTCUTS:
            args += ['--lnk', shortcut]
        for again in (False, True):
            run_name = name + ('-again' if again else '')
            SESSION.reset(run_name)
            run = SESSION.run_driver(ARGS.driver, args + SESSION.probe_environment() + list(extra),
                                     relay=relay, on_event=on_event, name=run_name, env=env)
            if again or no_dialog or not run.exit or run.first('window'):
                break
            # Seen once on a loaded machine: the driver never found the
            # window, so it could neither watch nor close it.
            figure('%s: the driver never found the window (%s, noise %s); ran it again'
                   % (name, run.exit, run.all('noise')[:3]))
        self.assertIsNotNone(run.exit, 'the driver reported no exit: %s' % run.all('error'))
        self.assertFalse(run.exit['timedOut'], 'the stub did not end')
        self.assertEqual(run.exit['code'], 1)
        return run

    # -- what is on disk

    def folder_names(self):
        if not os.path.isdir(SESSION.folder):
            return None
        return sorted(os.listdir(SESSION.folder))

    def assertNoTemporaryFiles(self):
        names = self.folder_names() or []
        self.assertEqual([n for n in names if TEMP_NAME.match(n)], [])

    def assertFilesAsPackaged(self, entries, check_access=True):
        """Every entry's file byte-identical with its stored times (stat first)."""
        stats = {e.name.decode(): os.stat(os.path.join(SESSION.folder, e.name.decode()))
                 for e in entries}
        for entry in entries:
            name = entry.name.decode()
            with self.subTest(file=name):
                self.assertEqual(stats[name].st_mtime_ns, pkg.unix_ns_from_filetime(entry.write))
                if check_access:
                    self.assertEqual(stats[name].st_atime_ns, pkg.unix_ns_from_filetime(entry.access))
                with open(os.path.join(SESSION.folder, name), 'rb') as f:
                    self.assertEqual(f.read(), entry.data)

    def assertNoShortcuts(self):
        for shortcut in SESSION.SHORTCUTS:
            self.assertFalse(os.path.exists(SESSION.linux(shortcut)), shortcut)

    def assertShortcutsTo(self, run, target):
        for shortcut in SESSION.SHORTCUTS:
            self.assertTrue(os.path.isfile(SESSION.linux(shortcut)), shortcut)
        links = {l['path']: l for l in run.all('lnk')}
        for shortcut in SESSION.SHORTCUTS:
            with self.subTest(shortcut=shortcut):
                self.assertTrue(links[shortcut]['ok'], links[shortcut])
                self.assertEqual(links[shortcut]['target'], target)

    def assertNothingLaunched(self, run):
        self.assertEqual(run.calls('ShellExecuteA'), [])
        self.assertIsNone(SESSION.probe_record())

    def assertLaunched(self, run, launch_path):
        """One ShellExecuteA: the window, "open", the file, no parameters,
        the folder as working directory, SW_SHOW; and the probe ran there."""
        calls = run.calls('ShellExecuteA')
        self.assertEqual(len(calls), 1)
        call = calls[0]
        self.assertEqual(call.number(0), self.window_handle(run))
        self.assertEqual(call.string(1), 'open')
        self.assertEqual(call.string(2), launch_path)
        self.assertEqual(call.number(3), 0)
        self.assertEqual(call.string(4), SESSION.folder_windows)
        self.assertEqual(call.number(5), 5)
        record = SESSION.probe_record(wait_seconds=20)
        self.assertIsNotNone(record, 'the launch file did not run')
        self.assertEqual(record['path'].lower(), launch_path.lower())
        self.assertEqual(record['workingFolder'].rstrip('\\'), SESSION.folder_windows.rstrip('\\'))
        return record

    # -- what is shown

    def window_handle(self, run):
        window = run.first('window')
        return int(window['hwnd'], 16) if window else 0

    def assertOneBox(self, run, message_id, owned=True):
        """One message box with the catalogue text, the title as caption,
        owned by the progress window (or by none), with its style."""
        self.assertEqual(len(run.boxes), 1, run.boxes)
        box = run.boxes[0]
        self.assertEqual(box['text'], MESSAGES[message_id])
        self.assertEqual(box['caption'], TITLE)
        self.assertEqual(box['ownerIsProgress'], owned)
        if not owned:
            self.assertEqual(box['owner'], '0x0')
        calls = run.calls('MessageBoxA')
        self.assertEqual(len(calls), 1)
        call = calls[0]
        self.assertEqual(call.number(0), self.window_handle(run) if owned else 0)
        self.assertEqual(call.string(1), MESSAGES[message_id])
        self.assertEqual(call.string(2), TITLE)
        self.assertEqual(call.number(3), MB_ICONHAND if owned else MB_ICONEXCLAMATION)

    def texts_set(self, run, control):
        return [c.string(2) for c in run.calls('SetDlgItemTextA') if c.number(1) == control]

    def worker_calls(self, run, function):
        return [c for c in run.calls(function) if c.tid != run.window_tid]

    def polls(self, run):
        return [c for c in self.worker_calls(run, 'WaitForSingleObject') if c.number(1) == POLL_MS]

    def created_paths(self, run):
        return [c.string(0) for c in self.worker_calls(run, 'CreateFileA')]

    def deleted_paths(self, run):
        return [c.string(0) for c in self.worker_calls(run, 'DeleteFileA')]

    def worker_steps(self, run):
        """The worker's polls, file creations and deletions in order:
        ('poll', signalled), ('create', path) or ('delete', path)."""
        steps, waiting = [], []
        for call in run.all_calls():
            if call.tid == run.window_tid or call.dll != 'kernel32':
                continue
            if call.function == 'WaitForSingleObject':
                if call.kind == 'Call':
                    waiting.append(call.number(1) == POLL_MS)
                elif waiting and waiting.pop():
                    steps.append(('poll', call.retval == WAIT_OBJECT_0))
            elif call.kind == 'Call' and call.function in ('CreateFileA', 'DeleteFileA'):
                steps.append(('create' if call.function == 'CreateFileA' else 'delete',
                              call.string(0)))
        return steps


# ---- the complete run -------------------------------------------------------

class CompleteRunTest(StubCase):
    """A multi-file package extracted, linked and launched."""

    @classmethod
    def setUpClass(cls):
        cls.entries = complete_entries()
        cls.payload = pkg.payload(pkg.package(cls.entries, 'probe.exe'))
        case = cls('test_files_written_as_packaged')
        cls.run_ = case.run_stub('complete', cls.payload)
        # Before anything reads the files.
        cls.stats = {e.name.decode(): os.stat(os.path.join(SESSION.folder, e.name.decode()))
                     for e in cls.entries if os.path.exists(os.path.join(SESSION.folder, e.name.decode()))}
        cls.names = case.folder_names()
        cls.record = SESSION.probe_record(wait_seconds=20)
        figure('complete run: %d files, %d bytes packaged, payload %d bytes' % (
            len(cls.entries), sum(len(e.data) for e in cls.entries), len(cls.payload)))

    def test_files_written_as_packaged(self):
        self.assertEqual(self.names, sorted(e.name.decode() for e in self.entries))
        for entry in self.entries:
            name = entry.name.decode()
            with self.subTest(file=name):
                self.assertEqual(self.stats[name].st_mtime_ns, pkg.unix_ns_from_filetime(entry.write))
                self.assertEqual(self.stats[name].st_atime_ns, pkg.unix_ns_from_filetime(entry.access))
                with open(os.path.join(SESSION.folder, name), 'rb') as f:
                    self.assertEqual(f.read(), entry.data)

    def test_temporary_files_made_and_gone(self):
        temporaries = [p for p in self.created_paths(self.run_)
                       if TEMP_NAME.match(p.rsplit('\\', 1)[-1])]
        self.assertEqual(len(set(temporaries)), 2, temporaries)
        for path in set(temporaries):
            self.assertTrue(path.startswith(SESSION.folder_windows))
            self.assertIn(path, self.deleted_paths(self.run_))
        self.assertNoTemporaryFiles()

    def test_shortcuts_point_at_launch_file(self):
        self.assertShortcutsTo(self.run_, SESSION.folder_windows + 'probe.exe')

    def test_launch_file_opened_in_folder(self):
        self.assertLaunched(self.run_, SESSION.folder_windows + 'probe.exe')
        self.assertEqual(self.record['commandLine'].strip().strip('"').lower(),
                         (SESSION.folder_windows + 'probe.exe').lower())

    def test_no_message_box(self):
        self.assertEqual(self.run_.boxes, [])
        self.assertEqual(self.run_.calls('MessageBoxA'), [])

    def test_window_template_as_created(self):
        window = self.run_.first('window')
        self.assertEqual(window['class'], '#32770')
        style = int(window['style'], 16)
        self.assertEqual(style & 0x80CA08C2, 0x80CA08C2, window['style'])
        figure('live progress window style %s (template 0x80CA08C2), exStyle %s'
               % (window['style'], window['exStyle']))
        controls = [(c['id'], c['class'], c['style']) for c in window['controls']]
        self.assertEqual(controls, [
            (1200, 'msctls_progress32', '0x50000001'), (1201, 'Static', '0x50020001'),
            (1202, 'Static', '0x50020000'), (1203, 'msctls_progress32', '0x50000001'),
            (1204, 'Static', '0x50020001')])

    def test_step_percentages_and_caption(self):
        expected = ['12%', '25%', '37%', '50%', '75%', '100%']
        self.assertEqual(self.texts_set(self.run_, STEP_LABEL), expected)
        captions = [c.string(1) for c in self.run_.calls('SetWindowTextA')]
        self.assertEqual(captions, [TITLE] + ['%s (%s)' % (TITLE, p) for p in expected])
        # Shown on screen: each step that lasts over a poll.
        shown = self.run_.seen('stepLabel')
        for p in ['12%', '25%', '50%', '75%', '100%']:
            self.assertIn(p, shown)
            self.assertIn('%s (%s)' % (TITLE, p), self.run_.seen('caption'))
        figure('step labels seen on screen: %s' % ' '.join(p for p in shown if p))

    def test_file_percentages(self):
        n = len(self.entries)
        expected = ['%d%%' % percent(i + 1, n) for i in range(n)]
        # resetBars, setStep 1-4, "0%" before the package is read, the files,
        # setStep 6, the last step, clearProgress.
        self.assertEqual(self.texts_set(self.run_, FILE_LABEL),
                         [''] * 5 + ['0%'] + expected + [''] * 3)
        seen = self.run_.seen('fileLabel')
        if seen[0] == '100%':
            seen = seen[1:]  # the template's text, when seen before the reset
        self.assertEqual([t for t in seen if t not in ('', '0%')], expected)
        positions = {int(p) for p in self.run_.seen('filePos') if p != '?'}
        self.assertLessEqual({percent(i + 1, n) for i in range(n)}, positions)

    def test_bars_ranges_and_end(self):
        last = self.run_.states[-1]
        self.assertEqual((last['stepLow'], last['stepHigh']), ('1', '8'))
        self.assertEqual((last['fileLow'], last['fileHigh']), ('1', '100'))
        self.assertIn('8', self.run_.seen('stepPos'))  # 100 on a 1..8 bar shows full
        self.assertNotIn('7', self.run_.seen('stepPos'))

    def test_status_lines(self):
        expected = [STATUS[12], STATUS[13], STATUS[14], '', STATUS[15], STATUS[16], STATUS[18], '']
        self.assertEqual(self.texts_set(self.run_, STATUS_LINE), expected)
        for text in (STATUS[12], STATUS[13], STATUS[16], STATUS[18]):
            self.assertIn(text, self.run_.seen('status'))

    def test_polls(self):
        polls = self.polls(self.run_)
        n = len(self.entries)
        self.assertEqual(len(polls), 8 + n)
        waited, open_poll = 0.0, None
        for call in self.run_.all_calls():
            if call.tid != polls[0].tid or call.function != 'WaitForSingleObject':
                continue
            if call.kind == 'Call' and call.number(1) == POLL_MS:
                open_poll = call
            elif call.kind == 'Ret' and open_poll is not None:
                waited += call.time - open_poll.time
                open_poll = None
        total = self.run_.exit['t'] / 1000.0
        figure('complete run under relay: %.2f s from start to exit; %d polls waited %.2f s (%.0f%%)'
               % (total, len(polls), waited, 100 * waited / total))
        # The worker's own close request may find its thread still running.
        window = [c for c in self.run_.all_calls() if c.tid == self.run_.window_tid and c.kind == 'Call']
        set_event = [c for c in window if c.function == 'SetEvent']
        quit_ = [c for c in window if c.function == 'PostQuitMessage']
        if set_event:
            figure('end of the complete run: the window found the worker still running and waited '
                   '%.0f ms before its quit' % ((quit_[-1].time - set_event[0].time) * 1000))
        else:
            figure('end of the complete run: the worker had ended; no grace wait')

    def test_unlogged_run_figures(self):
        """The same package without the relay log, for the time figures."""
        if ARGS.emulated:
            self.skipTest('one emulated run is enough')
        run = self.run_stub('complete-plain', self.payload, relay=None)
        total = run.exit['t'] / 1000.0
        polls = (8 + len(self.entries)) * POLL_MS / 1000.0
        figure('complete run: %.2f s wall time under Wine (stub start to exit); %d polls = %.1f s '
               '(%.0f%% of it); driver process %.2f s'
               % (total, 8 + len(self.entries), polls, 100 * polls / total, run.elapsed))
        self.assertEqual(sorted(self.folder_names()), sorted(e.name.decode() for e in self.entries))


# ---- launch names -----------------------------------------------------------

class LaunchNameTest(StubCase):
    """What launchName decides: the launch and the shortcuts' target."""

    def test_launch_names(self):
        cases = [
            # name, launchName, launched path (None: nothing), shortcut target
            ('empty', '', None, ''),
            ('other-case', 'PROBE.EXE', 'PROBE.EXE', 'PROBE.EXE'),
            ('unsafe', '..\\probe.exe', None, ''),
        ]
        entries = small_entries()
        for name, launch, launched, target in cases:
            with self.subTest(case=name):
                run = self.run_stub('launch-' + name, pkg.payload(pkg.package(entries, launch)))
                self.assertEqual(self.folder_names(), sorted(e.name.decode() for e in entries))
                self.assertFilesAsPackaged([e for e in entries if e.name != b'probe.exe'])
                self.assertEqual(run.boxes, [])
                links = {l['path']: l for l in run.all('lnk')}
                for shortcut in SESSION.SHORTCUTS:
                    self.assertTrue(links[shortcut]['ok'], links[shortcut])
                    got = links[shortcut]['target'].rstrip('\\')
                    self.assertEqual(got, (SESSION.folder_windows + target).rstrip('\\'))
                if launched is None:
                    self.assertNothingLaunched(run)
                else:
                    record = self.assertLaunched(run, SESSION.folder_windows + launched)
                    figure('launch name %r started %s' % (launch, record['path']))
                figure('launch name %r: shortcut target %r' % (launch, links[SESSION.SHORTCUTS[0]]['target']))


# ---- packages the reader accepts ---------------------------------------------

class PackageQuirksTest(StubCase):
    """Fields the reader ignores, extra data, and a name written twice."""

    def test_accepted_packages(self):
        def quirky(change, trailing=b''):
            entries = small_entries()
            change(entries)
            return entries, pkg.payload(pkg.package(entries, 'probe.exe') + trailing)

        def index_zero(entries):
            for e in entries:
                e.index = 0

        def size_high(entries):
            entries[2].size_high = 7

        def duplicate(entries):
            entries[3] = stamped('file0.txt', b'second file0\n' * 50, 3)

        cases = [
            ('entry-index-zero', quirky(index_zero)),
            ('size-high-set', quirky(size_high)),
            ('trailing-bytes', quirky(lambda entries: None, trailing=b'\xAA' * 1000)),
            ('duplicate-name', quirky(duplicate)),
        ]
        for name, (entries, payload) in cases:
            with self.subTest(case=name):
                run = self.run_stub('quirk-' + name, payload)
                self.assertEqual(run.boxes, [])
                # The later of two entries of one name is the file on disk.
                final = list({e.name: e for e in entries}.values())
                self.assertEqual(self.folder_names(), sorted(e.name.decode() for e in final))
                self.assertFilesAsPackaged([e for e in final if e.name != b'probe.exe'])
                self.assertShortcutsTo(run, SESSION.folder_windows + 'probe.exe')
                self.assertLaunched(run, SESSION.folder_windows + 'probe.exe')


# ---- failures ---------------------------------------------------------------

def zero_size_at(k, count=4):
    entries = small_entries(count)
    entries[k] = pkg.Entry(entries[k].name, b'', size=0)
    return pkg.payload(pkg.package(entries, 'probe.exe')), entries


def named_at(k, name, count=4):
    entries = small_entries(count)
    entries[k] = pkg.Entry(name, b'x' * 100)
    return pkg.payload(pkg.package(entries, 'probe.exe')), entries


def short_data_at(k, count=4):
    entries = small_entries(count)
    whole = pkg.package(entries, 'probe.exe')
    end_of_k = pkg.HEADER_SIZE + pkg.ENTRY_SIZE * count + sum(len(e.data) for e in entries[:k + 1])
    return pkg.payload(whole[:end_of_k - 1]), entries


def well_formed():
    return pkg.payload(pkg.package(small_entries(), 'probe.exe'))


class FailureTest(StubCase):
    """Each failure a payload or the environment can cause: its message box,
    exit status 1, and what is left on disk."""

    def check_failure(self, run, message_id, owned=True, entries=(), created_up_to=None):
        self.assertOneBox(run, message_id, owned)
        self.assertNoShortcuts()
        self.assertNothingLaunched(run)
        self.assertNoTemporaryFiles()
        if created_up_to is not None:
            # Entries after the failing one are never created; the failing
            # one and all before it are removed.
            created = self.created_paths(run)
            for i, entry in enumerate(entries):
                path = SESSION.folder_windows + entry.name.decode('latin-1')
                if i > created_up_to:
                    self.assertNotIn(path, created)
            self.assertEqual(self.texts_set(run, STATUS_LINE)[-2:], [STATUS[19], ''])

    def test_package_failures(self):
        stream = well_formed()
        cases = [
            # name, payload (None: the stub's own, none), message
            ('no-payload', None, 3),
            ('corrupt-stream', pkg.corrupt(stream), 4),
            ('wrong-adler', pkg.wrong_adler(stream), 4),
            ('truncated-stream', pkg.truncated(stream, len(stream) // 2), 4),
            ('truncated-in-adler', pkg.truncated(stream, len(stream) - 2), 4),
            ('empty-package', pkg.payload(b''), 5),
            ('no-files', pkg.payload(pkg.header(0, 'probe.exe')), 7),
            ('short-header', pkg.payload(pkg.header(1)[:100]), 9),
            ('short-table', pkg.payload(pkg.header(3) + pkg.entry_record(0, small_entries()[0])), 9),
        ]
        for name, payload, message_id in cases:
            with self.subTest(case=name):
                run = self.run_stub('fail-' + name, payload)
                self.check_failure(run, message_id)
                self.assertEqual(self.folder_names(), [])
                packaged_deletes = [p for p in self.deleted_paths(run)
                                    if not TEMP_NAME.match(p.rsplit('\\', 1)[-1])]
                self.assertEqual(packaged_deletes, [])

    def test_entry_failures_roll_back(self):
        long_name = 'n' * (259 - len(SESSION.folder_windows) + 1) + '.txt'
        cases = [
            # name, (payload, entries), message, failing entry k
            ('size-zero-first', zero_size_at(0), 9, 0),
            ('size-zero-third', zero_size_at(2), 9, 2),
            ('short-data-second', short_data_at(1), 9, 1),
            ('name-too-long', named_at(2, long_name), 10, 2),
        ]
        for name, (payload, entries), message_id, k in sample(cases):
            with self.subTest(case=name):
                run = self.run_stub('fail-' + name, payload)
                self.check_failure(run, message_id, entries=entries, created_up_to=k)
                self.assertEqual(self.folder_names(), [])
                deleted = [p.rsplit('\\', 1)[-1] for p in self.deleted_paths(run)
                           if not TEMP_NAME.match(p.rsplit('\\', 1)[-1])]
                self.assertEqual(deleted, [e.name.decode() for e in reversed(entries[:k + 1])])

    def test_unsafe_names_stay_inside_folder(self):
        # Files outside the folder that an unsafe name would reach.
        outside = {'evil.txt': SESSION.temp_dir, 'evil2.txt': SESSION.drive_c}
        # Entry 0 is file0.txt: Windows strips a trailing dot or space, so
        # 'file0.txt.' would write over it.
        cases = ['..\\evil.txt', '../evil.txt', '..', '.', 'C:evil.txt', 'C:\\evil2.txt',
                 'aux', 'NUL.txt', 'com1.log', 'tab\tname', 'bad*name.txt', 'bad?name.txt',
                 'a<b>.txt', 'pipe|name', 'say"hi"', 'file0.txt.', 'file0.txt ']
        for number, name in enumerate(cases):
            with self.subTest(name=name):
                SESSION.reset()
                for file_name, where in outside.items():
                    with open(os.path.join(where, file_name), 'wb') as f:
                        f.write(b'keep me')
                before = {where: sorted(os.listdir(where)) for where in outside.values()}
                payload, entries = named_at(1, name)
                run = self.run_stub('unsafe-%d' % number, payload)
                self.check_failure(run, 10, entries=entries, created_up_to=1)
                self.assertEqual(self.folder_names(), [])
                for file_name, where in outside.items():
                    with open(os.path.join(where, file_name), 'rb') as f:
                        self.assertEqual(f.read(), b'keep me')
                for where, names in before.items():
                    self.assertEqual(set(os.listdir(where)) - {'Quendra'}, set(names) - {'Quendra'})
                first = SESSION.folder_windows + entries[0].name.decode()
                packaged = lambda paths: [p for p in paths if not TEMP_NAME.match(p.rsplit('\\', 1)[-1])]
                self.assertEqual(packaged(self.created_paths(run)), [first])
                self.assertEqual(packaged(self.deleted_paths(run)), [first])
        for file_name, where in outside.items():
            os.remove(os.path.join(where, file_name))

    def test_no_temporary_folder(self):
        cases = [('missing', 'C:\\nowhere'), ('too-long', 'C:\\' + 'd' * 2700)]
        for name, tmp in cases:
            with self.subTest(case=name):
                run = self.run_stub('fail-tmp-' + name, well_formed(),
                                    extra=['--env', 'TMP=' + tmp, '--env', 'TEMP=' + tmp])
                self.check_failure(run, 21)
                self.assertFalse(run.boxes[0]['progressVisible'])
                self.assertIsNone(self.folder_names())
                self.assertFalse(os.path.exists(os.path.join(SESSION.drive_c, 'nowhere')))
                self.assertTrue(all(state['status'] == '' for state in run.states))  # no worker ran
                self.assertEqual(self.polls(run), [])

    def test_cmd_without_temporary_folder(self):
        """The stub started by cmd with TMP and TEMP pointing nowhere."""
        SESSION.reset()
        exe = os.path.join(SESSION.work_dir, 'cmd-tmp.exe')
        made = SESSION.run_driver(ARGS.driver, ['make', '--stub', windows_path(ARGS.stub), '--out',
                                                windows_path(exe), '--payload', self.payload_file()])
        self.assertTrue(made.first('made')['ok'])
        command = 'set TMP=C:\\nowhere&& set TEMP=C:\\nowhere&& %s' % windows_path(exe)
        cmd = subprocess.Popen([WINE64, 'cmd', '/c', command], env=SESSION.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The driver watches windows of any process that show the title.
            box = wait_for_box(self)
        finally:
            code = cmd.wait(timeout=60)
        self.assertEqual(box['text'], MESSAGES[21])
        self.assertEqual(box['caption'], TITLE)
        self.assertTrue(box['ownerIsProgress'])
        figure('stub under cmd without a temporary folder: cmd ended with %d' % code)
        self.assertIsNone(self.folder_names())

    def payload_file(self):
        path = os.path.join(SESSION.work_dir, 'well-formed.payload')
        with open(path, 'wb') as f:
            f.write(well_formed())
        return windows_path(path)

    def test_no_dialog_template(self):
        run = self.run_stub('fail-no-dialog', well_formed(), no_dialog=True)
        self.check_failure(run, 1, owned=False)
        self.assertIsNone(run.first('window'))
        self.assertIsNone(self.folder_names())


def wait_for_box(case):
    run = SESSION.run_driver(ARGS.driver, ['watch', '--title', TITLE, '--timeout-ms', '30000'],
                             name='watch')
    case.assertEqual(len(run.boxes), 1, run.events)
    return run.boxes[0]


# ---- cancel -----------------------------------------------------------------

class CancelTest(StubCase):
    """Closing the window while the worker runs and after it ended; and
    what does not close it: Enter, Esc, minimising."""

    def check_cancelled(self, run):
        self.assertIsNotNone(run.first('close'), 'the window was never closed: %s, noise %s'
                             % (run.exit, run.all('noise')[:5]))
        self.assertEqual(run.boxes, [])
        self.assertNoShortcuts()
        self.assertNothingLaunched(run)
        self.assertNoTemporaryFiles()
        self.assertNotIn('100%', self.texts_set(run, STEP_LABEL))

    def test_close_early(self):
        entries = small_entries()
        run = self.run_stub('cancel-early', pkg.payload(pkg.package(entries, 'probe.exe')),
                            extra=['--close-on', 'status=%s&stepLabel=' % STATUS[12]])
        self.check_cancelled(run)
        self.assertEqual(self.folder_names(), [])
        self.assertEqual(self.created_paths(run), [])
        self.assertLessEqual(len(self.polls(run)), 2)
        self.assertUserCloseSetsEvent(run)

    def assertUserCloseSetsEvent(self, run):
        """The user's close sets the event. The worker's own close request
        is handled the same way: it sets the event again when the worker's
        thread has not quite ended by then, a race the design allows. There
        is no third close."""
        handlings = self.close_handlings(run)
        self.assertTrue(handlings and handlings[0]['setEvent'], handlings)
        self.assertLessEqual(len(handlings), 2, handlings)

    def test_close_in_file_loop(self):
        """A close while the files are written rolls back every file, in
        every run: the grace period serves the rollback's progress calls."""
        count, size = 10, 200 * 1024
        entries = [stamped('f%d.dat' % i, os.urandom(size), i) for i in range(count)]
        payload = pkg.payload(pkg.package(entries, ''))
        names = [e.name.decode() for e in entries]
        paths = [SESSION.folder_windows + n for n in names]
        for attempt, after in enumerate(sample((3, 3, 3, 3, 3, 0, 9))):
            label = '%d%%' % percent(after + 1, count)
            with self.subTest(run=attempt, after_file=after):
                # The label's template text is "100%" too: wait for the file loop's.
                run = self.run_stub('cancel-loop-%d' % attempt, payload, extra=[
                    '--close-on', 'fileLabel=%s&status=%s' % (label, STATUS[16])])
                self.check_cancelled(run)
                steps = self.worker_steps(run)
                self.assertIn(('poll', True), steps, 'no poll saw the close')
                seen = steps.index(('poll', True))
                # Files up to `after` were written before the close; a driver
                # that posts it late lets the worker write one more per missed poll.
                written = [p for kind, p in steps[:seen] if kind == 'create' and p in paths]
                self.assertEqual(written, paths[:len(written)])
                self.assertGreater(len(written), after)
                after_close = steps[seen + 1:]
                self.assertNotIn('create', [kind for kind, p in after_close if p in paths])
                # The rollback deletes every file written, the last first.
                deleted = [p for kind, p in after_close if kind == 'delete' and p in paths]
                self.assertEqual(deleted, list(reversed(written)))
                self.assertEqual(self.folder_names(), [])
                self.assertIn(STATUS[19], self.texts_set(run, STATUS_LINE))
                figure('cancel at %s of %d files of %d KB: the worker saw it after file %d; rollback '
                       'deleted %d files; exit %s ms after the close'
                       % (label, count, size // 1024, len(written) - 1, len(deleted),
                          run.exit['closeToExitMs']))

    def test_close_after_last_file(self):
        entries = small_entries()
        run = self.run_stub('cancel-after-last', pkg.payload(pkg.package(entries, 'probe.exe')),
                            extra=['--close-on', 'stepLabel=75%'])
        self.check_cancelled(run)
        self.assertEqual(self.folder_names(), sorted(e.name.decode() for e in entries))
        self.assertFilesAsPackaged([e for e in entries if e.name != b'probe.exe'])
        packaged = [SESSION.folder_windows + e.name.decode() for e in entries]
        self.assertFalse(set(self.deleted_paths(run)) & set(packaged))
        self.assertNotIn(STATUS[18], self.texts_set(run, STATUS_LINE))

    def test_close_after_worker_end(self):
        """A close handled once the worker has ended sets nothing and does
        not wait: no GetTickCount between its start and its quit."""
        entries = small_entries(2)
        run = self.run_stub('cancel-after-end', pkg.payload(pkg.package(entries, 'probe.exe')),
                            extra=['--close-after-end'], relay=RELAY_TICKS)
        self.assertEqual(run.boxes, [])
        self.assertEqual(self.folder_names(), sorted(e.name.decode() for e in entries))
        handlings = self.close_handlings(run)
        for h in handlings:
            # A wait only after setting the event for a running worker.
            self.assertEqual(h['ticks'] > 0, h['setEvent'])
        self.assertIsNotNone(run.first('close'))
        ended = [h for h in handlings if not h['setEvent']]
        self.assertTrue(ended, 'no close was handled after the worker ended: %s' % handlings)
        for h in ended:
            self.assertEqual(h['ticks'], 0)
        figure('close after the worker ended: %d close handlings %s; exit %s ms after the close'
               % (len(handlings), [(h['setEvent'], h['ticks'], '%.0f ms' % h['ms']) for h in handlings],
                  run.exit['workerEndCloseToExitMs']))

    def test_enter_escape_and_minimise_change_nothing(self):
        entries = small_entries()
        run = self.run_stub('poke', pkg.payload(pkg.package(entries, 'probe.exe')),
                            extra=['--poke-on', 'status=' + STATUS[13]])
        self.assertIsNotNone(run.first('poke'))
        self.assertEqual(run.boxes, [])
        self.assertIn('1', run.seen('iconic'))
        self.assertEqual(len(self.polls(run)), 8 + len(entries))
        self.assertEqual(self.folder_names(), sorted(e.name.decode() for e in entries))
        self.assertShortcutsTo(run, SESSION.folder_windows + 'probe.exe')
        self.assertLaunched(run, SESSION.folder_windows + 'probe.exe')

    def close_handlings(self, run):
        """The window thread's close handlings: each ends with PostQuitMessage."""
        handlings, current = [], {'ticks': 0, 'setEvent': False, 'start': None}
        for call in run.all_calls():
            if call.tid != run.window_tid or call.kind != 'Call':
                continue
            if call.function == 'GetTickCount':
                current['ticks'] += 1
                current['start'] = current['start'] or call.time
            elif call.function == 'SetEvent':
                current['setEvent'] = True
                current['start'] = call.time
            elif call.function == 'PostQuitMessage':
                start = current['start'] or call.time
                handlings.append(dict(current, ms=(call.time - start) * 1000))
                current = {'ticks': 0, 'setEvent': False, 'start': None}
        return handlings


# ---- DLL planting --------------------------------------------------------------

class DllPlantingTest(StubCase):
    """DLLs planted in the installer's folder under the names that the stub
    and the system on its behalf load after the start, with Wine told to
    prefer them to its own: none is loaded, and the run completes. (The
    static imports are KnownDLLs, which Windows never takes from there.)"""

    PLANTED = ('comctl32', 'uxtheme')
    RECORD = 'C:\\quendra-planted.txt'

    def loaded_plants(self):
        path = SESSION.linux(self.RECORD)
        if not os.path.exists(path):
            return []
        with open(path, encoding='latin-1') as record:
            return sorted({line.strip().rsplit('\\', 1)[-1].lower() for line in record if line.strip()})

    def test_planted_dlls_are_not_loaded(self):
        download = os.path.join(SESSION.work_dir, 'download')
        os.makedirs(download, exist_ok=True)
        for name in self.PLANTED:
            shutil.copy(ARGS.planted_dll, os.path.join(download, name + '.dll'))
        control = shutil.copy(ARGS.dll_control, download)
        env = dict(SESSION.env, WINEDLLOVERRIDES='%s;%s=n,b' % (DLL_OVERRIDES, ','.join(self.PLANTED)))
        expected = sorted(name + '.dll' for name in self.PLANTED)

        # The plants work: a program beside them that loads those names gets them.
        if os.path.exists(SESSION.linux(self.RECORD)):
            os.remove(SESSION.linux(self.RECORD))
        subprocess.run([WINE64, control] + expected, env=env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(self.loaded_plants(), expected)
        os.remove(SESSION.linux(self.RECORD))

        entries = small_entries()
        run = self.run_stub('planted', pkg.payload(pkg.package(entries, 'probe.exe')),
                            folder=download, env=env)
        self.assertEqual(self.loaded_plants(), [])
        self.assertEqual(run.boxes, [])
        self.assertEqual(self.folder_names(), sorted(e.name.decode() for e in entries))
        self.assertFilesAsPackaged([e for e in entries if e.name != b'probe.exe'])
        self.assertShortcutsTo(run, SESSION.folder_windows + 'probe.exe')
        self.assertLaunched(run, SESSION.folder_windows + 'probe.exe')
        figure('planted beside the installer and preferred by Wine: %s; loaded by the control '
               'program: all; by the stub: none' % ', '.join(expected))


# ---- screenshots ------------------------------------------------------------

class ScreenshotTest(StubCase):
    """Pictures of the window at a few stages, under BUILD/screenshots."""

    def shoot(self, name, payload, shots, extra=()):
        directory = os.path.join(ARGS.build_dir, 'screenshots')
        sync = os.path.join(SESSION.work_dir, 'sync')
        os.makedirs(sync, exist_ok=True)
        taken = []

        def on_event(event):
            if event['event'] == 'shot':
                path = os.path.join(directory, event['name'] + '.png')
                SESSION.screenshot(path, event.get('rect'))
                taken.append(path)
                open(os.path.join(sync, event['name'] + '.done'), 'w').close()

        args = ['--sync-dir', windows_path(sync)] + list(extra)
        for shot in shots:
            args += ['--shot', shot]
        run = self.run_stub(name, payload, extra=args, on_event=on_event, relay=None)
        for path in taken:
            with open(path, 'rb') as picture:
                head = picture.read(24)
            self.assertEqual(head[:8], b'\x89PNG\r\n\x1a\n')
            width, height = struct.unpack('>II', head[16:24])
            self.assertGreater(width, 100, path)
            self.assertGreater(height, 50, path)
        figure('screenshots: %s' % ', '.join(os.path.relpath(p, ARGS.build_dir) for p in taken))
        return run, taken

    def test_progress_stages(self):
        entries = complete_entries()
        n = len(entries)
        run, taken = self.shoot('shots-complete', pkg.payload(pkg.package(entries, 'probe.exe')), [
            '1-preparing=status=' + STATUS[12],
            '2-decompressing=stepLabel=37%',
            '3-extracting=fileLabel=%d%%' % percent(n // 2, n),
            '4-completed=status=' + STATUS[18]])
        self.assertGreaterEqual(len(taken), 3)

    def test_window_scales_with_the_system_dpi(self):
        """At 144 DPI the dialog, laid out in dialog units of its font, is
        half as large again as at 96 DPI, and is drawn whole."""
        entries = complete_entries()
        payload = pkg.payload(pkg.package(entries, 'probe.exe'))
        shot = '7-at-144-dpi=fileLabel=%d%%' % percent(len(entries) // 2, len(entries))
        sizes = {}
        try:
            for dpi in (96, 144):
                SESSION.set_dpi(dpi)
                run, taken = self.shoot('shots-dpi-%d' % dpi, payload, [shot] if dpi == 144 else [])
                sizes[dpi] = run.first('window')['client']
        finally:
            SESSION.set_dpi(96)
        width_ratio = sizes[144][0] / sizes[96][0]
        height_ratio = sizes[144][1] / sizes[96][1]
        figure('progress window client area: %s at 96 DPI, %s at 144 DPI' % (sizes[96], sizes[144]))
        self.assertAlmostEqual(width_ratio, 1.5, delta=0.15)
        self.assertAlmostEqual(height_ratio, 1.5, delta=0.15)

    def test_message_box(self):
        payload, _ = zero_size_at(2)
        run, taken = self.shoot('shots-box', payload, ['5-message-box=box'])
        self.assertEqual(len(taken), 1)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build-dir', required=True)
    parser.add_argument('--stub', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--probe', required=True)
    parser.add_argument('--emulated', action='store_true',
                        help='the stub runs under emulation: one case of each table')
    parser.add_argument('--planted-dll', help='the DLL to plant beside an installer')
    parser.add_argument('--dll-control', help='the program that shows a planted DLL is loadable')
    parser.add_argument('--keep-logs', action='store_true',
                        help='keep the prefix and logs even when every test passed')
    ARGS, rest = parser.parse_known_args()
    for name in ('build_dir', 'stub', 'driver', 'probe', 'planted_dll', 'dll_control'):
        if getattr(ARGS, name):
            setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    started = time.monotonic()
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    FIGURES.append('whole Wine run: %.1f s' % (time.monotonic() - started))
    if SESSION is None:
        pass
    elif program.result.wasSuccessful() and not ARGS.keep_logs:
        shutil.rmtree(SESSION.work_dir, ignore_errors=True)
    else:
        FIGURES.append('logs of this run kept in %s' % SESSION.work_dir)
    print('\n== figures')
    for line in FIGURES:
        print('  ' + line)
    with open(os.path.join(ARGS.build_dir, 'e2e-figures.txt'), 'w') as out:
        out.write('\n'.join(FIGURES) + '\n')
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
