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

enum class ItemKind { file, folder, other };

struct FolderItem {
    std::string name;
    ItemKind kind = ItemKind::other;
};

// The text of the last failed host call (errno or GetLastError).
std::string lastErrorText();

std::string joinPath(const std::string& folder, const std::string& name);
bool isFolder(const std::string& path);
bool pathExists(const std::string& path);  // a file, folder or anything else
// The folder part of `path` ("" for a bare name) and the name after it.
std::string parentFolder(const std::string& path);
std::string baseName(const std::string& path);
// True when both paths name the same existing folder.
bool sameFolder(const std::string& a, const std::string& b);

// Every item of `folder` except "." and "..", in no particular order.
Status listFolder(const std::string& folder, std::vector<FolderItem>& items);

// Size and times. Where the host keeps no creation time, the last-write
// time stands in for it.
Status readFileInfo(const std::string& path, FileInfo& info);

// A file opened for reading that, where the host allows it, does not move
// its last-access time, so that packing a folder twice gives the same bytes.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    Status open(const std::string& path);
    // Reads up to `count` bytes; returns how many, 0 at the end; -1 on error.
    long long read(void* buffer, size_t count);

private:
    void* handle_ = nullptr;
    int descriptor_ = -1;
};

Status readWholeFile(const std::string& path, Bytes& bytes);

// Writes to a temporary file beside `path`, then renames it over `path`;
// nothing is left behind on failure.
Status writeFileAtomically(const std::string& path, const Bytes& bytes, bool executable);

// Creates (or replaces) `path` with `size` bytes and gives it `times`.
// The creation time is applied only where the host can set it.
Status writeFileWithTimes(const std::string& path, const unsigned char* data, size_t size,
                          const FileTimes& times);

Status makeFolder(const std::string& path);  // an existing folder is fine
void removeFile(const std::string& path);

// Writes `bytes` to standard output, in binary mode.
Status writeStandardOutput(const Bytes& bytes);

// Runs a program (found on PATH) with `arguments` and waits for it; returns
// its exit status, or fails when it cannot be started.
Status runProgram(const std::vector<std::string>& arguments, int& exitStatus);

bool standardErrorIsTerminal();
// Columns of the terminal on standard error; 0 when unknown.
int terminalColumns();
// The folder that holds the running executable, or "" when unknown.
std::string executableFolder();
// The running executable's path, or "" when unknown.
std::string executablePath();

}  // namespace host
