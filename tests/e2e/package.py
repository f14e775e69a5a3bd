"""Packages and payloads for the stub.

Every well-formed package the tests run comes from the packer's own encoder:
`Packer.pack` writes the entries as the files of a folder, with their
last-access and last-write times, and runs `quendra-pack payload` on it.

The raw builder (tools/package_format.py, the format's one writer in
Python) makes only the packages the packer does not write: zero sizes,
short data, unsafe names, entryIndex or sizeHigh other than the packer's,
trailing bytes, counts that lie, entries out of the packer's order.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                'tools'))
# The raw builder: the package format's one writer in Python.
from package_format import (ENTRY_SIZE, HEADER_SIZE, NAME_SIZE, Entry, entry_record,  # noqa: E402,F401
                            filetime_from_unix_ns, header, name_field, payload, raw_package,
                            unix_ns_from_filetime)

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
