"""list, verify and extract on hostile files: a payload that declares
millions of entries, a package of a million entries with a letter-case
clash between its first and its last, resource trees too wide or too deep.
Each command gives its answer, a few problems and its JSON object, exit
status 1, within an address space of 128 MB (not for a packer built with the
address sanitizer, which reserves its shadow memory up front). And a build
that runs out of memory says so, in its JSON object too."""
import json
import os
import unittest

import craft
from packertest import PackerTestCase, write

READING_ADDRESS_SPACE = 128 << 20
MANY = 1100000  # two passes of the letter-case check


class HostileFileTest(PackerTestCase):
    @classmethod
    def setUpClass(cls):
        maker = cls.class_maker()
        cls.files = {
            'declared': (write(maker.path('declared.z'), craft.declared_count_payload(14000000, 2000000)),
                         'the entry table of 14000000 entries runs past the end of the package'),
            'wide': (write(maker.path('wide.exe'), craft.pe_with_resources(craft.wide_resource_section(2, 65535, 16))),
                     'the resource directory holds more than 16384 entries'),
            'long names': (write(maker.path('named.exe'), craft.pe_with_resources(craft.wide_resource_section(1, 4, 2000))),
                           'a resource name is 2000 characters long, more than 256'),
            'deep': (write(maker.path('deep.exe'), craft.pe_with_resources(craft.deep_resource_section(64))),
                     'the resource directory is nested deeper than three levels'),
            'clash': (write(maker.path('clash.z'), craft.many_entries_payload(MANY, clash=True)),
                      "entry %d ('F0000000'): the name differs only in letter case from entry 0" % (MANY - 1)),
        }
        cls.sound = write(maker.path('sound.z'), craft.many_entries_payload(MANY))

    def limited(self, *args):
        return self.pack(*args, address_space=None if self.sanitized() else READING_ADDRESS_SPACE)

    def test_every_command_answers(self):
        for name, (path, expected) in self.files.items():
            for command in ('list', 'verify', 'extract'):
                with self.subTest(file=name, command=command):
                    folder = self.path('out')
                    args = ['-C', folder] if command == 'extract' else []
                    result = self.limited(command, '--json', *args, path)
                    self.assertFails(result, 1, expected)
                    lines = result.out.splitlines()
                    self.assertEqual(len(lines), 1, 'one JSON object%s' % result)
                    report = json.loads(lines[0])
                    self.assertEqual((report['command'], report['ok']), (command, False))
                    self.assertTrue(any(expected in p['text'] for p in report['problems']), report['problems'])
                    self.assertLessEqual(len(result.err_lines()), 3, result)
                    self.assertFalse(os.path.exists(folder), 'extract leaves nothing')

    def test_a_million_entries_verify(self):
        result = self.limited('verify', self.sound)
        self.assertSucceeds(result)
        self.assertIn('%d files' % MANY, result.out)


class OutOfMemoryTest(PackerTestCase):
    """The packer built without the sanitizers, which end a program whose
    allocation fails instead of letting it answer."""

    def test_a_build_that_runs_out_of_memory_says_so(self):
        self.assertFalse(self.sanitized(), 'run against the packer without sanitizers')
        src = self.folder('src')
        with open(os.path.join(src, 'large.bin'), 'wb') as large:
            large.truncate(3 << 30)  # sparse: a package larger than the memory allowed
        output = self.path('large.exe')
        for json_wanted in (True, False):
            with self.subTest(json=json_wanted):
                result = self.build(output, src, *(['--json'] if json_wanted else []), address_space=1 << 30)
                self.assertFails(result, 1, 'out of memory')
                if json_wanted:
                    report = json.loads(result.out)
                    self.assertEqual((report['ok'], [p['text'][:13] for p in report['problems']]),
                                     (False, ['out of memory']))
                self.assertFalse(os.path.exists(output))
                self.assertEqual(os.listdir(self.work), ['src'], 'no temporary file left')


if __name__ == '__main__':
    unittest.main()
