/*
 * Serves as the sink that inspectSource drives: the header brings the code page for comparing
 * names, the table settles what is chosen and what stands in the way, and then the data passes
 * entry by entry. Going to a folder, the data lands in a staging folder, which is committed only
 * after inspectSource has succeeded; otherwise the destructor undoes the work. Going to standard
 * output, bytes leave at once and cannot be taken back. Both paths note their own failures, so
 * that only the package's faults are reported under its file name.
 */
#include "PackageExtractor.h"

#include <memory>

#include "ExtractStaging.h"
#include "HostFiles.h"
#include "NameDisplay.h"
#include "NameEncoding.h"

namespace {

// The entries a request names, letter case ignored (every entry when it
// names none), and the names that matched none.
class EntryChoice {
public:
    // Keeps a reference, so the request's names must outlive this object.
    explicit EntryChoice(const std::vector<std::string>& names) : names_(names) {}

    // Call once, before chosen: it appends to wanted_, and addUnmatched relies on wanted_[i] being
    // the key of names_[i].
    void start(int codePage) {
        codePage_ = codePage;
        for (const std::string& name : names_) wanted_.push_back(caseFoldKey(name));
        found_.assign(wanted_.size(), false);
    }

    // Also marks the matching requests as found, so it must see the whole table before
    // addUnmatched is asked. Asking again about the same entry changes nothing.
    bool chosen(const PackageEntry& entry) {
        if (wanted_.empty()) return true;
        const std::string key = storedNameKey(fieldText(entry.fileName), codePage_);
        bool wanted = false;
        for (size_t i = 0; i < wanted_.size(); ++i) {
            // The loop goes on after a match: with "A.txt" and "a.TXT" both requested, one entry
            // satisfies both, and neither is reported as unmatched.
            if (wanted_[i] != key) continue;
            found_[i] = wanted = true;
        }
        return wanted;
    }

    void addUnmatched(std::vector<Problem>& problems) const {
        for (size_t i = 0; i < wanted_.size(); ++i)
            if (!found_[i]) problems.push_back({"", "'" + names_[i] + "': no such entry in the package"});
    }

    int codePage() const { return codePage_; }

private:
    const std::vector<std::string>& names_;
    int codePage_ = 0;
    std::vector<std::string> wanted_;  // the keys of the requested names
    std::vector<bool> found_;
};

// A sink whose own failures (not the package's) it remembers.
class OwnFailures {
public:
    bool failed() const { return failed_; }

protected:
    // Overwrites the flag with the latest result. That is enough because the read stops at the
    // sink's first failure, so no later success can clear it.
    Status own(Status status) {
        failed_ = !status;
        return status;
    }

private:
    bool failed_ = false;
};

// Writes the chosen entries into the staging folder as their data passes;
// commit puts them in place once the whole package has been read and found
// sound. Without a commit the staging folder goes, and so do the folders
// this made.
class Extractor : public PackageSink, public OwnFailures {
public:
    Extractor(std::string folder, const ExtractRequest& request)
        : folder_(std::move(folder)), request_(request), choice_(request.names),
          problems_("entries that cannot be extracted") {}
    // The order matters: the open file goes before the staging folder around it, and both before
    // the destination is closed. The made folders are then removed innermost first, since a parent
    // is empty only once its child is gone: for a and a/b, a/b goes first.
    ~Extractor() override {
        file_.reset();
        staging_.reset();
        destination_.close();
        if (committed_) return;
        for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) host::removeEmptyFolder(*made);
    }
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // A folder that is there already is held, locked and cleared of what
    // dead extracts left, before its entries' names are looked at.
    Status holdExistingFolder() { return host::isFolder(folder_) ? own(holdFolder()) : Status::success(); }

    Status header(const InspectedPackage& package) override {
        choice_.start(package.codePage);
        return Status::success();
    }

    // Every problem of the chosen entries' names and destinations, told
    // once the table is whole.
    Status tableEntry(const InspectedEntry& item) override {
        if (!choice_.chosen(item.entry)) return Status::success();
        std::string name;
        Status status = nameOf(item.entry, name);
        if (status) {
            // A destination not open yet did not exist when the extract began, so nothing in it
            // can be in the way.
            const host::ItemKind kind = destination_.isOpen() ? destination_.kindOf(name) : host::ItemKind::missing;
            status = checkReplaceable(host::joinPath(folder_, name), kind, request_.overwrite);
        }
        // Problems are tallied and success returned, so that the read goes on and the user learns
        // of them together.
        for (const Problem& problem : status.problems) problems_.add(problem);
        return Status::success();
    }

    // Runs after the inspector's own checks of the table have passed. A missing folder is made
    // only here, once no problem is left, so a refused request creates none.
    Status table(const InspectedPackage&) override {
        std::vector<Problem> problems;
        choice_.addUnmatched(problems);
        problems_.addTo(problems);
        if (!problems.empty()) return own(Status::of(problems));
        Status status = Status::success();
        if (!destination_.isOpen()) {
            status = host::makeFolders(folder_, madeFolders_);
            if (status) status = holdFolder();
        }
        if (!status) return own(status);
        staging_ = std::make_unique<StagingFolder>(destination_, request_.seam);
        return own(staging_->make());
    }

