"""The base of every end-to-end test: runs the stub with a payload through
the driver, and the checks that many tests share, of what is on disk, what
was launched and what was shown."""
import os
import re
import unittest

import package as pkg
from quendra_wine import relay
import suite
from quendra_wine.relay import RELAY
from quendra_wine.facts import JOURNAL_NAME, MESSAGES, TITLE
from quendra_wine.session import windows_path

MB_ICONHAND, MB_ICONEXCLAMATION = 0x10, 0x30
SW_SHOW = 5
# The stub's temporary files in the folder: eight hexadecimal digits.
TEMP_NAME = re.compile(r'^[0-9A-F]{8}$')


def is_temporary(path):
    return bool(TEMP_NAME.match(path.rsplit('\\', 1)[-1]))


def is_run_file(path):
    """A temporary file of the run or its journal: no packaged file."""
    return is_temporary(path) or path.rsplit('\\', 1)[-1] == JOURNAL_NAME


def names_of(entries):
    return sorted(e.name.decode() for e in entries)


class StubCase(unittest.TestCase):
    """Runs the stub with a payload and checks what every run must show."""

    @classmethod
    def setUpClass(cls):
        cls.session = suite.session()

    def run_stub(self, name, payload=None, no_dialog=False, extra=(), relay=RELAY, on_event=None,
                 folder=None, env=None, prepare=None, installer=None, stub=None):
        """Builds the installer `name`.exe in `folder` (the work directory)
        from `stub` (a path; the stub under test if none) and runs it
        through the driver, whose environment `env` replaces the session's;
        `prepare()` fills the emptied extraction folder before the run.
        `installer` (a Windows path) is run as it is, in place of one built
        from the stub."""
        session, options = self.session, suite.OPTIONS
        exe = os.path.join(folder or session.work_dir, name + '.exe')
        args = ['run', '--exe', windows_path(exe), '--stub', windows_path(stub or options.stub)]
        if installer:
            args = ['run', '--exe', installer]
        if payload is not None:
            payload_path = os.path.join(session.work_dir, name + '.payload')
            with open(payload_path, 'wb') as f:
                f.write(payload)
            args += ['--payload', windows_path(payload_path)]
        if no_dialog:
            args.append('--no-dialog')
        if options.emulated:
            # An emulated process alone takes a minute or more to start.
            args += ['--timeout-ms', '600000']
        for shortcut in session.SHORTCUTS:
            args += ['--lnk', shortcut]
        run = session.run_stub(options.driver, args + list(extra), name, needs_window=not no_dialog,
                               relay=relay, on_event=on_event, env=env, prepare=prepare)
        self.assertIsNotNone(run.exit, 'the driver reported no exit: %s' % run.all('error'))
        self.assertFalse(run.exit['timedOut'], 'the stub did not end: %s' % run.exit)
        self.assertEqual(run.exit['code'], 1, 'exit %s, boxes %s' % (run.exit, run.boxes))
        return run

    # -- what is on disk

    def folder_names(self):
        if not os.path.isdir(self.session.folder):
            return None
        return sorted(os.listdir(self.session.folder))

    def assertNoTemporaryFiles(self):
        """No temporary file and no journal: the run's own files are gone."""
        names = self.folder_names() or []
        self.assertEqual([n for n in names if is_run_file(n)], [])

    def assertFilesAsPackaged(self, entries, check_access=True):
        """Every entry's file byte-identical with its stored times (stat first)."""
        folder = self.session.folder
        stats = {e.name.decode(): os.stat(os.path.join(folder, e.name.decode())) for e in entries}
        for entry in entries:
            name = entry.name.decode()
            with self.subTest(file=name):
                self.assertEqual(stats[name].st_mtime_ns, pkg.unix_ns_from_filetime(entry.write))
                if check_access:
                    self.assertEqual(stats[name].st_atime_ns, pkg.unix_ns_from_filetime(entry.access))
                with open(os.path.join(folder, name), 'rb') as f:
                    self.assertEqual(f.read(), entry.data)

    def assertNoShortcuts(self):
        for shortcut in self.session.SHORTCUTS:
            self.assertFalse(os.path.exists(self.session.linux(shortcut)), '%s exists' % shortcut)

    def shortcuts_read(self, run):
        """The driver's reading of each shortcut, by its path."""
        links = {l['path']: l for l in run.all('lnk')}
        for shortcut in self.session.SHORTCUTS:
            self.assertIn(shortcut, links)
            self.assertTrue(links[shortcut]['ok'], links[shortcut])
        return links

    def assertShortcutsTo(self, run, target):
        for shortcut in self.session.SHORTCUTS:
            self.assertTrue(os.path.isfile(self.session.linux(shortcut)), '%s is missing' % shortcut)
        links = self.shortcuts_read(run)
        for shortcut in self.session.SHORTCUTS:
            with self.subTest(shortcut=shortcut):
                self.assertEqual(links[shortcut]['target'], target)

    def assertNothingLaunched(self, run):
        self.assertEqual(run.calls('ShellExecuteA'), [])
        self.assertIsNone(self.session.probe_record())

    def assertLaunched(self, run, launch_path):
        """One ShellExecuteA: the window, "open", the file, no parameters,
        the folder as working directory, SW_SHOW; and the probe ran there."""
        session = self.session
        calls = run.calls('ShellExecuteA')
        self.assertEqual(len(calls), 1, calls)
        call = calls[0]
        self.assertEqual(call.number(0), self.window_handle(run))
        self.assertEqual(call.string(1), 'open')
        self.assertEqual(call.string(2), launch_path)
        self.assertEqual(call.number(3), 0)
        self.assertEqual(call.string(4), session.folder_windows)
        self.assertEqual(call.int32(5), SW_SHOW)
        record = session.probe_record(wait_seconds=20)
        self.assertIsNotNone(record, 'the launch file did not run: %s' % call)
        self.assertEqual(record['path'].lower(), launch_path.lower())
        self.assertEqual(record['workingFolder'].rstrip('\\'), session.folder_windows.rstrip('\\'))
        return record

    # -- what the window thread owns

    def assertWindowReleasesWhatItOwns(self, run):
        """The window's icon is shared and never destroyed; the worker's
        thread handle is closed once, after the last close handling, and
        nothing queries the thread after that."""
        icon, destroyed, thread, closes, after_close = relay.window_ownership(
            run, relay.image_size(suite.OPTIONS.stub))
        self.assertIsNotNone(icon, 'no LoadIconA in the log')
        self.assertEqual(destroyed, [], 'DestroyIcon on the shared icon %x' % icon)
        self.assertIsNotNone(thread, 'no CreateThread in the log')
        self.assertEqual(closes, 1, 'the worker thread handle %x closed %d times' % (thread, closes))
        queries = ('GetExitCodeThread', 'WaitForSingleObject', 'MsgWaitForMultipleObjects', 'PostQuitMessage')
        self.assertEqual([f for f in after_close if f in queries], [],
                         'the window thread went on after closing the worker thread handle %x' % thread)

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
        self.assertEqual(box['ownerIsProgress'], owned, box)
        if not owned:
            self.assertEqual(box['owner'], '0x0')
        calls = run.calls('MessageBoxA')
        self.assertEqual(len(calls), 1, calls)
        call = calls[0]
        self.assertEqual(call.number(0), self.window_handle(run) if owned else 0)
        self.assertEqual(call.string(1), MESSAGES[message_id])
        self.assertEqual(call.string(2), TITLE)
        self.assertEqual(call.int32(3), MB_ICONHAND if owned else MB_ICONEXCLAMATION)
