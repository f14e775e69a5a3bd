// The host's file system, as the packer needs it. Paths and names are UTF-8
// on every host; the Windows implementation converts them to UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "Status.h"
#include "FileTime.h"

namespace host {

class Folder;

struct FileTimes {
    FileTime creation{};
    FileTime lastAccess{};
    FileTime lastWrite{};
};

struct FileInfo {
    uint64_t size = 0;
    FileTimes times;
};

// What a path names, the item itself (a symbolic link is a link, not what it
// points to); missing when nothing is there.
enum class ItemKind { file, folder, link, device, fifo, socket, other, missing };

// "a regular file", "a folder", "a symbolic link", "a device node", ...
std::string describeKind(ItemKind kind);

struct FolderItem {
    std::string name;
    ItemKind kind = ItemKind::other;
    // For a link: what it holds, and the kind of the item it finally points
    // to (missing also when the chain of links goes round in a loop).
    std::string linkText;
    ItemKind targetKind = ItemKind::missing;
    bool linkLoops = false;
};

// The text of the last failed host call (errno or GetLastError).
std::string lastErrorText();

std::string joinPath(const std::string& folder, const std::string& name);
bool isFolder(const std::string& path);
bool pathExists(const std::string& path);  // a file, folder or anything else
ItemKind itemKind(const std::string& path);

// Follows the chain of symbolic links that starts at `path` to the item it
// ends at, which may be missing: `resolved` names it (`path` itself when it
// is no link), `linkText` holds the last link's text ("" for no link).
// Fails on a loop or a link that cannot be read.
Status resolveLinks(const std::string& path, std::string& resolved, std::string& linkText);
// The folder part of `path` ("" for a bare name) and the name after it.
std::string parentFolder(const std::string& path);
std::string baseName(const std::string& path);
// True when both paths name the same existing folder.
bool sameFolder(const std::string& a, const std::string& b);

// Every item of `folder` except "." and "..", in no particular order.
Status listFolder(const std::string& folder, std::vector<FolderItem>& items);

// Size and times, of what a link points to with `followLinks`. Where the
// host keeps no creation time, the last-write time stands in for it.
Status readFileInfo(const std::string& path, FileInfo& info, bool followLinks = true);

// A file opened for reading that, where the host allows it, does not move
// its last-access time, so that packing a folder twice gives the same bytes.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Without `followLinks`, a symbolic link at `path` is refused.
    Status open(const std::string& path, bool followLinks = true);
    // The file `name` of a held folder; a link there is refused.
    Status open(const Folder& folder, const std::string& name);
    // Reads up to `count` bytes; returns how many, 0 at the end; -1 on error.
    long long read(void* buffer, size_t count);
    // Reads up to `count` bytes at `offset`, the same way.
    long long readAt(uint64_t offset, void* buffer, size_t count);
    // The file's size; -1 when it cannot be told.
    long long size();
    // The open file's size and times, as readFileInfo gives them.
    Status readInfo(FileInfo& info);

private:
    void* handle_ = nullptr;
    int descriptor_ = -1;
};

// A file read by offset, piece by piece; its size is taken when it opens.
class FileSource : public ByteSource {
public:
    Status open(const std::string& path);
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, void* into, size_t length) const override;

private:
    mutable InputFile file_;
    uint64_t size_ = 0;
};

Status readWholeFile(const std::string& path, Bytes& bytes);

// Which file an item is, whatever its name: two names of one file give the
// same identity, and a file swapped in for another gives another.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t size = 0;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index && a.size == b.size;
}
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }

