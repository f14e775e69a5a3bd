#include "HostFiles.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "WinOwners.h"

namespace host {
namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], length);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length,
                        nullptr, nullptr);
    return out;
}

std::string lastError() {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

FileTime toFileTime(const FILETIME& time) {
    return FileTime{time.dwLowDateTime, time.dwHighDateTime};
}

FILETIME toWin32(const FileTime& time) { return FILETIME{time.lowDateTime, time.highDateTime}; }

bool writeAll(HANDLE file, const unsigned char* data, size_t size) {
    while (size > 0) {
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Only symbolic links and junctions count as links: other reparse points,
// such as cloud files, hold the file itself.
bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// A handle for the attributes only, of the item itself (`ownItem`) or of
// what a link at `path` points to.
HANDLE openForAttributes(const std::string& path, bool ownItem) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (ownItem ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

ItemKind kindOfHandle(HANDLE file) {
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_CHAR: return ItemKind::device;
    case FILE_TYPE_PIPE: return ItemKind::fifo;
    default: return ItemKind::other;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return ItemKind::other;
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(info.ReparseTag)) return ItemKind::link;
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ItemKind::folder;
    return ItemKind::file;
}

// The kind of what a link at `path` finally points to; missing when nothing,
// or when the links go round in a loop (`loops`).
ItemKind targetKind(const std::string& path, bool& loops) {
    const winapi::UniqueHandle target(openForAttributes(path, false));
    loops = !target.valid() && GetLastError() == ERROR_CANT_RESOLVE_FILENAME;
    return target.valid() ? kindOfHandle(target.get()) : ItemKind::missing;
}

// The name a symbolic link or junction shows (its print name), or "?".
std::string linkText(const std::string& path) {
    const winapi::UniqueHandle link(openForAttributes(path, true));
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!link.valid() ||
        !DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                         &got, nullptr) ||
        got < 16)
        return "?";
    // Tag, data length, reserved; then substitute and print name offsets and
    // lengths in bytes; a symbolic link has a flags word before its names.
    auto word = [&](size_t at) { return static_cast<size_t>(data[at] | (data[at + 1] << 8)); };
    const DWORD tag = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    const size_t names = tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
    const size_t offset = word(12), length = word(14);
    if (!isLinkTag(tag) || names + offset + length > got) return "?";
    std::wstring text(length / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(word(names + offset + 2 * i));
    return narrow(text);
}

// The path of an open file, without the \\?\ that GetFinalPathNameByHandle puts first.
std::string finalPath(HANDLE file) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleW(file, buffer, sizeof buffer / sizeof buffer[0], FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return "";
    std::wstring path(buffer, length);
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return narrow(L"\\\\" + path.substr(8));
    if (path.compare(0, 4, L"\\\\?\\") == 0) return narrow(path.substr(4));
    return narrow(path);
}

unsigned temporaryCount = 0;

}  // namespace

std::string lastErrorText() { return lastError(); }

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    if (last == '/' || last == '\\' || last == ':') return folder + name;
    return folder + "\\" + name;
}

bool pathExists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ItemKind itemKind(const std::string& path) {
    const winapi::UniqueHandle item(openForAttributes(path, true));
    if (item.valid()) return kindOfHandle(item.get());
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES ? ItemKind::other : ItemKind::missing;
}

Status resolveLinks(const std::string& path, std::string& resolved, std::string& text) {
    resolved = path;
    text.clear();
    if (itemKind(path) != ItemKind::link) return Status::success();
    text = linkText(path);
    const winapi::UniqueHandle target(openForAttributes(path, false));
    if (!target.valid()) {  // a link to nothing: name where it would be
        const bool absolute = text.size() > 1 && (text[0] == '\\' || text[0] == '/' || text[1] == ':');
        resolved = absolute ? text : joinPath(parentFolder(path), text);
        return Status::success();
    }
    resolved = finalPath(target.get());
    if (resolved.empty()) return Status::failure(path, "cannot follow the symbolic link: " + lastError());
    return Status::success();
}

bool sameFolder(const std::string& a, const std::string& b) {
    auto full = [](const std::string& path) {
        const std::wstring name = wide(path.empty() ? "." : path);
        wchar_t buffer[MAX_PATH * 4];
        const DWORD length = GetFullPathNameW(name.c_str(), sizeof buffer / sizeof buffer[0], buffer, nullptr);
        std::wstring result(buffer, length < sizeof buffer / sizeof buffer[0] ? length : 0);
        while (result.size() > 3 && (result.back() == L'\\' || result.back() == L'/')) result.pop_back();
        return result;
    };
    const std::wstring first = full(a), second = full(b);
    return isFolder(a.empty() ? "." : a) && !first.empty() &&
           CompareStringOrdinal(first.c_str(), -1, second.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Status listFolder(const std::string& folder, std::vector<FolderItem>& items) {
    items.clear();
    WIN32_FIND_DATAW found;
    const winapi::UniqueFindHandle search(FindFirstFileW(wide(joinPath(folder, "*")).c_str(), &found));
    if (!search.valid()) return Status::failure(folder, "cannot open folder: " + lastError());
    do {
        const std::string name = narrow(found.cFileName);
        if (name == "." || name == "..") continue;
        FolderItem item;
        item.name = name;
        const std::string path = joinPath(folder, name);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(found.dwReserved0)) {
            item.kind = ItemKind::link;
            item.linkText = linkText(path);
            item.targetKind = targetKind(path, item.linkLoops);
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            item.kind = ItemKind::folder;
        } else if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
            item.kind = ItemKind::file;
        }
        items.push_back(item);
    } while (FindNextFileW(search.get(), &found));
    return Status::success();
}

