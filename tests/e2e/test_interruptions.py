"""What ends or crosses a run, under Wine: a real kill (SIGKILL of the
installer's process) while it keeps a file aside, writes one, rolls back,
cleans up or makes its shortcuts, then the next run; a UTF-8 installer
killed and the next run of the machine's code page; two installers started
at once over a first install; a symbolic link at an entry's name; a close
while the worker stands still, before and in its file loop; a close near the
end of a re-run of 2,000 files, whose rollback the window waits for."""
import os
import signal
import threading
import time

import fixtures
import journal as jnl
import package as pkg
from quendra_wine import relay
import suite
from stubcase import StubCase, is_temporary, names_of
from quendra_wine.facts import JOURNAL_NAME, MESSAGES
from quendra_wine.session import windows_path

KEPT_SUFFIX = '.kept'
OPEN_ALWAYS = 4


def snapshot(folder):
    """Each name's bytes, access and write time (taken before the read); a
    link as its target. (Wine keeps no creation time on these file systems.)"""
    files = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            files[name] = ('link', os.readlink(path))
            continue
        info = os.stat(path)
        with open(path, 'rb') as f:
            files[name] = (f.read(), info.st_atime_ns, info.st_mtime_ns)
    return files


def plant(folder, files):
    """Makes the folder hold `files` (a snapshot) and nothing else."""
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
    os.makedirs(folder, exist_ok=True)
    for name, item in files.items():
        path = os.path.join(folder, name)
        if item[0] == 'link':
            os.symlink(item[1], path)
            continue
        with open(path, 'wb') as f:
            f.write(item[0])
        os.utime(path, ns=(item[1], item[2]))


def overlay(files, entries):
    """What a complete run of `entries` makes of a folder that holds `files`."""
    after = dict(files)
    for e in entries:
        after[e.name.decode()] = (e.data, pkg.unix_ns_from_filetime(e.access), pkg.unix_ns_from_filetime(e.write))
    return after


def entries_named(names, seed, size=3000):
    return [fixtures.stamped(name, bytes([(seed + i) % 256]) * (size + i) + name.encode(), seed + i)
            for i, name in enumerate(names)]


def failing_at_first(entries):
    """`entries` with the first stored with size 0: the run fails before it changes anything."""
    first = pkg.Entry(entries[0].name, b'', size=0)
    return fixtures.hand_built([first] + entries[1:], launch='')


def kept_names(names):
    return [n for n in names if n.endswith(KEPT_SUFFIX)]


def kill_installer(windows_exe):
    """SIGKILLs the installer's process, as the task manager or a power cut
    ends it: the process whose first program name on its command line is
    the installer (the driver, which names it too, comes first with its
    own). Returns the pids killed."""
    target = windows_exe.lower()
    killed = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/cmdline' % entry, 'rb') as f:
                fields = [x.decode('latin-1').strip('"').lower() for x in f.read().split(b'\0') if x]
        except OSError:
            continue
        programs = [x for x in fields if x.endswith('.exe')]
        if programs and programs[0] == target:
            try:
                os.kill(int(entry), signal.SIGKILL)
                killed.append(int(entry))
            except ProcessLookupError:
                pass
    return killed


class KillWhen(threading.Thread):
    """Looks at the folder from the Linux side every millisecond, and kills
    the installer the first time `ready(names, folder)` holds."""

    def __init__(self, folder, windows_exe, ready):
        super().__init__(daemon=True)
        self.folder, self.windows_exe, self.ready = folder, windows_exe, ready
        self.done = threading.Event()
        self.killed_at = None

    def run(self):
        while not self.done.is_set():
            try:
                names = os.listdir(self.folder)
                if self.ready(names, self.folder):
                    if kill_installer(self.windows_exe):
                        self.killed_at = time.monotonic()
                        return
            except (FileNotFoundError, ValueError):
                pass
            time.sleep(0.001)

    def stop(self):
        self.done.set()
        self.join(timeout=10)


def journal_bytes(folder):
    try:
        with open(os.path.join(folder, JOURNAL_NAME), 'rb') as f:
            return f.read()
    except FileNotFoundError:
        return b''


