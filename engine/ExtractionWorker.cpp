/*
 * Installs a package as one thread's work: the payload resource goes to a temporary file, is
 * inflated into a second one, read back into memory, and its entries are written one after another
 * into the extraction folder. runSequence walks these steps and returns an Ending, which run turns
 * into a rollBack where needed and then cleanUp. The steps share the temporary names, the package
 * block, the entry table and a parallel array of WrittenEntry records that tells rollBack what to
 * undo. The folder, cancel event and step counters come from the global runState, which must be
 * filled in first.
 */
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

// keepExistingFile copies a found name into WrittenEntry::name, and a cut name would make the
// rollback act on the wrong file.
static_assert(platform::foundNameSize == packageNameSize, "a name found on disk fits a name field");

// The product wraps at 32 bits before the division. Tick 1000 gives 12345000 / 8725 = 1414, so the
// name ends in 00000586.
uint32_t packageTempNumber(uint32_t tick) { return static_cast<uint32_t>(tick * 12345u) / 8725u; }

void formatTempName(char* out, int size, const char* folder, uint32_t number) {
    formatText(out, static_cast<size_t>(size), "%s%08X", folder, number);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether an entry names `name`, as Windows compares names: ignoring the
// letter case of ASCII letters.
bool namedByPackage(const PackageEntry* entries, uint32_t count, const char* name) {
    // A match needs both names to end at the same place, so a field that fills its array without a
    // terminator matches nothing. The comparison stops at the first difference and so does not
    // read past the end of `name`.
    for (uint32_t i = 0; i < count; ++i) {
        const char* field = entries[i].fileName;
        for (int k = 0; k < packageNameSize && asciiLower(field[k]) == asciiLower(name[k]); ++k)
            if (field[k] == '\0') return true;
    }
    return false;
}

// Deletes each kept file of the folder that the package does not name.
class LeftoverKeptFiles final : public platform::FileNameVisitor {
public:
    LeftoverKeptFiles(const PackageEntry* entries, uint32_t count) : entries_(entries), count_(count) {}

    // A packaged file may itself have the form of a kept name; the check against the entries
    // spares it.
    void visit(const char* name) override {
        if (!isKeptName(name) || namedByPackage(entries_, count_, name)) return;
        char path[workerPathSize];
        formatText(path, sizeof path, "%s%s", runState.extractionFolder, name);
        os().deleteFile(path);
    }

private:
    const PackageEntry* entries_;
    uint32_t count_;
};

}  // namespace

// The worker lives on the thread's stack with two path buffers of 5200 bytes, and nested methods
// add more of that size, so the thread needs a stack to match.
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

// The fraction is cut off, not rounded: 1 of 3 gives 33, 2 of 3 gives 66, and 100 appears only
// when the last file is done. `total` must not be 0; readHeader refuses a package without files
// before this is called.
int32_t filePercent(uint32_t count, uint32_t total) {
    const double share = static_cast<double>(count) / static_cast<double>(total);
    return static_cast<int32_t>(share * 100.0);
}

void formatKeptName(char* out, int size, const char* folder, uint32_t number) {
    formatText(out, static_cast<size_t>(size), "%s%08X.kept", folder, number);
}

