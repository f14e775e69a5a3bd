// Stand-ins of the engine's platform services for the native tests:
// recording the window and message boxes, injecting faults into real files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "NativePlatform.h"
#include "TestFiles.h"

namespace testing_support {

// Records what the progress window and message boxes are asked to show.
class RecordingUserInterface : public platform::UserInterface {
public:
    struct MessageBoxRecord {
        platform::WindowHandle owner;
        std::string text;
        std::string caption;
        unsigned style;
    };

    int loadString(platform::InstanceHandle, int id, char* buffer, int bufferSize) override;
    void messageBox(platform::WindowHandle owner, const char* text, const char* caption,
                    unsigned style) override;
    void setBarRange(platform::WindowHandle, int control, uint32_t rangeParam) override;
    void setBarPosition(platform::WindowHandle, int control, int32_t position) override;
    void setItemText(platform::WindowHandle, int control, const char* text) override;
    void repaintItem(platform::WindowHandle, int control) override;
    void repaintWindow(platform::WindowHandle) override;
    void setWindowText(platform::WindowHandle, const char* text) override;
    void postDestroy(platform::WindowHandle window) override;

    // Every change, in order: "pos <id> <n>", "range <id> <hex>",
    // "text <id> <text>", "caption <text>", "box <text>", "destroy".
    std::vector<std::string> log;
    std::map<int, std::string> texts;
    std::map<int, int32_t> positions;
    std::map<int, uint32_t> ranges;
    std::string caption;
    std::vector<MessageBoxRecord> boxes;
    int destroyRequests = 0;
    int repaints = 0;
    std::function<void(const MessageBoxRecord&)> onMessageBox;

    std::vector<int32_t> positionsOf(int control) const;
    std::vector<std::string> textsOf(int control) const;
    std::vector<std::string> captions() const;
};

class RecordingShell : public platform::Shell {
public:
    struct Call {
        platform::WindowHandle window;
        std::string launchPath, shortcutName, workingFolder;
        bool launch;
    };
    void finish(platform::WindowHandle window, const char* launchPath, const char* shortcutName,
                bool launch, const char* workingFolder) override;

    std::vector<Call> calls;
    std::function<void()> onFinish;  // may throw, to stand for a failing call
};

// Real files, with hooks to inject faults, instant cancel polls and fixed
// tick counts.
class TestKernel : public platform::NativeKernel {
public:
    uint32_t tickCount() override;
    platform::WaitResult waitForEvent(platform::EventHandle event, uint32_t timeoutMs) override;
    platform::FileHandle createFileForWriting(const char* path) override;
    platform::FileHandle openFileForReading(const char* path) override;
    platform::JournalOpening openJournal(const char* path, platform::FileHandle& file) override;
    uint32_t writeFile(platform::FileHandle file, const void* bytes, uint32_t count) override;
    bool readFile(platform::FileHandle file, void* bytes, uint32_t count) override;
    bool fileSize(platform::FileHandle file, uint32_t& size) override;
    bool flushFile(platform::FileHandle file) override;
    bool endFileHere(platform::FileHandle file) override;
    void* allocateZeroed(uint32_t size) override;
    void closeFile(platform::FileHandle file) override;
    // The faults below for names in either code page: the tests' names are
    // ASCII, the same in UTF-8.
    bool deleteFile(const char* path, platform::Names names) override;
    platform::FoundPath findPath(const char* path, platform::Names names) override;
    bool moveFile(const char* from, const char* to, platform::Names names) override;
    // The path that a path in the active code page has on disk.
    std::string onDiskPath(const std::string& path) const { return onDisk(path.c_str()); }

    // Poll number (1-based) that sees the cancel, and every later look at the
    // event; 0: none does. A look without waiting is no poll.
    int cancelAtPoll = 0;
    int polls = 0;
    std::function<void(int poll)> onPoll;  // called at each poll, numbered from 1
    std::vector<uint32_t> waitTimeouts;
    std::vector<uint32_t> ticks;  // returned in turn; then 0x1000 + n × tickStep
    size_t ticksGiven = 0;
    uint32_t tickStep = 1;
    int journalsBusy = 0;  // how often the journal was held by another
    // A path ending in this suffix cannot be created / opened; a write to
    // it falls `shortBy` bytes short from its `shortWritesFrom`th write on; a
    // read of it falls short; its size cannot be had.
    std::string failCreateSuffix, failOpenSuffix, shortWriteSuffix, shortReadSuffix, failSizeSuffix;
    uint32_t shortBy = 1;
    int shortWritesFrom = 1;
    // A block larger than this cannot be had.
    uint32_t largestBlock = UINT32_MAX;
    int openFiles = 0;
    // A move from / to a path ending in these fails; a path ending in
    // failDeleteSuffix is not deleted; one ending in takenSuffix is reported
    // as an existing file.
    std::string failMoveFromSuffix, failMoveToSuffix, failDeleteSuffix, takenSuffix;
    // Names as Windows matches them: a path whose name matches an existing
    // file's ignoring ASCII letter case names that file.
    bool ignoreCase = false;
    // Called with the path of each change to the disk, before it is made:
    // a file created, written, renamed, deleted or emptied.
    std::function<void(const std::string& path)> beforeChange;
    // Called after each look at a path, with what was found.
    std::function<void(const std::string& path, const platform::FoundPath& found)> afterFind;
    // Each flush, with the path of the file flushed; a flush of a path ending
    // in failFlushSuffix fails.
    std::vector<std::string> flushes;
    std::function<void(const std::string& path)> onFlush;
    std::string failFlushSuffix;

private:
    platform::FileHandle track(platform::FileHandle file, const char* path);
    // With ignoreCase: the path of the existing file that `path` names.
    std::string resolve(const char* path) const;
    void changing(const std::string& path);

    std::map<platform::FileHandle, std::string> paths_;
    std::map<std::string, int> writes_;
};

// Installs the recording stand-ins for one test, and removes them at its end.
class InstalledPlatform {
public:
    InstalledPlatform();
    ~InstalledPlatform();
    TestKernel kernel;
    RecordingUserInterface ui;
    RecordingShell shell;
};

}  // namespace testing_support
