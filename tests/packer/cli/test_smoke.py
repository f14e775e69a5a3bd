"""quendra-pack smoke: a 64-bit installer run under Wine and reported as
JSON (progress, files checked against the payload, shortcuts, launch, exit
status, screenshots with the caption); the pristine prefix made once in the
cache folder, copied by each run, made again when broken; progress on
stderr; refusals and usage errors in JSON too. test_smoke_i686 runs a 32-bit
installer."""
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

import packertest
from packertest import PackerTestCase, numbers, write

FILETIME_1970 = 11644473600 * 10**7


def smoke_module():
    sys.path.insert(0, os.path.join(packertest.ROOT, 'tools'))
    import smoke
    return smoke


class SmokeReportTest(unittest.TestCase):
    """The report's judgement of the shortcuts: each must be read back, and well."""

    class Session:
        SHORTCUTS = ('C:\\desktop\\Quendra.lnk', 'C:\\programs\\Quendra\\Quendra.lnk')
        folder_windows = 'C:\\temp\\Quendra\\'

    def test_every_shortcut_must_be_read(self):
        smoke = smoke_module()
        desktop, programs = self.Session.SHORTCUTS

        def read(path, ok=True):
            return {'path': path, 'ok': ok, 'target': 'C:\\temp\\Quendra\\x.txt'}
        cases = [
            ('both read', [read(desktop), read(programs)], []),
            ('none reported', [], [desktop, programs]),
            ('one reported', [read(programs)], [desktop]),
            ('one not read', [read(desktop), read(programs, ok=False)], [programs]),
        ]
        for name, shortcuts, blamed in cases:
            with self.subTest(case=name):
                report = {'exit_code': 1, 'message_boxes': [], 'files': [], 'shortcuts': shortcuts,
                          'launched': []}
                problems = smoke.problems_of(report, {}, self.Session)
                named = [path for path in self.Session.SHORTCUTS
                         if any(p['path'] == path for p in problems)]
                self.assertEqual((named, len(problems)), (blamed, len(blamed)), problems)


class Wine32RefusalTest(unittest.TestCase):
    """Without a 32-bit loader that runs, a 32-bit installer is refused with what to install."""

    def test_the_refusal_names_the_packages(self):
        smoke = smoke_module()
        with tempfile.TemporaryDirectory() as folder:
            not_runnable = os.path.join(folder, 'wine')
            with open(not_runnable, 'w') as f:
                f.write('not a program')
            for loader, packages in ((os.path.join(folder, 'none'), ('wine32:i386', 'dpkg --add-architecture i386')),
                                     (not_runnable, ('qemu-user', 'qemu-user-binfmt'))):
                with self.subTest(loader=loader):
                    problem = smoke.wine32_problem(loader)
                    self.assertIsNotNone(problem)
                    for package in packages:
                        self.assertIn(package, problem)
        self.assertIsNone(smoke.wine32_problem('/bin/true'), 'a loader that runs')


def cache_entries(cache):
    """The cache folder's prefixes, name -> (inode, mtime) of the prefix's
    mark; a folder left behind is an entry too, without a mark."""
    entries = {}
    for name in os.listdir(cache):
        if name.endswith('.lock'):
            continue
        mark = os.stat(os.path.join(cache, name, 'quendra-pristine.json'))
        entries[name] = (mark.st_ino, mark.st_mtime_ns)
    return entries


class SmokeTestCase(PackerTestCase):
    def setUp(self):
        super().setUp()
        for needed in (self.stub64, self.stub32, packertest.OPTIONS.driver, '/usr/lib/wine/wine64'):
            self.require_file(needed, 'tools/install-deps.sh, tools/build-all.sh')
        self.require_tools('Xvfb', 'xwd', 'convert', 'python3')
        self.src = self.folder('src', {'Readme.txt': numbers(1, 3000), 'data.bin': os.urandom(120000)})
        self.set_times(os.path.join(self.src, 'data.bin'), write_time='2015-06-07 08:09:10')
        # The build's cache folder, which the first smoke of a build fills.
        self.use_cache(os.path.join(packertest.OPTIONS.build_dir, 'smoke-cache'))

    def use_cache(self, cache_home):
        self.cache = os.path.join(cache_home, 'quendra')
        self.env = dict(os.environ, XDG_CACHE_HOME=cache_home)

    def smoke(self, installer, *options):
        return self.pack('smoke', '--json', '--driver', packertest.OPTIONS.driver, *options, installer,
                         env=self.env, timeout=1500)

    def assertSmokePassed(self, result):
        self.assertSucceeds(result, 'smoke of a sound installer')
        report = json.loads(result.out)
        self.assertEqual((report['outcome'], report['ok'], report['problems']), ('passed', True, []))
        return report


