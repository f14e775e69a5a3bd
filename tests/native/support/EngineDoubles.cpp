/*
 * Stands in for the platform services in tests. The user interface and the shell only record what
 * the engine asks of them, and the query methods rebuild a control's history by parsing the text
 * log. The kernel passes file work on to NativeKernel, but fails or shortens chosen calls by path
 * suffix and runs test hooks around them. Calls that get only a handle find their path in paths_,
 * which track fills on opening and closeFile clears. InstalledPlatform must be alive while the
 * engine runs.
 */
#include "EngineDoubles.h"

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "MessageCatalogue.h"

namespace testing_support {

// Returns the length after cutting: "Hello" with a bufferSize of 4 stores "Hel" and returns 3. An
// unknown id returns 0 and leaves the buffer untouched. bufferSize must be at least 1, or strlen
// reads a buffer that was never written.
int RecordingUserInterface::loadString(platform::InstanceHandle, int id, char* buffer,
                                       int bufferSize) {
    const char* text = catalogueText(id);
    if (!text) return 0;
    std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s", text);
    return static_cast<int>(std::strlen(buffer));
}

void RecordingUserInterface::messageBox(platform::WindowHandle owner, const char* text,
                                        const char* caption, unsigned style) {
    // Recorded before the hook runs, so the hook already finds this box in boxes and log.
    boxes.push_back({owner, text, caption, style});
    log.push_back(std::string("box ") + text);
    if (onMessageBox) onMessageBox(boxes.back());
}

void RecordingUserInterface::setBarRange(platform::WindowHandle, int control, uint32_t rangeParam) {
    ranges[control] = rangeParam;
    char hex[16];
    // Fixed at eight digits, so a range of 0 to 100 (100 in the high word) is logged as
    // "00640000".
    std::snprintf(hex, sizeof hex, "%08X", rangeParam);
    log.push_back("range " + std::to_string(control) + " " + hex);
}

void RecordingUserInterface::setBarPosition(platform::WindowHandle, int control, int32_t position) {
    // Keeps the latest position only; the log line keeps the sequence, and its form must match the
    // prefix in positionsOf.
    positions[control] = position;
    log.push_back("pos " + std::to_string(control) + " " + std::to_string(position));
}

void RecordingUserInterface::setItemText(platform::WindowHandle, int control, const char* text) {
    texts[control] = text;
    log.push_back("text " + std::to_string(control) + " " + text);
}

void RecordingUserInterface::repaintItem(platform::WindowHandle, int) { ++repaints; }
void RecordingUserInterface::repaintWindow(platform::WindowHandle) { ++repaints; }

void RecordingUserInterface::setWindowText(platform::WindowHandle, const char* text) {
    caption = text;
    log.push_back(std::string("caption ") + text);
}

void RecordingUserInterface::postDestroy(platform::WindowHandle) {
    ++destroyRequests;
    log.push_back("destroy");
}

std::vector<int32_t> RecordingUserInterface::positionsOf(int control) const {
    // The closing space keeps control 10 from also matching the lines of control 101.
    const std::string prefix = "pos " + std::to_string(control) + " ";
    std::vector<int32_t> values;
    for (const auto& line : log)
        if (line.rfind(prefix, 0) == 0) values.push_back(std::stoi(line.substr(prefix.size())));
    return values;
}

std::vector<std::string> RecordingUserInterface::textsOf(int control) const {
    const std::string prefix = "text " + std::to_string(control) + " ";
    std::vector<std::string> values;
    for (const auto& line : log)
        if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
    return values;
}

std::vector<std::string> RecordingUserInterface::captions() const {
    std::vector<std::string> values;
    for (const auto& line : log)
        if (line.rfind("caption ", 0) == 0) values.push_back(line.substr(8));
    return values;
}

void RecordingShell::finish(platform::WindowHandle window, const char* launchPath,
                            const char* shortcutName, bool launch, const char* workingFolder) {
    calls.push_back({window, launchPath, shortcutName, workingFolder, launch});
    if (onFinish) onFinish();
}

// Scripted ticks come first, then a steady clock whose counter runs on: after two scripted values,
// a tickStep of 10 gives 0x1000 + 20 next.
uint32_t TestKernel::tickCount() {
    if (ticksGiven < ticks.size()) return ticks[ticksGiven++];
    return 0x1000 + static_cast<uint32_t>(ticksGiven++) * tickStep;
}

platform::WaitResult TestKernel::waitForEvent(platform::EventHandle, uint32_t timeoutMs) {
    // A zero timeout is a mere look at the event and does not count as a poll, yet it still
    // reports the cancel once enough polls have passed. Nothing here sleeps.
    if (timeoutMs != 0) {
        ++polls;
        waitTimeouts.push_back(timeoutMs);
        if (onPoll) onPoll(polls);
    }
    // With cancelAtPoll at 3, polls 1 and 2 time out and poll 3 and later ones are signaled; 0
    // never cancels.
    return cancelAtPoll != 0 && polls >= cancelAtPoll ? platform::WaitResult::signaled
                                                      : platform::WaitResult::timeout;
}

platform::FileHandle TestKernel::track(platform::FileHandle file, const char* path) {
    if (file) {
        // Callers pass the path as they were given it, not as resolved, so suffix checks by handle
        // see the same spelling as checks by path.
        paths_[file] = path;
        ++openFiles;
    }
    return file;
}

// Imitates a folder that ignores case, for the last path component only: "/t/README.TXT" becomes
// "/t/Readme.txt" when that is stored. An exact match wins; without any match the path returns
// unchanged, so new files can still be made.
std::string TestKernel::resolve(const char* path) const {
    const std::string whole = path;
    const size_t slash = whole.rfind('/');
    if (!ignoreCase || slash == std::string::npos || fileExists(whole)) return whole;
    const std::string folder = whole.substr(0, slash + 1);
    std::string found = whole;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (strcasecmp(entry->d_name, whole.c_str() + slash + 1) == 0) found = folder + entry->d_name;
        closedir(dir);
    }
    return found;
}