    Status entryStart(const InspectedEntry& item) override {
        // Leaves file_ null for an entry not chosen, which data and entryEnd take as the sign to
        // skip it.
        if (!choice_.chosen(item.entry)) return Status::success();
        file_ = std::make_unique<host::NewFile>();
        return own(staging_->createFile(item.entry.entryIndex, *file_));
    }

    Status data(const unsigned char* bytes, size_t size) override {
        return file_ ? own(file_->write(bytes, size)) : Status::success();
    }

    // The identity is read while the file is still open, and the times are set at closing because
    // a later write would change them. The file is kept only after its record has been written; a
    // failure at any step skips keep.
    Status entryEnd(const InspectedEntry& item) override {
        if (!file_) return Status::success();
        const PackageEntry& e = item.entry;
        JournalEntry staged;
        staged.index = e.entryIndex;
        Status status = nameOf(e, staged.name);
        if (status && !file_->identity(staged.staged))
            status = Status::failure(folder_, "cannot tell the staged file of " + staged.name + ": " + host::lastErrorText());
        if (status) status = file_->close(host::FileTimes{e.creationTime, e.lastAccessTime, e.lastWriteTime});
        if (status) status = staging_->recordStaged(staged);
        if (status) file_->keep();
        file_.reset();
        return own(status);
    }

    // Call only after a successful read, since staging_ is made in table. If it fails, committed_
    // stays false and the destructor still tries to remove the folders made.
    Status commit(size_t& written) {
        const Status status = staging_->commit(request_.overwrite, written);
        committed_ = status.ok();
        return status;
    }

private:
    // Locking comes before recovery: a live extract holds the lock, so leftovers found under it
    // belong to none that is still running.
    Status holdFolder() {
        Status status = destination_.open(folder_);
        if (status) status = destination_.lock();
        if (status) status = recoverDeadExtracts(destination_, request_.seam);
        return status;
    }

    // The entry's name in the folder: a plain file name, decoded.
    Status nameOf(const PackageEntry& entry, std::string& name) const {
        const int codePage = choice_.codePage();
        const std::string stored = fieldText(entry.fileName);
        Status status = decodeName(stored, codePage, name);
        if (!status) return prefixed(displayName(stored, codePage) + ": the name ", status);
        // The inspector refuses such names too, but only at the table's end, after tableEntry has
        // run. Checking here keeps a name with a path in it from being looked up in the
        // destination.
        if (storedNameProblem(stored, codePage) != NameProblem::none)
            return Status::failure(displayName(stored, codePage) + ": the name is not a plain file name");
        return Status::success();
    }

    std::string folder_;
    // A reference: the request must outlive the extractor.
    const ExtractRequest& request_;
    EntryChoice choice_;
    ProblemTally problems_;
    std::vector<std::string> madeFolders_;  // outermost first
    host::Folder destination_;
    std::unique_ptr<StagingFolder> staging_;
    std::unique_ptr<host::NewFile> file_;  // the entry whose data passes
    bool committed_ = false;
};

// The chosen entries' bytes to standard output, as their data passes.
class StreamExtractor : public PackageSink, public OwnFailures {
public:
    explicit StreamExtractor(const ExtractRequest& request) : choice_(request.names) {}

    size_t written() const { return written_; }

    Status header(const InspectedPackage& package) override {
        choice_.start(package.codePage);
        return Status::success();
    }

    Status tableEntry(const InspectedEntry& item) override {
        // The answer is dropped; the call is made to mark the requested names as found.
        choice_.chosen(item.entry);
        return Status::success();
    }

    Status table(const InspectedPackage&) override {
        std::vector<Problem> problems;
        choice_.addUnmatched(problems);
        // An unmatched name fails here, before any data has passed, so nothing has been written to
        // standard output.
        return own(Status::of(problems));
    }

    Status entryStart(const InspectedEntry& item) override {
        writing_ = choice_.chosen(item.entry);
        return Status::success();
    }

    Status data(const unsigned char* bytes, size_t size) override {
        return writing_ ? own(host::writeStandardOutput(bytes, size)) : Status::success();
    }

    // Reached only when the entry's data has passed whole, so an entry cut short is not counted.
    // One whose checksum differs still is, as that fault is reported at the end of the read.
    Status entryEnd(const InspectedEntry&) override {
        if (writing_) ++written_;
        writing_ = false;
        return Status::success();
    }

private:
    EntryChoice choice_;
    bool writing_ = false;
    size_t written_ = 0;
};

}  // namespace

Status extractPackage(const ByteSource& file, const std::string& fileName, InspectRequest read, const std::string& folder,
                      const ExtractRequest& request, InspectedPackage& package, size_t& written) {
    // Without this the inspector would stop after the table, and no data would reach the sink.
    read.wholePackage = true;
    if (request.toStandardOutput) {
        StreamExtractor extractor(request);
        read.sink = &extractor;
        const Status status = inspectSource(file, read, package);
        // Set on failure too, since entries already sent stay sent.
        written = extractor.written();
        return status || extractor.failed() ? status : aboutPath(fileName, status);
    }
    Extractor extractor(folder, request);
    // Must precede the read: tableEntry looks for existing files only in a destination that is
    // open.
    Status status = extractor.holdExistingFolder();
    if (!status) return status;
    read.sink = &extractor;
    status = inspectSource(file, read, package);
    // Returning without a commit leaves the cleaning up to the extractor's destructor.
    if (!status) return extractor.failed() ? status : aboutPath(fileName, status);
    return extractor.commit(written);
}
