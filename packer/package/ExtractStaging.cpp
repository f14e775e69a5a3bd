/*
 * Carries an extract's files from a staging folder into the destination by moves that a journal
 * announces, so that a failure or a death midway can be undone or completed. A run calls make,
 * then createFile and recordStaged for an entry, then commit, which reads the journal back and
 * places the entries it lists. commit ends in finish or undo, and recoverDeadExtracts reaches the
 * same two through recover, so both work from the journal and the disk rather than from a list in
 * memory. The flag settled_ tells the destructor whether it still has to discard the folder.
 */
#include "ExtractStaging.h"

#include <vector>

namespace {

constexpr const char* stagingPrefix = ".quendra-extract-";
constexpr const char* asideSuffix = ".old";

std::string stagedName(uint32_t index) { return std::to_string(index); }
std::string asideName(uint32_t index) { return stagedName(index) + asideSuffix; }

bool isNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// With index 3, "3.old" passes: its last four characters match and "3" is a number. ".old" alone
// fails the length test, and "a.old" fails isNumber.
bool isAsideName(const std::string& name) {
    const size_t length = std::char_traits<char>::length(asideSuffix);
    return name.size() > length && name.compare(name.size() - length, length, asideSuffix) == 0 &&
           isNumber(name.substr(0, name.size() - length));
}

bool replaceable(host::ItemKind kind) { return kind == host::ItemKind::file || kind == host::ItemKind::link; }

// An item that is missing or cannot be identified counts as no match, so undoEntry does not move
// it as if it were the staged file.
bool identityIs(const host::Folder& folder, const std::string& name, const host::FileIdentity& expected) {
    host::FileIdentity found;
    return folder.identityOf(name, found) && found == expected;
}

}  // namespace

// Judges a kind the caller has already looked up, so the answer can be stale by the time of the
// move; place therefore looks again at what it moved.
Status checkReplaceable(const std::string& path, host::ItemKind kind, bool overwrite) {
    if (kind == host::ItemKind::missing) return Status::success();
    if (replaceable(kind))
        return overwrite ? Status::success() : Status::failure(path, "exists; give --overwrite to replace it");
    return Status::failure(path, "is " + host::describeKind(kind) +
                                     "; extract replaces only files and symbolic links, even with --overwrite");
}

StagingFolder::~StagingFolder() {
    if (!settled_) static_cast<void>(discard());  // nothing of the user's is in it before a commit
}

// Apart from "staging folder made", a step is announced just before the work it names, so the seam
// sees the state on disk before that work.
void StagingFolder::step(const std::string& what, const std::string& path) const {
    if (seam_) seam_(what, path);
}

Status StagingFolder::make() {
    Status status = folder_.makeUniqueChild(destination_, stagingPrefix, name_);
    if (!status) return status;
    // Cleared before the journal is created: if that fails, the destructor still removes the new
    // folder.
    settled_ = false;
    step("staging folder made", folder_.path());
    return journal_.create(folder_);
}

// A file made here but not passed to recordStaged is not placed by commit; discard still finds it
// by its number and removes it.
Status StagingFolder::createFile(uint32_t index, host::NewFile& file) {
    step("staging", folder_.pathOf(stagedName(index)));
    return file.create(folder_, stagedName(index));
}

Status StagingFolder::recordStaged(const JournalEntry& entry) { return journal_.addEntry(entry); }

Status StagingFolder::commit(bool overwrite, size_t& placed) {
    placed = 0;
    step("committing", folder_.path());
    // Where files are replaced, the staged files' bytes reach the disk before
    // the first is moved aside (a power cut then leaves the old file or the
    // whole new one); the journal's entries always do. Until then a failure
    // only discards.
    Status status = overwrite ? folder_.syncAll() : Status::success();
    if (status) status = journal_.addCommit();
    if (!status) return status;
    // The destructor must not discard from here on: that would delete the journal while moved
    // files still depend on it.
    settled_ = true;  // from here on the journal decides, for this run or the next
    JournalState state;
    // The first entry that fails to be placed ends the reading, and its failure leads to undo
    // below.
    status = readJournal(folder_, state, [&](const JournalEntry& entry) {
        Status placing = place(entry, overwrite);
        if (placing) ++placed;
        return placing;
    });
    // An untrusted journal is no failure of readJournal, which then visits no entry; without this
    // test a commit that placed nothing would pass for complete.
    if (status && !state.trusted)
        status = Status::failure(folder_.pathOf(journalName), "was changed while extract ran (" + state.fault + ")");
    // The destination is synced before the done record because that record lets finish delete the
    // replaced files. Without overwrite nothing was moved aside, so there is no old file to lose.
    if (status && overwrite) status = destination_.syncAll();
    if (status) {
        step("finishing", folder_.path());
        status = journal_.addDone();
        // A "done" that reached the journal all the same decides, as it would
        // for the next extract: undoing now, then dying, would leave a
        // journal that says to finish over files already put back.
        JournalState now;
        if (!status && readJournal(folder_, now, {}) && now.trusted && now.done) status = Status::success();
    }
    // finish can still report problems, such as an old file it could not remove; placed keeps its
    // count then, because the new files are in place.
    if (status) return finish();
    placed = 0;
    // The failure that stopped the commit comes first in the report, followed by whatever undo
    // could not put back.
    std::vector<Problem> problems = status.problems;
    addProblems(undo(), problems);
    return Status::of(problems);
}

