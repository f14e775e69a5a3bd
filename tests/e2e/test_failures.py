"""Each failure a payload or the environment can cause: its message box,
exit status 1, and what is left on disk."""
import os
import subprocess

import fixtures
import package as pkg
from quendra_wine import relay
import suite
from stubcase import StubCase, is_run_file
from quendra_wine.facts import FOLDER_NAME, MESSAGES, STATUS_LINE, TITLE
from quendra_wine.session import WINE64, windows_path


def wait_for_box(case):
    """The driver's report of the first box captioned with the title, of
    any process, which its OK closed."""
    run = case.session.run_driver(suite.OPTIONS.driver,
                                  ['watch', '--title', TITLE, '--timeout-ms', '30000'], name='watch')
    case.assertEqual(len(run.boxes), 1, run.events)
    case.assertIsNotNone(run.exit, run.events)
    case.assertFalse(run.exit['timedOut'], 'the box did not close: %s' % run.exit)
    return run.boxes[0]


class FailureTest(StubCase):
    """Each failure a payload or the environment can cause: its message box,
    exit status 1, and what is left on disk."""

    def check_failure(self, run, message_id, owned=True, entries=(), created_up_to=None):
        self.assertOneBox(run, message_id, owned)
        self.assertNoShortcuts()
        self.assertNothingLaunched(run)
        self.assertNoTemporaryFiles()
        if created_up_to is not None:
            # Entries after the failing one are never created; what was
            # created of it and all before it is removed.
            created = relay.created_paths(run)
            for i, entry in enumerate(entries):
                path = self.session.folder_windows + entry.name.decode('latin-1')
                if i > created_up_to:
                    self.assertNotIn(path, created)
            self.assertEqual(relay.texts_set(run, STATUS_LINE)[-2:], [MESSAGES[19], ''])

    def test_package_failures(self):
        stream = fixtures.well_formed()
        # Hand-built below: packages with no file, or shorter than their header or table.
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
            ('short-table', pkg.payload(pkg.header(3) + pkg.entry_record(0, fixtures.small_entries()[0])), 9),
        ]
        for name, payload, message_id in cases:
            with self.subTest(case=name):
                run = self.run_stub('fail-' + name, payload)
                self.check_failure(run, message_id)
                self.assertEqual(self.folder_names(), [])
                packaged_deletes = [p for p in relay.deleted_paths(run) if not is_run_file(p)]
                self.assertEqual(packaged_deletes, [])

    def test_entry_failures_roll_back(self):
        long_name = 'n' * (259 - len(self.session.folder_windows) + 1) + '.txt'
        cases = [
            # name, package with the entry it fails on, message
            ('size-zero-first', fixtures.zero_size_at(0), 9),
            ('size-zero-third', fixtures.zero_size_at(2), 9),
            ('short-data-second', fixtures.short_data_at(1), 9),
            # Built by hand: the packer refuses a name that cannot fit MAX_PATH.
            ('name-too-long', fixtures.named_at(2, long_name.encode()), 10),
        ]
        for name, built, message_id in suite.sample(cases):
            k = built.failing
            with self.subTest(case=name, failing=k):
                run = self.run_stub('fail-' + name, built.payload)
                self.check_failure(run, message_id, entries=built.entries, created_up_to=k)
                self.assertEqual(self.folder_names(), [])
                # Every file the run created, the last first; the failing
                # entry is checked before anything is made for it.
                created = k
                deleted = [p.rsplit('\\', 1)[-1] for p in relay.deleted_paths(run) if not is_run_file(p)]
                self.assertEqual(deleted, [e.name.decode() for e in reversed(built.entries[:created])])

    def test_unsafe_names_stay_inside_folder(self):
        session = self.session
        # Files outside the folder that an unsafe name would reach.
        outside = {'evil.txt': session.temp_dir, 'evil2.txt': session.drive_c}
        # Entry 0 is file0.txt: Windows strips a trailing dot or space, so
        # 'file0.txt.' would write over it.
        cases = ['..\\evil.txt', '../evil.txt', '..', '.', 'C:evil.txt', 'C:\\evil2.txt',
                 'aux', 'NUL.txt', 'com1.log', 'tab\tname', 'bad*name.txt', 'bad?name.txt',
                 'a<b>.txt', 'pipe|name', 'say"hi"', 'file0.txt.', 'file0.txt ']
        for number, name in enumerate(cases):
            with self.subTest(name=name):
                session.reset()
                for file_name, where in outside.items():
                    with open(os.path.join(where, file_name), 'wb') as f:
                        f.write(b'keep me')
                before = {where: sorted(os.listdir(where)) for where in outside.values()}
                built = fixtures.named_at(1, name)
                run = self.run_stub('unsafe-%d' % number, built.payload)
                self.check_failure(run, 10, entries=built.entries, created_up_to=built.failing)
                self.assertEqual(self.folder_names(), [])
                for file_name, where in outside.items():
                    with open(os.path.join(where, file_name), 'rb') as f:
                        self.assertEqual(f.read(), b'keep me')
                for where, names in before.items():
                    self.assertEqual(set(os.listdir(where)) - {FOLDER_NAME}, set(names) - {FOLDER_NAME})
                first = session.folder_windows + built.entries[0].name.decode()
                packaged = lambda paths: [p for p in paths if not is_run_file(p)]
                self.assertEqual(packaged(relay.created_paths(run)), [first])
                self.assertEqual(packaged(relay.deleted_paths(run)), [first])
        for file_name, where in outside.items():
            os.remove(os.path.join(where, file_name))

    def test_no_temporary_folder(self):
        cases = [('missing', 'C:\\nowhere'), ('too-long', 'C:\\' + 'd' * 2700)]
        for name, tmp in cases:
            with self.subTest(case=name):
                run = self.run_stub('fail-tmp-' + name, fixtures.well_formed(),
                                    extra=['--env', 'TMP=' + tmp, '--env', 'TEMP=' + tmp])
                self.check_failure(run, 21)
                self.assertFalse(run.boxes[0]['progressVisible'], run.boxes[0])
                self.assertIsNone(self.folder_names())
                self.assertFalse(os.path.exists(os.path.join(self.session.drive_c, 'nowhere')),
                                 'C:\\nowhere was made')
                # No worker ran.
                self.assertEqual([state['status'] for state in run.states if state['status'] != ''], [])
                self.assertEqual(relay.polls(run), [])

    def test_file_at_the_folders_name(self):
        """A file named like the folder is no folder: message 21, and the
        file stays as it was."""
        session = self.session

        def prepare():
            with open(session.folder, 'wb') as f:
                f.write(b'not a folder')

        run = self.run_stub('fail-folder-is-a-file', fixtures.well_formed(), prepare=prepare)
        self.check_failure(run, 21)
        self.assertTrue(os.path.isfile(session.folder))
        with open(session.folder, 'rb') as f:
            self.assertEqual(f.read(), b'not a folder')
        self.assertEqual(relay.polls(run), [])

    def test_cmd_without_temporary_folder(self):
        """The stub started by cmd with TMP and TEMP pointing nowhere."""
        session = self.session
        session.reset()
        exe = os.path.join(session.work_dir, 'cmd-tmp.exe')
        made = session.run_driver(suite.OPTIONS.driver, [
            'make', '--stub', windows_path(suite.OPTIONS.stub), '--out', windows_path(exe),
            '--payload', self.payload_file()])
        self.assertIsNotNone(made.first('made'), made.events)
        self.assertTrue(made.first('made')['ok'], made.events)
        command = 'set TMP=C:\\nowhere&& set TEMP=C:\\nowhere&& %s' % windows_path(exe)
        cmd = subprocess.Popen([WINE64, 'cmd', '/c', command], env=session.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The driver watches windows of any process that show the title.
            box = wait_for_box(self)
        finally:
            # Never hides why the watch failed.
            try:
                code = cmd.wait(timeout=60)
            except subprocess.TimeoutExpired:
                cmd.kill()
                code = None
        self.assertIsNotNone(code, 'cmd did not end')
        self.assertEqual(box['text'], MESSAGES[21])
        self.assertEqual(box['caption'], TITLE)
        self.assertTrue(box['ownerIsProgress'], box)
        suite.figure('stub under cmd without a temporary folder: cmd ended with %d' % code)
        self.assertIsNone(self.folder_names())

    def payload_file(self):
        path = os.path.join(self.session.work_dir, 'well-formed.payload')
        with open(path, 'wb') as f:
            f.write(fixtures.well_formed())
        return windows_path(path)

    def test_no_dialog_template(self):
        run = self.run_stub('fail-no-dialog', fixtures.well_formed(), no_dialog=True)
        self.check_failure(run, 1, owned=False)
        self.assertIsNone(run.first('window'))
        self.assertIsNone(self.folder_names())
