/*
 * Implements the platform's kernel and user interface services on Linux with stdio, POSIX calls
 * and the C++ library. A FileHandle is a FILE* in disguise, made by one of the two open methods
 * and ended by closeFile; the methods between them expect it to be non-null. installNativeServices
 * registers the service objects and has to run before code that reaches the platform through them.
 */
#include "NativePlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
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

// The count wraps to 0 after 2^32 ms, about 49.7 days; an unsigned 32-bit difference of two counts
// stays right across one wrap.
uint32_t NativeKernel::tickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

WaitResult NativeKernel::waitForEvent(EventHandle event, uint32_t timeoutMs) {
    if (!event) return WaitResult::failed;
    auto* nativeEvent = static_cast<NativeEvent*>(event);
    if (nativeEvent->signaled) return WaitResult::signaled;
    // Sleeps for the whole timeout: a signal that arrives meanwhile is noticed only when the sleep
    // ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return nativeEvent->signaled ? WaitResult::signaled : WaitResult::timeout;
}

ResourceBytes NativeKernel::loadPayload(InstanceHandle) {
    ResourceBytes bytes;
    if (!hasPayload) return bytes;
    bytes.loaded = true;
    // Hands out the payload's own storage, not a copy, so the payload must stay unchanged while
    // the result is in use.
    bytes.data = payload.data();
    bytes.size = static_cast<uint32_t>(payload.size());
    return bytes;
}

FileHandle NativeKernel::createFileForWriting(const char* path) { return std::fopen(path, "wb"); }

FileHandle NativeKernel::openFileForReading(const char* path) { return std::fopen(path, "rb"); }

void NativeKernel::seekToStart(FileHandle file) { std::fseek(asFile(file), 0, SEEK_SET); }

uint32_t NativeKernel::writeFile(FileHandle file, const void* bytes, uint32_t count) {
    const size_t written = std::fwrite(bytes, 1, count, asFile(file));
    // Flushing on each call makes a full disk show up in this call's result, as 0, and lets
    // fileSize see the bytes, since fstat knows nothing of stdio's buffer.
    if (std::fflush(asFile(file)) != 0) return 0;
    return static_cast<uint32_t>(written);
}

void NativeKernel::readFile(FileHandle file, void* bytes, uint32_t count) {
    const size_t got = std::fread(bytes, 1, count, asFile(file));
    (void)got;
}

uint32_t NativeKernel::fileSize(FileHandle file) {
    struct stat info {};
    if (fstat(fileno(asFile(file)), &info) != 0) return 0;
    return static_cast<uint32_t>(info.st_size);
}

void NativeKernel::setFileTimes(FileHandle file, const FileTime&, const FileTime& lastAccess,
                                const FileTime& lastWrite) {
    // Buffered data written after futimens would move the last-write time again, so it goes out
    // first. The creation time is unused because futimens takes just these two, access before
    // modification.
    std::fflush(asFile(file));
    const timespec times[2] = {timespecFromFileTime(lastAccess), timespecFromFileTime(lastWrite)};
    futimens(fileno(asFile(file)), times);
}

void NativeKernel::closeFile(FileHandle file) { std::fclose(asFile(file)); }

void NativeKernel::deleteFile(const char* path) { std::remove(path); }

FoundPath NativeKernel::findPath(const char* path) {
    FoundPath result;
    struct stat info {};
    // lstat describes a symbolic link itself, so a link to a folder, or a dangling one, is
    // reported as a file.
    if (lstat(path, &info) != 0) return result;
    if (S_ISDIR(info.st_mode)) {
        result.kind = PathKind::folder;
        return result;
    }
    result.kind = PathKind::file;
    // Read-only stands for the attributes with which Windows refuses to replace a file.
    result.writeProtected = S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
    const char* slash = std::strrchr(path, '/');
    std::snprintf(result.name, sizeof result.name, "%s", slash ? slash + 1 : path);
    return result;
}

bool NativeKernel::moveFile(const char* from, const char* to) {
    // RENAME_NOREPLACE makes the call fail when the target exists, where a plain rename would
    // replace it; check and move are one atomic step.
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

void NativeKernel::visitFiles(const char* folder, FileNameVisitor& visitor) {
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        struct stat info {};
        // Links are not followed, so a link to a folder is visited too, while "." and ".." drop
        // out as folders. The name belongs to readdir and may be overwritten by its next call, so
        // a visitor has to copy what it keeps.
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
            visitor.visit(entry->d_name);
    }
    closedir(dir);
}

// calloc may return null for size 0, which would look like a failed allocation, so one byte is
// requested instead.
void* NativeKernel::allocateZeroed(uint32_t size) { return std::calloc(size ? size : 1, 1); }

void NativeKernel::freeBlock(void* block) { std::free(block); }

int NativeUserInterface::loadString(InstanceHandle, int id, char* buffer, int bufferSize) {
    const char* text = catalogueText(id);
    if (!text || bufferSize <= 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s", text);
    // Measured after the copy, so a cut text returns its cut length: "Installation" in a buffer of
    // 8 gives "Install" and 7.
    return static_cast<int>(std::strlen(buffer));
}

void NativeUserInterface::messageBox(WindowHandle, const char* text, const char* caption,
                                     unsigned) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

void installNativeServices() {
    static NativeKernel kernelService;
    static NativeUserInterface userInterfaceService;
    static NativeShell shellService;
    installKernel(&kernelService);
    installUserInterface(&userInterfaceService);
    installShell(&shellService);
}

}  // namespace platform
