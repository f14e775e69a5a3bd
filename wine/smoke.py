#!/usr/bin/env python3
"""Runs an installer under Wine on a throw-away prefix and display and
reports what it did: the window's progress, every file extracted (its bytes
against the payload's SHA-256, its write time), both shortcuts and their
targets, what was launched, the exit status, screenshots with the window's
caption (a Wine virtual desktop draws it). `quendra-pack smoke` runs this.

The throw-away prefix is a copy of a pristine one, made once per Wine
version and prefix architecture and kept in the user's cache folder
($XDG_CACHE_HOME/quendra, else ~/.cache/quendra): "wow64" where Wine's
32-bit loader runs, which serves 64-bit and 32-bit installers alike (a
32-bit installer runs with that loader), else "win64". Progress goes to standard error, a line a step;
with --json every outcome, a refusal included, is one JSON object.

    smoke.py --packer QUENDRA_PACK --driver DRIVER.exe [--json] [--out DIR] INSTALLER
"""
import argparse
import contextlib
import ctypes
import errno
import fcntl
import glob
import hashlib
import json
import os
import pwd
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quendra_wine import facts  # noqa: E402
from quendra_wine.session import (WINE64, WineSession, boot_prefix, remove_server_folder, windows_path,  # noqa: E402
                                  wineserver)

DESKTOP = '640x400'
LAUNCH_SETTLE_SECONDS = 3
FILETIME_1970 = 116444736000000000
# The stub always exits with status 1.
STUB_EXIT_CODE = 1

# Wine's 32-bit loader, from wine32:i386; on a kernel that runs no 32-bit
# programs it runs under qemu-user, registered with binfmt_misc.
WINE32 = '/usr/lib/wine/wine'
WINE32_PACKAGES = ('sudo dpkg --add-architecture i386 && sudo apt-get update && '
                   'sudo apt-get install wine32:i386')
EMULATION_PACKAGES = 'sudo apt-get install qemu-user qemu-user-binfmt'
# The driver's wait for the stub: an emulated 32-bit process takes a minute
# or more to start.
STUB_TIMEOUT_MS = {'x86_64': 60000, 'i686': 900000}
# Making a WoW64 prefix runs 32-bit setup programs: minutes when emulated.
BOOT_TIMEOUT_SECONDS = {'win64': 300, 'wow64': 1800}

PE_MACHINES = {0x8664: 'x86_64', 0x14c: 'i686'}
# Written last into a pristine prefix: a cache entry without it, or with
# other contents, is rebuilt.
PRISTINE_MARK = 'quendra-pristine.json'
PRISTINE_LAYOUT = 1
# What wineboot makes that every later run needs.
PRISTINE_FILES = ('system.reg', 'user.reg', 'userdef.reg', 'drive_c/windows/system32/kernel32.dll')
PRISTINE_FILES_32 = ('drive_c/windows/syswow64/kernel32.dll',)
# A run's own folder: its copy of the prefix, its lock (held while it runs),
# the Xvfb it started. The lock is made under another name and locked
# before it takes its own, so that no sweep finds it free; a folder still
# without one after a minute is a run's killed at its start.
WORK_PREFIX = 'quendra-smoke-'
WORK_LOCK = 'smoke.lock'
WORK_LOCK_MAKING = 'smoke.lock.making'
UNLOCKED_WORK_SECONDS = 60
XVFB_RECORD = 'xvfb.pid'
# Less free room than this on a file system smoke writes to, after a
# failure, says that the disk is full.
FULL_DISK_BYTES = 64 << 20
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Refusal(Exception):
    """What keeps the installer from being run at all: a problem (below)."""

    def __init__(self, text, path=None):
        self.problem = problem(path, text)
        super().__init__(describe(self.problem))


class RunFailed(Exception):
    """A run that failed, with its problems."""

    def __init__(self, problems):
        self.problems = problems
        super().__init__('; '.join(describe(item) for item in problems))


def problem(path, text):
    """A problem as quendra-pack reports them: about a path (or None), with its text."""
    return {'path': path, 'text': text}


def describe(item):
    return item['text'] if item['path'] is None else '%s: %s' % (item['path'], item['text'])


