#include <gtest/gtest.h>

#include "TestCase.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExtractionWorker.h"
#include "FileTime.h"
#include "MessageCatalogue.h"
#include "ProgressView.h"
#include "RunState.h"
#include "EngineDoubles.h"
#include "PackageBuilder.h"
#include "WorkerFixture.h"

using namespace testing_support;

namespace {

TEST_F(Worker, CompleteRunWritesEveryFileWithItsTimesAndFinishes) {
    const std::vector<FileSpec> files = threeFiles();
    // The launch name differs from the packaged Setup.exe in case alone. The shell must still be
    // told to launch, with the path spelled as the launch name spells it.
    setPackage(packageOf(files, "setup.exe"));
    run();

    // Names compare by their bytes, so the upper-case S sorts before d and r. The list is exact: a
    // temporary file, a kept file or the journal left behind would fail it.
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"Setup.exe", "data.bin", "readme.txt"}));
    for (const FileSpec& file : files) {
        struct stat info {};
        // The stat comes before the content is read, since reading may move the access time that
        // is compared further down from the same `info`.
        ASSERT_EQ(stat(pathOf(file.name).c_str(), &info), 0) << file.name;
        EXPECT_EQ(readFile(pathOf(file.name)), file.data) << file.name;
        int64_t seconds;
        uint32_t nanoseconds;
        // Splits the packaged time into the two parts that stat gives. The write time is compared
        // down to the nanosecond, the access time in whole seconds.
        unixFromFileTime(file.lastWrite, seconds, nanoseconds);
        EXPECT_EQ(info.st_mtim.tv_sec, seconds) << file.name;
        EXPECT_EQ(info.st_mtim.tv_nsec, static_cast<long>(nanoseconds)) << file.name;
        unixFromFileTime(file.lastAccess, seconds, nanoseconds);
        EXPECT_EQ(info.st_atim.tv_sec, seconds) << file.name;
    }
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(runState.runFailed, 0);
    // The loop adds one poll for each file, 3 here, to the fixed number around it; the cancel
    // cases below go through all 11. The waits are compared as a list, so a poll with another
    // timeout fails even when the number of polls is right.
    EXPECT_EQ(kernel.polls, QUENDRA_POLLS_BESIDE_FILES + 3);
    EXPECT_EQ(kernel.waitTimeouts, std::vector<uint32_t>(QUENDRA_POLLS_BESIDE_FILES + 3, QUENDRA_CANCEL_POLL_MS));
    EXPECT_EQ(kernel.openFiles, 0);

    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].window, kWindow);
    EXPECT_EQ(shell.calls[0].launchPath, pathOf("setup.exe"));
    EXPECT_EQ(shell.calls[0].shortcutName, "Quendra");
    EXPECT_TRUE(shell.calls[0].launch);
    EXPECT_EQ(shell.calls[0].workingFolder, folder.path() + "/");

    // Step k of 8 shows k * 100 / 8 without its fraction: 1 gives 12, 3 gives 37, 6 gives 75 and 8
    // gives 100. Steps 5 and 7 put up no text, so 62% and 87% are missing from the label and from
    // the captions alike.
    EXPECT_EQ(ui.textsOf(stepPercentLabel),
              (std::vector<std::string>{"12%", "25%", "37%", "50%", "75%", "100%"}));
    EXPECT_EQ(ui.captions(), (std::vector<std::string>{kTitle + std::string(" (12%)"),
                                                       kTitle + std::string(" (25%)"),
                                                       kTitle + std::string(" (37%)"),
                                                       kTitle + std::string(" (50%)"),
                                                       kTitle + std::string(" (75%)"),
                                                       kTitle + std::string(" (100%)")}));
    // Positions are recorded as the worker asked for them, so the first 0 and the final 100 stand
    // here although the bar's range, checked below, is 1 to 8.
    EXPECT_EQ(ui.positionsOf(stepBar), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 100}));
    // After file i of 3 the bar stands at 33, 66 and 100; the zeros around them are the resets
    // before the loop and after it.
    EXPECT_EQ(ui.positionsOf(fileBar), (std::vector<int32_t>{0, 0, 33, 66, 100, 0, 0}));
    EXPECT_EQ(ui.textsOf(statusLine),
              (std::vector<std::string>{"Preparing data file...", "Extracting file information...",
                                        "Decompress merge data file...", "",
                                        "Initialize file information...",
                                        "Extracting file information...", "Update completed.", ""}));
    EXPECT_EQ(ui.textsOf(filePercentLabel),
              (std::vector<std::string>{"", "", "", "", "", "0%", "33%", "66%", "100%", "", "", ""}));
    // A range packs its minimum in the low word and its maximum in the high word: 0x0064 is 100
    // for the file bar, 0x0008 is 8 for the step bar, and both begin at 1.
    EXPECT_EQ(ui.ranges[fileBar], 0x00640001u);
    EXPECT_EQ(ui.ranges[stepBar], 0x00080001u);
    EXPECT_EQ(ui.destroyRequests, 1);
    // The request to destroy the window must be the last thing the user interface hears; an update
    // logged after it would reach a window that is going away.
    EXPECT_EQ(ui.log.back(), "destroy");
    EXPECT_EQ(runState.currentStep, 8);
}

