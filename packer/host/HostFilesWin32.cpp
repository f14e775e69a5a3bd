/*
 * Does the program's file and console work on Windows, turning UTF-8 paths into UTF-16 for the
 * Win32 calls and failures into a Status with the system's message. Items are judged through open
 * handles where possible, so that an answer or a deletion concerns the item opened and not
 * whatever its name leads to later. A Folder keeps its directory open without sharing deletion,
 * which holds its path still while NewFile, InputFile and moveItem build paths from it. A NewFile
 * goes through create, write and close, and is removed by its destructor unless it was marked as
 * kept. Error texts depend on GetLastError, so they are fetched before any handle is closed.
 */
#include "HostFiles.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "WinOwners.h"

namespace host {
namespace {

// The first call, without a buffer, measures the UTF-16 length and the second fills a string of
// that size. Lengths are passed explicitly, so no terminator is counted in. Empty text returns
// early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], length);
    return out;
}

// The reverse of wide(), with the same measure-then-fill pair of calls and the same early return
// for empty text.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length,
                        nullptr, nullptr);
    return out;
}

// Reports the calling thread's latest Win32 error, so call it right after the failure: a
// CloseHandle or other call in between may replace the code. The result is empty when Windows has
// no text for it.
std::string lastError() {
    char text[256] = {};
    // Some system messages hold inserts such as %1. No arguments are given for them, so they must
    // be left unexpanded.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", fit to end a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// Both halves are copied as they are, here and in toWin32, so a time read from one file can be set
// on another without loss.
FileTime toFileTime(const FILETIME& time) {
    return FileTime{time.dwLowDateTime, time.dwHighDateTime};
}

FILETIME toWin32(const FileTime& time) { return FILETIME{time.lowDateTime, time.highDateTime}; }

// WriteFile takes a 32-bit count and may write less than asked, so the data goes out in pieces of
// at most 1 GiB: 2.5 GiB takes at least three rounds. A size of 0 succeeds without a call.
bool writeAll(HANDLE file, const unsigned char* data, size_t size) {
    while (size > 0) {
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        // A successful write of no bytes counts as failure, since the loop would otherwise never
        // end.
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
    // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses to open folders.
    // FILE_FLAG_OPEN_REPARSE_POINT makes it stop at a link instead of going through it.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (ownItem ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    // Asking for attributes alone, and sharing everything, lets this open succeed on items that
    // NewFile or a Folder holds with narrower sharing.
    return CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// Describes whatever the handle was opened on, so the flags of the open decide between a link and
// its target: opened through a link, the result is the target's kind. An item whose attributes
// cannot be read is `other`.
ItemKind kindOfHandle(HANDLE file) {
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_CHAR: return ItemKind::device;
    case FILE_TYPE_PIPE: return ItemKind::fifo;
    default: return ItemKind::other;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return ItemKind::other;
    // Tested before the folder attribute, because a junction or a symbolic link to a folder
    // carries both and would pass for a real folder.
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(info.ReparseTag)) return ItemKind::link;
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ItemKind::folder;
    return ItemKind::file;
}

// The kind of what a link at `path` finally points to; missing when nothing,
// or when the links go round in a loop (`loops`).
ItemKind targetKind(const std::string& path, bool& loops) {
    const winapi::UniqueHandle target(openForAttributes(path, false));
    // The error must be read before another Windows call replaces it. A link whose target is
    // simply absent fails with a different code, so `loops` is false there, though the kind is
    // missing in both cases.
    loops = !target.valid() && GetLastError() == ERROR_CANT_RESOLVE_FILENAME;
    return target.valid() ? kindOfHandle(target.get()) : ItemKind::missing;
}

// The name a symbolic link or junction shows (its print name), or "?".
std::string linkText(const std::string& path) {
    // The link itself has to be opened; a handle to its target would have no link data to return.
    const winapi::UniqueHandle link(openForAttributes(path, true));
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    // The 16 bytes are the 8-byte header and the four 2-byte offsets and lengths. Having them all
    // makes the fixed reads below, up to word(14), stay within what was returned.
    if (!link.valid() ||
        !DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                         &got, nullptr) ||
        got < 16)
        return "?";
    // Tag, data length, reserved; then substitute and print name offsets and
    // lengths in bytes; a symbolic link has a flags word before its names.
    auto word = [&](size_t at) { return static_cast<size_t>(data[at] | (data[at + 1] << 8)); };
    // The top byte is widened before its shift: link tags have the highest bit set, which does not
    // fit in an int.
    const DWORD tag = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    // The names begin after the 16 bytes above, or after 20 where the symbolic link's 4-byte flags
    // word comes between.
    const size_t names = tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
    const size_t offset = word(12), length = word(14);
    // Offset and length come from the disk, so they are checked against the bytes received before
    // the loop reads the name. With offset 24 and length 12, a symbolic link needs at least 20 +
    // 24 + 12 = 56 bytes.
    if (!isLinkTag(tag) || names + offset + length > got) return "?";
    // The length counts bytes, so 12 bytes give 6 characters, each put together from two bytes.
    std::wstring text(length / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(word(names + offset + 2 * i));
    return narrow(text);
}

// The path of an open file, without the \\?\ that GetFinalPathNameByHandle puts first.
std::string finalPath(HANDLE file) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleW(file, buffer, sizeof buffer / sizeof buffer[0], FILE_NAME_NORMALIZED);
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed. A value at or above the capacity therefore means that nothing usable was stored.
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return "";
    std::wstring path(buffer, length);
    // The longer prefix is tried first, as it begins with the shorter one. \\?\UNC\server\share\a
    // becomes \\server\share\a, while \\?\C:\data becomes C:\data.
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return narrow(L"\\\\" + path.substr(8));
    if (path.compare(0, 4, L"\\\\?\\") == 0) return narrow(path.substr(4));
    return narrow(path);
}

// Volume and index together tell whether two handles hold the same file, whatever paths led there;
// an index alone may recur on another volume. `identity` is untouched on failure.
bool identityOfHandle(HANDLE item, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(item, &about)) return false;
    identity.volume = about.dwVolumeSerialNumber;
    // Windows gives 64-bit numbers in two halves: a high half of 1 and a low half of 2 make
    // 0x100000002.
    identity.index = (uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
    identity.size = (uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow;
    return true;
}

// Whether the item a handle holds is the one at `path` itself. Wine shows a
// Unix symbolic link as the file it points to, and renames or deletes that
// file through the handle: its final path lies elsewhere.
bool isItselfAt(HANDLE item, const std::string& path) {
    // Just the texts are compared, ignoring case, so `path` must already be in the form finalPath
    // gives; Folder::open stores its path that way for this reason. When the final path cannot be
    // had the answer is false, which makes removeFile and moveItem refuse.
    const std::wstring found = wide(finalPath(item)), expected = wide(path);
    return !found.empty() && CompareStringOrdinal(found.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Marks the item the handle holds (opened with delete access) for deletion,
// which happens as the last handle to it closes.
bool deleteThroughHandle(HANDLE item) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(item, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

std::string lastErrorText() { return lastError(); }

// An empty folder gives the bare name, which is relative to the current folder. After a colon no
// separator is added, because "C:" + "a" means a in the drive's current folder, while "C:\a" is in
// its root.
std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    if (last == '/' || last == '\\' || last == ':') return folder + name;
    return folder + "\\" + name;
}

// Looks at the item itself, so a link that points to nothing still exists.
bool pathExists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ItemKind itemKind(const std::string& path) {
    const winapi::UniqueHandle item(openForAttributes(path, true));
    if (item.valid()) return kindOfHandle(item.get());
    // An item that cannot be opened but still shows attributes is reported as `other`, so that its
    // name is not taken for a free one.
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES ? ItemKind::other : ItemKind::missing;
}

// On return `resolved` is a path to use in place of `path`, and an empty `text` says that no link
// was there. A link to nothing is a success too, with the path where its target would be.
Status resolveLinks(const std::string& path, std::string& resolved, std::string& text) {
    resolved = path;
    text.clear();
    if (itemKind(path) != ItemKind::link) return Status::success();
    text = linkText(path);
    const winapi::UniqueHandle target(openForAttributes(path, false));
    if (!target.valid()) {  // a link to nothing: name where it would be
        // Link text that is not absolute is relative to the link's own folder: ..\data\x in a link
        // in C:\in gives C:\in\..\data\x, with the dots left in. The size test protects the look
        // at text[1].
        const bool absolute = text.size() > 1 && (text[0] == '\\' || text[0] == '/' || text[1] == ':');
        resolved = absolute ? text : joinPath(parentFolder(path), text);
        return Status::success();
    }
    resolved = finalPath(target.get());
    if (resolved.empty()) return Status::failure(path, "cannot follow the symbolic link: " + lastError());
    return Status::success();
}

// Compares full paths as text, ignoring case, with an empty path meaning the current folder. In
// C:\w, "out\" and "OUT" are the same. Links are not resolved, so two routes to one folder through
// a link count as different. One isFolder test is enough, since equal texts name the same item.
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

// A link to a folder carries the folder attribute as well and passes here, whereas itemKind calls
// it a link.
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
        // In a do-while loop `continue` goes to the condition, so the search still moves on to the
        // next entry.
        if (name == "." || name == "..") continue;
        FolderItem item;
        item.name = name;
        const std::string path = joinPath(folder, name);
        // dwReserved0 holds the tag just when the reparse attribute is set, hence the order of the
        // tests. Links come before folders because a link to a folder has both attributes.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(found.dwReserved0)) {
            item.kind = ItemKind::link;
            item.linkText = linkText(path);
            item.targetKind = targetKind(path, item.linkLoops);
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            item.kind = ItemKind::folder;
        } else if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
            // A device gets no kind here and keeps the one FolderItem starts with.
            item.kind = ItemKind::file;
        }
        items.push_back(item);
    } while (FindNextFileW(search.get(), &found));
    return Status::success();
}

