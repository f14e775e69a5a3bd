"""check finds what build would fail on, writing nothing: a file that
cannot be read, a stub that is no Quendra stub (which build refuses too),
an output that cannot be written."""
import os
import shutil
import unittest

import packertest
from packertest import PackerTestCase, numbers, run

NOBODY = 65534


class CheckTest(PackerTestCase):
    def setUp(self):
        super().setUp()
        self.src = self.folder('src', {'setup.exe': 'run me', 'numbers.txt': numbers(1, 1000)})

    def test_an_unreadable_file_is_found_by_check_and_build(self):
        secret = os.path.join(self.src, 'secret.txt')
        with open(secret, 'w') as f:
            f.write('nobody may read this')
        os.chmod(secret, 0)
        # Root reads any file: the packer then runs as nobody, on a folder
        # and copies of the packer and the stub that nobody may read (the
        # build tree may lie where nobody may enter, as under /root).
        user = NOBODY if os.geteuid() == 0 else None
        for folder in (self.work, self.src):
            os.chmod(folder, 0o755)
        stub = shutil.copy(self.stub32, self.path('stub.exe'))
        os.chmod(stub, 0o644)
        pack = shutil.copy(packertest.OPTIONS.pack, self.path('quendra-pack'))
        os.chmod(pack, 0o755)
        output = self.path('setup.exe')
        for args in (('check', '--stub', stub), ('build', '-o', output, '--launch', '', '--stub', stub)):
            with self.subTest(command=args[0]):
                result = run([pack, *args, self.src], user=user)
                self.assertOneLineError(result, 1, '%s: cannot open: Permission denied' % secret)
        self.assertFalse(os.path.exists(output))

    def test_a_stub_that_is_no_quendra_stub_is_refused(self):
        foreign = self.require_file(packertest.OPTIONS.rich_x86_64, 'the rich PE fixture (--rich-x86_64)')
        output = self.path('setup.exe')
        for args in (('check',), ('build', '-o', output, '--launch', ''), ('build', '--dry-run', '-o', output,
                                                                            '--launch', '')):
            with self.subTest(command=args):
                result = self.pack(*args, '--stub', foreign, self.src)
                self.assertFails(result, 1, '%s: is not a Quendra stub: it has no progress dialog' % foreign,
                                 "%s: is not a Quendra stub: its string table lacks the catalogue's text" % foreign,
                                 lines=2)
        self.assertFalse(os.path.exists(output), 'nothing is written')

    def test_check_reads_the_default_stub(self):
        bin_folder = self.folder('bin')
        pack = shutil.copy(packertest.OPTIONS.pack, os.path.join(bin_folder, 'quendra-pack'))
        foreign = self.require_file(packertest.OPTIONS.rich_x86_64, 'the rich PE fixture (--rich-x86_64)')
        shutil.copy(foreign, os.path.join(bin_folder, 'quendra-stub.exe'))
        result = run([pack, 'check', self.src])
        self.assertFails(result, 1, '%s: is not a Quendra stub' % os.path.join(bin_folder, 'quendra-stub.exe'))

    def test_check_accepts_what_build_packs(self):
        result = self.pack('check', '--stub', self.stub32, '-o', self.path('setup.exe'), '--launch', 'setup.exe',
                           self.src)
        self.assertSucceeds(result)
        self.assertEqual(os.listdir(self.work), ['src'], 'check writes nothing')
        self.assertSucceeds(self.build(self.path('setup.exe'), self.src, launch='setup.exe'))


if __name__ == '__main__':
    unittest.main()