def progress_line(text):
    print('smoke: ' + text, file=sys.stderr, flush=True)


# ---- stopping: a signal, or the parent gone ----------------------------------

class Stop:
    """The signal that stopped this run, once one came."""
    signal = None


def on_stop_signal(number, frame):
    """Ends the run where it is: the finally blocks then end what it started
    and remove its copy, with the stop signals ignored from here on. Raised as
    KeyboardInterrupt, which a Popen leaves running for wineserver -k to end
    (it would wait for it on any other exception)."""
    for number_to_ignore in STOP_SIGNALS:
        signal.signal(number_to_ignore, signal.SIG_IGN)
    Stop.signal = number
    raise KeyboardInterrupt


def stop_with_signals_and_parent():
    """SIGTERM, SIGINT and SIGHUP stop the run; so does the parent's end
    (PR_SET_PDEATHSIG), even when it was killed."""
    for number in STOP_SIGNALS:
        signal.signal(number, on_stop_signal)
    parent = os.getppid()
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != parent:  # the parent ended before the call
        os.kill(os.getpid(), signal.SIGTERM)


@contextlib.contextmanager
def signals_deferred():
    """A clean-up that a stop signal must not cut short: the signal is
    handled once it is done."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def pe_machine(path):
    """'x86_64', 'i686', another machine's number in hex, or None for a
    file that is not a PE image."""
    with open(path, 'rb') as f:
        data = f.read(4096)
    if data[:2] != b'MZ' or len(data) < 64:
        return None
    offset = struct.unpack_from('<I', data, 60)[0]
    if offset + 6 > len(data) or data[offset:offset + 4] != b'PE\0\0':
        return None
    machine = struct.unpack_from('<H', data, offset + 4)[0]
    return PE_MACHINES.get(machine, '0x%04x' % machine)


def wine32_problem(loader=None):
    """Why Wine's 32-bit loader cannot run here, with what to install, or None."""
    loader = loader or WINE32
    if not os.path.exists(loader):
        return ('a 32-bit installer needs Wine\'s 32-bit loader %s, which is not installed: %s '
                '(where the kernel runs no 32-bit programs, also: %s)' % (loader, WINE32_PACKAGES, EMULATION_PACKAGES))
    try:
        done = subprocess.run([loader, '--version'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=120)
        runs = done.returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        runs = False
    if not runs:
        return ('a 32-bit installer needs Wine\'s 32-bit loader %s, which this kernel cannot run: %s, '
                'which registers qemu-i386 for 32-bit programs' % (loader, EMULATION_PACKAGES))
    return None


# ---- the cached pristine prefix ----------------------------------------------

def cache_folder(environ=None):
    """$XDG_CACHE_HOME/quendra (an absolute XDG_CACHE_HOME only), else ~/.cache/quendra."""
    environ = os.environ if environ is None else environ
    base = environ.get('XDG_CACHE_HOME', '')
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser('~'), '.cache')
    return os.path.join(base, 'quendra')


def owner_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return 'user %d' % uid


def check_own_item(path, what, kind, info=None):
    """Refuses `path` unless it is an item of `kind` (stat.S_ISDIR, S_ISREG)
    that the user owns, not a symbolic link: what the cache holds is run.
    `info`, when given, is the fstat of what was opened there."""
    info = info or os.lstat(path)
    if stat.S_ISLNK(info.st_mode):
        raise Refusal('%s is a symbolic link (to %s); smoke uses only one of your own, not a link: remove it'
                      % (what, os.readlink(path)), path)
    if not kind(info.st_mode):
        raise Refusal('%s is not a %s: remove it' % (what, 'folder' if kind is stat.S_ISDIR else 'regular file'),
                      path)
    if info.st_uid != os.geteuid():
        raise Refusal('%s is owned by %s, not by you (%s): remove it, or give smoke another XDG_CACHE_HOME'
                      % (what, owner_name(info.st_uid), owner_name(os.geteuid())), path)


def open_cache(cache):
    """The cache folder, made (mode 0700) when missing; refused when it is a
    link or another user's."""
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with contextlib.suppress(FileExistsError):
        os.mkdir(cache, 0o700)
    check_own_item(cache, 'the cache folder', stat.S_ISDIR)
    return cache


