// The worker thread's body: payload to temporary file, inflation, package
// read, every packaged file written with its times, rollback on failure or
// cancel, the finishing step, clean-up and the request to close the window.
#pragma once

#include <cstdint>
#include <memory>

#include "Journal.h"
#include "PackageFormat.h"
#include "Platform.h"
#include "ScopedResources.h"
#include "stub_ids.h"

constexpr int workerPathSize = 5200;
constexpr uint32_t cancelPollMs = QUENDRA_CANCEL_POLL_MS;
// The rollback moves the file bar at most this often.
constexpr uint32_t rollbackBarMs = 50;
// Numbers tried for a free temporary or kept name before giving up.
constexpr uint32_t freeNameTries = 64;

// The thread's whole work; always returns 0, the thread's exit code.
uint32_t runExtractionWorker(platform::WindowHandle window);

// "%08X" of the names' tick counts, as the two temporary names end.
void formatPayloadTempName(char* out, int size, const char* folder, uint32_t tick);
void formatPackageTempName(char* out, int size, const char* folder, uint32_t tick);

// Percentage of `count` files out of `total`, as the file bar shows it.
int32_t filePercent(uint32_t count, uint32_t total);

class ExtractionWorker {
public:
    explicit ExtractionWorker(platform::WindowHandle window);
    virtual ~ExtractionWorker() = default;

    void run();

private:
    enum class Ending { cleanUp, rollBack };

    Ending runSequence();
    bool pollCancel();
    bool cancelRequested();
    // Takes the folder's journal, waiting while another run holds it, and
    // undoes what a run that did not end left; false when the run stops.
    bool takeFolder();
    void makeTemporaryNames();
    bool createOwnFile(const char* path);
    bool createRecordedFile(const char* path);
    bool copyPayload();
    bool readPackage();
    bool readEntryTable();
    // Tells the window that the folder changes from now on; false when a
    // cancel came first.
    bool beginFileLoop();
    bool writeFiles();
    bool writeEntry(uint32_t index);
    // Clears the entry's name on disk for its new file: keeps an existing
    // file aside, or records the name as new. `name` becomes the name as
    // the folder stores it.
    bool clearName(const PackageEntry& entry, char* name);
    bool findKeptNumber(uint32_t& number);
    bool findFreeTempNumber(uint32_t& number, uint32_t alsoTaken);
    bool pathIsFree(const char* path);
    void runFinishingStep();
    // Undoes what the journal records, or, with the files in place, deletes
    // what it kept aside; then lets go of it.
    void endJournal(bool rollingBack);
    void cleanUp();
    void buildFolderPath(char* path, const char* name) const;
    void failWith(int32_t messageId);
    // Tells the failed allocation (message 22) and ends the run with the
    // rollback; returns false.
    bool failForMemory();

    platform::WindowHandle window_;
    NameCoding nameCoding_ = NameCoding::singleByte;
    Journal journal_;
    char payloadTemp_[workerPathSize] = {};
    char packageTemp_[workerPathSize] = {};
    platform::ScopedFile openFile_;
    platform::ScopedBlock packageBlock_;
    uint32_t packageLength_ = 0;
    PackageHeader header_ = {};
    std::unique_ptr<PackageEntry[]> entries_;
    uint32_t currentIndex_ = 0;
    uint32_t dataOffset_ = 0;
    bool fileLoopStarted_ = false;
    bool filesInPlace_ = false;  // every file written, and not rolled back
    bool outOfMemory_ = false;
};
