"""The packer installed: cmake --install into a temporary prefix, then an
installer built and verified with the installed tool and its default stub,
found relative to the tool (also after moving the prefix); the man page;
smoke's harness; the Debian package that cpack makes from the same rules,
unpacked and run, and what lintian says of it (no error); no path of the
build machine in the installed binary;
install and cpack of a tree without its stubs fail, naming what is missing."""
import glob
import gzip
import os
import re
import shutil
import unittest

import packertest
from packertest import PackerTestCase, numbers, run

SMOKE_FILES = ('wine/smoke.py', 'wine/quendra_wine/__init__.py', 'wine/quendra_wine/session.py',
               'wine/quendra_wine/relay.py', 'wine/quendra_wine/facts.py', 'wine/stub-facts.txt',
               'quendra-wine-driver.exe')


class InstallTest(PackerTestCase):
    def setUp(self):
        super().setUp()
        self.require_tools('cmake')
        build = self.require_file(packertest.OPTIONS.build_dir, 'the native build folder (--build-dir)')
        self.prefix = self.path('prefix')
        result = run(['cmake', '--install', build, '--prefix', self.prefix])
        self.assertEqual(result.status, 0, result)
        self.shared = os.path.join(self.prefix, 'share', 'quendra')
        for stub in ('quendra-stub.exe', 'quendra-stub-x86_64.exe'):
            self.require_file(os.path.join(self.shared, stub), 'the install carries the stubs that tools/build-all.sh builds')
        self.src = self.folder('src', {'setup.txt': numbers(1, 1000)})

    def build_with(self, pack, output, *options):
        return run([pack, 'build', '-o', output, '--launch', 'setup.txt', *options, self.src])

    def test_the_man_page_renders_with_its_sections(self):
        self.require_tools('man')
        page = os.path.join(self.prefix, 'share', 'man', 'man1', 'quendra-pack.1.gz')
        self.assertTrue(os.path.isfile(page), 'the man page is installed')
        result = run(['man', '--warnings', '-l', page])
        self.assertEqual((result.status, result.err), (0, ''), 'the man page renders without warnings%s' % result)
        for section in ('NAME', 'SYNOPSIS', 'OPTIONS', 'ENVIRONMENT', 'FILES', 'EXIT STATUS'):
            self.assertRegex(result.out, r'(?m)^%s' % section)
        self.assertIn('--launch "" opens nothing', ' '.join(result.out.split()), 'the empty launch name shows')

    def test_the_smoke_harness_is_installed_and_loads(self):
        for name in SMOKE_FILES:
            self.assertTrue(os.path.isfile(os.path.join(self.shared, name)), "smoke's %s is not installed" % name)
        # With its own staged facts, not the build's.
        env = {k: v for k, v in os.environ.items() if k != 'QUENDRA_STUB_FACTS'}
        result = run(['python3', os.path.join(self.shared, 'wine', 'smoke.py'), '--help'], env=env)
        self.assertEqual((result.status, result.err), (0, ''), 'the installed harness loads its modules%s' % result)

    def test_the_installed_packer_finds_its_stub_also_when_moved(self):
        pack = os.path.join(self.prefix, 'bin', 'quendra-pack')
        self.assertTrue(os.access(pack, os.X_OK), 'the packer is installed in bin/')
        self.assertSucceeds(self.build_with(pack, self.path('default.exe')), 'build without --stub')
        self.assertSucceeds(run([pack, 'verify', self.path('default.exe')]), 'the installer verifies')
        self.assertSucceeds(self.build_with(pack, self.path('explicit.exe'), '--stub',
                                            os.path.join(self.shared, 'quendra-stub.exe')))
        self.assertSameBytes(self.path('default.exe'), self.path('explicit.exe'), 'share/quendra/quendra-stub.exe')
        # Moved elsewhere, without its 32-bit stub: it looks in its own
        # share/quendra/ only, and --arch x86_64 takes the 64-bit one there.
        moved = self.path('moved')
        shutil.move(self.prefix, moved)
        os.remove(os.path.join(moved, 'share', 'quendra', 'quendra-stub.exe'))
        pack = os.path.join(moved, 'bin', 'quendra-pack')
        self.assertFails(self.build_with(pack, self.path('never.exe')), 1, 'no stub found for i686')
        self.assertSucceeds(self.build_with(pack, self.path('moved.exe'), '--arch', 'x86_64'))
        self.assertSucceeds(self.build_with(pack, self.path('moved-explicit.exe'), '--stub', self.stub64))
        self.assertSameBytes(self.path('moved.exe'), self.path('moved-explicit.exe'), 'the stub beside a moved prefix')

    def test_no_build_machine_path_is_compiled_in(self):
        self.require_tools('strings')
        pack = os.path.join(self.prefix, 'bin', 'quendra-pack')
        found = [line for line in run(['strings', '-n', '6', pack]).out.splitlines()
                 if packertest.ROOT in line or packertest.OPTIONS.build_dir in line]
        self.assertEqual(found, [], 'strings of the installed packer name the source or build tree')

    def make_deb(self):
        self.require_tools('cpack', 'dpkg-deb')
        result = run(['cpack', '--config', os.path.join(packertest.OPTIONS.build_dir, 'CPackConfig.cmake'),
                      '-B', self.path('deb')])
        self.assertEqual(result.status, 0, result)
        debs = glob.glob(self.path('deb', 'quendra-pack_*.deb'))
        self.assertEqual(len(debs), 1, 'cpack makes quendra-pack_VERSION_ARCH.deb: %s' % debs)
        return debs

    def test_the_debian_package(self):
        debs = self.make_deb()
        contents = [line.split()[-1] for line in run(['dpkg-deb', '-c', debs[0]]).out.splitlines()]
        for path in ('./usr/bin/quendra-pack', './usr/share/quendra/quendra-stub.exe',
                     './usr/share/quendra/quendra-stub-x86_64.exe', './usr/share/man/man1/quendra-pack.1.gz',
                     './usr/share/quendra/wine/smoke.py', './usr/share/quendra/quendra-wine-driver.exe',
                     './usr/share/doc/quendra-pack/copyright', './usr/share/doc/quendra-pack/changelog.gz'):
            self.assertIn(path, contents)
        self.assertIn('zlib1g', run(['dpkg-deb', '-f', debs[0], 'Depends']).out, 'the package depends on zlib')
        root = self.path('root')
        self.assertEqual(run(['dpkg-deb', '-x', debs[0], root]).status, 0)
        with gzip.open(os.path.join(root, 'usr', 'share', 'doc', 'quendra-pack', 'changelog.gz'), 'rt') as changelog:
            latest = re.match(r'quendra-pack \(([^)]+)\)', changelog.readline())
        version = run(['dpkg-deb', '-f', debs[0], 'Version']).out.strip()
        self.assertEqual(latest and latest.group(1), version, "the changelog's latest entry is the package's version")
        pack = os.path.join(root, 'usr', 'bin', 'quendra-pack')
        self.assertSucceeds(self.build_with(pack, self.path('deb.exe')), 'the packaged packer with its packaged stub')
        self.assertSucceeds(run([pack, 'verify', self.path('deb.exe')]))

    def test_lintian_finds_no_error_in_the_debian_package(self):
        self.require_tools('lintian')
        result = run(['lintian', '--fail-on', 'error', self.make_deb()[0]])
        errors = [line for line in result.out.splitlines() if line.startswith('E:')]
        self.assertEqual((result.status, errors), (0, []), 'lintian%s' % result)


