"""quendra-pack's command-line conventions: per-command help and --version,
--opt=value and --, standard output, errors for missing values, folders and
output folders, every problem of a folder in one run, check and --dry-run,
the progress bar's width (an output inside the source folder: test_installable)."""
import os
import re
import unittest

import packertest
from packertest import PackerTestCase, numbers, run_on_terminal, write

COMMANDS = ('build', 'payload', 'check', 'list', 'verify', 'extract')


class ConventionsTestCase(PackerTestCase):
    def setUp(self):
        super().setUp()
        self.src = self.folder('src', {'numbers.txt': numbers(1, 20000), 'setup.exe': 'run me'})


class HelpTest(ConventionsTestCase):
    def test_every_command_has_help(self):
        for command in COMMANDS:
            with self.subTest(command=command):
                result = self.pack(command, '--help')
                self.assertSucceeds(result)
                self.assertRegex(result.out, r'(?m)^Usage: quendra-pack %s ' % command)
                self.assertEqual(self.pack('help', command).out, result.out, 'help %s is %s --help' % (command, command))

    def test_build_help_tells_the_default_stub_and_extract_help_its_own_options(self):
        result = self.pack('build', '--help')
        self.assertIn('share/quendra/quendra-stub.exe', result.out)
        self.assertIn('--stub STUB overrides', ' '.join(result.out.split()))
        result = self.pack('extract', '--help')
        self.assertIn('--overwrite', result.out)
        self.assertNotIn('--stub', result.out, "extract --help leaves out build's options")

    def test_version(self):
        self.assertRegex(self.pack('--version').out, r'^quendra-pack \d+\.\d+\.\d+\n$')


class OptionFormsTest(ConventionsTestCase):
    """--opt=value, -oVALUE and -- give what the separate forms give."""

    def test_forms_give_the_same_installer(self):
        stub = self.stub32
        self.assertSucceeds(self.pack('build', '-o', self.path('a.exe'), '--launch', 'setup.exe', '--stub', stub, self.src))
        self.assertSucceeds(self.pack('build', '--output=' + self.path('b.exe'), '--launch=setup.exe', '--stub=' + stub,
                                      self.src))
        self.assertSameBytes(self.path('a.exe'), self.path('b.exe'), '--opt=value is --opt value')
        self.assertSucceeds(self.pack('build', '-o' + self.path('c.exe'), '--launch', 'setup.exe', '--stub', stub, '--',
                                      self.src))
        self.assertSameBytes(self.path('a.exe'), self.path('c.exe'), '-oFILE and --')

    def test_after_double_dash_a_folder_may_start_with_a_dash(self):
        self.folder('-dash', {'setup.exe': 'x'})
        result = self.pack('build', '-o', 'd.exe', '--launch', 'setup.exe', '--stub', self.stub32, '--', '-dash',
                           cwd=self.work)
        self.assertSucceeds(result)
        self.assertGreater(os.path.getsize(self.path('d.exe')), 0)

    def test_an_inline_value_may_start_with_a_dash(self):
        result = self.pack('build', '-o', self.path('e.exe'), '--launch=--odd', '--stub', self.stub32, self.src)
        self.assertFails(result, 1, "launch name '--odd' matches no file")


class StandardOutputTest(ConventionsTestCase):
    def test_payload_and_installer_to_standard_output(self):
        here = self.folder('here')
        with open(self.path('stdout.z'), 'wb') as out:
            result = self.pack('payload', '-o', '-', '--launch', 'setup.exe', self.src, stdout=out, cwd=here)
        self.assertSucceeds(result)
        self.assertRegex(result.err, r'(?m)^standard output:\n  2 files', 'the summary goes to stderr')
        self.assertEqual(os.listdir(here), [], 'no file named - (nor any other) is made where it runs')
        self.assertSucceeds(self.pack('payload', '-o', self.path('file.z'), '--launch', 'setup.exe', self.src))
        self.assertSameBytes(self.path('stdout.z'), self.path('file.z'), 'payload -o - writes the payload')
        with open(self.path('stdout.exe'), 'wb') as out:
            self.assertSucceeds(self.build('-', self.src, launch='setup.exe', cwd=here, stdout=out))
        self.assertEqual(os.listdir(here), [], 'no file is made by build -o -')
        self.assertSucceeds(self.build(self.path('a.exe'), self.src, launch='setup.exe'))
        self.assertSameBytes(self.path('stdout.exe'), self.path('a.exe'), 'build -o - writes the installer')


