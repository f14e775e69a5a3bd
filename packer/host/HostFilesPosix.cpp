/*
 * Carries out the host operations with Linux system calls. Functions that take a path look it up
 * anew at each call, while Folder, InputFile and NewFile hold a descriptor, so later steps act on
 * what was opened even if its path changes. A Folder is opened first; files are then made, read,
 * moved and removed by names relative to its descriptor. Failure texts come from errno, which has
 * to be read before another call changes it. For child programs, runProgram and ForwardedSignals
 * share the global runningChild with a signal handler.
 */
#include "HostFiles.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "FileTime.h"

namespace host {
namespace {

std::string describeErrno() { return std::strerror(errno); }

// Owns a descriptor and closes it on each way out of a scope, unless release hands it on. A
// negative value stands for a failed open and is left alone.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// One write may take only part of the data, so it goes on from where the last one stopped. A write
// that takes nothing counts as a failure, as repeating it could loop forever. With size 0 it
// succeeds without a call.
bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

ItemKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return ItemKind::file;
    if (S_ISDIR(mode)) return ItemKind::folder;
    if (S_ISLNK(mode)) return ItemKind::link;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return ItemKind::device;
    if (S_ISFIFO(mode)) return ItemKind::fifo;
    if (S_ISSOCK(mode)) return ItemKind::socket;
    return ItemKind::other;
}

// The size is part of the identity, so a file that grew between two calls compares as different
// even though device and inode are the same.
FileIdentity identityOfStat(const struct stat& about) {
    FileIdentity identity;
    identity.volume = static_cast<uint64_t>(about.st_dev);
    identity.index = static_cast<uint64_t>(about.st_ino);
    identity.size = static_cast<uint64_t>(about.st_size);
    return identity;
}

constexpr int mostLinksFollowed = 40;  // as the kernel's own path lookup

// The call readlink neither ends the text with a null nor says that it was cut. A result that
// fills the buffer may be cut, so the buffer doubles and the link is read again: a text of 300
// bytes fills 256, then fits in 512.
Status readLink(const std::string& path, std::string& text) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return Status::failure(path, "cannot read the symbolic link: " + describeErrno());
        if (static_cast<size_t>(length) < buffer.size()) {
            text.assign(buffer.data(), static_cast<size_t>(length));
            return Status::success();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A new file beside `path` for writing (mode 0600), or -1. Its name is
// short, whatever the length of `path`'s.
int createTemporaryBeside(const std::string& path, std::string& temporary) {
    // The same folder means the same file system, which a later rename over `path` needs. The six
    // X are replaced in `temporary` itself, so the caller gets the real name.
    temporary = joinPath(parentFolder(path), ".quendra-pack-XXXXXX");
    return mkostemp(&temporary[0], O_CLOEXEC);
}


}  // namespace

std::string lastErrorText() { return describeErrno(); }

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Follows links, so a link to a folder counts as one; pathExists and itemKind look at the link
// itself, and a link to nothing still exists for them.
bool isFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

ItemKind itemKind(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return ItemKind::missing;
    return kindOfMode(status.st_mode);
}

// Follows one link per round until the item is no link. An item that is missing ends the loop too,
// and with success. After 40 links followed, a further one is taken for a loop.
Status resolveLinks(const std::string& path, std::string& resolved, std::string& linkText) {
    resolved = path;
    linkText.clear();
    for (int followed = 0; itemKind(resolved) == ItemKind::link; ++followed) {
        if (followed == mostLinksFollowed) return Status::failure(path, "too many levels of symbolic links");
        Status status = readLink(resolved, linkText);
        if (!status) return status;
        // A relative link text counts from the folder that holds the link, not from the working
        // folder: "a/b/link" holding "../c" goes on at "a/b/../c".
        resolved = !linkText.empty() && linkText[0] == '/' ? linkText : joinPath(parentFolder(resolved), linkText);
    }
    return Status::success();
}

bool sameFolder(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    // An empty path, as parentFolder gives for a bare name, means the working folder. Checking the
    // type of one side is enough, since equal device and inode mean the same item.
    return stat(a.empty() ? "." : a.c_str(), &first) == 0 && stat(b.empty() ? "." : b.c_str(), &second) == 0 &&
           S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Status listFolder(const std::string& folder, std::vector<FolderItem>& items) {
    items.clear();
    DIR* directory = opendir(folder.c_str());
    if (!directory) return Status::failure(folder, "cannot open folder: " + describeErrno());
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = joinPath(folder, name);
        FolderItem item;
        item.name = name;
        // An item removed since readdir named it comes out as missing and stays in the list.
        item.kind = itemKind(path);
        if (item.kind == ItemKind::link) {
            struct stat target {};
            const bool found = stat(path.c_str(), &target) == 0;
            // Errno is read right after stat, before readLink can change it. ELOOP tells a loop
            // from a link whose target is just not there; targetKind is missing for both.
            item.linkLoops = !found && errno == ELOOP;
            item.targetKind = found ? kindOfMode(target.st_mode) : ItemKind::missing;
            // An unreadable link does not fail the listing; its text becomes "?".
            if (!readLink(path, item.linkText)) item.linkText = "?";
        }
        items.push_back(item);
    }
    closedir(directory);
    return Status::success();
}

namespace {

// statx of `path` from `folder` (AT_FDCWD, or a descriptor with an empty path).
Status statFileInfo(int folder, const std::string& path, int flags, FileInfo& info) {
    struct statx status {};
    if (statx(folder, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return Status::failure(path, describeErrno());
    info.size = status.stx_size;
    auto convert = [](const struct statx_timestamp& t) {
        return fileTimeFromUnix(t.tv_sec, t.tv_nsec);
    };
    info.times.lastAccess = convert(status.stx_atime);
    info.times.lastWrite = convert(status.stx_mtime);
    // The mask says which fields the file system filled in; without the birth-time bit, stx_btime
    // holds no usable time.
    info.times.creation = (status.stx_mask & STATX_BTIME) ? convert(status.stx_btime) : info.times.lastWrite;
    return Status::success();
}

}  // namespace

Status readFileInfo(const std::string& path, FileInfo& info, bool followLinks) {
    return statFileInfo(AT_FDCWD, path, followLinks ? 0 : AT_SYMLINK_NOFOLLOW, info);
}

InputFile::~InputFile() {
    if (descriptor_ >= 0) close(descriptor_);
}

namespace {

// `opened` (-1 when the open failed) is kept only when it is a regular file,
// and reads block from then on. Files are opened without waiting: a FIFO
// swapped in for the file would block the open until a writer came.
Status keepRegularFile(int opened, const std::string& path, int& descriptor) {
    if (opened < 0) return Status::failure(path, "cannot open: " + describeErrno());
    // From here the descriptor is closed on each failing return; only release at the end hands it
    // to the caller.
    Descriptor fd(opened);
    struct stat about {};
    if (fstat(fd.get(), &about) != 0) return Status::failure(path, "cannot open: " + describeErrno());
    if (!S_ISREG(about.st_mode))
        return Status::failure(path, "is " + describeKind(kindOfMode(about.st_mode)) + ", not a regular file");
    // Only O_NONBLOCK is taken away; the other status flags are read first and set again as they
    // were.
    if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return Status::failure(path, "cannot open: " + describeErrno());
    descriptor = fd.release();
    return Status::success();
}

}  // namespace

Status InputFile::open(const std::string& path, bool followLinks) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    // Linux allows O_NOATIME only to the file's owner or a privileged process and answers EPERM to
    // others, so the file is then opened without it.
    int opened = ::open(path.c_str(), flags | O_NOATIME);
    if (opened < 0 && errno == EPERM) opened = ::open(path.c_str(), flags);
    return keepRegularFile(opened, path, descriptor_);
}

Status InputFile::open(const Folder& folder, const std::string& name) {
    const int opened = openat(folder.descriptor_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    return keepRegularFile(opened, folder.pathOf(name), descriptor_);
}

// A signal that interrupts the call leads to another try, not an error. A count below the one
// asked for is passed on, so a caller that needs it all has to loop.
long long InputFile::read(void* buffer, size_t count) {
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer, count);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// Leaves the file's own read position alone, so calls to read are not disturbed.
long long InputFile::readAt(uint64_t offset, void* buffer, size_t count) {
    for (;;) {
        const ssize_t got = ::pread(descriptor_, buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

long long InputFile::size() {
    struct stat about {};
    if (fstat(descriptor_, &about) != 0) return -1;
    return static_cast<long long>(about.st_size);
}

// The empty path makes statx describe the descriptor itself. A failure therefore carries no path,
// which aboutPath can add.
Status InputFile::readInfo(FileInfo& info) { return statFileInfo(descriptor_, "", AT_EMPTY_PATH, info); }

// The steps go in this order so that `path` shows either its old item or the whole new file:
// write, set the mode, flush, close, and only then rename.
Status writeFileAtomically(const std::string& path, const Bytes& bytes, bool executable) {
    std::string temporary;
    Descriptor fd(createTemporaryBeside(path, temporary));
    if (fd.get() < 0) return Status::failure(path, "cannot create a temporary file: " + describeErrno());
    // Each step runs only if the one before it worked. The mode is set by fchmod because mkostemp
    // makes the file 0600 and because fchmod, unlike a mode given at creation, is not narrowed by
    // the umask.
    const bool written = writeAll(fd.get(), bytes.data(), bytes.size()) &&
                         fchmod(fd.get(), executable ? 0755 : 0644) == 0 && fsync(fd.get()) == 0;
    // Closed by hand because a close can report a late write error, which the destructor of
    // Descriptor would drop.
    const int closed = close(fd.release());
    if (!written || closed != 0) {
        // Saved first, as unlink may change errno.
        const std::string reason = describeErrno();
        unlink(temporary.c_str());
        return Status::failure(path, "write failed: " + reason);
    }
    Status status = renameOver(temporary, path);
    if (!status) unlink(temporary.c_str());
    return status;
}

// A folder_ that is still null means create never succeeded, so a file of someone else that stood
// in the way is not removed. The removal goes through the held folder, which is why that must
// still be open here.
NewFile::~NewFile() {
    closeHandle();
    if (!kept_ && folder_) static_cast<void>(folder_->removeFile(name_));  // the file was never complete
}

void NewFile::closeHandle() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

Status NewFile::create(const Folder& folder, const std::string& name) {
    // O_EXCL makes the check for an existing item and the creation one step; a link at the name
    // fails too, even one that points to nothing.
    descriptor_ = openat(folder.descriptor_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor_ < 0) return Status::failure(folder.pathOf(name), "cannot create: " + describeErrno());
    folder_ = &folder;
    name_ = name;
    return Status::success();
}

Status NewFile::write(const unsigned char* data, size_t size) {
    if (!writeAll(descriptor_, data, size))
        return Status::failure(folder_->pathOf(name_), "write failed: " + describeErrno());
    return Status::success();
}

Status NewFile::sync() {
    // Flushes the data and the metadata needed to read it back, such as the size, but not
    // necessarily the times.
    if (fdatasync(descriptor_) != 0)
        return Status::failure(folder_->pathOf(name_), "cannot write through to the disk: " + describeErrno());
    return Status::success();
}

bool NewFile::identity(FileIdentity& identity) const {
    struct stat about {};
    if (fstat(descriptor_, &about) != 0) return false;
    identity = identityOfStat(about);
    return true;
}

// Call it after the last write, since a write would move the last-write time again. If setting the
// times fails, the file stays open, and the destructor closes it and removes it unless it was
// kept.
Status NewFile::close(const FileTimes& times) {
    const std::string path = folder_->pathOf(name_);
    // The call futimens expects the access time first, then the modification time.
    const struct timespec stamps[2] = {timespecFromFileTime(times.lastAccess), timespecFromFileTime(times.lastWrite)};
    if (futimens(descriptor_, stamps) != 0) return Status::failure(path, "cannot set times: " + describeErrno());
    return close();
}

Status NewFile::close() {
    const int closed = ::close(descriptor_);
    // Forgotten even when close failed: Linux has released the number by then, and closing it
    // twice could hit a file opened since.
    descriptor_ = -1;
    if (closed != 0) return Status::failure(folder_->pathOf(name_), "write failed: " + describeErrno());
    return Status::success();
}

// The rename is one step for anyone who looks at `to`, but it works only within one file system.
Status renameOver(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return Status::success();
    return Status::failure(to, "cannot rename " + from + " over it: " + describeErrno());
}

Folder::~Folder() { close(); }

// Also gives up the lock, if lock took it, and may be called on a folder that is not open.
void Folder::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    path_.clear();
}

bool Folder::isOpen() const { return descriptor_ >= 0; }

// The folder held before is given up first, so after a failure this object is closed, not back on
// the old one.
Status Folder::open(const std::string& path) {
    close();
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0) return Status::failure(path, "cannot open the folder: " + describeErrno());
    path_ = path;
    return Status::success();
}

// `parent` must be another object than this one, because close runs before the parent's descriptor
// is used.
Status Folder::openChild(const Folder& parent, const std::string& name) {
    close();
    const std::string path = parent.pathOf(name);
    const int opened = openat(parent.descriptor_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        // With O_DIRECTORY and O_NOFOLLOW together, a link may be reported by either of these
        // codes, so they share one message.
        if (errno == ELOOP || errno == ENOTDIR) return Status::failure(path, "is not a folder (a link, or a file)");
        return Status::failure(path, "cannot open the folder: " + describeErrno());
    }
    Descriptor fd(opened);
    struct stat about {};
    if (fstat(fd.get(), &about) != 0) return Status::failure(path, "cannot open the folder: " + describeErrno());
    if (!S_ISDIR(about.st_mode)) return Status::failure(path, "is not a folder");
    // The checks are made on the opened descriptor, not on the name, so they hold for the very
    // folder that is kept.
    if (about.st_uid != geteuid()) return Status::failure(path, "belongs to another user");
    descriptor_ = fd.release();
    path_ = path;
    return Status::success();
}

// Made mode 0700, then opened without following a link and checked to be
// the empty folder of this user that was made: whoever may write into
// `parent` could have put something else at the name in between.
Status Folder::makeUniqueChild(const Folder& parent, const std::string& prefix, std::string& name) {
    close();
    for (int attempt = 0;; ++attempt) {
        // Six of 62 characters give about 57 billion names, so a clash is rare. A taken name is
        // tried again with a new one, up to 101 tries in all; another error ends it at once.
        name = prefix + randomName(6);
        if (mkdirat(parent.descriptor_, name.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt == 100)
            return Status::failure(parent.path(), "cannot create a folder: " + describeErrno());
    }
    Status status = openChild(parent, name);
    if (!status) return status;
    struct stat about {};
    std::vector<std::string> names;
    // The mask 077 covers the rights of group and others, none of which a folder made with 0700
    // has.
    if (fstat(descriptor_, &about) != 0 || (about.st_mode & 077) != 0 || !list(names) || !names.empty()) {
        // Copied because close clears path_.
        const std::string path = path_;
        close();
        return Status::failure(path, "was replaced by something else as it was made");
    }
    return Status::success();
}

ItemKind Folder::kindOf(const std::string& name) const {
    struct stat about {};
    if (fstatat(descriptor_, name.c_str(), &about, AT_SYMLINK_NOFOLLOW) != 0) return ItemKind::missing;
    return kindOfMode(about.st_mode);
}

bool Folder::identityOf(const std::string& name, FileIdentity& identity) const {
    struct stat about {};
    if (fstatat(descriptor_, name.c_str(), &about, AT_SYMLINK_NOFOLLOW) != 0) return false;
    identity = identityOfStat(about);
    return true;
}

Status Folder::list(std::vector<std::string>& names) const {
    names.clear();
    // The call closedir closes the descriptor it was given, so it gets a copy and the folder stays
    // open.
    const int copy = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    DIR* directory = copy < 0 ? nullptr : fdopendir(copy);
    if (!directory) {
        const std::string reason = describeErrno();
        if (copy >= 0) ::close(copy);
        return Status::failure(path_, "cannot list the folder: " + reason);
    }
    // The copy shares its read position with descriptor_; without the rewind, a second listing
    // would start at the end of the first and find nothing.
    rewinddir(directory);
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    return Status::success();
}

Status Folder::removeFile(const std::string& name) const {
    if (unlinkat(descriptor_, name.c_str(), 0) == 0) return Status::success();
    return Status::failure(pathOf(name), "cannot remove: " + describeErrno());
}

// Device and inode are compared while `child` is still open, as the held descriptor keeps its
// inode number from being reused. `child` is closed whether or not the removal works.
Status Folder::removeChild(const std::string& name, Folder& child) const {
    struct stat held {}, named {};
    const bool same = fstat(child.descriptor_, &held) == 0 &&
                      fstatat(descriptor_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISDIR(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    child.close();
    if (!same) return Status::failure(pathOf(name), "is no longer the folder this run made; it stays");
    // Removes only an empty folder; one that still holds something stays and gives a failure.
    if (unlinkat(descriptor_, name.c_str(), AT_REMOVEDIR) == 0) return Status::success();
    return Status::failure(pathOf(name), "cannot remove the folder: " + describeErrno());
}

Status Folder::syncAll() const {
    if (syncfs(descriptor_) == 0 && fsync(descriptor_) == 0) return Status::success();
    return Status::failure(path_, "cannot write through to the disk: " + describeErrno());
}

// The lock belongs to the open folder, so it goes when its last descriptor closes. O_CLOEXEC on
// that descriptor keeps a started program from holding the lock on. An interrupted wait starts
// again.
Status Folder::lock() {
    while (flock(descriptor_, LOCK_EX) != 0)
        if (errno != EINTR) return Status::failure(path_, "cannot lock the folder: " + describeErrno());
    return Status::success();
}

// With RENAME_NOREPLACE the kernel checks the target and moves in one step, so nothing made there
// in between can be overwritten. EEXIST gets a message of its own.
Status moveItem(const Folder& from, const std::string& fromName, const Folder& to, const std::string& toName) {
    if (renameat2(from.descriptor_, fromName.c_str(), to.descriptor_, toName.c_str(), RENAME_NOREPLACE) == 0)
        return Status::success();
    if (errno == EEXIST) return Status::failure(to.pathOf(toName), "is in the way: something was made there meanwhile");
    return Status::failure(to.pathOf(toName), "cannot move " + from.pathOf(fromName) + " there: " + describeErrno());
}

Status makeFolder(const std::string& path) {
    // An existing link to a folder is accepted too, since isFolder follows it. The umask may
    // narrow the mode 0755.
    if (mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && isFolder(path))) return Status::success();
    return Status::failure(path, "cannot create folder: " + describeErrno());
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

void removeEmptyFolder(const std::string& path) { rmdir(path.c_str()); }

Status writeStandardOutput(const unsigned char* data, size_t size) {
    if (!writeAll(STDOUT_FILENO, data, size))
        return Status::failure("standard output: write failed: " + describeErrno());
    return Status::success();
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int terminalColumns() {
    struct winsize size {};
    // A terminal that reports zero columns is taken as not knowing, and COLUMNS is asked; text
    // there that is no number gives 0.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    return columns ? std::atoi(columns) : 0;
}

namespace {

// Set outside the handler and read within it, hence volatile sig_atomic_t; 0 means no child. As
// there is one for the whole process, runProgram serves one child at a time.
volatile sig_atomic_t runningChild = 0;
const int forwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};

void forwardToChild(int signal) {
    // The test also keeps a 0 from kill, which would send the signal to the whole process group.
    if (runningChild > 0) kill(static_cast<pid_t>(runningChild), signal);
}

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : forwardedSignals) sigaddset(&signals, signal);
    return signals;
}

// While it lives, a stop signal goes on to the child, which ends what it
// started and answers; the child ends with this process, killed or not. A
// signal that comes before the child is known is held back until it is.
class ForwardedSignals {
public:
    ForwardedSignals() {
        const sigset_t stops = stopSignals();
        // Blocked before the handlers go in: a signal that came before forwardTo would find
        // runningChild at 0 and be lost.
        pthread_sigmask(SIG_BLOCK, &stops, &keptMask_);
        struct sigaction forwarding {};
        forwarding.sa_handler = forwardToChild;
        sigemptyset(&forwarding.sa_mask);
        // Lets system calls that a forwarded signal interrupts go on where the kernel can restart
        // them.
        forwarding.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(forwardedSignals); ++i) sigaction(forwardedSignals[i], &forwarding, &kept_[i]);
    }
    ~ForwardedSignals() {
        const sigset_t stops = stopSignals();
        // Blocked again so that no signal meets a half-restored set of handlers. The mask is put
        // back last, when a signal held meanwhile finds the old action.
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        runningChild = 0;
        for (size_t i = 0; i < std::size(forwardedSignals); ++i) sigaction(forwardedSignals[i], &kept_[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &keptMask_, nullptr);
    }
    ForwardedSignals(const ForwardedSignals&) = delete;
    ForwardedSignals& operator=(const ForwardedSignals&) = delete;

    // In the parent: the signals held back, and those to come, go to `child`.
    void forwardTo(pid_t child) {
        // Stored before the mask is lifted, as a signal held back is delivered right then.
        runningChild = child;
        pthread_sigmask(SIG_SETMASK, &keptMask_, nullptr);
    }
    // In the child, before it runs the program: the signals act as they did
    // before (one held back ends it).
    void restoreInChild() const {
        // The actions go back before the mask, or a held signal would reach forwardToChild, which
        // does nothing here. The mask must be restored as well, since it outlasts exec and the
        // program would start with its stop signals blocked.
        for (size_t i = 0; i < std::size(forwardedSignals); ++i) sigaction(forwardedSignals[i], &kept_[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &keptMask_, nullptr);
    }

private:
    struct sigaction kept_[std::size(forwardedSignals)];
    sigset_t keptMask_;
};

}  // namespace

// `arguments` must hold at least the program's name. The argv pointers lead into its strings,
// which therefore have to stay unchanged until exec.
Status runProgram(const std::vector<std::string>& arguments, int& exitStatus) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Puts out buffered text first, so that it comes before what the child writes to the same
    // place.
    std::fflush(nullptr);
    // Taken before fork so that the child can compare it with its parent.
    const pid_t parent = getpid();
    ForwardedSignals forwarding;
    const pid_t child = fork();
    if (child < 0) return Status::failure("cannot start " + arguments[0] + ": " + describeErrno());
    if (child == 0) {
        forwarding.restoreInChild();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no death signal would come.
        // A changed parent shows this, and the child ends as if by SIGTERM, with 128 + 15 = 143.
        if (getppid() != parent) _exit(128 + SIGTERM);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "quendra-pack: cannot start %s: %s\n", argv[0], std::strerror(errno));
        // Leaves by _exit, so the parent's exit handlers and buffers, copied by fork, are not run
        // or written a second time.
        _exit(127);
    }
    forwarding.forwardTo(child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return Status::failure(arguments[0] + ": " + describeErrno());
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137, as shells report it.
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Status::success();
}

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // The text from readlink has no closing null, so the string is built from its length.
    return length <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

}  // namespace host
