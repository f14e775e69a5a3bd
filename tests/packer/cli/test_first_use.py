"""What a first user meets: the progress line (bytes done, rate, time left,
cleared at the end) and a summary in lines of 40 columns with sizes in
human units; -1 to -9 as gzip takes them; hints that say what is wrong (a
tab in a name, names that look the same spelt out, warnings beside errors,
verify --codepage against the manifest); the usage and help within 80
columns."""
import os
import random
import re
import unittest

import packertest
from packertest import PackerTestCase, numbers, read, run_on_terminal, write


def slow_text(megabytes):
    """Text that the strongest level compresses at a few MB/s on one thread
    (words in no order, seeded): a rate is known before the end."""
    words = random.Random(3)
    vocabulary = ['alpha', 'beta', 'gamma', 'delta', 'install', 'file', 'stream', 'window', 'packer', 'folder']
    lines = []
    size = 0
    while size < megabytes * 10**6:
        line = ' '.join(words.choice(vocabulary) for _ in range(12)) + '\n'
        lines.append(line)
        size += len(line)
    return ''.join(lines)


def screen_lines(shown):
    """The lines a terminal shows at the end of `shown`: a carriage return
    goes back to the line's start, and what comes after is written over it."""
    lines, line, column = [], [], 0
    for char in shown:
        if char == '\n':
            lines.append(''.join(line).rstrip())
            line, column = [], 0
        elif char == '\r':
            column = 0
        else:
            if column < len(line):
                line[column] = char
            else:
                line.append(char)
            column += 1
    if line:
        lines.append(''.join(line).rstrip())
    return lines


class ProgressTest(PackerTestCase):
    def test_the_line_shows_bytes_rate_and_time_left_then_goes(self):
        # Compressed on one thread: seconds, so that a rate is known.
        src = self.folder('src', {'log.txt': slow_text(5)})
        output = self.path('tty.exe')
        result, shown = run_on_terminal([packertest.OPTIONS.pack, 'build', '-o', output, '--launch', '',
                                         '--stub', self.stub32, '--threads', '1', src], columns=80,
                                        streams=('stdout', 'stderr'))
        self.assertSucceeds(result)
        drawn = [piece.rstrip() for piece in re.split('[\r\n]', shown) if piece.startswith('packing')]
        self.assertTrue(any(re.search(r'\] +\d+%  [0-9.]+ [kM]B/5\.00 MB  [0-9.]+ [kM]B/s  0:\d\d left$', line)
                            for line in drawn), drawn)
        bars = {len(re.match(r'packing \[([# ]*)\]', line).group(1)) for line in drawn}
        self.assertEqual(len(bars), 1, 'the bar keeps its width: %s' % drawn)
        self.assertRegex(drawn[-1], r'^packing \[#+\] 100%  5.00 MB/5.00 MB', drawn)
        self.assertLessEqual(max(len(line) for line in drawn), 79)
        # The bar's line is cleared: the summary is written over an empty one.
        summary = screen_lines(shown)
        self.assertEqual(summary[:2], [output + ':', '  1 file, package 5.00 MB'], summary)
        self.assertRegex(summary[2], r'^  payload [0-9.]+ [kM]B, installer [0-9.]+ [kM]B$')
        self.assertEqual(len(summary), 3, summary)
        self.assertLessEqual(max(len(line) for line in summary[1:]), 40, summary)

    def test_a_narrow_terminal_keeps_what_matters(self):
        """The bar goes first, then the rate and the bytes; the percentage stays."""
        for columns, kept in ((48, r'^packing +\d+%  \S+ MB/3.00 MB  \d:\d\d left$'),
                              (30, r'^packing +\d+%  \d:\d\d left$'), (14, r'^packing +\d+%$'), (8, r'^ *\d+%$')):
            line = self.line(columns)
            with self.subTest(columns=columns):
                self.assertLessEqual(len(line), columns - 1, line)
                self.assertRegex(line, kept)

    def line(self, columns):
        src = self.folder('src-%d' % columns, {'log.txt': slow_text(3)})
        _, shown = run_on_terminal([packertest.OPTIONS.pack, 'build', '-o', self.path('n%d.exe' % columns),
                                    '--launch', '', '--stub', self.stub32, '--threads', '1', src], columns=columns)
        return [piece.rstrip() for piece in re.split('[\r\n]', shown) if '%' in piece][-1]


