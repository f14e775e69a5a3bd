// Journals as the tests write and read them, with an encoder of their own
// (zlib's crc32), so that a fault in the stub's format shows as a mismatch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace testing_support {

enum class Record : uint8_t { temporary = 1, created, kept, leftover, changing, taken, inPlace };

struct JournalRecord {
    Record kind;
    uint32_t number = 0;  // temporary, kept, leftover: the file's; changing, taken: a record's
    std::string name;     // created, kept
};

constexpr uint64_t kNonce = 0x0123456789ABCDEFull;

// A whole journal with the records given, each with its right checksum.
Bytes journalOf(const std::vector<JournalRecord>& records, uint64_t nonce = kNonce);
// One record's bytes: its number in the journal and the journal's nonce go
// into its checksum.
Bytes recordBytes(const JournalRecord& record, uint32_t index, uint64_t nonce = kNonce);

// The records that count, up to the first that does not.
std::vector<JournalRecord> recordsOf(const Bytes& journal);
// Whether the journal's last record that counts says every file is in place.
bool saysInPlace(const Bytes& journal);

}  // namespace testing_support
