"""list, verify and extract read the payload as a stream: list stops once
the entry table is read, so damage after the table does not touch it;
verify and extract inflate everything and report damage in the middle of a
file, and extract then leaves nothing behind, neither the files that came
before the damage nor temporary files."""
import os
import unittest
import zlib

from packertest import PackerTestCase, numbers, read, tree, write

EPOCH_ENV = dict(os.environ, SOURCE_DATE_EPOCH='1600000000')  # the same payload in both builds
HEADER, ENTRY = 264, 296


def inflated_through(payload, wanted):
    """How many bytes of `payload` inflate to at least `wanted` bytes."""
    stream = zlib.decompressobj()
    produced = 0
    for end in range(256, len(payload) + 256, 256):
        produced += len(stream.decompress(payload[end - 256:end]))
        if produced >= wanted:
            return min(end, len(payload))
    raise AssertionError('the payload inflates to fewer than %d bytes' % wanted)


class StreamingTest(PackerTestCase):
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
                         self.setup + ': is a damaged Quendra installer: the zlib stream')
        self.assertFalse(os.path.exists(fresh), 'extract leaves no folder it made')
        old = self.folder('old', {'a.bin': 'old a', 'b.txt': 'old b'})
        before = tree(old)
        self.assertFails(self.pack('extract', '--overwrite', '-C', old, self.setup), 1, 'the zlib stream')
        self.assertEqual(tree(old), before, 'the files that were there stay as they were, nothing beside them')

    def test_list_reads_the_table_only(self):
        files = {'file%02d.txt' % i: 'text %d\n' % i for i in range(30)}
        files['large.bin'] = os.urandom(3 << 20)
        installer, payload, offset = self.make(files)
        table = inflated_through(payload, HEADER + ENTRY * len(files))
        self.assertLess(table, len(payload) // 10)
        bare = self.path('cut.z')
        write(bare, payload[:table])
        self.damage(installer, offset, payload, table, len(payload), lambda byte: 0)
        for damaged, kind in ((self.setup, 'installer'), (bare, 'payload')):
            with self.subTest(damaged=os.path.basename(damaged)):
                self.assertEqual(self.entry_names(self.listing(damaged)), sorted(files))
                self.assertFails(self.pack('verify', damaged), 1, damaged + ': is a damaged Quendra %s: the zlib stream' % kind)
        self.assertFails(self.pack('verify', bare), 1, 'the zlib stream ends early (truncated payload)')
        self.assertExtractLeavesNothing()

    def test_damage_in_the_middle_of_a_file(self):
        files = {'a.bin': os.urandom(300000), 'b.txt': numbers(1, 100000), 'c.bin': os.urandom(300000)}
        installer, payload, offset = self.make(files)
        middle_of_b = HEADER + ENTRY * 3 + len(files['a.bin']) + len(files['b.txt']) // 2
        at = inflated_through(payload, middle_of_b)
        self.damage(installer, offset, payload, at - 16, at, lambda byte: byte ^ 0xA5)
        self.assertEqual(self.entry_names(self.listing(self.setup)), sorted(files), 'the table is before the damage')
        self.assertFails(self.pack('verify', self.setup), 1, self.setup + ': is a damaged Quendra installer: the zlib stream')
        self.assertExtractLeavesNothing()


if __name__ == '__main__':
    unittest.main()