// What is at the entry's name moves aside, then the staged file goes there;
// the undo puts back whatever this leaves half done.
Status StagingFolder::place(const JournalEntry& entry, bool overwrite) {
    const std::string path = destination_.pathOf(entry.name);
    const std::string aside = asideName(entry.index);
    step("checking", path);
    const host::ItemKind kind = destination_.kindOf(entry.name);
    if (kind != host::ItemKind::missing) {
        Status status = checkReplaceable(path, kind, overwrite);
        if (!status) return status;
        step("moving aside", path);
        status = host::moveItem(destination_, entry.name, folder_, aside);
        if (!status) return status;
        // The item may have been swapped between the check and the move. Inside the staging folder
        // it is looked at again, and a refusal here makes commit call undo, which returns it to
        // its name.
        const host::ItemKind moved = folder_.kindOf(aside);
        if (!replaceable(moved))
            return Status::failure(path, "became " + host::describeKind(moved) + " meanwhile; it is put back");
    }
    step("placing", path);
    return host::moveItem(folder_, stagedName(entry.index), destination_, entry.name);
}

// Entries are independent: a problem with one is collected and the rest are still put back. The
// folder is discarded only when no problem was found; otherwise it stays, with its journal, for
// another try.
Status StagingFolder::undo() {
    std::vector<Problem> problems;
    JournalState state;
    const Status read = readJournal(folder_, state, [&](const JournalEntry& entry) {
        undoEntry(entry, problems);
        return Status::success();
    });
    addProblems(read, problems);
    if (read && !state.trusted)
        problems.push_back({folder_.pathOf(journalName), "cannot be trusted (" + state.fault + ")"});
    if (problems.empty()) return discard();
    settled_ = true;
    journal_.close();
    ProblemTally told("files that could not be put back");
    for (Problem& problem : problems) told.add(std::move(problem));
    problems.clear();
    told.addTo(problems);
    problems.push_back({folder_.path(), "keeps what could not be put back, with its journal: the next extract into "
                                        "the folder tries again"});
    return Status::of(problems);
}

// The staged file comes back from the entry's name only while it is the one
// the journal names; then what was moved aside goes back to the name.
void StagingFolder::undoEntry(const JournalEntry& entry, std::vector<Problem>& problems) {
    const std::string path = destination_.pathOf(entry.name);
    const std::string staged = stagedName(entry.index), aside = asideName(entry.index);
    const bool hasAside = folder_.kindOf(aside) != host::ItemKind::missing;
    // Suppose entry 3 replaced a file. If the run died before placing, "3" is still staged, so
    // this is skipped and "3.old" goes straight back. If it died after, "3" is gone and the name
    // holds its identity, so the new file returns to "3" first and frees the name for "3.old". If
    // an earlier undo did both, neither applies and nothing moves.
    if (!identityIs(folder_, staged, entry.staged) && identityIs(destination_, entry.name, entry.staged)) {
        step("taking back", path);
        const Status taken = host::moveItem(destination_, entry.name, folder_, staged);
        if (!taken) {
            addProblems(taken, problems);
            // The name is still occupied, so the old file cannot return to it; the problem tells
            // the user where it is kept.
            if (hasAside) problems.push_back({path, "could not be put back; it is kept as " + folder_.pathOf(aside)});
            return;
        }
        if (!identityIs(folder_, staged, entry.staged)) {  // something else was swapped in meanwhile: it goes back
            const Status back = host::moveItem(folder_, staged, destination_, entry.name);
            problems.push_back({path, back ? "changed while extract put it back; it is left as it is"
                                           : "changed while extract put it back; it is kept as " +
                                                 folder_.pathOf(staged)});
            if (hasAside) problems.push_back({path, "could not be put back; it is kept as " + folder_.pathOf(aside)});
            return;
        }
    }
    if (!hasAside) return;
    step("putting back", path);
    // The move fails if something new has appeared at the name, so that item is not overwritten
    // and the old file stays in the staging folder.
    if (!host::moveItem(folder_, aside, destination_, entry.name))
        problems.push_back({path, "could not be put back; it is kept as " + folder_.pathOf(aside)});
}

