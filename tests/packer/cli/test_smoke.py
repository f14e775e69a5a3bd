"""quendra-pack smoke: a 64-bit installer run under Wine and reported as
JSON (progress, files checked against the payload, shortcuts, launch, exit
status, screenshots with the caption); a 32-bit one and a missing driver
refused clearly."""
import json
import os
import struct
import sys
import unittest

import packertest
from packertest import PackerTestCase, numbers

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
                         if any(p.startswith(path + ': ') for p in problems)]
                self.assertEqual((named, len(problems)), (blamed, len(blamed)), problems)


class SmokeTest(PackerTestCase):
    def setUp(self):
        super().setUp()
        for needed in (self.stub64, self.stub32, packertest.OPTIONS.driver, '/usr/lib/wine/wine64'):
            self.require_file(needed, 'tools/install-deps.sh, tools/build-all.sh')
        self.require_tools('Xvfb', 'xwd', 'convert', 'python3')
        self.src = self.folder('src', {'Readme.txt': numbers(1, 3000), 'data.bin': os.urandom(120000)})
        self.set_times(os.path.join(self.src, 'data.bin'), write_time='2015-06-07 08:09:10')
        self.setup64, self.setup32 = self.path('setup64.exe'), self.path('setup32.exe')
        self.assertSucceeds(self.build(self.setup64, self.src, stub=self.stub64, launch='readme.txt'))
        self.assertSucceeds(self.build(self.setup32, self.src, stub=self.stub32, launch='readme.txt'))

    def test_refusals_say_what_to_do(self):
        self.assertFails(self.pack('smoke', self.setup32), 1, 'a 32-bit installer; smoke runs 64-bit installers')
        none = self.path('none.exe')
        self.assertFails(self.pack('smoke', '--driver', none, self.setup64), 1, 'smoke needs %s' % none)

    def test_smoke_reports_a_sound_installer(self):
        result = self.pack('smoke', '--json', '--out', self.path('smoke'), '--driver', packertest.OPTIONS.driver,
                           self.setup64, timeout=560)
        self.assertSucceeds(result, 'smoke of a sound installer')
        report = json.loads(result.out)
        self.assertTrue(report['ok'] and report['problems'] == [], report['problems'])
        self.assertEqual(report['exit_code'], 1)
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


if __name__ == '__main__':
    unittest.main()