Status readFileInfo(const std::string& path, FileInfo& info, bool followLinks) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // GetFileAttributesExW would describe the link itself, so the target is opened and asked
    // instead. Its values go into the same structure, which lets both ways share the conversion
    // below.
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

// While the file is open others may read it but not write, rename or delete it; a file already
// open for writing is refused for the same reason.
Status InputFile::open(const std::string& path, bool followLinks) {
    if (!followLinks && itemKind(path) == ItemKind::link)
        return Status::failure(path, "cannot open: it is a symbolic link");
    const std::wstring name = wide(path);
    // The right to write attributes is needed for SetFileTime below. Where it is denied, as on
    // read-only media, the second attempt asks for reading alone and the access time is left to
    // Windows.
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
    // Stored before the kind is checked, so that the destructor closes the handle if the item is
    // refused.
    handle_ = file;
    // Names such as NUL open successfully as devices, so a good handle does not yet mean a regular
    // file.
    const ItemKind kind = kindOfHandle(file);
    if (kind != ItemKind::file)
        return Status::failure(path, "is " + describeKind(kind) + ", not a regular file");
    return Status::success();
}

// Opens the item at the name itself and then checks that same handle. A link is thus recognised as
// a link and refused, with no gap between check and open.
Status InputFile::open(const Folder& folder, const std::string& name) {
    const std::string path = folder.pathOf(name);
    // Shared with its writer, which may hold it open still.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Status::failure(path, "cannot open: " + lastError());
    handle_ = file;
    const ItemKind kind = kindOfHandle(file);
    if (kind != ItemKind::file) return Status::failure(path, "is " + describeKind(kind) + ", not a regular file");
    return Status::success();
}

