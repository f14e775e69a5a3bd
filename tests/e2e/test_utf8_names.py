"""An installer built with --codepage utf-8: names outside every single-byte
code page written under their own names, the shortcuts and the launch of a
launch file whose name is outside ASCII. One built with --codepage 932, run
where that is the ANSI code page: names whose second bytes read as \ and |
in a single-byte code page written under their own names."""
import os
import subprocess

import fixtures
import package as pkg
import suite
from stubcase import StubCase
from quendra_wine.session import windows_path

LAUNCH = '\u542f\u52a8.exe'  # 启动.exe
NAMES = ('\u00e9.txt', '\u00fc.txt', '\u4e2d\u6587.txt', '\U0001f600.txt')


def from_utf8(text):
    """What the driver's JSON and the probe's record give for UTF-8 bytes:
    one character per byte."""
    return text.encode('latin-1').decode('utf-8')


class Utf8NamesTest(StubCase):
    """é.txt, ü.txt, 中文.txt, 😀.txt and the launch file 启动.exe."""

    def test_names_shortcuts_and_launch(self):
        session = self.session
        entries = [fixtures.stamped(name.encode(), ('%s\n' % name).encode() * (50 + i), i)
                   for i, name in enumerate(NAMES)]
        entries.append(fixtures.stamped(LAUNCH.encode(), fixtures.probe_bytes(), len(NAMES), future_access=True))
        installer, stored = suite.packer().installer(entries, LAUNCH, suite.OPTIONS.stub, '--codepage', 'utf-8')
        run = self.run_stub('utf8-names', installer=windows_path(installer))
        self.assertEqual(run.boxes, [])
        # On the Linux side of the prefix: the names' own UTF-8 bytes.
        self.assertEqual(sorted(os.listdir(os.fsencode(session.folder))), sorted(e.name for e in stored))
        self.assertFilesAsPackaged([e for e in stored if e.name != LAUNCH.encode()])
        launch_path = session.folder_windows + LAUNCH
        # The shell resolves a link by its ID list. (Wine also keeps an ANSI
        # copy of the path, in the code page of the program that saved the
        # link, which GetPath gives to a reader in another code page as is.)
        links = self.shortcuts_read(run)
        for shortcut in session.SHORTCUTS:
            with self.subTest(shortcut=shortcut):
                self.assertEqual(from_utf8(links[shortcut]['idListTargetUtf8']), launch_path)
        calls = run.calls('ShellExecuteA')
        self.assertEqual(len(calls), 1, calls)
        self.assertEqual(from_utf8(calls[0].string(2)), launch_path)
        record = session.probe_record(wait_seconds=20)
        self.assertIsNotNone(record, 'the launch file did not run')
        self.assertEqual(from_utf8(record['pathUtf8']), launch_path)
        suite.figure('UTF-8 names: %s written; %s launched as %s; shortcut ID list target %s, its ANSI path '
                     'read in the driver\'s code page %r'
                     % (' '.join(NAMES), LAUNCH, from_utf8(record['pathUtf8']),
                        from_utf8(links[session.SHORTCUTS[0]]['idListTargetUtf8']),
                        links[session.SHORTCUTS[0]]['target']))

    def test_superscript_port_names_are_devices(self):
        """With UTF-8 names, COM³ and the like are devices too: the stub
        refuses the entry with message 10, as with a single-byte code page."""
        entries = [fixtures.stamped(name.encode(), b'x' * 100, i) for i, name in enumerate(NAMES[:2])]
        installer, _ = suite.packer().installer(entries, '', suite.OPTIONS.stub, '--codepage', 'utf-8')
        for number, name in enumerate(('com\u00b3.txt', 'LPT\u00b2', 'COM\u00b9')):
            with self.subTest(name=name):
                refused = [entries[0], pkg.Entry(name.encode(), b'y' * 100), entries[1]]
                built = fixtures.hand_built(refused, launch='')
                run = self.run_stub('utf8-device-%d' % number, built.payload, stub=installer)
                self.assertOneBox(run, 10)
                self.assertEqual(self.folder_names(), [])


# Code page 932: 表 is 0x95 0x5C, ソ 0x83 0x5C, ポ 0x83 0x7C.
DOUBLE_BYTE_NAMES = ('\u8868.txt', '\u30bd.txt', '\u30dd.txt', 'plain.txt')


class DoubleByteNamesTest(StubCase):
    """Under a Japanese locale Wine's ANSI code page is 932 (a locale made
    for the test with localedef, in a folder of its own: LOCPATH)."""

    def japanese_environment(self):
        locales = os.path.join(suite.OPTIONS.build_dir, 'locales')
        os.makedirs(locales, exist_ok=True)
        made = subprocess.run(['localedef', '-i', 'ja_JP', '-f', 'UTF-8', os.path.join(locales, 'ja_JP.UTF-8')],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(made.returncode, 0, 'localedef (package locales): %s' % made.stdout)
        return dict(self.session.env, LOCPATH=locales, LC_ALL='ja_JP.UTF-8')

    def test_second_bytes_that_read_as_backslash_or_bar(self):
        entries = [fixtures.stamped(name.encode(), ('%s\n' % name).encode() * (20 + i), i)
                   for i, name in enumerate(DOUBLE_BYTE_NAMES)]
        installer, stored = suite.packer().installer(entries, '', suite.OPTIONS.stub, '--codepage', '932')
        run = self.run_stub('cp932-names', installer=windows_path(installer), env=self.japanese_environment())
        self.assertEqual(run.boxes, [])
        # On the Linux side: the names in UTF-8, the locale's charset.
        self.assertEqual(sorted(os.listdir(os.fsencode(self.session.folder))), sorted(e.name for e in stored))
        self.assertFilesAsPackaged(stored)
        suite.figure('code page 932 names: %s written under a Japanese locale' % ' '.join(DOUBLE_BYTE_NAMES))