// The status line names the payload's copy and the file loop with the same
// words, each time its step begins.
TEST_F(Worker, StatusLineNamesThePayloadCopyAndTheFileLoopAlike) {
    setPackage(packageOf(threeFiles(), ""));
    std::map<int, std::string> statusAtPoll;
    kernel.onPoll = [&](int poll) { statusAtPoll[poll] = ui.texts[statusLine]; };
    run();
    // At the poll after the payload's copy, and at the poll after the first file.
    EXPECT_EQ(statusAtPoll[4], "Extracting file information...");
    // Compares the two moments with each other as well, so the words cannot change for one step
    // and stay as they were for the other.
    EXPECT_EQ(statusAtPoll[6], statusAtPoll[4]);
    EXPECT_EQ(statusAtPoll[5], "");  // after the inflation
}

// A launch name that names no file to open (none, or one that is no plain
// name of the folder): both shortcuts point at the folder, nothing is opened.
TEST_F(Worker, LaunchNamesThatOpenNothing) {
    for (const std::string launch : {"", "..\\..\\Windows\\evil.exe", "NUL.exe"}) {
        RecordingShell fresh;
        platform::installShell(&fresh);
        setPackage(packageOf(threeFiles(), launch));
        run();
        ASSERT_EQ(fresh.calls.size(), 1u) << launch;
        EXPECT_FALSE(fresh.calls[0].launch) << launch;
        EXPECT_EQ(fresh.calls[0].launchPath, folder.path() + "/") << launch;
        // The folder is not emptied between passes: the second and third runs replace the files of
        // the first, and still three names must be left.
        EXPECT_EQ(folder.list().size(), 3u) << launch;
        platform::installShell(&shell);
    }
}

TEST_F(Worker, TemporaryNamesPassOverExistingFiles) {
    // The first count names the payload's copy, 123456 being 0x1E240, and the second names the
    // package. Fixing both lets the test occupy those exact names beforehand.
    kernel.ticks = {123456, 123456};
    setPackage(packageOf(threeFiles(), ""));
    // Files that already have the names from the tick counts may be a user's.
    writeFile(pathOf("0001E240"), bytesOf("mine"));
    writeFile(pathOf("0002AA55"), bytesOf("mine too"));
    // At the polls after the payload's copy and after its inflation.
    std::map<int, std::vector<std::string>> seen;
    kernel.onPoll = [&](int poll) { seen[poll] = folder.list(); };
    run();
    EXPECT_TRUE(ui.boxes.empty());
    // Both first choices are taken, so each name moves on by one: 0001E240 to 0001E241, and
    // 0002AA55 to 0002AA56. One poll later the payload's copy is gone, as the inflated package has
    // taken over from it.
    EXPECT_EQ(seen[4], withJournal({"0001E240", "0001E241", "0002AA55", "0002AA56"}));
    EXPECT_EQ(seen[5], withJournal({"0001E240", "0002AA55", "0002AA56"}));
    EXPECT_EQ(readFile(pathOf("0001E240")), bytesOf("mine"));
    EXPECT_EQ(readFile(pathOf("0002AA55")), bytesOf("mine too"));
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"0001E240", "0002AA55", "Setup.exe", "data.bin", "readme.txt"}));
}

TEST_F(Worker, NoFreeTemporaryNameFailsBeforeCopyingThePayload) {
    kernel.ticks = {123456, 123456};
    setPackage(packageOf(threeFiles(), ""));
    // Takes the whole stretch of names the worker may try, from 0001E240 upward. Each file holds
    // its own name as content, so the loop at the end can tell that none was overwritten or
    // swapped.
    for (uint32_t n = 0; n < freeNameTries; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%08X", 123456 + n);
        writeFile(pathOf(name), bytesOf(name));
    }
    run();
    // With no name left the run ends with message 2 and removes nothing of what it found: the
    // count and the contents are those planted above.
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(2)});
    const std::vector<std::string> left = folder.list();
    ASSERT_EQ(left.size(), freeNameTries);
    for (const std::string& name : left) EXPECT_EQ(readFile(pathOf(name)), bytesOf(name));
}

TEST_F(Worker, TemporaryNamesNeverCoincide) {
    // With one name for both, the payload's copy and the package inflated from it would be the
    // same file. The second name has to move on, and a complete run with three files shows that it
    // did.
    kernel.ticks = {0, 0};  // both formulas give 00000000
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(folder.list().size(), 3u);
}

TEST(TemporaryNames, FormatTicksAsEightHexDigits) {
    struct Case {
        uint32_t tick;
        const char* payload;
        const char* package;
    } cases[] = {
        {123456, "C:\\T\\0001E240", "C:\\T\\0002AA55"},
        {1000000, "C:\\T\\000F4240", "C:\\T\\0006912B"},  // the product wraps before the division
        {0, "C:\\T\\00000000", "C:\\T\\00000000"},
    };
    // The payload's name is the tick count itself in hexadecimal: 1000000 is 0xF4240, filled up to
    // eight digits. Tick 0 shows that the two formulas can meet, so the formatting alone does not
    // keep the names apart.
    for (const Case& c : cases) {
        char name[workerPathSize];
        formatPayloadTempName(name, sizeof name, "C:\\T\\", c.tick);
        EXPECT_STREQ(name, c.payload);
        formatPackageTempName(name, sizeof name, "C:\\T\\", c.tick);
        EXPECT_STREQ(name, c.package);
    }
}

