"""A second installer run over the files of a first: a failure or a cancel in
the file loop puts the first run's files back as they were (names in their
letter case, bytes, times); a complete run replaces the files it names,
keeps the others, and leaves no kept file behind."""
import os
import subprocess

import fixtures
import package as pkg
from quendra_wine import relay
import suite
from stubcase import StubCase
from quendra_wine.facts import JOURNAL_NAME, MESSAGES, STATUS_LINE
from quendra_wine.session import WINE64

# The first run's files, and the second's in the packer's order: it writes
# Alpha.txt over as ALPHA.TXT, Gamma.bin, beta.dat and omega.txt over, and
# adds Kappa.txt (its third file), epsilon.txt and zeta.txt.
FIRST = ['Alpha.txt', 'Gamma.bin', 'beta.dat', 'delta.txt', 'omega.txt']
SECOND = ['ALPHA.TXT', 'Gamma.bin', 'Kappa.txt', 'beta.dat', 'epsilon.txt', 'omega.txt', 'zeta.txt']
HELD = 'beta.dat'  # the fourth file of the second run


def entries(names, seed):
    return [fixtures.stamped(name, bytes([seed + i]) * (20000 + 3000 * i) + name.encode(), seed + i)
            for i, name in enumerate(names)]


def put_back(folder, files):
    """Writes a snapshot's files back, with their times."""
    os.makedirs(folder, exist_ok=True)
    for name, (data, access_ns, write_ns) in files.items():
        path = os.path.join(folder, name)
        with open(path, 'wb') as f:
            f.write(data)
        os.utime(path, ns=(access_ns, write_ns))


def kept_names(names):
    return [n for n in names if n.lower().endswith('.kept')]


