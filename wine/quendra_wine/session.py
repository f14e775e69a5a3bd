"""One Wine session for the end-to-end tests: a throw-away 64-bit prefix, an
Xvfb display, the test driver and what it reported, the runs that were
tried again, screenshots."""
import contextlib
import glob
import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
from typing import NamedTuple

from .relay import parse_relay
from . import facts

WINE64 = '/usr/lib/wine/wine64'
DLL_OVERRIDES = 'mscoree,mshtml=;winemenubuilder.exe=d'
# How long a driver may take beyond its own limit on the stub (--timeout-ms,
# else its default) to start, report and end, before it is killed.
DRIVER_DEFAULT_TIMEOUT_MS = 60000
DRIVER_END_SECONDS = 180
# The wine server's folder: Debian's wineserver makes it in $TMPDIR/wine-XXXXXX
# (named in the prefix's file "wineserver"), as server-DEVICE-INODE of the prefix.
SERVER_ROOT_NAME = re.compile(r'wine-[A-Za-z0-9]{6}')


def wineserver():
    for candidate in ('/usr/lib/wine/wineserver64', '/usr/lib/wine/wineserver'):
        if os.path.exists(candidate):
            return candidate
    return shutil.which('wineserver') or 'wineserver'


def boot_prefix(env, timeout=900):
    """Makes the prefix of `env` (WINEPREFIX) with wineboot: up to 15 minutes
    where its 32-bit part is set up under emulation on a loaded machine."""
    subprocess.run([WINE64, 'wineboot', '-i'], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
    # A program that crashes then ends at once: no crash dialog that
    # waits for a click, holding the driver's output open.
    subprocess.run([WINE64, 'reg', 'add', 'HKCU\\Software\\Wine\\WineDbg', '/v', 'ShowCrashDialog',
                    '/t', 'REG_DWORD', '/d', '0', '/f'], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def remove_server_folder(env):
    """What the ended wine server of the prefix of `env` left in $TMPDIR: its
    folder (its lock), and the wine-XXXXXX holding it once that is empty.
    Only names the prefix records and its own device and inode give are
    touched."""
    prefix = env.get('WINEPREFIX')
    try:
        with open(os.path.join(prefix, 'wineserver')) as record:
            root_name = record.read().strip()
        about = os.stat(prefix)
    except (OSError, TypeError):
        return
    if not SERVER_ROOT_NAME.fullmatch(root_name):
        return
    root = os.path.join(env.get('TMPDIR') or '/tmp', root_name)
    folder = os.path.join(root, 'server-%x-%x' % (about.st_dev, about.st_ino))
    if os.path.islink(root) or os.path.islink(folder) or not os.path.isdir(folder):
        return
    for name in ('lock', 'socket'):
        with contextlib.suppress(OSError):
            os.remove(os.path.join(folder, name))
    for empty in (folder, root):
        with contextlib.suppress(OSError):
            os.rmdir(empty)


def driver_time_limit(args):
    """The seconds a driver run of `args` may take in all: its limit on the
    stub, and DRIVER_END_SECONDS."""
    limit_ms = DRIVER_DEFAULT_TIMEOUT_MS
    if '--timeout-ms' in args[:-1]:
        limit_ms = float(args[args.index('--timeout-ms') + 1])
    return limit_ms / 1000 + DRIVER_END_SECONDS


def lines_until(stream, deadline):
    """The lines of a binary pipe as text, until its end; TimeoutExpired at
    `deadline` (time.monotonic()) if it has not ended by then."""
    pending = b''
    descriptor = stream.fileno()
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([descriptor], [], [], left)[0]:
            raise subprocess.TimeoutExpired('the Wine driver', left)
        piece = os.read(descriptor, 65536)
        if not piece:
            break
        *complete, pending = (pending + piece).split(b'\n')
        for line in complete:
            yield line.decode('latin-1')
    if pending:
        yield pending.decode('latin-1')


def windows_path(linux_path):
    return 'Z:' + os.path.abspath(linux_path).replace('/', '\\')


class Retry(NamedTuple):
    """A run tried again: by the harness, when the driver never found the
    stub's window, or by the driver, when Wine failed the stub's start."""
    run: str
    why: str
    detail: str


WINDOW_NEVER_FOUND = 'the driver never found the window'
CLOSED_TOO_LATE = "the window was gone before the driver's close"
START_FAILED = 'Wine failed the start'
CLOSE_STATE_MISSED = 'the driver never saw the state it was to close on'
# What PostMessage gives for a window that has gone, and for one whose
# thread has ended while its process ends.
CLOSED_WINDOW_ERRORS = (1400, 1444)  # ERROR_INVALID_WINDOW_HANDLE, ERROR_INVALID_THREAD_ID


class Run:
    """What one driver run reported: events by kind, and the stub's calls."""

    def __init__(self, events, relay_path, elapsed):
        self.events = events
        self.elapsed = elapsed
        started = self.first('started')
        self.pid = started['pid'] if started else None
        self.window_tid = started['tid'] if started else None
        self.relay_path = relay_path
        self._calls = None

    def all(self, kind):
        return [e for e in self.events if e['event'] == kind]

    def first(self, kind):
        found = self.all(kind)
        return found[0] if found else None

    @property
    def exit(self):
        return self.first('exit')

    @property
    def boxes(self):
        return self.all('box')

    @property
    def states(self):
        return self.all('state')

    def seen(self, field):
        """The values a state field took, in order, without repeats."""
        values = []
        for state in self.states:
            if not values or values[-1] != state[field]:
                values.append(state[field])
        return values

    def unseen(self, field, expected):
        """The values of `expected` (in order) that no state showed, each
        with the longest the driver went blind where it could have been:
        the spans of the changes of `field` since the last value seen
        (None: no change came)."""
        changes = []  # (value, blindMs) of each state whose field changed
        for state in self.states:
            if not changes or changes[-1][0] != state[field]:
                changes.append((state[field], int(state['blindMs'])))
        pending, missed, spans = list(expected), [], []
        for value, blind in changes:
            spans.append(blind)
            if value in pending:
                at = pending.index(value)
                missed += [(v, max(spans)) for v in pending[:at]]
                pending, spans = pending[at + 1:], []
        return missed + [(v, max(spans, default=None)) for v in pending]

    def calls(self, function=None, kind='Call'):
        if self._calls is None:
            self._calls = parse_relay(self.relay_path, self.pid) if self.relay_path else []
        return [c for c in self._calls
                if c.kind == kind and (function is None or c.function == function)]

    def all_calls(self):
        self.calls()
        return self._calls


class WineSession:
    """A fresh prefix and display for one test run; `close` ends both."""

    def __init__(self, work_dir, display=True):
        self.work_dir = os.path.abspath(work_dir)
        self.want_display = display
        os.makedirs(self.work_dir, exist_ok=True)
        self.prefix = tempfile.mkdtemp(prefix='prefix-', dir=self.work_dir)
        self.xvfb = None
        self.display = None
        self.probe_record_path = self.PROBE_RECORDS + '\\run.txt'
        # No Mono or Gecko installer; no menu builder, which would write
        # .desktop files for every shortcut into the host's home.
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEARCH='win64',
                        WINEDEBUG='-all', WINEDLLOVERRIDES=DLL_OVERRIDES)
        self.env.pop('WINELOADER', None)
        self.retries = []

    def start(self):
        """Starts the display and makes the prefix."""
        self.start_display()
        started = time.monotonic()
        boot_prefix(self.env)
        self.boot_seconds = time.monotonic() - started
        self.find_user()

    def start_display(self):
        if self.want_display:
            self._start_xvfb()
            self.env['DISPLAY'] = ':%d' % self.display
        else:
            self.env.pop('DISPLAY', None)

    def find_user(self):
        """The prefix's user, once the prefix is made."""
        users = [u for u in glob.glob(os.path.join(self.drive_c, 'users', '*'))
                 if os.path.basename(u) != 'Public']
        self.user = os.path.basename(users[0])

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError('Xvfb did not start')
        self.display = int(number)

    def close(self):
        try:
            # Killed, then waited for: a prefix made next at the same place
            # must not meet a server that is still going.
            for flag in ('-k', '-w'):
                subprocess.run([wineserver(), flag], env=self.env, timeout=60,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            remove_server_folder(self.env)
        finally:
            if self.xvfb:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()

    def set_dpi(self, dpi):
        """The system DPI that programs started from now on see."""
        subprocess.run([WINE64, 'reg', 'add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels',
                        '/t', 'REG_DWORD', '/d', str(dpi), '/f'], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    # ---- paths in the prefix ---------------------------------------------

    @property
    def drive_c(self):
        return os.path.join(self.prefix, 'drive_c')

    @property
    def temp_dir(self):
        return os.path.join(self.drive_c, 'users', self.user, 'Temp')

    @property
    def folder(self):
        return os.path.join(self.temp_dir, facts.FOLDER_NAME)

    @property
    def folder_windows(self):
        return 'C:\\users\\%s\\Temp\\%s\\' % (self.user, facts.FOLDER_NAME)

    @property
    def SHORTCUTS(self):  # noqa: N802  a constant of the stub's
        """On the all-users desktop, and in a folder of its name in the all-users Programs."""
        name = facts.SHORTCUT_NAME
        return ('C:\\users\\Public\\Desktop\\%s.lnk' % name,
                'C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\%s\\%s.lnk' % (name, name))
    PROBE_RECORDS = 'C:\\quendra-probe'

    def linux(self, windows):
        assert windows[:3].upper() == 'C:\\'
        return os.path.join(self.drive_c, *windows[3:].split('\\'))

    def reset(self, run_name='run'):
        """Removes what a run leaves (the folder, the shortcuts) and names
        the probe's record of the next run, `run_name`: a probe that a run
        started late writes its own record, never the next run's."""
        if os.path.isdir(self.folder) and not os.path.islink(self.folder):
            shutil.rmtree(self.folder, ignore_errors=True)
        elif os.path.lexists(self.folder):
            os.remove(self.folder)  # a file or a link in the folder's place
        shutil.rmtree(os.path.dirname(self.linux(self.SHORTCUTS[1])), ignore_errors=True)
        if os.path.exists(self.linux(self.SHORTCUTS[0])):
            os.remove(self.linux(self.SHORTCUTS[0]))
        self.probe_record_path = '%s\\%s.txt' % (self.PROBE_RECORDS, run_name)
        os.makedirs(self.linux(self.PROBE_RECORDS), exist_ok=True)

    def probe_environment(self):
        """The driver's --env option that tells the probe where to write."""
        return ['--env', 'QUENDRA_PROBE_RECORD=' + self.probe_record_path]

    def probe_record(self, wait_seconds=0):
        """The launch probe's record of this run as a dict, or None; waits
        for it a while."""
        path = self.linux(self.probe_record_path)
        deadline = time.monotonic() + wait_seconds
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(path):
            return None
        with open(path, encoding='latin-1') as record:
            return dict(line.rstrip('\n').split('=', 1) for line in record if '=' in line)

    # ---- the driver ---------------------------------------------------------

    def run_driver(self, driver, args, relay=None, on_event=None, name='run', env=None, desktop=None):
        """Runs the driver, in `env` if given (else the session's); with
        `relay` (a RelayInclude list) the stub runs under Wine's relay log;
        with `desktop` ('WxH') inside a Wine virtual desktop of that size at
        the display's top left, which draws window frames and captions.
        Returns a Run."""
        command = [WINE64, driver] + list(args)
        if desktop:
            command = [WINE64, 'explorer', '/desktop=quendra,' + desktop, driver] + list(args)
        relay_path = None
        if relay is not None:
            command += ['--relay', relay, '--env', 'WINEDEBUG=-all,+pid,+timestamp,+relay']
            relay_path = os.path.join(self.work_dir, name + '.relay.log')
        stderr = open(relay_path, 'wb') if relay_path else subprocess.DEVNULL
        events = []
        started = time.monotonic()
        deadline = started + driver_time_limit(list(args))

        def take(line):
            line = line.strip()
            # Wine's child processes share the driver's Unix stdout:
            # keep what else lands there, and an event behind it.
            start = line.find('{"event"')
            if start != 0 and line:
                events.append({'event': 'noise', 'text': line[:start] if start > 0 else line})
            if start < 0:
                return
            try:
                event = json.loads(line[start:])
            except ValueError:  # an event cut by another process's output
                events.append({'event': 'noise', 'text': line[start:]})
                return
            events.append(event)
            if on_event:
                on_event(event)

        try:
            with subprocess.Popen(command, env=env or self.env, stdout=subprocess.PIPE, stderr=stderr) as process:
                try:
                    for line in lines_until(process.stdout, deadline):
                        take(line)
                    process.wait(timeout=max(0, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    process.kill()
                    raise RuntimeError('the Wine driver was still running after %.0f s, its limit: killed'
                                       % (deadline - started)) from None
        finally:
            if relay_path:
                stderr.close()
        with open(os.path.join(self.work_dir, name + '.events.jsonl'), 'w') as log:
            for event in events:
                log.write(json.dumps(event) + '\n')
        for event in events:
            if event['event'] == 'startRetry':
                self.retries.append(Retry(name, START_FAILED, '%s error %s, attempt %s' % (
                    event.get('what'), event.get('lastError'), event.get('attempt'))))
        return Run(events, relay_path, time.monotonic() - started)

    def run_stub(self, driver, args, name, needs_window=True, prepare=None, **options):
        """The driver's `run` of a stub (`args`), named `name`, after a reset
        and then `prepare()`, if given, which puts in the folder what the run
        is to find there.
        When the driver never found the stub's window, which a loaded machine
        has shown, it could neither watch nor close it; when its close came
        after the window had gone (a close timed on the worker's end races the
        window's own end), it closed nothing; when a loaded machine kept it
        from looking while the state of its --close-on condition was shown
        (each lasts one 100 ms poll or more), it never closed: the run is made
        once more, as `name`-again. `options` go to run_driver. Returns the
        last Run."""
        for again in (False, True):
            run_name = name + '-again' if again else name
            self.reset(run_name)
            if prepare:
                prepare()
            run = self.run_driver(driver, list(args) + self.probe_environment(), name=run_name,
                                  **options)
            closed_too_late = any(e.get('what') == 'PostMessage' and e.get('lastError') in CLOSED_WINDOW_ERRORS
                                  for e in run.all('error'))
            never_found = needs_window and run.exit and not run.first('window')
            state_missed = '--close-on' in args and run.exit and run.first('window') and not run.first('close')
            if again or not (closed_too_late or never_found or state_missed):
                return run
            why = CLOSED_TOO_LATE if closed_too_late else WINDOW_NEVER_FOUND if never_found else CLOSE_STATE_MISSED
            self.retries.append(Retry(name, why, 'exit %s, noise %s' % (run.exit, run.all('noise')[:3])))

    def answer_shot(self, event, directory, sync_dir, taken):
        """For the driver's "shot" event: the screenshot NAME.png in
        `directory`, cut to the window, its path appended to `taken`, then
        the NAME.done in `sync_dir` that lets the run go on."""
        path = os.path.join(directory, event['name'] + '.png')
        self.screenshot(path, event.get('rect'))
        taken.append(path)
        open(os.path.join(sync_dir, event['name'] + '.done'), 'w').close()

    def screenshot(self, path, rect=None, margin=12):
        """The display as PNG, cut to `rect` (left, top, right, bottom) and a margin."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        xwd = subprocess.run(['xwd', '-root', '-display', ':%d' % self.display],
                             stdout=subprocess.PIPE, check=True, timeout=30)
        crop = []
        if rect and rect[2] > rect[0] and rect[3] > rect[1]:
            left, top = max(rect[0] - margin, 0), max(rect[1] - margin, 0)
            crop = ['-crop', '%dx%d+%d+%d' % (rect[2] + margin - left, rect[3] + margin - top, left, top),
                    '+repage']
        subprocess.run(['convert', 'xwd:-'] + crop + [path], input=xwd.stdout, check=True, timeout=60)
