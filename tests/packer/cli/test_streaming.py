"""list, verify and extract read the payload as a stream: list stops once
the entry table is read, so damage after the table does not touch it;
verify and extract inflate everything and report damage in the middle of a
file, and extract then leaves nothing behind, neither the files that came
before the damage nor temporary files. verify names the entry where the
stream fails, list shows the entries before it, and a signed installer's
signature is reported beside a damaged payload."""
import json
import os
import random
import struct
import unittest
import zlib

from packertest import PackerTestCase, Signer, numbers, read, tree, write
from package_format import ENTRY_SIZE, HEADER_SIZE  # tools/, put on the path by packertest

EPOCH_ENV = dict(os.environ, SOURCE_DATE_EPOCH='1600000000')  # the same payload in both builds


def inflated_through(payload, wanted):
    """How many bytes of `payload` inflate to at least `wanted` bytes."""
    stream = zlib.decompressobj()
    produced = 0
    for end in range(256, len(payload) + 256, 256):
        produced += len(stream.decompress(payload[end - 256:end]))
        if produced >= wanted:
            return min(end, len(payload))
    raise AssertionError('the payload inflates to fewer than %d bytes' % wanted)


class DamageTestCase(PackerTestCase):
    def make(self, files):
        """An installer and the same payload alone; the payload's offset in the installer."""
        src = self.folder('src', files)
        self.setup, self.payload = self.path('setup.exe'), self.path('payload.z')
        self.assertSucceeds(self.build(self.setup, src, env=EPOCH_ENV))
        self.assertSucceeds(self.pack('payload', '-o', self.payload, '--launch', '', src, env=EPOCH_ENV))
        installer, payload = read(self.setup), read(self.payload)
        offset = installer.find(payload)
        self.assertGreater(offset, 0, 'the installer holds the payload')
        return bytearray(installer), payload, offset

    def damage(self, installer, offset, payload, start, end, how):
        for at in range(offset + start, offset + end):
            installer[at] = how(installer[at])
        with self.assertRaises(zlib.error, msg='the damage breaks the stream'):
            zlib.decompress(bytes(installer[offset:offset + len(payload)]))
        write(self.setup, bytes(installer))

    def assertExtractLeavesNothing(self):
        fresh = self.path('fresh')
        self.assertFails(self.pack('extract', '-C', fresh, self.setup), 1,
                         self.setup + ': is a damaged Quendra installer: ', 'the zlib stream')
        self.assertFalse(os.path.exists(fresh), 'extract leaves no folder it made')
        old = self.folder('old', {'a.bin': 'old a', 'b.txt': 'old b'})
        before = tree(old)
        self.assertFails(self.pack('extract', '--overwrite', '-C', old, self.setup), 1, 'the zlib stream')
        self.assertEqual(tree(old), before, 'the files that were there stay as they were, nothing beside them')


