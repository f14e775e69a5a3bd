/*
 * Carries out the kernel, user-interface and shell services with POSIX calls and stdio; a
 * FileHandle here is a FILE pointer in disguise. Calls that take a path convert it with onDisk
 * before the disk sees it. Calls on an open file that sync, cut or stamp it go to the descriptor
 * beneath the stream, so they empty stdio's buffer first.
 */
#include "NativePlatform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "FileTime.h"
#include "MessageCatalogue.h"

namespace platform {

namespace {

FILE* asFile(FileHandle file) { return static_cast<FILE*>(file); }

}  // namespace

uint32_t NativeKernel::tickCount() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; an unsigned
    // difference stays right across the wrap, as 5 - 0xFFFFFFFB gives 10.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

WaitResult NativeKernel::waitForEvent(EventHandle event, uint32_t timeoutMs) {
    if (!event) return WaitResult::failed;
    auto* nativeEvent = static_cast<NativeEvent*>(event);
    if (nativeEvent->signaled) return WaitResult::signaled;
    // The flag is read only before and after the sleep, so an event set meanwhile is reported once
    // the full timeout has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return nativeEvent->signaled ? WaitResult::signaled : WaitResult::timeout;
}

ResourceBytes NativeKernel::loadPayload(InstanceHandle) {
    ResourceBytes bytes;
    if (!hasPayload) return bytes;
    bytes.loaded = true;
    // Points into the vector without copying: changing `payload` may leave the pointer dangling.
    bytes.data = payload.data();
    bytes.size = static_cast<uint32_t>(payload.size());
    return bytes;
}

namespace {

// Writes one, two or four bytes. The three-byte range, 0x800 to 0xFFFF, has no branch: onDisk
// passes only byte values and values from 0xF0000 up. 0xE9 becomes C3 A9.
void appendUtf8(std::string& text, uint32_t codePoint) {
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | codePoint >> 6);
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | codePoint >> 18);
        text += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

// A byte is the ISO 8859-1 character of its value; a double-byte code
// page's pair, one character of a private-use plane of its own.
std::string NativeKernel::onDisk(const char* path, Names names) const {
    if (coding.kind == NameCoding::utf8 || names == Names::utf8) return path;
    std::string converted;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(path); *c; ++c) {
        // The test for NUL keeps a lead byte that ends the path from pairing with the terminator,
        // which the extra step would then skip, running the loop past the end. A pair 81 40
        // becomes 0xF8140, written F3 B8 85 80.
        if (c[1] != 0 && coding.isPair(c[0], c[1])) {
            appendUtf8(converted, 0xF0000u | c[0] << 8 | c[1]);
            ++c;
        } else {
            appendUtf8(converted, *c);
        }
    }
    return converted;
}

FileHandle NativeKernel::createFileForWriting(const char* path) {
    // O_EXCL makes an existing name a failure, so no file is ever emptied here.
    const int fd = open(onDisk(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

FileHandle NativeKernel::openFileForReading(const char* path) { return std::fopen(onDisk(path).c_str(), "rb"); }

JournalOpening NativeKernel::openJournal(const char* ansiPath, FileHandle& file) {
    const std::string path = onDisk(ansiPath);
    for (;;) {
        bool made = true;
        // Creating exclusively first tells a journal made here from one found. The second open
        // leaves out O_CREAT, so a file that vanishes in between sends the loop round again
        // instead of being made and reported as found.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;  // deleted in between
        }
        if (fd < 0) return JournalOpening::failed;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Taken before close, which may overwrite errno.
            const bool busy = errno == EWOULDBLOCK;
            close(fd);
            return busy ? JournalOpening::busy : JournalOpening::failed;
        }
        // Its holder may have deleted it between the open and the lock:
        // then the lock is on a file that no longer has the name.
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            // This mode does not truncate, so a found journal keeps its contents. The stream now
            // owns the descriptor, and closing it also drops the lock.
            file = fdopen(fd, "r+b");
            if (file) return made ? JournalOpening::made : JournalOpening::found;
            close(fd);
            return JournalOpening::failed;
        }
        close(fd);
    }
}

void NativeKernel::seekToStart(FileHandle file) { std::fseek(asFile(file), 0, SEEK_SET); }

uint32_t NativeKernel::writeFile(FileHandle file, const void* bytes, uint32_t count) {
    const size_t written = std::fwrite(bytes, 1, count, asFile(file));
    // Flushing at once brings a full disk to light in this call; a failed flush counts as nothing
    // written, whatever fwrite accepted.
    if (std::fflush(asFile(file)) != 0) return 0;
    return static_cast<uint32_t>(written);
}

