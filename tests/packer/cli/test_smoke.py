"""quendra-pack smoke: a 64-bit installer run under Wine and reported as
JSON (progress, files checked against the payload, shortcuts, launch, exit
status, screenshots with the caption); the pristine prefix made once in the
cache folder, copied by each run, made again when broken; progress on
stderr; refusals and usage errors in JSON too. test_smoke_i686 runs a 32-bit
installer."""
import json
import os
import pwd
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import packertest
from packertest import PackerTestCase, numbers, tree, write

FILETIME_1970 = 11644473600 * 10**7


def smoke_module():
    sys.path.insert(0, os.path.join(packertest.ROOT, 'wine'))
    import smoke
    return smoke


class SmokeReportTest(unittest.TestCase):
    """The report's judgement of the shortcuts: each must be read back, and well."""

    class Session:
        SHORTCUTS = ('C:\\desktop\\Quendra.lnk', 'C:\\programs\\Quendra\\Quendra.lnk')
        folder_windows = 'C:\\temp\\Quendra\\'

    def test_every_shortcut_must_be_read(self):
        smoke = smoke_module()
        desktop, programs = self.Session.SHORTCUTS

        def read(path, ok=True):
            return {'path': path, 'ok': ok, 'target': 'C:\\temp\\Quendra\\x.txt'}
        cases = [
            ('both read', [read(desktop), read(programs)], []),
            ('none reported', [], [desktop, programs]),
            ('one reported', [read(programs)], [desktop]),
            ('one not read', [read(desktop), read(programs, ok=False)], [programs]),
        ]
        for name, shortcuts, blamed in cases:
            with self.subTest(case=name):
                report = {'exit_code': 1, 'message_boxes': [], 'files': [], 'shortcuts': shortcuts,
                          'launched': []}
                problems = smoke.problems_of(report, {}, self.Session)
                named = [path for path in self.Session.SHORTCUTS
                         if any(p['path'] == path for p in problems)]
                self.assertEqual((named, len(problems)), (blamed, len(blamed)), problems)


class Wine32RefusalTest(unittest.TestCase):
    """Without a 32-bit loader that runs, a 32-bit installer is refused with what to install."""

    def test_the_refusal_names_the_packages(self):
        smoke = smoke_module()
        with tempfile.TemporaryDirectory() as folder:
            not_runnable = os.path.join(folder, 'wine')
            with open(not_runnable, 'w') as f:
                f.write('not a program')
            for loader, packages in ((os.path.join(folder, 'none'), ('wine32:i386', 'dpkg --add-architecture i386')),
                                     (not_runnable, ('qemu-user', 'qemu-user-binfmt'))):
                with self.subTest(loader=loader):
                    problem = smoke.wine32_problem(loader)
                    self.assertIsNotNone(problem)
                    for package in packages:
                        self.assertIn(package, problem)
        self.assertIsNone(smoke.wine32_problem('/bin/true'), 'a loader that runs')


def cache_entries(cache):
    """The cache folder's prefixes, name -> (inode, mtime) of the prefix's
    mark; a folder left behind is an entry too, without a mark."""
    entries = {}
    for name in os.listdir(cache):
        if name.endswith('.lock'):
            continue
        mark = os.stat(os.path.join(cache, name, 'quendra-pristine.json'))
        entries[name] = (mark.st_ino, mark.st_mtime_ns)
    return entries


class SmokeTestCase(PackerTestCase):
    def setUp(self):
        super().setUp()
        for needed in (self.stub64, self.stub32, packertest.OPTIONS.driver, '/usr/lib/wine/wine64'):
            self.require_file(needed, 'tools/install-deps.sh, tools/build-all.sh')
        self.require_tools('Xvfb', 'xwd', 'convert', 'python3')
        self.src = self.folder('src', {'Readme.txt': numbers(1, 3000), 'data.bin': os.urandom(120000)})
        self.set_times(os.path.join(self.src, 'data.bin'), write_time='2015-06-07 08:09:10')
        # The build's cache folder, which the first smoke of a build fills.
        self.use_cache(os.path.join(packertest.OPTIONS.build_dir, 'smoke-cache'))

    def use_cache(self, cache_home):
        self.cache = os.path.join(cache_home, 'quendra')
        self.env = dict(os.environ, XDG_CACHE_HOME=cache_home)

    def smoke(self, installer, *options):
        return self.pack('smoke', '--json', '--driver', packertest.OPTIONS.driver, *options, installer,
                         env=self.env, timeout=1500)

    def assertSmokePassed(self, result):
        self.assertSucceeds(result, 'smoke of a sound installer')
        report = json.loads(result.out)
        self.assertEqual((report['outcome'], report['ok'], report['problems']), ('passed', True, []))
        return report