// Returns the bytes read, 0 at the end of the file or -1 on failure. One call reads at most 1 GiB,
// so a caller wanting more must repeat it.
long long InputFile::read(void* buffer, size_t count) {
    DWORD got = 0;
    const DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    if (!ReadFile(handle_, buffer, piece, &got, nullptr)) return -1;
    return got;
}

// The handle is synchronous, so this also moves the position from which read() goes on. Do not mix
// the two expecting read() to stay where it was.
long long InputFile::readAt(uint64_t offset, void* buffer, size_t count) {
    OVERLAPPED at{};
    // The offset is split into 32-bit halves: 0x100000010 becomes 0x10 here and 1 in OffsetHigh.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    // With an explicit offset, reading at or past the end fails with ERROR_HANDLE_EOF instead of
    // succeeding with no bytes. It becomes 0 so that both read methods report the end alike.
    if (!ReadFile(handle_, buffer, piece, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

long long InputFile::size() {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle_, &length)) return -1;
    return length.QuadPart;
}

// Asks the open handle, so size and times belong to the file being read even if its path leads
// elsewhere by now. The failure carries no path.
Status InputFile::readInfo(FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(handle_, &about)) return Status::failure(lastError());
    info.size = (uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow;
    info.times.creation = toFileTime(about.ftCreationTime);
    info.times.lastAccess = toFileTime(about.ftLastAccessTime);
    info.times.lastWrite = toFileTime(about.ftLastWriteTime);
    return Status::success();
}

// Writes a temporary file beside the target and renames it over, so that a failed write leaves the
// old content in place. It must be in the same folder because renameOver does not move between
// volumes. The unnamed flag has no effect here.
Status writeFileAtomically(const std::string& path, const Bytes& bytes, bool) {
    // A short name, whatever the length of `path`'s.
    const std::string temporary = joinPath(parentFolder(path), ".quendra-pack-" + std::to_string(GetCurrentProcessId()));
    // Kept outside the block so that the reason survives the closing of the file. The file is
    // opened without any sharing, so it can be neither renamed nor removed until the block has
    // ended.
    std::string failure;
    {
        // CREATE_NEW fails if the name is taken, so an existing item is not overwritten. The name
        // depends on the process alone, so two calls at once for the same folder would collide.
        winapi::UniqueHandle file(CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return Status::failure(path, "cannot create a temporary file: " + lastError());
        // Flushed before the rename, so that the new name does not reach the disk ahead of the
        // content it stands for.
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

// The handle must go first: it does not share deletion, so removeFile could not open the file
// while it is held. A null `folder_` means create never succeeded and there is nothing to remove.
NewFile::~NewFile() {
    closeHandle();
    if (!kept_ && folder_) static_cast<void>(folder_->removeFile(name_));  // the file was never complete
}

// Clearing the handle lets close() and the destructor both call this without closing it twice.
void NewFile::closeHandle() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}

// The handle has write and delete access, so whoever opens the file meanwhile must share both, as
// InputFile::open with a folder does.
Status NewFile::create(const Folder& folder, const std::string& name) {
    // Nothing is followed: CREATE_NEW fails on a link there as on any item.
    HANDLE file = CreateFileW(wide(folder.pathOf(name)).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Status::failure(folder.pathOf(name), "cannot create: " + lastError());
    handle_ = file;
    // Set after success alone, so that the destructor does not remove an item someone else has
    // under this name. The folder is borrowed and must outlive this object.
    folder_ = &folder;
    name_ = name;
    return Status::success();
}

Status NewFile::write(const unsigned char* data, size_t size) {
    if (!writeAll(static_cast<HANDLE>(handle_), data, size))
        return Status::failure(folder_->pathOf(name_), "write failed: " + lastError());
    return Status::success();
}

// Flushes but keeps the file open, so more can be written afterwards.
Status NewFile::sync() {
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_)))
        return Status::failure(folder_->pathOf(name_), "cannot write through to the disk: " + lastError());
    return Status::success();
}

bool NewFile::identity(FileIdentity& identity) const { return identityOfHandle(static_cast<HANDLE>(handle_), identity); }

// Call this after the last write, since writing would change the last-write time again. If the
// times cannot be set, the handle stays open until the destructor closes it.
Status NewFile::close(const FileTimes& times) {
    const std::string path = folder_->pathOf(name_);
    const FILETIME creation = toWin32(times.creation), access = toWin32(times.lastAccess),
                   write = toWin32(times.lastWrite);
    if (!SetFileTime(static_cast<HANDLE>(handle_), &creation, &access, &write))
        return Status::failure(path, "cannot set times: " + lastError());
    return close();
}

// Closing does not mark the file as kept: unless `kept_` is set, the destructor still removes it.
Status NewFile::close() {
    const bool flushed = FlushFileBuffers(static_cast<HANDLE>(handle_)) != 0;
    // The text is taken before closeHandle, which could replace the error code.
    const std::string reason = flushed ? "" : lastError();
    closeHandle();
    if (!flushed) return Status::failure(folder_->pathOf(name_), "write failed: " + reason);
    return Status::success();
}

// MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a copy
// that could stop halfway.
Status renameOver(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return Status::success();
    return Status::failure(to, "cannot rename " + from + " over it: " + lastError());
}

Folder::~Folder() { close(); }

// Also gives up the lock, which must happen on the thread that took it, as a mutex belongs to a
// thread. Calling it again does nothing, since the handles are null by then.
void Folder::close() {
    if (lock_) {
        ReleaseMutex(lock_);
        CloseHandle(lock_);
    }
    if (handle_) CloseHandle(handle_);
    lock_ = handle_ = nullptr;
    path_.clear();
}

bool Folder::isOpen() const { return handle_ != nullptr; }

// Links on the way to `path` are followed. Deletion is not shared, so the folder cannot be renamed
// or removed while this handle is open, and paths built on it stay valid.
Status Folder::open(const std::string& path) {
    close();
    HANDLE folder = CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) return Status::failure(path, "cannot open the folder: " + lastError());
    handle_ = folder;
    if (kindOfHandle(folder) != ItemKind::folder) {
        close();
        return Status::failure(path, "is not a folder");
    }
    // The resolved path is kept because isItselfAt compares paths made from it with final paths; a
    // link left in it would make every item look as if it lay elsewhere.
    path_ = finalPath(folder);
    if (path_.empty()) path_ = path;
    return Status::success();
}

