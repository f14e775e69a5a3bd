"""A folder packed into the x86_64 stub and the installer run under Wine:
the extracted files match the source byte for byte, with the same
last-write times. The folder spans several of the pieces that the payload
is compressed in, on as many threads, so the stub reads the joined stream. The Windows build of the packer packs the same folder
under Wine, and the native packer checks its result; it refuses to write
over a device or a FIFO. Its extract --overwrite, killed while it moves
2,000 files, leaves the folder all old once the next extract has run, and
refuses a Unix symbolic link (which Wine shows as a plain file) of an
entry's name rather than move what it points to."""
import getpass
import os
import shutil
import signal
import subprocess
import time
import unittest

import packertest
from packertest import PackerTestCase, numbers, read, run

WINE = '/usr/lib/wine/wine64'
WINESERVER = '/usr/lib/wine/wineserver'


def windows_path(path):
    return 'Z:' + path.replace('/', '\\')


def free_display():
    for n in range(90, 200):
        if not os.path.exists('/tmp/.X%d-lock' % n) and not os.path.exists('/tmp/.X11-unix/X%d' % n):
            return n
    raise RuntimeError('no free X display number')


class WinePrefix:
    """A throw-away 64-bit prefix on a throw-away Xvfb display."""

    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ, WINEPREFIX=os.path.join(folder, 'prefix'), WINEARCH='win64', WINEDEBUG='-all',
                        # No Mono or Gecko installer, no menu builder writing .desktop files into $HOME.
                        WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d')
        self.xvfb = None

    def start(self):
        display = free_display()
        self.xvfb = subprocess.Popen(['Xvfb', ':%d' % display, '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env['DISPLAY'] = ':%d' % display
        return self.run('wineboot', '-i', timeout=900)

    def run(self, *args, timeout=120):
        return run([WINE] + list(args), env=self.env, timeout=timeout)

    @property
    def temp(self):
        return os.path.join(self.env['WINEPREFIX'], 'drive_c', 'users', getpass.getuser(), 'Temp')

    def close(self):
        subprocess.run([WINESERVER, '-k'], env=self.env, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.kill()
            self.xvfb.wait()


class WineRoundTripTest(PackerTestCase):
    @classmethod
    def setUpClass(cls):
        maker = cls.class_maker()
        for needed in (maker.stub64, WINE, WINESERVER):
            maker.require_file(needed, 'tools/install-deps.sh, tools/build-all.sh')
        maker.require_tools('Xvfb')
        cls.src = maker.folder('source', {'ReadMe.txt': 'Quendra round trip\r\n', 'random.bin': os.urandom(1500000),
                                          'numbers.log': numbers(1, 300000), 'tool.exe': read(maker.stub64)})
        maker.set_times(os.path.join(cls.src, 'ReadMe.txt'), write_time='2019-07-08 09:10:11.1234567')
        maker.set_times(os.path.join(cls.src, 'random.bin'), write_time='2001-02-03 04:05:06')
        maker.set_times(os.path.join(cls.src, 'numbers.log'), write_time='2024-12-31 23:59:59.5')
        cls.wine = WinePrefix(cls.shared)
        cls.addClassCleanup(cls.wine.close)
        cls.booted = cls.wine.start()
        # Both packers read the sources before anything else does: a first
        # read by another tool may move their last-access times.
        cls.setup = os.path.join(cls.shared, 'setup.exe')
        cls.built = maker.build(cls.setup, cls.src, '--threads', '8', stub=maker.stub64)
        cls.windows_setup = os.path.join(cls.shared, 'win-setup.exe')
        cls.windows_built = None
        if packertest.OPTIONS.pack_exe and os.path.isfile(packertest.OPTIONS.pack_exe):
            cls.windows_built = cls.wine.run(packertest.OPTIONS.pack_exe, 'build', '-o', windows_path(cls.windows_setup),
                                             '--launch', '', '--stub', windows_path(maker.stub64),
                                             windows_path(cls.src))

    def setUp(self):
        super().setUp()
        self.assertEqual(self.booted.status, 0, 'wineboot%s' % self.booted)
        self.assertSucceeds(self.built, 'the native build')

    def assertSameFiles(self, folder, what):
        self.assertEqual(sorted(os.listdir(folder)), sorted(os.listdir(self.src)), what)
        for name in os.listdir(self.src):
            self.assertTrue(read(os.path.join(folder, name)) == read(os.path.join(self.src, name)),
                            '%s: %s differs from its source' % (what, name))

    def test_the_installer_extracts_the_source_under_wine(self):
        target = os.path.join(self.wine.temp, 'Quendra')
        shutil.rmtree(target, ignore_errors=True)
        try:
            result = self.wine.run(self.setup, timeout=120)
        except subprocess.TimeoutExpired:
            self.fail('the installer did not finish within 120 s')
        self.assertTrue(os.path.isdir(target), '%s was not made%s' % (target, result))
        for name in os.listdir(self.src):
            self.assertEqual(os.stat(os.path.join(target, name)).st_mtime_ns // 100,
                             os.stat(os.path.join(self.src, name)).st_mtime_ns // 100, '%s: last-write time' % name)
        self.assertSameFiles(target, 'extracted under Wine')

    def test_the_windows_packer_gives_the_same_entries(self):
        self.require(self.windows_built is not None,
                     'the Windows build of the packer (--pack-exe %s)' % packertest.OPTIONS.pack_exe)
        self.assertSucceeds(self.windows_built, 'the Windows packer')
        self.assertSucceeds(self.pack('verify', self.windows_setup), "the Windows packer's installer verifies")

        def entries(installer):  # every column but the creation time, which Wine does not keep
            return [line.split()[:1] + line.split()[3:] for line in self.listing(installer).splitlines()
                    if line[:12].strip().isdigit()]
        self.assertEqual(entries(self.windows_setup), entries(self.setup))
        unpacked = self.path('from-windows')
        self.assertSucceeds(self.pack('extract', '-C', unpacked, self.windows_setup))
        self.assertSameFiles(unpacked, 'from the Windows packer')

    def test_the_windows_packers_extract_is_all_or_nothing_under_a_kill_and_beside_links(self):
        self.require(self.windows_built is not None,
                     'the Windows build of the packer (--pack-exe %s)' % packertest.OPTIONS.pack_exe)
        new = {'f%04d.txt' % n: 'new %d\n' % n for n in range(2000)}
        old = {name: 'old %s\n' % name for name in new}
        setup, other = self.path('many.exe'), self.path('other.exe')
        self.assertSucceeds(self.build(setup, self.folder('many', new), '--fast', stub=self.stub64))
        self.assertSucceeds(self.build(other, self.folder('other', {'z.txt': 'another package\n'}), stub=self.stub64))
        dest = self.folder('dest', old)

        def extract(installer, *options):
            return [WINE, packertest.OPTIONS.pack_exe, 'extract', *options, '-C', windows_path(dest),
                    windows_path(installer)]
        process = subprocess.Popen(extract(setup, '--overwrite'), env=self.wine.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 300
        while process.poll() is None and time.monotonic() < deadline:
            staging = [name for name in os.listdir(dest) if name.startswith('.quendra-extract-')]
            try:
                if staging and any(name.endswith('.old') for name in os.listdir(os.path.join(dest, staging[0]))):
                    process.kill()
                    break
            except FileNotFoundError:
                break
            time.sleep(0.01)
        self.assertEqual(process.wait(), -signal.SIGKILL, 'killed while the files move')
        subprocess.run([WINESERVER, '-w'], env=self.wine.env, timeout=120)  # the server has seen its client go
        self.assertSucceeds(run(extract(other), env=self.wine.env), 'the next extract recovers the folder')
        self.assertEqual(packertest.tree(dest), dict({name: ('file', data.encode()) for name, data in old.items()},
                                                     **{'z.txt': ('file', b'another package\n')}),
                         'all old, and the next package beside')
        # Wine shows a Unix symbolic link as the file it points to, and would
        # move or delete that file through the link's handle.
        victim = packertest.write(self.path('victim.txt'), 'the victim')
        os.remove(os.path.join(dest, 'f0001.txt'))
        os.symlink(victim, os.path.join(dest, 'f0001.txt'))
        result = run(extract(setup, '--overwrite'), env=self.wine.env)
        self.assertFails(result, 1, 'f0001.txt: is a link that Windows would move what it points to for')
        self.assertEqual(read(victim), b'the victim')
        self.assertEqual(os.readlink(os.path.join(dest, 'f0001.txt')), victim)
        self.assertEqual(read(os.path.join(dest, 'f0002.txt')), b'old f0002.txt\n', 'nothing else changed')

    def test_the_windows_packer_refuses_a_device_or_a_fifo(self):
        self.require(self.windows_built is not None,
                     'the Windows build of the packer (--pack-exe %s)' % packertest.OPTIONS.pack_exe)
        fifo = self.special_file('fifo', self.path('fifo'))
        for output, text in (('NUL', 'NUL: is a device node'), (windows_path(fifo), 'is a FIFO')):
            with self.subTest(output=output):
                result = self.wine.run(packertest.OPTIONS.pack_exe, 'payload', '-o', output, '--launch', '',
                                       windows_path(self.src))
                self.assertOneLineError(result, 1, text)
                self.assertIn('-o - and redirect', result.err)
        self.assertEqual(os.listdir(self.work), ['fifo'], 'nothing is made')


if __name__ == '__main__':
    unittest.main()