class InstallWithoutStubsTest(PackerTestCase):
    """A native tree whose Windows trees were never built: staging, install
    and cpack stop, naming the missing stub, and nothing is installed."""

    def test_install_and_cpack_fail_loudly(self):
        self.require_tools('cmake', 'cpack', 'ninja')
        tree, empty = self.path('tree'), self.folder('no-windows-trees')
        configured = run(['cmake', '-S', packertest.ROOT, '-B', tree, '-G', 'Ninja', '-DQUENDRA_TESTS=OFF',
                          '-DQUENDRA_WINDOWS_TREES=OFF', '-DQUENDRA_I686_TREE=' + empty,
                          '-DQUENDRA_X86_64_TREE=' + empty])
        self.assertSucceeds(configured, 'configure')
        staged = run(['cmake', '--build', tree])
        self.assertNotEqual(staged.status, 0, 'the build stops at the missing stubs%s' % staged)
        self.assertIn(os.path.join(empty, 'quendra-stub.exe'), staged.out + staged.err)
        self.assertSucceeds(run(['cmake', '--build', tree, '--target', 'quendra-pack']), 'the packer alone builds')
        prefix = self.path('prefix')
        installed = run(['cmake', '--install', tree, '--prefix', prefix])
        self.assertNotEqual(installed.status, 0, 'install fails%s' % installed)
        said = ''.join((installed.out + installed.err).split())
        self.assertIn('missing' + os.path.join(tree, 'share', 'quendra', 'quendra-stub.exe'), said, installed)
        self.assertFalse(os.path.exists(prefix), 'nothing is installed%s' % installed)
        packed = run(['cpack', '--config', os.path.join(tree, 'CPackConfig.cmake'), '-B', self.path('deb')])
        self.assertNotEqual(packed.status, 0, 'cpack fails%s' % packed)
        self.assertEqual(glob.glob(self.path('deb', '*.deb')), [], 'no package without its stubs')


if __name__ == '__main__':
    unittest.main()
