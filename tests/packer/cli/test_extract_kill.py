"""extract --overwrite is all or nothing under a real SIGKILL. Killed at
exact points of its commit (strace makes the kernel deliver SIGKILL as the
Nth open, rename, removal or write-through starts; 2,000 files) and by
kill -9 while 20,000 files are staged and while they move, it leaves a
journal that the next extract into the folder reads first: that one, of
another package, finds the folder all old or all new, byte for byte, once it
has finished or undone the dead run and removed its staging folder. The
folders lie on tmpfs (/dev/shm) where there is one, for speed."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

import packertest
from packertest import PackerTestCase, read, run, write

FILES = 20000
TRACED_FILES = 2000  # strace stops the packer at every call: a smaller package for the exact points
STAGING = '.quendra-extract-'


def contents(folder):
    """name -> bytes of every item (a staging folder shows as None)."""
    return {name: None if name.startswith(STAGING) else read(os.path.join(folder, name))
            for name in os.listdir(folder)}


def package(count):
    """The new and the old files of `count` names."""
    names = ['f%05d.txt' % n for n in range(count)]
    return {name: ('new %s\n' % name).encode() for name in names}, {name: ('old %s\n' % name).encode() * 2
                                                                    for name in names}


class ExtractKillTest(PackerTestCase):
    @classmethod
    def setUpClass(cls):
        shm = '/dev/shm'
        cls.base = tempfile.mkdtemp(prefix='quendra-kill-', dir=shm if os.path.isdir(shm) else None)
        cls.addClassCleanup(subprocess.run, ['rm', '-rf', cls.base])
        maker = cls.class_maker()
        cls.packages = {}
        maker.built = []
        for count in (FILES, TRACED_FILES):
            new, old = package(count)
            installer = os.path.join(cls.shared, 'setup-%d.exe' % count)
            maker.built.append(maker.build(installer, maker.folder('source-%d' % count, new), '--fast',
                                           stub=maker.stub64))
            cls.packages[count] = (installer, new, old)
        cls.other = os.path.join(cls.shared, 'other.exe')
        maker.built.append(maker.build(cls.other, maker.folder('other', {'z.txt': 'another package\n'}),
                                       stub=maker.stub64))
        cls.maker = maker

    def setUp(self):
        super().setUp()
        for built in self.maker.built:
            self.assertSucceeds(built, 'the installers are built')

    def fresh_destination(self, count):
        """A folder of the old files, and what extract --overwrite writes over them."""
        self.installer, self.new, self.old = self.packages[count]
        self.destination = tempfile.mkdtemp(dir=self.base)
        for name, data in self.old.items():
            write(os.path.join(self.destination, name), data)
        write(os.path.join(self.destination, 'keep.txt'), 'not in the package\n')
        return [packertest.OPTIONS.pack, 'extract', '--overwrite', '-C', self.destination, self.installer]

    def assertAllOldOrAllNew(self, what):
        """The next extract, of another package, recovers the folder first;
        returns what it found: 'old' or 'new'."""
        self.assertTrue(any(name.startswith(STAGING) for name in os.listdir(self.destination)),
                        '%s: the dead run left its staging folder' % what)
        self.assertSucceeds(self.pack('extract', '-C', self.destination, self.other), what)
        found = contents(self.destination)
        self.assertEqual(found.pop('z.txt'), b'another package\n', what)
        self.assertEqual(found.pop('keep.txt'), b'not in the package\n', what)
        if found == self.new:
            return 'new'
        self.assertEqual(sorted(set(found) ^ set(self.old))[:5], [], '%s: names missing or left over' % what)
        self.assertEqual([name for name in found if found[name] != self.old[name]][:5], [],
                         '%s: neither all old nor all new' % what)
        return 'old'

    def test_killed_at_exact_points_the_next_extract_leaves_all_old_or_all_new(self):
        self.require_tools('strace')
        half = TRACED_FILES // 2
        points = (
            # (syscall, which one, what the next extract finds)
            ('openat', 100, 'old'),                   # while the files are staged
            ('renameat2', 1, 'old'),                  # as the first file moves aside
            ('renameat2', 2 * half + 2, 'old'),       # half placed, the next moved aside but not placed
            ('renameat2', 2 * TRACED_FILES, 'old'),   # before the last file is placed
            ('fdatasync', 3, 'new'),                  # every file placed, "done" written, not yet through
            ('unlinkat', half, 'new'),                # half of the replaced files removed
        )
        for syscall, nth, expected in points:
            with self.subTest(syscall=syscall, nth=nth):
                extract = self.fresh_destination(TRACED_FILES)
                result = run(['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=' + syscall,
                              '-e', 'inject=%s:signal=KILL:when=%d' % (syscall, nth), '--'] + extract)
                self.assertEqual(result.status, -signal.SIGKILL, 'killed at %s %d%s' % (syscall, nth, result))
                self.assertEqual(self.assertAllOldOrAllNew('killed at %s %d' % (syscall, nth)), expected)

    def killed_when(self, extract, ready):
        """`extract` started, and killed with SIGKILL once `ready(staging
        folder's names)` holds."""
        process = subprocess.Popen(extract, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while process.poll() is None and time.monotonic() < deadline:
            try:
                staging = [name for name in os.listdir(self.destination) if name.startswith(STAGING)]
                if staging and ready(os.listdir(os.path.join(self.destination, staging[0]))):
                    process.send_signal(signal.SIGKILL)
                    break
            except FileNotFoundError:  # the staging folder went: the run ended first
                break
            time.sleep(0.002)
        return process.wait()

    def test_a_kill_9_of_20000_files_while_they_are_staged_and_while_they_move(self):
        moments = (
            ('while the files are staged', lambda names: len(names) > FILES // 2 and 'journal' in names),
            ('while the files move', lambda names: any(name.endswith('.old') for name in names)),
        )
        for moment, ready in moments:
            with self.subTest(moment=moment):
                status = self.killed_when(self.fresh_destination(FILES), ready)
                self.assertEqual(status, -signal.SIGKILL, 'killed %s' % moment)
                self.assertEqual(self.assertAllOldOrAllNew('killed %s' % moment), 'old')


if __name__ == '__main__':
    unittest.main()
