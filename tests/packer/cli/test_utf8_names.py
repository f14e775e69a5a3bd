"""Names in UTF-8: --codepage utf-8 (or 65001) gives an installer whose
manifest declares UTF-8 as its active code page, merged with the stub's or
--manifest's other settings; list, verify and extract read its names as
UTF-8. With a single-byte code page, build and check warn about names
outside ASCII."""
import json
import os
import struct
import unittest
import xml.etree.ElementTree as ElementTree

from packertest import IDS, PackerTestCase, read, run, write

NAMES = ('\u00e9.txt', '\u00fc.txt', '\u4e2d\u6587.txt', '\U0001f600.txt', 'plain.txt')
UTF8_SETTING = ('<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8'
                '</activeCodePage>')
MANIFEST = '''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Example.Setup" version="2.0.0.0"/>
  <!-- <windowsSettings> in a comment is not the element -->
  %s
</assembly>
'''
LONG_PATH_SETTING = '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'
LONG_PATHS = ('<application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>%s</windowsSettings>'
              '</application>' % LONG_PATH_SETTING)


def declared_code_pages(manifest):
    """The activeCodePage values where Windows reads them: in the asm.v3
    application's windowsSettings."""
    path = ('{urn:schemas-microsoft-com:asm.v3}application/{urn:schemas-microsoft-com:asm.v3}windowsSettings/'
            '{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage')
    return [element.text for element in ElementTree.fromstring(manifest.encode()).findall(path)]


class Utf8NamesTestCase(PackerTestCase):
    @classmethod
    def setUpClass(cls):
        maker = cls.class_maker()
        cls.src = maker.folder('src', {name: ('%s\n' % name) * (i + 1) for i, name in enumerate(NAMES)})
        cls.setup = os.path.join(cls.shared, 'setup.exe')
        cls.built = maker.build(cls.setup, cls.src, '--codepage', 'utf-8', launch='\u4e2d\u6587.TXT')

    def setUp(self):
        super().setUp()
        self.assertSucceeds(self.built, 'build --codepage utf-8')

    def manifest_of(self, installer):
        self.require_tools('wrestool')
        result = run(['wrestool', '-x', '--raw', '--type=24', '--name=%d' % IDS['QUENDRA_MANIFEST_ID'], installer])
        self.assertEqual(result.status, 0, result)
        return result.stdout.decode()