TEST(FilePercent, QuotientFirstInDoublePrecision) {
    std::vector<int32_t> of24;
    for (uint32_t i = 1; i <= 24; ++i) of24.push_back(filePercent(i, 24));
    EXPECT_EQ(of24, (std::vector<int32_t>{4, 8, 12, 16, 20, 25, 29, 33, 37, 41, 45, 50, 54, 58, 62,
                                          66, 70, 75, 79, 83, 87, 91, 95, 100}));
    // These two fix the order of the arithmetic. 29 / 50 has no exact double, and its product with
    // 100 falls just below 58, so cutting the fraction gives 57; 29 / 100 gives 28 in the same
    // way. Multiplying first in integers would give 58 and 29.
    EXPECT_EQ(filePercent(29, 50), 57);
    EXPECT_EQ(filePercent(29, 100), 28);
    EXPECT_EQ(filePercent(0, 7), 0);
}

// What each failure shows; `whileShown` lists the files in the folder while
// its message box is up, before anything is rolled back or cleaned up.
// Afterwards the folder is empty in every case.
struct FailureCase : testcases::Labelled {
    // Runs before the package is built, so it may change the files or the launch name as well as
    // the kernel's faults. When it sets `raw`, those bytes become the payload and the fixture
    // builds no package; a case that needs a damaged one makes it from `files` and `launch`
    // itself.
    std::function<void(TestKernel&, std::vector<FileSpec>&, std::string& launch, std::optional<Bytes>& raw)> arrange;
    int message;
    // Leaves out the journal, which the test adds through withJournal.
    std::vector<std::string> whileShown;
};

// As an expectation while the box is up this means the journal alone, as the test adds it; after
// the run it means a folder that is truly empty.
const std::vector<std::string> kNone;
// The temporary names for the stand-in's tick counts 0x1000 and 0x1001, and
// for 123456 twice.
const std::string kPayloadTemp = "00001000", kPackageTemp = "000016A4", kPackageTempAt123456 = "0002AA55";

class WorkerFailure : public Worker, public ::testing::WithParamInterface<FailureCase> {};

// Holds the promises common to these failures: one message box owned by the window, the failure
// flag, an empty folder afterwards, no call to the shell, no file left open and one request to
// destroy the window. A case adds its message number and the files present while the box is up.
TEST_P(WorkerFailure, ShowsItsMessageAndLeavesTheRightFiles) {
    const FailureCase& c = GetParam();
    std::vector<FileSpec> files = threeFiles();
    std::string launch = "Setup.exe";
    std::optional<Bytes> raw;
    c.arrange(kernel, files, launch, raw);
    if (raw) {
        // Goes in as it is, without setPackage, so that a case can hand over an empty payload, a
        // broken stream or a well-formed stream around a damaged package.
        kernel.payload = *raw;
    } else {
        setPackage(packageOf(files, launch));
    }
    // Until the box is dismissed, nothing has been rolled back.
    std::vector<std::string> filesWhileShown;
    ui.onMessageBox = [&](const auto&) { filesWhileShown = folder.list(); };
    run();

    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, catalogueText(c.message));
    EXPECT_EQ(ui.boxes[0].caption, kTitle);
    // 0x10 is the Windows error icon, with the plain OK button, whose value is 0.
    EXPECT_EQ(ui.boxes[0].style, 0x10u);
    EXPECT_EQ(ui.boxes[0].owner, kWindow);
    EXPECT_EQ(runState.runFailed, 1);
    EXPECT_EQ(filesWhileShown, withJournal(c.whileShown));
    EXPECT_EQ(folder.list(), kNone);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(ui.destroyRequests, 1);
    EXPECT_EQ(kernel.openFiles, 0);
    EXPECT_EQ(ui.texts[statusLine], "");
}