class SmokeTest(SmokeTestCase):
    def setUp(self):
        super().setUp()
        self.setup64, self.setup32 = self.path('setup64.exe'), self.path('setup32.exe')
        self.assertSucceeds(self.build(self.setup64, self.src, stub=self.stub64, launch='readme.txt'))
        self.assertSucceeds(self.build(self.setup32, self.src, stub=self.stub32, launch='readme.txt'))

    def assertRefused(self, result, status, outcome, text):
        """`text` on stderr, the JSON report on stdout, no traceback."""
        self.assertFails(result, status, text)
        self.assertNotIn('Traceback', result.err)
        report = json.loads(result.out)
        self.assertEqual((report['outcome'], report['ok']), (outcome, False), report)
        self.assertTrue(any(text in smoke_module().describe(problem) for problem in report['problems']), report)

    def test_refusals_and_usage_errors_are_reported_in_json(self):
        self.use_cache(self.folder('cache'))
        text_file = write(self.path('notes.exe'), 'plain text')
        driver = packertest.OPTIONS.driver
        cases = [
            ('missing file', ('--driver', driver, self.path('none.exe')), 1, 'refused',
             'none.exe: No such file or directory'),
            ('not a program', ('--driver', driver, text_file), 1, 'refused', 'notes.exe: not a Windows executable'),
            ('missing driver', ('--driver', self.path('none-driver.exe'), self.setup64), 1, 'refused',
             'smoke needs %s' % self.path('none-driver.exe')),
            ('no installer', (), 2, 'usage', 'smoke takes exactly one installer'),
            ('two installers', (self.setup64, self.setup32), 2, 'usage', 'smoke takes exactly one installer'),
            ('unknown option', ('--nosuch', self.setup64), 2, 'usage', 'smoke: unknown option --nosuch'),
        ]
        for name, args, status, outcome, text in cases:
            with self.subTest(case=name):
                self.assertRefused(self.pack('smoke', '--json', *args, env=self.env), status, outcome, text)
                plain = self.pack('smoke', *args, env=self.env)
                self.assertFails(plain, status, text)
                self.assertEqual((plain.out, 'Traceback' in plain.err), ('', False), plain)
        self.assertFalse(os.path.exists(self.cache), 'a refusal makes no prefix')

    def test_smoke_reports_a_sound_installer(self):
        result = self.smoke(self.setup64, '--out', self.path('smoke'))
        report = self.assertSmokePassed(result)
        self.assertEqual(report['exit_code'], 1)
        self.assertEqual(report['architecture'], 'x86_64')
        self.assertEqual(report['progress'][-1]['caption'], 'Self extracting Quendra (100%)')
        self.assertTrue(any(p['fileLabel'] == '100%' for p in report['progress']), 'the file bar reached 100%')
        self.assertEqual(sorted(f['name'] for f in report['files']), sorted(os.listdir(self.src)))
        for f in report['files']:
            self.assertTrue(f['present'] and f['bytes_ok'] and f['written_ok'], f)
        data = [f for f in report['files'] if f['name'] == 'data.bin'][0]
        self.assertEqual(data['written'], 1433664550 * 10**7 + FILETIME_1970, 'data.bin write time as stored')
        self.assertEqual(len(report['shortcuts']), 2)
        for shortcut in report['shortcuts']:
            self.assertTrue(shortcut['ok'] and shortcut['target'].endswith('\\Quendra\\Readme.txt'), shortcut)
        self.assertEqual([c['file'].endswith('\\Quendra\\Readme.txt') for c in report['launched']], [True])
        self.assertEqual(len(report['screenshots']), 3)
        for shot in report['screenshots']:
            with open(shot, 'rb') as f:
                head = f.read(24)
            self.assertEqual(head[:8], b'\x89PNG\r\n\x1a\n', shot)
            self.assertGreater(struct.unpack('>II', head[16:24])[0], 100, shot)

    def test_a_prefix_is_made_once_reused_and_made_again_when_broken(self):
        # On the build's own cache, emptied first, so that the other smokes
        # of the run (this test sorts first) reuse the prefix it leaves.
        shutil.rmtree(self.cache, ignore_errors=True)
        first = self.smoke(self.setup64)
        self.assertSmokePassed(first)
        self.assertRegex(first.err, r'(?s)smoke: making the wow64 Wine prefix.*\nsmoke: copying.*'
                                    r'\nsmoke: running the x86_64 installer.*\nsmoke: collecting the results\n')
        made = cache_entries(self.cache)
        self.assertEqual([name.endswith('-wow64') for name in made], [True], made)
        name = list(made)[0]

        again = self.smoke(self.setup64)
        self.assertSmokePassed(again)
        self.assertNotIn('making', again.err)
        self.assertIn('smoke: copying the cached Wine prefix', again.err)
        self.assertEqual(cache_entries(self.cache), made, 'the second smoke reuses the prefix')

        os.remove(os.path.join(self.cache, name, 'system.reg'))
        rebuilt = self.smoke(self.setup64)
        self.assertSmokePassed(rebuilt)
        self.assertIn('is incomplete: making it again', rebuilt.err)
        remade = cache_entries(self.cache)
        self.assertEqual(list(remade), [name])
        self.assertNotEqual(remade[name], made[name], 'a new prefix')
        self.assertTrue(os.path.isfile(os.path.join(self.cache, name, 'system.reg')))