// A shorter name fails at its terminator, which is no hexadecimal digit, so name + 8 is reached
// only when eight characters exist.
bool isKeptName(const char* name) {
    for (int i = 0; i < 8; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F'))) return false;
    return std::strcmp(name + 8, ".kept") == 0;
}

ExtractionWorker::ExtractionWorker(platform::WindowHandle window) : window_(window) {}

void ExtractionWorker::run() {
    Ending ending = Ending::cleanUp;
#if defined(__cpp_exceptions)
    // An exception that left the thread's function would end the process with files half replaced,
    // so each is turned into a message and a rollback here.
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
    // The rollback comes first because it reads written_, which cleanUp frees, and because it
    // clears filesInPlace_, which would otherwise let cleanUp delete kept files.
    if (ending == Ending::rollBack) rollBack();
    cleanUp();
}

// Returns cleanUp for endings before the file loop, where no packaged file has been written yet,
// and rollBack once the loop has failed or been cancelled. A failed allocation also returns
// rollBack, which then finds nothing to restore.
ExtractionWorker::Ending ExtractionWorker::runSequence() {
    resetBars(window_);
    showStatus(window_, msgPreparing);
    if (pollCancel() || pollCancel()) return Ending::cleanUp;

    setStep(window_, 1);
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
    // The payload is not needed once inflated, and deleting it now frees its disk space before the
    // files are written.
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

    if (!writeFiles()) return Ending::rollBack;
    // A cancel from here on no longer undoes the files: filesInPlace_ is set, so cleanUp deletes
    // the kept originals and the new files stay, but the finishing step is skipped.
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
    completed_ = true;
    return Ending::cleanUp;
}

// The wait also paces the run. Without a cancel, runSequence polls 8 times and writeFiles once per
// file, so 3 files mean 11 waits of up to 100 ms, about 1.1 s.
bool ExtractionWorker::pollCancel() {
    return os().waitForEvent(runState.cancelEvent, cancelPollMs) == platform::WaitResult::signaled;
}

void ExtractionWorker::makeTemporaryNames() {
    uint32_t payloadNumber = os().tickCount();
    const uint32_t packageTick = os().tickCount();
    // Tick 0 is such a clash: it gives 0 for both names, and the next tick gives 12345 / 8725 = 1
    // for the package.
    uint32_t packageNumber = packageTempNumber(packageTick);
    // For a few tick counts (0 among them) both numbers come out the same, and
    // inflating a file into itself would destroy it.
    if (packageNumber == payloadNumber) packageNumber = packageTempNumber(packageTick + 1);
    // A file that already has one of the names may be a user's: it is left
    // alone, and the name moves on to the next number. Without free names
    // the names stay unmade and the payload is not copied.
    if (!findFreeTempNumber(payloadNumber, packageNumber) || !findFreeTempNumber(packageNumber, payloadNumber))
        return;
    // Both names are filled in only after both searches succeed, so an empty payloadTemp_ tells
    // copyPayload that there is nowhere to write.
    formatTempName(payloadTemp_, workerPathSize, runState.extractionFolder, payloadNumber);
    formatTempName(packageTemp_, workerPathSize, runState.extractionFolder, packageNumber);
}

// Advances `number` in place, so the caller gets the free number itself. With 10 on disk and 11 as
// alsoTaken, a search from 10 ends at 12.
bool ExtractionWorker::findFreeTempNumber(uint32_t& number, uint32_t alsoTaken) {
    for (uint32_t tries = 0; tries < freeNameTries; ++tries, ++number) {
        char path[workerPathSize];
        formatTempName(path, workerPathSize, runState.extractionFolder, number);
        if (number != alsoTaken && pathIsFree(path)) return true;
    }
    return false;
}

// Needs the entry table loaded, since a kept name must clash neither with the disk nor with an
// entry still to be written.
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

bool ExtractionWorker::copyPayload() {
    const platform::ResourceBytes payload = os().loadPayload(runState.instanceHandle);
    if (!payload.loaded || payload.size == 0) {
        failWith(msgPayloadMissing);
        return false;
    }
    // Unmade names leave openFile_ empty, so they end in the same message as a file that could not
    // be created.
    if (payloadTemp_[0] != '\0') openFile_.reset(os().createFileForWriting(payloadTemp_));
    if (!openFile_) {
        failWith(msgPayloadTempNotCreated);
        return false;
    }
    // A short write here shows up as a failed inflation.
    os().seekToStart(openFile_.get());
    os().writeFile(openFile_.get(), payload.data, payload.size);
    openFile_.reset();
    return true;
}

bool ExtractionWorker::readPackage() {
    openFile_.reset(os().openFileForReading(packageTemp_));
    if (!openFile_) {
        failWith(msgPackageNotReadable);
        return false;
    }
    // This length is the bound against which PackageReader checks the table and each entry's data.
    packageLength_ = os().fileSize(openFile_.get());
    if (packageLength_ == 0) {
        failWith(msgPackageEmpty);
        return false;
    }
    packageBlock_.reset(os().allocateZeroed(packageLength_));
    if (!packageBlock_.get()) return failForMemory();
    // Bytes that are not read stay zero.
    os().seekToStart(openFile_.get());
    os().readFile(openFile_.get(), packageBlock_.get(), packageLength_);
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
    // The count can be used for allocation because readHeader has checked that a table of that
    // many entries fits in the block. The nothrow form gives null on failure in builds with and
    // without exceptions.
    entries_.reset(new (std::nothrow) PackageEntry[header_.fileCount]);
    written_.reset(new (std::nothrow) WrittenEntry[header_.fileCount]);
    if (!entries_ || !written_) return failForMemory();
    reader.copyEntries(entries_.get(), header_.fileCount);
    showStatus(window_, msgWritingFiles);
    return true;
}

// Entry data lies back to back after the table, in entry order, so dataOffset_ moves on by each
// entry's size. The loop counts in a member so that rollBack knows where it stopped. A cancel seen
// after the last file still rolls back the whole set.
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
    WrittenEntry& written = written_[index];
    // A name that is not a plain file name would write outside the folder.
    if (isPlainFileName(entry.fileName) && keepExistingFile(entry, written)) {
        char path[workerPathSize];
        buildFolderPath(path, written.name);
        openFile_.reset(os().createFileForWriting(path));
    }
    // Empty for a refused name, an existing file that could not be kept, or a failed creation.
    // This relies on openFile_ having been released after the previous entry.
    if (!openFile_) {
        failWith(msgFileNotCreated);
        return false;
    }
    // Set before the data is checked and written, so that a rollback also deletes an empty or
    // partly written file.
    written.created = true;
    const unsigned char* data = nullptr;
    switch (PackageReader(packageBlock_.get(), packageLength_).entryData(entry, dataOffset_, data)) {
    case DataStatus::ok:
        break;
    case DataStatus::zeroSize:
    case DataStatus::shortData:
        failWith(msgInvalidSize);
        return false;
    }
    os().seekToStart(openFile_.get());
    if (os().writeFile(openFile_.get(), data, entry.sizeLow) != entry.sizeLow) {
        failWith(msgShortWrite);
        return false;
    }
    // The times are set after the write, which would itself change the last write time.
    os().setFileTimes(openFile_.get(), entry.creationTime, entry.lastAccessTime,
                      entry.lastWriteTime);
    openFile_.reset();
    // Cannot overflow: entryData has checked that this sum does not exceed the 32-bit block
    // length.
    dataOffset_ += entry.sizeLow;
    return true;
}

