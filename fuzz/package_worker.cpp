// The extraction worker over any package: the input's first byte picks the
// cancel poll (or none), the rest is the package, compressed into the
// payload as the packer would. Real files in a scratch folder, which holds
// what an earlier run left: files of two of the package's names, one it does
// not name, and a user's file of the kept form. Polls do not wait. After a
// run that failed or was cancelled before its files were all written the
// folder is as it was; after one whose files were all written it holds the
// package's files, each a plain name, and the earlier files it does not name,
// unchanged, and no kept file of its own; no run leaves its journal.
#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ExtractionWorker.h"
#include "NativePlatform.h"
#include "PackageFormat.h"
#include "RunState.h"
#include "ScratchFolder.h"
#include "InstallerFacts.h"

namespace {

class FuzzKernel : public platform::NativeKernel {
public:
    uint32_t tickCount() override { return 0x1000 + ticks_++; }
    // The event, once set, stays set; a look without waiting is no poll.
    platform::WaitResult waitForEvent(platform::EventHandle, uint32_t timeoutMs) override {
        if (timeoutMs != 0) ++polls;
        return cancelAtPoll != 0 && polls >= cancelAtPoll ? platform::WaitResult::signaled
                                                          : platform::WaitResult::timeout;
    }
    // The name a package's name has on disk, in the stand-in's code page.
    std::string diskName(const std::string& name) const { return onDisk(name.c_str()); }
    void start(int cancelPoll) {
        cancelAtPoll = cancelPoll;
        polls = 0;
        ticks_ = 0;
    }

    int cancelAtPoll = 0;
    int polls = 0;

private:
    uint32_t ticks_ = 0;
};

class QuietUserInterface : public platform::NativeUserInterface {
public:
    void messageBox(platform::WindowHandle, const char*, const char*, unsigned) override { ++boxes; }
    int boxes = 0;
};

FuzzKernel fuzzKernel;
QuietUserInterface quietInterface;
platform::NativeShell idleShell;
platform::NativeEvent cancelEvent;

// The names of the package's entries in table order, when its header and
// table are whole.
std::vector<std::string> entryNames(const std::vector<unsigned char>& package) {
    std::vector<std::string> names;
    PackageReader reader(package.data(), static_cast<uint32_t>(package.size()));
    PackageHeader header;
    if (reader.readHeader(header) != HeaderStatus::ok) return names;
    std::vector<PackageEntry> entries(header.fileCount);
    reader.copyEntries(entries.data(), header.fileCount);
    for (const PackageEntry& entry : entries)
        names.push_back(std::string(entry.fileName, strnlen(entry.fileName, packageNameSize)));
    return names;
}

size_t indexOfName(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (equalIgnoringAsciiCase(names[i].c_str(), name.c_str())) return i;
    return names.size();
}

bool namedIn(const std::vector<std::string>& names, const std::string& name) {
    return indexOfName(names, name) < names.size();
}

bool isPlainName(const std::string& name) {
    char field[packageNameSize] = {};
    std::strncpy(field, name.c_str(), packageNameSize - 1);
    return isPlainFileName(field);
}

using FolderFiles = std::map<std::string, std::vector<unsigned char>>;

const std::string usersKeptFile = "0000ABCD.kept";

FolderFiles folderFiles() {
    FolderFiles files;
    for (const std::string& name : fuzzing::scratchFileNames()) files[name] = fuzzing::readScratchFile(name);
    return files;
}

// Files an earlier run left: the package's first two plain names that the
// host can hold (a package name may be longer than NAME_MAX, up to 259
// bytes), a file it may not name and a user's file of the kept form.
FolderFiles plantEarlierRun(const std::vector<std::string>& names, const std::vector<std::string>& diskNames) {
    std::vector<std::string> planted{"notes.txt", usersKeptFile};
    for (size_t i = 0; i < names.size() && planted.size() < 4; ++i)
        if (isPlainName(names[i]) && diskNames[i].size() <= NAME_MAX && !namedIn(planted, diskNames[i]))
            planted.push_back(diskNames[i]);
    for (const std::string& name : planted) {
        const std::string data = "earlier " + name;
        fuzzing::writeScratchFile(name, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    }
    return folderFiles();
}

bool holdsName(const FolderFiles& files, const std::string& name) {
    for (const auto& file : files)
        if (equalIgnoringAsciiCase(file.first.c_str(), name.c_str())) return true;
    return false;
}

std::vector<unsigned char> compress(const uint8_t* data, size_t size) {
    uLongf length = compressBound(size);
    std::vector<unsigned char> payload(length);
    if (compress2(payload.data(), &length, data, size, 1) != Z_OK) std::abort();
    payload.resize(length);
    return payload;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::installKernel(&fuzzKernel);
    platform::installUserInterface(&quietInterface);
    platform::installShell(&idleShell);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int cancelPoll = data[0] < 48 ? data[0] : 0;
    const std::vector<unsigned char> package(data + 1, data + size);

    RunConfig config;
    config.resetRunState();
    std::strcpy(runState.shortcutName, "Quendra");
    std::snprintf(runState.extractionFolder, sizeof runState.extractionFolder, "%s",
                  fuzzing::scratchFolder().c_str());
    runState.cancelEvent = &cancelEvent;
    const std::vector<std::string> names = entryNames(package);
    std::vector<std::string> diskNames;
    for (const std::string& name : names) diskNames.push_back(fuzzKernel.diskName(name));
    const FolderFiles earlier = plantEarlierRun(names, diskNames);
    fuzzKernel.payload = compress(package.data(), package.size());
    fuzzKernel.start(cancelPoll);
    quietInterface.boxes = 0;

    if (runExtractionWorker(nullptr) != 0) std::abort();

    const FolderFiles left = folderFiles();
    const bool cancelled = cancelPoll != 0 && fuzzKernel.polls >= cancelPoll;
    // Polls 6 to 5 + fileCount follow the files; a cancel after them keeps the files.
    const bool filesWritten = quietInterface.boxes == 0 &&
                              (!cancelled || static_cast<uint64_t>(cancelPoll) > 5 + names.size());
    if (left.count(QUENDRA_JOURNAL_NAME)) std::abort();
    if (!filesWritten) {
        if (left != earlier) std::abort();  // rolled back to what was there
    } else {
        // The package's files, every one a plain name. Names that differ in
        // letter case name one file, which the last of them wrote.
        for (const std::string& name : diskNames)
            if (!holdsName(left, name)) std::abort();
        for (const auto& file : left) {
            const std::string& name = file.first;
            const size_t index = indexOfName(diskNames, name);
            if (index < names.size()) {
                if (!isPlainName(names[index])) std::abort();
                continue;
            }
            // Not the package's: an earlier file, unchanged.
            const auto before = earlier.find(name);
            if (before == earlier.end() || before->second != file.second) std::abort();
        }
        for (const auto& file : earlier)
            if (!namedIn(diskNames, file.first) && !left.count(file.first)) std::abort();
    }
    fuzzing::emptyScratchFolder();
    return 0;
}
