#include "PackageExtractor.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "HostFiles.h"
#include "NameDisplay.h"
#include "NameEncoding.h"
#include "Sha256.h"

namespace {

// The entries to write, in package order, with their host names.
Status selectEntries(const InspectedPackage& package, int codePage, const ExtractRequest& request,
                     std::vector<size_t>& chosen, std::vector<std::string>& hostNames) {
    std::vector<Problem> problems;
    std::vector<bool> wanted(package.entries.size(), request.names.empty());
    for (const std::string& name : request.names) {
        bool found = false;
        for (size_t i = 0; i < package.entries.size(); ++i) {
            if (storedNameKey(fieldText(package.entries[i].entry.fileName), codePage) != caseFoldKey(name)) continue;
            wanted[i] = found = true;
        }
        if (!found) problems.push_back({"", "'" + name + "': no such entry in the package"});
    }
    for (size_t i = 0; i < package.entries.size(); ++i) {
        if (!wanted[i]) continue;
        const std::string stored = fieldText(package.entries[i].entry.fileName);
        std::string name;
        Status status = decodeName(stored, codePage, name);
        if (!status) addProblems(prefixed(displayName(stored, codePage) + ": the name ", status), problems);
        chosen.push_back(i);
        hostNames.push_back(name);
    }
    return Status::of(problems);
}

// An entry's name may be free in the folder, or hold a file or a symbolic
// link that --overwrite replaces; anything else is never replaced.
Status checkDestinations(const std::vector<std::string>& paths, bool overwrite, std::vector<bool>& existed) {
    std::vector<Problem> problems;
    for (const std::string& path : paths) {
        const host::ItemKind kind = host::itemKind(path);
        existed.push_back(kind != host::ItemKind::missing);
        if (kind == host::ItemKind::missing) continue;
        if (kind == host::ItemKind::file || kind == host::ItemKind::link) {
            if (!overwrite) problems.push_back({path, "exists; give --overwrite to replace it"});
            continue;
        }
        problems.push_back({path, "is " + host::describeKind(kind) +
                                      "; extract replaces only files and symbolic links, even with --overwrite"});
    }
    return Status::of(problems);
}

// Writes the chosen entries as their data passes, each into a temporary
// file beside its name; commit renames them over their names once the
// whole package has been read and found sound. Without a commit every
// temporary file goes, and so do the folders this made.
class Extractor : public PackageSink {
public:
    Extractor(std::string folder, const ExtractRequest& request) : folder_(std::move(folder)), request_(request) {}
    ~Extractor() override {
        temporaries_.clear();
        if (committed_) return;
        for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) host::removeEmptyFolder(*made);
    }
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Whether the last failure was this extractor's own (not the package's).
    bool failed() const { return failed_; }

    Status table(const InspectedPackage& package) override {
        failed_ = true;
        package_ = &package;
        std::vector<size_t> chosen;
        std::vector<std::string> hostNames;
        Status status = selectEntries(package, package.codePage, request_, chosen, hostNames);
        if (!status) return status;
        for (const std::string& name : hostNames) paths_.push_back(host::joinPath(folder_, name));
        status = checkDestinations(paths_, request_.overwrite, existed_);
        if (!status) return status;
        status = host::makeFolders(folder_, madeFolders_);
        if (!status) return status;
        slots_.assign(package.entries.size(), noSlot);
        for (size_t k = 0; k < chosen.size(); ++k) slots_[chosen[k]] = k;
        temporaries_.resize(chosen.size());
        failed_ = false;
        return Status::success();
    }

    Status data(size_t index, const unsigned char* bytes, size_t size) override {
        const size_t k = slots_[index];
        if (k == noSlot) return Status::success();
        if (!temporaries_[k]) {
            temporaries_[k] = std::make_unique<host::TemporaryFile>();
            Status status = temporaries_[k]->create(paths_[k]);
            if (!status) return failed_ = true, status;
        }
        Status status = temporaries_[k]->write(bytes, size);
        failed_ = !status;
        return status;
    }

    Status entryEnd(size_t index) override {
        const size_t k = slots_[index];
        if (k == noSlot) return Status::success();
        const PackageEntry& e = package_->entries[index].entry;
        Status status = temporaries_[k]->close(host::FileTimes{e.creationTime, e.lastAccessTime, e.lastWriteTime});
        failed_ = !status;
        return status;
    }

    // On a failure the files that were there stay as they were.
    Status commit(size_t& written) {
        for (size_t k = 0; k < paths_.size(); ++k) {
            Status status = host::renameOver(temporaries_[k]->name(), paths_[k]);
            if (!status) {
                for (size_t j = 0; j < k; ++j)
                    if (!existed_[j]) host::removeFile(paths_[j]);
                return status;
            }
            temporaries_[k]->keep();
        }
        committed_ = true;
        written = paths_.size();
        return Status::success();
    }

private:
    static constexpr size_t noSlot = static_cast<size_t>(-1);

    std::string folder_;
    const ExtractRequest& request_;
    const InspectedPackage* package_ = nullptr;
    std::vector<std::string> paths_;
    std::vector<bool> existed_;
    std::vector<size_t> slots_;  // per entry: its place among the chosen, or noSlot
    std::vector<std::unique_ptr<host::TemporaryFile>> temporaries_;
    std::vector<std::string> madeFolders_;  // outermost first
    bool committed_ = false;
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
    return extractor.commit(written);
}
