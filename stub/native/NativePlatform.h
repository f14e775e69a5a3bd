// Stand-ins for the Win32 services on a POSIX system: real files through
// stdio, events as flags. Tests derive from them to inject faults.
//
// Names on disk are UTF-8, as Windows keeps its names in Unicode: a path in
// the active code page is converted on its way to the disk, from UTF-8 when
// `coding` is UTF-8, else from ISO 8859-1, the stand-in's single-byte code
// page. So a run in one code page and a replay in the other meet the same
// files, or miss them, as on Windows.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Platform.h"

namespace platform {

// A manual-reset event: an EventHandle of the native build points at one.
struct NativeEvent {
    std::atomic<bool> signaled{false};
};

class NativeKernel : public Kernel {
public:
    uint32_t tickCount() override;
    WaitResult waitForEvent(EventHandle event, uint32_t timeoutMs) override;
    ResourceBytes loadPayload(InstanceHandle instance) override;
    FileHandle createFileForWriting(const char* path) override;
    FileHandle openFileForReading(const char* path) override;
    // Held with flock(2), which a killed process lets go of as Windows lets
    // go of its handles.
    JournalOpening openJournal(const char* path, FileHandle& file) override;
    void seekToStart(FileHandle file) override;
    uint32_t writeFile(FileHandle file, const void* bytes, uint32_t count) override;
    bool readFile(FileHandle file, void* bytes, uint32_t count) override;
    bool fileSize(FileHandle file, uint32_t& size) override;
    bool flushFile(FileHandle file) override;
    bool endFileHere(FileHandle file) override;
    void setFileTimes(FileHandle file, const FileTime& creation, const FileTime& lastAccess,
                      const FileTime& lastWrite) override;
    void closeFile(FileHandle file) override;
    bool deleteFile(const char* path, Names names) override;
    // The name found is the one asked for: POSIX names keep their case. A
    // symbolic link is a link, whatever it points at.
    FoundPath findPath(const char* path, Names names) override;
    bool moveFile(const char* from, const char* to, Names names) override;
    NameCoding nameCoding() override { return coding; }
    bool toUtf8(const char* name, char* utf8, int size) override;
    void* allocateZeroed(uint32_t size) override;
    void freeBlock(void* block) override;

    // What loadPayload gives; `hasPayload` false stands for a missing resource.
    std::vector<unsigned char> payload;
    bool hasPayload = true;
    NameCoding coding;  // how the ANSI calls would read names

protected:
    // `path` as the disk names it.
    std::string onDisk(const char* path, Names names = Names::active) const;
};

// Texts from the built-in catalogue; message boxes go to stderr; the
// controls are not shown.
class NativeUserInterface : public UserInterface {
public:
    int loadString(InstanceHandle instance, int id, char* buffer, int bufferSize) override;
    void messageBox(WindowHandle owner, const char* text, const char* caption,
                    unsigned style) override;
    void setBarRange(WindowHandle, int, uint32_t) override {}
    void setBarPosition(WindowHandle, int, int32_t) override {}
    void setItemText(WindowHandle, int, const char*) override {}
    void repaintItem(WindowHandle, int) override {}
    void repaintWindow(WindowHandle) override {}
    void setWindowText(WindowHandle, const char*) override {}
    void postDestroy(WindowHandle) override {}
};

class NativeShell : public Shell {
public:
    void finish(WindowHandle, const char*, const char*, bool, const char*) override {}
};

// Installs the three stand-ins above.
void installNativeServices();

}  // namespace platform
