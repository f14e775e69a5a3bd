// The host file operations that are the same on every host.
#include "HostFiles.h"

#include <random>

namespace host {

namespace {
#ifdef _WIN32
constexpr const char* separators = "\\/";
#else
constexpr const char* separators = "/";
#endif
}  // namespace

// The words are made to follow "is " in a message. The return after the switch is reached only by
// a value outside the enum.
std::string describeKind(ItemKind kind) {
    switch (kind) {
    case ItemKind::file: return "a regular file";
    case ItemKind::folder: return "a folder";
    case ItemKind::link: return "a symbolic link";
    case ItemKind::device: return "a device node";
    case ItemKind::fifo: return "a FIFO";
    case ItemKind::socket: return "a socket";
    case ItemKind::other: return "not a regular file";
    case ItemKind::missing: return "nothing";
    }
    return "";
}

// "a/b" gives "a", "/etc" gives "/", and "a" gives "". The root keeps its slash, since an empty
// result stands for a bare name.
std::string parentFolder(const std::string& path) {
    const size_t slash = path.find_last_of(separators);
    if (slash == std::string::npos) return "";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of(separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomName(size_t length) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    // The array size counts the closing null, so 63 - 2 = 61 is the index of the last character,
    // '9'.
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string name;
    for (size_t i = 0; i < length; ++i) name += letters[pick(source)];
    return name;
}

uint64_t randomNumber() {
    std::random_device source;
    // Each draw gives 32 bits; one fills the upper half and the other the lower.
    return (uint64_t{source()} << 32) ^ source();
}

Status writeStandardOutput(const Bytes& bytes) { return writeStandardOutput(bytes.data(), bytes.size()); }

std::string executableFolder() {
    const std::string path = executablePath();
    return path.empty() ? "" : parentFolder(path);
}

// Works from `path` up to the first folder that exists, then makes the missing ones on the way
// back. After a failure `made` still lists what was made before it, so the caller can undo that.
Status makeFolders(const std::string& path, std::vector<std::string>& made) {
    if (isFolder(path)) return Status::success();
    if (pathExists(path)) return Status::failure(path, "is " + describeKind(itemKind(path)) + ", not a folder");
    const std::string parent = parentFolder(path);
    // The root is its own parent, which would otherwise recurse without end.
    if (!parent.empty() && parent != path) {
        Status status = makeFolders(parent, made);
        if (!status) return status;
    }
    Status status = makeFolder(path);
    if (status) made.push_back(path);
    return status;
}

// Reads until the end instead of trusting a size, so a file that grows meanwhile is read on. If a
// read fails, `bytes` holds the part read so far.
Status readWholeFile(const std::string& path, Bytes& bytes) {
    InputFile file;
    Status status = file.open(path);
    if (!status) return status;
    bytes.clear();
    unsigned char buffer[1 << 16];
    for (;;) {
        const long long got = file.read(buffer, sizeof buffer);
        if (got < 0) return Status::failure(path, "read failed: " + lastErrorText());
        if (got == 0) return Status::success();
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

Status FileSource::open(const std::string& path) {
    Status status = file_.open(path);
    if (!status) return status;
    const long long length = file_.size();
    if (length < 0) return Status::failure(path, "cannot tell its size: " + lastErrorText());
    size_ = static_cast<uint64_t>(length);
    return Status::success();
}

// A read may give fewer bytes than asked, so it repeats until `length` is filled. A file that got
// shorter after it was opened ends in false, with part of `into` possibly written.
bool FileSource::readAt(uint64_t offset, void* into, size_t length) const {
    if (!contains(offset, length)) return false;
    unsigned char* out = static_cast<unsigned char*>(into);
    while (length > 0) {
        const long long got = file_.readAt(offset, out, length);
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace host