class Interrupted(StubCase):
    """What the cases below share: a first install put in place from the
    Linux side, and runs killed at a state of the folder."""

    def put(self, files):
        plant(self.session.folder, files)

    def killed_run(self, name, built, make_ready, first, extra=(), attempts=3, stub=None):
        """Runs `built` over `first` (in `stub`, else the stub under test)
        and kills it when the test that `make_ready()` gives holds; a run
        that ended before (a loaded machine looked too late) is made again.
        Returns the folder as the kill left it and the seconds from the start
        to the kill."""
        session = self.session
        for attempt in range(attempts):
            run_name = '%s-%d' % (name, attempt)
            exe = os.path.join(session.work_dir, run_name + '.exe')
            watchers = []

            def prepare():
                self.put(first)
                watchers.append(KillWhen(session.folder, windows_path(exe), make_ready()))
                watchers[-1].start()

            started = time.monotonic()
            try:
                run = session.run_stub(suite.OPTIONS.driver,
                                       self.driver_args(exe, run_name, built.payload, extra, stub),
                                       run_name, prepare=prepare, relay=None)
            finally:
                for watcher in watchers:
                    watcher.stop()
            self.assertIsNotNone(run.exit, 'the driver reported no exit: %s' % run.all('error'))
            if watchers[-1].killed_at is not None:
                return snapshot(session.folder), watchers[-1].killed_at - started
            suite.figure('%s: the run ended before the kill (attempt %d)' % (name, attempt + 1))
        self.fail('%s: never killed at its state in %d runs' % (name, attempts))

    def driver_args(self, exe, name, payload, extra, stub=None):
        payload_path = os.path.join(self.session.work_dir, name + '.payload')
        with open(payload_path, 'wb') as f:
            f.write(payload)
        args = ['run', '--exe', windows_path(exe), '--stub', windows_path(stub or suite.OPTIONS.stub),
                '--payload', windows_path(payload_path)]
        if suite.OPTIONS.emulated:
            args += ['--timeout-ms', '900000']
        return args + list(extra)

    def assertFolder(self, expected, what):
        got = snapshot(self.session.folder)
        self.assertEqual(sorted(got), sorted(expected), what)
        for name, item in expected.items():
            self.assertEqual(got[name][1:], item[1:], '%s: %s: times' % (what, name))
            self.assertEqual(got[name][0], item[0], '%s: %s: bytes' % (what, name))