// With delete access, so that the folder can be removed through its handle.
Status Folder::openChild(const Folder& parent, const std::string& name) {
    close();
    const std::string path = parent.pathOf(name);
    HANDLE folder = CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return Status::failure(path, "cannot open the folder: " + lastError());
    handle_ = folder;
    // A link is opened as itself and so shows up here as a link, even if it points to a folder.
    if (kindOfHandle(folder) != ItemKind::folder) {
        close();
        return Status::failure(path, "is not a folder (a link, or a file)");
    }
    // Needs no finalPath: the parent's path is resolved by open, and the child has just proved not
    // to be a link.
    path_ = path;
    return Status::success();
}

// On success this object holds the new folder open and `name` says what it is called within
// `parent`.
Status Folder::makeUniqueChild(const Folder& parent, const std::string& prefix, std::string& name) {
    close();
    for (int attempt = 0;; ++attempt) {
        name = prefix + randomName(6);
        if (CreateDirectoryW(wide(parent.pathOf(name)).c_str(), nullptr)) break;
        // Another random name is tried just when the last was taken, with attempts 0 to 100 making
        // 101 at most. Other errors, such as a denied access, would repeat for any name.
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100)
            return Status::failure(parent.path(), "cannot create a folder: " + lastError());
    }
    Status status = openChild(parent, name);
    std::vector<std::string> names;
    // Between making and opening, the folder could have been exchanged for another. A new folder
    // is empty, so one with content, or one that cannot be listed, is refused.
    if (status && (!list(names) || !names.empty())) {
        close();
        return Status::failure(parent.pathOf(name), "was replaced by something else as it was made");
    }
    return status;
}

