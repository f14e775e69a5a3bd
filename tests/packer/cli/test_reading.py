"""Reading installers back: list --json and verify --json against the
source files, names quoted where ambiguous, the recorded code page,
extract's refusal to overwrite and its choice of files, verify's stub
checks."""
import datetime
import hashlib
import json
import os
import struct
import unittest

import craft
import packertest
from packertest import IDS, PackerTestCase, numbers, read, run, write

CAFE = 'caf\u00e9.txt'
FILETIME_1970 = 11644473600 * 10**7


def filetime_of_ns(ns):
    return ns // 100 + FILETIME_1970


def iso8601(filetime):
    ticks = filetime - FILETIME_1970
    when = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=ticks // 10)
    return when.strftime('%Y-%m-%dT%H:%M:%S.') + '%07dZ' % (ticks % 10**7)


def foreign_installer(test, payload, output):
    """A Windows program that is no Quendra stub but carries `payload` as
    SETUP 2000, made by the mingw resource compiler and linker."""
    test.require_tools('x86_64-w64-mingw32-windres', 'x86_64-w64-mingw32-gcc')
    rc = write(test.path('foreign.rc'), 'LANGUAGE 9, 1\n%d %s "%s"\n' % (
        IDS['QUENDRA_PAYLOAD_ID'], IDS['QUENDRA_PAYLOAD_TYPE'], payload))
    res = test.path('foreign.res')
    for command in (['x86_64-w64-mingw32-windres', rc, '-O', 'coff', '-o', res],
                    ['x86_64-w64-mingw32-gcc', '-s', os.path.join(packertest.ROOT, 'tests', 'packer', 'fixture', 'rich.c'),
                     res, '-o', output]):
        result = run(command)
        test.assertEqual(result.status, 0, result)
    return output


def resource_data_entries(image):
    """{(type, name, language): file offset of its data entry} of a PE image's numbered resources."""
    pe = struct.unpack_from('<I', image, 60)[0]
    sections, optional_size = struct.unpack_from('<H', image, pe + 6)[0], struct.unpack_from('<H', image, pe + 20)[0]
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from('<H', image, optional)[0] == 0x10B else 112)
    resource_rva = struct.unpack_from('<I', image, directories + 16)[0]
    for at in range(optional + optional_size, optional + optional_size + 40 * sections, 40):
        address, _, pointer = struct.unpack_from('<III', image, at + 12)
        if address == resource_rva:
            base = pointer
    entries = {}

    def walk(table, path):
        named, numbered = struct.unpack_from('<HH', image, base + table + 12)
        for entry in range(base + table + 16, base + table + 16 + 8 * (named + numbered), 8):
            key, target = struct.unpack_from('<II', image, entry)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + (key,))
            else:
                entries[path + (key,)] = base + target
    walk(0, ())
    return entries


def with_empty_last_resource(stub):
    """`stub` with its manifest (24/1, the last resource) emptied and a file
    alignment of 4, so that the packer lays the empty manifest at the very
    end of its resource section: the mutation that the fuzz case
    empty-last-resource-at-section-end made."""
    image = bytearray(stub)
    pe = struct.unpack_from('<I', image, 60)[0]
    struct.pack_into('<I', image, pe + 24 + 36, 4)
    manifest, = [at for key, at in resource_data_entries(image).items() if key[:2] == (24, 1)]
    struct.pack_into('<I', image, manifest + 4, 0)
    return bytes(image)


class ReadingTestCase(PackerTestCase):
    """One installer of four files, one name with a leading space and one
    outside ASCII, packed in code page 1252."""

    @classmethod
    def setUpClass(cls):
        maker = cls.class_maker()
        cls.src = maker.folder('src', {'data.bin': os.urandom(150000), 'Readme.txt': numbers(1, 4000),
                                       ' lead.txt': 'lead', CAFE: 'cafe'})
        maker.set_times(os.path.join(cls.src, 'data.bin'), '2011-03-04 05:06:07.1234567', '2011-03-04 05:06:07.1234567')
        cls.stats = {name: os.stat(os.path.join(cls.src, name)) for name in os.listdir(cls.src)}
        cls.setup = os.path.join(cls.shared, 'setup.exe')
        cls.built = maker.build(cls.setup, cls.src, '--codepage', '1252', launch='readme.TXT')
        cls.payload = os.path.join(cls.shared, 'payload.z')
        cls.payload_built = maker.pack('payload', '-o', cls.payload, '--launch', 'readme.txt', '--codepage', '1252',
                                       cls.src)

    def setUp(self):
        super().setUp()
        self.assertSucceeds(self.built, 'build')
        self.assertSucceeds(self.payload_built, 'payload')

    def json_of(self, *args):
        result = self.pack(*args)
        self.assertSucceeds(result)
        return json.loads(result.out)


