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
    void makeTemporaryNames();
    bool copyPayload();
    bool readPackage();
    bool readEntryTable();
    bool writeFiles();
    bool writeEntry(uint32_t index);
    void runFinishingStep();
    void rollBack();
    void cleanUp();
    void buildEntryPath(char* path, uint32_t index) const;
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
    uint32_t currentIndex_ = 0;
    uint32_t dataOffset_ = 0;
    bool fileLoopStarted_ = false;
    bool outOfMemory_ = false;
};
