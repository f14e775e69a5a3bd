"""What the packer's command-line tests share: the run's options (the
packer, the stubs, the fixtures), commands run with what they printed and
their status, a temporary folder per test, source folders with set times,
the stub's ids, and one rule for what a test needs: a
missing prerequisite skips the test, which the test command counts as a
failure."""
import calendar
import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
OPTIONS = None  # set by run_packer_tests.py
sys.path.insert(0, os.path.join(ROOT, 'tools'))


sys.path.insert(0, os.path.join(ROOT, 'wine'))
from quendra_wine import facts  # noqa: E402


class StubIds:
    """The stub's ids by name, from the facts of the packer under test (read
    when first asked for: run_packer_tests.py names them)."""

    def __getitem__(self, name):
        return facts.IDS[name]


IDS = StubIds()


def utc_ns(text):
    """'2019-07-08 09:10:11.1234567' (UTC) as nanoseconds since 1970."""
    whole, _, fraction = text.partition('.')
    seconds = calendar.timegm(time.strptime(whole, '%Y-%m-%d %H:%M:%S'))
    return seconds * 10**9 + int(fraction.ljust(9, '0')[:9])


class Result:
    """A command that ran: its words, exit status and what it printed."""

    def __init__(self, command, status, stdout, stderr):
        self.command = command
        self.status = status
        self.stdout = stdout  # bytes
        self.stderr = stderr  # bytes

    @property
    def out(self):
        return self.stdout.decode('utf-8', 'replace')

    @property
    def err(self):
        return self.stderr.decode('utf-8', 'replace')

    def err_lines(self):
        return self.err.splitlines()

    def __str__(self):
        shown = self.out if len(self.out) < 3000 else self.out[:3000] + '...'
        return '\n  command: %s\n  status: %s\n  stderr: %s\n  stdout: %s' % (
            ' '.join(shlex.quote(str(word)) for word in self.command), self.status, self.err.rstrip() or '(empty)',
            shown.rstrip() if '\0' not in shown else '(%d bytes)' % len(self.stdout))


def run(command, cwd=None, env=None, stdin=None, stdout=None, timeout=600, user=None, address_space=None):
    """Runs `command` (as `user`, a uid, when given; with at most
    `address_space` bytes of address space, when given); stdout is captured
    unless a file object is given. What it prints goes to files, not pipes:
    a process it leaves behind (a Wine server) would hold a pipe open."""
    command = [str(word) for word in command]
    as_user = {} if user is None else {'user': user, 'group': user, 'extra_groups': []}
    if address_space is not None:
        as_user['preexec_fn'] = lambda: resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        completed = subprocess.run(command, cwd=cwd, env=env,
                                   stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                   stdout=stdout if stdout is not None else out, stderr=err, timeout=timeout,
                                   **as_user)
        out.seek(0)
        err.seek(0)
        return Result(command, completed.returncode, out.read(), err.read())


def run_on_terminal(command, columns=80, streams=('stderr',), cwd=None, timeout=120):
    """Runs `command` with the named streams on a new terminal of `columns`
    columns and the others captured; returns (Result, what the terminal showed)."""
    command = [str(word) for word in command]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
    on_terminal = {name: slave if name in streams else subprocess.PIPE for name in ('stdout', 'stderr')}
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, **on_terminal)
    os.close(slave)
    shown = b''
    deadline = time.monotonic() + timeout
    exited = False
    while time.monotonic() < deadline:
        # After the exit, what is still in the terminal's buffer is read out.
        exited = exited or process.poll() is not None
        ready, _, _ = select.select([master], [], [], 0 if exited else 0.2)
        if not ready:
            if exited:
                break
            continue
        try:
            piece = os.read(master, 65536)
        except OSError:  # the terminal closed with the last process on it
            break
        if not piece:
            break
        shown += piece
    os.close(master)
    stdout, stderr = process.communicate(timeout=max(1, deadline - time.monotonic()))
    return Result(command, process.returncode, stdout or b'', stderr or b''), shown.decode('utf-8', 'replace')


def write(path, data):
    with open(path, 'wb') as out:
        out.write(data.encode() if isinstance(data, str) else data)
    return path


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def numbers(first, last):
    """What `seq FIRST LAST` prints."""
    return ''.join('%d\n' % n for n in range(first, last + 1))


def tree(folder):
    """Every item below `folder`: name -> ('file', bytes) | ('link', text) | ('folder',) | (kind,)."""
    items = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            items[name] = ('link', os.readlink(path))
        elif os.path.isfile(path):
            items[name] = ('file', read(path))
        elif os.path.isdir(path):
            items[name] = ('folder', tree(path))
        else:
            items[name] = ('other', os.stat(path).st_mode)
    return items


SPECIAL_KINDS = ('fifo', 'socket', 'device')