// The cases follow the course of a run: payload, temporary names, inflation, opening the package,
// header, table, entries. Several causes share a message: 4 is a stream that does not inflate, 8 a
// short write, 9 a package whose sizes do not fit, and 10 a name that is refused or cannot be
// created. Entries count from 0, so a failure at entry 2 finds two files already written.
INSTANTIATE_TEST_SUITE_P(
    Failures, WorkerFailure,
    ::testing::Values(
        FailureCase{"no_payload", [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) { k.hasPayload = false; },
                    3, kNone},
        FailureCase{"empty_payload", [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) { raw = Bytes{}; },
                    3, kNone},
        FailureCase{"payload_temp_not_created",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) {
                        k.ticks = {123456, 123456};
                        // The name is free, but creating it fails. The run must then end with
                        // message 2 and not move on to 0001E241, as it would for a name that is
                        // taken.
                        k.failCreateSuffix = "0001E240";
                    }, 2, kNone},
        // The payload's copy is checked: short, it is no failed inflation.
        FailureCase{"payload_written_short",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) { k.shortWriteSuffix = "/00001000"; }, 8,
                    {kPayloadTemp}},
        FailureCase{"corrupt_stream",
                    [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) {
                        // Inflation has begun when this is noticed, so the payload's copy and the
                        // package's file are both still there while the box is up.
                        raw = bytesOf("this is not a zlib stream");
                    },
                    4, {kPayloadTemp, kPackageTemp}},
        FailureCase{"truncated_stream",
                    [](TestKernel&, auto& files, auto& launch, std::optional<Bytes>& raw) {
                        Bytes stream = zlibCompress(packageOf(files, launch));
                        // The first half is a valid beginning, so the error shows only when the
                        // input runs out before the stream's end. It must be told like a stream
                        // that is wrong from the start.
                        stream.resize(stream.size() / 2);
                        raw = stream;
                    },
                    4, {kPayloadTemp, kPackageTemp}},
        FailureCase{"package_not_opened",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) {
                        k.ticks = {123456, 123456};
                        // By the time the package is opened the payload's copy has been deleted,
                        // which leaves the package's file alone beside the journal.
                        k.failOpenSuffix = "0002AA55";
                    }, 6, {kPackageTempAt123456}},
        FailureCase{"empty_package",
                    [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) { raw = zlibCompress({}); }, 5,
                    {kPackageTemp}},
        FailureCase{"no_files",
                    [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) {
                        // The stream inflates and the header can be read, but it counts no files.
                        // That has a message of its own, apart from an empty or a short package.
                        raw = zlibCompress(PackageBuilder().countOverride(0).build());
                    },
                    7, kNone},
        FailureCase{"short_header",
                    [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) { raw = zlibCompress(noise(100, 1)); },
                    9, kNone},
        FailureCase{"short_table",
                    [](TestKernel&, auto& files, auto& launch, std::optional<Bytes>& raw) {
                        // The cut leaves 264 + 296 * 2 = 856 bytes: the header and two table
                        // entries of 296 bytes, while the package was built for three files. The
                        // table is found short before the first file is written.
                        Bytes package = packageOf(files, launch);
                        package.resize(264 + 296 * 2);
                        raw = zlibCompress(package);
                    },
                    9, kNone},
        // An entry is checked before anything changes for it.
        FailureCase{"short_data_in_last_entry",
                    [](TestKernel&, auto& files, auto& launch, std::optional<Bytes>& raw) {
                        // One byte less at the end shortens the last file's data and nothing
                        // before it. Entries 0 and 1 are therefore written, and entry 2 is refused
                        // before Setup.exe is created.
                        Bytes package = packageOf(files, launch);
                        package.pop_back();
                        raw = zlibCompress(package);
                    },
                    9, {"data.bin", "readme.txt"}},
        FailureCase{"zero_size_at_entry_1",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) { files[1].sizeLow = 0; }, 9, {"readme.txt"}},
        FailureCase{"name_not_created_at_entry_2",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) { k.failCreateSuffix = "/Setup.exe"; }, 10,
                    {"data.bin", "readme.txt"}},
        FailureCase{"unsafe_name_at_entry_1",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) { files[1].name = "../escaped.bin"; }, 10,
                    {"readme.txt"}},
        // A name that fills its field has no end; the last entry's runs to the
        // end of the table.
        FailureCase{"unterminated_name_at_entry_2",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) {
                        // Fills the name field to its last byte, so no terminating zero fits in
                        // it. The reader has to stop at the field's end and refuse the name.
                        files[2].name = std::string(packageNameSize, 'a');
                    },
                    10, {"data.bin", "readme.txt"}},
        // Windows would strip the dot and write over readme.txt.
        FailureCase{"trailing_dot_at_entry_1",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) { files[1].name = "readme.txt."; }, 10,
                    {"readme.txt"}},
        FailureCase{"device_name_at_entry_0",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) { files[0].name = "NUL.txt"; }, 10, kNone},
        FailureCase{"short_write_at_entry_1",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) { k.shortWriteSuffix = "/data.bin"; }, 8,
                    {"data.bin", "readme.txt"}},
        // The package's block: far larger than what a rollback reads.
        FailureCase{"block_not_allocated",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) { k.largestBlock = 4096; }, 22, {kPackageTemp}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Worker, UnsafeNameWritesAndDeletesNothingOutsideTheFolder) {
    TempDir outside;
    const std::string victim = outside.file("victim.txt");
    writeFile(victim, bytesOf("keep me"));
    std::vector<FileSpec> files = threeFiles();
    // Climbs out of the folder and down into the other one by the last part of its path, which
    // leads to the victim when both temporary folders have the same parent.
    files[1].name = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/victim.txt";
    setPackage(packageOf(files, ""));
    run();
    // The content must survive both ways the name could be used: writing the entry, and the
    // rollback that deletes what a failed run made.
    EXPECT_EQ(readFile(victim), bytesOf("keep me"));
    EXPECT_EQ(folder.list(), kNone);
}

