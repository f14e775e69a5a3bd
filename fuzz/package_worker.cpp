// The extraction worker over any package: the input's first byte picks the
// cancel poll (or none), the rest is the package, compressed into the
// payload as the packer would. Real files in a scratch folder; polls do not
// wait. After the run, a failed run has left nothing behind, and a complete
// one has left exactly the package's files, each a plain name.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ExtractionWorker.h"
#include "NativePlatform.h"
#include "PackageFormat.h"
#include "RunState.h"
#include "ScratchFolder.h"

namespace {

class FuzzKernel : public platform::NativeKernel {
public:
    uint32_t tickCount() override { return 0x1000 + ticks_++; }
    platform::WaitResult waitForEvent(platform::EventHandle, uint32_t) override {
        ++polls;
        return polls == cancelAtPoll ? platform::WaitResult::signaled : platform::WaitResult::timeout;
    }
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

// The names of the package's entries, when its header and table are whole.
std::set<std::string> entryNames(const std::vector<unsigned char>& package) {
    std::set<std::string> names;
    PackageReader reader(package.data(), static_cast<uint32_t>(package.size()));
    PackageHeader header;
    if (reader.readHeader(header) != HeaderStatus::ok) return names;
    std::vector<PackageEntry> entries(header.fileCount);
    reader.copyEntries(entries.data(), header.fileCount);
    for (const PackageEntry& entry : entries)
        names.insert(std::string(entry.fileName, strnlen(entry.fileName, packageNameSize)));
    return names;
}

bool isTemporaryName(const std::string& name) {
    return name.size() == 8 && name.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

bool isPlainName(const std::string& name) {
    char field[packageNameSize] = {};
    std::strncpy(field, name.c_str(), packageNameSize - 1);
    return isPlainFileName(field);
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
    fuzzKernel.payload = compress(package.data(), package.size());
    fuzzKernel.start(cancelPoll);
    quietInterface.boxes = 0;

    if (runExtractionWorker(nullptr) != 0) std::abort();

    const std::set<std::string> left = fuzzing::scratchFileNames();
    const bool cancelled = cancelPoll != 0 && fuzzKernel.polls >= cancelPoll;
    if (quietInterface.boxes > 0 && !left.empty()) std::abort();  // a failure rolls everything back
    if (quietInterface.boxes == 0 && !cancelled) {
        // A complete run leaves the package's files, every one a plain name.
        // An entry named like one of the run's temporary files is left out:
        // the clean-up removes those by name.
        std::set<std::string> expected = entryNames(package);
        for (const std::string& name : expected)
            if (!isTemporaryName(name) && !left.count(name)) std::abort();
        for (const std::string& name : left)
            if (!expected.count(name) || !isPlainName(name)) std::abort();
    }
    fuzzing::emptyScratchFolder();
    return 0;
}