class KillTest(Interrupted):
    """A run killed at five points; after each, a run that completes and one
    that fails at its first entry leave the folder as the killed run found
    it, byte for byte with both times Wine keeps; a run killed once its
    files were all in place (its journal says so: while it cleans up or
    makes its shortcuts) is finished instead: its files stay and what it
    kept aside goes."""

    BIG = 'aaa-big.bin'  # the first entry: large, so that it is written for a while

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Under emulation the inflation alone of 200 MB would take minutes.
        cls.BIG_SIZE = (20 if suite.OPTIONS.emulated else 200) * 1024 * 1024
        small = ['file%03d.txt' % i for i in range(100)]
        cls.first = overlay({}, entries_named([cls.BIG, 'notes.txt'] + small, 10))
        big = [fixtures.stamped(cls.BIG, bytes(range(256)) * (cls.BIG_SIZE // 256), 50)]
        cls.large = fixtures.hand_built(big + entries_named(['zz-new.txt'], 60), launch='')
        cls.many = fixtures.hand_built(entries_named(small, 70), launch='')
        next_entries = entries_named([cls.BIG, 'file000.txt', 'other.txt'], 90)
        cls.next_complete = fixtures.hand_built(next_entries, launch='')
        cls.next_failing = failing_at_first(next_entries)

    def kill_cases(self):
        """(point, package, a maker of the test of the folder, driver options)."""
        big, big_size = self.BIG, self.BIG_SIZE
        count = len(self.many.entries)

        def keeping_aside():
            return lambda names, folder: bool(kept_names(names))

        def writing():
            def ready(names, folder):
                return (bool(kept_names(names)) and big in names
                        and 0 < os.stat(os.path.join(folder, big)).st_size < big_size)
            return ready

        def kept_falling(done):
            """Kept files going away: put back by the rollback (no "done"
            yet) or deleted by the clean-up (after it)."""
            most = [0]

            def ready(names, folder):
                kept = len(kept_names(names))
                most[0] = max(most[0], kept)
                return 0 < kept < most[0] and jnl.says_in_place(journal_bytes(folder)) == done
            return ready

        desktop_link = self.session.linux(self.session.SHORTCUTS[0])

        def making_shortcuts():
            return lambda names, folder: os.path.exists(desktop_link)

        close_at_end = ['--close-on', 'fileLabel=%d%%&status=%s' % (fixtures.percent(count - 1, count), MESSAGES[16])]
        return [('keeping-aside', self.large, keeping_aside, ()),
                ('writing', self.large, writing, ()),
                ('rolling-back', self.many, lambda: kept_falling(False), close_at_end),
                ('cleaning-up', self.many, lambda: kept_falling(True), ()),
                ('making-shortcuts', self.many, making_shortcuts, ())]

    def test_next_run_puts_the_folder_back(self):
        for point, built, make_ready, extra in suite.sample(self.kill_cases()):
            with self.subTest(killed=point):
                left, seconds = self.killed_run('killed-' + point, built, make_ready, self.first, extra)
                journal = left.get(JOURNAL_NAME, (b'',))[0]
                done = jnl.says_in_place(journal)
                self.assertTrue(journal.startswith(jnl.MAGIC), journal[:40])
                if point in ('cleaning-up', 'making-shortcuts'):
                    self.assertTrue(done, 'killed while %s, its journal does not say its files were in place' % point)
                # What the killed run found, or, once it said it was done, what it made.
                found = overlay(self.first, built.entries) if done else self.first
                suite.figure('killed while %s after %.1f s: %d journal records, %d kept files, in place: %s'
                             % (point, seconds, len(jnl.records(journal)), len(kept_names(left)), done))
                for name, next_built, expected in (
                        ('complete', self.next_complete, overlay(found, self.next_complete.entries)),
                        ('failing', self.next_failing, found)):
                    with self.subTest(next_run=name):
                        run = self.run_stub('after-%s-%s' % (point, name), next_built.payload,
                                            prepare=lambda: self.put(left))
                        if name == 'failing':
                            self.assertOneBox(run, 9)
                        else:
                            self.assertEqual(run.boxes, [])
                        self.assertFolder(expected, 'after the run killed while %s, a %s run' % (point, name))


class CodePageKillTest(Interrupted):
    """A re-run by an installer whose names are UTF-8 (its manifest's active
    code page), killed in its file loop, then a run that fails at its first
    entry, of an installer of the machine's code page (1252): the journal
    names the files in UTF-8, so every file of the first install is back
    under its own name, 中文.txt too, which no single-byte code page has."""

    NAMES = ['\u00e9t\u00e9%02d.txt' % i for i in range(12)] + ['\u4e2d\u6587.txt', 'na\u00efve.bin']

    def test_killed_utf8_run_is_undone_in_another_code_page(self):
        def entries(seed, size):
            return [fixtures.stamped(name.encode(), bytes([(seed + i) % 256]) * (size + i), seed + i)
                    for i, name in enumerate(self.NAMES)]
        first = overlay({}, entries(10, 3000))
        utf8_installer, _ = suite.packer().installer(entries(20, 100), '', suite.OPTIONS.stub, '--codepage', 'utf-8')
        rerun = fixtures.hand_built(entries(40, 5000), launch='')
        left, seconds = self.killed_run('utf8-killed', rerun, lambda: lambda names, folder: len(kept_names(names)) >= 3,
                                        first, stub=utf8_installer)
        self.assertFalse(jnl.says_in_place(left.get(JOURNAL_NAME, (b'',))[0]))
        failing = failing_at_first(entries(70, 200))
        run = self.run_stub('after-utf8-killed', failing.payload, prepare=lambda: self.put(left))
        self.assertOneBox(run, 9)
        self.assertFolder(first, 'a UTF-8 run killed after %.1f s, then a run in code page 1252' % seconds)
        suite.figure('a UTF-8 installer killed with %d files kept aside, undone by one of code page 1252: '
                     'every file back under its name' % len(kept_names(left)))


class TwoInstallersTest(Interrupted):
    """Two installers started at once over a first install, one that
    completes and one that fails at its last entry: one waits for the other
    (it finds the folder's journal held), and the folder ends as the
    complete run alone would leave it, with no message from it."""

    def test_two_at_once(self):
        session = self.session
        names = ['file%02d.txt' % i for i in range(20)]
        first = overlay({}, entries_named(names, 10))
        completing = fixtures.hand_built(entries_named(names[:12], 40), launch='')
        failing_entries = entries_named(names[6:18], 70)
        failing_entries[-1] = pkg.Entry(failing_entries[-1].name, b'', size=0)
        failing = fixtures.hand_built(failing_entries, launch='')
        expected = overlay(first, completing.entries)
        journal = session.folder_windows + JOURNAL_NAME
        for round_ in range(1 if suite.OPTIONS.emulated else 3):
            with self.subTest(round=round_):
                session.reset('two-%d' % round_)
                self.put(first)
                runs = {}

                def run(kind, built):
                    name = 'two-%d-%s' % (round_, kind)
                    exe = os.path.join(session.work_dir, name + '.exe')
                    runs[kind] = session.run_driver(suite.OPTIONS.driver,
                                                    self.driver_args(exe, name, built.payload, ()),
                                                    relay=relay.RELAY, name=name)

                threads = [threading.Thread(target=run, args=(kind, built))
                           for kind, built in (('completing', completing), ('failing', failing))]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(timeout=900)
                for kind in ('completing', 'failing'):
                    self.assertIsNotNone(runs[kind].exit, '%s: no exit: %s' % (kind, runs[kind].all('error')))
                    self.assertEqual(runs[kind].exit['code'], 1)
                self.assertEqual(runs['completing'].boxes, [])
                self.assertEqual([b['text'] for b in runs['failing'].boxes], [MESSAGES[9]])
                self.assertFolder(expected, 'round %d' % round_)
                # The one that came second tried the held journal more than once.
                opens = {kind: len([c for c in relay.worker_calls(r, 'CreateFileA')
                                    if c.string(0) == journal and c.int32(4) == OPEN_ALWAYS])
                         for kind, r in runs.items()}
                self.assertEqual(sorted(opens.values())[0], 1, opens)
                self.assertGreater(sorted(opens.values())[1], 1, opens)
                # The one that waited said so while it waited.
                waiting = max(runs, key=lambda kind: opens[kind])
                self.assertIn(MESSAGES[24], runs[waiting].seen('status'), runs[waiting].seen('status'))
                suite.figure('two installers at once, round %d: journal opened %s times' % (round_, opens))


class LinkTest(Interrupted):
    """A symbolic link at an entry's name, to a file outside the folder (made
    on the Unix side, which Wine shows as a plain file): the run fails there
    with message 10, neither writing through the link nor renaming what it
    points at, and puts back the files before it; the outside file keeps its
    bytes, times and place."""

    def test_link_at_an_entrys_name(self):
        session = self.session
        outside = os.path.join(session.work_dir, 'outside.txt')
        with open(outside, 'wb') as f:
            f.write(b'a file outside the folder\n')
        os.utime(outside, ns=(1500000000 * 10**9 + 100, 1400000000 * 10**9 + 700))
        names = ['a.txt', 'b.txt', 'c.txt']
        first = overlay({}, entries_named(['a.txt', 'c.txt'], 10))
        first['b.txt'] = ('link', outside)
        built = fixtures.hand_built(entries_named(names, 30), launch='')
        before = os.stat(outside)
        run = self.run_stub('link-at-name', built.payload, prepare=lambda: self.put(first))
        self.assertOneBox(run, 10)
        self.assertFolder(first, 'after a run that met a link')
        after = os.stat(outside)
        self.assertEqual((after.st_ino, after.st_size, after.st_mtime_ns, after.st_atime_ns),
                         (before.st_ino, before.st_size, before.st_mtime_ns, before.st_atime_ns))
        with open(outside, 'rb') as f:
            self.assertEqual(f.read(), b'a file outside the folder\n')


class CloseWaitTest(Interrupted):
    """How long a close waits for a worker that stands still (the driver
    suspends its thread, as a long step would keep it): the 500 ms grace
    before it changes the folder, after which the process ends under it and
    the next run's replay removes what it left; and, once it writes files,
    until its rollback is done, whatever the grace."""

    HOLD_MS = 3000

    def hold_and_close(self, name, built, state, prepare=None):
        return self.run_stub(name, built.payload, prepare=prepare, relay=None, extra=[
            '--hold-on', state, '--hold-ms', str(self.HOLD_MS), '--close-on', state])

    def test_close_while_inflating_waits_the_grace(self):
        session = self.session
        big = fixtures.hand_built([fixtures.stamped('big.bin', bytes(64 * 1024 * 1024), 1)], launch='')
        run = self.hold_and_close('close-held-inflating', big, 'status=' + MESSAGES[14])
        self.assertIsNotNone(run.first('hold'), run.all('error'))
        self.assertIsNone(run.first('resume'), 'the worker was resumed: the process outlived the hold')
        close_to_exit = int(run.exit['closeToExitMs'])
        self.assertLess(close_to_exit, self.HOLD_MS)
        self.assertGreaterEqual(close_to_exit, 450)
        left = snapshot(session.folder)
        self.assertIn(JOURNAL_NAME, left)
        self.assertEqual(len([n for n in left if is_temporary(n)]), 2, sorted(left))
        # The next run replays the journal: the temporary files and the journal go.
        after = fixtures.packed(fixtures.small_entries())
        run = self.run_stub('after-held-inflating', after.payload, prepare=lambda: self.put(left))
        self.assertEqual(run.boxes, [])
        self.assertEqual(self.folder_names(), names_of(after.entries))
        suite.figure('close while the worker stood still inflating: the process ended %d ms after the close, '
                     'leaving %s' % (close_to_exit, sorted(left)))

    def test_close_in_the_file_loop_waits_for_the_rollback(self):
        names = ['file%02d.txt' % i for i in range(6)]
        first = overlay({}, entries_named(names, 10))
        built = fixtures.hand_built(entries_named(names, 40), launch='')
        state = 'fileLabel=%d%%&status=%s' % (fixtures.percent(3, len(names)), MESSAGES[16])
        run = self.hold_and_close('close-held-in-loop', built, state, prepare=lambda: self.put(first))
        self.assertIsNotNone(run.first('resume'), run.all('error'))
        self.assertGreaterEqual(int(run.exit['closeToExitMs']), self.HOLD_MS - 100)
        self.assertEqual(run.boxes, [])
        self.assertFolder(first, 'after a close that came while the worker stood still in its file loop')
        suite.figure('close while the worker stood still in its file loop for %d ms: the process ended %s ms '
                     'after the close, the first install back' % (self.HOLD_MS, run.exit['closeToExitMs']))


class LargeRollbackTest(Interrupted):
    """A re-run of 2,000 small files over a first install of the same names,
    closed as its last files are written: the window waits for the whole
    rollback, and every file of the first install is back."""

    COUNT = 2000

    def test_close_near_the_end_of_a_large_rerun(self):
        session = self.session
        names = ['f%04d.txt' % i for i in range(self.COUNT)]
        first = overlay({}, entries_named(names, 10, size=200))
        built = fixtures.hand_built(entries_named(names, 40, size=300), launch='')
        label = '%d%%' % fixtures.percent(self.COUNT - 10, self.COUNT)
        run = self.run_stub('large-rollback', built.payload, prepare=lambda: self.put(first), relay=None,
                            extra=['--close-on', 'fileLabel=%s&status=%s' % (label, MESSAGES[16]),
                                   '--timeout-ms', '900000'])
        self.assertEqual(run.boxes, [])
        self.assertFolder(first, 'after the close')
        self.assertIn(MESSAGES[19], run.seen('status'))
        suite.figure('close at %s of a re-run of %d files: the rollback of %d files took %s ms from the close '
                     'to the exit' % (label, self.COUNT, self.COUNT, run.exit['closeToExitMs']))
