"""Reproducible installers: SOURCE_DATE_EPOCH caps every stored time, and
--write-time-only stores the last-write time as all three; with both, two
copies of a folder (one made as cp -a makes it, then read) give the same
bytes."""
import os
import re
import shutil
import unittest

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

    def test_a_malformed_epoch_is_refused(self):
        for bad in ('abc', '-5', '12x', ''):
            with self.subTest(value=bad):
                result = self.build_with(self.path('bad.exe'), self.one, epoch=bad)
                self.assertFails(result, 1, 'SOURCE_DATE_EPOCH must be a number')
        self.assertFalse(os.path.exists(self.path('bad.exe')), 'a refused build writes nothing')


if __name__ == '__main__':
    unittest.main()
