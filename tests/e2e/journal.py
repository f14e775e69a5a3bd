"""The folder's journal as the tests read it, with a reader of their own
(zlib's CRC-32): the records that count, up to the first that does not."""
import struct
import zlib

MAGIC = b'Quendra journal\x02'
HEADER_SIZE = len(MAGIC) + 8
TEMPORARY, CREATED, KEPT, LEFTOVER, CHANGING, TAKEN, IN_PLACE = range(1, 8)


def records(journal):
    """(kind, payload) of each record that counts."""
    found = []
    if len(journal) < HEADER_SIZE or not journal.startswith(MAGIC):
        return found
    nonce = journal[len(MAGIC):HEADER_SIZE]
    at = HEADER_SIZE
    while at + 8 <= len(journal):
        kind, zero, length = struct.unpack_from('<BBH', journal, at)
        if zero != 0 or at + 8 + length > len(journal):
            break
        record = journal[at:at + 4 + length]
        checksum, = struct.unpack_from('<I', journal, at + 4 + length)
        if zlib.crc32(nonce + struct.pack('<I', len(found)) + record) != checksum:
            break
        found.append((kind, record[4:]))
        at += 8 + length
    return found


def says_in_place(journal):
    """Whether the last record that counts says every file is in place."""
    found = records(journal)
    return bool(found) and found[-1][0] == IN_PLACE
