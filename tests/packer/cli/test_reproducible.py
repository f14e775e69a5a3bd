"""Reproducible installers: SOURCE_DATE_EPOCH caps every stored time, and
--write-time-only stores the last-write time as all three; with both, two
copies of a folder (one made as cp -a makes it, then read) give the same
bytes. The stubs carry no link time and no path of the machine that built
them, and SOURCE_DATE_EPOCH is the installer's PE time stamp. The payload is
the same for any number of threads, and zlib reads the stream joined from
its pieces."""
import json
import os
import re
import shutil
import struct
import unittest
import zlib

import packertest
from packertest import PackerTestCase, numbers, read, run

EPOCH = '1600000000'  # 2020-09-13 12:26:40 UTC


class ReproducibleTest(PackerTestCase):
    def setUp(self):
        super().setUp()
        self.one = self.folder('one', {'early.txt': numbers(1, 30000), 'late.bin': os.urandom(200000), 'setup.exe': 'go'})
        for name in ('early.txt', 'setup.exe'):
            self.set_times(os.path.join(self.one, name), write_time='2019-05-06 07:08:09')
        self.set_times(os.path.join(self.one, 'late.bin'), write_time='2024-01-02 03:04:05')
        self.two = self.path('two')
        shutil.copytree(self.one, self.two, copy_function=shutil.copy2)
        for name in os.listdir(self.one):  # the copy read them
            self.set_times(os.path.join(self.one, name), access='2001-01-01 00:00:00')
        for name in os.listdir(self.two):  # moves the copy's access times
            read(os.path.join(self.two, name))

    def build_with(self, output, folder, *options, epoch=None, command='build'):
        env = dict(os.environ)
        env.pop('SOURCE_DATE_EPOCH', None)
        if epoch is not None:
            env['SOURCE_DATE_EPOCH'] = epoch
        stub = () if command == 'payload' else ('--stub', self.stub32)
        return self.pack(command, '-o', output, '--launch', 'setup.exe', *stub, *options, folder, env=env)

    def test_both_settings_give_byte_identical_installers_and_payloads(self):
        for command, name in (('build', '%s.exe'), ('payload', '%s.z')):
            with self.subTest(command=command):
                for copy in ('one', 'two'):
                    result = self.build_with(self.path(name % copy), self.path(copy), '--write-time-only', epoch=EPOCH,
                                             command=command)
                    self.assertSucceeds(result)
                self.assertSameBytes(self.path(name % 'one'), self.path(name % 'two'), 'the two copies')

    def test_without_the_settings_the_copies_differ(self):
        """The copies really differ in their times."""
        times = [run(['stat', '-c', '%x %w', os.path.join(folder, 'early.txt')]).out for folder in (self.one, self.two)]
        self.require(times[0] != times[1], "a file system that gives a copy other access or birth times: %s" % times)
        for copy in ('one', 'two'):
            self.assertSucceeds(self.build_with(self.path('plain-%s.exe' % copy), self.path(copy)))
        self.assertNotEqual(read(self.path('plain-one.exe')), read(self.path('plain-two.exe')))

    def test_what_is_stored(self):
        self.assertSucceeds(self.build_with(self.path('one.exe'), self.one, '--write-time-only', epoch=EPOCH))
        listing = self.listing(self.path('one.exe'))
        self.assertRegex(listing, r'2019-05-06 07:08:09  2019-05-06 07:08:09  2019-05-06 07:08:09  early.txt\n',
                         'an earlier write time is stored as all three times')
        self.assertRegex(listing, r'2020-09-13 12:26:40  2020-09-13 12:26:40  2020-09-13 12:26:40  late.bin\n',
                         'a later write time becomes SOURCE_DATE_EPOCH')

    def test_the_epoch_alone_caps_every_time(self):
        self.assertSucceeds(self.build_with(self.path('capped.exe'), self.one, epoch=EPOCH))
        listing = self.listing(self.path('capped.exe'))
        self.assertRegex(listing, r' 2001-01-01 00:00:00  2020-09-13 12:26:40  late.bin\n',
                         'an earlier access time is kept')
        stored = [time for line in listing.splitlines() if re.match(r' +\d+ ', line)
                  for time in re.findall(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d', line)]
        self.assertEqual(len(stored), 9)
        self.assertEqual([t for t in stored if t > '2020-09-13 12:26:40'], [], 'no time later than the epoch')

    def test_write_time_only_alone_is_uncapped(self):
        self.assertSucceeds(self.build_with(self.path('write-only.exe'), self.one, '--write-time-only'))
        self.assertRegex(self.listing(self.path('write-only.exe')),
                         r'2024-01-02 03:04:05  2024-01-02 03:04:05  2024-01-02 03:04:05  late.bin\n')

    def test_a_malformed_epoch_is_a_usage_error(self):
        # 2**64 + 1 and 2**63 are what strtoll would overflow on.
        for bad in ('abc', '-5', '+5', '12x', '', ' 5', '18446744073709551617', '9223372036854775808'):
            with self.subTest(value=bad):
                result = self.build_with(self.path('bad.exe'), self.one, epoch=bad)
                self.assertOneLineError(result, 2, "SOURCE_DATE_EPOCH must be a number of seconds since 1970 from 0 "
                                                   "to 4294967295 (2106-02-07 06:28:15 UTC, the last second a PE "
                                                   "header's time stamp holds), not '%s'" % bad)
        self.assertFalse(os.path.exists(self.path('bad.exe')), 'a refused build writes nothing')


def time_date_stamp(image):
    """The COFF header's TimeDateStamp of a PE image's bytes."""
    coff = struct.unpack_from('<I', image, 0x3C)[0] + 4
    return struct.unpack_from('<I', image, coff + 4)[0]


class PeTimeStampTest(PackerTestCase):
    def build_installer(self, output, epoch):
        env = dict(os.environ)
        env.pop('SOURCE_DATE_EPOCH', None)
        if epoch is not None:
            env['SOURCE_DATE_EPOCH'] = epoch
        src = self.folder('src', {'a.txt': 'a'})
        return self.pack('build', '-o', output, '--launch', '', '--stub', self.stub32, src, env=env)

    def test_the_stubs_carry_no_link_time_and_no_build_path(self):
        trees = {packertest.ROOT}
        for stub in (self.stub32, self.stub64):
            trees.add(os.path.dirname(os.path.abspath(stub)))
        for stub in (self.stub32, self.stub64):
            with self.subTest(stub=stub):
                image = read(stub)
                self.assertEqual(time_date_stamp(image), 0, 'the link time is left out')
                for tree in trees:
                    for encoding in ('ascii', 'utf-16-le'):
                        self.assertNotIn(tree.encode(encoding), image, '%s names %s' % (stub, tree))

    def test_source_date_epoch_is_the_installers_time_stamp(self):
        for epoch, stamp in ((None, time_date_stamp(read(self.stub32))), (EPOCH, int(EPOCH)),
                             ('4294967295', 0xFFFFFFFF)):
            with self.subTest(epoch=epoch):
                output = self.path('setup.exe')
                self.assertSucceeds(self.build_installer(output, epoch))
                self.assertEqual(time_date_stamp(read(output)), stamp)
                self.assertSucceeds(self.pack('verify', output), 'the checksum covers the time stamp')

    def test_an_epoch_past_what_the_build_stores_is_a_usage_error(self):
        result = self.build_installer(self.path('late.exe'), '4294967296')
        self.assertOneLineError(result, 2, "from 0 to 4294967295 (2106-02-07 06:28:15 UTC, the last second a PE "
                                           "header's time stamp holds), not '4294967296'")
        self.assertFalse(os.path.exists(self.path('late.exe')))
        # A payload has no PE header: its times are FILETIMEs, which end in the year 30828.
        latest = '910692730085'
        for epoch, status in (('4294967296', 0), (latest, 0), ('00' + latest, 0), ('910692730086', 2),
                              ('99999999999999999999', 2)):
            with self.subTest(payload_epoch=epoch):
                env = dict(os.environ, SOURCE_DATE_EPOCH=epoch)
                result = self.pack('payload', '-o', self.path('late.z'), '--launch', '', self.path('src'), env=env)
                if status:
                    self.assertOneLineError(result, 2, 'from 0 to %s (in the year 30828, the last second a FILETIME '
                                                       'holds)' % latest)
                else:
                    self.assertSucceeds(result)



class ThreadsTest(PackerTestCase):
    """A package of three 1 MiB pieces and a part of a fourth: noise (whose
    pieces end in stored blocks), text and a program."""

    def setUp(self):
        super().setUp()
        self.src = self.folder('src', {'noise.bin': os.urandom(1500000), 'log.txt': numbers(1, 300000),
                                       'tool.exe': read(self.stub32)})

    def test_the_bytes_are_the_same_for_any_thread_count(self):
        for command, name, stub in (('payload', 'payload-%s.z', ()), ('build', 'setup-%s.exe', ('--stub', self.stub32))):
            with self.subTest(command=command):
                outputs = []
                for threads in ('1', '2', '3', '16', None):
                    output = self.path(name % (threads or 'default'))
                    chosen = ('--threads', threads) if threads else ()
                    self.assertSucceeds(self.pack(command, '-o', output, '--launch', '', *stub, *chosen, self.src))
                    outputs.append(output)
                for output in outputs[1:]:
                    self.assertSameBytes(outputs[0], output, 'one thread and %s' % os.path.basename(output))

    def test_zlib_reads_the_joined_stream_to_the_package(self):
        result = self.pack('payload', '--json', '-o', self.path('payload.z'), '--launch', '', '--threads', '8', self.src)
        self.assertSucceeds(result)
        package = zlib.decompress(read(self.path('payload.z')))
        self.assertEqual(len(package), json.loads(result.out)['package_bytes'])
        files = b''.join(read(os.path.join(self.src, name)) for name in ('log.txt', 'noise.bin', 'tool.exe'))
        self.assertTrue(package.endswith(files), "the package ends with the files' bytes in name order")


if __name__ == '__main__':
    unittest.main()