def alive(pids):
    """The processes of `pids` that still run (a zombie has ended)."""
    running = set()
    for pid in pids:
        try:
            with open('/proc/%d/stat' % pid) as status:
                if status.read().rsplit(')', 1)[1].split()[0] != 'Z':
                    running.add(pid)
        except OSError:
            pass
    return running


def started_in(work):
    """What a smoke started for its folder `work`: the Xvfb it recorded there
    and every process with a Wine prefix in it."""
    pids = set()
    with open(os.path.join(work, 'xvfb.pid')) as record:
        pids.add(int(record.read().split()[0]))
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/environ' % name, 'rb') as environ:
                if b'WINEPREFIX=' + os.fsencode(work) in environ.read():
                    pids.add(int(name))
        except OSError:
            pass
    return pids


def children(pid):
    with open('/proc/%d/task/%d/children' % (pid, pid)) as listed:
        return [int(child) for child in listed.read().split()]


class SmokeUnderFaultsTest(SmokeTestCase):
    """Each fault made for real: a signal, a killed parent, a kill -9, a
    full tmpfs, links and other users' items planted in the cache. Sorts
    after SmokeTest, whose first test makes the build's cached prefix."""

    def setUp(self):
        super().setUp()
        self.setup64 = self.path('setup64.exe')
        self.assertSucceeds(self.build(self.setup64, self.src, stub=self.stub64, launch='readme.txt'))
        self.tmp = self.folder('tmp')
        self.env['TMPDIR'] = self.tmp

    def work_folders(self):
        return [os.path.join(self.tmp, name) for name in os.listdir(self.tmp) if name.startswith('quendra-smoke-')]

    def start(self, new_session=False):
        """quendra-pack smoke, its stderr read line by line as it comes."""
        self.out_file = open(self.path('smoke.json'), 'w+')
        self.addCleanup(self.out_file.close)
        process = subprocess.Popen([packertest.OPTIONS.pack, 'smoke', '--json', '--driver', packertest.OPTIONS.driver,
                                    self.setup64], env=self.env, stdout=self.out_file, stderr=subprocess.PIPE,
                                   text=True, start_new_session=new_session)
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(process.stderr), daemon=True)
        self.reader.start()
        return process

    def wait_for(self, text, seconds=900):
        deadline = time.monotonic() + seconds
        while not any(text in line for line in self.lines):
            self.assertLess(time.monotonic(), deadline, 'no %r on stderr: %s' % (text, self.lines))
            time.sleep(0.1)

    def report(self):
        self.out_file.seek(0)
        return json.loads(self.out_file.read())

    def test_a_stopped_smoke_ends_what_it_started_and_leaves_no_copy(self):
        cases = [('SIGTERM while copying', 'copying', 1, signal.SIGTERM, 'packer', 'stopped by SIGTERM'),
                 ('SIGINT to the group while running', 'running the', 3, signal.SIGINT, 'group', 'stopped by SIGINT'),
                 ('the packer killed while running', 'running the', 3, signal.SIGKILL, 'packer', 'stopped by SIGTERM')]
        for name, phase, delay, number, whom, text in cases:
            with self.subTest(case=name):
                packer = self.start(new_session=True)
                self.wait_for(phase)
                time.sleep(delay)
                (work,) = self.work_folders()
                started = alive(started_in(work))
                self.assertTrue(started, 'the fault came while the smoke had programs running')
                script = children(packer.pid)[0]
                if whom == 'group':
                    os.killpg(packer.pid, number)
                else:
                    os.kill(packer.pid, number)
                packer.wait(timeout=300)
                deadline = time.monotonic() + 300
                while alive({script}) and time.monotonic() < deadline:
                    time.sleep(0.2)
                self.reader.join(timeout=60)
                report = self.report()
                self.assertEqual((report['outcome'], report['ok']), ('failed', False), report)
                self.assertIn(text, report['problems'][0]['text'])
                self.assertEqual(alive(started), set(), 'every program it started has ended')
                self.assertEqual(self.work_folders(), [], 'its copy is gone')

    def test_what_a_killed_smoke_left_goes_with_the_next(self):
        packer = self.start()
        self.wait_for('running the')
        time.sleep(3)
        (work,) = self.work_folders()
        started = alive(started_in(work))
        os.kill(children(packer.pid)[0], signal.SIGKILL)
        packer.wait(timeout=60)
        self.reader.join(timeout=60)
        self.assertIn('was killed (signal 9)', self.report()['problems'][0]['text'])
        self.assertTrue(os.path.isdir(work) and alive(started), 'the kill left its copy and programs')
        result = self.smoke(self.setup64)
        self.assertSmokePassed(result)
        self.assertIn('smoke: removing what a stopped smoke left: %s\n' % work, result.err)
        self.assertEqual((self.work_folders(), alive(started)), ([], set()))

    def test_a_full_disk_says_so(self):
        self.require(os.geteuid() == 0, 'root, to mount a tmpfs')
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', self.tmp], check=True)
        self.addCleanup(subprocess.run, ['umount', '-l', self.tmp])
        result = self.smoke(self.setup64)
        self.assertFails(result, 1, self.tmp + ': the disk is full')
        report = json.loads(result.out)
        self.assertEqual(report['outcome'], 'failed')
        self.assertEqual([p['path'] for p in report['problems'] if 'the disk is full' in p['text']], [self.tmp])
        self.assertEqual(self.work_folders(), [], 'no copy left')


