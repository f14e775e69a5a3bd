// The journal of an extract's commit: what lets the next extract into the
// same folder finish or undo a run that died (kill -9, a power cut) while it
// put its files in place. It is the file "journal" in the run's staging
// folder, a record a line, each written through to the disk before the
// change it announces:
//   NONCE 0 quendra-extract-journal 1      the header
//   NONCE N entry INDEX NAME VOLUME FILE SIZE
//                           entry INDEX is staged as the file INDEX, of that
//                           identity, and goes to NAME (its bytes in hex)
//   NONCE N commit          the staged files are about to be put in place
//   NONCE N done            every one is in place
// Each record ends in the CRC-32 of what comes before it (8 hex digits).
// NONCE is the run's own random number, N counts the records from 0. A
// journal is trusted only whole and its own: every record holding the
// header's nonce, in sequence, with its CRC; only the last may be cut short
// (its change was never made), and is ignored.
//
// It shows host types: only the package layer includes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "HostFiles.h"
#include "Status.h"

constexpr const char* journalName = "journal";

struct JournalEntry {
    uint32_t index = 0;
    std::string name;           // a plain name in the destination folder
    host::FileIdentity staged;  // the staged file
};

class JournalWriter {
public:
    // Makes the journal in `staging` with its header, written through.
    Status create(const host::Folder& staging);
    // Written, not yet through: addCommit writes it through with the rest.
    Status addEntry(const JournalEntry& entry);
    Status addCommit();
    Status addDone();
    // Closes the journal, which stays on disk.
    void close();

private:
    Status add(const std::string& text, bool writeThrough);

    host::NewFile file_;
    bool open_ = false;
    uint64_t nonce_ = 0;
    uint64_t sequence_ = 0;
};

struct JournalState {
    bool found = false;    // there is a journal
    bool trusted = false;  // whole and its own
    std::string fault;     // why it is not trusted
    bool committed = false;
    bool done = false;
};

// Reads the journal of `staging`: `state`, then, when the journal is trusted,
// each entry record in order to `visit` (which may be empty). Fails when
// the journal cannot be read, or when `visit` fails (that failure).
using JournalVisitor = std::function<Status(const JournalEntry& entry)>;
Status readJournal(const host::Folder& staging, JournalState& state, const JournalVisitor& visit);