class FileHolder:
    """A Windows process that holds a file open without sharing."""

    def __init__(self, session):
        self.session = session
        self.process = None

    def hold(self, windows_path):
        self.release()
        if not suite.OPTIONS.holder:
            raise RuntimeError('no --holder program given')
        self.process = subprocess.Popen([WINE64, suite.OPTIONS.holder, windows_path, '300'],
                                        env=self.session.env, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if line != 'holding':
            self.release()
            raise RuntimeError('the holder did not open %s: %r' % (windows_path, line))

    def release(self):
        if self.process:
            self.process.kill()
            self.process.wait(timeout=60)
            self.process.stdout.close()
            self.process = None


class SecondRunTest(StubCase):
    """A second installer run over the files of a first."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        first = fixtures.packed(entries(FIRST, 10), launch='')
        cls.second = fixtures.packed(entries(SECOND, 40), launch='')
        case = cls('test_complete_second_run')
        run = case.run_stub('first-install', first.payload)
        case.assertEqual(run.boxes, [])
        case.assertEqual(case.folder_names(), sorted(FIRST))
        case.assertFilesAsPackaged(first.entries)
        cls.first_install = cls.snapshot(cls.session.folder)

    @staticmethod
    def snapshot(folder):
        """Each file's bytes, access and write time (taken before the read)."""
        files = {}
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            info = os.stat(path)
            with open(path, 'rb') as f:
                files[name] = (f.read(), info.st_atime_ns, info.st_mtime_ns)
        return files

    def put_back_first_install(self):
        put_back(self.session.folder, self.first_install)

    def assertFirstInstallBack(self, also=()):
        """The first run's files as they were, and nothing else but `also`."""
        self.assertEqual(self.folder_names(), sorted(list(self.first_install) + list(also)))
        folder = self.session.folder
        stats = {name: os.stat(os.path.join(folder, name)) for name in self.first_install}
        for name, (data, access_ns, write_ns) in self.first_install.items():
            with self.subTest(file=name):
                self.assertEqual(stats[name].st_mtime_ns, write_ns)
                self.assertEqual(stats[name].st_atime_ns, access_ns)
                with open(os.path.join(folder, name), 'rb') as f:
                    self.assertEqual(f.read(), data)

    def assertRolledBack(self, run):
        self.assertIn(MESSAGES[19], relay.texts_set(run, STATUS_LINE))
        self.assertNoTemporaryFiles()
        self.assertNoShortcuts()

    def test_folder_in_the_way(self):
        """Its third file's name is taken by a folder: message 10, and the
        two files it had written over are back."""
        def prepare():
            self.put_back_first_install()
            os.makedirs(os.path.join(self.session.folder, 'Kappa.txt', 'inside'))

        run = self.run_stub('second-folder', self.second.payload, prepare=prepare)
        self.assertOneBox(run, 10)
        self.assertRolledBack(run)
        self.assertFirstInstallBack(also=['Kappa.txt'])
        self.assertEqual(os.listdir(os.path.join(self.session.folder, 'Kappa.txt')), ['inside'])

    def test_file_held_open(self):
        """A first-run file that another program holds open without sharing
        cannot be kept aside: message 10, and the files written before it
        are put back or removed."""
        holder = FileHolder(self.session)

        def prepare():
            self.put_back_first_install()
            holder.hold(self.session.folder_windows + HELD)

        try:
            run = self.run_stub('second-held', self.second.payload, prepare=prepare)
        finally:
            holder.release()
        self.assertOneBox(run, 10)
        self.assertRolledBack(run)
        self.assertFirstInstallBack()
        created = [p.rsplit('\\', 1)[-1] for p in relay.created_paths(run)]
        self.assertIn('Kappa.txt', created)
        self.assertNotIn(HELD, created)

    def test_cancel_in_file_loop(self):
        count = len(SECOND)
        run = self.run_stub('second-cancel', self.second.payload, prepare=self.put_back_first_install,
                            extra=['--close-on', 'fileLabel=%d%%&status=%s'
                                   % (fixtures.percent(4, count), MESSAGES[16])])
        self.assertEqual(run.boxes, [])
        self.assertNotIn(MESSAGES[18], relay.texts_set(run, STATUS_LINE))
        self.assertRolledBack(run)
        self.assertFirstInstallBack()
        suite.figure('second run cancelled in its file loop: the first install back; exit %s ms after the close'
                     % run.exit['closeToExitMs'])

    def test_complete_second_run(self):
        """The second run's files (under the names the folder had for them),
        the first run's file it does not name, no kept file of its own; a
        user's files named like kept ones, which no journal names, stay."""
        users = ('0000ABCD.kept', 'notes.kept')

        def prepare():
            self.put_back_first_install()
            for name in users:
                with open(os.path.join(self.session.folder, name), 'wb') as f:
                    f.write(b"the user's")

        run = self.run_stub('second-complete', self.second.payload, prepare=prepare)
        self.assertEqual(run.boxes, [])
        on_disk = {name.lower(): name for name in FIRST}
        expected = sorted(set(FIRST) | {on_disk.get(name.lower(), name) for name in SECOND} | set(users))
        self.assertEqual(self.folder_names(), expected)
        self.assertEqual(kept_names(self.folder_names()), sorted(users))
        for name in users:
            with open(os.path.join(self.session.folder, name), 'rb') as f:
                self.assertEqual(f.read(), b"the user's")
        renamed = [pkg.Entry(on_disk.get(e.name.decode().lower(), e.name.decode()), e.data,
                             access=e.access, write=e.write) for e in self.second.entries]
        self.assertFilesAsPackaged(renamed)
        data, access_ns, write_ns = self.first_install['delta.txt']
        info = os.stat(os.path.join(self.session.folder, 'delta.txt'))
        self.assertEqual((info.st_atime_ns, info.st_mtime_ns), (access_ns, write_ns))
        with open(os.path.join(self.session.folder, 'delta.txt'), 'rb') as f:
            self.assertEqual(f.read(), data)



class JournalInTheWayTest(StubCase):
    """A file of the user's at the journal's name, which is no journal: the
    run stops before it changes anything, telling what is in the way and
    where, and the file keeps its bytes and times."""

    def test_file_at_the_journals_name(self):
        session = self.session
        notes = os.path.join(session.folder, JOURNAL_NAME)

        def prepare():
            os.makedirs(session.folder, exist_ok=True)
            with open(notes, 'wb') as f:
                f.write(b'my notes, without a line end')
            os.utime(notes, ns=(1500000000 * 10**9, 1400000000 * 10**9))

        built = fixtures.packed(fixtures.small_entries())
        run = self.run_stub('journal-in-the-way', built.payload, prepare=prepare)
        expected = '%s\n\n%s\n%s' % (MESSAGES[10], MESSAGES[26], session.folder_windows + JOURNAL_NAME)
        self.assertEqual([b['text'] for b in run.boxes], [expected])
        self.assertEqual(self.folder_names(), [JOURNAL_NAME])
        # Read to tell what it is (which may move its access time), never written.
        self.assertEqual(os.stat(notes).st_mtime_ns, 1400000000 * 10**9)
        with open(notes, 'rb') as f:
            self.assertEqual(f.read(), b'my notes, without a line end')


class DotFileRunTest(StubCase):
    """Wine shows a file whose name starts with a dot as hidden; a package
    that holds one installs over itself like any other."""

    def test_dot_file_installed_twice(self):
        files = entries(['.settings', 'app.txt'], 10)
        built = fixtures.hand_built(files, launch='')
        run = self.run_stub('dot-file-first', built.payload)
        self.assertEqual(run.boxes, [])
        installed = SecondRunTest.snapshot(self.session.folder)
        run = self.run_stub('dot-file-again', built.payload,
                            prepare=lambda: put_back(self.session.folder, installed))
        self.assertEqual(run.boxes, [])
        self.assertFilesAsPackaged(files)
        self.assertNoTemporaryFiles()