class LevelTest(PackerTestCase):
    def test_minus_one_to_minus_nine_are_levels(self):
        src = self.folder('src', {'log.txt': numbers(1, 100000)})
        for level in range(1, 10):
            with self.subTest(level=level):
                short, long = self.path('short-%d.z' % level), self.path('long-%d.z' % level)
                self.assertSucceeds(self.pack('payload', '-%d' % level, '-o', short, '--launch', '', src))
                self.assertSucceeds(self.pack('payload', '--level', str(level), '-o', long, '--launch', '', src))
                self.assertSameBytes(short, long, '-%d is --level %d' % (level, level))
        self.assertNotEqual(read(self.path('short-1.z')), read(self.path('short-9.z')))
        for refused in ('-0', '-10'):
            with self.subTest(refused=refused):
                self.assertOneLineError(self.pack('payload', refused, '-o', self.path('x.z'), '--launch', '', src),
                                        2, 'unknown option')
        self.assertOneLineError(self.pack('list', '-9', self.path('short-9.z')), 2, 'list: unknown option -9')


class HintTest(PackerTestCase):
    def test_a_control_character_is_named_as_one(self):
        src = self.folder('src', {'a\tb.txt': 'tab', 'c\x1bd.txt': 'escape', 'caf\u00e9.txt': 'accent'})
        result = self.pack('check', '--launch', '', '--stub', self.stub32, src)
        self.assertFails(result, 1, '%s/a\\x09b.txt: the name holds a control character (a tab, U+0009), which '
                                    'Windows does not allow in a file name' % src,
                         '%s/c\\x1Bd.txt: the name holds a control character (U+001B)' % src,
                         '%s/caf\u00e9.txt: the name has characters outside printable ASCII (name a code page with '
                         '--codepage)' % src)
        self.assertEqual(result.err.count('--codepage'), 1, 'only the accent is told to name a code page')

    def test_names_that_look_the_same_are_spelt_out_beside_the_errors(self):
        nfc, nfd = 'caf\u00e9.txt', 'cafe\u0301.txt'
        src = self.folder('src', {nfc: 'one', nfd: 'two', 'empty.txt': ''})
        result = self.pack('check', '--codepage', 'utf-8', '--launch', '', '--stub', self.stub32, src)
        self.assertFails(result, 1, '%s/empty.txt: is empty' % src,
                         'warning: %s/%s: is the same name as %s/%s after Unicode normalisation (NFC and NFD): '
                         '"caf\\u00E9.txt" against "cafe\\u0301.txt"; Windows keeps both files, but their names look '
                         'the same' % (src, nfc, src, nfd))

    def test_verify_codepage_is_compared_with_the_manifest(self):
        src = self.folder('src', {'\u4e2d.txt': 'utf-8'})
        setup = self.path('utf8.exe')
        self.assertSucceeds(self.build(setup, src, '--codepage', 'utf-8'))
        self.assertSucceeds(self.pack('verify', setup))
        self.assertSucceeds(self.pack('verify', '--codepage', 'utf-8', setup))
        self.assertOneLineError(self.pack('verify', '--codepage', '1252', setup), 1,
                                '%s: --codepage 1252 reads the names in code page 1252, but the manifest declares '
                                'UTF-8 as the active code page: the installer writes them as UTF-8' % setup)
        latin = self.path('latin.exe')
        self.assertSucceeds(self.build(latin, self.folder('latin', {'caf\u00e9.txt': 'x'}), '--codepage', '1252'))
        self.assertOneLineError(self.pack('verify', '--codepage', 'utf-8', latin), 1,
                                '%s: --codepage utf-8 reads the names as UTF-8, but the manifest does not declare '
                                "UTF-8 as the active code page: the installer writes them in the machine's ANSI "
                                'code page' % latin)

    def test_usage_and_help_fit_80_columns(self):
        overview = self.pack('--help')
        self.assertSucceeds(overview)
        self.assertEqual(overview.out.splitlines()[:3], ['Usage: quendra-pack COMMAND [OPTIONS] ARGUMENTS',
                                                         '       quendra-pack [COMMAND] --help',
                                                         '       quendra-pack --version'])
        for command in ('', 'build', 'payload', 'check', 'list', 'verify', 'extract', 'smoke'):
            with self.subTest(command=command or 'overview'):
                text = self.pack(command, '--help').out if command else overview.out
                wide = [line for line in text.splitlines() if len(line) > 79]
                self.assertEqual(wide, [], 'every line fits 80 columns')


if __name__ == '__main__':
    unittest.main()