class Signer:
    """Authenticode signing with osslsigncode, under a throw-away certificate
    and key (openssl req -x509) made in the test's work folder."""

    def __init__(self, test):
        test.require_tools('osslsigncode', 'openssl')
        self.test = test
        self.key, self.cert = test.path('key.pem'), test.path('cert.pem')
        made = run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', self.key, '-out', self.cert,
                    '-days', '2', '-subj', '/CN=Quendra test'])
        test.assertEqual(made.status, 0, made)

    def sign(self, source, signed, *options):
        """`source` signed into `signed`, whose path it returns."""
        result = run(['osslsigncode', 'sign', '-certs', self.cert, '-key', self.key, '-n', 'Quendra test', *options,
                      '-in', source, '-out', signed])
        self.test.assertEqual(result.status, 0, result)
        return signed


class PackerTestCase(unittest.TestCase):
    """A test with a temporary folder of its own (self.work) and the packer."""

    maxDiff = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='quendra-pack-test-')
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    @classmethod
    def class_maker(cls):
        """For setUpClass: a test of the class whose folder (cls.shared) the
        class's tests share, removed after the last of them."""
        cls.shared = tempfile.mkdtemp(prefix='quendra-pack-%s-' % cls.__name__)
        cls.addClassCleanup(shutil.rmtree, cls.shared, ignore_errors=True)
        maker = cls('run')
        maker.work = cls.shared
        return maker

    # What a test needs: a missing one skips it.
    def require(self, present, what):
        if not present:
            self.skipTest('missing prerequisite: %s' % what)

    def require_file(self, path, what='build it with tools/build-all.sh'):
        self.require(path and os.path.exists(path), '%s (%s)' % (path or 'a path that was not given', what))
        return path

    def require_tools(self, *names):
        for name in names:
            self.require(shutil.which(name), '%s on PATH (tools/install-deps.sh)' % name)

    @property
    def stub32(self):
        return self.require_file(OPTIONS.stub_i686)

    @property
    def stub64(self):
        return self.require_file(OPTIONS.stub_x86_64)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def folder(self, name, files=None):
        """A folder of the work folder holding `files` (name -> text or bytes)."""
        path = self.path(name)
        os.makedirs(path, exist_ok=True)
        for file_name, data in (files or {}).items():
            write(os.path.join(path, file_name), data)
        return path

    def special_file(self, kind, path):
        """A FIFO, a socket or a character device (the null device's numbers;
        making one needs root) at `path`."""
        if kind == 'fifo':
            os.mkfifo(path)
        elif kind == 'socket':
            with socket.socket(socket.AF_UNIX) as bound:
                bound.bind(path)
        else:
            self.require(os.geteuid() == 0, 'root, to make a device node with mknod')
            os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        return path

    @staticmethod
    def set_times(path, access=None, write_time=None):
        """Times as 'YYYY-MM-DD hh:mm:ss[.fraction]' in UTC; None keeps one."""
        status = os.stat(path)
        os.utime(path, ns=(utc_ns(access) if access else status.st_atime_ns,
                           utc_ns(write_time) if write_time else status.st_mtime_ns))

    def pack(self, *args, **options):
        return run([OPTIONS.pack] + list(args), **options)

    @staticmethod
    def sanitized():
        """Whether the packer is built with the address sanitizer, which
        reserves terabytes of address space and ends the program when an
        allocation fails."""
        with open(OPTIONS.pack, 'rb') as program:
            return b'__asan_init' in program.read()

    def build(self, output, folder, *options, stub=None, launch='', **run_options):
        return self.pack('build', '-o', output, '--launch', launch, '--stub', stub or self.stub32, *options, folder,
                         **run_options)

    # Assertions that show what the command printed.
    def assertSucceeds(self, result, what='the command succeeds'):
        self.assertEqual(result.status, 0, '%s%s' % (what, result))

    def assertFails(self, result, status, *texts, lines=None):
        """Exit `status`, every text on stderr, and (when given) that many lines there."""
        self.assertEqual(result.status, status, 'exit status %d expected%s' % (status, result))
        for text in texts:
            self.assertIn(text, result.err, result)
        if lines is not None:
            self.assertEqual(len(result.err_lines()), lines, '%d lines on stderr expected%s' % (lines, result))

    def assertOneLineError(self, result, status, text):
        self.assertFails(result, status, text, lines=1)

    def assertSameBytes(self, a, b, what):
        self.assertTrue(read(a) == read(b), '%s: %s and %s differ' % (what, a, b))

    def listing(self, installer, *options):
        result = self.pack('list', *options, installer)
        self.assertSucceeds(result, 'list %s' % installer)
        return result.out

    @staticmethod
    def entry_names(listing):
        return [line.split()[-1] for line in listing.splitlines() if re.match(r' +\d+ ', line)]
