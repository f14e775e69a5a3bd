// The platform services as the Win32 calls that the stub makes.
#include "Win32Platform.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "Platform.h"
#include "ShortcutMaker.h"
#include "TextFormat.h"
#include "WinOwners.h"
#include "stub_ids.h"

namespace platform {

namespace {


// The seam's handles are the Win32 ones under another type, so these casts look nothing up and
// move no ownership.
HANDLE asHandle(FileHandle file) { return static_cast<HANDLE>(file); }
HWND asWindow(WindowHandle window) { return static_cast<HWND>(window); }

// The seam's "no file" is nullptr; CreateFileA's is INVALID_HANDLE_VALUE.
FileHandle fromCreateFile(HANDLE handle) {
    winapi::UniqueHandle owner(handle);
    // release hands the handle to the caller, who must end it with closeFile; without it the owner
    // would close the file on return.
    return owner.valid() ? owner.release() : nullptr;
}

::FILETIME toWin32(const FileTime& time) { return ::FILETIME{time.lowDateTime, time.highDateTime}; }

bool isFolder(const WIN32_FIND_DATAA& found) { return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// With CREATE_ALWAYS and FILE_ATTRIBUTE_NORMAL, CreateFileA refuses to
// replace such a file.
constexpr DWORD protectingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class Win32Kernel : public Kernel {
public:
    // Wraps to 0 after about 49.7 days, so times should be compared by unsigned subtraction: from
    // 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
    uint32_t tickCount() override { return GetTickCount(); }

    WaitResult waitForEvent(EventHandle event, uint32_t timeoutMs) override {
        switch (WaitForSingleObject(static_cast<HANDLE>(event), timeoutMs)) {
        case WAIT_OBJECT_0:
            return WaitResult::signaled;
        case WAIT_TIMEOUT:
            return WaitResult::timeout;
        default:
            return WaitResult::failed;
        }
    }

    ResourceBytes loadPayload(InstanceHandle instance) override {
        ResourceBytes bytes;
        HMODULE module = static_cast<HMODULE>(instance);
        HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(QUENDRA_PAYLOAD_ID), QUENDRA_PAYLOAD_TYPE);
        if (!resource) return bytes;
        // Set before the resource is loaded, so a size without the loaded flag means that the
        // resource was found but could not be loaded.
        bytes.size = SizeofResource(module, resource);
        HGLOBAL loaded = LoadResource(module, resource);
        if (!loaded) return bytes;
        bytes.loaded = true;
        // The bytes belong to the module: they stay valid while it is loaded and are not to be
        // freed.
        bytes.data = LockResource(loaded);
        return bytes;
    }

    FileHandle createFileForWriting(const char* path) override {
        // CREATE_ALWAYS empties a file that already exists. Until this handle is closed, others
        // may open the file for writing but not for reading.
        return fromCreateFile(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    FileHandle openFileForReading(const char* path) override {
        // Sharing for reading only makes this fail while a handle open for writing exists, so one
        // from createFileForWriting must be closed first.
        return fromCreateFile(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    void seekToStart(FileHandle file) override {
        SetFilePointer(asHandle(file), 0, nullptr, FILE_BEGIN);
    }

    uint32_t writeFile(FileHandle file, const void* bytes, uint32_t count) override {
        DWORD written = 0;
        // A failed write reports 0 bytes, so a caller can find both errors and short writes by
        // comparing the result with count.
        if (!WriteFile(asHandle(file), bytes, count, &written, nullptr)) return 0;
        return written;
    }

    void readFile(FileHandle file, void* bytes, uint32_t count) override {
        DWORD read = 0;
        ReadFile(asHandle(file), bytes, count, &read, nullptr);
    }

    uint32_t fileSize(FileHandle file) override { return GetFileSize(asHandle(file), nullptr); }

    void setFileTimes(FileHandle file, const FileTime& creation, const FileTime& lastAccess,
                      const FileTime& lastWrite) override {
        const ::FILETIME created = toWin32(creation);
        const ::FILETIME accessed = toWin32(lastAccess);
        const ::FILETIME written = toWin32(lastWrite);
        // Needs a handle with write access, as createFileForWriting gives; one from
        // openFileForReading lacks the right to change times.
        SetFileTime(asHandle(file), &created, &accessed, &written);
    }

    void closeFile(FileHandle file) override { CloseHandle(asHandle(file)); }
    void deleteFile(const char* path) override { DeleteFileA(path); }

    // Looks the path up as a search, which also yields the attributes and the name. Wildcards in
    // path would therefore match, and the first match would be the one described.
    FoundPath findPath(const char* path) override {
        FoundPath result;
        WIN32_FIND_DATAA found;
        const winapi::UniqueFindHandle search(FindFirstFileA(path, &found));
        if (!search.valid()) return result;
        if (isFolder(found)) {
            // For a folder only the kind is filled in; name and writeProtected keep their initial
            // values.
            result.kind = PathKind::folder;
            return result;
        }
        result.kind = PathKind::file;
        // One of the three attributes is enough. A file with archive and read-only set has 0x21,
        // and 0x21 & 0x7 is 1, so it is protected; with archive alone, 0x20 & 0x7 is 0.
        result.writeProtected = (found.dwFileAttributes & protectingAttributes) != 0;
        // This is the last component as the disk spells it, not the path that was asked for.
        formatText(result.name, sizeof result.name, "%s", found.cFileName);
        return result;
    }

    bool moveFile(const char* from, const char* to) override { return MoveFileA(from, to) != 0; }

    void visitFiles(const char* folder, FileNameVisitor& visitor) override {
        // The ANSI calls reach no further than MAX_PATH.
        char pattern[MAX_PATH + 1];
        if (formatText(pattern, sizeof pattern, "%s*", folder) >= static_cast<int>(sizeof pattern)) return;
        WIN32_FIND_DATAA found;
        const winapi::UniqueFindHandle search(FindFirstFileA(pattern, &found));
        if (!search.valid()) return;
        // FindFirstFileA has already filled in the first entry, hence the test at the end of the
        // loop.
        do {
            // The entries "." and ".." are folders and drop out here too. The visitor gets a bare
            // name in a buffer that the next entry overwrites, so it must copy what it wants to
            // keep.
            if (!isFolder(found)) visitor.visit(found.cFileName);
        } while (FindNextFileA(search.get(), &found));
    }
    // Without LMEM_MOVEABLE the block is fixed and the returned value is its address, so it can be
    // used without LocalLock. It is null when memory runs out, and must go back through freeBlock.
    void* allocateZeroed(uint32_t size) override { return LocalAlloc(LMEM_ZEROINIT, size); }
    void freeBlock(void* block) override { LocalFree(block); }
};

class Win32UserInterface : public UserInterface {
public:
    int loadString(InstanceHandle instance, int id, char* buffer, int bufferSize) override {
        return LoadStringA(static_cast<HINSTANCE>(instance), static_cast<UINT>(id), buffer,
                           bufferSize);
    }

    void messageBox(WindowHandle owner, const char* text, const char* caption,
                    unsigned style) override {
        MessageBoxA(asWindow(owner), text, caption, style);
    }

    void setBarRange(WindowHandle window, int control, uint32_t rangeParam) override {
        // rangeParam is already packed as the message wants it, minimum in the low word and
        // maximum in the high word: 0x00640000 means 0 to 100.
        SendDlgItemMessageA(asWindow(window), control, PBM_SETRANGE, 0,
                            static_cast<LPARAM>(rangeParam));
    }

    void setBarPosition(WindowHandle window, int control, int32_t position) override {
        SendDlgItemMessageA(asWindow(window), control, PBM_SETPOS,
                            static_cast<WPARAM>(static_cast<INT_PTR>(position)), 0);
    }

    void setItemText(WindowHandle window, int control, const char* text) override {
        SetDlgItemTextA(asWindow(window), control, text);
    }

    void repaintItem(WindowHandle window, int control) override {
        // UpdateWindow paints at once if part of the control is invalid, without waiting for the
        // message loop to run.
        UpdateWindow(GetDlgItem(asWindow(window), control));
    }

    void repaintWindow(WindowHandle window) override { UpdateWindow(asWindow(window)); }

    void setWindowText(WindowHandle window, const char* text) override {
        SetWindowTextA(asWindow(window), text);
    }

    void postDestroy(WindowHandle window) override {
        // Posted, not sent: the call returns before the window's procedure sees the message.
        PostMessageA(asWindow(window), WM_DESTROY, 0, 0);
    }
};

class Win32Shell : public Shell {
public:
    void finish(WindowHandle window, const char* launchPath, const char* shortcutName, bool launch,
                const char* workingFolder) override {
        ShortcutMaker maker;
        maker.createShortcut(launchPath, shortcutName, CSIDL_COMMON_DESKTOPDIRECTORY);
        maker.createShortcut(launchPath, shortcutName, CSIDL_COMMON_PROGRAMS);
        // Runs after both shortcuts have been tried, whatever their results, so a shortcut that
        // could not be made does not keep the program from starting.
        if (launch) ShellExecuteA(asWindow(window), "open", launchPath, nullptr, workingFolder, SW_SHOW);
    }
};

}  // namespace

// Has to run before anything uses the services; WinMain calls it ahead of the extraction.
void installWin32Services() {
    // Static, because the install calls receive bare pointers that must stay valid after this
    // function returns.
    static Win32Kernel kernelService;
    static Win32UserInterface userInterfaceService;
    static Win32Shell shellService;
    installKernel(&kernelService);
    installUserInterface(&userInterfaceService);
    installShell(&shellService);
}

}  // namespace platform