// The commit is complete: what was moved aside goes.
Status StagingFolder::finish() {
    std::vector<Problem> problems;
    JournalState state;
    const Status read = readJournal(folder_, state, [&](const JournalEntry& entry) {
        const std::string aside = asideName(entry.index);
        // The aside file is missing when the entry replaced nothing or an earlier finish already
        // removed it, which lets finish be repeated after being cut short.
        if (!replaceable(folder_.kindOf(aside))) return Status::success();
        step("removing", folder_.pathOf(aside));
        addProblems(folder_.removeFile(aside), problems);
        return Status::success();
    });
    addProblems(read, problems);
    if (problems.empty()) return discard();
    settled_ = true;
    journal_.close();
    problems.push_back({folder_.path(), "keeps the files that extract replaced, with its journal: the next extract "
                                        "into the folder removes them"});
    return Status::of(problems);
}

// Before a commit, or once it is undone, the staging folder holds only
// staged files, which go with the journal and the folder.
Status StagingFolder::discard() {
    settled_ = true;
    journal_.close();
    std::vector<std::string> names;
    Status status = folder_.list(names);
    if (!status) return status;
    std::vector<Problem> problems;
    for (const std::string& name : names) {
        // Picks "3" but passes over "journal" and "3.old": the journal is left to removeFolder,
        // and a file moved aside is not deleted here.
        if (!isNumber(name) || folder_.kindOf(name) != host::ItemKind::file) continue;
        step("removing", folder_.pathOf(name));
        addProblems(folder_.removeFile(name), problems);
    }
    // The journal stays while a staged file could not be removed, so the next extract still has
    // its record to go by.
    if (!problems.empty()) return Status::of(problems);
    return removeFolder();
}

Status StagingFolder::removeFolder() {
    step("removing the staging folder", folder_.path());
    if (folder_.kindOf(journalName) != host::ItemKind::missing) {
        Status status = folder_.removeFile(journalName);
        if (!status) return status;
    }
    return destination_.removeChild(name_, folder_);
}

bool StagingFolder::holdsFilesMovedAside() const {
    std::vector<std::string> names;
    // A folder that cannot be listed counts as holding such files, so recover leaves it in place
    // instead of discarding it.
    if (!folder_.list(names)) return true;
    for (const std::string& name : names)
        if (isAsideName(name)) return true;
    return false;
}

// settled_ stays true throughout, so returning early with a problem leaves the dead run's folder
// untouched by the destructor.
Status StagingFolder::recover(const std::string& name) {
    if (!folder_.openChild(destination_, name)) return Status::success();
    name_ = name;
    JournalState state;
    Status status = readJournal(folder_, state, {});
    if (!status) return status;
    if (state.found && !state.trusted)
        return Status::failure(folder_.path(), "holds the files of an extract that died, but its journal cannot be "
                                               "trusted (" + state.fault + "): they are left as they are; put them "
                                               "back by hand and remove the folder");
    // Reached both with no journal and with a trusted one lacking a commit record. Files are moved
    // aside only after that record, so normally just staged files are here and can be discarded.
    if (!state.committed) {
        if (holdsFilesMovedAside())
            return Status::failure(folder_.path(), "holds files that an extract which died moved aside (NUMBER.old), "
                                                   "but no journal that names them: they are left there; put them "
                                                   "back by hand and remove the folder");
        return discard();
    }
    // With the done record every file is in place and only the old ones remain to be removed; with
    // a commit record alone, some may not be placed, so the whole commit is undone.
    return state.done ? finish() : undo();
}

Status recoverDeadExtracts(const host::Folder& destination, const ExtractSeam& seam) {
    std::vector<std::string> names;
    Status status = destination.list(names);
    if (!status) return status;
    std::vector<Problem> problems;
    for (const std::string& name : names) {
        // A name shorter than the prefix compares unequal and is skipped too.
        if (name.compare(0, std::char_traits<char>::length(stagingPrefix), stagingPrefix) != 0) continue;
        StagingFolder dead(destination, seam);
        // A folder that cannot be recovered does not stop the others; its problems join the list
        // returned at the end.
        addProblems(dead.recover(name), problems);
    }
    return Status::of(problems);
}
