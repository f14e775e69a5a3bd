"""Packages, payloads and PE images made byte by byte, for what the packer
would not make itself: the tests' packages with names it refuses, and the
hostile files of the fuzz seeds and the benchmark (a huge declared entry
count, a wide or deep resource tree)."""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_format  # noqa: E402
from package_format import ENTRY_SIZE, Entry, entry_record, header, raw_package  # noqa: E402

# 2019-07-08 18:30:11 UTC as a FILETIME.
SOME_TIME = 132070842110000000


def entry(index, name, size, time=SOME_TIME):
    return entry_record(index, Entry(name, b'', creation=time, access=time, write=time, size=size))


def package(files, launch=b''):
    """A package of `files`, (name bytes, data bytes) pairs, in that order."""
    return raw_package([Entry(name, data, SOME_TIME, SOME_TIME, SOME_TIME) for name, data in files], launch)


def payload(files, launch=b''):
    return package_format.payload(package(files, launch))


def streamed_payload(pieces, level=9):
    """One zlib stream of the byte strings that `pieces` yields."""
    compressor = zlib.compressobj(level)
    out = [compressor.compress(piece) for piece in pieces]
    return b''.join(out) + compressor.flush()


def declared_count_payload(declared, zero_entries):
    """A header that declares `declared` entries, then `zero_entries`
    entries of zeros (no name, no size, index 0) and nothing else: a small
    payload whose table claims to be huge."""
    chunk = 1 << 20

    def pieces():
        yield header(declared)
        left = zero_entries * ENTRY_SIZE
        while left:
            yield bytes(min(chunk, left))
            left -= min(chunk, left)
    return streamed_payload(pieces())


def many_entries_payload(count, clash=False):
    """A package of `count` entries of one byte each, named f0000000 ... in
    order; with `clash` the last one is named as the first in upper case."""
    def name(i):
        return b'F%07d' % 0 if clash and i == count - 1 else b'f%07d' % i

    def pieces():
        yield header(count)
        batch = 4096
        for start in range(0, count, batch):
            yield b''.join(entry(i, name(i), 1) for i in range(start, min(start + batch, count)))
        for start in range(0, count, 1 << 20):
            yield b'x' * min(1 << 20, count - start)
    return streamed_payload(pieces(), level=1)


# ---- PE images with a resource section of our own --------------------------

SECTION_RVA, FILE_ALIGNMENT, SECTION_ALIGNMENT = 0x1000, 0x200, 0x1000


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pe_with_resources(section):
    """A PE32+ image of one section, .rsrc, holding `section` (a resource
    directory laid out for the section's address) as its resource directory."""
    dos = b'MZ' + bytes(58) + struct.pack('<I', 64)
    coff = struct.pack('<HHIIIHH', 0x8664, 1, 0, 0, 0, 240, 0x0022)
    raw_size = align(len(section), FILE_ALIGNMENT)
    headers_size = align(64 + 4 + 20 + 240 + 40, FILE_ALIGNMENT)
    image_size = align(SECTION_RVA + len(section), SECTION_ALIGNMENT)
    optional = struct.pack('<HBBIIIIIQIIHHHHHHIIIIHHQQQQII', 0x20B, 14, 0, 0, 0, 0, SECTION_RVA, 0,
                           0x140000000, SECTION_ALIGNMENT, FILE_ALIGNMENT, 6, 0, 0, 0, 6, 0, 0, image_size,
                           headers_size, 0, 2, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    directories = bytearray(16 * 8)
    struct.pack_into('<II', directories, 2 * 8, SECTION_RVA, len(section))
    section_header = struct.pack('<8sIIIIIIHHI', b'.rsrc', len(section), SECTION_RVA, raw_size, headers_size, 0, 0,
                                 0, 0, 0x40000040)
    head = dos + b'PE\0\0' + coff + optional + bytes(directories) + section_header
    return head.ljust(headers_size, b'\0') + section.ljust(raw_size, b'\0')


def table(entries, named=0):
    """A resource directory table: `entries` are (name or id field, target)."""
    out = struct.pack('<IIHHHH', 0, 0, 0, 0, named, len(entries) - named)
    return out + b''.join(struct.pack('<II', key, target) for key, target in entries)


def wide_resource_section(names, languages, name_length):
    """One type with `names` names, all spelt by one string of `name_length`
    UTF-16 units, each with a table of `languages` languages (65535 at most)
    whose entries all point at one data entry."""
    name_at = 16 + 8                                    # after the root table
    name = struct.pack('<H', name_length) + 'N'.encode('utf-16-le') * name_length
    type_table_at = align(name_at + len(name), 4)
    first_language_table_at = type_table_at + 16 + 8 * names
    language_table_size = 16 + 8 * languages
    data_entry_at = first_language_table_at + names * language_table_size
    data_at = data_entry_at + 16
    parts = [table([(0x80000000 | name_at, 0x80000000 | type_table_at)], named=1),
             name.ljust(type_table_at - name_at, b'\0'),
             table([(0x80000000 | name_at, 0x80000000 | (first_language_table_at + n * language_table_size))
                    for n in range(names)], named=names)]
    languages_table = table([(language, data_entry_at) for language in range(languages)])
    parts += [languages_table] * names
    parts += [struct.pack('<IIII', SECTION_RVA + data_at, 4, 0, 0), b'data']
    return b''.join(parts)


def deep_resource_section(depth):
    """A chain of `depth` tables, each with one entry that points at the
    next table: deeper than any resource tree is."""
    section = b''
    for level in range(depth):
        following = 0x80000000 | ((level + 1) * 24) if level + 1 < depth else 0
        section += table([(1, following)])
    return section
