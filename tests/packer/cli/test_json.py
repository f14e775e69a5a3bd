"""--json on every command and every outcome: one object on standard output,
with "command", "ok", "warnings" and "problems" (each a path and a text);
standard error carries the same problems as lines, whatever the mode."""
import json
import os
import unittest

from packertest import PackerTestCase, write


class JsonOutcomeTest(PackerTestCase):

    def setUp(self):
        super().setUp()
        self.src = self.folder('src', {'setup.txt': 'run me', 'data.bin': b'\x00\x01' * 500})
        self.setup = self.path('setup.exe')
        self.assertSucceeds(self.build(self.setup, self.src, launch='setup.txt'))

    def report(self, result, command, status):
        """The one JSON object of `result`, checked against its status and stderr."""
        self.assertEqual(result.status, status, 'exit status %d expected%s' % (status, result))
        lines = result.out.splitlines()
        self.assertEqual(len(lines), 1, 'one line of JSON on stdout%s' % result)
        report = json.loads(lines[0])
        self.assertEqual((report['command'], report['ok']), (command, status == 0), report)
        described = ['quendra-pack: ' + (p['text'] if p['path'] is None else '%s: %s' % (p['path'], p['text']))
                     for p in report['problems']]
        shown = [line for line in result.err_lines() if ': warning: ' not in line]
        self.assertEqual(len(shown), len(described), 'stderr holds the same problems%s' % result)
        for line, problem in zip(shown, described):
            self.assertTrue(line.startswith(problem), '%r on stderr expected%s' % (problem, result))
        return report

    def assertProblem(self, report, path, text):
        self.assertTrue(any(p['path'] == path and p['text'].startswith(text) for p in report['problems']),
                        '{"path": %r, "text": %r...} expected in %s' % (path, text, report['problems']))

    def test_successes(self):
        out = self.path('out')
        cases = [
            ('build', ['build', '-o', self.path('again.exe'), '--launch', 'setup.txt', '--stub', self.stub32,
                       self.src], {'output': self.path('again.exe'), 'written': True, 'files': 2}),
            ('payload', ['payload', '-o', self.path('p.bin'), '--launch', '', self.src],
             {'written': True, 'installer_bytes': None}),
            ('check', ['check', '--stub', self.stub32, self.src], {'folder': self.src, 'written': False, 'files': 2}),
            ('build', ['build', '-n', '-o', self.path('dry.exe'), '--launch', '', '--stub', self.stub32, self.src],
             {'written': False}),
            ('list', ['list', self.setup], {'file': self.setup, 'kind': 'installer', 'launch': 'setup.txt'}),
            ('verify', ['verify', self.setup], {'kind': 'installer', 'names': 'printable ASCII'}),
            ('extract', ['extract', '-C', out, self.setup], {'folder': out, 'files': 2}),
        ]
        for command, args, expected in cases:
            with self.subTest(args=args):
                report = self.report(self.pack(args[0], '--json', *args[1:]), command, 0)
                self.assertEqual(report['problems'], [])
                self.assertEqual({key: report.get(key) for key in expected}, expected, report)
        self.assertEqual(sorted(os.listdir(out)), ['data.bin', 'setup.txt'])
        self.assertFalse(os.path.exists(self.path('dry.exe')), '--dry-run writes nothing')

    def test_failures_name_their_paths(self):
        bad = self.folder('bad', {'empty.txt': '', 'ok.txt': 'x'})
        os.mkdir(os.path.join(bad, 'sub'))
        text = write(self.path('notes.txt'), 'plain text')
        taken = self.folder('taken', {'setup.txt': 'mine'})
        missing = self.path('none.exe')
        cases = [
            ('build', ['-o', self.path('bad.exe'), '--launch', '', '--stub', self.stub32, bad],
             [(os.path.join(bad, 'empty.txt'), 'is empty'), (os.path.join(bad, 'sub'), 'is a folder')]),
            ('check', ['--stub', self.path('nostub.exe'), self.path('nofolder')],
             [(self.path('nostub.exe'), 'cannot open'), (self.path('nofolder'), 'no such folder')]),
            ('list', [missing], [(missing, 'cannot open')]),
            ('verify', [text], [(text, 'is not a Windows executable')]),
            ('extract', ['-C', taken, self.setup], [(os.path.join(taken, 'setup.txt'), 'exists; give --overwrite')]),
        ]
        for command, args, problems in cases:
            with self.subTest(command=command):
                report = self.report(self.pack(command, '--json', *args), command, 1)
                for path, start in problems:
                    self.assertProblem(report, path, start)
        self.assertFalse(os.path.exists(self.path('bad.exe')))
        self.assertEqual(open(os.path.join(taken, 'setup.txt')).read(), 'mine', 'a refused extract writes nothing')

    def test_usage_errors(self):
        cases = [
            ('build', ['--json', '--launch', 'x', self.src], 'build needs -o FILE'),
            ('build', ['--json', '-o', '-', '--launch', 'x', self.src], '--json prints to standard output'),
            ('list', ['--json', '--stub', 'x', self.setup], 'list: unknown option --stub'),
            ('extract', ['--json', self.setup], 'extract needs -C DIR'),
        ]
        for command, args, text in cases:
            with self.subTest(text=text):
                report = self.report(self.pack(command, *args), command, 2)
                self.assertEqual(report['outcome'], 'usage')
                self.assertTrue(report['problems'][0]['text'].startswith(text), report)

    def test_warnings_are_in_the_object(self):
        long_name = write(os.path.join(self.src, 'w' * 210), 'a name that fits short temporary folders only')
        report = self.report(self.pack('build', '--json', '-o', self.path('setup.exe'), '--launch', '', '--stub',
                                       self.stub32, self.src), 'build', 0)
        self.assertEqual([w['path'] for w in report['warnings']], [long_name], report)
        self.assertIn('the name is 210 characters: where the temporary folder is long', report['warnings'][0]['text'])


if __name__ == '__main__':
    unittest.main()
