"""A multi-file package extracted, linked and launched: every step of a
complete run, as logged and as shown."""
import os

import fixtures
import package as pkg
from quendra_wine import relay
import suite
from stubcase import StubCase, is_temporary, names_of
from quendra_wine.facts import (FILE_BAR, FILE_LABEL, JOURNAL_NAME, MESSAGES, POLL_MS, STATUS_LINE, STEP_BAR,
                                STEP_LABEL, TITLE)


class CompleteRunTest(StubCase):
    """A multi-file package extracted, linked and launched."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        built = fixtures.packed(fixtures.complete_entries())
        cls.entries, cls.payload = built.entries, built.payload
        case = cls('test_files_written_as_packaged')
        cls.run_ = case.run_stub('complete', cls.payload)
        # Before anything reads the files.
        folder = cls.session.folder
        cls.stats = {e.name.decode(): os.stat(os.path.join(folder, e.name.decode()))
                     for e in cls.entries if os.path.exists(os.path.join(folder, e.name.decode()))}
        cls.names = case.folder_names()
        cls.record = cls.session.probe_record(wait_seconds=20)
        suite.figure('complete run: %d files, %d bytes packaged, payload %d bytes' % (
            len(cls.entries), sum(len(e.data) for e in cls.entries), len(cls.payload)))

    def test_files_written_as_packaged(self):
        self.assertEqual(self.names, names_of(self.entries))
        for entry in self.entries:
            name = entry.name.decode()
            with self.subTest(file=name):
                self.assertEqual(self.stats[name].st_mtime_ns, pkg.unix_ns_from_filetime(entry.write))
                self.assertEqual(self.stats[name].st_atime_ns, pkg.unix_ns_from_filetime(entry.access))
                with open(os.path.join(self.session.folder, name), 'rb') as f:
                    self.assertEqual(f.read(), entry.data)

    def test_temporary_files_made_and_gone(self):
        temporaries = [p for p in relay.created_paths(self.run_) if is_temporary(p)]
        self.assertEqual(len(set(temporaries)), 2, temporaries)
        deleted = relay.deleted_paths(self.run_)
        for path in set(temporaries):
            self.assertTrue(path.startswith(self.session.folder_windows),
                            '%s is not in %s' % (path, self.session.folder_windows))
            self.assertIn(path, deleted)
        self.assertNoTemporaryFiles()

    def test_journal_deleted_while_still_held(self):
        """No other run can open the journal between its deletion and its close."""
        deleted, closed = relay.journal_release(self.run_, self.session.folder_windows + JOURNAL_NAME)
        self.assertIsNotNone(deleted, 'the journal was not deleted')
        self.assertIsNotNone(closed, 'the journal was not closed')
        self.assertLess(deleted, closed)
        self.assertNotIn(JOURNAL_NAME, self.names)

    def test_shortcuts_point_at_launch_file(self):
        self.assertShortcutsTo(self.run_, self.session.folder_windows + fixtures.LAUNCH)

    def test_launch_file_opened_in_folder(self):
        launch_path = self.session.folder_windows + fixtures.LAUNCH
        self.assertLaunched(self.run_, launch_path)
        self.assertEqual(self.record['commandLine'].strip().strip('"').lower(), launch_path.lower())

    def test_window_releases_what_it_owns(self):
        self.assertWindowReleasesWhatItOwns(self.run_)

    def test_com_initialised_once_and_balanced(self):
        """The worker initialises COM once for both shortcuts, and ends it."""
        stub = relay.stub_calls(self.run_, relay.image_size(suite.OPTIONS.stub))
        com = [(c.function, 'worker' if c.tid != self.run_.window_tid else 'window') for c in stub
               if c.function in ('CoInitialize', 'CoInitializeEx', 'CoUninitialize')]
        self.assertEqual(com, [('CoInitialize', 'worker'), ('CoUninitialize', 'worker')])

    def test_no_message_box(self):
        self.assertEqual(self.run_.boxes, [])
        self.assertEqual(self.run_.calls('MessageBoxA'), [])

    def test_window_template_as_created(self):
        window = self.run_.first('window')
        self.assertIsNotNone(window, self.run_.exit)
        self.assertEqual(window['class'], '#32770')
        style = int(window['style'], 16)
        self.assertEqual(style & 0x80CA08C2, 0x80CA08C2, window['style'])
        suite.figure('live progress window style %s (template 0x80CA08C2), exStyle %s'
                     % (window['style'], window['exStyle']))
        controls = [(c['id'], c['class'], c['style']) for c in window['controls']]
        self.assertEqual(controls, [
            (FILE_BAR, 'msctls_progress32', '0x50000001'), (FILE_LABEL, 'Static', '0x50020001'),
            (STATUS_LINE, 'Static', '0x50020000'), (STEP_BAR, 'msctls_progress32', '0x50000001'),
            (STEP_LABEL, 'Static', '0x50020001')])

    def test_step_percentages_and_caption(self):
        expected = ['12%', '25%', '37%', '50%', '75%', '100%']
        self.assertEqual(relay.texts_set(self.run_, STEP_LABEL), expected)
        captions = [c.string(1) for c in self.run_.calls('SetWindowTextA')]
        self.assertEqual(captions, [TITLE] + ['%s (%s)' % (TITLE, p) for p in expected])
        # Shown on screen: each step that lasts over a poll.
        shown = self.run_.seen('stepLabel')
        lasting = ['12%', '25%', '50%', '75%', '100%']
        self.assertShown('stepLabel', lasting)
        self.assertShown('caption', ['%s (%s)' % (TITLE, p) for p in lasting])
        suite.figure('step labels seen on screen: %s' % ' '.join(p for p in shown if p))

    def test_file_percentages(self):
        n = len(self.entries)
        expected = ['%d%%' % fixtures.percent(i + 1, n) for i in range(n)]
        # resetBars, setStep 1-4, "0%" before the package is read, the files,
        # setStep 6, the last step, clearProgress.
        self.assertEqual(relay.texts_set(self.run_, FILE_LABEL),
                         [''] * 5 + ['0%'] + expected + [''] * 3)
        seen = self.run_.seen('fileLabel')
        if seen[0] == '100%':
            seen = seen[1:]  # the template's text, when seen before the reset
        self.assertEqual([t for t in seen if t not in ('', '0%')], [t for t in expected if t in seen])
        self.assertShown('fileLabel', expected)
        self.assertShown('filePos', [str(fixtures.percent(i + 1, n)) for i in range(n)])

    def assertShown(self, field, values):
        """Each of `values`, each on screen for at least a poll, was seen
        unless the driver went blind for that long where it would have been
        (a loaded machine starves its looks)."""
        unseen = self.run_.unseen(field, values)
        missed = [(v, blind) for v, blind in unseen if blind is None or blind < POLL_MS]
        self.assertEqual(missed, [], '%s never seen though the driver looked more often than every %d ms'
                         % (field, POLL_MS))
        if unseen:
            suite.figure('%s: %d of %d values went unseen while the driver was blind for %s ms'
                         % (field, len(unseen), len(values), '/'.join(str(b) for _, b in unseen)))

    def test_bars_ranges_and_end(self):
        last = self.run_.states[-1]
        self.assertEqual((last['stepLow'], last['stepHigh']), ('1', '8'))
        self.assertEqual((last['fileLow'], last['fileHigh']), ('1', '100'))
        self.assertIn('8', self.run_.seen('stepPos'))  # 100 on a 1..8 bar shows full
        self.assertNotIn('7', self.run_.seen('stepPos'))

    def test_status_lines(self):
        expected = [MESSAGES[12], MESSAGES[13], MESSAGES[14], '', MESSAGES[15], MESSAGES[16],
                    MESSAGES[18], '']
        self.assertEqual(relay.texts_set(self.run_, STATUS_LINE), expected)
        for text in (MESSAGES[12], MESSAGES[13], MESSAGES[16], MESSAGES[18]):
            self.assertIn(text, self.run_.seen('status'))

    def test_polls(self):
        polls = relay.polls(self.run_)
        n = len(self.entries)
        self.assertEqual(len(polls), 8 + n)
        waited = relay.poll_seconds(self.run_)
        total = self.run_.exit['t'] / 1000.0
        suite.figure('complete run under relay: %.2f s from start to exit; %d polls waited %.2f s (%.0f%%)'
                     % (total, len(polls), waited, 100 * waited / total))
        # The worker's own close request may find its thread still running.
        window = [c for c in self.run_.all_calls() if c.tid == self.run_.window_tid and c.kind == 'Call']
        set_event = [c for c in window if c.function == 'SetEvent']
        quit_ = [c for c in window if c.function == 'PostQuitMessage']
        if set_event:
            suite.figure('end of the complete run: the window found the worker still running and '
                         'waited %.0f ms before its quit' % ((quit_[-1].time - set_event[0].time) * 1000))
        else:
            suite.figure('end of the complete run: the worker had ended; no grace wait')


class UnloggedRunTest(StubCase):
    """The complete run's package once more, without the relay log, for the
    time figures. The emulated 32-bit suite leaves it out: a run there takes
    a minute and says nothing of the stub's own speed."""

    def test_unlogged_run_figures(self):
        """The same package without the relay log, for the time figures."""
        built = fixtures.packed(fixtures.complete_entries())
        self.entries, self.payload = built.entries, built.payload
        run = self.run_stub('complete-plain', self.payload, relay=None)
        total = run.exit['t'] / 1000.0
        polls = (8 + len(self.entries)) * POLL_MS / 1000.0
        suite.figure('complete run: %.2f s wall time under Wine (stub start to exit); %d polls = %.1f s '
                     '(%.0f%% of it); driver process %.2f s'
                     % (total, 8 + len(self.entries), polls, 100 * polls / total, run.elapsed))
        self.assertEqual(self.folder_names(), names_of(self.entries))