void TestKernel::changing(const std::string& path) {
    if (beforeChange) beforeChange(path);
}

platform::FileHandle TestKernel::createFileForWriting(const char* path) {
    if (endsWith(path, failCreateSuffix)) return nullptr;
    const std::string file = resolve(path);
    // Comes after the forced failure, so beforeChange does not hear of a create that is refused by
    // suffix.
    changing(file);
    return track(NativeKernel::createFileForWriting(file.c_str()), path);
}

platform::FileHandle TestKernel::openFileForReading(const char* path) {
    if (endsWith(path, failOpenSuffix)) return nullptr;
    const std::string file = resolve(path);
    return track(NativeKernel::openFileForReading(file.c_str()), path);
}

platform::JournalOpening TestKernel::openJournal(const char* path, platform::FileHandle& file) {
    if (endsWith(path, failOpenSuffix)) return platform::JournalOpening::failed;
    changing(path);
    const platform::JournalOpening opening = NativeKernel::openJournal(path, file);
    if (opening == platform::JournalOpening::made || opening == platform::JournalOpening::found) track(file, path);
    if (opening == platform::JournalOpening::busy) ++journalsBusy;
    return opening;
}

bool TestKernel::deleteFile(const char* path, platform::Names names) {
    if (endsWith(path, failDeleteSuffix)) return false;
    const std::string file = resolve(path);
    changing(file);
    return NativeKernel::deleteFile(file.c_str(), names);
}

platform::FoundPath TestKernel::findPath(const char* path, platform::Names names) {
    platform::FoundPath found;
    if (endsWith(path, takenSuffix)) {
        // Reports a file whether or not one exists on disk.
        found.kind = platform::PathKind::file;
    } else {
        found = NativeKernel::findPath(resolve(path).c_str(), names);
    }
    // Runs between the lookup and the caller's next step, so a test can change the folder in that
    // gap.
    if (afterFind) afterFind(path, found);
    return found;
}

bool TestKernel::moveFile(const char* from, const char* to, platform::Names names) {
    if (endsWith(from, failMoveFromSuffix) || endsWith(to, failMoveToSuffix)) return false;
    // Also refuses a rename that changes only the case of a file's own name when ignoreCase is
    // set.
    if (resolve(to) != to) return false;  // the target exists under another case
    changing(to);
    return NativeKernel::moveFile(resolve(from).c_str(), to, names);
}

uint32_t TestKernel::writeFile(platform::FileHandle file, const void* bytes, uint32_t count) {
    const std::string& path = paths_[file];
    changing(path);
    // Only writes to a matching path are counted, per path. With shortWritesFrom 2 and shortBy 1,
    // the first 100-byte write is whole and the second stores 99. A write smaller than shortBy
    // counts but goes through whole.
    if (endsWith(path, shortWriteSuffix) && ++writes_[path] >= shortWritesFrom && count >= shortBy)
        return NativeKernel::writeFile(file, bytes, count - shortBy);
    return NativeKernel::writeFile(file, bytes, count);
}

bool TestKernel::readFile(platform::FileHandle file, void* bytes, uint32_t count) {
    if (endsWith(paths_[file], shortReadSuffix) && count > 0) {
        // The buffer and the file position still advance by count - 1, as in a real short read.
        NativeKernel::readFile(file, bytes, count - 1);
        return false;  // one byte short
    }
    return NativeKernel::readFile(file, bytes, count);
}

bool TestKernel::fileSize(platform::FileHandle file, uint32_t& size) {
    return !endsWith(paths_[file], failSizeSuffix) && NativeKernel::fileSize(file, size);
}

bool TestKernel::flushFile(platform::FileHandle file) {
    const std::string& path = paths_[file];
    // Noted before the result is known, so flushes includes the ones that fail.
    flushes.push_back(path);
    if (onFlush) onFlush(path);
    return !endsWith(path, failFlushSuffix) && NativeKernel::flushFile(file);
}

bool TestKernel::endFileHere(platform::FileHandle file) {
    changing(paths_[file]);
    return NativeKernel::endFileHere(file);
}

void* TestKernel::allocateZeroed(uint32_t size) {
    return size > largestBlock ? nullptr : NativeKernel::allocateZeroed(size);
}

void TestKernel::closeFile(platform::FileHandle file) {
    // Forgotten before the close, so a later file given the same handle value does not inherit
    // this path.
    paths_.erase(file);
    --openFiles;
    NativeKernel::closeFile(file);
}

InstalledPlatform::InstalledPlatform() {
    platform::installKernel(&kernel);
    platform::installUserInterface(&ui);
    platform::installShell(&shell);
}

InstalledPlatform::~InstalledPlatform() {
    // Clears the services instead of restoring earlier ones, so two of these objects must not
    // overlap.
    platform::installKernel(nullptr);
    platform::installUserInterface(nullptr);
    platform::installShell(nullptr);
}

}  // namespace testing_support
