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

}  // namespace

uint32_t runExtractionWorker(platform::WindowHandle window) {
    ExtractionWorker worker(window);
    worker.run();
    return 0;
}

void formatPayloadTempName(char* out, int size, const char* folder, uint32_t tick) {
    formatText(out, static_cast<size_t>(size), "%s%08X", folder, tick);
}

void formatPackageTempName(char* out, int size, const char* folder, uint32_t tick) {
    const uint32_t mixed = static_cast<uint32_t>(tick * 12345u) / 8725u;
    formatText(out, static_cast<size_t>(size), "%s%08X", folder, mixed);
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
    if (ending == Ending::rollBack) rollBack();
    cleanUp();
}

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

void ExtractionWorker::makeTemporaryNames() {
    formatPayloadTempName(payloadTemp_, workerPathSize, runState.extractionFolder, os().tickCount());
    const uint32_t packageTick = os().tickCount();
    formatPackageTempName(packageTemp_, workerPathSize, runState.extractionFolder, packageTick);
    // For a few tick counts (0 among them) both names come out the same, and
    // inflating a file into itself would destroy it.
    if (std::strcmp(payloadTemp_, packageTemp_) == 0)
        formatPackageTempName(packageTemp_, workerPathSize, runState.extractionFolder, packageTick + 1);
    os().deleteFile(payloadTemp_);
    os().deleteFile(packageTemp_);
}

bool ExtractionWorker::copyPayload() {
    const platform::ResourceBytes payload = os().loadPayload(runState.instanceHandle);
    if (!payload.loaded || payload.size == 0) {
        failWith(msgPayloadMissing);
        return false;
    }
    openFile_.reset(os().createFileForWriting(payloadTemp_));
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
    entries_.reset(new (std::nothrow) PackageEntry[header_.fileCount]);
    if (!entries_) return failForMemory();
    reader.copyEntries(entries_.get(), header_.fileCount);
    showStatus(window_, msgWritingFiles);
    return true;
}

bool ExtractionWorker::writeFiles() {
    dataOffset_ = PackageReader::dataStart(header_.fileCount);
    fileLoopStarted_ = true;
    for (currentIndex_ = 0; currentIndex_ < header_.fileCount; ++currentIndex_) {
        if (!writeEntry(currentIndex_)) return false;
        setFilePercent(window_, filePercent(currentIndex_ + 1, header_.fileCount));
        if (pollCancel()) return false;
    }
    return true;
}

bool ExtractionWorker::writeEntry(uint32_t index) {
    const PackageEntry& entry = entries_[index];
    char path[workerPathSize];
    buildEntryPath(path, index);
    // A name that is not a plain file name would write outside the folder.
    if (isPlainFileName(entry.fileName)) openFile_.reset(os().createFileForWriting(path));
    if (!openFile_) {
        failWith(msgFileNotCreated);
        return false;
    }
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
    os().setFileTimes(openFile_.get(), entry.creationTime, entry.lastAccessTime,
                      entry.lastWriteTime);
    openFile_.reset();
    dataOffset_ += entry.sizeLow;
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
    openFile_.reset();
    if (!entries_ || !fileLoopStarted_) return;
    const uint32_t count = header_.fileCount;
    const uint32_t first = currentIndex_ < count ? currentIndex_ : count - 1;
    for (uint32_t s = first + 1; s-- > 0;) {
        setBarPosition(window_, fileBar, filePercent(s, count));
        if (!isPlainFileName(entries_[s].fileName)) continue;
        char path[workerPathSize];
        buildEntryPath(path, s);
        os().deleteFile(path);
    }
}

void ExtractionWorker::cleanUp() {
    openFile_.reset();
    entries_.reset();
    packageBlock_.reset();
    if (payloadTemp_[0] != '\0') os().deleteFile(payloadTemp_);
    if (packageTemp_[0] != '\0') os().deleteFile(packageTemp_);
    clearProgress(window_);
    requestClose(window_);
}

void ExtractionWorker::buildEntryPath(char* path, uint32_t index) const {
    formatText(path, workerPathSize, "%s%.*s", runState.extractionFolder, packageNameSize - 1,
               entries_[index].fileName);
}

void ExtractionWorker::failWith(int32_t messageId) { reportFailure(window_, messageId); }

bool ExtractionWorker::failForMemory() {
    failWith(msgOutOfMemory);
    outOfMemory_ = true;
    return false;
}