// A name whose item lies elsewhere (Wine's view of a Unix symbolic link) is a link.
ItemKind Folder::kindOf(const std::string& name) const {
    const std::string path = pathOf(name);
    const winapi::UniqueHandle item(openForAttributes(path, true));
    // itemKind opens by path again and falls back on the attributes, which tells a missing item
    // from one that cannot be opened.
    if (!item.valid()) return itemKind(path);
    const ItemKind kind = kindOfHandle(item.get());
    return kind != ItemKind::link && !isItselfAt(item.get(), path) ? ItemKind::link : kind;
}

// A link gives its own identity, not its target's. False means that the item is absent or could
// not be opened or read.
bool Folder::identityOf(const std::string& name, FileIdentity& identity) const {
    const winapi::UniqueHandle item(openForAttributes(pathOf(name), true));
    return item.valid() && identityOfHandle(item.get(), identity);
}

// Through a new handle of the held one (ReOpenFile): FindFirstFile would
// open the folder by its path without delete sharing, which the held
// handle's delete access refuses, and Wine lists a handle's folder as it was
// when first listed.
Status Folder::list(std::vector<std::string>& names) const {
    names.clear();
    const winapi::UniqueHandle listing(ReOpenFile(static_cast<HANDLE>(handle_), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                  FILE_FLAG_BACKUP_SEMANTICS));
    if (!listing.valid()) return Status::failure(path_, "cannot list the folder: " + lastError());
    std::vector<unsigned char> buffer(64 * 1024);
    // The restart class begins at the first entry and the plain one goes on from there. Without
    // the switch after the first batch, the loop would read that batch for ever.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(listing.get(), kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        kind = FileIdBothDirectoryInfo;
        // Entries vary in size and are chained by byte distances, with 0 at the last of a batch.
        // Names have no terminator and a length in bytes, so 6 bytes make 3 characters.
        for (size_t at = 0;;) {
            const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            const std::string name = narrow(std::wstring(item->FileName, item->FileNameLength / sizeof(wchar_t)));
            if (name != "." && name != "..") names.push_back(name);
            if (item->NextEntryOffset == 0) break;
            at += item->NextEntryOffset;
        }
    }
    // The end of the folder also arrives as a failed call, and its code alone tells it from a real
    // error. After a real error `names` may hold the entries read so far.
    if (GetLastError() == ERROR_NO_MORE_FILES) return Status::success();
    return Status::failure(path_, "cannot list the folder: " + lastError());
}