class RoundTripTest(Utf8NamesTestCase):
    def test_build_list_verify_extract(self):
        self.assertEqual(self.built.err, '', 'no warning for UTF-8 names')
        self.assertEqual(sorted(self.entry_names(self.listing(self.setup))), sorted(NAMES))
        listing = json.loads(self.pack('list', '--json', self.setup).out)
        self.assertEqual((listing['code_page'], listing['launch']), (65001, '\u4e2d\u6587.txt'))
        for entry in listing['entries']:
            self.assertEqual(bytes.fromhex(entry['name_bytes']), entry['name'].encode('utf-8'))
        result = self.pack('verify', self.setup)
        self.assertSucceeds(result)
        self.assertIn('\nnames: UTF-8 (active code page manifest)\n', result.out)
        verified = json.loads(self.pack('verify', '--json', self.setup).out)
        self.assertEqual((verified['ok'], verified['names']), (True, 'UTF-8 (active code page manifest)'))
        out = self.path('out')
        self.assertSucceeds(self.pack('extract', '-C', out, self.setup))
        self.assertEqual(sorted(os.listdir(os.fsencode(out))), sorted(n.encode() for n in NAMES))
        for name in NAMES:
            self.assertSameBytes(os.path.join(out, name), os.path.join(self.src, name), name)
        chosen = self.path('chosen')
        self.assertSucceeds(self.pack('extract', '-C', chosen, self.setup, '\U0001f600.TXT'))
        self.assertEqual(os.listdir(chosen), ['\U0001f600.txt'])

    def test_manifest_and_recorded_code_page(self):
        manifest = self.manifest_of(self.setup)
        self.assertEqual(declared_code_pages(manifest), ['UTF-8'], manifest)
        stub_manifest = self.manifest_of(self.stub32)
        for kept in ('requestedExecutionLevel level="asInvoker"', '<dpiAware', '<supportedOS'):
            self.assertIn(kept, manifest, "the stub's own settings are kept")
        self.assertEqual(manifest.replace('\n      ' + UTF8_SETTING, ''), stub_manifest, 'only the setting is added')
        recorded = run(['wrestool', '-x', '--raw', '--type=%s' % IDS['QUENDRA_CODEPAGE_TYPE'],
                        '--name=%d' % IDS['QUENDRA_CODEPAGE_ID'], self.setup])
        self.assertEqual(recorded.stdout, struct.pack('<I', 65001))
        by_name, by_number = self.path('utf-8.exe'), self.path('65001.exe')  # the same times in both
        self.assertSucceeds(self.build(by_name, self.src, '--codepage', 'utf-8', '--write-time-only'))
        self.assertSucceeds(self.build(by_number, self.src, '--codepage', '65001', '--write-time-only'))
        self.assertSameBytes(by_name, by_number, '--codepage 65001 is --codepage utf-8')

    def test_ascii_names_in_65001(self):
        src = self.folder('ascii', {'ReadMe.txt': 'read me', 'setup.ini': '[setup]'})
        setup = self.path('ascii.exe')
        self.assertSucceeds(self.build(setup, src, '--codepage', '65001', launch='readme.txt'))
        self.assertEqual(self.entry_names(self.listing(setup)), ['ReadMe.txt', 'setup.ini'])

    def test_a_manifest_without_the_setting_is_found_out(self):
        """An installer that records UTF-8 names but whose manifest lost the
        setting would write them in the machine's code page."""
        data = read(self.setup)
        self.assertEqual(data.count(b'activeCodePage'), 2)
        broken = write(self.path('broken.exe'), data.replace(b'activeCodePage', b'activeCodeXage'))
        result = self.pack('verify', broken)
        self.assertFails(result, 1, 'the names are stored in UTF-8, but the manifest does not declare UTF-8 as the '
                                    'active code page')
        self.assertEqual(sorted(self.entry_names(self.listing(broken))), sorted(NAMES),
                         'the recorded code page still reads the names')


class ManifestMergeTest(Utf8NamesTestCase):
    """--manifest's settings merged with the UTF-8 code page; a conflict refused."""

    def test_the_given_manifest_keeps_its_settings(self):
        cases = [('no windowsSettings', ''), ('its own windowsSettings', LONG_PATHS),
                 ('UTF-8 already', LONG_PATHS.replace('</windowsSettings>', UTF8_SETTING + '</windowsSettings>'))]
        for name, settings in cases:
            with self.subTest(case=name):
                given = write(self.path('given.manifest'), MANIFEST % settings)
                setup = self.path('given.exe')
                self.assertSucceeds(self.build(setup, self.src, '--codepage', 'utf-8', '--manifest', given))
                manifest = self.manifest_of(setup)
                self.assertEqual(declared_code_pages(manifest), ['UTF-8'], manifest)
                for kept in ['name="Example.Setup"'] + ([LONG_PATH_SETTING] if settings else []):
                    self.assertIn(kept, manifest)
                self.assertIn('names: UTF-8 (active code page manifest)', self.pack('verify', setup).out)

    def test_a_conflicting_code_page_is_refused(self):
        legacy = write(self.path('legacy.manifest'), MANIFEST % LONG_PATHS.replace(
            '</windowsSettings>', UTF8_SETTING.replace('UTF-8', 'Legacy') + '</windowsSettings>'))
        utf8 = write(self.path('utf8.manifest'), MANIFEST % LONG_PATHS.replace(
            '</windowsSettings>', UTF8_SETTING + '</windowsSettings>'))
        cases = [(legacy, 'utf-8', "%s: declares activeCodePage 'Legacy', which conflicts with --codepage utf-8"
                  % legacy),
                 (utf8, '1252', '%s: the names are stored in code page 1252, but the manifest declares UTF-8'
                  % utf8)]
        latin = self.folder('latin', {'caf\u00e9.txt': 'cafe'})
        for manifest, code_page, text in cases:
            for command in ('build', 'check'):
                with self.subTest(code_page=code_page, command=command):
                    output = self.path('refused.exe')
                    args = ['-o', output, '--launch', ''] if command == 'build' else []
                    result = self.pack(command, *args, '--stub', self.stub32, '--codepage', code_page,
                                       '--manifest', manifest, latin)
                    problems = [line for line in result.err_lines() if not line.startswith('quendra-pack: warning:')]
                    self.assertFails(result, 1, text)
                    self.assertEqual(len(problems), 1, result)
                    self.assertFalse(os.path.exists(output))


