"""The package format written byte by byte: the one writer of it in Python,
for the tests, the fuzz seeds and the hostile files (tools/craft.py),
which make what the packer would not make itself. A package is a 264-byte
header (fileCount, launchName), fileCount entries of 296 bytes (entryIndex,
three FILETIMEs, sizeHigh, sizeLow, fileName) and the files' data back to
back (format/PackageFormat.h); the payload is its zlib stream."""
import struct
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
    """One packaged file. `size` overrides the stored sizeLow (e.g. 0),
    `index` the stored entryIndex (else its position)."""

    def __init__(self, name, data, creation=0, access=0, write=0, size=None,
                 index=None, size_high=0):
        self.name = name.encode('latin-1') if isinstance(name, str) else name
        self.data = data
        self.creation, self.access, self.write = creation, access, write
        self.size = len(data) if size is None else size
        self.index = index
        self.size_high = size_high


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