bool NativeKernel::readFile(FileHandle file, void* bytes, uint32_t count) {
    return std::fread(bytes, 1, count, asFile(file)) == count;
}

bool NativeKernel::fileSize(FileHandle file, uint32_t& size) {
    struct stat info {};
    // Sees only what has left stdio's buffer, which writeFile empties on each call. On failure
    // `size` is left as it was.
    if (fstat(fileno(asFile(file)), &info) != 0 || info.st_size > 0xFFFFFFFF) return false;
    size = static_cast<uint32_t>(info.st_size);
    return true;
}

bool NativeKernel::flushFile(FileHandle file) {
    return std::fflush(asFile(file)) == 0 && fsync(fileno(asFile(file))) == 0;
}

bool NativeKernel::endFileHere(FileHandle file) {
    // The stream's own position counts, not the descriptor's, which may have read ahead: after 12
    // bytes read of 100, the file is cut to 12.
    const off_t end = ftello(asFile(file));
    return end >= 0 && std::fflush(asFile(file)) == 0 && ftruncate(fileno(asFile(file)), end) == 0;
}

void NativeKernel::setFileTimes(FileHandle file, const FileTime&, const FileTime& lastAccess,
                                const FileTime& lastWrite) {
    // Bytes written out after the stamping would move the modification time again. The creation
    // time is ignored, as futimens cannot set one.
    std::fflush(asFile(file));
    const timespec times[2] = {timespecFromFileTime(lastAccess), timespecFromFileTime(lastWrite)};
    futimens(fileno(asFile(file)), times);
}

void NativeKernel::closeFile(FileHandle file) { std::fclose(asFile(file)); }

bool NativeKernel::deleteFile(const char* path, Names names) { return unlink(onDisk(path, names).c_str()) == 0; }

FoundPath NativeKernel::findPath(const char* path, Names names) {
    FoundPath result;
    struct stat info {};
    if (lstat(onDisk(path, names).c_str(), &info) != 0) return result;
    if (S_ISDIR(info.st_mode)) {
        result.kind = PathKind::folder;
        return result;
    }
    result.kind = PathKind::file;
    result.link = S_ISLNK(info.st_mode);
    // Read-only stands for the attributes with which Windows keeps a file from change.
    result.writeProtected = S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
    const char* slash = std::strrchr(path, '/');
    // Copied from the path asked for, not read from the disk: "a/b.txt" gives "b.txt". Folders
    // have returned before this and get no name.
    if (names == Names::active) std::snprintf(result.name, sizeof result.name, "%s", slash ? slash + 1 : path);
    return result;
}

bool NativeKernel::moveFile(const char* from, const char* to, Names names) {
    // A plain rename would replace an existing target; with this flag the move fails instead, with
    // no gap between check and move.
    return renameat2(AT_FDCWD, onDisk(from, names).c_str(), AT_FDCWD, onDisk(to, names).c_str(), RENAME_NOREPLACE) == 0;
}

bool NativeKernel::toUtf8(const char* name, char* utf8, int size) {
    const std::string converted = onDisk(name);
    // The terminator needs a byte too: a 10-byte name takes a size of 11.
    if (size <= 0 || converted.size() >= static_cast<size_t>(size)) return false;
    std::memcpy(utf8, converted.c_str(), converted.size() + 1);
    return true;
}

// calloc may return null for zero bytes, which would look like a lack of memory.
void* NativeKernel::allocateZeroed(uint32_t size) { return std::calloc(size ? size : 1, 1); }

void NativeKernel::freeBlock(void* block) { std::free(block); }

int NativeUserInterface::loadString(InstanceHandle, int id, char* buffer, int bufferSize) {
    const char* text = catalogueText(id);
    if (!text || bufferSize <= 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s", text);
    // Measures what fitted; snprintf's own result would be the length before truncation.
    return static_cast<int>(std::strlen(buffer));
}

void NativeUserInterface::messageBox(WindowHandle, const char* text, const char* caption,
                                     unsigned) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

void installNativeServices() {
    // Static, because the installed pointers must outlive this call.
    static NativeKernel kernelService;
    static NativeUserInterface userInterfaceService;
    static NativeShell shellService;
    installKernel(&kernelService);
    installUserInterface(&userInterfaceService);
    installShell(&shellService);
}

}  // namespace platform
