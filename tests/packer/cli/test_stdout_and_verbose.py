"""extract -O writes the entries' bytes to standard output, as tar -O and
unzip -p do: every entry, or the NAMEs (letter case ignored), in the
package's order, and nothing else; a name that matches no entry fails before
any byte goes out, and a fault found after the bytes still fails the command.
list -v gives each entry's three times to the 100 ns tick and the SHA-256 of
its bytes."""
import hashlib
import os
import re
import unittest

from packertest import PackerTestCase, read, write

FILES = {'b.bin': os.urandom(300000), 'A.txt': b'first by byte order\n', 'c.log': b'line\n' * 5000}
ORDER = ['A.txt', 'b.bin', 'c.log']  # ascending byte order, as the package stores them
TIMES = {'A.txt': ('2001-02-03 04:05:06.1234567', '2019-07-08 09:10:11.7654321'),
         'b.bin': ('2002-03-04 05:06:07.5', '2020-01-02 03:04:05.0000001'),
         'c.log': ('2003-04-05 06:07:08', '2021-12-31 23:59:59.9999999')}


class StdoutAndVerboseTest(PackerTestCase):
    @classmethod
    def setUpClass(cls):
        maker = cls.class_maker()
        cls.src = maker.folder('src', FILES)
        for name, (access, written) in TIMES.items():
            maker.set_times(os.path.join(cls.src, name), access=access, write_time=written)
        cls.setup = os.path.join(cls.shared, 'setup.exe')
        cls.built = maker.build(cls.setup, cls.src, stub=maker.stub64)

    def setUp(self):
        super().setUp()
        self.assertSucceeds(self.built, 'the installer is built')

    def test_extract_to_standard_output(self):
        cases = (
            ('every entry', [], ORDER),
            ('the names, letter case ignored, in the package order', ['C.LOG', 'a.txt'], ['A.txt', 'c.log']),
            ('a name given twice', ['b.bin', 'B.BIN'], ['b.bin']),
        )
        for label, names, expected in cases:
            with self.subTest(label):
                result = self.pack('extract', '-O', self.setup, *names)
                self.assertSucceeds(result)
                self.assertTrue(result.stdout == b''.join(FILES[name] for name in expected),
                                'the bytes of %s, nothing else%s' % (expected, result))
                self.assertEqual(result.err, '')
        self.assertEqual(os.listdir(self.work), [], 'nothing is written to any folder')

    def test_refusals_and_faults(self):
        result = self.pack('extract', '--to-stdout', self.setup, 'a.txt', 'missing.txt')
        self.assertOneLineError(result, 1, "'missing.txt': no such entry in the package")
        self.assertEqual(result.stdout, b'', 'a name that matches no entry fails before any byte')
        for option in (['-C', self.path('x')], ['--overwrite'], ['--json']):
            with self.subTest(option=option[0]):
                result = self.pack('extract', '-O', *option, self.setup)
                self.assertFails(result, 2, '-O writes the bytes to standard output: %s has no place' % option[0])
        damaged = self.path('damaged.z')
        self.assertSucceeds(self.pack('payload', '-o', damaged, '--launch', '', self.src))
        data = bytearray(read(damaged))
        data[-1] ^= 0xFF  # the Adler-32 that ends the stream
        write(damaged, bytes(data))
        result = self.pack('extract', '-O', damaged)
        self.assertFails(result, 1, 'is a damaged Quendra payload')
        self.assertTrue(result.stdout == b''.join(FILES[name] for name in ORDER),
                        'the bytes went out as they passed, and the fault found after them fails the command')

    def test_a_verbose_list_shows_the_ticks_and_the_digests(self):
        listing = self.listing(self.setup, '-v')
        for name in ORDER:  # the creation time is the file's birth time here, which no one sets
            access, written = (time.ljust(27, '0') if '.' in time else time + '.0000000' for time in TIMES[name])
            self.assertRegex(listing, r'(?m)^ +%d  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{7}  %s  %s  %s  %s$' % (
                len(FILES[name]), re.escape(access), re.escape(written), hashlib.sha256(FILES[name]).hexdigest(),
                re.escape(name)))
        self.assertNotRegex(self.listing(self.setup), r'\d\.\d', 'the plain list shows whole seconds')
        self.assertNotIn(hashlib.sha256(FILES['A.txt']).hexdigest(), self.listing(self.setup))


if __name__ == '__main__':
    unittest.main()
