"""Wine's relay log of a stub run: its Call and Ret lines, and the questions
the tests ask of them (what the worker polled, created and deleted, what
the window thread set and how it handled a close)."""
import re
import struct

from . import facts

# The calls the tests log (RelayInclude), and the same with GetTickCount,
# which shows a close handling's grace wait.
RELAY = ';'.join([
    'user32.MessageBoxA', 'shell32.ShellExecuteA', 'user32.SetDlgItemTextA',
    'user32.SetWindowTextA', 'user32.PostQuitMessage',
    'kernel32.WaitForSingleObject', 'kernelbase.WaitForSingleObject',
    'kernel32.SetEvent', 'kernelbase.SetEvent',
    'kernel32.DeleteFileA', 'kernelbase.DeleteFileA', 'kernel32.DeleteFileW', 'kernelbase.DeleteFileW',
    'kernel32.CreateFileA', 'kernelbase.CreateFileA',
    'user32.LoadIconA', 'user32.DestroyIcon',
    'kernel32.CreateThread', 'kernelbase.CreateThread',
    'kernel32.CloseHandle', 'kernelbase.CloseHandle',
    'kernel32.GetExitCodeThread', 'kernelbase.GetExitCodeThread',
    'user32.MsgWaitForMultipleObjects',
    'ole32.CoInitialize', 'ole32.CoUninitialize', 'combase.CoInitializeEx', 'combase.CoUninitialize'])
RELAY_TICKS = RELAY + ';kernel32.GetTickCount;kernelbase.GetTickCount'

WAIT_OBJECT_0 = 0


class RelayCall:
    """One 'Call dll.Function(args)' line of Wine's relay log."""

    LINE = re.compile(r'^(?:(?P<time>\d+\.\d+):)?(?P<pid>[0-9a-f]{4}):(?P<tid>[0-9a-f]{4}):'
                      r'(?P<kind>Call|Ret) +(?P<dll>[\w.]+)\.(?P<func>\w+)\((?P<args>.*)\)'
                      r'(?: retval=(?P<ret>[0-9a-f]+))?(?: ret=(?P<caller>[0-9a-f]+))?')
    STRING = re.compile(r'[0-9a-f]+ L?"((?:[^"\\]|\\.)*)"')  # L: a UTF-16 string

    def __init__(self, match):
        self.time = float(match['time']) if match['time'] else None
        self.pid = int(match['pid'], 16)
        self.tid = int(match['tid'], 16)
        self.kind = match['kind']
        self.function = match['func']
        self.dll = match['dll'].lower()
        self.retval = int(match['ret'], 16) if match['ret'] else None
        self.caller = int(match['caller'], 16) if match['caller'] else None  # the return address
        self.args = split_args(match['args'])

    def arg(self, i):
        return self.args[i]

    def string(self, i):
        found = self.STRING.fullmatch(self.args[i])
        if not found:
            return None
        return bytes(found.group(1), 'latin-1').decode('unicode_escape')

    def number(self, i):
        """A pointer-sized argument (handle, pointer)."""
        return int(self.args[i].split()[0], 16)

    def int32(self, i):
        """An int, UINT or DWORD argument: on x86_64 the log shows the whole
        register, whose upper half the caller may leave as it was."""
        return self.number(i) & 0xFFFFFFFF

    def __repr__(self):
        return '%s %s.%s(%s)%s' % (self.kind, self.dll, self.function, ','.join(self.args),
                                   '' if self.retval is None else ' retval=%x' % self.retval)


def split_args(text):
    """Splits relay arguments at the commas outside quoted strings."""
    args, current, quoted, escaped = [], '', False, False
    for c in text:
        if escaped:
            current += c
            escaped = False
        elif c == '\\' and quoted:
            current += c
            escaped = True
        elif c == '"':
            current += c
            quoted = not quoted
        elif c == ',' and not quoted:
            args.append(current)
            current = ''
        else:
            current += c
    args.append(current)
    ret = args[-1].find(') ret=')
    if ret >= 0:
        args[-1] = args[-1][:ret]
    return args


def parse_relay(path, pid):
    """The Call and Ret lines of process `pid`, with the same function
    reached through kernel32 and kernelbase reported once."""
    calls = []
    with open(path, encoding='latin-1') as log:
        for line in log:
            if ':Call ' not in line and ':Ret ' not in line:
                continue
            match = RelayCall.LINE.match(line)
            if not match or int(match['pid'], 16) != pid:
                continue
            calls.append(RelayCall(match))
    # kernel32's export often just enters kernelbase's: keep the outer one.
    deduped = []
    for call in calls:
        if (deduped and call.dll == 'kernelbase' and deduped[-1].dll == 'kernel32'
                and deduped[-1].function == call.function and deduped[-1].tid == call.tid
                and deduped[-1].kind == call.kind):
            continue
        deduped.append(call)
    return deduped


def image_size(path):
    """SizeOfImage of the PE file at `path` (the same field in PE32 and PE32+)."""
    with open(path, 'rb') as f:
        head = f.read(4096)
    optional = struct.unpack_from('<I', head, 0x3c)[0] + 24
    return struct.unpack_from('<I', head, optional + 56)[0]


# ---- queries on a Run --------------------------------------------------------