class ListJsonTest(ReadingTestCase):
    def test_every_field_against_the_source_files(self):
        listing = self.json_of('list', '--json', self.setup)
        self.assertEqual(listing['kind'], 'installer')
        self.assertEqual(listing['launch'], 'Readme.txt', 'the launch name as the entry spells it')
        self.assertEqual((listing['code_page'], listing['code_page_recorded']), (1252, True))
        self.assertEqual(listing['files'], len(self.stats))
        self.assertEqual(sorted(e['name'] for e in listing['entries']), sorted(self.stats))
        for e in listing['entries']:
            with self.subTest(name=e['name']):
                stat = self.stats[e['name']]
                self.assertEqual(e['size'], stat.st_size)
                self.assertEqual(e['written']['filetime'], filetime_of_ns(stat.st_mtime_ns))
                data = read(os.path.join(self.src, e['name']))
                self.assertEqual(e['sha256'], hashlib.sha256(data).hexdigest())
                self.assertEqual(bytes.fromhex(e['name_bytes']), e['name'].encode('cp1252'))
                for kind in ('created', 'accessed', 'written'):
                    self.assertEqual(e[kind]['utc'], iso8601(e[kind]['filetime']), kind + ' in ISO 8601')


class VerifyJsonTest(ReadingTestCase):
    def test_a_sound_installer_and_a_payload(self):
        v = self.json_of('verify', '--json', self.setup)
        self.assertTrue(v['ok'] and v['problems'] == [] and v['kind'] == 'installer' and len(v['entries']) == 4, v)
        self.assertTrue(v['stub']['quendra_dialog'] and v['stub']['missing_strings'] == [] and v['stub']['checksum']['ok'],
                        v['stub'])
        self.assertIs(v['signature']['present'], False)
        v = self.json_of('verify', '--json', self.payload)
        self.assertEqual((v['kind'], v['stub']), ('payload', None))


class CodePageTest(ReadingTestCase):
    """The code page is recorded in the installer, and used without --codepage."""

    def test_recorded_code_page_and_quoting(self):
        self.require_tools('wrestool')
        result = run(['wrestool', '-x', '--raw', '--type=%s' % IDS['QUENDRA_CODEPAGE_TYPE'],
                      '--name=%d' % IDS['QUENDRA_CODEPAGE_ID'], self.setup])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.stdout, struct.pack('<I', 1252), 'code page 1252 recorded')
        listing = self.listing(self.setup)
        self.assertIn('  %s\n' % CAFE, listing, 'names read in the recorded code page')
        self.assertIn('  " lead.txt"\n', listing, 'a name with a leading space is quoted')
        self.assertIn('  data.bin\n', listing, 'a plain name is not quoted')
        self.assertIn('  "caf\\xE9.txt"\n', self.listing(self.payload),
                      'a payload records no code page: an undecodable name is quoted with its byte')
        self.assertIn('  %s\n' % CAFE, self.listing(self.payload, '--codepage', '1252'), '--codepage reads it')


class TerminalTest(PackerTestCase):
    """What list and the problem lines show a terminal: a character that it
    would not show as itself (one that reverses the line, a next-line or a
    line separator, a control byte) appears escaped; JSON keeps the name."""

    def test_hidden_characters_are_escaped(self):
        names = {'evil\u202etxt.exe': '"evil\\u202Etxt.exe"', 'next\u0085line.txt': '"next\\u0085line.txt"',
                 'line\u2028break.txt': '"line\\u2028break.txt"'}
        src = self.folder('src', {name: name for name in names})
        setup = self.path('setup.exe')
        self.assertSucceeds(self.build(setup, src, '--codepage', 'utf-8'))
        listing = self.listing(setup)
        for name, shown in names.items():
            self.assertIn('  %s\n' % shown, listing)
            self.assertNotIn(name, listing)
        listed = json.loads(self.pack('list', '--json', setup).out)
        self.assertEqual(sorted(entry['name'] for entry in listed['entries']), sorted(names))

    def test_a_control_byte_in_a_refused_name_is_escaped(self):
        payload = write(self.path('bad.z'), craft.payload([(b'red\x1b[31m.txt', b'x')]))
        for command in ('list', 'verify'):
            with self.subTest(command=command):
                result = self.pack(command, payload)
                self.assertFails(result, 1, "entry 0 ('red\\x1B[31m.txt'): the name holds a control character")
                self.assertNotIn(b'\x1b', result.stdout + result.stderr)