bool ExtractionWorker::keepExistingFile(const PackageEntry& entry, WrittenEntry& written) {
    formatText(written.name, sizeof written.name, "%s", entry.fileName);
    char path[workerPathSize];
    buildFolderPath(path, written.name);
    const platform::FoundPath found = os().findPath(path);
    if (found.kind == platform::PathKind::absent) return true;
    // CreateFileA would fail on either.
    if (found.kind == platform::PathKind::folder || found.writeProtected) return false;
    // The new file keeps the name as the folder stores it, as writing over
    // the old one would.
    if (isPlainFileName(found.name)) formatText(written.name, sizeof written.name, "%s", found.name);
    uint32_t number = 0;
    if (!findKeptNumber(number)) return false;
    char keptPath[workerPathSize];
    formatKeptName(keptPath, workerPathSize, runState.extractionFolder, number);
    // The path is built again because the stored name may differ in case: the entry may say
    // readme.txt where the folder has README.TXT.
    buildFolderPath(path, written.name);
    if (!os().moveFile(path, keptPath)) return false;
    // Recorded only after the move succeeded, so restoreEntry does not try to bring back a file
    // that was not moved.
    written.keptAside = true;
    written.keptNumber = number;
    return true;
}

void ExtractionWorker::runFinishingStep() {
    // A launch name that is not a plain name is treated as an empty one.
    const bool launch = header_.launchName[0] != '\0' && isPlainFileName(header_.launchName);
    char launchPath[workerPathSize];
    formatText(launchPath, sizeof launchPath, "%s%s", runState.extractionFolder,
               launch ? header_.launchName : "");
    platform::shell().finish(window_, launchPath, runState.shortcutName, launch,
                             runState.extractionFolder);
}

