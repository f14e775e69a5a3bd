#include "Journal.h"

#include <cstring>

#include "PackageFormat.h"
#include "TextFormat.h"

namespace {

platform::Kernel& os() { return platform::kernel(); }

const char journalMagic[] = "Quendra journal\x02";
constexpr uint32_t magicSize = sizeof journalMagic - 1;
constexpr uint32_t headerSize = magicSize + 8;
constexpr uint32_t recordHeadSize = 4;  // kind, 0, payload length
constexpr uint32_t checksumSize = 4;
constexpr uint32_t smallestRecord = recordHeadSize + checksumSize;
// A kept number and the longest name: 259 characters of three UTF-8 bytes each.
constexpr uint32_t largestPayload = 4 + 3 * (nameBufferSize - 1);
constexpr uint32_t largestTakenCount = 8;
// The most of a journal that a power cut can leave unwritten before its start is through.
constexpr uint32_t largestBlankJournal = 4096;

enum RecordKind : uint8_t {
    temporaryRecord = 1,
    createdRecord = 2,
    keptRecord = 3,
    leftoverRecord = 4,
    changingRecord = 5,
    takenRecord = 6,
    inPlaceRecord = 7,
};

void writeNumber(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t readNumber(const unsigned char* at) {
    return at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// CRC-32 as zlib's crc32() gives it, a bit at a time: the journal is small,
// and a table would cost the stub a kilobyte.
uint32_t crc32(uint32_t crc, const unsigned char* bytes, uint32_t length) {
    crc = ~crc;
    while (length-- > 0) {
        crc ^= *bytes++;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Covers the journal's nonce and the record's number, so that a record of
// another journal, or of another place in this one, does not count.
uint32_t recordChecksum(uint64_t nonce, uint32_t number, const unsigned char* record, uint32_t length) {
    unsigned char prefix[12];
    writeNumber(prefix, static_cast<uint32_t>(nonce));
    writeNumber(prefix + 4, static_cast<uint32_t>(nonce >> 32));
    writeNumber(prefix + 8, number);
    return crc32(crc32(0, prefix, sizeof prefix), record, length);
}

uint32_t payloadLength(const unsigned char* record) { return record[2] | uint32_t{record[3]} << 8; }

bool isPlainUtf8Name(const unsigned char* name, uint32_t length) {
    return checkName(reinterpret_cast<const char*>(name), length, NameCoding::utf8) == NameProblem::none;
}

// Whether a record's payload has its kind's form; a record that has not is
// no record of a run.
bool payloadFits(uint8_t kind, const unsigned char* payload, uint32_t length) {
    switch (kind) {
    case temporaryRecord:
    case leftoverRecord:
    case changingRecord:
    case takenRecord:
        return length == 4;
    case createdRecord:
        return isPlainUtf8Name(payload, length);
    case keptRecord:
        return length > 4 && isPlainUtf8Name(payload + 4, length - 4);
    case inPlaceRecord:
        return length == 0;
    default:
        return false;
    }
}

}  // namespace

void formatTemporaryName(char* out, int size, const char* folder, uint32_t number) {
    formatText(out, static_cast<size_t>(size), "%s%08X", folder, number);
}

void formatKeptName(char* out, int size, const char* folder, uint32_t number) {
    formatText(out, static_cast<size_t>(size), "%s%08X.kept", folder, number);
}

// One settling of the journal's records, read whole into memory.
class Journal::Replay {
public:
    Replay(Journal& journal, bool ownRun, const unsigned char* bytes, uint32_t length)
        : journal_(journal), ownRun_(ownRun), bytes_(bytes), length_(length) {}

    Settling run(UndoProgress* progress) {
        // Room for every record to leave a file over.
        journal_.leftovers_.reset(os().allocateZeroed(length_ / smallestRecord * sizeof(Leftover)));
        journal_.leftoverCount_ = 0;
        if (!journal_.leftovers_.get() || !indexRecords()) return Settling::unreadable;
        const bool finishing = count_ > 0 && bytes_[offset(count_ - 1)] == inPlaceRecord;
        if (finishing) progress = nullptr;
        bool blocked = false;
        // The bar counts the entries' records.
        uint32_t entriesLeft = entryRecords_;
        for (uint32_t record = count_; record-- > 0;) {
            if (progress && isEntryRecord(record)) progress->undoing(entriesLeft--, entryRecords_);
            if (!settleRecord(record, finishing)) blocked = true;
        }
        if (progress) progress->undoing(0, entryRecords_);
        return blocked ? Settling::blocked : Settling::settled;
    }

private:
    uint32_t offset(uint32_t record) const { return reinterpret_cast<const uint32_t*>(offsets_.get())[record]; }
    const unsigned char* at(uint32_t record) const { return bytes_ + offset(record); }
    bool isEntryRecord(uint32_t record) const { return at(record)[0] == createdRecord || at(record)[0] == keptRecord; }

    // Finds the records that count: each whole, with its checksum and form,
    // up to the first one that is not.
    bool indexRecords() {
        if (length_ < headerSize || std::memcmp(bytes_, journalMagic, magicSize) != 0) return false;
        const uint64_t nonce = readNumber(bytes_ + magicSize) | uint64_t{readNumber(bytes_ + magicSize + 4)} << 32;
        offsets_.reset(os().allocateZeroed(((length_ - headerSize) / smallestRecord + 1) * 4));
        if (!offsets_.get()) return false;
        auto* offsets = reinterpret_cast<uint32_t*>(offsets_.get());
        for (uint32_t position = headerSize; length_ - position >= smallestRecord; ++count_) {
            const unsigned char* record = bytes_ + position;
            const uint32_t payload = payloadLength(record);
            if (record[1] != 0 || payload > length_ - position - smallestRecord) break;
            const uint32_t size = recordHeadSize + payload;
            if (readNumber(record + size) != recordChecksum(nonce, count_, record, size)) break;
            if (!payloadFits(record[0], record + recordHeadSize, payload) || !note(record)) break;
            offsets[count_] = position;
            position += size + checksumSize;
        }
        return true;
    }

    // Takes in what a record says of the records before it.
    bool note(const unsigned char* record) {
        const uint32_t target = readNumber(record + recordHeadSize);
        if (record[0] == createdRecord || record[0] == keptRecord) ++entryRecords_;
        if (record[0] == changingRecord) {
            reachedAny_ = true;
            if (target > reachedUpTo_) reachedUpTo_ = target;
        } else if (record[0] == takenRecord) {
            if (takenCount_ == largestTakenCount) return false;
            taken_[takenCount_++] = target;
        }
        return true;
    }

    bool isTaken(uint32_t record) const {
        if (ownRun_ && record == journal_.takenRecord_) return true;
        for (uint32_t i = 0; i < takenCount_; ++i)
            if (taken_[i] == record) return true;
        return false;
    }

    // Whether the file at a record's name is the run's own: the run had come
    // to the record and made its file there.
    bool madeByRun(uint32_t record) const { return reachedAny_ && record <= reachedUpTo_ && !isTaken(record); }

    bool settleRecord(uint32_t record, bool finishing) {
        const unsigned char* payload = at(record) + recordHeadSize;
        const uint32_t number = readNumber(payload);
        const uint32_t length = payloadLength(at(record));
        char path[journalPathSize];
        const uint8_t kind = at(record)[0];
        if (kind == createdRecord) return finishing || removeCreated(record, payload, length);
        if (kind == temporaryRecord) {
            formatTemporaryName(path, sizeof path, journal_.folderUtf8_, number);
            return isTaken(record) || deleteOrCarry(path, number, true);
        }
        formatKeptName(path, sizeof path, journal_.folderUtf8_, number);
        if (kind == keptRecord && !finishing) return putBack(record, path, payload + 4, length - 4);
        return (kind != keptRecord && kind != leftoverRecord) || deleteOrCarry(path, number, false);
    }

    // Undoes a kept record: the kept file goes back to its name, in place of
    // the run's new file there.
    bool putBack(uint32_t record, const char* keptPath, const unsigned char* name, uint32_t nameLength) {
        // Gone: never kept aside, or put back already.
        if (!isPlainFile(keptPath)) return true;
        char path[journalPathSize];
        namePath(path, name, nameLength);
        if (isPlainFile(path) && (!madeByRun(record) || !os().deleteFile(path, platform::Names::utf8))) return false;
        // What else has the name (a folder, a link) stays, and the kept file with it.
        return os().moveFile(keptPath, path, platform::Names::utf8);
    }

    bool removeCreated(uint32_t record, const unsigned char* name, uint32_t nameLength) {
        char path[journalPathSize];
        namePath(path, name, nameLength);
        if (!madeByRun(record) || !isPlainFile(path)) return true;
        return os().deleteFile(path, platform::Names::utf8);
    }

    // A temporary or kept file that no entry needs any more; when it cannot
    // be deleted (a replaced program that still runs) the next journal names it.
    bool deleteOrCarry(const char* path, uint32_t number, bool temporary) {
        if (isPlainFile(path) && !os().deleteFile(path, platform::Names::utf8))
            reinterpret_cast<Leftover*>(journal_.leftovers_.get())[journal_.leftoverCount_++] = {number, temporary};
        return true;
    }

    // A file, not a link, has the path: what came into the folder since
    // the record was written may be anything.
    static bool isPlainFile(const char* path) {
        const platform::FoundPath found = os().findPath(path, platform::Names::utf8);
        return found.kind == platform::PathKind::file && !found.link;
    }

    void namePath(char* path, const unsigned char* name, uint32_t nameLength) {
        formatText(path, journalPathSize, "%s%.*s", journal_.folderUtf8_, static_cast<int>(nameLength),
                   reinterpret_cast<const char*>(name));
    }

    Journal& journal_;
    const bool ownRun_;
    const unsigned char* bytes_;
    const uint32_t length_;
    platform::ScopedBlock offsets_;
    uint32_t count_ = 0;
    uint32_t entryRecords_ = 0;
    bool reachedAny_ = false;
    uint32_t reachedUpTo_ = 0;
    uint32_t taken_[largestTakenCount] = {};
    uint32_t takenCount_ = 0;
};

JournalTaking Journal::take(const char* folder) {
    formatText(path_, sizeof path_, "%s%s", folder, journalFileName);
    if (!os().toUtf8(folder, folderUtf8_, sizeof folderUtf8_)) return JournalTaking::failed;
    // Through a link the journal would be written, and deleted, elsewhere.
    const platform::FoundPath found = os().findPath(path_);
    if (found.kind == platform::PathKind::folder || found.link) return JournalTaking::notAJournal;
    platform::FileHandle file = nullptr;
    switch (os().openJournal(path_, file)) {
    case platform::JournalOpening::made:
        file_.reset(file);
        made_ = true;
        return JournalTaking::taken;
    case platform::JournalOpening::found:
        file_.reset(file);
        switch (kindOfFound()) {
        case Found::journal:
            return JournalTaking::taken;
        case Found::blank:
            made_ = true;
            return JournalTaking::taken;
        case Found::other:
            break;
        }
        file_.reset();
        return JournalTaking::notAJournal;
    case platform::JournalOpening::busy:
        return JournalTaking::busy;
    default:
        return JournalTaking::failed;
    }
}

// A journal, or a file with nothing in it yet: all zeros, or none, as a run
// leaves its new journal when it ends, by a kill or a power cut, before its
// first write is through. Anything else is another's.
Journal::Found Journal::kindOfFound() {
    unsigned char start[largestBlankJournal];
    uint32_t length = 0;
    if (!os().fileSize(file_.get(), length)) return Found::other;
    const uint32_t read = length < largestBlankJournal ? length : largestBlankJournal;
    os().seekToStart(file_.get());
    if (!os().readFile(file_.get(), start, read)) return Found::other;
    if (length >= headerSize && std::memcmp(start, journalMagic, magicSize) == 0) {
        nonce_ = readNumber(start + magicSize) | uint64_t{readNumber(start + magicSize + 4)} << 32;
        return Found::journal;
    }
    if (length > largestBlankJournal) return Found::other;
    for (uint32_t i = 0; i < read; ++i)
        if (start[i] != 0) return Found::other;
    return Found::blank;
}

Settling Journal::settleDeadRun() { return made_ ? Settling::settled : settle(false, nullptr); }

Settling Journal::settle(bool ownRun, UndoProgress* progress) {
    uint32_t length = 0;
    if (!os().fileSize(file_.get(), length)) return Settling::unreadable;
    platform::ScopedBlock bytes;
    bytes.reset(os().allocateZeroed(length));
    if (!bytes.get()) return Settling::unreadable;
    os().seekToStart(file_.get());
    if (!os().readFile(file_.get(), bytes.get(), length)) return Settling::unreadable;
    Replay replay(*this, ownRun, bytes.get(), length);
    return replay.run(progress);
}

bool Journal::begin(const uint32_t* temporaries, uint32_t count) {
    os().seekToStart(file_.get());
    bool written = writeHeader() && writeLeftovers();
    temporariesStart_ = records_;
    for (uint32_t i = 0; i < count; ++i) written = written && appendNumber(temporaryRecord, temporaries[i]);
    // Written over the journal that was there: its records past the end of
    // this run's start, of another nonce, no longer count even before the cut.
    return written && os().endFileHere(file_.get()) && os().flushFile(file_.get());
}

bool Journal::recordTemporaryTaken(uint32_t which) {
    takenRecord_ = temporariesStart_ + which;
    return recordTemporaryGone(which) && os().flushFile(file_.get());
}

bool Journal::recordTemporaryGone(uint32_t which) { return appendNumber(takenRecord, temporariesStart_ + which); }

bool Journal::recordCreated(const char* name) { return recordEntry(createdRecord, 0, false, name); }

bool Journal::recordKept(uint32_t keptNumber, const char* name) { return recordEntry(keptRecord, keptNumber, true, name); }

bool Journal::recordEntry(uint8_t kind, uint32_t keptNumber, bool kept, const char* name) {
    char utf8[3 * nameBufferSize];
    if (!planStarted_) planStart_ = records_;
    planStarted_ = true;
    return os().toUtf8(name, utf8, sizeof utf8) &&
           append(kind, keptNumber, kept, utf8, static_cast<uint32_t>(std::strlen(utf8)));
}

bool Journal::commit() { return os().flushFile(file_.get()); }

bool Journal::recordChanging(uint32_t entry) { return appendNumber(changingRecord, planStart_ + entry); }

bool Journal::recordTaken(uint32_t entry) {
    takenRecord_ = planStart_ + entry;
    return appendNumber(takenRecord, takenRecord_) && os().flushFile(file_.get());
}

bool Journal::recordInPlace() { return append(inPlaceRecord, 0, false, nullptr, 0) && os().flushFile(file_.get()); }

Settling Journal::settleOwnRun(UndoProgress* progress) {
    const Settling settling = settle(true, progress);
    // Settled with nothing left: deleted while still held, so that no other
    // run opens it in between; failing that, emptied of every change.
    if (settling == Settling::settled &&
        (leftoverCount_ > 0 || !os().deleteFile(path_)))
        rewriteWithLeftovers();
    release();
    return settling;
}

bool Journal::rewriteWithLeftovers() {
    os().seekToStart(file_.get());
    return writeHeader() && writeLeftovers() && append(inPlaceRecord, 0, false, nullptr, 0) &&
           os().endFileHere(file_.get()) && os().flushFile(file_.get());
}

bool Journal::writeHeader() {
    // Past the nonce of the journal this one is written over, whose records
    // stay behind this one's until the file is cut: every journal the file
    // held has a nonce of its own.
    const uint64_t tick = os().tickCount();
    nonce_ += 1 + (tick << 32 | tick);
    records_ = 0;
    unsigned char header[headerSize];
    std::memcpy(header, journalMagic, magicSize);
    writeNumber(header + magicSize, static_cast<uint32_t>(nonce_));
    writeNumber(header + magicSize + 4, static_cast<uint32_t>(nonce_ >> 32));
    return os().writeFile(file_.get(), header, headerSize) == headerSize;
}

bool Journal::writeLeftovers() {
    const auto* leftovers = reinterpret_cast<const Leftover*>(leftovers_.get());
    for (uint32_t i = 0; i < leftoverCount_; ++i)
        if (!appendNumber(leftovers[i].temporary ? temporaryRecord : leftoverRecord, leftovers[i].number))
            return false;
    leftoverCount_ = 0;  // the journal names them now
    return true;
}

bool Journal::append(uint8_t kind, uint32_t number, bool withNumber, const char* name, uint32_t nameLength) {
    unsigned char record[recordHeadSize + largestPayload + checksumSize];
    unsigned char* payload = record + recordHeadSize;
    uint32_t length = 0;
    if (withNumber) {
        writeNumber(payload, number);
        length = 4;
    }
    if (nameLength > largestPayload - length) return false;
    if (nameLength > 0) std::memcpy(payload + length, name, nameLength);
    length += nameLength;
    record[0] = kind;
    record[1] = 0;
    record[2] = static_cast<unsigned char>(length);
    record[3] = static_cast<unsigned char>(length >> 8);
    writeNumber(payload + length, recordChecksum(nonce_, records_, record, recordHeadSize + length));
    const uint32_t size = recordHeadSize + length + checksumSize;
    if (os().writeFile(file_.get(), record, size) != size) return false;
    ++records_;
    return true;
}
