"""quendra-pack as users run it: round trips through build, list, verify
and extract; byte-identical rebuilds; resources read back by wrestool and
objdump; refusals; signatures; the default stub; the progress bar."""
import json
import os
import re
import shutil
import unittest

import packertest
from packertest import IDS, PackerTestCase, Signer, numbers, read, run, run_on_terminal, write

PAYLOAD_RESOURCE = "--type='%s' --name=%d --language=%d" % (
    IDS['QUENDRA_PAYLOAD_TYPE'], IDS['QUENDRA_PAYLOAD_ID'], IDS['QUENDRA_PAYLOAD_LANGUAGE'])


def make_source(test, name='src'):
    """Four files, one of them the stub itself, with set times."""
    src = test.folder(name, {'payload.bin': os.urandom(400000), 'Numbers.txt': numbers(1, 50000),
                             'Setup.exe': 'launch me\r\n', 'tool.dll': read(test.stub32)})
    test.set_times(os.path.join(src, 'payload.bin'), access='2018-01-02 03:04:05.5',
                   write_time='2019-07-08 09:10:11.1234567')
    test.set_times(os.path.join(src, 'Numbers.txt'), access='2001-02-03 04:05:06', write_time='2001-02-03 04:05:06')
    return src


def wrestool(test, *args):
    """wrestool's output; it must succeed and print something."""
    test.require_tools('wrestool')
    result = run(['wrestool'] + list(args))
    test.assertEqual(result.status, 0, 'wrestool fails%s' % result)
    test.assertTrue(result.stdout, 'wrestool prints nothing%s' % result)
    return result.stdout


def resource_list(test, image):
    """wrestool -l without the offsets, sorted."""
    lines = wrestool(test, '-l', image).decode().splitlines()
    return sorted(re.sub(r'\[offset=[^] ]*', '[', re.sub(r' offset=[^] ]*', '', line)) for line in lines)


class HelpAndUsageTest(PackerTestCase):
    def test_help_names_the_commands(self):
        result = self.pack('--help')
        self.assertSucceeds(result)
        for word in ('build', 'payload', 'check', 'list', 'verify', 'extract', 'ascending byte order'):
            self.assertIn(word, result.out)
        result = self.pack('build', '--help')
        for word in ('--stub', '--codepage', '--launch'):
            self.assertIn(word, result.out)

    def test_usage_errors_are_one_line_with_status_2(self):
        for args, text in [((), 'no command given'), (('frobnicate',), "unknown command 'frobnicate'"),
                           (('build', '--launch', 'x', self.work), 'build needs -o FILE'),
                           (('build', '-o', self.path('x.exe'), self.work), 'needs --launch NAME'),
                           (('help', 'nosuch'), "help: no command 'nosuch'")]:
            with self.subTest(args=args):
                self.assertOneLineError(self.pack(*args), 2, text)