TEST_F(Worker, ShortWriteRollsBackFromTheFailedEntryDown) {
    kernel.shortWriteSuffix = "/Setup.exe";
    setPackage(packageOf(threeFiles(), ""));
    std::vector<std::string> whileShown;
    ui.onMessageBox = [&](const auto&) { whileShown = folder.list(); };
    run();
    // Setup.exe is listed because the file was created before its write fell short, so the
    // rollback has to begin with the failed entry itself and not with the one before it.
    EXPECT_EQ(whileShown, withJournal({"Setup.exe", "data.bin", "readme.txt"}));
    EXPECT_EQ(folder.list(), kNone);
    // The file bar counts down from the failed entry, 2/3, to 0 (the stand-in's
    // clock moves 1 ms a look, too little for a move between).
    const auto bar = ui.positionsOf(fileBar);
    ASSERT_GE(bar.size(), 4u);
    // The first 66 is the loop's move after the second file, the next one the rollback's start at
    // entry 2 of 3. The two zeros are the rollback's end and the clean-up.
    EXPECT_EQ(std::vector<int32_t>(bar.end() - 4, bar.end()), (std::vector<int32_t>{66, 66, 0, 0}));
    // The last text is the empty one from the clean-up, so the rollback's stands one before it.
    EXPECT_EQ(ui.textsOf(statusLine).end()[-2], "Rollback the updated file...");
    EXPECT_EQ(ui.textsOf(filePercentLabel).end()[-2], "66%");  // its last text stays until clean-up
}

// The files are in place, and the journal says so, before the finishing
// step: what fails there leaves them, as a kill there does.
TEST_F(Worker, ExceptionInFinishingStepIsToldAndKeepsTheFiles) {
    installEarlierRun(folder);
    // Thrown from inside the call to the shell, after the file loop. The worker must catch it,
    // tell it with message 23, and still ask for the window to be destroyed.
    shell.onFinish = [] { throw std::runtime_error("shell failed"); };
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, "Setup.exe"));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(23)});
    EXPECT_EQ(runState.runFailed, 1);
    // Nothing is rolled back, and the files kept aside during the run are gone as after a success.
    // 0000ABCD.kept is the user's own file and stays.
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"0000ABCD.kept", "Setup.exe", "data.bin", "notes.txt",
                                                       "readme.txt"}));
    expectPackaged(stateOf(folder), files);
    EXPECT_EQ(ui.destroyRequests, 1);
}

TEST_F(Worker, OutOfMemoryInFinishingStepIsToldAsSuch) {
    // Running out of memory has message 22 whatever the step; the case above in which the
    // package's block is refused expects the same one.
    shell.onFinish = [] { throw std::bad_alloc(); };
    setPackage(packageOf(threeFiles(), "Setup.exe"));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(22)});
}

TEST_F(Worker, DuplicateNamesKeepTheLaterFile) {
    std::vector<FileSpec> files = threeFiles();
    // Entry 2 now carries the name readme.txt, so the run replaces a file that it wrote itself two
    // entries earlier, and no Setup.exe appears.
    files[2].name = files[0].name;
    setPackage(packageOf(files, ""));
    run();
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"data.bin", "readme.txt"}));
    EXPECT_EQ(readFile(pathOf("readme.txt")), files[2].data);
}

TEST_F(Worker, ExistingFileIsReplaced) {
    writeFile(pathOf("data.bin"), noise(200000, 99));
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, ""));
    run();
    // Comparing the whole content also shows that none of the 200000 old bytes is left behind the
    // new ones.
    EXPECT_EQ(readFile(pathOf("data.bin")), files[1].data);
}

// A cancel seen at poll k of the 8 + n polls of a run of n = 3 files.
// A cancel seen at poll k of the 8 + n polls of a run of n = 3 files: what
// is left, whether it rolled back, where the step bar stopped, and the file
// bar's last moves (a rollback counts it down from the file the loop stood at).
struct CancelCase : testcases::Labelled {
    int poll;
    std::vector<std::string> left;
    bool rollback;
    int32_t stepBarAtEnd;
    std::vector<int32_t> lastFileBarMoves;
};

class WorkerCancel : public Worker, public ::testing::WithParamInterface<CancelCase> {};

// A cancel is no failure: no message box, the failure flag stays 0 and the shell is not called.
// The window is still asked to close, and both texts are cleared.
TEST_P(WorkerCancel, StopsAtThatPollAndLeavesWhatIsPromised) {
    const CancelCase& c = GetParam();
    kernel.cancelAtPoll = c.poll;
    setPackage(packageOf(threeFiles(), "Setup.exe"));
    run();
    // The poll that sees the cancel must be the last one; neither the rollback nor the clean-up
    // polls again.
    EXPECT_EQ(kernel.polls, c.poll);
    EXPECT_EQ(folder.list(), c.left);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(runState.runFailed, 0);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(ui.destroyRequests, 1);
    EXPECT_EQ(kernel.openFiles, 0);
    const auto statuses = ui.textsOf(statusLine);
    // The status text is the sign of a rollback, since the folder cannot tell: it is also empty
    // after a cancel at polls 1 to 5, before the first file is written.
    const bool rolledBack =
        std::find(statuses.begin(), statuses.end(), "Rollback the updated file...") != statuses.end();
    EXPECT_EQ(rolledBack, c.rollback);
    EXPECT_EQ(ui.texts[filePercentLabel], "");
    EXPECT_EQ(ui.texts[statusLine], "");
    EXPECT_EQ(ui.positions[stepBar], c.stepBarAtEnd);
    // A cancel at the first two polls comes before the temporary names.
    EXPECT_EQ(kernel.ticksGiven > 0, c.poll > 2);
    const auto bar = ui.positionsOf(fileBar);
    ASSERT_GE(bar.size(), c.lastFileBarMoves.size());
    // Compares the tail alone, as the number of moves before it depends on how far the run came.
    EXPECT_EQ(std::vector<int32_t>(bar.end() - static_cast<long>(c.lastFileBarMoves.size()), bar.end()),
              c.lastFileBarMoves);
}