class DoubleByteCodePageTest(Utf8NamesTestCase):
    """Code page 932: 表 is 0x95 0x5C, ソ 0x83 0x5C, ポ 0x83 0x7C; their
    second bytes are no backslash or bar there. The installer writes them
    where 932 is the ANSI code page (tests/e2e: DoubleByteNamesTest)."""

    def test_second_bytes_that_read_as_backslash_or_bar(self):
        names = ['\u8868.txt', '\u30bd.txt', '\u30dd.txt']
        src = self.folder('sjis', dict({name: name for name in names}, **{'\u3042.txt': 'a', 'plain.txt': 'plain'}))
        setup = self.path('sjis.exe')
        built = self.build(setup, src, '--codepage', '932')
        self.assertSucceeds(built)
        self.assertIn('where that code page is a single-byte one the installer fails at those whose bytes read '
                      'there as one of \\ | < > : " / ? * (%s)' % ', '.join(sorted(names, key=lambda n: n.encode('cp932'))),
                      built.err)
        self.assertSucceeds(self.pack('verify', setup))
        self.assertEqual(sorted(self.entry_names(self.listing(setup))), sorted(names + ['\u3042.txt', 'plain.txt']))
        self.assertSucceeds(self.pack('extract', '-C', self.path('out'), setup))
        self.assertEqual(sorted(os.listdir(self.path('out'))), sorted(names + ['\u3042.txt', 'plain.txt']))
        misread = self.pack('verify', '--codepage', '1252', setup)
        self.assertFails(misread, 1, 'the name holds one of < > : " / \\ | ? *')
        self.assertEqual(len(misread.err_lines()), 3, 'the three names, read in 1252%s' % misread)


class LegacyCodePageWarningTest(Utf8NamesTestCase):
    def test_names_outside_ascii_warn_once(self):
        src = self.folder('latin', {'caf\u00e9.txt': 'cafe', '\u00fcber.txt': 'uber', 'plain.txt': 'plain'})
        expected = ('quendra-pack: warning: 2 names are outside ASCII (caf\u00e9.txt, \u00fcber.txt): stored in code '
                    'page 1252, they show as other names on a machine whose ANSI code page is another; '
                    '--codepage utf-8 keeps them on every machine, but needs Windows 10 1903 or later')
        build = self.build(self.path('latin.exe'), src, '--codepage', '1252')
        check = self.pack('check', '--stub', self.stub32, '--codepage', '1252', src)
        for result in (build, check):
            self.assertSucceeds(result)
            self.assertEqual(result.err_lines(), [expected])
        ascii_only = self.folder('ascii', {'plain.txt': 'plain'})
        for code_page in ('1252', 'utf-8'):
            result = self.build(self.path('quiet.exe'), ascii_only if code_page == '1252' else src, '--codepage',
                                code_page)
            self.assertSucceeds(result)
            self.assertEqual(result.err, '', 'no warning with %s' % code_page)


if __name__ == '__main__':
    unittest.main()
