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
#include "InstallerFacts.h"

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

    void run();

private:
    // How far the run has come. What ends it follows from this alone: the
    // journal is let go of as it was, undone (with the rollback's status and
    // bar while files change), or finished.
    enum class Phase {
        starting,      // the folder is not the run's: nothing in it is changed
        folderTaken,   // the journal is held and records this run, with its temporary files
        writingFiles,  // the plan is recorded and the entries' files change
        filesInPlace,  // the journal says every entry's file is in place
    };

    // What the run does at an entry's name, decided before any entry changes.
    struct PlannedEntry {
        bool keep;  // a file has the name: it is kept aside, then made anew
        uint32_t keptNumber;
    };

    void runSequence();
    bool pollCancel();
    bool cancelRequested();
    // Takes the folder's journal, waiting while another run holds it, and
    // settles what a run that did not end left; false when the run stops.
    bool takeFolder();
    bool waitForFolder();
    bool startRecord();
    bool makeTemporaryNames(uint32_t& payloadNumber, uint32_t& packageNumber);
    bool createTemporary(const char* path, uint32_t which);
    void deleteTemporary(const char* path, uint32_t which);
    bool copyPayload();
    bool readPackage();
    bool readEntryTable();
    // Records what the run will do at each entry's name; stops at the first
    // entry whose name it cannot take, where the file loop then fails.
    bool planFiles();
    bool planEntry(uint32_t index, uint32_t& keptNumber);
    bool findKeptNumber(uint32_t& number);
    // Tells the window that the folder changes from now on; false when a
    // cancel came first.
    bool beginFileLoop();
    bool writeFiles();
    bool writeEntry(uint32_t index);
    bool keepAside(uint32_t index, const char* path);
    bool findFreeTempNumber(uint32_t& number, uint32_t alsoTaken);
    bool pathIsFree(const char* path);
    void runFinishingStep();
    void settleJournal(bool unexpected);
    void cleanUp();
    void buildFolderPath(char* path, const char* name) const;
    void failWith(int32_t messageId);
    void failAtJournal(int32_t messageId, int32_t detailId);
    // Tells the failed allocation (message 22); returns false.
    bool failForMemory();

    platform::WindowHandle window_;
    Phase phase_ = Phase::starting;
    NameCoding nameCoding_ = NameCoding::singleByte;
    Journal journal_;
    char payloadTemp_[workerPathSize] = {};
    char packageTemp_[workerPathSize] = {};
    platform::ScopedFile openFile_;
    platform::ScopedBlock packageBlock_;
    uint32_t packageLength_ = 0;
    PackageHeader header_ = {};
    // The entries' names become the names the folder stores.
    std::unique_ptr<PackageEntry[]> entries_;
    std::unique_ptr<PlannedEntry[]> plan_;
    uint32_t plannedCount_ = 0;
    uint32_t currentIndex_ = 0;
    uint32_t dataOffset_ = 0;
};
