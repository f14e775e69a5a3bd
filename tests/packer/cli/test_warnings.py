"""Warnings that build and check give a packager about the installer they
would make: a run that takes long, and a package too large for the 32-bit
stub. A warning never stops the command."""
import os
import unittest

from packertest import PackerTestCase, write


class RunTimeWarningTest(PackerTestCase):
    """The stub waits 100 ms for a close 8 times and once per file: from
    30 s of such waits on, build and check say how long the run takes."""

    def files(self, count):
        folder = self.folder('src-%d' % count)
        for index in range(count):
            write(os.path.join(folder, 'f%04d.txt' % index), 'file %d' % index)
        return folder

    def test_the_warning_starts_at_30_seconds(self):
        cases = ((291, None), (292, 'the installer takes at least 30.0 s'),
                 (2001, 'the installer takes at least 200.9 s'))
        for count, text in cases:
            folder = self.files(count)
            for command in ('check', 'build'):
                with self.subTest(files=count, command=command):
                    if command == 'check':
                        result = self.pack('check', '--launch', '', '--stub', self.stub32, folder)
                    else:
                        result = self.build(self.path('setup-%d.exe' % count), folder)
                    self.assertSucceeds(result)
                    warnings = [line for line in result.err_lines() if 'the installer takes' in line]
                    if text is None:
                        self.assertEqual(warnings, [], 'no warning below 30 s%s' % result)
                    else:
                        self.assertEqual(warnings, ['quendra-pack: warning: %s: %d files: %s (it waits 100 ms '
                                                    'for a close after every file)' % (folder, count, text)],
                                         'one warning%s' % result)


class Size32BitWarningTest(PackerTestCase):
    """Above 560 MB, the largest package the 32-bit stub was measured to
    install on 32-bit Windows, build and check warn for the 32-bit stub and
    not for the 64-bit one, with the figures for 64-bit Windows too. (Sparse
    files: nothing is written to disk.)"""

    def test_the_warning_starts_above_560_mb_for_the_32_bit_stub(self):
        cases = ((559 * 10**6, None), (561 * 10**6, 'the package is 561 MB'))
        for size, text in cases:
            folder = self.folder('src-%d' % size)
            with open(os.path.join(folder, 'big.bin'), 'wb') as big:
                big.truncate(size)
            for stub, bits in ((self.stub32, 32), (self.stub64, 64)):
                with self.subTest(size=size, stub=bits):
                    result = self.pack('check', '--launch', '', '--stub', stub, folder)
                    self.assertSucceeds(result)
                    warnings = [line for line in result.err_lines() if '32-bit stub' in line]
                    if text is None or bits == 64:
                        self.assertEqual(warnings, [], result)
                    else:
                        self.assertEqual(len(warnings), 1, result)
                        self.assertIn('%s: %s' % (folder, text), warnings[0])
                        # The measured figures, each with the Windows it holds for.
                        self.assertIn('may stop with "Not enough memory"; it installs up to 560 MB on 32-bit '
                                      'Windows, and on 64-bit Windows up to 2000 MB of a package that compresses '
                                      'well and 1060 MB of one that does not', warnings[0])
                        self.assertTrue(warnings[0].endswith('(--arch x86_64)'), warnings[0])
                        # The suggestion works as typed, with the installed stubs.
                        followed = self.pack('check', '--launch', '', '--arch', 'x86_64', folder)
                        self.assertSucceeds(followed)
                        self.assertNotIn('32-bit stub', followed.err)


if __name__ == '__main__':
    unittest.main()
