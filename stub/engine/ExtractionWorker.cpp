#include "ExtractionWorker.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "FileInflater.h"
#include "MessageCatalogue.h"
#include "ProgressView.h"
#include "RunState.h"
#include "TextFormat.h"

namespace {

platform::Kernel& os() { return platform::kernel(); }

static_assert(platform::foundNameSize == packageNameSize, "a name found on disk fits a name field");

uint32_t packageTempNumber(uint32_t tick) { return static_cast<uint32_t>(tick * 12345u) / 8725u; }

void formatTempName(char* out, int size, const char* folder, uint32_t number) {
    formatText(out, static_cast<size_t>(size), "%s%08X", folder, number);
}

// Whether an entry names `name`, as Windows compares names: ignoring the
// letter case of ASCII letters.
bool namedByPackage(const PackageEntry* entries, uint32_t count, const char* name) {
    for (uint32_t i = 0; i < count; ++i)
        if (equalIgnoringAsciiCase(entries[i].fileName, name)) return true;
    return false;
}

// Moves the file bar down while a rollback undoes the run's changes, from
// where the file loop stood to 0, at most every rollbackBarMs: each move is
// a message the window thread has to serve.
class RollbackBar final : public UndoProgress {
public:
    RollbackBar(platform::WindowHandle window, int32_t from) : window_(window), from_(static_cast<uint32_t>(from)) {}

    void undoing(uint32_t linesLeft, uint32_t lines) override {
        const uint32_t now = platform::kernel().tickCount();
        if (moved_ && linesLeft != 0 && now - lastMove_ < rollbackBarMs) return;
        // A percentage times a count of lines stays far within 32 bits.
        setBarPosition(window_, fileBar, static_cast<int32_t>(from_ * linesLeft / lines));
        moved_ = true;
        lastMove_ = now;
    }

private:
    platform::WindowHandle window_;
    uint32_t from_;
    bool moved_ = false;
    uint32_t lastMove_ = 0;
};

}  // namespace

uint32_t runExtractionWorker(platform::WindowHandle window) {
    ExtractionWorker worker(window);
    worker.run();
    return 0;
}

void formatPayloadTempName(char* out, int size, const char* folder, uint32_t tick) {
    formatTempName(out, size, folder, tick);
}

void formatPackageTempName(char* out, int size, const char* folder, uint32_t tick) {
    formatTempName(out, size, folder, packageTempNumber(tick));
}

int32_t filePercent(uint32_t count, uint32_t total) {
    const double share = static_cast<double>(count) / static_cast<double>(total);
    return static_cast<int32_t>(share * 100.0);
}

ExtractionWorker::ExtractionWorker(platform::WindowHandle window) : window_(window) {}

void ExtractionWorker::run() {
    Ending ending = Ending::cleanUp;
#if defined(__cpp_exceptions)
    try {
        ending = runSequence();
    } catch (const std::bad_alloc&) {
        failWith(msgOutOfMemory);
        ending = Ending::rollBack;
    } catch (...) {
        failWith(msgUnexpectedError);
        ending = Ending::rollBack;
    }
#else
    // Built without exceptions (the stub): nothing below throws, and a failed
    // allocation comes back as outOfMemory_.
    ending = runSequence();
#endif
    if (ending == Ending::rollBack) {
        filesInPlace_ = false;
        showStatus(window_, msgRollingBack);
    }
    endJournal(ending == Ending::rollBack && fileLoopStarted_);
    cleanUp();
}

