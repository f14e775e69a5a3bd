// What the worker's tests share: the fixture that runs the real worker over
// real files in a folder of its own through the recording stand-ins, small
// packages, and snapshots of a folder to compare before and after a run.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "EngineDoubles.h"
#include "NativePlatform.h"
#include "PackageBuilder.h"
#include "TestFiles.h"

namespace testing_support {

extern platform::WindowHandle const kWindow;
extern const char* const kTitle;
extern const std::string kJournal;

// `names` and the journal, which a run holds until its end, sorted.
std::vector<std::string> withJournal(std::vector<std::string> names);

// readme.txt, data.bin and Setup.exe, each with times of its own.
std::vector<FileSpec> threeFiles();
Bytes packageOf(const std::vector<FileSpec>& files, const std::string& launch);

// One name in a folder: a folder, a link, or a file with its bytes, times
// and mode.
struct DiskItem {
    bool folder = false;
    std::string linkTarget;
    Bytes data;
    int64_t accessNs = 0, writeNs = 0;
    mode_t mode = 0;
    bool operator==(const DiskItem& other) const {
        return folder == other.folder && linkTarget == other.linkTarget && data == other.data &&
               accessNs == other.accessNs && writeNs == other.writeNs && mode == other.mode;
    }
};

std::ostream& operator<<(std::ostream& out, const DiskItem& item);

using FolderState = std::map<std::string, DiskItem>;

class Worker : public ::testing::Test {
protected:
    void SetUp() override;

    void setPackage(const Bytes& package);
    void run();
    std::vector<std::string> messages() const;
    std::string pathOf(const std::string& name) const { return folder.file(name); }
    // Puts installEarlierRun in the folder, keeps it in `before`, then
    // completes a run of threeFiles over it; returns what the run made.
    FolderState completeOverEarlierRun(FolderState& before);

    TempDir folder;
    platform::NativeEvent event;
    InstalledPlatform platformStandIns;
    TestKernel& kernel = platformStandIns.kernel;
    RecordingUserInterface& ui = platformStandIns.ui;
    RecordingShell& shell = platformStandIns.shell;
};


// Stats each file before reading it, and puts back the access time that the
// read may move; a link is not followed.
FolderState stateOf(const std::string& folder);
FolderState stateOf(const TempDir& folder);
// Empties the folder and makes it hold `state` (folders without content).
void restoreState(const TempDir& folder, const FolderState& state);
// A file with its access and write times.
void plant(const TempDir& folder, const std::string& name, const Bytes& data, int64_t seconds);
// What an earlier run left: two of threeFiles' names (data.bin,
// Setup.exe) with other bytes and times, a file the package does not name,
// and a user's file that looks like a kept one.
void installEarlierRun(const TempDir& folder);
std::vector<std::string> keptNamesIn(const TempDir& folder);
// What the package's files must be after a complete run.
void expectPackaged(const FolderState& state, const std::vector<FileSpec>& files);

}  // namespace testing_support