class RoundTripTest(PackerTestCase):
    """One installer, made before anything but the packer reads the sources
    (a read may move a file's last-access time)."""

    @classmethod
    def setUpClass(cls):
        maker = cls.class_maker()
        cls.src = make_source(maker)
        cls.times = {name: (os.stat(os.path.join(cls.src, name)).st_atime_ns // 100,
                            os.stat(os.path.join(cls.src, name)).st_mtime_ns // 100) for name in os.listdir(cls.src)}
        cls.total_size = sum(os.path.getsize(os.path.join(cls.src, name)) for name in os.listdir(cls.src))
        cls.setup = os.path.join(cls.shared, 'setup.exe')
        cls.built = maker.build(cls.setup, cls.src, launch='setup.EXE')
        cls.rebuilt = maker.build(os.path.join(cls.shared, 'again.exe'), cls.src, launch='setup.EXE')
        cls.payloads = [maker.pack('payload', '-o', os.path.join(cls.shared, name), '--launch', 'setup.EXE', cls.src)
                        for name in ('payload.z', 'payload2.z')]
        cls.sources = {name: read(os.path.join(cls.src, name)) for name in os.listdir(cls.src)}

    def test_build_is_silent_and_the_installer_verifies(self):
        self.assertSucceeds(self.built, 'build')
        self.assertEqual(self.built.err, '', 'a build that warns of nothing is silent on stderr%s' % self.built)
        self.assertSucceeds(self.pack('verify', self.setup), 'verify accepts the installer')

    def test_list_shows_names_times_order_and_totals(self):
        listing = self.listing(self.setup)
        self.assertIn('launch: Setup.exe\n', listing, 'the launch name as the entry spells it')
        self.assertRegex(listing, r'(?m)^ +400000 .*2018-01-02 03:04:05  2019-07-08 09:10:11  payload.bin$')
        self.assertRegex(listing, r'(?m)^4 files, %d bytes; package' % self.total_size)
        self.assertEqual(self.entry_names(listing), ['Numbers.txt', 'Setup.exe', 'payload.bin', 'tool.dll'],
                         'entries in ascending byte order')

    def test_extract_gives_every_byte_and_time_back(self):
        unpacked = self.path('unpacked')
        self.assertSucceeds(self.pack('extract', '-C', unpacked, self.setup))
        self.assertEqual(sorted(os.listdir(unpacked)), sorted(self.sources))
        for name, data in self.sources.items():
            path = os.path.join(unpacked, name)
            self.assertEqual((os.stat(path).st_atime_ns // 100, os.stat(path).st_mtime_ns // 100), self.times[name],
                             '%s: the stored access and write times' % name)
            self.assertTrue(read(path) == data, '%s differs after extract' % name)

    def test_rebuilds_and_payloads_are_byte_identical(self):
        self.assertSucceeds(self.rebuilt)
        self.assertSameBytes(self.setup, os.path.join(self.shared, 'again.exe'), 'a second build')
        for result in self.payloads:
            self.assertSucceeds(result, 'payload')
        payload = os.path.join(self.shared, 'payload.z')
        self.assertSameBytes(payload, os.path.join(self.shared, 'payload2.z'), 'a second payload')
        self.assertEqual(read(payload)[:2], b'\x78\xda', 'the payload starts 78 DA')
        result = self.pack('verify', payload)
        self.assertSucceeds(result, 'verify accepts a payload')
        self.assertIn('OK (payload, 4 files', result.out)

    def test_wrestool_extracts_the_payload_resource(self):
        extracted = wrestool(self, '-x', '--raw', '--type=%s' % IDS['QUENDRA_PAYLOAD_TYPE'],
                             '--name=%d' % IDS['QUENDRA_PAYLOAD_ID'],
                             '--language=%d' % IDS['QUENDRA_PAYLOAD_LANGUAGE'], self.setup)
        self.assertTrue(extracted == read(os.path.join(self.shared, 'payload.z')),
                        'the payload resource is the payload')


class ResourcesTest(PackerTestCase):
    """Resources read back by independent tools, for both stubs."""

    def test_every_resource_of_the_stub_survives(self):
        src = make_source(self)
        self.require_tools('x86_64-w64-mingw32-objdump')
        for stub in (self.stub32, self.stub64):
            with self.subTest(stub=stub):
                installer = self.path('res-%s.exe' % os.path.basename(os.path.dirname(stub)))
                self.assertSucceeds(self.build(installer, src, stub=stub))
                before, after = resource_list(self, stub), resource_list(self, installer)
                self.assertEqual([line for line in before if line not in after], [], 'resources lost')
                self.assertTrue(any(PAYLOAD_RESOURCE in line for line in after), 'the payload resource: %s' % after)
                objdump = run(['x86_64-w64-mingw32-objdump', '-p', installer])
                self.assertEqual(objdump.status, 0, 'objdump reads the installer%s' % objdump)
                self.assertIn('Resource Directory [.rsrc]', objdump.out)
                manifest = ['-x', '--raw', '--type=24', '--name=%d' % IDS['QUENDRA_MANIFEST_ID']]
                stub_manifest = wrestool(self, *manifest, stub)
                self.assertIn(b'requestedExecutionLevel level="asInvoker"', stub_manifest)
                self.assertEqual(wrestool(self, *manifest, installer), stub_manifest,
                                 "the installer keeps the stub's manifest byte for byte")


class RefusalTest(PackerTestCase):
    """One line naming the file, status 1, nothing left behind."""

    def test_names_windows_refuses_are_all_reported(self):
        names = self.folder('names', {name: 'x' for name in ('ok.txt', 'a?b', 'c.', 'd ', 'CON', 'x|y')})
        result = self.build(self.path('names.exe'), names, launch='ok.txt')
        self.assertFails(result, 1, lines=5)
        self.assertFalse(os.path.exists(self.path('names.exe')), 'nothing written')

    def test_folder_stub_and_output_refusals(self):
        bad = self.folder('bad', {'Numbers.txt': numbers(1, 50000), 'empty.txt': ''})
        outdir = self.folder('outdir')
        output = os.path.join(outdir, 'bad.exe')
        self.assertOneLineError(self.build(output, bad), 1, '%s/empty.txt: is empty' % bad)
        self.assertEqual(os.listdir(outdir), [], 'a refused build leaves nothing in the output folder')
        os.remove(os.path.join(bad, 'empty.txt'))
        self.assertOneLineError(self.build(output, bad, launch='missing.exe'), 1,
                                "launch name 'missing.exe' matches no file")
        notpe = write(self.path('notpe.exe'), 'not an executable\n')
        self.assertOneLineError(self.build(output, bad, stub=notpe), 1, '%s: not a PE image' % notpe)
        self.assertEqual(os.listdir(outdir), [], 'nothing left behind after a bad stub')
        nowhere = self.path('no', 'such', 'dir', 'x.exe')
        self.assertOneLineError(self.build(nowhere, bad), 1, nowhere)

    def test_list_verify_and_extract_say_what_a_file_is(self):
        """Each kind of file that is no sound installer has a first line of its own."""
        src = make_source(self)
        setup = self.path('setup.exe')
        self.assertSucceeds(self.build(setup, src))
        payload = self.path('payload.z')
        self.assertSucceeds(self.pack('payload', '-o', payload, '--launch', '', src))
        installer, packed = read(setup), read(payload)
        at = installer.index(packed)  # the payload resource's data

        def changed(name, data, offset, new):
            data = bytearray(data)
            data[offset:offset + len(new)] = new
            return write(self.path(name), bytes(data))
        # A bit of the check's last byte flipped (a fixed value may be the one it had).
        last = bytes([packed[-1] ^ 1])
        every, past_the_table = ('list', 'verify', 'extract'), ('verify', 'extract')
        cases = [
            (write(self.path('notes.txt'), 'not an executable\n'), every,
             'is not a Windows executable (nor a Quendra payload)'),
            (write(self.path('archive.zip'), b'PK\x03\x04' + bytes(60)), every,
             'is not a Windows executable (nor a Quendra payload)'),
            (write(self.path('empty'), b''), every, 'is not a Windows executable (nor a Quendra payload)'),
            (write(self.path('dos.exe'), b'MZ' + bytes(126)), every, 'is not a Windows executable (no PE header)'),
            (self.stub32, every, 'is a Windows executable but not a Quendra installer: it has no payload resource'),
            (write(self.path('cut.exe'), installer[:300000]), every, 'is a damaged Windows executable: '),
            (changed('header.exe', installer, at, b'PK'), every,
             'is a damaged Quendra installer: the payload does not start with a zlib header'),
            (changed('adler.exe', installer, at + len(packed) - 1, last), past_the_table,
             "is a damaged Quendra installer: every entry's data matches its recorded CRC-32, but the Adler-32 that "
             'ends the stream does not: its end is damaged: the zlib stream is corrupt: incorrect data check'),
            (changed('adler.z', packed, len(packed) - 1, last), past_the_table,
             'is a damaged Quendra payload: every entry was read, but the data of one or more is damaged (the '
             'Adler-32 that ends the stream, its one check of all the data, cannot tell which): the zlib stream is '
             'corrupt: incorrect data check'),
        ]
        for path, commands, first_line in cases:
            for command in commands:
                with self.subTest(file=os.path.basename(path), command=command):
                    folder = ('-C', self.path('never')) if command == 'extract' else ()
                    result = self.pack(command, *folder, path)
                    self.assertFails(result, 1)
                    self.assertTrue(result.err_lines()[0].startswith('quendra-pack: %s: %s' % (path, first_line)), result)
        self.assertFalse(os.path.exists(self.path('never')), 'a failed extract makes no folder')


class SignedStubTest(PackerTestCase):
    """A signed stub loses its signature, with a warning; signing after packing works."""

    def test_signature_removed_then_signed_after_packing(self):
        signer = Signer(self)
        src = make_source(self)
        signed_stub = signer.sign(self.stub32, self.path('signed-stub.exe'))
        result = self.build(self.path('from-signed.exe'), src, stub=signed_stub)
        self.assertSucceeds(result, 'build from a signed stub')
        self.assertRegex(result.err, r'warning: .*removed its Authenticode signature')
        self.assertSucceeds(self.build(self.path('from-plain.exe'), src))
        self.assertSameBytes(self.path('from-signed.exe'), self.path('from-plain.exe'), "the signature's bytes are gone")
        ossl = run(['osslsigncode', 'verify', '-in', self.path('from-signed.exe')])
        self.assertIn('No signature found', ossl.out + ossl.err, 'osslsigncode finds no signature%s' % ossl)
        signed = signer.sign(self.path('from-plain.exe'), self.path('signed-installer.exe'))
        self.assertSucceeds(self.pack('verify', signed), 'an installer signed after packing still verifies')


class DefaultStubTest(PackerTestCase):
    """Without --stub, the 32-bit stub beside the packer; --arch x86_64 takes
    the 64-bit one from the same place; a stub found there of another
    architecture than asked is refused."""

    def test_the_stub_beside_the_packer_is_the_default_and_arch_picks_the_other(self):
        src = make_source(self)
        bin_folder = self.folder('bin')
        pack = shutil.copy(packertest.OPTIONS.pack, os.path.join(bin_folder, 'quendra-pack'))
        shutil.copy(self.stub32, os.path.join(bin_folder, 'quendra-stub.exe'))
        shutil.copy(self.stub64, os.path.join(bin_folder, 'quendra-stub-x86_64.exe'))
        for options, stub, arch in (((), self.stub32, 'i686'), (('--arch', 'i686'), self.stub32, 'i686'),
                                    (('--arch', 'x86_64'), self.stub64, 'x86_64'),
                                    (('--arch=x86_64',), self.stub64, 'x86_64')):
            with self.subTest(options=options):
                result = run([pack, 'build', '-o', self.path('default.exe'), '--launch', '', *options, src])
                self.assertSucceeds(result, 'build without --stub')
                self.assertSucceeds(self.build(self.path('explicit.exe'), src, stub=stub))
                self.assertSameBytes(self.path('default.exe'), self.path('explicit.exe'), 'the stub of ' + arch)
                self.assertIn('stub: %s, Quendra dialog present' % arch, self.pack('verify', self.path('default.exe')).out)
                for command in ('list', 'verify'):
                    report = json.loads(self.pack(command, '--json', self.path('default.exe')).out)
                    self.assertEqual(report['architecture'], arch, command)
        payload = self.path('bare.z')
        self.assertSucceeds(self.pack('payload', '-o', payload, '--launch', '', src))
        self.assertIsNone(json.loads(self.pack('list', '--json', payload).out)['architecture'], 'a payload has none')
        shutil.copy(self.stub64, os.path.join(bin_folder, 'quendra-stub.exe'))
        result = run([pack, 'check', src])
        self.assertOneLineError(result, 1, '%s: is the stub for i686, but a program for x86_64'
                                % os.path.join(bin_folder, 'quendra-stub.exe'))

    def test_arch_goes_with_no_stub_and_takes_two_names(self):
        src = make_source(self)
        for options, text in ((('--arch', 'x86_64', '--stub', self.stub64),
                               '--arch and --stub both choose the stub: give one of them'),
                              (('--arch', 'amd64'), "--arch takes i686 or x86_64, not 'amd64'")):
            for command in ('build', 'check'):
                with self.subTest(options=options, command=command):
                    result = self.pack(command, '-o', self.path('never.exe'), '--launch', '', *options, src)
                    self.assertOneLineError(result, 2, text)
        self.assertFalse(os.path.exists(self.path('never.exe')))


class CompressionLevelTest(PackerTestCase):
    def test_each_level_reads_back_and_the_default_is_the_smallest(self):
        src = self.folder('src', {'log.txt': numbers(1, 300000), 'tool.dll': read(self.stub32)})
        sizes = {}
        for name, options in (('default', ()), ('best', ('--best',)), ('level-12', ('--level', '12')),
                              ('level-6', ('--level=6',)), ('fast', ('--fast',)), ('level-1', ('--level', '1'))):
            payload = self.path(name + '.z')
            self.assertSucceeds(self.pack('payload', '-o', payload, '--launch', '', *options, src), name)
            self.assertSucceeds(self.pack('verify', payload), name)
            sizes[name] = len(read(payload))
        self.assertSameBytes(self.path('default.z'), self.path('best.z'), '--best is the default')
        self.assertSameBytes(self.path('level-12.z'), self.path('best.z'), '--best is --level 12')
        self.assertSameBytes(self.path('fast.z'), self.path('level-1.z'), '--fast is --level 1')
        self.assertLess(sizes['best'], sizes['level-6'], sizes)
        self.assertLess(sizes['level-6'], sizes['fast'], sizes)

    def test_a_level_or_thread_count_out_of_range_is_a_usage_error(self):
        src = self.folder('src', {'a.txt': 'a'})
        for option, value in (('--level', '0'), ('--level', '13'), ('--level', 'x'), ('--level', '1.5'),
                              ('--threads', '0'), ('--threads', '257'), ('--threads', 'all'), ('--threads', '+2')):
            with self.subTest(option=option, value=value):
                result = self.pack('payload', '-o', self.path('never.z'), '--launch', '', option + '=' + value, src)
                self.assertOneLineError(result, 2, "%s needs a number from 1 to " % option)
                self.assertIn("'%s'" % value, result.err)
        self.assertFalse(os.path.exists(self.path('never.z')))


class ProgressBarTest(PackerTestCase):
    def test_a_bar_on_a_terminal_and_silence_elsewhere(self):
        # Four 1 MiB pieces and a part of one, compressed one after another.
        src = self.folder('src', {'log.txt': numbers(1, 700000)})
        result, shown = run_on_terminal([packertest.OPTIONS.pack, 'build', '-o', self.path('tty.exe'), '--launch', '',
                                         '--stub', self.stub32, '--threads', '1', src])
        self.assertSucceeds(result)
        percents = [int(n) for n in re.findall(r'packing \[[# ]*\] +(\d+)%', shown)]
        self.assertEqual(percents[0], 0, 'a terminal shows the progress bar from the start: %r' % shown)
        self.assertEqual(percents[-1], 100, shown)
        self.assertEqual(percents, sorted(percents), shown)
        self.assertGreaterEqual(len([n for n in percents if 0 < n < 100]), 3,
                                'the bar moves on with each piece compressed: %r' % shown)
        result = self.pack('payload', '-o', self.path('quiet.z'), '--launch', '', src)
        self.assertSucceeds(result)
        self.assertEqual(result.err, '', 'no progress bar when stderr is not a terminal%s' % result)


if __name__ == '__main__':
    unittest.main()
