"""A write to standard output or standard error that fails is a failure:
every command and mode, text and --json, with standard output on /dev/full
exits 1 (a usage error keeps its 2) and says so on standard error; a command
that prints to standard error only (a warning, the summary of -o -) exits 1
with standard error on /dev/full. A closed pipe ends the command as it ends
GNU tools: SIGPIPE, or with SIGPIPE ignored, exit 1 and a line."""
import os
import signal
import subprocess
import unittest

import packertest
from packertest import PackerTestCase

WRITE_FAILED = 'quendra-pack: standard output: write failed: No space left on device'


class OutputErrorsTest(PackerTestCase):
    @classmethod
    def setUpClass(cls):
        maker = cls.class_maker()
        cls.src = maker.folder('src', {'a.txt': 'a\n' * 100, 'b.txt': 'b\n' * 200})
        cls.latin = maker.folder('latin', {'caf\xe9.txt': 'a name outside ASCII\n'})
        cls.many = maker.folder('many', {'file%04d.txt' % n: 'file %d\n' % n for n in range(3000)})
        cls.setup = os.path.join(cls.shared, 'setup.exe')
        cls.large = os.path.join(cls.shared, 'large.exe')
        cls.built = [maker.build(cls.setup, cls.src, stub=maker.stub64),
                     maker.build(cls.large, cls.many, '--fast', stub=maker.stub64)]

    def setUp(self):
        super().setUp()
        for built in self.built:
            self.assertSucceeds(built, 'the installers are built')

    def run_with(self, args, stdout=None, stderr=None):
        """The packer with its standard output and error going where asked (a
        file name), or captured."""
        with open(stdout or os.devnull, 'wb') as out, open(stderr or self.path('stderr'), 'wb') as err:
            status = subprocess.run([packertest.OPTIONS.pack] + args, stdin=subprocess.DEVNULL,
                                    stdout=out if stdout else subprocess.DEVNULL, stderr=err).returncode
        return status, '' if stderr else open(self.path('stderr'), encoding='utf-8', errors='replace').read()

    def test_standard_output_on_dev_full(self):
        stub = ['--stub', self.stub64]
        out = self.path('out.exe')
        commands = (
            ('help', ['--help']),
            ('a command help', ['extract', '--help']),
            ('version', ['--version']),
            ('build', ['build', '-o', out, '--launch', ''] + stub + [self.src]),
            ('build --json', ['build', '--json', '-o', out, '--launch', ''] + stub + [self.src]),
            ('build -o -', ['build', '-o', '-', '--launch', ''] + stub + [self.src]),
            ('payload', ['payload', '-o', self.path('p.z'), '--launch', '', self.src]),
            ('check', ['check'] + stub + [self.src]),
            ('check --json', ['check', '--json'] + stub + [self.src]),
            ('list', ['list', self.setup]),
            ('list -v', ['list', '-v', self.setup]),
            ('list --json', ['list', '--json', self.setup]),
            ('list of 3,000 entries', ['list', self.large]),
            ('list --json of 3,000 entries', ['list', '--json', self.large]),
            ('verify', ['verify', self.setup]),
            ('verify --json', ['verify', '--json', self.setup]),
            ('verify --json of a folder, which fails', ['verify', '--json', self.src]),
            ('extract', ['extract', '-C', self.path('into'), self.setup]),
            ('extract --json', ['extract', '--json', '-C', self.path('into-json'), self.setup]),
            ('extract -O', ['extract', '-O', self.setup]),
        )
        for label, args in commands:
            with self.subTest(label):
                status, err = self.run_with(args, stdout='/dev/full')
                self.assertEqual(status, 1, '%s: exit 1 expected, stderr: %s' % (label, err))
                self.assertTrue(WRITE_FAILED in err or 'standard output: write failed' in err, err)
        status, err = self.run_with(['list', '--json', '--stub', 'x', self.setup], stdout='/dev/full')
        self.assertEqual(status, 2, 'a usage error keeps its status: %s' % err)

    def test_standard_error_on_dev_full(self):
        commands = (
            ('a warning', ['check', '--codepage', '1252', '--stub', self.stub64, self.latin]),
            ('the summary of -o -', ['build', '-o', '-', '--launch', '', '--stub', self.stub64, self.src]),
        )
        for label, args in commands:
            with self.subTest(label):
                status, _ = self.run_with(args, stdout=self.path('stdout'))
                self.assertEqual(status, 0, '%s: the command succeeds with standard error kept' % label)
                status, _ = self.run_with(args, stdout=self.path('stdout'), stderr='/dev/full')
                self.assertEqual(status, 1, '%s: exit 1 when standard error takes nothing' % label)

    def test_a_closed_pipe(self):
        for ignored in (False, True):
            with self.subTest(sigpipe_ignored=ignored):
                process = subprocess.Popen(
                    [packertest.OPTIONS.pack, 'list', self.large], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=(lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignored else None)
                process.stdout.close()
                err = process.stderr.read().decode()
                status = process.wait()
                if ignored:
                    self.assertEqual(status, 1, err)
                    self.assertIn('quendra-pack: standard output: write failed: Broken pipe', err)
                else:
                    self.assertEqual(status, -signal.SIGPIPE, err)
                    self.assertEqual(err, '')


if __name__ == '__main__':
    unittest.main()
