/*
 * Sets up and checks runs of the extraction worker against a real temporary folder. SetUp fills
 * the run state, setPackage supplies the compressed package, and run calls the worker. stateOf
 * records a folder's items with content, mode and times, so that tests can compare the folder
 * before and after a run; restoreState puts such a record back. Other helpers plant files of an
 * earlier run and check that the packaged files arrived.
 */
#include "WorkerFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ExtractionWorker.h"
#include "FileTime.h"
#include "RunState.h"

namespace testing_support {

platform::WindowHandle const kWindow = reinterpret_cast<platform::WindowHandle>(0x1234);
const char* const kTitle = "Self extracting Quendra";
const std::string kJournal = "Quendra.journal";

// Sorted again after the addition, to compare equal with TempDir::list.
std::vector<std::string> withJournal(std::vector<std::string> names) {
    names.push_back(kJournal);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<FileSpec> threeFiles() {
    std::vector<FileSpec> files(3);
    files[0].name = "readme.txt";
    files[0].data = bytesOf("Read me first.\r\n");
    files[1].name = "data.bin";
    files[1].data = noise(70000, 11);
    files[2].name = "Setup.exe";
    files[2].data = noise(5000, 12);
    for (size_t i = 0; i < files.size(); ++i) {
        // Distinct times per file: 2020-01-01 plus i days, 1.5 s apart.
        const int64_t base = 1577836800 + static_cast<int64_t>(i) * 86400;
        // The half second shows whether a fraction of a second survives. Access lies a minute
        // after and creation a minute before the write, so mixed-up times show: for the second
        // file, write is 1577923200.5, access 1577923260 and creation 1577923140.
        files[i].lastWrite = fileTimeFromUnix(base, 500000000);
        files[i].lastAccess = fileTimeFromUnix(base + 60, 0);
        files[i].creation = fileTimeFromUnix(base - 60, 0);
    }
    return files;
}

Bytes packageOf(const std::vector<FileSpec>& files, const std::string& launch) {
    PackageBuilder builder;
    builder.launch(launch);
    for (const FileSpec& file : files) builder.add(file);
    return builder.build();
}

void Worker::SetUp() {
    RunConfig config;
    // Comes first, as the fields set below would otherwise be lost to the reset.
    config.resetRunState();
    std::strcpy(runState.windowTitle, kTitle);
    std::strcpy(runState.shortcutName, "Quendra");
    // The folder ends in a slash, so a file name can be appended directly.
    std::snprintf(runState.extractionFolder, sizeof runState.extractionFolder, "%s/", folder.path().c_str());
    runState.cancelEvent = &event;
}

void Worker::setPackage(const Bytes& package) { platformStandIns.kernel.payload = zlibCompress(package); }

void Worker::run() {
    kernel.polls = 0;  // each run's polls from the first
    EXPECT_EQ(runExtractionWorker(kWindow), 0u);
}

// `before` is taken after the older files are planted and before the worker runs; the state
// returned is the one after. The package names no program to launch, and the run must finish
// without a message box.
FolderState Worker::completeOverEarlierRun(FolderState& before) {
    installEarlierRun(folder);
    before = stateOf(folder);
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_TRUE(platformStandIns.ui.boxes.empty());
    return stateOf(folder);
}

std::vector<std::string> Worker::messages() const {
    std::vector<std::string> texts;
    for (const auto& box : platformStandIns.ui.boxes) texts.push_back(box.text);
    return texts;
}

// Gives the size instead of the content, so that a failed comparison stays readable. The switch
// back to decimal matters because std::oct stays in force on the stream.
std::ostream& operator<<(std::ostream& out, const DiskItem& item) {
    if (item.folder) return out << "folder";
    if (!item.linkTarget.empty()) return out << "link to " << item.linkTarget;
    return out << item.data.size() << " bytes, access " << item.accessNs << ", write " << item.writeNs
               << ", mode " << std::oct << item.mode << std::dec;
}

namespace {

int64_t nanosecondsOf(const timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

}  // namespace

// Looks at the folder's direct items only; what a subfolder holds is not recorded.
FolderState stateOf(const std::string& folder) {
    FolderState state;
    for (const std::string& name : namesIn(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        // lstat describes a link itself, not its target, and comes before the read so that the
        // times are those from before it.
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << name;
        DiskItem& item = state[name];
        item.folder = S_ISDIR(info.st_mode);
        item.mode = info.st_mode;
        item.accessNs = nanosecondsOf(info.st_atim);
        item.writeNs = nanosecondsOf(info.st_mtim);
        if (S_ISLNK(info.st_mode)) {
            item.accessNs = item.writeNs = 0;  // reading a link may move its own times
            char target[4096];
            const ssize_t length = readlink(path.c_str(), target, sizeof target);
            // readlink adds no terminating zero, so the text is taken by length; a failure leaves
            // the target empty.
            item.linkTarget.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
            continue;
        }
        if (item.folder) continue;
        item.data = readFile(path);
        // Reading may move the access time. Putting both times back keeps a look at the folder
        // from showing up as a change in the next one.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return state;
}

FolderState stateOf(const TempDir& folder) { return stateOf(folder.path()); }

// Empties the folder, then builds the recorded items anew. Subfolders come back empty and without
// their times.
void restoreState(const TempDir& folder, const FolderState& state) {
    for (const std::string& name : namesIn(folder.path())) {
        const std::string path = folder.file(name);
        // rmdir succeeds only on an empty folder; files and links fail it and go to unlink. A
        // folder that still holds something fails both and is reported.
        if (rmdir(path.c_str()) != 0) {
            EXPECT_EQ(unlink(path.c_str()), 0) << name;
        }
    }
    for (const auto& [name, item] : state) {
        const std::string path = folder.file(name);
        if (item.folder) {
            mkdir(path.c_str(), item.mode & 07777);
            continue;
        }
        if (!item.linkTarget.empty()) {
            EXPECT_EQ(symlink(item.linkTarget.c_str(), path.c_str()), 0) << name;
            continue;
        }
        writeFile(path, item.data);
        // The mask drops the file type bits, so 0100644 becomes 0644. Mode comes after the
        // content, as a read-only file could not be opened for writing, and times come last, as
        // writing moves them.
        chmod(path.c_str(), item.mode & 07777);
        const timespec times[2] = {{item.accessNs / 1000000000, item.accessNs % 1000000000},
                                   {item.writeNs / 1000000000, item.writeNs % 1000000000}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

void plant(const TempDir& folder, const std::string& name, const Bytes& data, int64_t seconds) {
    writeFile(folder.file(name), data);
    // Access is an hour after the write. Its 250 ns do not fit the 100 ns steps of a Windows file
    // time, so a detour through one would show; the write time's 125000700 ns do fit.
    const timespec times[2] = {{seconds + 3600, 250}, {seconds, 125000700}};
    utimensat(AT_FDCWD, folder.file(name).c_str(), times, 0);
}

// data.bin and Setup.exe share names with threeFiles but differ in size and content, while
// notes.txt is in no package made from it. 0000ABCD.kept already has the form that keptNamesIn
// looks for, so it is in that list before any run.
void installEarlierRun(const TempDir& folder) {
    plant(folder, "data.bin", noise(3000, 21), 1546300800);
    plant(folder, "Setup.exe", noise(4000, 22), 1546387200);
    plant(folder, "notes.txt", bytesOf("my notes\n"), 1546473600);
    plant(folder, "0000ABCD.kept", bytesOf("a user's file of the kept form"), 1546560000);
}

std::vector<std::string> keptNamesIn(const TempDir& folder) {
    std::vector<std::string> kept;
    for (const std::string& name : folder.list()) {
        // Eight upper-case hex digits and ".kept" make 13 characters. The first character outside
        // the digit set must be the dot at 8: "0000ABCD.kept" passes, while "0000abcd.kept"
        // already stops at 4.
        const bool keptForm = name.size() == 13 && name.compare(8, 5, ".kept") == 0 &&
                              name.find_first_not_of("0123456789ABCDEF") == 8;
        if (keptForm) kept.push_back(name);
    }
    return kept;
}

// Items in the folder beyond the packaged ones are ignored, and of the times only the write time
// is compared. A missing file ends this function at once, but not the test that called it.
void expectPackaged(const FolderState& state, const std::vector<FileSpec>& files) {
    for (const FileSpec& file : files) {
        const auto found = state.find(file.name);
        ASSERT_NE(found, state.end()) << file.name;
        EXPECT_EQ(found->second.data, file.data) << file.name;
        int64_t seconds;
        uint32_t nanoseconds;
        unixFromFileTime(file.lastWrite, seconds, nanoseconds);
        EXPECT_EQ(found->second.writeNs, seconds * 1000000000LL + nanoseconds) << file.name;
    }
}

}  // namespace testing_support