ExtractionWorker::Ending ExtractionWorker::runSequence() {
    nameCoding_ = os().nameCoding();
    resetBars(window_);
    showStatus(window_, msgPreparing);
    if (pollCancel() || pollCancel()) return Ending::cleanUp;

    setStep(window_, 1);
    if (!takeFolder()) return Ending::cleanUp;
    makeTemporaryNames();
    if (pollCancel()) return Ending::cleanUp;

    setStep(window_, 2);
    showStatus(window_, msgCopyingPayload);
    if (!copyPayload()) return Ending::cleanUp;
    if (pollCancel()) return Ending::cleanUp;

    setStep(window_, 3);
    showStatus(window_, msgInflating);
    if (inflateFile(payloadTemp_, packageTemp_) != 0) {
        failWith(msgInflateFailed);
        return Ending::cleanUp;
    }
    os().deleteFile(payloadTemp_);
    setStep(window_, 4);
    setLabel(window_, statusLine, "");
    if (pollCancel()) return Ending::cleanUp;

    runState.currentStep = 5;
    setBarPosition(window_, fileBar, 0);
    setBarPosition(window_, stepBar, 5);
    setLabel(window_, filePercentLabel, "0%");
    showStatus(window_, msgReadingPackage);
    if (!readPackage() || !readEntryTable()) return outOfMemory_ ? Ending::rollBack : Ending::cleanUp;

    if (!beginFileLoop()) return Ending::cleanUp;
    if (!writeFiles()) return Ending::rollBack;
    if (pollCancel() || pollCancel()) return Ending::cleanUp;

    setBarPosition(window_, fileBar, 0);
    setStep(window_, 6);
    if (pollCancel()) return Ending::cleanUp;

    runState.currentStep = runState.stepCount;
    setBarPosition(window_, stepBar, 100);
    showStepPercent(window_);
    setLabel(window_, filePercentLabel, "");
    showStatus(window_, msgCompleted);
    runFinishingStep();
    return Ending::cleanUp;
}

bool ExtractionWorker::pollCancel() {
    return os().waitForEvent(runState.cancelEvent, cancelPollMs) == platform::WaitResult::signaled;
}

bool ExtractionWorker::cancelRequested() {
    return os().waitForEvent(runState.cancelEvent, 0) == platform::WaitResult::signaled;
}

bool ExtractionWorker::takeFolder() {
    for (;;) {
        const platform::JournalOpening opening = journal_.take(runState.extractionFolder);
        if (opening == platform::JournalOpening::opened) break;
        if (opening == platform::JournalOpening::failed) {
            failWith(msgPayloadTempNotCreated);
            return false;
        }
        // Another run holds the folder: this one waits its turn.
        if (pollCancel()) return false;
    }
    // A journal left by a run that did not end: its changes are undone (or,
    // when its files were all in place, what it kept aside is deleted). One
    // that cannot be undone stays for a later run.
    if (journal_.replay(JournalOf::deadRun) == ReplayResult::failed) {
        failWith(msgFileNotCreated);
        journal_.release(false);
        return false;
    }
    if (!journal_.start()) {
        failWith(msgPayloadTempNotCreated);
        return false;
    }
    return true;
}

void ExtractionWorker::makeTemporaryNames() {
    uint32_t payloadNumber = os().tickCount();
    const uint32_t packageTick = os().tickCount();
    uint32_t packageNumber = packageTempNumber(packageTick);
    // For a few tick counts (0 among them) both numbers come out the same, and
    // inflating a file into itself would destroy it.
    if (packageNumber == payloadNumber) packageNumber = packageTempNumber(packageTick + 1);
    // A file that already has one of the names may be a user's: it is left
    // alone, and the name moves on to the next number. Without free names
    // the names stay unmade and the payload is not copied.
    if (!findFreeTempNumber(payloadNumber, packageNumber) || !findFreeTempNumber(packageNumber, payloadNumber))
        return;
    formatTempName(payloadTemp_, workerPathSize, runState.extractionFolder, payloadNumber);
    formatTempName(packageTemp_, workerPathSize, runState.extractionFolder, packageNumber);
}

bool ExtractionWorker::findFreeTempNumber(uint32_t& number, uint32_t alsoTaken) {
    for (uint32_t tries = 0; tries < freeNameTries; ++tries, ++number) {
        char path[workerPathSize];
        formatTempName(path, workerPathSize, runState.extractionFolder, number);
        if (number != alsoTaken && pathIsFree(path)) return true;
    }
    return false;
}

bool ExtractionWorker::findKeptNumber(uint32_t& number) {
    number = os().tickCount();
    const size_t folderLength = std::strlen(runState.extractionFolder);
    for (uint32_t tries = 0; tries < freeNameTries; ++tries, ++number) {
        char path[workerPathSize];
        formatKeptName(path, workerPathSize, runState.extractionFolder, number);
        // A later entry of that name would find the kept file in its way.
        if (!namedByPackage(entries_.get(), header_.fileCount, path + folderLength) && pathIsFree(path))
            return true;
    }
    return false;
}

