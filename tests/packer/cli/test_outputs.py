"""Where build and payload write: a regular file is replaced; a symbolic
link is kept and the file it finally points to replaced; a device node, a
FIFO, a socket, a link to one of them or to nothing is refused with one line
and nothing is made; -o - refuses a terminal."""
import os
import unittest

import packertest
from packertest import SPECIAL_KINDS, PackerTestCase, read, run_on_terminal, tree, write


class OutputTestCase(PackerTestCase):
    def setUp(self):
        super().setUp()
        self.src = self.folder('src', {'setup.exe': 'run me', 'readme.txt': 'read me\n' * 100})
        self.out = self.folder('out')

    def write_to(self, command, output, *more):
        if command == 'payload':
            return self.pack('payload', '-o', output, '--launch', '', *more, self.src, timeout=60)
        return self.build(output, self.src, *more, timeout=60)

    def reference(self, command):
        """What `command` writes for the source folder."""
        made = self.path('reference-' + command)
        self.assertSucceeds(self.write_to(command, made))
        return read(made)


class LongNameTest(OutputTestCase):
    """Outputs of names up to the file system's 255 bytes, and entries of the
    longest name an installer can write (221: test_installable), whose
    temporary files' names would be longer than that if they were made from
    them."""

    def test_the_longest_names_are_written_and_extracted(self):
        for length in (245, 255):
            with self.subTest(length=length):
                output = os.path.join(self.out, 'n' * (length - 4) + '.exe')
                self.assertSucceeds(self.write_to('build', output))
                self.assertSucceeds(self.write_to('build', output), 'and replaced')
                name = 'e' * 217 + '.exe'
                src = self.folder('long%d' % length, {name: 'long name'})
                setup = self.path('setup%d.exe' % length)
                self.assertSucceeds(self.build(setup, src))
                folder = self.path('extracted%d' % length)
                self.assertSucceeds(self.pack('extract', '-C', folder, setup))
                self.assertSucceeds(self.pack('extract', '--overwrite', '-C', folder, setup), 'and replaced')
                self.assertEqual(tree(folder), {name: ('file', b'long name')})


class SpecialOutputTest(OutputTestCase):
    def test_a_device_fifo_or_socket_is_refused_and_kept(self):
        for command in ('build', 'payload', 'check'):
            for kind in SPECIAL_KINDS:
                with self.subTest(command=command, kind=kind):
                    target = self.special_file(kind, os.path.join(self.out, '%s-%s' % (command, kind)))
                    before = tree(self.out)
                    if command == 'check':
                        result = self.pack('check', '-o', target, '--stub', self.stub32, self.src, timeout=60)
                    else:
                        result = self.write_to(command, target)
                    self.assertOneLineError(result, 1, target + ': is a ')
                    self.assertIn('-o - and redirect', result.err, 'the refusal says how to write to a device')
                    self.assertEqual(tree(self.out), before, 'nothing is made or replaced')

    def test_links_to_a_special_file_or_to_nothing_are_refused(self):
        fifo = self.special_file('fifo', os.path.join(self.out, 'fifo'))
        cases = [('to-fifo', fifo, '%s: is a symbolic link to %s, a FIFO' % (os.path.join(self.out, 'to-fifo'), fifo)),
                 ('dangling', 'missing.exe', '%s: is a symbolic link to missing.exe, which does not exist'
                  % os.path.join(self.out, 'dangling')),
                 ('to-folder', self.work, 'is a symbolic link to %s, a folder; name the file to write' % self.work)]
        for name, target, text in cases:
            os.symlink(target, os.path.join(self.out, name))
        before = tree(self.out)
        for command in ('build', 'payload'):
            for name, target, text in cases:
                with self.subTest(command=command, link=name):
                    self.assertOneLineError(self.write_to(command, os.path.join(self.out, name)), 1, text)
                    self.assertEqual(tree(self.out), before, 'nothing is made; the links stay')

    def test_a_device_is_written_through_standard_output(self):
        device = self.special_file('device', self.path('null'))
        with open(device, 'wb') as out:
            result = self.build('-', self.src, stdout=out)
        self.assertSucceeds(result, 'build -o - with standard output on a device')


class LinkOutputTest(OutputTestCase):
    def test_the_link_is_kept_and_the_file_it_points_to_replaced(self):
        elsewhere = self.folder('elsewhere')
        for command in ('build', 'payload'):
            with self.subTest(command=command):
                wanted = self.reference(command)
                target = write(os.path.join(elsewhere, command + '.old'), 'the previous output')
                os.symlink(os.path.relpath(target, self.out), os.path.join(self.out, command + '-first'))
                os.symlink(command + '-first', os.path.join(self.out, command + '-second'))
                link = os.path.join(self.out, command + '-second')
                self.assertSucceeds(self.write_to(command, link))
                self.assertEqual(os.readlink(link), command + '-first', 'the link is kept')
                self.assertTrue(read(target) == wanted, 'the file the links end at holds the output')
        self.assertEqual(sorted(os.listdir(elsewhere)), ['build.old', 'payload.old'], 'no temporary file is left')
        self.assertEqual(sorted(os.listdir(self.out)), ['build-first', 'build-second', 'payload-first',
                                                        'payload-second'])

    def test_help_tells_how_outputs_are_written(self):
        text = ' '.join(self.pack('build', '--help').out.split())
        self.assertIn('A symbolic link is kept and the file it points to is replaced', text)
        self.assertIn('a device, FIFO or socket is refused', text)


class TerminalOutputTest(OutputTestCase):
    def test_standard_output_on_a_terminal_is_refused(self):
        for command in ('build', 'payload'):
            with self.subTest(command=command):
                stub = () if command == 'payload' else ('--stub', self.stub32)
                result, shown = run_on_terminal([packertest.OPTIONS.pack, command, '-o', '-', '--launch', '', *stub,
                                                 self.src], streams=('stdout',))
                self.assertOneLineError(result, 1, 'standard output is a terminal')
                self.assertEqual(shown, '', 'nothing is written to the terminal')
                self.assertEqual(os.listdir(self.out), [])


if __name__ == '__main__':
    unittest.main()