const std::vector<std::string> kAll{"Setup.exe", "data.bin", "readme.txt"};

// Polls 1 to 5 come before the first file, 6 to 8 after each of the three, 9 to 11 after the loop.
// A cancel up to poll 8 leaves nothing, though all three files are written by then; from poll 9 on
// they stay. At poll 7 the file bar ends with 66, 33, 0, 0: two files done, the rollback's start
// at entry 1 of 3, its end, and the clean-up.
INSTANTIATE_TEST_SUITE_P(EveryPoll, WorkerCancel,
                         ::testing::Values(CancelCase{"poll_1", 1, kNone, false, 0, {0, 0}},
                                           CancelCase{"poll_2", 2, kNone, false, 0, {0, 0}},
                                           CancelCase{"poll_3", 3, kNone, false, 1, {0, 0}},
                                           CancelCase{"poll_4", 4, kNone, false, 2, {0, 0}},
                                           CancelCase{"poll_5", 5, kNone, false, 4, {0, 0}},
                                           CancelCase{"poll_6", 6, kNone, true, 5, {33, 0, 0, 0}},
                                           CancelCase{"poll_7", 7, kNone, true, 5, {66, 33, 0, 0}},
                                           CancelCase{"poll_8", 8, kNone, true, 5, {100, 66, 0, 0}},
                                           CancelCase{"poll_9", 9, kAll, false, 5, {100, 0}},
                                           CancelCase{"poll_10", 10, kAll, false, 5, {100, 0}},
                                           CancelCase{"poll_11", 11, kAll, false, 6, {0, 0}}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- A run over the files of an earlier one ----------------------------------

TEST(KeptNames, EightUpperCaseHexadecimalDigitsAndKept) {
    char path[workerPathSize];
    formatKeptName(path, sizeof path, "C:\\T\\", 0xABC);
    EXPECT_STREQ(path, "C:\\T\\00000ABC.kept");
}

// A run over installEarlierRun that fails or is cancelled in the file loop.
// Afterwards the folder is exactly as it was before the run.
struct RestoreCase : testcases::Labelled {
    // Runs before the folder is recorded, so what it changes there belongs to the state that the
    // rollback has to bring back.
    std::function<void(TestKernel&, std::vector<FileSpec>&, const TempDir&)> arrange;
    int message;  // 0: a cancel, no message
};

class WorkerRestore : public Worker, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(WorkerRestore, LeavesTheFolderAsItWas) {
    const RestoreCase& c = GetParam();
    installEarlierRun(folder);
    std::vector<FileSpec> files = threeFiles();  // readme.txt is new, the others replace files
    c.arrange(kernel, files, folder);
    // Taken after `arrange` and before the run. Taken earlier, it would lack the folder, the mode
    // or the spelling that some cases set up.
    const FolderState before = stateOf(folder);
    setPackage(packageOf(files, ""));
    run();
    if (c.message == 0) {
        EXPECT_EQ(messages(), std::vector<std::string>{});
    } else {
        EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(c.message)});
    }
    // Compares names, bytes, times, modes and links, so a file put back with a new write time
    // fails. A journal or a kept file left over would be an extra name and fail too.
    EXPECT_EQ(stateOf(folder), before);
    EXPECT_EQ(kernel.openFiles, 0);
    EXPECT_EQ(ui.textsOf(statusLine).end()[-2], "Rollback the updated file...");
}