COMMANDS = ('build', 'payload', 'check', 'list', 'verify', 'extract', 'smoke')


class UsageErrorTest(ConventionsTestCase):
    """Status 2, one line, which points at the command's own help."""

    def test_usage_errors(self):
        stub, src, a = self.stub32, self.src, self.path('a.exe')
        cases = [
            ('--launch needs a value', ['build', '--launch', '--stub', stub, src]),
            ('--output needs a value', ['build', '--launch', 'x', src, '-o']),
            ('--stub needs a value', ['build', '-o', 'x.exe', '--launch', 'x', '--stub']),
            ("--codepage needs a code page number, not 'abc'", ['list', '--codepage=abc', 'x']),
            ('list: unknown option --stub', ['list', '--stub', stub, a]),
            ('build: unknown option --overwrite', ['build', '--overwrite', '-o', 'x', '--launch', 'x', src]),
            ('--json prints to standard output, which -o - takes', ['build', '--json', '-o', '-', '--launch', 'x', src]),
            ('--dry-run takes no value', ['build', '--dry-run=yes', '-o', 'x', '--launch', 'x', src]),
            ('build takes exactly one folder', ['build', '-o', 'x', '--launch', 'x', src, src]),
            ('extract needs -C DIR', ['extract', a]),
            ("--threads needs a number from 1 to 256, not 'x'", ['payload', '--threads', 'x', '-o', 'x', '--launch', 'x', src]),
            ("unknown command 'bild'", ['bild', src]),
            ("help: no command 'bild'", ['help', 'bild']),
        ] + [('--codepage 12345: no such code page on this system', [command, '--codepage', '12345'] + rest)
             for command, rest in (('build', ['-o', 'x', '--launch', 'x', src]), ('payload', ['-o', 'x', '--launch', 'x', src]),
                                   ('check', [src]), ('list', [a]), ('verify', [a]), ('extract', ['-C', 'x', a]))]
        for text, args in cases:
            with self.subTest(text=text):
                result = self.pack(*args, cwd=self.work)
                self.assertOneLineError(result, 2, text)
                command = args[0] + ' ' if args[0] in COMMANDS else ''
                self.assertTrue(result.err.endswith('(see quendra-pack %s--help)\n' % command), result)


class MissingFolderTest(ConventionsTestCase):
    def test_missing_folders_and_outputs(self):
        self.assertSucceeds(self.build(self.path('a.exe'), self.src))
        none, a = self.path('none'), self.path('a.exe')
        self.assertOneLineError(self.build(self.path('x.exe'), none), 1, '%s: no such folder' % none)
        self.assertOneLineError(self.build(self.path('x.exe'), a), 1, '%s: is not a folder' % a)
        output = self.path('no', 'dir', 'x.exe')
        self.assertOneLineError(self.build(output, self.src), 1,
                                '%s: no such folder %s for the output' % (output, self.path('no', 'dir')))
        self.assertOneLineError(self.build(self.work, self.src), 1, 'is a folder; name the file to write')