class StreamingTest(DamageTestCase):
    def test_list_reads_the_table_only(self):
        files = {'file%02d.txt' % i: 'text %d\n' % i for i in range(30)}
        files['large.bin'] = os.urandom(3 << 20)
        installer, payload, offset = self.make(files)
        table = inflated_through(payload, HEADER_SIZE + ENTRY_SIZE * len(files))
        self.assertLess(table, len(payload) // 10)
        bare = self.path('cut.z')
        write(bare, payload[:table])
        self.damage(installer, offset, payload, table, len(payload), lambda byte: 0)
        for damaged, kind in ((self.setup, 'installer'), (bare, 'payload')):
            with self.subTest(damaged=os.path.basename(damaged)):
                self.assertEqual(self.entry_names(self.listing(damaged)), sorted(files))
                self.assertFails(self.pack('verify', damaged), 1, damaged + ': is a damaged Quendra %s: ' % kind,
                                 'the zlib stream')
        self.assertFails(self.pack('verify', bare), 1, 'the zlib stream ends early (truncated payload)')
        self.assertExtractLeavesNothing()

    def test_damage_in_the_middle_of_a_file(self):
        noise = random.Random(5)
        files = {'a.bin': noise.randbytes(300000), 'b.txt': numbers(1, 100000), 'c.bin': noise.randbytes(300000)}
        installer, payload, offset = self.make(files)
        middle_of_b = HEADER_SIZE + ENTRY_SIZE * 3 + len(files['a.bin']) + len(files['b.txt']) // 2
        at = inflated_through(payload, middle_of_b)
        self.damage(installer, offset, payload, at - 16, at, lambda byte: byte ^ 0xA5)
        self.assertEqual(self.entry_names(self.listing(self.setup)), sorted(files), 'the table is before the damage')
        self.assertFails(self.pack('verify', self.setup), 1, self.setup + ": is a damaged Quendra installer: entry 1 "
                         "('b.txt'): its data is damaged: its CRC-32 is 0x", 'the zlib stream is corrupt')
        self.assertExtractLeavesNothing()


class DamageReportTest(DamageTestCase):
    """What verify names, and what list shows, of a payload cut or damaged at
    a known place (seeded noise: the same payload on every run). An
    installer records the CRC-32 of each entry, so a damaged entry is named
    exactly; a bare payload tells only where its stream fails."""

    def files(self):
        noise = random.Random(11)
        files = {'a.bin': noise.randbytes(200000), 'b.txt': numbers(1, 60000), 'c.bin': noise.randbytes(1000)}
        files.update({'n%02d.txt' % i: 'note %d\n' % i for i in range(20)})
        return files

    def cut_payload(self, payload, inflated):
        """A bare payload cut where it has inflated to `inflated` bytes; how many it gives."""
        cut = inflated_through(payload, inflated)
        path = write(self.path('cut-%d.z' % inflated), payload[:cut])
        return path, len(zlib.decompressobj().decompress(payload[:cut]))

    def test_a_cut_names_where_it_falls_and_list_shows_the_entries_before_it(self):
        files = self.files()
        names = sorted(files)
        _, payload, _ = self.make(files)
        # In the table, after 9 whole entries: those 9 are listed.
        cut, produced = self.cut_payload(payload, HEADER_SIZE + ENTRY_SIZE * 9 + 100)
        whole = (produced - HEADER_SIZE) // ENTRY_SIZE
        self.assertLess(whole, len(files))
        told = ('%s: is a damaged Quendra payload: the entry table is damaged from entry %d on (the stream fails at '
                'package byte %d): the zlib stream ends early (truncated payload)' % (cut, whole, produced))
        listed = self.pack('list', cut)
        self.assertOneLineError(listed, 1, told)
        self.assertEqual(self.entry_names(listed.out), names[:whole], 'the entries before the damage are shown')
        self.assertOneLineError(self.pack('verify', cut), 1, told)
        # In the data of b.txt: a.bin is whole, in list --json with its digest too.
        data = HEADER_SIZE + ENTRY_SIZE * len(files)
        cut, produced = self.cut_payload(payload, data + len(files['a.bin']) + 5000)
        verified = self.pack('verify', cut)
        self.assertOneLineError(verified, 1, "%s: is a damaged Quendra payload: entry 1 ('b.txt'): the stream fails "
                                             'in its data (at package byte %d; a payload records no checksum of '
                                             'each entry, so the damage may lie before it): the zlib stream ends '
                                             'early' % (cut, produced))
        report = json.loads(self.pack('list', '--json', cut).out)
        self.assertEqual([(e['name'], e['size']) for e in report['entries']], [('a.bin', len(files['a.bin']))])
        self.assertEqual(self.entry_names(self.listing(cut)), names, 'the text list reads the table only')

    def test_damage_inside_a_stored_block_is_named_by_the_installers_checksums(self):
        """Noise is stored as it is: a changed byte breaks no code, and only
        checksums find it, the installer's of each entry, else the stream's."""
        files = self.files()
        installer, payload, offset = self.make(files)
        inside = inflated_through(payload, HEADER_SIZE + ENTRY_SIZE * len(files) + 100000)
        self.damage(installer, offset, payload, inside, inside + 4, lambda byte: byte ^ 0x01)
        verified = self.pack('verify', self.setup)
        self.assertFails(verified, 1, "%s: is a damaged Quendra installer: entry 0 ('a.bin'): its data is damaged: "
                                      'its CRC-32 is 0x' % self.setup,
                         '%s: is a damaged Quendra installer: the zlib stream is corrupt: incorrect data check'
                         % self.setup)
        self.assertNotIn("('b.txt')", verified.err, 'the entries after it are sound')
        bare = write(self.path('damaged.z'), bytes(installer[offset:offset + len(payload)]))
        self.assertOneLineError(self.pack('verify', bare), 1, '%s: is a damaged Quendra payload: every entry was '
                                'read, but the data of one or more is damaged (the Adler-32 that ends the stream, '
                                'its one check of all the data, cannot tell which): the zlib stream is corrupt: '
                                'incorrect data check' % bare)

    def test_a_damaged_record_of_the_checksums_is_told_as_such(self):
        """The record, resource SETUPSUM 2000: the count of entries, then the
        CRC-32 of each entry's data in entry order, 32-bit little-endian."""
        files = self.files()
        installer, _, _ = self.make(files)
        names = sorted(files)
        record = struct.pack('<%dI' % (len(names) + 1), len(names),
                             *(zlib.crc32(files[n].encode() if isinstance(files[n], str) else files[n]) for n in names))
        at = installer.find(record)
        self.assertGreater(at, 0, 'the installer records the CRC-32 of every entry')
        cases = [(at + 4 + 4 * 2 + 1, "the entries' data does not match the checksums the installer records "
                                      "(entry 2 ('c.bin') first), but the stream's Adler-32 vouches for it: the "
                                      'record (SETUPSUM 2000) is damaged'),
                 (at, "its record of the entries' checksums (SETUPSUM 2000) does not hold one for each of its 23 "
                      'entries')]
        for offset, text in cases:
            with self.subTest(offset=offset - at):
                damaged = bytearray(installer)
                damaged[offset] ^= 0x10
                path = write(self.path('record-%d.exe' % (offset - at)), bytes(damaged))
                self.assertFails(self.pack('verify', path), 1, '%s: is a damaged Quendra installer: %s' % (path, text))

    def test_a_signed_installer_with_a_damaged_payload_tells_both(self):
        signer = Signer(self)
        files = self.files()
        installer, payload, offset = self.make(files)
        at = inflated_through(payload, HEADER_SIZE + ENTRY_SIZE * len(files) + len(files['a.bin']) + 50000)
        damaged_after = signer.sign(self.setup, self.path('signed.exe'))
        self.setup = damaged_after
        self.damage(bytearray(read(damaged_after)), offset, payload, at - 8, at, lambda byte: byte ^ 0x5A)
        write(self.path('damaged.exe'), read(damaged_after))
        signed_after = signer.sign(self.path('damaged.exe'), self.path('damaged-signed.exe'))
        for path, state, line in ((damaged_after, 'differs', 'its signed SHA-256 hash DIFFERS'),
                                  (signed_after, 'matches', 'its signed SHA-256 hash matches the file')):
            with self.subTest(signature=state):
                text = self.pack('verify', path)
                self.assertFails(text, 1, "entry 1 ('b.txt'): its data is damaged")
                self.assertIn('signature: Authenticode, ' + line, text.out)
                self.assertEqual('no longer matches the file' in text.err, state == 'differs', text)
                report = json.loads(self.pack('verify', '--json', path).out)
                self.assertEqual(report['signature'], {'present': True, 'signed_hash': state}, report)
                self.assertFalse(report['ok'])
                self.assertTrue(any("entry 1 ('b.txt'): its data is damaged" in p['text']
                                    for p in report['problems']), report)


if __name__ == '__main__':
    unittest.main()