class SmokeCacheTest(SmokeTestCase):
    """A cache that nobody can turn against its user: a link or another
    user's item in it is refused, named, and nothing it points to is
    touched."""

    def refused(self, path, text):
        result = self.smoke(self.path('setup64.exe'))
        self.assertFails(result, 1, '%s: %s' % (path, text))
        report = json.loads(result.out)
        self.assertEqual((report['outcome'], report['problems'][0]['path']), ('refused', path), report)

    def test_links_and_items_of_other_users_are_refused(self):
        self.assertSucceeds(self.build(self.path('setup64.exe'), self.src, stub=self.stub64))
        smoke = smoke_module()
        entry_name = smoke.pristine_name(smoke.wine_version(), smoke.prefix_kind(smoke.wine32_problem()))
        victim = write(self.path('victim.txt'), 'kept')
        other = self.folder('other-prefix', {'quendra-pristine.json': '{}', 'system.reg': 'registry'})
        nobody = pwd.getpwnam('nobody').pw_uid

        def lock_link(cache):
            os.makedirs(cache, mode=0o700)
            os.symlink(victim, os.path.join(cache, entry_name + '.lock'))
            return os.path.join(cache, entry_name + '.lock'), 'the lock file is a symbolic link'

        def entry_link(cache):
            os.makedirs(cache, mode=0o700)
            os.symlink(other, os.path.join(cache, entry_name))
            return os.path.join(cache, entry_name), 'the cached Wine prefix is a symbolic link'

        def entry_of_nobody(cache):
            os.makedirs(os.path.join(cache, entry_name))
            os.chown(os.path.join(cache, entry_name), nobody, nobody)
            return os.path.join(cache, entry_name), 'the cached Wine prefix is owned by nobody, not by you'

        def cache_link(cache):
            os.makedirs(os.path.dirname(cache), exist_ok=True)
            os.symlink(other, cache)
            return cache, 'the cache folder is a symbolic link'

        def cache_of_nobody(cache):
            os.makedirs(cache)
            os.chown(cache, nobody, nobody)
            return cache, 'the cache folder is owned by nobody, not by you'

        cases = [lock_link, entry_link, cache_link]
        if os.geteuid() == 0:
            cases += [entry_of_nobody, cache_of_nobody]
        self.require(len(cases) == 5, 'root, to give items to another user')
        before = tree(other)
        for plant in cases:
            with self.subTest(case=plant.__name__):
                home = self.path('cache-' + plant.__name__)
                self.use_cache(home)
                path, text = plant(os.path.join(home, 'quendra'))
                self.refused(path, text)
                self.assertEqual(open(victim).read(), 'kept', 'the file a lock link points to is not truncated')
                self.assertEqual(tree(other), before, 'what a link points to is not touched')


if __name__ == '__main__':
    unittest.main()