bool ExtractionWorker::pathIsFree(const char* path) {
    return os().findPath(path).kind == platform::PathKind::absent;
}

// Records `path` in the journal as the run's, then creates it, into openFile_.
bool ExtractionWorker::createOwnFile(const char* path) {
    return journal_.recordNew(path + std::strlen(runState.extractionFolder)) && createRecordedFile(path);
}

// Creates the file that the journal's last line names; when something else
// has taken the name meanwhile, the journal says the file is not the run's.
bool ExtractionWorker::createRecordedFile(const char* path) {
    openFile_.reset(os().createFileForWriting(path));
    if (!openFile_) journal_.recordFailed();
    return static_cast<bool>(openFile_);
}

bool ExtractionWorker::copyPayload() {
    const platform::ResourceBytes payload = os().loadPayload(runState.instanceHandle);
    if (!payload.loaded || payload.size == 0) {
        failWith(msgPayloadMissing);
        return false;
    }
    if (payloadTemp_[0] == '\0' || !createOwnFile(payloadTemp_)) {
        failWith(msgPayloadTempNotCreated);
        return false;
    }
    // A short write here shows up as a failed inflation.
    os().seekToStart(openFile_.get());
    os().writeFile(openFile_.get(), payload.data, payload.size);
    openFile_.reset();
    // The inflater writes into a file that the run has made its own.
    if (!createOwnFile(packageTemp_)) {
        failWith(msgPayloadTempNotCreated);
        return false;
    }
    openFile_.reset();
    return true;
}

bool ExtractionWorker::readPackage() {
    openFile_.reset(os().openFileForReading(packageTemp_));
    if (!openFile_ || !os().fileSize(openFile_.get(), packageLength_)) {
        failWith(msgPackageNotReadable);
        return false;
    }
    if (packageLength_ == 0) {
        failWith(msgPackageEmpty);
        return false;
    }
    packageBlock_.reset(os().allocateZeroed(packageLength_));
    if (!packageBlock_.get()) return failForMemory();
    os().seekToStart(openFile_.get());
    if (!os().readFile(openFile_.get(), packageBlock_.get(), packageLength_)) {
        failWith(msgPackageNotReadable);
        return false;
    }
    openFile_.reset();
    os().deleteFile(packageTemp_);
    return true;
}

bool ExtractionWorker::readEntryTable() {
    const PackageReader reader(packageBlock_.get(), packageLength_);
    switch (reader.readHeader(header_)) {
    case HeaderStatus::noFiles:
        failWith(msgNoFiles);
        return false;
    case HeaderStatus::shortHeader:
    case HeaderStatus::shortTable:
        failWith(msgInvalidSize);
        return false;
    case HeaderStatus::ok:
        break;
    }
    entries_.reset(new (std::nothrow) PackageEntry[header_.fileCount]);
    if (!entries_) return failForMemory();
    reader.copyEntries(entries_.get(), header_.fileCount);
    showStatus(window_, msgWritingFiles);
    return true;
}

bool ExtractionWorker::beginFileLoop() {
    // The window waits for a worker that changes the folder until it ends,
    // however long its rollback takes. It sets the cancel event before it
    // reads the mark, so a cancel that came before the mark is seen here.
    runState.workerChangesFolder.store(1);
    return !cancelRequested();
}

bool ExtractionWorker::writeFiles() {
    dataOffset_ = PackageReader::dataStart(header_.fileCount);
    fileLoopStarted_ = true;
    for (currentIndex_ = 0; currentIndex_ < header_.fileCount; ++currentIndex_) {
        if (!writeEntry(currentIndex_)) return false;
        setFilePercent(window_, filePercent(currentIndex_ + 1, header_.fileCount));
        if (pollCancel()) return false;
    }
    filesInPlace_ = true;
    return true;
}

