"""extract never writes through a symbolic link: without --overwrite a
link of an entry's name is refused like any file that exists; with it the
link itself is replaced by the entry's file. A folder, device node, FIFO or
socket of an entry's name is refused even with --overwrite. What the links
point to, outside the folder, stays as it was."""
import os
import unittest

from packertest import SPECIAL_KINDS, PackerTestCase, tree, write

ENTRIES = {'a.txt': 'entry a\n' * 50, 'b.txt': 'entry b\n' * 70, 'c.txt': 'entry c\n' * 90}


class ExtractLinksTest(PackerTestCase):
    def setUp(self):
        super().setUp()
        src = self.folder('src', ENTRIES)
        self.setup = self.path('setup.exe')
        self.assertSucceeds(self.build(self.setup, src))
        self.outside = self.folder('outside', {'secret.txt': 'what the user had'})
        self.outside_folder = self.folder('outside-folder')
        self.into = self.folder('into')
        # a.txt points at a file outside, b.txt at a folder outside, c.txt at nothing.
        os.symlink(os.path.join(self.outside, 'secret.txt'), os.path.join(self.into, 'a.txt'))
        os.symlink(self.outside_folder, os.path.join(self.into, 'b.txt'))
        os.symlink(os.path.join(self.outside, 'none.txt'), os.path.join(self.into, 'c.txt'))
        self.before = (tree(self.outside), tree(self.outside_folder))

    def extract(self, *options):
        return self.pack('extract', *options, '-C', self.into, self.setup, timeout=60)

    def assertOutsideUnchanged(self):
        self.assertEqual((tree(self.outside), tree(self.outside_folder)), self.before,
                         'what the links point to is unchanged')

    def test_without_overwrite_a_link_is_refused_like_a_file(self):
        links = tree(self.into)
        result = self.extract()
        self.assertFails(result, 1, *['%s: exists; give --overwrite' % os.path.join(self.into, name)
                                      for name in ENTRIES], lines=3)
        self.assertEqual(tree(self.into), links, 'the links stay')
        self.assertOutsideUnchanged()

    def test_overwrite_replaces_each_link_itself(self):
        self.assertSucceeds(self.extract('--overwrite'))
        self.assertEqual(tree(self.into), {name: ('file', data.encode()) for name, data in ENTRIES.items()},
                         'each link is now the regular file of its entry')
        self.assertOutsideUnchanged()

    def test_a_folder_or_special_file_of_an_entry_name_is_never_replaced(self):
        for name in ENTRIES:
            os.remove(os.path.join(self.into, name))
        write(os.path.join(self.into, 'a.txt'), 'what the user had in the folder')
        for kind in ('folder',) + SPECIAL_KINDS:
            with self.subTest(kind=kind):
                path = os.path.join(self.into, 'b.txt')
                if kind == 'folder':
                    os.mkdir(path)
                else:
                    self.special_file(kind, path)
                before = tree(self.into)
                result = self.extract('--overwrite')
                self.assertOneLineError(result, 1, '%s: is a ' % path)
                self.assertIn('even with --overwrite', result.err)
                self.assertEqual(tree(self.into), before, 'nothing is written, not even the other entries')
                os.rmdir(path) if kind == 'folder' else os.remove(path)


if __name__ == '__main__':
    unittest.main()
