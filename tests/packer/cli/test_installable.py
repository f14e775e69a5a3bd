"""Nothing is built that can never install: a name too long for MAX_PATH
after the shortest temporary folder a Windows user has, an output inside the
source folder, a file that changes while it is read. Each is refused with a
line naming it, by build and check (and verify, for the names), and nothing
is written."""
import ctypes
import os
import select
import subprocess
import time
import unittest

import craft
import packertest
from packertest import PackerTestCase, read, tree, write

# C:\Users\A\AppData\Local\Temp\Quendra\ (38) + name + NUL <= 260 (MAX_PATH);
# with a user name of 20 letters the folder is 57.
LONGEST_NAME = 221
LONGEST_FOR_LONG_FOLDERS = 202


class LongNameTest(PackerTestCase):
    def test_build_and_check_refuse_a_name_no_machine_can_install(self):
        fits, too_long = 'f' * LONGEST_NAME, 'n' * (LONGEST_NAME + 1)
        src = self.folder('src', {fits: 'fits', too_long: 'too long', 'short.txt': 'short'})
        for command in ('check', 'build'):
            with self.subTest(command=command):
                output = self.path('setup.exe')
                result = self.pack(command, '-o', output, '--launch', '', '--stub', self.stub32, src)
                self.assertFails(result, 1, '%s: the name is 222 characters: even after the shortest temporary '
                                            'folder a Windows user has, C:\\Users\\A\\AppData\\Local\\Temp\\Quendra\\ '
                                            '(38 characters), its path passes Windows\' limit of 260 (MAX_PATH), so '
                                            'no machine can install it; names may have up to 221'
                                 % os.path.join(src, too_long))
                self.assertFalse(os.path.exists(output))
                problems = [line for line in result.err_lines() if 'warning' not in line]
                self.assertEqual(len(problems), 1, result)
                self.assertIn('warning: %s: the name is 221 characters: where the temporary folder is long'
                              % os.path.join(src, fits), result.err, 'the warning comes beside the error')

    def test_names_are_counted_as_windows_counts_them(self):
        """In UTF-16 code units: a two-byte character is one, an emoji two."""
        cases = [
            ('\u00e9' * 120, 0, None),                          # 240 bytes, 120 characters
            ('a' * 219 + '\U0001F600', 0, None),                # 223 bytes, 221 characters
            ('a' * 220 + '\U0001F600', 1, 'the name is 222 characters'),
        ]
        for name, status, text in cases:
            with self.subTest(name=name[-3:], length=len(name.encode())):
                src = self.folder('src-%d' % len(name.encode()), {name: 'x'})
                result = self.pack('check', '--codepage', 'utf-8', '--launch', '', '--stub', self.stub32, src)
                if status:
                    self.assertFails(result, status, text)
                else:
                    self.assertSucceeds(result)

    def test_verify_refuses_an_installer_with_such_a_name(self):
        for length, refused in ((LONGEST_NAME, False), (LONGEST_NAME + 1, True)):
            with self.subTest(length=length):
                payload = write(self.path('long-%d.z' % length), craft.payload([(b'v' * length, b'data')]))
                result = self.pack('verify', payload)
                if refused:
                    self.assertFails(result, 1, "entry 0 ('%s'): the name is 222 characters: even after the "
                                                'shortest temporary folder' % ('v' * length))
                else:
                    self.assertSucceeds(result)


class OutputInsideTheFolderTest(PackerTestCase):
    def test_an_output_inside_the_source_folder_is_refused(self):
        src = self.folder('src', {'setup.exe': 'the program to launch', 'data.txt': 'data'})
        outside = self.folder('outside')
        os.symlink(os.path.join(src, 'setup.exe'), os.path.join(outside, 'into-src.exe'))
        before = tree(src)
        cases = [
            ('the file it would replace', os.path.join(src, 'setup.exe'), None,
             os.path.join(src, 'setup.exe') + ': lies inside the source folder ' + src),
            ('a new file', os.path.join(src, 'setup-2.exe'), None, 'lies inside the source folder'),
            ('relative, from inside', './setup.exe', src, './setup.exe: lies inside the source folder .'),
            ('a link outside to a file inside', os.path.join(outside, 'into-src.exe'), None,
             os.path.join(outside, 'into-src.exe') + ': is a link to %s, which lies inside the source folder'
             % os.path.join(src, 'setup.exe')),
        ]
        for name, output, cwd, text in cases:
            folder = '.' if cwd else src
            for command in ('build', 'check'):
                with self.subTest(case=name, command=command):
                    result = self.pack(command, '-o', output, '--launch', 'setup.exe', '--stub', self.stub32, folder,
                                       cwd=cwd)
                    self.assertOneLineError(result, 1, text)
                    self.assertEqual(tree(src), before, 'the source folder is as it was')
        self.assertEqual(os.readlink(os.path.join(outside, 'into-src.exe')), os.path.join(src, 'setup.exe'))


IN_ACCESS = 0x1


class FirstRead:
    """Tells when `path` is first read (inotify's IN_ACCESS, which a read
    gives whatever O_NOATIME says)."""

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(path), IN_ACCESS) < 0:
            raise OSError(ctypes.get_errno(), 'inotify')

    def wait(self, timeout):
        try:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            return bool(ready)
        finally:
            os.close(self.fd)


def rewrite_in_place(path):
    """Other bytes, the same size: only the write time tells."""
    with open(path, 'r+b') as f:
        f.write(b'CHANGED')


def grow(path):
    with open(path, 'ab') as f:
        f.write(b'more')


def set_back(path):
    """The same bytes, an older write time."""
    os.utime(path, ns=(time.time_ns(), 10**18))


class ChangedWhileReadTest(PackerTestCase):
    """A real change by another process while the packer reads the file,
    made the moment its first read comes: the compression on one thread
    takes seconds, a check's read of a sparse 1.5 GiB file a second or so."""

    def packer_meets(self, change, command, big, size):
        src = self.folder('src-%s-%s' % (command, change.__name__), {'small.txt': 'small'})
        path = os.path.join(src, big)
        if size is None:
            # Compressible text, so that the one thread compresses slowly.
            write(path, ''.join('%d a line of a log file that packs well\n' % n for n in range(200000)))
        else:
            with open(path, 'wb') as sparse:
                sparse.truncate(size)
        output = self.path('setup-%s-%s.exe' % (command, change.__name__))
        first_read = FirstRead(path)
        words = ['build', '--threads', '1'] if command == 'build' else ['check']
        process = subprocess.Popen([packertest.OPTIONS.pack] + words + ['-o', output, '--launch', '', '--stub',
                                                                        self.stub32, src],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertTrue(first_read.wait(120), 'the packer read the file')
        change(path)
        out, err = process.communicate(timeout=300)
        return process.returncode, err.decode(), path, output

    def test_a_file_that_changes_while_it_is_read_is_refused(self):
        cases = [('build', 'big.log', None), ('check', 'sparse.bin', 3 << 29)]
        for command, big, size in cases:
            for change, what in ((rewrite_in_place, 'its write time moved'), (set_back, 'its write time moved'),
                                 (grow, 'bytes, then')):
                with self.subTest(command=command, change=change.__name__):
                    status, err, path, output = self.packer_meets(change, command, big, size)
                    self.assertEqual(status, 1, err)
                    self.assertIn('%s: changed while it was read (' % path, err)
                    self.assertIn(what, err)
                    self.assertIn('pack again once nothing writes to it', err)
                    self.assertFalse(os.path.exists(output), 'nothing is written')


if __name__ == '__main__':
    unittest.main()