def texts_set(run, control):
    """The texts SetDlgItemTextA gave the control `control`, in order."""
    return [c.string(2) for c in run.calls('SetDlgItemTextA') if c.int32(1) == control]


def worker_calls(run, function):
    return [c for c in run.calls(function) if c.tid != run.window_tid]


def polls(run):
    return [c for c in worker_calls(run, 'WaitForSingleObject') if c.int32(1) == facts.POLL_MS]


CREATE_NEW, CREATE_ALWAYS = 1, 2


def creates(call):
    """Whether a CreateFileA call makes a file (rather than opening one)."""
    return call.int32(4) in (CREATE_NEW, CREATE_ALWAYS)


def created_paths(run):
    return [c.string(0) for c in worker_calls(run, 'CreateFileA') if creates(c)]


# The stub deletes through the wide call, its paths converted from the code
# page they come in.
DELETES = ('DeleteFileA', 'DeleteFileW')


def deleted_paths(run):
    return [c.string(0) for c in run.all_calls()
            if c.kind == 'Call' and c.function in DELETES and c.tid != run.window_tid]


def journal_release(run, journal):
    """Where the worker deleted the journal at the Windows path `journal`,
    and where it closed the handle it opened it with: the indices of those
    calls in the log (None for one that is missing)."""
    handle = deleted = closed = None
    opening = False
    for index, call in enumerate(run.all_calls()):
        if call.tid == run.window_tid:
            continue
        if call.function == 'CreateFileA':
            if call.kind == 'Call':
                opening = handle is None and call.string(0) == journal
            elif opening:
                handle, opening = call.retval, False
        elif call.kind == 'Call' and call.function in DELETES and call.string(0) == journal:
            deleted = index
        elif call.kind == 'Call' and call.function == 'CloseHandle' and handle is not None \
                and call.number(0) == handle:
            closed = index
    return deleted, closed


def worker_steps(run):
    """The worker's polls, file creations and deletions in order:
    ('poll', signalled), ('create', path) or ('delete', path)."""
    steps, waiting = [], []
    for call in run.all_calls():
        if call.tid == run.window_tid or call.dll != 'kernel32':
            continue
        if call.function == 'WaitForSingleObject':
            if call.kind == 'Call':
                waiting.append(call.int32(1) == facts.POLL_MS)
            elif waiting and waiting.pop():
                steps.append(('poll', call.retval == WAIT_OBJECT_0))
        elif call.kind == 'Call' and call.function == 'CreateFileA' and creates(call):
            steps.append(('create', call.string(0)))
        elif call.kind == 'Call' and call.function in DELETES:
            steps.append(('delete', call.string(0)))
    return steps


def poll_seconds(run):
    """How long the worker's polls waited in all, in seconds."""
    worker = polls(run)[0].tid if polls(run) else None
    waited, open_poll = 0.0, None
    for call in run.all_calls():
        if call.tid != worker or call.function != 'WaitForSingleObject':
            continue
        if call.kind == 'Call' and call.int32(1) == facts.POLL_MS:
            open_poll = call
        elif call.kind == 'Ret' and open_poll is not None:
            waited += call.time - open_poll.time
            open_poll = None
    return waited


def close_handlings(run):
    """The window thread's close handlings, each ended by PostQuitMessage:
    its GetTickCount calls, whether it set the event, and how long it took
    (ms) from the event or the first tick to the quit."""
    handlings, current = [], {'ticks': 0, 'setEvent': False, 'start': None}
    for call in run.all_calls():
        if call.tid != run.window_tid or call.kind != 'Call':
            continue
        if call.function == 'GetTickCount':
            current['ticks'] += 1
            current['start'] = current['start'] or call.time
        elif call.function == 'SetEvent':
            current['setEvent'] = True
            current['start'] = call.time
        elif call.function == 'PostQuitMessage':
            start = current['start'] or call.time
            handlings.append(dict(current, ms=(call.time - start) * 1000))
            current = {'ticks': 0, 'setEvent': False, 'start': None}
    return handlings


def stub_calls(run, stub_size, kind='Call'):
    """The calls the stub's own code made, not those of the DLLs it called:
    their return address lies in its image, which starts at the instance
    handle it gave LoadIconA and is `stub_size` bytes long."""
    load = run.calls('LoadIconA')
    if not load:
        return []
    base = load[0].number(0)
    return [c for c in run.calls(kind=kind) if c.caller is not None and base <= c.caller < base + stub_size]


def window_ownership(run, stub_size):
    """What the window thread did with the two things it owns: the icon
    LoadIconA gave it and the worker's thread handle CreateThread gave it.
    Returns (icon, the icons it destroyed, thread, how often it closed the
    thread's handle, the names of its calls from the first of those on)."""
    returned = [c for c in stub_calls(run, stub_size, kind='Ret') if c.tid == run.window_tid]
    icon = next((c.retval for c in returned if c.function == 'LoadIconA'), None)
    thread = next((c.retval for c in returned if c.function == 'CreateThread'), None)
    calls = [c for c in stub_calls(run, stub_size) if c.tid == run.window_tid]
    destroyed = [c.number(0) for c in calls if c.function == 'DestroyIcon']
    closes = [i for i, c in enumerate(calls) if c.function == 'CloseHandle' and c.number(0) == thread]
    after_close = [c.function for c in calls[closes[0] + 1:]] if closes else []
    return icon, destroyed, thread, len(closes), after_close