def open_lock(path):
    """A lock file of the user's own: made if missing, never truncated, never
    through a link; what was opened is checked, not what the path names
    afterwards."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o600)
    except OSError as error:
        if error.errno == errno.ELOOP:
            check_own_item(path, 'the lock file', stat.S_ISREG)
        raise Refusal('the lock file cannot be opened: %s' % error.strerror, path)
    try:
        check_own_item(path, 'the lock file', stat.S_ISREG, os.fstat(fd))
    except Refusal:
        os.close(fd)
        raise
    return fd


def wine_version():
    done = subprocess.run([WINE64, '--version'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, timeout=60)
    return done.stdout.strip() or 'unknown'


def prefix_kind(loader_problem):
    """'wow64' where Wine's 32-bit loader runs (wineboot then sets up the
    32-bit side too), else 'win64'."""
    return 'win64' if loader_problem else 'wow64'


def pristine_name(version, kind):
    return 'prefix-%s-%s' % (re.sub(r'[^A-Za-z0-9.+~_-]+', '_', version).strip('_'), kind)


def pristine_mark(version, kind):
    return {'layout': PRISTINE_LAYOUT, 'wine': version, 'kind': kind}


def pristine_is_sound(prefix, version, kind):
    """True for a prefix that make_pristine finished for this Wine and kind."""
    try:
        with open(os.path.join(prefix, PRISTINE_MARK)) as f:
            if json.load(f) != pristine_mark(version, kind):
                return False
    except (OSError, ValueError):
        return False
    needed = PRISTINE_FILES + (PRISTINE_FILES_32 if kind == 'wow64' else ())
    return all(os.path.isfile(os.path.join(prefix, name)) for name in needed)


def end_wine(env):
    """Ends every Wine program of the prefix of `env` and waits for its
    server to end: a prefix made next at the same inode would otherwise find
    the dying server's socket."""
    for flag in ('-k', '-w'):
        with contextlib.suppress(subprocess.TimeoutExpired):
            subprocess.run([wineserver(), flag], env=env, timeout=60, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    remove_server_folder(env)


def remove_stopped_makings(cache, name):
    """What a smoke killed while it made or discarded `name` left (each one
    is made under the lock that the caller holds)."""
    for left in glob.glob(os.path.join(glob.escape(cache), glob.escape(name) + '.making-*')) + \
            glob.glob(os.path.join(glob.escape(cache), glob.escape(name) + '.discarded-*')):
        if os.path.isdir(left) and not os.path.islink(left):
            progress_line('removing what a stopped smoke left: %s' % left)
            end_wine(dict(os.environ, WINEPREFIX=left))
            shutil.rmtree(left, ignore_errors=True)


def make_pristine(cache, name, version, kind, env):
    """Boots a prefix in a folder of its own in `cache` and renames it to
    `name` once whole: a run that stops half-way leaves no entry of `name`."""
    building = tempfile.mkdtemp(prefix=name + '.making-', dir=cache)
    env = dict(env, WINEPREFIX=building)
    try:
        boot_prefix(env, timeout=BOOT_TIMEOUT_SECONDS[kind])
        # A prefix made without Wine's .NET and HTML engines has no .txt association.
        subprocess.run([WINE64, 'reg', 'add', 'HKCR\\.txt', '/ve', '/d', 'txtfile', '/f'], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        # wineboot may end before the 32-bit side's setup does: the server
        # ends after the last of them, writing the registry out.
        subprocess.run([wineserver(), '-w'], env=env, timeout=BOOT_TIMEOUT_SECONDS[kind],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        remove_server_folder(env)
        with open(os.path.join(building, PRISTINE_MARK), 'w') as f:
            json.dump(pristine_mark(version, kind), f)
        os.rename(building, os.path.join(cache, name))
    finally:
        with signals_deferred():
            if os.path.isdir(building):
                end_wine(env)
                shutil.rmtree(building, ignore_errors=True)


def discard(cache, name):
    """Moves a cache entry aside, then removes it."""
    aside = tempfile.mkdtemp(prefix=name + '.discarded-', dir=cache)
    with signals_deferred():
        os.rename(os.path.join(cache, name), os.path.join(aside, name))
        shutil.rmtree(aside, ignore_errors=True)


def pristine_prefix(kind, env, cache=None):
    """The cached pristine prefix of `kind`, made when missing or broken.
    Runs at once take turns at the check and the making, so the second
    finds what the first made."""
    cache = open_cache(cache or cache_folder())
    version = wine_version()
    name = pristine_name(version, kind)
    prefix = os.path.join(cache, name)
    with os.fdopen(open_lock(os.path.join(cache, name + '.lock'))) as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            progress_line('waiting for another smoke that is making the Wine prefix %s' % prefix)
            fcntl.flock(lock, fcntl.LOCK_EX)
        remove_stopped_makings(cache, name)
        if os.path.lexists(prefix):
            check_own_item(prefix, 'the cached Wine prefix', stat.S_ISDIR)
        if pristine_is_sound(prefix, version, kind):
            return prefix
        if os.path.lexists(prefix):
            progress_line('the cached Wine prefix %s is incomplete: making it again' % prefix)
            discard(cache, name)
        progress_line('making the %s Wine prefix, once, in %s (%s)' % (
            kind, prefix, 'minutes: its 32-bit side runs under 32-bit Wine, emulated on some machines'
            if kind == 'wow64' else 'a minute or so'))
        make_pristine(cache, name, version, kind, env)
        if not pristine_is_sound(prefix, version, kind):
            raise RuntimeError('%s: the Wine prefix made there is incomplete' % prefix)
        return prefix


def copy_prefix(pristine, target):
    """A copy of what `pristine` holds in the new folder `target`: shared
    blocks where the file system can, else a plain copy. The cached prefix
    itself is never run."""
    os.mkdir(target, 0o700)
    copied = subprocess.run(['cp', '-a', '--reflink=auto', os.path.join(pristine, '.'), target],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if copied.returncode != 0:
        said = copied.stderr.strip().splitlines()
        raise RuntimeError('copying %s failed: %s' % (pristine, said[-1] if said else 'cp exited with %d'
                                                      % copied.returncode))
    os.remove(os.path.join(target, PRISTINE_MARK))


# ---- what a killed smoke left --------------------------------------------------

def process_start(pid):
    """The start time of a process, from /proc (None when it is gone)."""
    try:
        with open('/proc/%d/stat' % pid) as status:
            return status.read().rsplit(')', 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def record_xvfb(work, xvfb):
    with open(os.path.join(work, XVFB_RECORD), 'w') as record:
        record.write('%d %s\n' % (xvfb.pid, process_start(xvfb.pid)))


def end_recorded_xvfb(work):
    """The Xvfb a killed smoke started, when it still runs."""
    try:
        with open(os.path.join(work, XVFB_RECORD)) as record:
            pid, started = record.read().split()
    except (OSError, ValueError):
        return
    if process_start(int(pid)) == started:
        with contextlib.suppress(OSError):
            os.kill(int(pid), signal.SIGKILL)


def remove_stopped_runs(folder):
    """The folders of smokes that were killed (their lock is free): their
    Xvfb and Wine programs are ended, the folders removed."""
    for entry in os.scandir(folder):
        if not entry.name.startswith(WORK_PREFIX) or not entry.is_dir(follow_symlinks=False):
            continue
        info = entry.stat(follow_symlinks=False)
        if info.st_uid != os.geteuid():
            continue
        try:
            fd = os.open(os.path.join(entry.path, WORK_LOCK), os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
        except FileNotFoundError:
            if time.time() - info.st_mtime > UNLOCKED_WORK_SECONDS:
                progress_line('removing what a smoke stopped at its start left: %s' % entry.path)
                shutil.rmtree(entry.path, ignore_errors=True)
            continue
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue  # a smoke that runs
        progress_line('removing what a stopped smoke left: %s' % entry.path)
        end_recorded_xvfb(entry.path)
        for prefix in glob.glob(os.path.join(glob.escape(entry.path), 'prefix-*')):
            end_wine(dict(os.environ, WINEPREFIX=prefix))
        shutil.rmtree(entry.path, ignore_errors=True)
        os.close(fd)


def make_work_folder():
    """A folder of this run's own, locked for as long as it runs: its lock
    takes its name only once it is held."""
    work = tempfile.mkdtemp(prefix=WORK_PREFIX)
    making = os.path.join(work, WORK_LOCK_MAKING)
    lock = os.open(making, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    fcntl.flock(lock, fcntl.LOCK_EX)
    os.rename(making, os.path.join(work, WORK_LOCK))
    return work, lock


# ---- a full disk -------------------------------------------------------------

def full_disk_problems(folders):
    """A problem for each file system of `folders` with almost no room left."""
    problems, seen = [], set()
    for folder in folders:
        try:
            device = os.stat(folder).st_dev
            room = os.statvfs(folder)
        except OSError:
            continue
        free = room.f_bavail * room.f_frsize
        if device in seen or free >= FULL_DISK_BYTES:
            continue
        seen.add(device)
        problems.append(problem(folder, 'the disk is full (%.1f MB free there); smoke writes a copy of the Wine '
                                        'prefix (about 1.3 GB) into the temporary folder (TMPDIR) and keeps the '
                                        'prefix in the cache folder' % (free / 1e6)))
    return problems


def listing(packer, installer):
    done = subprocess.run([packer, 'list', '--json', installer], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    try:
        report = json.loads(done.stdout) if done.stdout.strip() else {}
    except ValueError as error:
        raise Refusal('%s list --json printed no JSON object (%s): %r' % (packer, error, done.stdout[:200]),
                      installer)
    if not isinstance(report, dict) or done.returncode == 0 and 'entries' not in report:
        raise Refusal('%s list --json printed no listing: %r' % (packer, done.stdout[:200]), installer)
    if done.returncode != 0:
        problems = report.get('problems') or [problem(installer, 'quendra-pack list failed')]
        raise Refusal(problems[0]['text'], problems[0]['path'])
    return report


def progress(run):
    """Each change of what the window shows."""
    shown, last = [], None
    for state in run.states:
        view = {key: state.get(key) for key in ('caption', 'status', 'stepLabel', 'fileLabel')}
        if view != last:
            shown.append(view)
            last = view
    return shown


def check_files(session, expected):
    files = []
    for entry in expected['entries']:
        path = os.path.join(session.folder, entry['name'])
        found = {'name': entry['name'], 'present': os.path.exists(path)}
        if found['present']:
            written = os.stat(path).st_mtime_ns // 100 + FILETIME_1970  # before reading it
            with open(path, 'rb') as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            found.update(size=os.path.getsize(path), bytes_ok=digest == entry['sha256'],
                         written=written, written_ok=written == entry['written']['filetime'])
        files.append(found)
    return files


def launches(run):
    return [{'verb': c.string(1), 'file': c.string(2), 'folder': c.string(4)}
            for c in run.calls('ShellExecuteA')]


def problems_of(report, expected, session):
    problems = []
    if report['exit_code'] != STUB_EXIT_CODE:
        problems.append(problem(None, 'exit status %s, not %d' % (report['exit_code'], STUB_EXIT_CODE)))
    for box in report['message_boxes']:
        problems.append(problem(None, 'message box: %s' % box['text']))
    for f in report['files']:
        if not f['present']:
            problems.append(problem(f['name'], 'not extracted'))
        elif not f['bytes_ok']:
            problems.append(problem(f['name'], 'its bytes differ from the payload'))
        elif not f['written_ok']:
            problems.append(problem(f['name'], 'its write time differs from the stored one'))
    readings = {link['path']: link for link in report['shortcuts']}
    for path in session.SHORTCUTS:
        if path not in readings:
            problems.append(problem(path, 'the driver reported no reading of it'))
        elif not readings[path].get('ok'):
            problems.append(problem(path, 'no shortcut'))
    launch = expected.get('launch')
    if launch:
        wanted = (session.folder_windows + launch).lower()
        if not any((call['file'] or '').lower() == wanted for call in report['launched']):
            problems.append(problem(launch, 'was not launched'))
    return problems


def run_installer(args, arch, kind, expected, out, cache):
    shots = os.path.join(out, 'screenshots')
    os.makedirs(shots, exist_ok=True)
    remove_stopped_runs(tempfile.gettempdir())
    work, lock = make_work_folder()
    session = WineSession(work)
    try:
        session.start_display()
        if session.xvfb:
            record_xvfb(work, session.xvfb)
        pristine = pristine_prefix(kind, session.env, cache)
        progress_line('copying the cached Wine prefix %s' % pristine)
        os.rmdir(session.prefix)
        copy_prefix(pristine, session.prefix)
        session.find_user()
        sync = os.path.join(work, 'sync')
        os.makedirs(sync)
        taken = []
        shortcuts_read = []

        def on_event(event):
            if event['event'] == 'shot':
                session.answer_shot(event, shots, sync, taken)
            elif event['event'] == 'lnk':
                shortcuts_read.append(event)
                if len(shortcuts_read) == len(session.SHORTCUTS):
                    # The driver is done. What the installer launched keeps the
                    # virtual desktop, and so the driver's output, open: show
                    # it, then end the session's programs.
                    time.sleep(LAUNCH_SETTLE_SECONDS)
                    path = os.path.join(shots, '3-launched.png')
                    width, height = (int(n) for n in DESKTOP.split('x'))
                    session.screenshot(path, (0, 0, width, height), margin=0)
                    taken.append(path)
                    subprocess.run([wineserver(), '-k'], env=session.env, timeout=60,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        run_args = ['run', '--exe', windows_path(args.installer), '--sync-dir', windows_path(sync),
                    '--timeout-ms', str(STUB_TIMEOUT_MS[arch]),
                    '--shot', '1-preparing=status=' + facts.MESSAGES[12],
                    '--shot', '2-completed=status=' + facts.MESSAGES[18]]
        for shortcut in session.SHORTCUTS:
            run_args += ['--lnk', shortcut]
        progress_line('running the %s installer%s' % (
            arch, ' with Wine\'s 32-bit loader (minutes where it is emulated)' if arch == 'i686' else ''))
        run = session.run_stub(args.driver, run_args, 'smoke', relay='shell32.ShellExecuteA',
                               on_event=on_event, desktop=DESKTOP)
        progress_line('collecting the results')
        exit_event = run.exit or {}
        report = {
            'command': 'smoke',
            'installer': args.installer,
            'architecture': arch,
            'pristine_prefix': pristine,
            'progress': progress(run),
            'message_boxes': [{'caption': b.get('caption'), 'text': b.get('text')} for b in run.boxes],
            'files': check_files(session, expected),
            'folder': session.folder_windows,
            'shortcuts': [{'path': e.get('path'), 'ok': e.get('ok'), 'target': e.get('target')}
                          for e in run.all('lnk')],
            'launch': expected.get('launch'),
            'launched': launches(run),
            'exit_code': exit_event.get('code'),
            'screenshots': taken,
        }
        report['warnings'] = []
        report['problems'] = problems_of(report, expected, session)
        report['ok'] = not report['problems']
        report['outcome'] = 'passed' if report['ok'] else 'failed'
        return report
    except (OSError, RuntimeError, subprocess.SubprocessError) as error:
        # The disks as the failure found them, before the clean-up frees room.
        raise RunFailed(full_disk_problems([tempfile.gettempdir(), cache]) +
                        [problem(None, 'the Wine run failed: %s' % error)]) from error
    finally:
        with signals_deferred():
            session.close()
            end_wine(session.env)
            shutil.rmtree(work, ignore_errors=True)
            os.close(lock)


def print_text(report):
    print('installer: %s' % report['installer'])
    print('progress:')
    for view in report['progress']:
        print('  caption %-32r status %-34r step %-5r files %r' % (
            view['caption'], view['status'], view['stepLabel'], view['fileLabel']))
    for box in report['message_boxes']:
        print('  MESSAGE BOX %r: %r' % (box['caption'], box['text']))
    print('files (in %s):' % report['folder'])
    for f in report['files']:
        if not f['present']:
            print('  %-24s MISSING' % f['name'])
            continue
        print('  %-24s %9d bytes  bytes %s  write time %s' % (
            f['name'], f['size'], 'match' if f['bytes_ok'] else 'DIFFER',
            'matches' if f['written_ok'] else 'DIFFERS'))
    print('shortcuts:')
    for link in report['shortcuts']:
        print('  %s -> %s' % (link['path'], link['target'] if link['ok'] else 'MISSING'))
    print('launched:')
    for call in report['launched']:
        print('  %s%s%s' % (call['verb'] + ' ' if call['verb'] else '', call['file'],
                            ' (in %s)' % call['folder'] if call['folder'] else ''))
    if not report['launched']:
        print('  nothing' + ('' if report['launch'] else ' (the package names no launch file)'))
    print('exit status: %s' % report['exit_code'])
    print('screenshots:')
    for shot in report['screenshots']:
        print('  ' + shot)
    print('result: ' + ('OK' if report['ok'] else 'FAILED'))
    for item in report['problems']:
        print('  ' + describe(item))


def refused(installer, refusal):
    return {'command': 'smoke', 'installer': installer, 'outcome': 'refused', 'ok': False, 'warnings': [],
            'problems': [refusal.problem]}


def stub_facts():
    """The stub's facts, read now: a missing or damaged file is a refusal."""
    try:
        return facts.ids()
    except facts.FactsMissing as missing:
        raise Refusal(str(missing))


def check_tools(args):
    for tool, package in ((WINE64, 'wine64'), ('/usr/bin/Xvfb', 'xvfb'), ('/usr/bin/xwd', 'x11-apps'),
                          ('/usr/bin/convert', 'imagemagick'), (args.driver, 'tools/build-all.sh')):
        if not os.path.exists(tool):
            raise Refusal('smoke needs %s (from %s)' % (tool, package))


def installer_architecture(installer, loader_problem):
    """'x86_64' or 'i686' for an installer smoke can run here, where
    `loader_problem` keeps Wine's 32-bit loader from running; else a Refusal."""
    try:
        machine = pe_machine(installer)
    except OSError as error:
        raise Refusal(error.strerror, installer)
    if machine is None:
        raise Refusal('not a Windows executable', installer)
    if machine not in PE_MACHINES.values():
        raise Refusal('a Windows executable for machine %s; smoke runs x86_64 and i686 installers' % machine,
                      installer)
    if machine == 'i686' and loader_problem:
        raise Refusal('%s; or pack the same folder with build --arch x86_64 and smoke-test that'
                      % loader_problem, installer)
    return machine


def failed(installer, problems):
    return {'command': 'smoke', 'installer': installer, 'outcome': 'failed', 'ok': False, 'warnings': [],
            'problems': problems}


def smoke(args):
    """The report of one run, or of the refusal to run."""
    cache = cache_folder()
    try:
        try:
            stub_facts()
            check_tools(args)
            loader_problem = wine32_problem()
            arch = installer_architecture(args.installer, loader_problem)
            expected = listing(args.packer, args.installer)
            open_cache(cache)
            out = os.path.abspath(args.out or args.installer + '.smoke')
            return run_installer(args, arch, prefix_kind(loader_problem), expected, out, cache)
        except Refusal as refusal:
            return refused(args.installer, refusal)
        except RunFailed as failure:
            return failed(args.installer, failure.problems)
        except (OSError, RuntimeError, subprocess.SubprocessError) as error:
            return failed(args.installer, [problem(None, 'the Wine run failed: %s' % error)])
    except KeyboardInterrupt:
        stopped_by = signal.Signals(Stop.signal or signal.SIGINT).name
        return failed(args.installer, [problem(None, 'stopped by %s: the programs it started are ended and its copy '
                                                     'of the Wine prefix removed' % stopped_by)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--packer', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--json', action='store_true')
    parser.add_argument('--out')
    parser.add_argument('installer')
    args = parser.parse_args()
    args.installer = os.path.abspath(args.installer)
    stop_with_signals_and_parent()
    report = smoke(args)
    ran = 'progress' in report
    if args.json:
        print(json.dumps(report))
    elif ran:
        print_text(report)
    if not ran:
        for item in report['problems']:
            print('quendra-pack: ' + describe(item), file=sys.stderr)
    return 0 if report['ok'] else 1


if __name__ == '__main__':
    sys.exit(main())
