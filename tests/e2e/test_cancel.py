"""Closing the window while the worker runs and after it ended; and what
does not close it: Enter, Esc, minimising."""
import os

import fixtures
from quendra_wine import relay
import suite
from quendra_wine.relay import RELAY_TICKS
from stubcase import StubCase, names_of
from quendra_wine.facts import MESSAGES, STATUS_LINE, STEP_LABEL
from quendra_wine.session import CLOSED_TOO_LATE, Retry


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
        self.assertNotIn('100%', relay.texts_set(run, STEP_LABEL))

    def test_close_early(self):
        built = fixtures.packed(fixtures.small_entries())
        run = self.run_stub('cancel-early', built.payload,
                            extra=['--close-on', 'status=%s&stepLabel=' % MESSAGES[12]])
        self.check_cancelled(run)
        self.assertEqual(self.folder_names(), [])
        self.assertEqual(relay.created_paths(run), [])
        self.assertLessEqual(len(relay.polls(run)), 2)
        self.assertUserCloseSetsEvent(run)

    def assertUserCloseSetsEvent(self, run):
        """The user's close sets the event. The worker's own close request
        is handled the same way: it sets the event again when the worker's
        thread has not quite ended by then, a race the design allows. There
        is no third close."""
        handlings = relay.close_handlings(run)
        self.assertTrue(handlings and handlings[0]['setEvent'], handlings)
        self.assertLessEqual(len(handlings), 2, handlings)

    def test_close_in_file_loop(self):
        """A close while the files are written rolls back every file, in
        every run: the grace period serves the rollback's progress calls."""
        count, size = 10, 200 * 1024
        built = fixtures.packed([fixtures.stamped('f%d.dat' % i, os.urandom(size), i)
                                 for i in range(count)], launch='')
        names = [e.name.decode() for e in built.entries]
        paths = [self.session.folder_windows + n for n in names]
        for attempt, after in enumerate(suite.sample((3, 3, 3, 3, 3, 0, 9))):
            label = '%d%%' % fixtures.percent(after + 1, count)
            with self.subTest(run=attempt, after_file=after):
                # The label's template text is "100%" too: wait for the file loop's.
                run = self.run_stub('cancel-loop-%d' % attempt, built.payload, extra=[
                    '--close-on', 'fileLabel=%s&status=%s' % (label, MESSAGES[16])])
                self.check_cancelled(run)
                self.assertWindowReleasesWhatItOwns(run)
                steps = relay.worker_steps(run)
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
                self.assertIn(MESSAGES[19], relay.texts_set(run, STATUS_LINE))
                suite.figure('cancel at %s of %d files of %d KB: the worker saw it after file %d; '
                             'rollback deleted %d files; exit %s ms after the close'
                             % (label, count, size // 1024, len(written) - 1, len(deleted),
                                run.exit['closeToExitMs']))

    def test_close_after_last_file(self):
        built = fixtures.packed(fixtures.small_entries())
        run = self.run_stub('cancel-after-last', built.payload, extra=['--close-on', 'stepLabel=75%'])
        self.check_cancelled(run)
        self.assertEqual(self.folder_names(), names_of(built.entries))
        self.assertFilesAsPackaged([e for e in built.entries if e.name != b'probe.exe'])
        packaged = [self.session.folder_windows + e.name.decode() for e in built.entries]
        self.assertEqual(set(relay.deleted_paths(run)) & set(packaged), set())
        self.assertNotIn(MESSAGES[18], relay.texts_set(run, STATUS_LINE))

    def test_close_after_worker_end(self):
        """A close handled once the worker has ended sets nothing and does
        not wait: no GetTickCount between its start and its quit."""
        built = fixtures.packed(fixtures.small_entries(2))
        for again in (False, True):
            name = 'cancel-after-end' + ('-again' if again else '')
            run = self.run_stub(name, built.payload, extra=['--close-after-end'], relay=RELAY_TICKS)
            handlings = relay.close_handlings(run)
            # The driver's close, posted as the worker ends, races the window's
            # own quit: posted after it, it is never handled. Made once more.
            if again or not run.first('close') or any(not h['setEvent'] for h in handlings):
                break
            self.session.retries.append(Retry('cancel-after-end', CLOSED_TOO_LATE,
                                              'the close came after the quit: %s' % handlings))
        self.assertEqual(run.boxes, [])
        self.assertEqual(self.folder_names(), names_of(built.entries))
        for h in handlings:
            # A wait only after setting the event for a running worker.
            self.assertEqual(h['ticks'] > 0, h['setEvent'], h)
        self.assertIsNotNone(run.first('close'), 'the window was never closed: %s, errors %s'
                             % (run.exit, run.all('error')))
        ended = [h for h in handlings if not h['setEvent']]
        self.assertTrue(ended, 'no close was handled after the worker ended: %s' % handlings)
        for h in ended:
            self.assertEqual(h['ticks'], 0, h)
        suite.figure('close after the worker ended: %d close handlings %s; exit %s ms after the close'
                     % (len(handlings), [(h['setEvent'], h['ticks'], '%.0f ms' % h['ms']) for h in handlings],
                        run.exit['workerEndCloseToExitMs']))

    def test_enter_escape_and_minimise_change_nothing(self):
        built = fixtures.packed(fixtures.small_entries())
        run = self.run_stub('poke', built.payload, extra=['--poke-on', 'status=' + MESSAGES[13]])
        self.assertIsNotNone(run.first('poke'), 'never poked: states %s' % run.seen('status'))
        self.assertEqual(run.boxes, [])
        self.assertIn('1', run.seen('iconic'))
        self.assertEqual(len(relay.polls(run)), 8 + len(built.entries))
        self.assertEqual(self.folder_names(), names_of(built.entries))
        self.assertShortcutsTo(run, self.session.folder_windows + fixtures.LAUNCH)
        self.assertLaunched(run, self.session.folder_windows + fixtures.LAUNCH)
