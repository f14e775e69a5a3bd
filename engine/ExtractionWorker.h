// The worker thread's body: payload to temporary file, inflation, package
// read, every packaged file written with its times, rollback on failure or
// cancel, the finishing step, clean-up and the request to close the window.
#pragma once

#include <cstdint>
#include <memory>

#include "PackageFormat.h"
#include "Platform.h"
#include "ScopedResources.h"

constexpr int workerPathSize = 5200;
constexpr uint32_t cancelPollMs = 100;
// Numbers tried for a free temporary or kept name before giving up.
constexpr uint32_t freeNameTries = 64;

// The thread's whole work; always returns 0, the thread's exit code.
uint32_t runExtractionWorker(platform::WindowHandle window);

// "%08X" of the names' tick counts, as the two temporary names end.
void formatPayloadTempName(char* out, int size, const char* folder, uint32_t tick);
void formatPackageTempName(char* out, int size, const char* folder, uint32_t tick);

// Percentage of `count` files out of `total`, as the file bar shows it.
int32_t filePercent(uint32_t count, uint32_t total);

// A file that the run writes over is first kept aside in the same folder as
// "%08X.kept" of a number, so that a rollback can put it back.
void formatKeptName(char* out, int size, const char* folder, uint32_t number);
// True for a name of exactly that form: eight upper-case hexadecimal digits
// and ".kept".
bool isKeptName(const char* name);

// What the file loop did for one entry, for the rollback to undo and the
// clean-up to finish.
struct WrittenEntry {
    bool created = false;    // this run created the file `name`
    bool keptAside = false;  // the file that was at `name` is kept as keptNumber
    uint32_t keptNumber = 0;
    // The file's name on disk: the existing file's, else the entry's.
    char name[packageNameSize] = {};
};

class ExtractionWorker {
public:
    explicit ExtractionWorker(platform::WindowHandle window);
    virtual ~ExtractionWorker() = default;

    void run();

private:
    enum class Ending { cleanUp, rollBack };

    Ending runSequence();
    bool pollCancel();
    void makeTemporaryNames();
    bool copyPayload();
    bool readPackage();
    bool readEntryTable();
    bool writeFiles();
    bool writeEntry(uint32_t index);
    // Moves an existing file of the entry's name aside; false when there is
    // a folder or a file that cannot be replaced there, or no free name.
    bool keepExistingFile(const PackageEntry& entry, WrittenEntry& written);
    bool findKeptNumber(uint32_t& number);
    bool findFreeTempNumber(uint32_t& number, uint32_t alsoTaken);
    bool pathIsFree(const char* path);
    void restoreEntry(const WrittenEntry& written);
    void deleteKeptFiles();
    void removeLeftoverKeptFiles();
    void runFinishingStep();
    void rollBack();
    void cleanUp();
    void buildFolderPath(char* path, const char* name) const;
    void failWith(int32_t messageId);
    // Tells the failed allocation (message 22) and ends the run with the
    // rollback; returns false.
    bool failForMemory();

    platform::WindowHandle window_;
    char payloadTemp_[workerPathSize] = {};
    char packageTemp_[workerPathSize] = {};
    platform::ScopedFile openFile_;
    platform::ScopedBlock packageBlock_;
    uint32_t packageLength_ = 0;
    PackageHeader header_ = {};
    std::unique_ptr<PackageEntry[]> entries_;
    std::unique_ptr<WrittenEntry[]> written_;
    uint32_t currentIndex_ = 0;
    uint32_t dataOffset_ = 0;
    bool fileLoopStarted_ = false;
    bool filesInPlace_ = false;  // every file written, and not rolled back
    bool completed_ = false;     // the finishing step has run
    bool outOfMemory_ = false;
};