Status Folder::removeFile(const std::string& name) const {
    const std::string path = pathOf(name);
    const winapi::UniqueHandle item(CreateFileW(wide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                nullptr));
    if (!item.valid()) return Status::failure(path, "cannot remove: " + lastError());
    // Deleting through the handle would also remove an empty folder, so folders are refused here.
    // A link to a folder counts as a link and can be removed.
    if (kindOfHandle(item.get()) == ItemKind::folder) return Status::failure(path, "cannot remove: it is a folder");
    if (!isItselfAt(item.get(), path))
        return Status::failure(path, "cannot remove: it is a link that would take what it points to along");
    if (!deleteThroughHandle(item.get())) return Status::failure(path, "cannot remove: " + lastError());
    return Status::success();
}

// The handle is the folder itself: nothing can have been put in its place.
Status Folder::removeChild(const std::string& name, Folder& child) const {
    // Needs the delete access that openChild asks for and open does not. Windows refuses the
    // request while the folder still has anything in it.
    const bool removed = deleteThroughHandle(static_cast<HANDLE>(child.handle_));
    const std::string reason = removed ? "" : lastError();
    // Closing is what makes the folder disappear. `child` is closed after a failure too, so it
    // cannot be used again without opening it.
    child.close();
    if (!removed) return Status::failure(pathOf(name), "cannot remove the folder: " + reason);
    return Status::success();
}

// Files are written through as they are closed (NewFile::close), and NTFS
// journals its folders' entries itself.
Status Folder::syncAll() const { return Status::success(); }

