"""Symbolic links in the source folder: build and check refuse each, one
line naming the link and where it points, with the folder's other problems;
--dereference packs what a link to a regular file points to, its bytes and
times; a link to nothing or to a folder stays refused."""
import os
import unittest

from packertest import PackerTestCase, numbers, read


class SourceLinksTest(PackerTestCase):
    def setUp(self):
        super().setUp()
        self.outside = self.folder('outside', {'target.bin': os.urandom(5000)})
        self.target = os.path.join(self.outside, 'target.bin')
        self.set_times(self.target, access='2012-03-04 05:06:07', write_time='2013-04-05 06:07:08.1234567')
        self.src = self.folder('src', {'setup.exe': 'run me', 'numbers.txt': numbers(1, 100)})

    def link(self, name, target):
        path = os.path.join(self.src, name)
        os.symlink(target, path)
        return path

    def refusals(self):
        """A link to nothing and one to a folder, with their lines."""
        dangling = self.link('dangling.txt', 'gone.txt')
        to_folder = self.link('folder-link', self.outside)
        return ['%s: is a symbolic link to gone.txt, which does not exist' % dangling,
                '%s: is a symbolic link to %s, a folder; the package holds files only' % (to_folder, self.outside)]

    def test_build_and_check_refuse_every_link_at_once(self):
        to_file = self.link('data.bin', self.target)
        empty = os.path.join(self.src, 'empty.txt')
        open(empty, 'w').close()
        lines = self.refusals() + ['%s: is a symbolic link to %s; give --dereference' % (to_file, self.target),
                                   '%s: is empty' % empty]
        output = self.path('setup.exe')
        for args in (('build', '-o', output, '--launch', '', '--stub', self.stub32),
                     ('check', '--stub', self.stub32)):
            with self.subTest(command=args[0]):
                self.assertFails(self.pack(*args, self.src), 1, *lines, lines=4)
        self.assertFalse(os.path.exists(output), 'nothing is written')

    def test_dereference_packs_the_file_a_link_points_to(self):
        self.link('data.bin', self.target)
        output = self.path('setup.exe')
        self.assertSucceeds(self.build(output, self.src, '--dereference'))
        listing = self.listing(output)
        self.assertRegex(listing, r'(?m)^ +5000 .*  2012-03-04 05:06:07  2013-04-05 06:07:08  data.bin$',
                         "the link's name with the target's size and times")
        unpacked = self.path('unpacked')
        self.assertSucceeds(self.pack('extract', '-C', unpacked, output))
        self.assertFalse(os.path.islink(os.path.join(unpacked, 'data.bin')))
        self.assertEqual(os.stat(os.path.join(unpacked, 'data.bin')).st_mtime_ns // 100,
                         os.stat(self.target).st_mtime_ns // 100)
        self.assertEqual(read(os.path.join(unpacked, 'data.bin')), read(self.target))

    def test_dereference_still_refuses_links_to_nothing_and_to_folders(self):
        lines = self.refusals()
        for command in ('build', 'check'):
            with self.subTest(command=command):
                output = ('-o', self.path('setup.exe'), '--launch', '') if command == 'build' else ()
                result = self.pack(command, *output, '--stub', self.stub32, '--dereference', self.src)
                self.assertFails(result, 1, *lines, lines=2)

    def test_a_loop_of_links_is_told_as_one(self):
        first = self.link('first.txt', 'second.txt')
        second = self.link('second.txt', 'first.txt')
        lines = ['%s: is a symbolic link to second.txt, whose chain of links goes round in a loop' % first,
                 '%s: is a symbolic link to first.txt, whose chain of links goes round in a loop' % second]
        for dereference in ((), ('--dereference',)):
            with self.subTest(options=dereference):
                self.assertFails(self.pack('check', '--stub', self.stub32, *dereference, self.src), 1, *lines, lines=2)

    def test_help_tells_of_dereference(self):
        for command in ('build', 'payload', 'check'):
            self.assertIn('--dereference', self.pack(command, '--help').out)


if __name__ == '__main__':
    unittest.main()
