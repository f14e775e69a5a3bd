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

// A file made where nothing is, written piece by piece; it is removed
// when this object goes, unless kept.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Fails when anything is at `path` already.
    Status create(const std::string& path);
    Status write(const unsigned char* data, size_t size);
    // Gives the file `times` (the creation time only where the host can set
    // it) and closes it.
    Status close(const FileTimes& times);
    // The file stays when this object goes.
    void keep() { kept_ = true; }

private:
    void closeHandle();

    std::string path_;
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

// Renames `from` to `to`, where nothing may be: fails when anything is at
// `to`, which stays as it was. A symbolic link at `from` moves itself.
Status moveWithoutReplacing(const std::string& from, const std::string& to);

// Makes a new folder in `parent` named `prefix` and a few characters that
// make it unique; `made` is its path.
Status makeUniqueFolder(const std::string& parent, const std::string& prefix, std::string& made);

Status makeFolder(const std::string& path);  // an existing folder is fine
// Makes the folder and its missing parents, as mkdir -p does, and appends
// each folder it made to `made`, outermost first. A part of the path that is
// there but no folder fails, naming it.
Status makeFolders(const std::string& path, std::vector<std::string>& made);
void removeFile(const std::string& path);
void removeEmptyFolder(const std::string& path);  // a folder that holds anything stays

// Writes `bytes` to standard output, in binary mode.
Status writeStandardOutput(const Bytes& bytes);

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