bool ExtractionWorker::writeEntry(uint32_t index) {
    const PackageEntry& entry = entries_[index];
    // Nothing changes for an entry until it is known to be sound.
    const unsigned char* data = nullptr;
    if (PackageReader(packageBlock_.get(), packageLength_).entryData(entry, dataOffset_, data) != DataStatus::ok) {
        failWith(msgInvalidSize);
        return false;
    }
    char name[packageNameSize];
    if (!isPlainFileName(entry.fileName, nameCoding_) || !clearName(entry, name)) {
        failWith(msgFileNotCreated);
        return false;
    }
    char path[workerPathSize];
    buildFolderPath(path, name);
    if (!createRecordedFile(path)) {
        failWith(msgFileNotCreated);
        return false;
    }
    os().seekToStart(openFile_.get());
    if (os().writeFile(openFile_.get(), data, entry.sizeLow) != entry.sizeLow) {
        failWith(msgShortWrite);
        return false;
    }
    os().setFileTimes(openFile_.get(), entry.creationTime, entry.lastAccessTime,
                      entry.lastWriteTime);
    openFile_.reset();
    dataOffset_ += entry.sizeLow;
    return true;
}

bool ExtractionWorker::clearName(const PackageEntry& entry, char* name) {
    formatText(name, packageNameSize, "%s", entry.fileName);
    char path[workerPathSize];
    buildFolderPath(path, name);
    const platform::FoundPath found = os().findPath(path);
    if (found.kind == platform::PathKind::absent) return journal_.recordNew(name);
    // A folder or a protected file stays as it is; a link would be renamed
    // or written through to what it points at.
    if (found.kind == platform::PathKind::folder || found.writeProtected || found.link) return false;
    // The new file keeps the name as the folder stores it, as writing over
    // the old one would; that name must be one the run may write too.
    if (!isPlainFileName(found.name, nameCoding_)) return false;
    formatText(name, packageNameSize, "%s", found.name);
    uint32_t number = 0;
    if (!findKeptNumber(number)) return false;
    char keptPath[workerPathSize];
    formatKeptName(keptPath, workerPathSize, runState.extractionFolder, number);
    buildFolderPath(path, name);
    return journal_.recordKept(keptPath + std::strlen(runState.extractionFolder), name) &&
           os().moveFile(path, keptPath);
}

void ExtractionWorker::runFinishingStep() {
    // A launch name that is not a plain name is treated as an empty one.
    const bool launch = header_.launchName[0] != '\0' && isPlainFileName(header_.launchName, nameCoding_);
    char launchPath[workerPathSize];
    formatText(launchPath, sizeof launchPath, "%s%s", runState.extractionFolder,
               launch ? header_.launchName : "");
    platform::shell().finish(window_, launchPath, runState.shortcutName, launch,
                             runState.extractionFolder);
}

void ExtractionWorker::endJournal(bool rollingBack) {
    openFile_.reset();
    if (!journal_.held()) return;
    // With every file in place the run is done: from here on a replay
    // deletes what it kept aside rather than undoing it. Without room for
    // that line the kept files stay, and the journal goes.
    if (filesInPlace_ && !journal_.recordDone()) {
        journal_.release(true);
        return;
    }
    if (!rollingBack) {
        journal_.release(journal_.replay(JournalOf::thisRun) == ReplayResult::complete);
        return;
    }
    // The bar counts down from the entry the loop stood at.
    const uint32_t from = currentIndex_ < header_.fileCount ? currentIndex_ : header_.fileCount - 1;
    RollbackBar bar(window_, filePercent(from, header_.fileCount));
    journal_.release(journal_.replay(JournalOf::thisRun, &bar) == ReplayResult::complete);
}

void ExtractionWorker::cleanUp() {
    entries_.reset();
    packageBlock_.reset();
    clearProgress(window_);
    requestClose(window_);
}

void ExtractionWorker::buildFolderPath(char* path, const char* name) const {
    formatText(path, workerPathSize, "%s%s", runState.extractionFolder, name);
}

void ExtractionWorker::failWith(int32_t messageId) { reportFailure(window_, messageId); }

bool ExtractionWorker::failForMemory() {
    failWith(msgOutOfMemory);
    outOfMemory_ = true;
    return false;
}