// Entry 0, readme.txt, is new and needs no kept name, so the first one is sought at entry 1, where
// the case without a free name fails. Polls 6, 7 and 8 follow entries 0, 1 and 2, which is why a
// cancel after entry 1 is set at poll 7.
INSTANTIATE_TEST_SUITE_P(
    EarlierRun, WorkerRestore,
    ::testing::Values(
        RestoreCase{"keeping_aside_fails_at_entry_2",
                    [](TestKernel& k, auto&, auto&) { k.failMoveFromSuffix = "/Setup.exe"; }, 10},
        RestoreCase{"no_free_kept_name_at_entry_1", [](TestKernel& k, auto&, auto&) { k.takenSuffix = ".kept"; }, 10},
        RestoreCase{"creation_fails_after_keeping_aside",
                    [](TestKernel& k, auto&, auto&) { k.failCreateSuffix = "/Setup.exe"; }, 10},
        RestoreCase{"folder_in_the_way_at_entry_2",
                    [](TestKernel&, auto&, const TempDir& folder) {
                        // The old file has to go first, as mkdir cannot take a name in use. The
                        // entry cannot replace the folder that now has its name, so the run fails
                        // with message 10 and puts data.bin back.
                        std::remove(folder.file("Setup.exe").c_str());
                        mkdir(folder.file("Setup.exe").c_str(), 0755);
                        writeFile(folder.file("Setup.exe") + "/inside.txt", bytesOf("inside"));
                    },
                    10},
        RestoreCase{"read_only_file_at_entry_2",
                    [](TestKernel&, auto&, const TempDir& folder) { chmod(folder.file("Setup.exe").c_str(), 0444); },
                    10},
        RestoreCase{"short_write_at_entry_2", [](TestKernel& k, auto&, auto&) { k.shortWriteSuffix = "/Setup.exe"; }, 8},
        RestoreCase{"zero_size_at_entry_2", [](TestKernel&, auto& files, auto&) { files[2].sizeLow = 0; }, 9},
        RestoreCase{"cancel_after_entry_1", [](TestKernel& k, auto&, auto&) { k.cancelAtPoll = 7; }, 0},
        RestoreCase{"cancel_after_entry_2", [](TestKernel& k, auto&, auto&) { k.cancelAtPoll = 8; }, 0},
        // Entry 3 keeps entry 1's data.bin aside; the rollback puts back
        // entry 1's, then the earlier run's.
        RestoreCase{"same_name_twice",
                    [](TestKernel&, auto& files, auto&) {
                        files.push_back(files[1]);
                        files[3].data = noise(900, 31);
                        files[3].sizeLow = 0;
                    },
                    9},
        RestoreCase{"name_found_in_another_case",
                    [](TestKernel& k, auto&, const TempDir& folder) {
                        k.ignoreCase = true;
                        // Poll 8 follows the last file, so data.bin has already replaced Data.BIN.
                        // The rollback must bring back the old spelling too, since the recorded
                        // state is keyed by the name as stored.
                        k.cancelAtPoll = 8;
                        std::rename(folder.file("data.bin").c_str(), folder.file("Data.BIN").c_str());
                    },
                    0}),
    [](const auto& info) { return std::string(info.param.label); });

// A rollback that cannot put a file back leaves it under its kept name, and
// its journal, which the next run replays before it writes anything.
struct PartialRestoreCase : testcases::Labelled {
    const char* failDeleteSuffix;
    const char* failMoveToSuffix;
    // Whether the run's own data.bin is still under its name afterwards: true when it could not be
    // deleted, false when it was deleted but the old file could not be moved back.
    bool newFileStays;
};

class WorkerPartialRestore : public Worker, public ::testing::WithParamInterface<PartialRestoreCase> {};

// The short write at Setup.exe starts the rollback. Setup.exe and readme.txt are undone as usual,
// while data.bin meets the fault and stays under its kept name with the journal. A second run
// without faults must then bring back the first state.
TEST_P(WorkerPartialRestore, KeepsWhatItCannotPutBack) {
    const PartialRestoreCase& c = GetParam();
    installEarlierRun(folder);
    const FolderState before = stateOf(folder);
    const std::vector<FileSpec> files = threeFiles();
    kernel.failDeleteSuffix = c.failDeleteSuffix;
    kernel.failMoveToSuffix = c.failMoveToSuffix;
    kernel.shortWriteSuffix = "/Setup.exe";
    setPackage(packageOf(files, ""));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(8)});
    FolderState after = stateOf(folder);
    // data.bin of the earlier run is kept; the others are back.
    std::vector<std::string> kept;
    // installEarlierRun plants a user's file with a name of the kept form, so names that were
    // there before the run do not count.
    for (const std::string& name : keptNamesIn(folder))
        if (!before.count(name)) kept.push_back(name);
    ASSERT_EQ(kept.size(), 1u);
    // The whole item is compared: the kept file still has its old times and mode, without which
    // the next run could not restore it fully.
    EXPECT_EQ(after[kept[0]], before.at("data.bin"));
    after.erase(kept[0]);
    if (c.newFileStays) {
        EXPECT_EQ(after["data.bin"].data, files[1].data);
    } else {
        EXPECT_EQ(after.count("data.bin"), 0u);
    }
    after.erase("data.bin");
    EXPECT_EQ(after.count(kJournal), 1u);
    after.erase(kJournal);
    FolderState others = before;
    others.erase("data.bin");
    EXPECT_EQ(after, others);

    // The faults must go before the second run, or its replay would be stopped at data.bin like
    // the rollback before it.
    kernel.failDeleteSuffix = kernel.failMoveToSuffix = kernel.shortWriteSuffix = "";
    std::vector<FileSpec> failing = threeFiles();
    // A size of 0 is refused at the first entry, before this run changes a file. What differs in
    // the folder afterwards is therefore the replay's work.
    failing[0].sizeLow = 0;
    setPackage(packageOf(failing, ""));
    run();
    // The recordings go on over both runs, so the last message is the one that belongs to the
    // second.
    EXPECT_EQ(messages().back(), catalogueText(9));
    EXPECT_EQ(stateOf(folder), before);
}

