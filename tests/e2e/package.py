"""Packages and payloads for the stub.

Every well-formed package the tests run comes from the packer's own encoder:
`Packer.pack` writes the entries as the files of a folder, with their
last-access and last-write times, and runs `quendra-pack payload` on it.

The raw builder below writes the format a second time, by hand, only for
packages the packer does not write: zero sizes, short data, unsafe names,
entryIndex or sizeHigh other than the packer's, trailing bytes, counts that
lie, entries out of the packer's order. A package is a 264-byte header
(fileCount, launchName), fileCount entries of 296 bytes (entryIndex, three
FILETIMEs, sizeHigh, sizeLow, fileName) and the files' data back to back;
the payload is its zlib stream.
"""
import os
import shutil
import struct
import subprocess
import zlib

HEADER_SIZE = 264
ENTRY_SIZE = 296
NAME_SIZE = 260
FILETIME_EPOCH_OFFSET = 116444736000000000  # 1601-01-01 to 1970-01-01, in 100 ns


def filetime_from_unix_ns(ns):
    return ns // 100 + FILETIME_EPOCH_OFFSET


def unix_ns_from_filetime(filetime):
    return (filetime - FILETIME_EPOCH_OFFSET) * 100


class Entry:
    """One packaged file. `size` overrides the stored sizeLow (e.g. 0)."""

    def __init__(self, name, data, creation=0, access=0, write=0, size=None,
                 index=None, size_high=0):
        self.name = name.encode('latin-1') if isinstance(name, str) else name
        self.data = data
        self.creation, self.access, self.write = creation, access, write
        self.size = len(data) if size is None else size
        self.index = index
        self.size_high = size_high


# ---- the packer --------------------------------------------------------------

class PackerError(RuntimeError):
    pass


class Packer:
    """Runs the native packer on folders made under `work_dir`."""

    def __init__(self, program, work_dir):
        self.program = program
        self.work_dir = work_dir
        self.made = 0

    def pack(self, entries, launch_name):
        """The payload the packer makes of `entries`, and the entries in the
        order it stores them (ascending bytes of the names). The packer takes
        each file's birth time, else its write time, as the creation time:
        the entries returned have creation None, so that nothing relies on
        a creation time chosen here."""
        output = self._made_output('.payload')
        try:
            self._run(['payload', '-o', output, '--launch', launch_name], entries)
            with open(output, 'rb') as f:
                payload = f.read()
        finally:
            if os.path.exists(output):
                os.remove(output)
        return payload, self._stored(entries)

    def installer(self, entries, launch_name, stub, *options):
        """The installer that `build` makes of `entries` with `stub` and
        `options`, its path, and the entries as pack() gives them."""
        output = self._made_output('.exe')
        self._run(['build', '-o', output, '--launch', launch_name, '--stub', stub] + list(options), entries)
        return output, self._stored(entries)

    def _made_output(self, suffix):
        self.made += 1
        return os.path.join(self.work_dir, 'pack-%d%s' % (self.made, suffix))

    def _run(self, words, entries):
        """The packer's `words` on a folder of `entries` (names as bytes)."""
        folder = os.path.join(self.work_dir, 'pack-%d' % self.made)
        os.makedirs(folder)
        try:
            for entry in entries:
                path = os.path.join(os.fsencode(folder), entry.name)
                with open(path, 'wb') as f:
                    f.write(entry.data)
                os.utime(path, ns=(unix_ns_from_filetime(entry.access),
                                   unix_ns_from_filetime(entry.write)))
            done = subprocess.run([self.program] + words + [folder], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, timeout=120)
            if done.returncode != 0:
                raise PackerError('%s %s exited with %d: %s'
                                  % (self.program, words[0], done.returncode, done.stderr.strip()))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    @staticmethod
    def _stored(entries):
        stored = sorted(entries, key=lambda e: e.name)
        return [Entry(e.name, e.data, creation=None, access=e.access, write=e.write) for e in stored]


# ---- the raw builder, for packages the packer does not write ------------------

def name_field(name):
    if len(name) > NAME_SIZE:
        raise ValueError('name longer than its field')
    return name.ljust(NAME_SIZE, b'\0')


def header(file_count, launch_name=b''):
    if isinstance(launch_name, str):
        launch_name = launch_name.encode('latin-1')
    return struct.pack('<I', file_count) + name_field(launch_name)


def entry_record(position, entry):
    index = position if entry.index is None else entry.index
    return struct.pack('<IQQQII', index, entry.creation, entry.access, entry.write,
                       entry.size_high, entry.size) + name_field(entry.name)


def raw_package(entries, launch_name=b'', file_count=None):
    """Header, entry table and data of `entries` as given, in their order."""
    count = len(entries) if file_count is None else file_count
    table = b''.join(entry_record(i, e) for i, e in enumerate(entries))
    return header(count, launch_name) + table + b''.join(e.data for e in entries)


def payload(package_bytes, level=9):
    return zlib.compress(package_bytes, level)


# ---- damaged streams -----------------------------------------------------------

def corrupt(stream):
    """A stream whose deflate data is damaged: a flipped byte inside it."""
    damaged = bytearray(stream)
    damaged[len(damaged) // 2] ^= 0xFF
    return bytes(damaged)


def wrong_adler(stream):
    damaged = bytearray(stream)
    damaged[-1] ^= 0x01
    return bytes(damaged)


def truncated(stream, keep):
    return stream[:keep]