class EveryProblemTest(ConventionsTestCase):
    """The folder's, the launch name's, the stub's and the output's problems in one run."""

    def test_every_problem_in_one_run(self):
        bad = self.folder('bad', {'ok.txt': 'x', 'empty.txt': '', 'trailing.': 'x', 'OK.TXT': 'x'})
        os.mkdir(os.path.join(bad, 'sub'))
        nostub = self.path('nostub.exe')
        result = self.pack('build', '-o', self.path('no', 'x.exe'), '--launch', 'missing.exe', '--stub', nostub, bad)
        self.assertFails(result, 1, '%s/empty.txt: is empty' % bad, '%s/sub: is a folder' % bad,
                         '%s/trailing.: the name' % bad, 'differs only in letter case',
                         "launch name 'missing.exe' matches no file", '%s: cannot open' % nostub,
                         'no such folder %s for the output' % self.path('no'), lines=7)

    def test_a_launch_name_of_a_refused_file_is_not_reported_again(self):
        bad = self.folder('bad', {'ok.txt': 'x', 'empty.txt': ''})
        result = self.pack('check', '--launch', 'empty.txt', bad)
        self.assertOneLineError(result, 1, '%s/empty.txt: is empty' % bad)
        self.assertNotIn('matches no file', result.err)


class CheckAndDryRunTest(ConventionsTestCase):
    """check and --dry-run report and write nothing."""

    def test_check_accepts_a_good_folder(self):
        result = self.pack('check', '--launch', 'setup.exe', self.src)
        self.assertSucceeds(result)
        self.assertRegex(result.out, r'(?m)^%s: OK\n  2 files' % re.escape(self.src))

    def test_check_with_a_missing_stub_names_it(self):
        missing = self.path('numbers-not-pe')
        self.assertOneLineError(self.pack('check', '--stub', missing, self.src), 1,
                                '%s: cannot open: No such file or directory' % missing)

    def test_a_dry_run_writes_nothing(self):
        before = sorted(os.listdir(self.work))
        self.assertSucceeds(self.pack('build', '--dry-run', '-o', self.path('dry.exe'), '--launch', 'setup.exe',
                                      '--stub', self.stub32, self.src))
        self.assertSucceeds(self.pack('payload', '-n', '-o', self.path('dry.z'), '--launch', 'setup.exe', self.src))
        self.assertEqual(sorted(os.listdir(self.work)), before)


class ProgressBarWidthTest(ConventionsTestCase):
    """The bar fits the terminal and stays off without one."""

    def test_the_bar_fits_the_terminal(self):
        write(os.path.join(self.src, 'big.bin'), os.urandom(3000000))
        for columns in (30, 40, 120):
            with self.subTest(columns=columns):
                result, shown = run_on_terminal([packertest.OPTIONS.pack, 'build', '-o', self.path('tty.exe'),
                                                 '--launch', '', '--stub', self.stub32, self.src], columns=columns)
                self.assertSucceeds(result)
                self.assertIn('100%', shown)
                widest = max(len(line) for line in re.split('[\r\n]', shown) if '%' in line)
                self.assertLess(widest, columns, 'the bar fits: %r' % shown)
        result = self.build(self.path('quiet.exe'), self.src)
        self.assertSucceeds(result)
        self.assertEqual(result.err, '', 'no bar when stderr is not a terminal%s' % result)


class CountsTest(PackerTestCase):
    """Every count printed agrees with its number: one file, two files."""

    def test_one_is_singular_and_two_plural(self):
        for count, files, bytes_ in ((1, '1 file', '1 byte'), (2, '2 files', '2 bytes')):
            with self.subTest(count=count):
                src = self.folder('src%d' % count, {'f%d.txt' % i: 'x' for i in range(count)})
                setup = self.path('setup%d.exe' % count)
                built = self.build(setup, src)
                self.assertSucceeds(built)
                checked = self.pack('check', '--launch', '', '--stub', self.stub32, src)
                lines = [
                    (built.out, r'(?m)^%s:\n  %s, package ' % (re.escape(setup), files)),
                    (checked.out, r'(?m)^%s: OK\n  %s, package ' % (re.escape(src), files)),
                    (self.listing(setup), r'(?m)^%s, %s; package ' % (files, bytes_)),
                    (self.pack('verify', setup).out, r'OK \(installer, %s, package ' % files),
                    (self.pack('extract', '-C', self.path('out%d' % count), setup).out, r': extracted %s\n$' % files),
                ]
                for printed, pattern in lines:
                    self.assertRegex(printed, pattern)


if __name__ == '__main__':
    unittest.main()