void ExtractionWorker::rollBack() {
    showStatus(window_, msgRollingBack);
    // Windows normally refuses to delete a file that is still open, and the entry being written
    // may be the first to go.
    openFile_.reset();
    filesInPlace_ = false;
    if (!entries_ || !fileLoopStarted_) return;
    const uint32_t count = header_.fileCount;
    // After a finished loop currentIndex_ equals count, which an exception in a later step can
    // bring here, so it is limited to the last entry. With 3 entries, a failure at index 1
    // restores 1 and then 0.
    const uint32_t first = currentIndex_ < count ? currentIndex_ : count - 1;
    // The reverse order matters when two entries share a name: the second kept the first one's
    // file aside, so undoing it first brings that file back, and undoing the first then deletes it
    // and returns the original.
    for (uint32_t s = first + 1; s-- > 0;) {
        setBarPosition(window_, fileBar, filePercent(s, count));
        restoreEntry(written_[s]);
    }
}

void ExtractionWorker::restoreEntry(const WrittenEntry& written) {
    char path[workerPathSize];
    buildFolderPath(path, written.name);
    // Deleting the new file frees the name for the kept one.
    if (written.created) os().deleteFile(path);
    if (!written.keptAside) return;
    // A kept file that cannot be moved back stays under its kept name.
    char keptPath[workerPathSize];
    formatKeptName(keptPath, workerPathSize, runState.extractionFolder, written.keptNumber);
    os().moveFile(keptPath, path);
}

void ExtractionWorker::deleteKeptFiles() {
    for (uint32_t i = 0; i < header_.fileCount; ++i) {
        if (!written_[i].keptAside) continue;
        char keptPath[workerPathSize];
        formatKeptName(keptPath, workerPathSize, runState.extractionFolder, written_[i].keptNumber);
        os().deleteFile(keptPath);
    }
}

void ExtractionWorker::removeLeftoverKeptFiles() {
    LeftoverKeptFiles leftovers(entries_.get(), header_.fileCount);
    os().visitFiles(runState.extractionFolder, leftovers);
}

void ExtractionWorker::cleanUp() {
    openFile_.reset();
    // With the run's files in place, what it kept aside goes; once it has
    // completed, so does what earlier runs kept aside and left (a killed
    // run's, a file that could not be deleted then).
    if (filesInPlace_) deleteKeptFiles();
    // Uses the entry table, so it must come before entries_ is released.
    if (completed_) removeLeftoverKeptFiles();
    entries_.reset();
    written_.reset();
    packageBlock_.reset();
    // A full run has already deleted both temporary files; these calls serve runs that ended
    // earlier.
    if (payloadTemp_[0] != '\0') os().deleteFile(payloadTemp_);
    if (packageTemp_[0] != '\0') os().deleteFile(packageTemp_);
    clearProgress(window_);
    requestClose(window_);
}

// Adds no separator, so the extraction folder must end in one.
void ExtractionWorker::buildFolderPath(char* path, const char* name) const {
    formatText(path, workerPathSize, "%s%s", runState.extractionFolder, name);
}

void ExtractionWorker::failWith(int32_t messageId) { reportFailure(window_, messageId); }

// Returns false so that a step can report and fail in one statement; the flag makes runSequence
// choose the rollback.
bool ExtractionWorker::failForMemory() {
    failWith(msgOutOfMemory);
    outOfMemory_ = true;
    return false;
}
