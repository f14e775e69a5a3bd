#include "PackageExtractor.h"

#include <memory>

#include "HostFiles.h"
#include "NameDisplay.h"
#include "NameEncoding.h"

namespace {

// The extraction's own folder inside the destination: the files as their
// data passes, named by entry index, and the files moved aside.
constexpr const char* stagingPrefix = ".quendra-extract-";
constexpr const char* asideSuffix = ".old";

// An entry's name may be free in the folder, or hold a file or a symbolic
// link that --overwrite replaces; anything else is never replaced.
Status checkDestination(const std::string& path, bool overwrite) {
    const host::ItemKind kind = host::itemKind(path);
    if (kind == host::ItemKind::missing) return Status::success();
    if (kind == host::ItemKind::file || kind == host::ItemKind::link)
        return overwrite ? Status::success() : Status::failure(path, "exists; give --overwrite to replace it");
    return Status::failure(path, "is " + host::describeKind(kind) +
                                     "; extract replaces only files and symbolic links, even with --overwrite");
}

// Writes the chosen entries into the staging folder as their data passes;
// commit puts them in place once the whole package has been read and found
// sound. Without a commit the staging folder goes, and so do the folders
// this made.
class Extractor : public PackageSink {
public:
    Extractor(std::string folder, const ExtractRequest& request)
        : folder_(std::move(folder)), request_(request), problems_("entries that cannot be extracted") {}
    ~Extractor() override {
        file_.reset();
        removeStaging();
        if (committed_) return;
        for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) host::removeEmptyFolder(*made);
    }
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Whether the last failure was this extractor's own (not the package's).
    bool failed() const { return failed_; }

    Status header(const InspectedPackage& package) override {
        codePage_ = package.codePage;
        for (const std::string& name : request_.names) wanted_.push_back(caseFoldKey(name));
        found_.assign(wanted_.size(), false);
        return Status::success();
    }

    // Every problem of the chosen entries' names and destinations, told
    // once the table is whole.
    Status tableEntry(const InspectedEntry& item) override {
        if (!chosen(item.entry)) return Status::success();
        std::string path;
        Status status = pathOf(item.entry, path);
        if (status) status = checkDestination(path, request_.overwrite);
        for (const Problem& problem : status.problems) problems_.add(problem);
        return Status::success();
    }

    Status table(const InspectedPackage&) override {
        failed_ = true;
        std::vector<Problem> problems;
        for (size_t i = 0; i < wanted_.size(); ++i)
            if (!found_[i]) problems.push_back({"", "'" + request_.names[i] + "': no such entry in the package"});
        problems_.addTo(problems);
        if (!problems.empty()) return Status::of(problems);
        Status status = host::makeFolders(folder_, madeFolders_);
        if (status) status = host::makeUniqueFolder(folder_, stagingPrefix, staging_);
        if (!status) return status;
        failed_ = false;
        return Status::success();
    }

    Status entryStart(const InspectedEntry& item) override {
        if (!chosen(item.entry)) return Status::success();
        file_ = std::make_unique<host::NewFile>();
        return own(file_->create(stagedPath(item.entry.entryIndex)));
    }

    Status data(const unsigned char* bytes, size_t size) override {
        return file_ ? own(file_->write(bytes, size)) : Status::success();
    }

    Status entryEnd(const InspectedEntry& item) override {
        if (!file_) return Status::success();
        const PackageEntry& e = item.entry;
        Status status = file_->close(host::FileTimes{e.creationTime, e.lastAccessTime, e.lastWriteTime});
        if (status) file_->keep();
        file_.reset();
        return own(status);
    }

    // Puts every file in place, reading the table again for their names;
    // on a failure puts back what was there.
    Status commit(const ByteSource& file, const InspectedPackage& package, size_t& written) {
        uint32_t placed = 0;
        Status status = readTableAgain(file, package, [&](const InspectedEntry& item) {
            if (!chosen(item.entry)) return Status::success();
            Status step = place(item.entry);
            if (step) placed = item.entry.entryIndex + 1;
            return step;
        });
        if (!status) {
            std::vector<Problem> problems = status.problems;
            addProblems(rollBack(file, package, placed), problems);
            return Status::of(problems);
        }
        committed_ = true;
        written = chosenCount_;
        return Status::success();
    }

