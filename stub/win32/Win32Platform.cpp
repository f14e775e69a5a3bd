// The platform services as the Win32 calls that the stub makes.
#include "Win32Platform.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "Platform.h"
#include "RunState.h"
#include "ShortcutMaker.h"
#include "TextFormat.h"
#include "WinOwners.h"
#include "InstallerFacts.h"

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

// The attributes with which a user keeps a file from change. (Hidden is not
// one: Wine shows every file whose name starts with a dot as hidden.)
constexpr DWORD protectingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;

constexpr DWORD finalPathSize = 2 * MAX_PATH;
// A path of the extraction folder and a name, in UTF-16.
constexpr int widePathSize = 2 * finalPathSize + extractionFolderSize;

// `path` in code page `codePage` as UTF-16; false when it does not convert or fit.
bool widen(UINT codePage, const char* path, wchar_t* wide) {
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path, -1, wide, widePathSize) > 0;
}

// The path of the file that `path` opens, links followed; false when it
// cannot be had.
bool finalPathOf(const wchar_t* path, wchar_t* finalPath) {
    const winapi::UniqueHandle file(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return false;
    const DWORD length = GetFinalPathNameByHandleW(file.get(), finalPath, finalPathSize, FILE_NAME_NORMALIZED);
    return length > 0 && length < finalPathSize;
}

size_t wideLength(const wchar_t* text) {
    size_t length = 0;
    while (text[length] != L'\0') ++length;
    return length;
}

// Where the files of one folder really are, asked once per folder: every
// name a run looks up lies in its one extraction folder.
class FinalFolder {
public:
    // The final path of the folder part of `path` (up to its last
    // backslash), or nullptr.
    const wchar_t* of(const wchar_t* path) {
        size_t length = wideLength(path);
        while (length > 0 && path[length - 1] != L'\\') --length;
        if (length == 0 || length >= finalPathSize) return nullptr;
        if (length != wideLength(folder_) || std::memcmp(folder_, path, length * sizeof(wchar_t)) != 0) {
            std::memcpy(folder_, path, length * sizeof(wchar_t));
            folder_[length] = L'\0';
            known_ = finalPathOf(folder_, finalPath_);
        }
        return known_ ? finalPath_ : nullptr;
    }

private:
    wchar_t folder_[finalPathSize] = {};
    wchar_t finalPath_[finalPathSize] = {};
    bool known_ = false;
};

// Whether the file `storedName` at `path` opens a file elsewhere than in its
// folder. Windows marks its links as reparse points, but Wine shows a Unix
// symbolic link as a plain file, which it opens, renames and deletes
// through to what it points at.
bool opensElsewhere(const wchar_t* path, const wchar_t* storedName) {
    static FinalFolder folders;  // all zero: no room taken in the file
    const wchar_t* folderPath = folders.of(path);
    wchar_t filePath[finalPathSize];
    if (!folderPath || !finalPathOf(path, filePath)) return true;
    const size_t folderLength = wideLength(folderPath), nameLength = wideLength(storedName) + 1;
    return wideLength(filePath) != folderLength + nameLength ||
           std::memcmp(filePath, folderPath, folderLength * sizeof(wchar_t)) != 0 ||
           filePath[folderLength] != L'\\' ||
           std::memcmp(filePath + folderLength + 1, storedName, nameLength * sizeof(wchar_t)) != 0;
}

UINT codePageOf(Names names) { return names == Names::utf8 ? CP_UTF8 : CP_ACP; }

// What `path` (in code page `codePage`) names in its folder, with the name
// as the folder stores it when `withName`. A path that does not convert is
// taken for something the run may not touch.
FoundPath findWidePath(UINT codePage, const char* path, bool withName) {
    FoundPath result;
    wchar_t wide[widePathSize];
    WIN32_FIND_DATAW found;
    if (!widen(codePage, path, wide)) {
        result.kind = PathKind::folder;
        return result;
    }
    const winapi::UniqueFindHandle search(FindFirstFileW(wide, &found));
    if (!search.valid()) return result;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        result.kind = PathKind::folder;
        return result;
    }
    result.kind = PathKind::file;
    result.writeProtected = (found.dwFileAttributes & protectingAttributes) != 0;
    result.link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                  opensElsewhere(wide, found.cFileName);
    if (withName && !WideCharToMultiByte(codePage, 0, found.cFileName, -1, result.name, sizeof result.name,
                                         nullptr, nullptr))
        result.name[0] = '\0';
    return result;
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
        const HANDLE opened = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        file = fromCreateFile(opened);
        if (file) return error == ERROR_ALREADY_EXISTS ? JournalOpening::found : JournalOpening::made;
        // A journal that its holder has deleted and not yet let go of cannot
        // be opened, as access denied, until the holder lets go.
        return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? JournalOpening::busy
                                                                                : JournalOpening::failed;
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

    bool endFileHere(FileHandle file) override { return SetEndOfFile(asHandle(file)) != 0; }

    void setFileTimes(FileHandle file, const FileTime& creation, const FileTime& lastAccess,
                      const FileTime& lastWrite) override {
        const ::FILETIME created = toWin32(creation);
        const ::FILETIME accessed = toWin32(lastAccess);
        const ::FILETIME written = toWin32(lastWrite);
        SetFileTime(asHandle(file), &created, &accessed, &written);
    }

    void closeFile(FileHandle file) override { CloseHandle(asHandle(file)); }

    bool deleteFile(const char* path, Names names) override {
        wchar_t wide[widePathSize];
        return widen(codePageOf(names), path, wide) && DeleteFileW(wide);
    }

    FoundPath findPath(const char* path, Names names) override {
        return findWidePath(codePageOf(names), path, names == Names::active);
    }

    bool moveFile(const char* from, const char* to, Names names) override {
        wchar_t wideFrom[widePathSize], wideTo[widePathSize];
        return widen(codePageOf(names), from, wideFrom) && widen(codePageOf(names), to, wideTo) &&
               MoveFileW(wideFrom, wideTo);
    }

    NameCoding nameCoding() override {
        if (GetACP() == CP_UTF8) return NameCoding::utf8;
        NameCoding coding;
        CPINFO info{};
        if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 2) return coding;
        coding.kind = NameCoding::doubleByte;
        coding.isCharacter = isAnsiCharacter;
        return coding;
    }

    bool toUtf8(const char* name, char* utf8, int size) override {
        wchar_t wide[widePathSize];
        return widen(CP_ACP, name, wide) &&
               WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, nullptr, nullptr) > 0;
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

// Made at the start, for the process's length, rather than as static
// objects: the stub then has no initialised data at all.
void installWin32Services() {
    installKernel(new Win32Kernel);
    installUserInterface(new Win32UserInterface);
    installShell(new Win32Shell);
}

}  // namespace platform