INSTANTIATE_TEST_SUITE_P(EarlierRun, WorkerPartialRestore,
                         ::testing::Values(PartialRestoreCase{"move_back_fails", "", "/data.bin", false},
                                           PartialRestoreCase{"new_file_not_deleted", "/data.bin", "", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Worker, CompleteRunReplacesFilesAndLeavesEveryOtherFile) {
    installEarlierRun(folder);
    // Of the kept form or not, or a folder: a file no journal names is the user's.
    plant(folder, "0000abcd.kept", bytesOf("lower case"), 1546646400);
    plant(folder, "1234.kept", bytesOf("short"), 1546732800);
    mkdir(folder.file("0000ABCE.kept").c_str(), 0755);
    const FolderState before = stateOf(folder);
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, ""));
    run();
    EXPECT_TRUE(ui.boxes.empty());
    FolderState after = stateOf(folder);
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"0000ABCD.kept", "0000ABCE.kept", "0000abcd.kept", "1234.kept",
                                                       "Setup.exe", "data.bin", "notes.txt", "readme.txt"}));
    expectPackaged(after, files);
    // Equality of the whole items covers times and modes, so these were not merely left with the
    // right bytes. The folder among them must stay a folder.
    for (const char* name : {"0000ABCD.kept", "0000ABCE.kept", "0000abcd.kept", "1234.kept", "notes.txt"})
        EXPECT_EQ(after[name], before.at(name)) << name;
}

TEST_F(Worker, CancelAfterTheLastFileDropsWhatTheRunKeptButNoLeftover) {
    installEarlierRun(folder);
    const FolderState before = stateOf(folder);
    const std::vector<FileSpec> files = threeFiles();
    // Poll 9 is the first after the file loop, when the files already count as installed. The
    // cancel must drop the old files kept aside and not put them back.
    kernel.cancelAtPoll = 9;
    setPackage(packageOf(files, ""));
    run();
    FolderState after = stateOf(folder);
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"0000ABCD.kept", "Setup.exe", "data.bin", "notes.txt",
                                                       "readme.txt"}));
    expectPackaged(after, files);
    EXPECT_EQ(after["0000ABCD.kept"], before.at("0000ABCD.kept"));
}

// The journal stays for the next run, whose replay deletes them; a user's
// file of the kept form stays throughout.
TEST_F(Worker, KeptFileThatCannotBeDeletedGoesWithTheNextRun) {
    installEarlierRun(folder);
    const FolderState before = stateOf(folder);
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, ""));
    kernel.failDeleteSuffix = ".kept";  // a replaced program still running
    run();
    // A kept file that cannot be deleted is no failure for the user: the new files are in place,
    // and the journal remembers the rest.
    EXPECT_TRUE(ui.boxes.empty());
    FolderState after = stateOf(folder);
    expectPackaged(after, files);
    EXPECT_EQ(after.count(kJournal), 1u);
    // The names of the kept files depend on the tick counts, so the contents are compared instead,
    // sorted on both sides: the user's own file and the two that the run replaced.
    std::vector<Bytes> keptBytes;
    for (const std::string& name : keptNamesIn(folder)) keptBytes.push_back(after[name].data);
    std::sort(keptBytes.begin(), keptBytes.end());
    std::vector<Bytes> expected{before.at("0000ABCD.kept").data, before.at("data.bin").data,
                                before.at("Setup.exe").data};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keptBytes, expected);

    kernel.failDeleteSuffix = "";
    std::vector<FileSpec> failing = threeFiles();
    failing[0].sizeLow = 0;
    setPackage(packageOf(failing, ""));
    run();
    EXPECT_EQ(messages().back(), catalogueText(9));
    EXPECT_EQ(folder.list(),
              (std::vector<std::string>{"0000ABCD.kept", "Setup.exe", "data.bin", "notes.txt", "readme.txt"}));
    // This journal is from a run that had put all its files in place, so its replay deletes the
    // old files and leaves the new ones. After the unfinished rollback in WorkerPartialRestore the
    // replay moves the old file back instead.
    expectPackaged(stateOf(folder), files);
}

TEST_F(Worker, KeptNamesAvoidThePackagesNames) {
    kernel.ignoreCase = true;
    // The first kept name tried would be 0000ABCD.kept, then 0000ABCE.kept.
    kernel.ticks = {0x1000, 0x1001, 0xABCD, 0xABCD};
    installEarlierRun(folder);
    std::vector<FileSpec> files = threeFiles();
    FileSpec leftoverName = files[0], otherCase = files[0];
    leftoverName.name = "0000ABCD.kept";  // the earlier run's leftover
    leftoverName.data = noise(100, 41);
    // 0000ABCE.kept is free on disk when the first file is kept aside, but with case ignored it is
    // this later entry's name. A file kept there would stand in the entry's way, so kept names
    // must avoid the package's names as well as those in the folder.
    otherCase.name = "0000abce.kept";
    otherCase.data = noise(100, 42);
    files.push_back(leftoverName);
    files.push_back(otherCase);
    setPackage(packageOf(files, ""));
    run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"0000ABCD.kept", "0000abce.kept", "Setup.exe", "data.bin",
                                                       "notes.txt", "readme.txt"}));
    expectPackaged(stateOf(folder), files);
}

TEST_F(Worker, ReplacedFileKeepsTheNameAsStored) {
    kernel.ignoreCase = true;
    installEarlierRun(folder);
    // The folder now stores Data.BIN while the package says data.bin. With case ignored they are
    // one file, and the new content must appear under the spelling that was already there, with no
    // second name beside it.
    std::rename(folder.file("data.bin").c_str(), folder.file("Data.BIN").c_str());
    std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, ""));
    run();
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"0000ABCD.kept", "Data.BIN", "Setup.exe", "notes.txt", "readme.txt"}));
    EXPECT_EQ(readFile(pathOf("Data.BIN")), files[1].data);
}

}  // namespace
