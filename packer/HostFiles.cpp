// The host file operations that are the same on every host.
#include "HostFiles.h"

namespace host {

namespace {
#ifdef _WIN32
// Windows accepts both characters in paths, so either one ends a folder part.
constexpr const char* separators = "\\/";
#else
constexpr const char* separators = "/";
#endif
}  // namespace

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

std::string parentFolder(const std::string& path) {
    const size_t slash = path.find_last_of(separators);
    if (slash == std::string::npos) return "";
    // The root keeps its slash, since an empty result means a bare name: "/a" gives "/", "a/b"
    // gives "a".
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// A path that ends in a separator has an empty name.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of(separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// If opening fails, bytes keeps its old content; if a later read fails, it holds the part read so
// far. Callers should use it only on success.
Status readWholeFile(const std::string& path, Bytes& bytes) {
    InputFile file;
    Status status = file.open(path);
    if (!status) return status;
    bytes.clear();
    unsigned char buffer[1 << 16];
    for (;;) {
        const long long got = file.read(buffer, sizeof buffer);
        // A negative count has to be caught before the insert, which would otherwise get a
        // reversed range.
        if (got < 0) return Status::failure(path + ": read failed: " + lastErrorText());
        if (got == 0) return Status::success();
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

}  // namespace host
