/*
 * Encodes journals to bytes and decodes them again for the tests. A journal is a 16-byte magic, an
 * 8-byte nonce and then the records back to back, numbers little-endian. The decoder has no checks
 * of its own for a record's content: it encodes again what it read and compares the bytes, so
 * encoder and decoder cannot drift apart. Reading stops at the first record that fails.
 */
#include "JournalFiles.h"

#include <zlib.h>

#include <cstring>

namespace testing_support {

namespace {

const char kMagic[] = "Quendra journal\x02";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kHeaderSize = kMagicSize + 8;

// Lowest byte first: 0x0105 in two bytes gives 05 01.
void putNumber(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The caller makes sure that four bytes lie at `at`. The top byte is widened before its shift,
// since 0x80 << 24 does not fit an int.
uint32_t numberAt(const Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

bool hasNumber(Record kind) { return kind != Record::created && kind != Record::inPlace; }
bool hasName(Record kind) { return kind == Record::created || kind == Record::kept; }

}  // namespace

// Layout: kind, a zero byte, a two-byte payload length, the payload, a four-byte checksum; a
// `created` record named "a.txt" takes 8 + 5 = 13 bytes. The checksum also covers nonce and index,
// which are not stored in the record, so a record moved to another place or taken from another
// journal does not match.
Bytes recordBytes(const JournalRecord& record, uint32_t index, uint64_t nonce) {
    Bytes payload;
    if (hasNumber(record.kind)) putNumber(payload, record.number, 4);
    if (hasName(record.kind)) payload.insert(payload.end(), record.name.begin(), record.name.end());
    Bytes bytes{static_cast<unsigned char>(record.kind), 0};
    putNumber(bytes, payload.size(), 2);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    Bytes covered;
    putNumber(covered, nonce, 8);
    putNumber(covered, index, 4);
    covered.insert(covered.end(), bytes.begin(), bytes.end());
    putNumber(bytes, crc32(0, covered.data(), static_cast<uInt>(covered.size())), 4);
    return bytes;
}

Bytes journalOf(const std::vector<JournalRecord>& records, uint64_t nonce) {
    Bytes journal(kMagic, kMagic + kMagicSize);
    putNumber(journal, nonce, 8);
    for (uint32_t i = 0; i < records.size(); ++i) {
        const Bytes record = recordBytes(records[i], i, nonce);
        journal.insert(journal.end(), record.begin(), record.end());
    }
    return journal;
}

std::vector<JournalRecord> recordsOf(const Bytes& journal) {
    std::vector<JournalRecord> records;
    if (journal.size() < kHeaderSize || std::memcmp(journal.data(), kMagic, kMagicSize) != 0) return records;
    const uint64_t nonce = numberAt(journal, kMagicSize) | uint64_t{numberAt(journal, kMagicSize + 4)} << 32;
    for (size_t at = kHeaderSize; at + 8 <= journal.size();) {
        const size_t length = journal[at + 2] | journal[at + 3] << 8;
        // A record cut off by the journal's end does not count, nor does anything after it.
        if (at + 8 + length > journal.size()) break;
        JournalRecord record{static_cast<Record>(journal[at])};
        const Bytes payload(journal.begin() + static_cast<long>(at) + 4, journal.begin() + static_cast<long>(at + 4 + length));
        if (hasNumber(record.kind) && payload.size() >= 4) record.number = numberAt(payload, 0);
        if (hasName(record.kind)) record.name.assign(payload.begin() + (hasNumber(record.kind) ? 4 : 0), payload.end());
        // The index is the count of records accepted so far, the same number that journalOf gave
        // this one.
        const Bytes expected = recordBytes(record, static_cast<uint32_t>(records.size()), nonce);
        if (!std::equal(expected.begin(), expected.end(), journal.begin() + static_cast<long>(at))) break;
        records.push_back(record);
        at += 8 + length;
    }
    return records;
}

bool saysInPlace(const Bytes& journal) {
    const std::vector<JournalRecord> records = recordsOf(journal);
    return !records.empty() && records.back().kind == Record::inPlace;
}

}  // namespace testing_support