class ExtractTest(ReadingTestCase):
    def test_extract_restores_bytes_and_write_times(self):
        out = self.path('out1')
        self.assertSucceeds(self.pack('extract', '-C', out, self.setup), 'extract without --codepage')
        for name in self.stats:
            self.assertEqual(os.stat(os.path.join(out, name)).st_mtime_ns // 100, self.stats[name].st_mtime_ns // 100)
            self.assertTrue(read(os.path.join(out, name)) == read(os.path.join(self.src, name)), name)

    def test_existing_files_are_replaced_only_when_asked(self):
        out = self.path('out1')
        self.assertSucceeds(self.pack('extract', '-C', out, self.setup))
        write(os.path.join(out, 'Readme.txt'), 'changed')
        result = self.pack('extract', '-C', out, self.setup)
        self.assertFails(result, 1, lines=4)
        self.assertEqual(result.err.count('exists; give --overwrite'), 4, result)
        self.assertEqual(read(os.path.join(out, 'Readme.txt')), b'changed', 'it changes nothing')
        self.assertSucceeds(self.pack('extract', '--overwrite', '-C', out, self.setup))
        self.assertSameBytes(os.path.join(out, 'Readme.txt'), os.path.join(self.src, 'Readme.txt'), '--overwrite')

    def test_chosen_names(self):
        out = self.path('out2')
        self.assertSucceeds(self.pack('extract', '-C', out, self.setup, 'README.TXT', 'data.bin'))
        self.assertEqual(sorted(os.listdir(out)), ['Readme.txt', 'data.bin'])
        out = self.path('out3')
        result = self.pack('extract', '-C', out, self.setup, 'data.bin', 'missing.txt')
        self.assertFails(result, 1, "'missing.txt': no such entry")
        self.assertFalse(os.path.exists(out), 'nothing is written')

    def test_the_folder_is_made_with_its_parents_and_a_file_is_named(self):
        out = self.path('a', 'b', 'c')
        self.assertSucceeds(self.pack('extract', '-C', out, self.setup, 'data.bin'))
        self.assertEqual(os.listdir(out), ['data.bin'])
        # Damage after the table: the files are written, then all taken back.
        damaged = bytearray(read(self.payload))
        damaged[-1] ^= 1
        damaged = write(self.path('damaged.z'), bytes(damaged))
        result = self.pack('extract', '--codepage', '1252', '-C', self.path('a', 'x', 'y'), damaged)
        self.assertFails(result, 1, 'incorrect data check')
        self.assertEqual(os.listdir(self.path('a')), ['b'], 'a failed extract removes the folders it made, and only those')
        for folder in (self.payload, os.path.join(self.payload, 'sub')):
            with self.subTest(folder=folder):
                self.assertOneLineError(self.pack('extract', '-C', folder, self.setup), 1,
                                        '%s: is a regular file, not a folder' % self.payload)


class VerifyStubTest(ReadingTestCase):
    """A foreign program with a payload, a wrong checksum, a changed string."""

    def test_a_foreign_program_with_a_payload_is_no_installer(self):
        foreign = foreign_installer(self, self.payload, self.path('foreign.exe'))
        self.assertSucceeds(self.pack('list', foreign), 'the foreign program carries the payload')
        result = self.pack('verify', foreign)
        self.assertFails(result, 1, 'is not a Quendra stub: it has no progress dialog',
                         'is not a Quendra stub: its string table lacks')

    def test_a_wrong_checksum(self):
        data = bytearray(read(self.setup))
        pe = struct.unpack_from('<I', data, 60)[0]
        data[pe + 24 + 64:pe + 24 + 68] = b'\x01\x02\x03\x04'
        result = self.pack('verify', write(self.path('checksum.exe'), bytes(data)))
        self.assertFails(result, 1, 'has PE checksum 0x04030201, but its bytes give')

    def test_a_changed_catalogue_string(self):
        text = 'Fail to start self-extract program!'
        data = read(self.setup).replace(text.encode('utf-16-le'), text.replace('!', '?').encode('utf-16-le'))
        result = self.pack('verify', write(self.path('string.exe'), data))
        self.assertFails(result, 1, 'has PE checksum')
        self.assertRegex(result.err, r"(?m)lacks the catalogue's text 1$")


class EmptyLastResourceTest(PackerTestCase):
    def test_build_list_and_verify(self):
        src = self.folder('src', {'setup.txt': numbers(1, 3000)})
        for stub in (self.stub32, self.stub64):
            mutated = write(self.path('stub.exe'), with_empty_last_resource(read(stub)))
            setup = self.path('setup.exe')
            self.assertSucceeds(self.build(setup, src, stub=mutated, launch='setup.txt'), 'build %s' % stub)
            self.assertIn('setup.txt', self.listing(setup))
            self.assertSucceeds(self.pack('verify', setup), 'verify %s' % stub)
            manifest = resource_data_entries(read(setup))[(24, 1, 1033)]
            self.assertEqual(struct.unpack_from('<I', read(setup), manifest + 4)[0], 0, 'the manifest stays empty')


if __name__ == '__main__':
    unittest.main()