// A mutex named after the folder's volume and file index: the same for every
// path to the folder, and released by Windows when its holder ends.
Status Folder::lock() {
    FileIdentity identity;
    if (!identityOfHandle(static_cast<HANDLE>(handle_), identity))
        return Status::failure(path_, "cannot lock the folder: " + lastError());
    char name[96];
    std::snprintf(name, sizeof name, "Local\\quendra-extract-%llx-%llx", static_cast<unsigned long long>(identity.volume),
                  static_cast<unsigned long long>(identity.index));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) return Status::failure(path_, "cannot lock the folder: " + lastError());
    // Waits without limit for another holder. WAIT_ABANDONED means the previous holder ended
    // without releasing the mutex; ownership passes to this thread all the same, so it counts as
    // locked.
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return Status::failure(path_, "cannot lock the folder: " + lastError());
    }
    // Held from here until close(), which must run on this same thread.
    lock_ = mutex;
    return Status::success();
}

// The item opened as itself (a link is not followed), then renamed through
// its handle to a name in `to`, whose path cannot change while it is held.
Status moveItem(const Folder& from, const std::string& fromName, const Folder& to, const std::string& toName) {
    const std::string source = from.pathOf(fromName), target = to.pathOf(toName);
    // This asks for delete access, which a NewFile still open does not share, so the file has to
    // be closed before it is moved.
    const winapi::UniqueHandle item(CreateFileW(wide(source).c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                nullptr));
    if (!item.valid()) return Status::failure(target, "cannot move " + source + " there: " + lastError());
    if (!isItselfAt(item.get(), source))
        return Status::failure(source, "is a link that Windows would move what it points to for; it stays");
    const std::wstring name = wide(target);
    // FILE_RENAME_INFO already has room for one character, which leaves space for the terminator:
    // a name of 10 characters adds 20 bytes. FileNameLength counts those 20 without the
    // terminator.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // An existing target is not replaced; the resulting error is reported below as something in
    // the way. With no root directory given, the name has to be a full path.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    rename->FileName[name.size()] = L'\0';
    if (SetFileInformationByHandle(item.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return Status::success();
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return Status::failure(target, "is in the way: something was made there meanwhile");
    return Status::failure(target, "cannot move " + source + " there: " + lastError());
}

Status makeFolder(const std::string& path) {
    // Creates first and asks afterwards, so a folder that already exists, or that another process
    // makes at the same moment, is a success. Parent folders are not created.
    if (CreateDirectoryW(wide(path).c_str(), nullptr) || isFolder(path)) return Status::success();
    return Status::failure(path, "cannot create folder: " + lastError());
}

// Meant for cleaning up: the result is dropped, so a missing file is no error and a failure goes
// unnoticed.
void removeFile(const std::string& path) { DeleteFileW(wide(path).c_str()); }

// RemoveDirectoryW refuses a folder that has content, so calling this on one in use loses nothing.
// The result is dropped here too.
void removeEmptyFolder(const std::string& path) { RemoveDirectoryW(wide(path).c_str()); }

Status writeStandardOutput(const unsigned char* data, size_t size) {
    // Text already buffered has to leave in the old mode before the switch. Binary mode keeps each
    // 0x0A byte from becoming 0x0D 0x0A, and it stays on for later output.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    // fwrite may merely fill the buffer, so the flush is needed to learn of a full disk or a
    // closed pipe.
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0)
        return Status::failure("standard output: write failed");
    return Status::success();
}

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Measures the visible window, not the wider buffer behind it. Both edges are inclusive, so 0
    // to 119 makes 120 columns; 0 is returned when standard error is no console.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// A console, not the NUL device, which _isatty also takes for a terminal.
bool standardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Fails whatever is asked and leaves the int untouched. `arguments` must not be empty, since the
// message names its first entry.
Status runProgram(const std::vector<std::string>& arguments, int&) {
    return Status::failure(arguments[0] + ": smoke runs on Linux, with Wine");
}

std::string executablePath() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    // A path too long for the buffer is cut off and the buffer's size returned, so that value is
    // treated as a failure instead of giving a shortened path.
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return "";
    return narrow(std::wstring(buffer, length));
}

}  // namespace host
