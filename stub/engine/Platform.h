// The platform services that the stub's portable code uses.
//
// The extraction pipeline, the progress view and the message catalogue are
// plain C++ that call the operating system only through the three interfaces
// below. The Win32 layer installs implementations that make exactly the
// kernel32/user32/shell32 calls; the native layer has stand-ins, which tests
// replace with fault-injecting or recording ones.
#pragma once

#include <cstdint>

#include "FileTime.h"
#include "PackageFormat.h"

namespace platform {

// Opaque handles. On Win32 they carry HINSTANCE, HWND and HANDLE values.
using InstanceHandle = void*;
using WindowHandle = void*;
using EventHandle = void*;
using FileHandle = void*;  // nullptr: no file

// The bytes of a loaded resource. `loaded` is false when the resource was
// not found or could not be loaded.
struct ResourceBytes {
    bool loaded = false;
    const void* data = nullptr;
    uint32_t size = 0;
};

enum class WaitResult { signaled, timeout, failed };

constexpr int foundNameSize = 260;  // MAX_PATH

enum class PathKind { absent, file, folder };

// What a path names in its folder.
struct FoundPath {
    PathKind kind = PathKind::absent;
    // A file the user keeps from being changed: read-only or system.
    bool writeProtected = false;
    // A symbolic link or other reparse point, or a name that opens a file
    // elsewhere: writing, renaming or deleting through it would reach that file.
    bool link = false;
    // A file's name as its folder stores it, in its own letter case.
    char name[foundNameSize] = {};
};

// How a path's bytes name files: in the active code page, as the run's
// names come, or in UTF-8, as the journal records them, so that a run in
// any code page replays a record to the file the recording run meant.
enum class Names { active, utf8 };

// The result of opening a folder's journal: made by this call, found there,
// held by another process, or not to be had.
enum class JournalOpening { made, found, busy, failed };

class Kernel {
public:
    virtual uint32_t tickCount() = 0;
    virtual WaitResult waitForEvent(EventHandle event, uint32_t timeoutMs) = 0;

    // The payload resource: type "SETUP", id 2000.
    virtual ResourceBytes loadPayload(InstanceHandle instance) = 0;

    // CREATE_NEW for writing (fails when anything has the name) / OPEN_EXISTING
    // for reading; nullptr on failure.
    virtual FileHandle createFileForWriting(const char* path) = 0;
    virtual FileHandle openFileForReading(const char* path) = 0;
    // The journal at `path`, made when missing, for reading and writing and
    // shared with nobody, except that its holder may delete it while it holds
    // it: `busy` while another process holds it open.
    virtual JournalOpening openJournal(const char* path, FileHandle& file) = 0;
    virtual void seekToStart(FileHandle file) = 0;
    // Returns the count of bytes written; 0 when the write failed.
    virtual uint32_t writeFile(FileHandle file, const void* bytes, uint32_t count) = 0;
    // True when all `count` bytes were read.
    virtual bool readFile(FileHandle file, void* bytes, uint32_t count) = 0;
    // False when the length cannot be had or is 4 GiB or more.
    virtual bool fileSize(FileHandle file, uint32_t& size) = 0;
    // Writes what the file's buffers hold through to the disk.
    virtual bool flushFile(FileHandle file) = 0;
    // Ends the file at the position the last write left.
    virtual bool endFileHere(FileHandle file) = 0;
    virtual void setFileTimes(FileHandle file, const FileTime& creation,
                              const FileTime& lastAccess, const FileTime& lastWrite) = 0;
    virtual void closeFile(FileHandle file) = 0;
    virtual bool deleteFile(const char* path, Names names = Names::active) = 0;
    // FindFirstFile: nothing, a file or a folder; `name` only for active names.
    virtual FoundPath findPath(const char* path, Names names = Names::active) = 0;
    // MoveFile: renames a file; fails, and changes nothing, when `to` exists.
    virtual bool moveFile(const char* from, const char* to, Names names = Names::active) = 0;
    // How the ANSI calls read names: in the active code page, UTF-8 or
    // double-byte (its lead bytes) or single-byte.
    virtual NameCoding nameCoding() = 0;
    // `name` (in the active code page) as UTF-8; false when it has no such
    // form or no room.
    virtual bool toUtf8(const char* name, char* utf8, int size) = 0;

    // A zero-filled block, or nullptr when none can be had.
    virtual void* allocateZeroed(uint32_t size) = 0;
    virtual void freeBlock(void* block) = 0;

protected:
    // Installed, never deleted through the seam.
    ~Kernel() = default;
};

// The controls of the progress window and message boxes.
class UserInterface {
public:
    // LoadStringA: copies text `id` into `buffer`; returns its length, 0 if absent.
    virtual int loadString(InstanceHandle instance, int id, char* buffer, int bufferSize) = 0;
    // MessageBoxA; returns when the user has dismissed the box.
    virtual void messageBox(WindowHandle owner, const char* text, const char* caption,
                            unsigned style) = 0;

    // PBM_SETRANGE / PBM_SETPOS through SendDlgItemMessageA.
    virtual void setBarRange(WindowHandle window, int control, uint32_t rangeParam) = 0;
    virtual void setBarPosition(WindowHandle window, int control, int32_t position) = 0;
    virtual void setItemText(WindowHandle window, int control, const char* text) = 0;
    virtual void repaintItem(WindowHandle window, int control) = 0;
    virtual void repaintWindow(WindowHandle window) = 0;
    virtual void setWindowText(WindowHandle window, const char* text) = 0;
    // PostMessageA(window, WM_DESTROY, 0, 0): returns without waiting.
    virtual void postDestroy(WindowHandle window) = 0;

protected:
    // Installed, never deleted through the seam.
    ~UserInterface() = default;
};

// The worker's finishing step: two shortcuts and the launch.
class Shell {
public:
    // Makes both all-users shortcuts named `shortcutName` to `launchPath`,
    // the desktop first, then, when `launch` is set, opens `launchPath` with
    // the verb "open" in `workingFolder`. Results are not reported.
    virtual void finish(WindowHandle window, const char* launchPath, const char* shortcutName,
                        bool launch, const char* workingFolder) = 0;

protected:
    // Installed, never deleted through the seam.
    ~Shell() = default;
};

// The installed services. The platform layer installs its own before the
// run (installWin32Services, installNativeServices); tests install theirs.
Kernel& kernel();
UserInterface& userInterface();
Shell& shell();

// Replaces a service for the rest of the process, or until the next call;
// nullptr removes it.
void installKernel(Kernel* replacement);
void installUserInterface(UserInterface* replacement);
void installShell(Shell* replacement);

}  // namespace platform
