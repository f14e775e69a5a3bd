// The platform services as the Win32 calls that the stub makes.
#include "Win32Platform.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "Platform.h"
#include "ShortcutMaker.h"
#include "TextFormat.h"
#include "WinOwners.h"
#include "stub_ids.h"

namespace platform {

namespace {


HANDLE asHandle(FileHandle file) { return static_cast<HANDLE>(file); }
HWND asWindow(WindowHandle window) { return static_cast<HWND>(window); }

// The seam's "no file" is nullptr; CreateFileA's is INVALID_HANDLE_VALUE.
FileHandle fromCreateFile(HANDLE handle) {
    winapi::UniqueHandle owner(handle);
    return owner.valid() ? owner.release() : nullptr;
}

::FILETIME toWin32(const FileTime& time) { return ::FILETIME{time.lowDateTime, time.highDateTime}; }

bool isFolder(const WIN32_FIND_DATAA& found) { return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The attributes with which a user keeps a file from change. (Hidden is not
// one: Wine shows every file whose name starts with a dot as hidden.)
constexpr DWORD protectingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;

constexpr DWORD finalPathSize = 2 * MAX_PATH;

// The path of the file that `path` opens, links followed; false when it
// cannot be had.
bool finalPathOf(const char* path, char* finalPath) {
    const winapi::UniqueHandle file(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return false;
    const DWORD length = GetFinalPathNameByHandleA(file.get(), finalPath, finalPathSize, FILE_NAME_NORMALIZED);
    return length > 0 && length < finalPathSize;
}

// Where the files of one folder really are, asked once per folder: every
// name a run looks up lies in its one extraction folder.
class FinalFolder {
public:
    // The final path of the folder part of `path` (up to its last
    // backslash), or nullptr.
    const char* of(const char* path) {
        const char* separator = std::strrchr(path, '\\');
        const size_t length = separator ? static_cast<size_t>(separator - path) + 1 : 0;
        if (length == 0 || length >= sizeof folder_) return nullptr;
        if (length != std::strlen(folder_) || std::strncmp(folder_, path, length) != 0) {
            std::memcpy(folder_, path, length);
            folder_[length] = '\0';
            known_ = finalPathOf(folder_, finalPath_);
        }
        return known_ ? finalPath_ : nullptr;
    }

private:
    char folder_[finalPathSize] = {};
    char finalPath_[finalPathSize] = {};
    bool known_ = false;
};

// Whether the file `storedName` at `path` opens a file elsewhere than in its
// folder. Windows marks its links as reparse points, but Wine shows a Unix
// symbolic link as a plain file, which it opens, renames and deletes
// through to what it points at.
bool opensElsewhere(const char* path, const char* storedName) {
    static FinalFolder folders;  // all zero: no room taken in the file
    const char* folderPath = folders.of(path);
    char filePath[finalPathSize], expected[2 * finalPathSize];
    if (!folderPath || !finalPathOf(path, filePath)) return true;
    formatText(expected, sizeof expected, "%s\\%s", folderPath, storedName);
    return std::strcmp(expected, filePath) != 0;
}

// Whether two bytes are one character of the ANSI code page, as the ANSI
// calls read them.
bool isAnsiCharacter(const void*, unsigned char first, unsigned char second) {
    const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
    WCHAR wide[2];
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pair, 2, wide, 2) == 1;
}

class Win32Kernel : public Kernel {
public:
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
        bytes.size = SizeofResource(module, resource);
        HGLOBAL loaded = LoadResource(module, resource);
        if (!loaded) return bytes;
        bytes.loaded = true;
        bytes.data = LockResource(loaded);
        return bytes;
    }

    FileHandle createFileForWriting(const char* path) override {
        return fromCreateFile(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    FileHandle openFileForReading(const char* path) override {
        return fromCreateFile(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    JournalOpening openJournal(const char* path, FileHandle& file) override {
        file = fromCreateFile(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) return JournalOpening::opened;
        return GetLastError() == ERROR_SHARING_VIOLATION ? JournalOpening::busy : JournalOpening::failed;
    }

    void releaseJournal(FileHandle file, const char* path, bool remove) override {
        // Emptied first: a run that opens it before it is deleted finds nothing to undo.
        if (remove) remove = truncateFile(file);
        CloseHandle(asHandle(file));
        if (remove) DeleteFileA(path);
    }

    void seekToStart(FileHandle file) override {
        SetFilePointer(asHandle(file), 0, nullptr, FILE_BEGIN);
    }

    uint32_t writeFile(FileHandle file, const void* bytes, uint32_t count) override {
        DWORD written = 0;
        if (!WriteFile(asHandle(file), bytes, count, &written, nullptr)) return 0;
        return written;
    }

    bool readFile(FileHandle file, void* bytes, uint32_t count) override {
        DWORD read = 0;
        return ReadFile(asHandle(file), bytes, count, &read, nullptr) && read == count;
    }

    bool fileSize(FileHandle file, uint32_t& size) override {
        DWORD high = 0;
        size = GetFileSize(asHandle(file), &high);
        return high == 0 && (size != INVALID_FILE_SIZE || GetLastError() == NO_ERROR);
    }

    bool flushFile(FileHandle file) override { return FlushFileBuffers(asHandle(file)) != 0; }

    bool truncateFile(FileHandle file) override {
        return SetFilePointer(asHandle(file), 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(asHandle(file));
    }

    void setFileTimes(FileHandle file, const FileTime& creation, const FileTime& lastAccess,
                      const FileTime& lastWrite) override {
        const ::FILETIME created = toWin32(creation);
        const ::FILETIME accessed = toWin32(lastAccess);
        const ::FILETIME written = toWin32(lastWrite);
        SetFileTime(asHandle(file), &created, &accessed, &written);
    }

    void closeFile(FileHandle file) override { CloseHandle(asHandle(file)); }
    bool deleteFile(const char* path) override { return DeleteFileA(path) != 0; }

    FoundPath findPath(const char* path) override {
        FoundPath result;
        WIN32_FIND_DATAA found;
        const winapi::UniqueFindHandle search(FindFirstFileA(path, &found));
        if (!search.valid()) return result;
        if (isFolder(found)) {
            result.kind = PathKind::folder;
            return result;
        }
        result.kind = PathKind::file;
        result.writeProtected = (found.dwFileAttributes & protectingAttributes) != 0;
        result.link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                      opensElsewhere(path, found.cFileName);
        formatText(result.name, sizeof result.name, "%s", found.cFileName);
        return result;
    }

    bool isFile(const char* path) override {
        const DWORD attributes = GetFileAttributesA(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    bool moveFile(const char* from, const char* to) override { return MoveFileA(from, to) != 0; }

    NameCoding nameCoding() override {
        if (GetACP() == CP_UTF8) return NameCoding::utf8;
        NameCoding coding;
        CPINFO info{};
        if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 2) return coding;
        coding.kind = NameCoding::doubleByte;
        coding.isCharacter = isAnsiCharacter;
        return coding;
    }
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
        UpdateWindow(GetDlgItem(asWindow(window), control));
    }

    void repaintWindow(WindowHandle window) override { UpdateWindow(asWindow(window)); }

    void setWindowText(WindowHandle window, const char* text) override {
        SetWindowTextA(asWindow(window), text);
    }

    void postDestroy(WindowHandle window) override {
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
        if (launch) ShellExecuteA(asWindow(window), "open", launchPath, nullptr, workingFolder, SW_SHOW);
    }
};

}  // namespace

void installWin32Services() {
    static Win32Kernel kernelService;
    static Win32UserInterface userInterfaceService;
    static Win32Shell shellService;
    installKernel(&kernelService);
    installUserInterface(&userInterfaceService);
    installShell(&shellService);
}

}  // namespace platform
