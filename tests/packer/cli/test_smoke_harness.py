"""smoke's harness where it meets something other than a sound run, without
running an installer: missing facts and a packer that prints no JSON are
refusals in JSON, never a traceback; a run's folder that another smoke's
sweep cannot take while it starts; a lock checked on what was opened; a
driver that never ends is killed at its limit; the wine server's folder
removed with the session; the text of a run that launched nothing."""
import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import packertest
from packertest import PackerTestCase, run, write

sys.path.insert(0, os.path.join(packertest.ROOT, 'wine'))
import smoke  # noqa: E402
from quendra_wine import session as wine_session  # noqa: E402


class SmokeRefusalTest(PackerTestCase):
    def installer(self):
        installer = self.path('setup.exe')
        self.assertSucceeds(self.build(installer, self.folder('src', {'a.txt': 'a'}), stub=self.stub64))
        return installer

    def smoke_json(self, installer, packer, env):
        env = dict(env, XDG_CACHE_HOME=self.path('cache'))  # never the user's cache
        result = run([sys.executable, os.path.join(packertest.ROOT, 'wine', 'smoke.py'), '--packer', packer,
                      '--driver', self.path('driver.exe'), '--json', installer], env=env, timeout=300)
        self.assertEqual(result.status, 1, result)
        self.assertNotIn('Traceback', result.err, result)
        return json.loads(result.out)

    def test_missing_or_damaged_facts_are_a_refusal(self):
        installer = self.installer()
        damaged = write(self.path('damaged-facts.txt'), "QUENDRA_WINDOW_TITLE='unterminated\n")
        for facts, told in ((self.path('none/stub-facts.txt'), 'cannot be read'),
                            (damaged, 'not a facts file the build printed')):
            with self.subTest(facts=facts):
                report = self.smoke_json(installer, packertest.OPTIONS.pack,
                                         dict(os.environ, QUENDRA_STUB_FACTS=facts))
                self.assertEqual(report['outcome'], 'refused', report)
                self.assertIn(told, report['problems'][0]['text'])
                self.assertIn(facts, report['problems'][0]['text'])

    def test_a_listing_that_is_no_json_is_a_refusal(self):
        self.require_file('/usr/lib/wine/wine64', 'tools/install-deps.sh')
        self.require_tools('Xvfb', 'xwd', 'convert')
        installer = self.installer()
        write(self.path('driver.exe'), 'a driver that is never run')
        for printed in ('quendra-pack: something broke\n', '[1, 2]\n', '{"command": "list"}\n'):
            with self.subTest(printed=printed):
                packer = write(self.path('packer'), '#!/bin/sh\nprintf %s \'' + printed + '\'\nexit 0\n')
                os.chmod(packer, 0o755)
                report = self.smoke_json(installer, packer, os.environ)
                self.assertEqual(report['outcome'], 'refused', report)
                self.assertIn('list --json printed no', report['problems'][0]['text'])


class WorkFolderTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix='quendra-harness-')
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        patcher = mock.patch.object(tempfile, 'tempdir', self.temp)
        patcher.start()
        self.addCleanup(patcher.stop)

    def test_a_sweep_while_a_run_makes_its_lock_leaves_the_run_its_folder(self):
        real_open = os.open
        swept = []

        def open_then_sweep(path, flags, *rest, **named):
            descriptor = real_open(path, flags, *rest, **named)
            if flags & os.O_CREAT and os.path.basename(os.path.dirname(path)).startswith(smoke.WORK_PREFIX):
                swept.append(path)
                with contextlib.redirect_stderr(io.StringIO()):
                    smoke.remove_stopped_runs(self.temp)  # another smoke's, just before the lock is taken
            return descriptor
        with mock.patch('os.open', open_then_sweep):
            work, lock = smoke.make_work_folder()
        self.addCleanup(os.close, lock)
        self.assertTrue(swept, 'the lock was made')
        self.assertTrue(os.path.isdir(work), 'the starting run keeps its folder')
        with contextlib.redirect_stderr(io.StringIO()):
            smoke.remove_stopped_runs(self.temp)
        self.assertTrue(os.path.isfile(os.path.join(work, smoke.WORK_LOCK)), 'a later sweep finds it held')

    def test_a_folder_without_a_lock_goes_once_it_is_old(self):
        fresh, old = (tempfile.mkdtemp(prefix=smoke.WORK_PREFIX) for _ in range(2))
        past = time.time() - smoke.UNLOCKED_WORK_SECONDS - 10
        os.utime(old, (past, past))
        with contextlib.redirect_stderr(io.StringIO()):
            smoke.remove_stopped_runs(self.temp)
        self.assertEqual((os.path.isdir(fresh), os.path.isdir(old)), (True, False))


class LockFileTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix='quendra-harness-')
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)

    def test_what_was_opened_is_checked_not_what_the_path_names_after(self):
        """Each case opens another item than the user's own lock file, then
        swaps the user's own in at the path before the check."""
        def fifo(path):
            os.mkfifo(path, 0o600)

        def foreign(path):
            write(path, '')
            os.chown(path, 65534, 65534)
        cases = [('a FIFO', fifo, 'is not a regular file')]
        if os.geteuid() == 0:
            cases.append(("another user's file", foreign, 'is owned by'))
        real_open = os.open
        for name, make, told in cases:
            with self.subTest(case=name):
                lock = os.path.join(self.temp, name.replace(' ', '-') + '.lock')
                own = write(os.path.join(self.temp, 'own'), '')
                make(lock)

                def open_then_swap(path, flags, *rest, **named):
                    descriptor = real_open(path, flags, *rest, **named)
                    if path == lock:
                        os.rename(own, lock)
                    return descriptor
                with mock.patch('os.open', open_then_swap), self.assertRaises(smoke.Refusal) as refused:
                    os.close(smoke.open_lock(lock))
                self.assertIn(told, refused.exception.problem['text'])


class DriverTimeTest(unittest.TestCase):
    def test_a_driver_that_never_ends_is_killed_at_its_limit(self):
        work = tempfile.mkdtemp(prefix='quendra-harness-')
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        # A "driver" that reports its start and then holds its output open.
        driver = write(os.path.join(work, 'driver.py'),
                       'import sys, time\nprint(\'{"event": "started", "pid": 1, "tid": 2}\', flush=True)\n'
                       'time.sleep(30)\n')
        session = wine_session.WineSession(os.path.join(work, 'session'), display=False)
        with mock.patch.object(wine_session, 'WINE64', sys.executable), \
                mock.patch.object(wine_session, 'DRIVER_END_SECONDS', 1):
            started = time.monotonic()
            with self.assertRaises(RuntimeError) as stopped:
                session.run_driver(driver, ['run', '--timeout-ms', '500'])
            took = time.monotonic() - started
        self.assertIn('still running', str(stopped.exception))
        self.assertLess(took, 25, 'killed at its limit, not after its own end')


class ServerFolderTest(PackerTestCase):
    def test_the_session_removes_the_server_folder_in_tmpdir(self):
        server = wine_session.wineserver()
        self.require(os.path.isfile(server), 'the wine server (wine64), tools/install-deps.sh')
        tmpdir = self.folder('tmp', {})
        other = self.folder('tmp/wine-Other1/server-1-2', {'lock': ''})
        with mock.patch.dict(os.environ, TMPDIR=tmpdir):
            session = wine_session.WineSession(self.path('work'), display=False)
        started = subprocess.run([server, '-p1'], env=session.env, timeout=60)
        self.assertEqual(started.returncode, 0)
        made = [name for name in os.listdir(tmpdir) if name != 'wine-Other1']
        self.assertEqual(len(made), 1, 'the server made its folder in TMPDIR: %s' % made)
        session.close()
        self.assertEqual(sorted(os.listdir(tmpdir)), ['wine-Other1'], "the session's folder is gone")
        self.assertEqual(os.listdir(other), ['lock'], "another server's folder stays")


class TextReportTest(unittest.TestCase):
    def report(self, launch, launched):
        return {'installer': 'setup.exe', 'progress': [], 'message_boxes': [], 'folder': 'C:\\Temp\\Quendra\\',
                'files': [], 'shortcuts': [], 'launch': launch, 'launched': launched, 'exit_code': 1,
                'screenshots': [], 'ok': True, 'problems': []}

    def launched_lines(self, report):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            smoke.print_text(report)
        lines = out.getvalue().splitlines()
        start = lines.index('launched:') + 1
        return lines[start:lines.index('exit status: 1')]

    def test_what_was_launched(self):
        call = {'verb': 'open', 'file': 'C:\\Temp\\Quendra\\setup.exe', 'folder': None}
        cases = [
            ('no launch file', self.report(None, []), ['  nothing (the package names no launch file)']),
            ('a launch file, not launched', self.report('setup.exe', []), ['  nothing']),
            ('launched', self.report('setup.exe', [call]), ['  open C:\\Temp\\Quendra\\setup.exe']),
            ('launched in a folder', self.report('setup.exe', [dict(call, folder='C:\\Temp\\Quendra\\')]),
             ['  open C:\\Temp\\Quendra\\setup.exe (in C:\\Temp\\Quendra\\)']),
        ]
        for name, report, expected in cases:
            with self.subTest(case=name):
                self.assertEqual(self.launched_lines(report), expected)


if __name__ == '__main__':
    unittest.main()
