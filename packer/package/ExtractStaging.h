// The extraction's own folder in the destination (".quendra-extract-XXXXXX",
// mode 0700 on POSIX), which holds the run's journal (ExtractJournal.h), the
// entries' files as their data passes, named by entry number ("3"), and
// once the commit starts the files moved aside from the entries' names
// ("3.old"). Everything is done through the held destination and staging
// folders (host::Folder), by names directly in them.
//
// The commit puts each file in place: what is at its name is moved aside,
// then the staged file is moved to the name, which fails if anything came
// there meanwhile. Undoing it, after a failure or for a run that died, looks
// at the disk for each entry the journal names: its file is taken back into
// the staging folder only while it is the staged file the journal names (its
// identity), and what was moved aside comes back, so an undo cut short can be
// made again. Finishing it removes what was moved aside. Nothing else is ever
// removed but the staging folder's own files: nothing at a name in the
// destination is deleted, only moved into the staging folder and looked at
// there, through its descriptor.
//
// It shows host types: only the package layer includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ExtractJournal.h"
#include "HostFiles.h"
#include "PackageExtractor.h"
#include "Status.h"

// What may be at an entry's name: nothing, or (with `overwrite`) a file or a
// symbolic link; anything else is never replaced.
Status checkReplaceable(const std::string& path, host::ItemKind kind, bool overwrite);

class StagingFolder {
public:
    StagingFolder(const host::Folder& destination, const ExtractSeam& seam) : destination_(destination), seam_(seam) {}
    // A staging folder of this run that was not committed goes, with the
    // files staged in it.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // This run's staging folder, with its journal.
    Status make();
    // The file of entry `index`, made in the staging folder.
    Status createFile(uint32_t index, host::NewFile& file);
    // The entry's file is whole: it goes to `entry.name` at the commit.
    Status recordStaged(const JournalEntry& entry);
    // Puts every staged file in place; on a failure puts back what was there,
    // and what cannot come back stays in the staging folder, named in the
    // problems. `placed` counts the files put in place.
    Status commit(bool overwrite, size_t& placed);

    // Finishes or undoes the commit of a dead run's staging folder `name`, and
    // removes the folder. Left alone, and no problem: a name that is no folder
    // of this user's. A problem: what could not be put back, and a folder
    // whose journal cannot be trusted or that holds files moved aside but no
    // journal to name them; such a folder stays as it is.
    Status recover(const std::string& name);

private:
    void step(const std::string& what, const std::string& path) const;
    Status place(const JournalEntry& entry, bool overwrite);
    Status undo();
    void undoEntry(const JournalEntry& entry, std::vector<Problem>& problems);
    Status finish();
    Status discard();
    Status removeFolder();
    bool holdsFilesMovedAside() const;

    const host::Folder& destination_;
    const ExtractSeam& seam_;
    host::Folder folder_;
    std::string name_;
    JournalWriter journal_;
    bool settled_ = true;  // nothing of this run's is left to remove
};

// Every dead run's staging folder in `destination`, recovered; the problems
// of those that could not be.
Status recoverDeadExtracts(const host::Folder& destination, const ExtractSeam& seam);