// A folder held open. What is done through it acts on the folder it opened,
// whatever happens to that folder's path meanwhile, and on a name directly in
// it, never through a symbolic link (or junction) at that name. On POSIX it
// is a descriptor (the *at calls); on Windows a handle held without delete
// sharing, so that the folder can be neither renamed nor removed while it is
// held, and each item is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and
// renamed or deleted through its handle.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder at `path`, links on the way followed: the folder the user named.
    Status open(const std::string& path);
    // The folder `name` in `parent`; refused when it is a link, no folder, or
    // (on POSIX) another user's.
    Status openChild(const Folder& parent, const std::string& name);
    // Makes a new folder in `parent` named `prefix` and six random characters,
    // that only this user may enter (on POSIX), and opens it; `name` is its name.
    Status makeUniqueChild(const Folder& parent, const std::string& prefix, std::string& name);
    bool isOpen() const;
    void close();
    // For messages: the path it was opened by (on Windows, where it really is).
    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const { return joinPath(path_, name); }

    // What is at `name`; on Windows an item whose handle's final path lies
    // elsewhere (Wine's view of a Unix symbolic link) is a link.
    ItemKind kindOf(const std::string& name) const;
    // False when nothing is at `name`; a link's own identity, not its target's.
    bool identityOf(const std::string& name, FileIdentity& identity) const;
    // Every name in the folder but "." and "..".
    Status list(std::vector<std::string>& names) const;
    // Removes the file or link `name`; never a folder.
    Status removeFile(const std::string& name) const;
    // Removes `child`, which must be empty, and closes it; on POSIX only while
    // `name` in this folder is still that folder.
    Status removeChild(const std::string& name, Folder& child) const;
    // Writes through to the disk what this folder lists and, on POSIX, every
    // file written on its file system (syncfs).
    Status syncAll() const;
    // Waits until no other process holds the folder's lock, and holds it until
    // the folder is closed or the process ends, killed or not.
    Status lock();

private:
    friend class InputFile;
    friend class NewFile;
    friend Status moveItem(const Folder&, const std::string&, const Folder&, const std::string&);

    std::string path_;
    int descriptor_ = -1;
    void* handle_ = nullptr;
    void* lock_ = nullptr;  // Windows: the folder's named mutex
};

// Moves `fromName` of `from` to `toName` of `to`, where nothing may be: fails
// when anything is at `toName`, which stays as it was. A link at `fromName`
// moves itself; nothing is followed.
Status moveItem(const Folder& from, const std::string& fromName, const Folder& to, const std::string& toName);

// A file made in a held folder where nothing is, written piece by piece; it
// is removed when this object goes, unless kept. The folder must outlive it.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Fails when anything is at `name` already.
    Status create(const Folder& folder, const std::string& name);
    Status write(const unsigned char* data, size_t size);
    // Writes through to the disk what was written so far.
    Status sync();
    // Which file it is, while it is open.
    bool identity(FileIdentity& identity) const;
    // Gives the file `times` (the creation time only where the host can set
    // it) and closes it; on Windows its bytes are first written through.
    Status close(const FileTimes& times);
    // Closes it with the times the system gave it.
    Status close();
    // The file stays when this object goes.
    void keep() { kept_ = true; }

private:
    void closeHandle();

    const Folder* folder_ = nullptr;
    std::string name_;
    void* handle_ = nullptr;
    int descriptor_ = -1;
    bool kept_ = false;
};

// Writes to a temporary file beside `path`, flushed to the disk, then
// renames it over `path`; nothing is left behind on failure. The caller
// names the file itself: a symbolic link at `path` is replaced.
Status writeFileAtomically(const std::string& path, const Bytes& bytes, bool executable);

// Renames `from` over `to`; a symbolic link at `to` is replaced itself, not
// what it points to.
Status renameOver(const std::string& from, const std::string& to);

Status makeFolder(const std::string& path);  // an existing folder is fine
// Makes the folder and its missing parents, as mkdir -p does, and appends
// each folder it made to `made`, outermost first. A part of the path that is
// there but no folder fails, naming it.
Status makeFolders(const std::string& path, std::vector<std::string>& made);
void removeFile(const std::string& path);
void removeEmptyFolder(const std::string& path);  // a folder that holds anything stays

// Writes `bytes` to standard output, in binary mode.
Status writeStandardOutput(const Bytes& bytes);
Status writeStandardOutput(const unsigned char* data, size_t size);

// Random letters and digits, for names no one can guess.
std::string randomName(size_t length);
// A random 64-bit number.
uint64_t randomNumber();

// Runs a program (found on PATH) with `arguments` and waits for it; returns
// its exit status, or fails when it cannot be started.
Status runProgram(const std::vector<std::string>& arguments, int& exitStatus);

bool standardErrorIsTerminal();
bool standardOutputIsTerminal();
// Columns of the terminal on standard error; 0 when unknown.
int terminalColumns();
// The folder that holds the running executable, or "" when unknown.
std::string executableFolder();
// The running executable's path, or "" when unknown.
std::string executablePath();

}  // namespace host
