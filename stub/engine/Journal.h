// The record on disk of what a run changes in the extraction folder, so that
// whatever ends the run (a failure, a cancel, a kill, a power cut) the next
// run can put the folder back, or finish what the dead run had done.
//
// The journal is the file QUENDRA_JOURNAL_NAME in the folder, held open and
// shared with nobody for the run's whole length, so one run at a time uses
// the folder. All integers little-endian:
//   header   "Quendra journal" and the byte 2 (16 bytes), a nonce (8 bytes)
//            that no journal the file held before had
//   records  kind (1 byte), 0 (1 byte), payload length L (2 bytes), the
//            payload, and the CRC-32 of the nonce, the record's number (4
//            bytes, the first record is 0) and the record's first 4 + L bytes
// A record counts only when it and every record before it are whole and
// their checksums hold: a torn last record is what a kill while writing
// leaves, and the replay stops at the first record that fails.
//
// Kinds, and their payloads:
//   1 temporary N       the run's temporary file %08X of N (4 bytes)
//   2 created NAME      an entry's file, made where the folder had no file of
//                       its name (UTF-8, whatever the run's code page)
//   3 kept N NAME       NAME's file, renamed to %08X.kept of N, then made anew
//   4 leftover N        %08X.kept of N, kept aside by a run that finished, not
//                       yet deleted
//   5 changing R        the run is about to change what record R names
//   6 taken R           record R's name no longer names the run's file: it
//                       was not made (something else had taken the name),
//                       or it was a temporary file that the run deleted
//   7 inPlace           every entry's file is in place; counts only as the
//                       last record
//
// A run writes, and writes through to the disk, its start (the header, what
// an earlier run left over, its temporary files) before it makes a temporary
// file; its plan (a created or kept record per entry) before it changes an
// entry; and inPlace once the last file has its times: three flushes,
// however many files. A taken record, on the way to a rollback, is flushed
// too. The changing records are not: a kill loses no completed write, and
// after a power cut the plan alone still names every file the run may have
// kept aside.
//
// Settling a journal undoes it, from its last record to its first, or, when
// it ends in inPlace, finishes it by deleting what it kept aside. Each step
// looks at the disk first, so settling cut short can be done again:
//   created NAME   deleted if a file (not a link) has the name, and the run
//                  had come to it (a changing record) and not found it taken;
//   kept N NAME    when the kept file is there: renamed back to NAME, once
//                  the run's new file there is deleted; when anything else
//                  has NAME, both stay and the journal with them (blocked);
//   temporary, leftover   deleted if a file; one that cannot be deleted is
//                  carried into the next journal, never dropped.
// Nothing is deleted or renamed through a link, and only plain file names are
// acted on.
#pragma once

#include <cstdint>

#include "Platform.h"
#include "RunState.h"
#include "ScopedResources.h"

// A folder of extractionFolderSize bytes in the active code page, as UTF-8.
constexpr int utf8FolderSize = 3 * extractionFolderSize;
constexpr int journalPathSize = utf8FolderSize + 3 * nameBufferSize;

// The run's temporary files are "%08X" of a number; a file that it writes
// over is first kept aside in the same folder as "%08X.kept" of a number,
// so that it can be put back.
void formatTemporaryName(char* out, int size, const char* folder, uint32_t number);
void formatKeptName(char* out, int size, const char* folder, uint32_t number);

// Told, while a journal is undone, how many of its records are still to undo.
class UndoProgress {
public:
    virtual void undoing(uint32_t recordsLeft, uint32_t records) = 0;

protected:
    ~UndoProgress() = default;
};

enum class JournalTaking {
    taken,        // held; settleDeadRun settles what it records
    busy,         // another run holds it
    notAJournal,  // a file of another kind has its name: left as it is
    failed,       // it cannot be opened or made
};

enum class Settling {
    settled,     // undone or finished; what could not be deleted is carried over
    blocked,     // something stands where a kept file would go back
    unreadable,  // the journal could not be read
};

class Journal {
public:
    // Takes the journal of `folder` (a path that ends in a separator).
    JournalTaking take(const char* folder);
    const char* path() const { return path_; }

    // Settles the journal that a run which did not end left.
    Settling settleDeadRun();

    // This run's record, written over whatever the journal held: the
    // header, the files the dead run's settling left over and the run's
    // temporary files. Written through.
    bool begin(const uint32_t* temporaries, uint32_t count);
    // Temporary `which` (of those given to begin) was not made: written
    // through. / The run deleted it: an entry may take its name.
    bool recordTemporaryTaken(uint32_t which);
    bool recordTemporaryGone(uint32_t which);
    // The plan, an entry at a time in the entries' order; `commit` writes it
    // through. False when the name has no UTF-8 form or the write failed.
    bool recordCreated(const char* name);
    bool recordKept(uint32_t keptNumber, const char* name);
    bool commit();
    // Entry `entry` of the plan is about to change.
    bool recordChanging(uint32_t entry);
    // The file of entry `entry` was not made. Written through.
    bool recordTaken(uint32_t entry);
    // Every entry's file is in place. Written through.
    bool recordInPlace();

    // Settles this run's own record, then lets go of the journal: deleted
    // when nothing is left, rewritten to name what could not be deleted, or
    // left as it is when settling was blocked.
    Settling settleOwnRun(UndoProgress* progress);
    // Lets go of the journal as it is.
    void release() { file_.reset(); }

private:
    struct Leftover {
        uint32_t number;
        bool temporary;
    };
    class Replay;
    enum class Found { journal, blank, other };

    Settling settle(bool ownRun, UndoProgress* progress);
    bool append(uint8_t kind, uint32_t number, bool withNumber, const char* name, uint32_t nameLength);
    bool appendNumber(uint8_t kind, uint32_t number) { return append(kind, number, true, nullptr, 0); }
    bool recordEntry(uint8_t kind, uint32_t keptNumber, bool kept, const char* name);
    bool writeHeader();
    bool writeLeftovers();
    bool rewriteWithLeftovers();
    Found kindOfFound();

    char folderUtf8_[utf8FolderSize] = {};
    char path_[journalPathSize] = {};
    platform::ScopedFile file_;
    bool made_ = false;  // this run made it: no dead run's record in it
    uint64_t nonce_ = 0;  // of the journal the file holds
    uint32_t records_ = 0;
    uint32_t temporariesStart_ = 0;
    uint32_t planStart_ = 0;  // the number of the first entry's record
    bool planStarted_ = false;
    // Taken before its record could be written: what the own run's settling
    // must not delete, whatever the disk holds.
    uint32_t takenRecord_ = UINT32_MAX;
    // What the last settling could not delete, for the next record to name.
    platform::ScopedBlock leftovers_;
    uint32_t leftoverCount_ = 0;
};
