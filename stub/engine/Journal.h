// The record on disk of what a run changes in the extraction folder, so that
// whatever ends the run (a failure, a cancel, a kill, a power cut) the next
// run can put the folder back.
//
// The journal is the file QUENDRA_JOURNAL_NAME in the folder, held open and
// shared with nobody for the run's whole length, so one run at a time uses
// the folder. It is text, a line each, every line written through to the
// disk before its change is made:
//   Quendra journal 1            the first line
//   new<TAB>NAME                 NAME is about to be created
//   kept<TAB>KEPT<TAB>NAME       NAME is about to be renamed to KEPT and made anew
//   failed                       the line before made no file at its NAME:
//                                something else had taken the name
//   done                         every packaged file is in place
// A last line without its line end was cut short, so its change was never
// made: it is ignored.
//
// Undoing goes from the last line to the first: a new file is deleted, a kept
// file is renamed back over its name. A journal that says "done" is finished
// instead: its kept files are deleted. Each step looks at what is on disk, so
// a replay cut short by the end of the process can be replayed again:
//   - new NAME: NAME is deleted if it is a file (not a link);
//   - kept KEPT NAME: if KEPT is still there, NAME (the run's new file, if
//     made) is deleted and KEPT renamed to NAME; if it is gone, the rename
//     never happened or was already undone, and NAME is the user's;
//   - after "failed", NAME is not the run's: it is not deleted.
#pragma once

#include <cstdint>

#include "Platform.h"
#include "RunState.h"
#include "ScopedResources.h"

constexpr int journalPathSize = extractionFolderSize + nameBufferSize;

// A file that the run writes over is first kept aside in the same folder as
// "%08X.kept" of a number, so that it can be put back.
void formatKeptName(char* out, int size, const char* folder, uint32_t number);
// True for a name of exactly that form: eight upper-case hexadecimal digits
// and ".kept".
bool isKeptName(const char* name);

// Told, during an undo, how many of the journal's lines are still to undo.
class UndoProgress {
public:
    virtual void undoing(uint32_t linesLeft, uint32_t lines) = 0;

protected:
    ~UndoProgress() = default;
};

// Whose journal a replay undoes: the run's own names only files the run
// made or kept aside itself, each checked as it was made; a dead run's may
// meet anything that came into the folder since.
enum class JournalOf { thisRun, deadRun };

enum class ReplayResult {
    complete,       // undone or finished
    keptFilesLeft,  // finished, but a kept file could not be deleted
    failed,         // a step of an undo failed, or the file is no journal
};

class Journal {
public:
    // Takes the journal of `folder` (a path that ends in a separator).
    platform::JournalOpening take(const char* folder);
    bool held() const { return static_cast<bool>(file_); }

    // Undoes, or finishes, what the journal on disk records.
    ReplayResult replay(JournalOf whose, UndoProgress* progress = nullptr);

    // Empties the journal and starts this run's record.
    bool start();
    bool recordNew(const char* name);
    bool recordKept(const char* keptName, const char* name);
    // The file that the last line was to make could not be made.
    bool recordFailed();
    bool recordDone();

    // Lets go of the journal: deleted when `remove`, else left for the next
    // run to replay.
    void release(bool remove);

private:
    bool append(const char* line);
    ReplayResult replayLines(char* text, uint32_t length, UndoProgress* progress);
    bool undoLine(char* line, bool madeByRun);
    bool finishLine(char* line);
    bool isOwnFile(const char* name, char* path);

    const char* folder_ = nullptr;
    JournalOf whose_ = JournalOf::deadRun;
    char path_[journalPathSize] = {};
    platform::ScopedFile file_;
};