private:
    bool chosen(const PackageEntry& entry) {
        if (wanted_.empty()) return true;
        const std::string key = storedNameKey(fieldText(entry.fileName), codePage_);
        bool wanted = false;
        for (size_t i = 0; i < wanted_.size(); ++i) {
            if (wanted_[i] != key) continue;
            found_[i] = wanted = true;
        }
        return wanted;
    }

    Status pathOf(const PackageEntry& entry, std::string& path) const {
        const std::string stored = fieldText(entry.fileName);
        std::string name;
        Status status = decodeName(stored, codePage_, name);
        if (!status) return prefixed(displayName(stored, codePage_) + ": the name ", status);
        if (storedNameProblem(stored, codePage_) != NameProblem::none)
            return Status::failure(displayName(stored, codePage_) + ": the name is not a plain file name");
        path = host::joinPath(folder_, name);
        return Status::success();
    }

    std::string stagedPath(uint32_t index) const { return host::joinPath(staging_, std::to_string(index)); }
    std::string asidePath(uint32_t index) const { return stagedPath(index) + asideSuffix; }

    Status own(Status status) {
        failed_ = !status;
        return status;
    }

    // Moves what is at the entry's name aside, then the entry's file there.
    Status place(const PackageEntry& entry) {
        std::string path;
        Status status = pathOf(entry, path);
        if (!status) return status;
        if (request_.beforePlacing) request_.beforePlacing(path);
        status = checkDestination(path, request_.overwrite);
        if (!status) return status;
        const std::string aside = asidePath(entry.entryIndex);
        const bool replacing = host::itemKind(path) != host::ItemKind::missing;
        if (replacing) {
            status = host::moveWithoutReplacing(path, aside);
            if (!status) return status;
        }
        status = host::moveWithoutReplacing(stagedPath(entry.entryIndex), path);
        if (!status && replacing) host::moveWithoutReplacing(aside, path);
        if (status) ++chosenCount_;
        return status;
    }

    // Every entry before `placed` that was put in place goes; what was moved
    // aside for it comes back. What cannot come back stays in the staging
    // folder, named in the problems.
    Status rollBack(const ByteSource& file, const InspectedPackage& package, uint32_t placed) {
        std::vector<Problem> problems;
        const Status read = readTableAgain(file, package, [&](const InspectedEntry& item) {
            const PackageEntry& entry = item.entry;
            if (entry.entryIndex >= placed || !chosen(entry)) return Status::success();
            std::string path;
            if (!pathOf(entry, path)) return Status::success();
            const std::string aside = asidePath(entry.entryIndex);
            if (host::itemKind(aside) == host::ItemKind::missing) host::removeFile(path);
            else if (!host::renameOver(aside, path))
                problems.push_back({path, "could not be put back; it is kept as " + aside});
            return Status::success();
        });
        if (!read) problems.push_back({staging_, "the files replaced so far could not all be put back: they are kept "
                                                 "here, named by their entry numbers"});
        keepStaging_ = !problems.empty();
        return Status::of(problems);
    }

    // The staging folder and the files in it, unless some must stay there.
    void removeStaging() {
        if (staging_.empty() || keepStaging_) return;
        std::vector<host::FolderItem> items;
        if (host::listFolder(staging_, items))
            for (const host::FolderItem& item : items) host::removeFile(host::joinPath(staging_, item.name));
        host::removeEmptyFolder(staging_);
    }

    std::string folder_;
    const ExtractRequest& request_;
    int codePage_ = 0;
    std::vector<std::string> wanted_;  // the keys of the requested names
    std::vector<bool> found_;
    ProblemTally problems_;
    std::string staging_;
    std::unique_ptr<host::NewFile> file_;  // the entry whose data passes
    size_t chosenCount_ = 0;
    std::vector<std::string> madeFolders_;  // outermost first
    bool committed_ = false;
    bool keepStaging_ = false;
    bool failed_ = false;
};

}  // namespace

Status extractPackage(const ByteSource& file, const std::string& fileName, ReadRequest read, const std::string& folder,
                      const ExtractRequest& request, InspectedPackage& package, size_t& written) {
    Extractor extractor(folder, request);
    read.wholePackage = true;
    read.sink = &extractor;
    Status status = inspectSource(file, read, package);
    if (!status) return extractor.failed() ? status : aboutPath(fileName, status);
    return extractor.commit(file, package, written);
}
