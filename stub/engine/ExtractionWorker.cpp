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
    formatTemporaryName(out, size, folder, number);
}

// The first entry before `count` whose name is `name` as Windows compares
// names, ignoring the letter case of ASCII letters; `count` when none is.
uint32_t entryNamed(const PackageEntry* entries, uint32_t count, const char* name, NameCoding coding) {
    for (uint32_t i = 0; i < count; ++i)
        if (equalIgnoringAsciiCase(entries[i].fileName, name, coding)) return i;
    return count;
}

// Moves the file bar down while a rollback undoes the run's changes, from
// where the file loop stood to 0, at most every rollbackBarMs: each move is
// a message the window thread has to serve.
class RollbackBar final : public UndoProgress {
public:
    RollbackBar(platform::WindowHandle window, int32_t from) : window_(window), from_(static_cast<uint32_t>(from)) {}

    void undoing(uint32_t recordsLeft, uint32_t records) override {
        const uint32_t now = platform::kernel().tickCount();
        if (moved_ && recordsLeft != 0 && now - lastMove_ < rollbackBarMs) return;
        // A percentage times a count of records stays far within 32 bits.
        setBarPosition(window_, fileBar, records == 0 ? 0 : static_cast<int32_t>(from_ * recordsLeft / records));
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
    bool unexpected = false;
#if defined(__cpp_exceptions)
    try {
        runSequence();
    } catch (const std::bad_alloc&) {
        failWith(msgOutOfMemory);
        unexpected = true;
    } catch (...) {
        failWith(msgUnexpectedError);
        unexpected = true;
    }
#else
    // Built without exceptions (the stub): nothing below throws, and a failed
    // allocation comes back as a failure.
    runSequence();
#endif
    settleJournal(unexpected);
    cleanUp();
}

void ExtractionWorker::runSequence() {
    nameCoding_ = os().nameCoding();
    resetBars(window_);
    showStatus(window_, msgPreparing);
    if (pollCancel() || pollCancel()) return;

    setStep(window_, 1);
    if (!takeFolder() || !startRecord()) return;
    if (pollCancel()) return;

    setStep(window_, 2);
    showStatus(window_, msgCopyingPayload);
    if (!copyPayload()) return;
    if (pollCancel()) return;

    setStep(window_, 3);
    showStatus(window_, msgInflating);
    if (inflateFile(payloadTemp_, packageTemp_) != 0) {
        failWith(msgInflateFailed);
        return;
    }
    deleteTemporary(payloadTemp_, 0);
    setStep(window_, 4);
    setLabel(window_, statusLine, "");
    if (pollCancel()) return;

    runState.currentStep = 5;
    setBarPosition(window_, fileBar, 0);
    setBarPosition(window_, stepBar, 5);
    setLabel(window_, filePercentLabel, "0%");
    showStatus(window_, msgReadingPackage);
    if (!readPackage() || !readEntryTable() || !planFiles() || !beginFileLoop()) return;

    phase_ = Phase::writingFiles;
    if (!writeFiles()) return;
    phase_ = Phase::filesInPlace;
    if (pollCancel() || pollCancel()) return;

    setBarPosition(window_, fileBar, 0);
    setStep(window_, 6);
    if (pollCancel()) return;

    runState.currentStep = runState.stepCount;
    setBarPosition(window_, stepBar, 100);
    showStepPercent(window_);
    setLabel(window_, filePercentLabel, "");
    showStatus(window_, msgCompleted);
    runFinishingStep();
}

bool ExtractionWorker::pollCancel() {
    return os().waitForEvent(runState.cancelEvent, cancelPollMs) == platform::WaitResult::signaled;
}

bool ExtractionWorker::cancelRequested() {
    return os().waitForEvent(runState.cancelEvent, 0) == platform::WaitResult::signaled;
}

bool ExtractionWorker::takeFolder() {
    if (!waitForFolder()) return false;
    switch (journal_.settleDeadRun()) {
    case Settling::settled:
        return true;
    case Settling::blocked:
        failAtJournal(msgFileNotCreated, msgEarlierRunNotUndone);
        return false;
    case Settling::unreadable:
        failAtJournal(msgFileNotCreated, 0);
        return false;
    }
    return false;
}

bool ExtractionWorker::waitForFolder() {
    for (bool waiting = false;;) {
        switch (journal_.take(runState.extractionFolder)) {
        case JournalTaking::taken:
            if (waiting) showStatus(window_, msgPreparing);
            return true;
        case JournalTaking::notAJournal:
            failAtJournal(msgFileNotCreated, msgNotAJournal);
            return false;
        case JournalTaking::failed:
            failAtJournal(msgPayloadTempNotCreated, 0);
            return false;
        case JournalTaking::busy:
            break;
        }
        if (!waiting) showStatus(window_, msgWaitingForAnotherRun);
        waiting = true;
        if (pollCancel()) return false;
    }
}

// From here on the folder is the run's.
bool ExtractionWorker::startRecord() {
    uint32_t numbers[2];
    const bool named = makeTemporaryNames(numbers[0], numbers[1]);
    if (!journal_.begin(numbers, named ? 2 : 0)) {
        failWith(msgPayloadTempNotCreated);
        return false;
    }
    phase_ = Phase::folderTaken;
    if (named) return true;
    failWith(msgPayloadTempNotCreated);
    return false;
}

bool ExtractionWorker::makeTemporaryNames(uint32_t& payloadNumber, uint32_t& packageNumber) {
    payloadNumber = os().tickCount();
    const uint32_t packageTick = os().tickCount();
    packageNumber = packageTempNumber(packageTick);
    // For a few tick counts (0 among them) both numbers come out the same, and
    // inflating a file into itself would destroy it.
    if (packageNumber == payloadNumber) packageNumber = packageTempNumber(packageTick + 1);
    // A file that already has one of the names may be a user's: it is left
    // alone, and the name moves on to the next number.
    if (!findFreeTempNumber(payloadNumber, packageNumber) || !findFreeTempNumber(packageNumber, payloadNumber))
        return false;
    formatTempName(payloadTemp_, workerPathSize, runState.extractionFolder, payloadNumber);
    formatTempName(packageTemp_, workerPathSize, runState.extractionFolder, packageNumber);
    return true;
}

bool ExtractionWorker::findFreeTempNumber(uint32_t& number, uint32_t alsoTaken) {
    for (uint32_t tries = 0; tries < freeNameTries; ++tries, ++number) {
        char path[workerPathSize];
        formatTempName(path, workerPathSize, runState.extractionFolder, number);
        if (number != alsoTaken && pathIsFree(path)) return true;
    }
    return false;
}

bool ExtractionWorker::pathIsFree(const char* path) {
    return os().findPath(path).kind == platform::PathKind::absent;
}

// Creates temporary file `which` into openFile_; when something else has
// taken its name meanwhile, the journal says the file is not the run's.
bool ExtractionWorker::createTemporary(const char* path, uint32_t which) {
    openFile_.reset(os().createFileForWriting(path));
    if (openFile_) return true;
    journal_.recordTemporaryTaken(which);
    failWith(msgPayloadTempNotCreated);
    return false;
}

// One that cannot be deleted stays the journal's, for the next run to delete.
void ExtractionWorker::deleteTemporary(const char* path, uint32_t which) {
    if (os().deleteFile(path)) journal_.recordTemporaryGone(which);
}

bool ExtractionWorker::copyPayload() {
    const platform::ResourceBytes payload = os().loadPayload(runState.instanceHandle);
    if (!payload.loaded || payload.size == 0) {
        failWith(msgPayloadMissing);
        return false;
    }
    if (!createTemporary(payloadTemp_, 0)) return false;
    os().seekToStart(openFile_.get());
    if (os().writeFile(openFile_.get(), payload.data, payload.size) != payload.size) {
        failWith(msgShortWrite);
        return false;
    }
    openFile_.reset();
    // The inflater writes into a file that the run has made its own.
    if (!createTemporary(packageTemp_, 1)) return false;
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
    deleteTemporary(packageTemp_, 1);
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
    plan_.reset(new (std::nothrow) PlannedEntry[header_.fileCount]);
    if (!entries_ || !plan_) return failForMemory();
    reader.copyEntries(entries_.get(), header_.fileCount);
    showStatus(window_, msgWritingFiles);
    return true;
}

bool ExtractionWorker::planFiles() {
    uint32_t keptNumber = os().tickCount();
    while (plannedCount_ < header_.fileCount && planEntry(plannedCount_, keptNumber)) ++plannedCount_;
    // Through to the disk before the first entry changes (Journal.h).
    if (journal_.commit()) return true;
    failWith(msgFileNotCreated);
    return false;
}

bool ExtractionWorker::planEntry(uint32_t index, uint32_t& keptNumber) {
    PackageEntry& entry = entries_[index];
    PlannedEntry& planned = plan_[index];
    if (!isPlainFileName(entry.fileName, nameCoding_)) return false;
    // A name an earlier entry took: its file is the run's by then, kept
    // aside in turn, under the name the earlier entry gave it.
    const uint32_t earlier = entryNamed(entries_.get(), index, entry.fileName, nameCoding_);
    if (earlier < index) {
        formatText(entry.fileName, packageNameSize, "%s", entries_[earlier].fileName);
    } else {
        char path[workerPathSize];
        buildFolderPath(path, entry.fileName);
        const platform::FoundPath found = os().findPath(path);
        planned.keep = found.kind != platform::PathKind::absent;
        if (!planned.keep) return journal_.recordCreated(entry.fileName);
        // A folder or a protected file stays as it is; a link would be renamed
        // or written through to what it points at. The new file keeps the
        // name as the folder stores it, as writing over the old one would;
        // that name must be one the run may write too.
        if (found.kind == platform::PathKind::folder || found.writeProtected || found.link ||
            !isPlainFileName(found.name, nameCoding_))
            return false;
        formatText(entry.fileName, packageNameSize, "%s", found.name);
    }
    planned.keep = true;
    if (!findKeptNumber(keptNumber)) return false;
    planned.keptNumber = keptNumber++;
    return journal_.recordKept(planned.keptNumber, entry.fileName);
}

bool ExtractionWorker::findKeptNumber(uint32_t& number) {
    const size_t folderLength = std::strlen(runState.extractionFolder);
    for (uint32_t tries = 0; tries < freeNameTries; ++tries, ++number) {
        char path[workerPathSize];
        formatKeptName(path, workerPathSize, runState.extractionFolder, number);
        // An entry of that name would find the kept file in its way.
        if (entryNamed(entries_.get(), header_.fileCount, path + folderLength, nameCoding_) == header_.fileCount &&
            pathIsFree(path))
            return true;
    }
    return false;
}

bool ExtractionWorker::beginFileLoop() {
    // Marked before the event is looked at; the window sets the event before
    // it reads the mark (ProgressWindow.cpp), so one of the two sees the other.
    runState.workerChangesFolder.store(1);
    return !cancelRequested();
}

bool ExtractionWorker::writeFiles() {
    dataOffset_ = PackageReader::dataStart(header_.fileCount);
    for (currentIndex_ = 0; currentIndex_ < header_.fileCount; ++currentIndex_) {
        if (!writeEntry(currentIndex_)) return false;
        setFilePercent(window_, filePercent(currentIndex_ + 1, header_.fileCount));
        if (pollCancel()) return false;
    }
    // From this record on a stop or a kill finishes the install, not undoes it.
    if (journal_.recordInPlace()) return true;
    failWith(msgFileNotCreated);
    return false;
}

bool ExtractionWorker::writeEntry(uint32_t index) {
    const PackageEntry& entry = entries_[index];
    // Nothing changes for an entry until it is known to be sound.
    const unsigned char* data = nullptr;
    if (PackageReader(packageBlock_.get(), packageLength_).entryData(entry, dataOffset_, data) != DataStatus::ok) {
        failWith(msgInvalidSize);
        return false;
    }
    // An entry past the plan has a name the plan refused, perhaps one that
    // fills its field with no end: it is never made a path.
    if (index >= plannedCount_) {
        failWith(msgFileNotCreated);
        return false;
    }
    char path[workerPathSize];
    buildFolderPath(path, entry.fileName);
    if (!journal_.recordChanging(index) || (plan_[index].keep && !keepAside(index, path))) {
        failWith(msgFileNotCreated);
        return false;
    }
    openFile_.reset(os().createFileForWriting(path));
    if (!openFile_) {
        // Something else took the name: its file is not the run's.
        journal_.recordTaken(index);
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

// Renames the file at the entry's name aside, once it is still one the run
// may rename: what took the name since the plan (a folder, a link) stays.
bool ExtractionWorker::keepAside(uint32_t index, const char* path) {
    const platform::FoundPath found = os().findPath(path);
    if (found.kind != platform::PathKind::file || found.writeProtected || found.link) return false;
    char keptPath[workerPathSize];
    formatKeptName(keptPath, workerPathSize, runState.extractionFolder, plan_[index].keptNumber);
    return os().moveFile(path, keptPath);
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

void ExtractionWorker::settleJournal(bool unexpected) {
    openFile_.reset();
    const bool rollingBack = phase_ == Phase::writingFiles;
    if (rollingBack || unexpected) showStatus(window_, msgRollingBack);
    switch (phase_) {
    case Phase::starting:
        // The journal, if held, is a dead run's that could not be settled.
        journal_.release();
        return;
    case Phase::folderTaken:
    case Phase::filesInPlace:
        journal_.settleOwnRun(nullptr);
        return;
    case Phase::writingFiles: {
        // The bar counts down from the entry the loop stood at.
        const uint32_t from = currentIndex_ < header_.fileCount ? currentIndex_ : header_.fileCount - 1;
        RollbackBar bar(window_, filePercent(from, header_.fileCount));
        journal_.settleOwnRun(&bar);
        return;
    }
    }
}

void ExtractionWorker::cleanUp() {
    entries_.reset();
    plan_.reset();
    packageBlock_.reset();
    clearProgress(window_);
    requestClose(window_);
}

void ExtractionWorker::buildFolderPath(char* path, const char* name) const {
    formatText(path, workerPathSize, "%s%s", runState.extractionFolder, name);
}

void ExtractionWorker::failWith(int32_t messageId) { reportFailure(window_, messageId); }

void ExtractionWorker::failAtJournal(int32_t messageId, int32_t detailId) {
    reportFailureAt(window_, messageId, detailId, journal_.path());
}

bool ExtractionWorker::failForMemory() {
    failWith(msgOutOfMemory);
    return false;
}