class SmokeTest(SmokeTestCase):
    def setUp(self):
        super().setUp()
        self.setup64, self.setup32 = self.path('setup64.exe'), self.path('setup32.exe')
        self.assertSucceeds(self.build(self.setup64, self.src, stub=self.stub64, launch='readme.txt'))
        self.assertSucceeds(self.build(self.setup32, self.src, stub=self.stub32, launch='readme.txt'))

    def assertRefused(self, result, status, outcome, text):
        """`text` on stderr, the JSON report on stdout, no traceback."""
        self.assertFails(result, status, text)
        self.assertNotIn('Traceback', result.err)
        report = json.loads(result.out)
        self.assertEqual((report['outcome'], report['ok']), (outcome, False), report)
        self.assertTrue(any(text in smoke_module().describe(problem) for problem in report['problems']), report)

    def test_refusals_and_usage_errors_are_reported_in_json(self):
        self.use_cache(self.folder('cache'))
        text_file = write(self.path('notes.exe'), 'plain text')
        driver = packertest.OPTIONS.driver
        cases = [
            ('missing file', ('--driver', driver, self.path('none.exe')), 1, 'refused',
             'none.exe: No such file or directory'),
            ('not a program', ('--driver', driver, text_file), 1, 'refused', 'notes.exe: not a Windows executable'),
            ('missing driver', ('--driver', self.path('none-driver.exe'), self.setup64), 1, 'refused',
             'smoke needs %s' % self.path('none-driver.exe')),
            ('no installer', (), 2, 'usage', 'smoke takes exactly one installer'),
            ('two installers', (self.setup64, self.setup32), 2, 'usage', 'smoke takes exactly one installer'),
            ('unknown option', ('--nosuch', self.setup64), 2, 'usage', 'smoke: unknown option --nosuch'),
        ]
        for name, args, status, outcome, text in cases:
            with self.subTest(case=name):
                self.assertRefused(self.pack('smoke', '--json', *args, env=self.env), status, outcome, text)
                plain = self.pack('smoke', *args, env=self.env)
                self.assertFails(plain, status, text)
                self.assertEqual((plain.out, 'Traceback' in plain.err), ('', False), plain)
        self.assertFalse(os.path.exists(self.cache), 'a refusal makes no prefix')

    def test_smoke_reports_a_sound_installer(self):
        result = self.smoke(self.setup64, '--out', self.path('smoke'))
        report = self.assertSmokePassed(result)
        self.assertEqual(report['exit_code'], 1)
        self.assertEqual(report['architecture'], 'x86_64')
        self.assertEqual(report['progress'][-1]['caption'], 'Self extracting Quendra (100%)')
        self.assertTrue(any(p['fileLabel'] == '100%' for p in report['progress']), 'the file bar reached 100%')
        self.assertEqual(sorted(f['name'] for f in report['files']), sorted(os.listdir(self.src)))
        for f in report['files']:
            self.assertTrue(f['present'] and f['bytes_ok'] and f['written_ok'], f)
        data = [f for f in report['files'] if f['name'] == 'data.bin'][0]
        self.assertEqual(data['written'], 1433664550 * 10**7 + FILETIME_1970, 'data.bin write time as stored')
        self.assertEqual(len(report['shortcuts']), 2)
        for shortcut in report['shortcuts']:
            self.assertTrue(shortcut['ok'] and shortcut['target'].endswith('\\Quendra\\Readme.txt'), shortcut)
        self.assertEqual([c['file'].endswith('\\Quendra\\Readme.txt') for c in report['launched']], [True])
        self.assertEqual(len(report['screenshots']), 3)
        for shot in report['screenshots']:
            with open(shot, 'rb') as f:
                head = f.read(24)
            self.assertEqual(head[:8], b'\x89PNG\r\n\x1a\n', shot)
            self.assertGreater(struct.unpack('>II', head[16:24])[0], 100, shot)

    def test_a_prefix_is_made_once_reused_and_made_again_when_broken(self):
        # On the build's own cache, emptied first, so that the other smokes
        # of the run (this test sorts first) reuse the prefix it leaves.
        shutil.rmtree(self.cache, ignore_errors=True)
        first = self.smoke(self.setup64)
        self.assertSmokePassed(first)
        self.assertRegex(first.err, r'(?s)smoke: making the wow64 Wine prefix.*\nsmoke: copying.*'
                                    r'\nsmoke: running the x86_64 installer.*\nsmoke: collecting the results\n')
        made = cache_entries(self.cache)
        self.assertEqual([name.endswith('-wow64') for name in made], [True], made)
        name = list(made)[0]

        again = self.smoke(self.setup64)
        self.assertSmokePassed(again)
        self.assertNotIn('making', again.err)
        self.assertIn('smoke: copying the cached Wine prefix', again.err)
        self.assertEqual(cache_entries(self.cache), made, 'the second smoke reuses the prefix')

        os.remove(os.path.join(self.cache, name, 'system.reg'))
        rebuilt = self.smoke(self.setup64)
        self.assertSmokePassed(rebuilt)
        self.assertIn('is incomplete: making it again', rebuilt.err)
        remade = cache_entries(self.cache)
        self.assertEqual(list(remade), [name])
        self.assertNotEqual(remade[name], made[name], 'a new prefix')
        self.assertTrue(os.path.isfile(os.path.join(self.cache, name, 'system.reg')))


if __name__ == '__main__':
    unittest.main()