Status readFileInfo(const std::string& path, FileInfo& info, bool followLinks) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (followLinks && itemKind(path) == ItemKind::link) {
        const winapi::UniqueHandle target(openForAttributes(path, false));
        BY_HANDLE_FILE_INFORMATION about{};
        if (!target.valid() || !GetFileInformationByHandle(target.get(), &about))
            return Status::failure(path, lastError());
        data.nFileSizeHigh = about.nFileSizeHigh;
        data.nFileSizeLow = about.nFileSizeLow;
        data.ftCreationTime = about.ftCreationTime;
        data.ftLastAccessTime = about.ftLastAccessTime;
        data.ftLastWriteTime = about.ftLastWriteTime;
    } else if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) {
        return Status::failure(path, lastError());
    }
    info.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    info.times.creation = toFileTime(data.ftCreationTime);
    info.times.lastAccess = toFileTime(data.ftLastAccessTime);
    info.times.lastWrite = toFileTime(data.ftLastWriteTime);
    return Status::success();
}

InputFile::~InputFile() {
    if (handle_) CloseHandle(handle_);
}

Status InputFile::open(const std::string& path, bool followLinks) {
    if (!followLinks && itemKind(path) == ItemKind::link)
        return Status::failure(path, "cannot open: it is a symbolic link");
    const std::wstring name = wide(path);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        FILETIME keep{0xFFFFFFFFu, 0xFFFFFFFFu};  // do not update the last-access time
        SetFileTime(file, nullptr, &keep, nullptr);
    } else {
        file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return Status::failure(path, "cannot open: " + lastError());
    handle_ = file;
    const ItemKind kind = kindOfHandle(file);
    if (kind != ItemKind::file)
        return Status::failure(path, "is " + describeKind(kind) + ", not a regular file");
    return Status::success();
}

long long InputFile::read(void* buffer, size_t count) {
    DWORD got = 0;
    const DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    if (!ReadFile(handle_, buffer, piece, &got, nullptr)) return -1;
    return got;
}

long long InputFile::readAt(uint64_t offset, void* buffer, size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    if (!ReadFile(handle_, buffer, piece, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

long long InputFile::size() {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle_, &length)) return -1;
    return length.QuadPart;
}

Status InputFile::readInfo(FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(handle_, &about)) return Status::failure(lastError());
    info.size = (uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow;
    info.times.creation = toFileTime(about.ftCreationTime);
    info.times.lastAccess = toFileTime(about.ftLastAccessTime);
    info.times.lastWrite = toFileTime(about.ftLastWriteTime);
    return Status::success();
}

Status writeFileAtomically(const std::string& path, const Bytes& bytes, bool) {
    // A short name, whatever the length of `path`'s.
    const std::string temporary = joinPath(parentFolder(path), ".quendra-pack-" + std::to_string(GetCurrentProcessId()));
    std::string failure;
    {
        winapi::UniqueHandle file(CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return Status::failure(path, "cannot create a temporary file: " + lastError());
        if (!writeAll(file.get(), bytes.data(), bytes.size()) || !FlushFileBuffers(file.get()))
            failure = lastError();
    }
    if (!failure.empty()) {
        removeFile(temporary);
        return Status::failure(path, "write failed: " + failure);
    }
    Status status = renameOver(temporary, path);
    if (!status) removeFile(temporary);
    return status;
}

NewFile::~NewFile() {
    closeHandle();
    if (!kept_ && !path_.empty()) removeFile(path_);
}

void NewFile::closeHandle() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}

Status NewFile::create(const std::string& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Status::failure(path, "cannot create: " + lastError());
    handle_ = file;
    path_ = path;
    return Status::success();
}

Status NewFile::write(const unsigned char* data, size_t size) {
    if (!writeAll(static_cast<HANDLE>(handle_), data, size))
        return Status::failure(path_, "write failed: " + lastError());
    return Status::success();
}

Status NewFile::close(const FileTimes& times) {
    const FILETIME creation = toWin32(times.creation), access = toWin32(times.lastAccess),
                   write = toWin32(times.lastWrite);
    if (!SetFileTime(static_cast<HANDLE>(handle_), &creation, &access, &write))
        return Status::failure(path_, "cannot set times: " + lastError());
    closeHandle();
    return Status::success();
}

Status renameOver(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return Status::success();
    return Status::failure(to, "cannot rename " + from + " over it: " + lastError());
}

Status moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0)) return Status::success();
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return Status::failure(to, "is in the way: something was made there meanwhile");
    return Status::failure(to, "cannot move " + from + " there: " + lastError());
}

Status makeUniqueFolder(const std::string& parent, const std::string& prefix, std::string& made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = joinPath(parent, prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++temporaryCount));
        if (CreateDirectoryW(wide(made).c_str(), nullptr)) return Status::success();
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return Status::failure(parent, "cannot create a folder: " + lastError());
}

Status makeFolder(const std::string& path) {
    if (CreateDirectoryW(wide(path).c_str(), nullptr) || isFolder(path)) return Status::success();
    return Status::failure(path, "cannot create folder: " + lastError());
}

void removeFile(const std::string& path) { DeleteFileW(wide(path).c_str()); }

void removeEmptyFolder(const std::string& path) { RemoveDirectoryW(wide(path).c_str()); }

Status writeStandardOutput(const Bytes& bytes) {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        return Status::failure("standard output: write failed");
    return Status::success();
}

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// A console, not the NUL device, which _isatty also takes for a terminal.
bool standardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

Status runProgram(const std::vector<std::string>& arguments, int&) {
    return Status::failure(arguments[0] + ": smoke runs on Linux, with Wine");
}

std::string executablePath() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return "";
    return narrow(std::wstring(buffer, length));
}

}  // namespace host
