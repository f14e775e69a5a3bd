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


if __name__ == '__main__':
    unittest.main()
