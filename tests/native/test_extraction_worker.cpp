#include <gtest/gtest.h>

#include "TestCase.h"

#include <sys/stat.h>

#include <cstring>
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

using namespace testing_support;

namespace {

platform::WindowHandle const kWindow = reinterpret_cast<platform::WindowHandle>(0x1234);
const char* const kTitle = "Self extracting Quendra";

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

class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        RunConfig config;
        config.resetRunState();
        std::strcpy(runState.windowTitle, kTitle);
        std::strcpy(runState.shortcutName, "Quendra");
        std::snprintf(runState.extractionFolder, sizeof runState.extractionFolder, "%s/",
                      folder.path().c_str());
        runState.cancelEvent = &event;
    }

    void setPackage(const Bytes& package) { platformStandIns.kernel.payload = zlibCompress(package); }

    void run() { EXPECT_EQ(runExtractionWorker(kWindow), 0u); }

    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& box : platformStandIns.ui.boxes) texts.push_back(box.text);
        return texts;
    }

    std::string pathOf(const std::string& name) const { return folder.file(name); }

    TempDir folder;
    platform::NativeEvent event;
    InstalledPlatform platformStandIns;
    TestKernel& kernel = platformStandIns.kernel;
    RecordingUserInterface& ui = platformStandIns.ui;
    RecordingShell& shell = platformStandIns.shell;
};

TEST_F(Worker, CompleteRunWritesEveryFileWithItsTimesAndFinishes) {
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, "setup.exe"));
    run();

    EXPECT_EQ(folder.list(), (std::vector<std::string>{"Setup.exe", "data.bin", "readme.txt"}));
    for (const FileSpec& file : files) {
        struct stat info {};
        ASSERT_EQ(stat(pathOf(file.name).c_str(), &info), 0) << file.name;
        EXPECT_EQ(readFile(pathOf(file.name)), file.data) << file.name;
        int64_t seconds;
        uint32_t nanoseconds;
        unixFromFileTime(file.lastWrite, seconds, nanoseconds);
        EXPECT_EQ(info.st_mtim.tv_sec, seconds) << file.name;
        EXPECT_EQ(info.st_mtim.tv_nsec, static_cast<long>(nanoseconds)) << file.name;
        unixFromFileTime(file.lastAccess, seconds, nanoseconds);
        EXPECT_EQ(info.st_atim.tv_sec, seconds) << file.name;
    }
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(runState.runFailed, 0);
    EXPECT_EQ(kernel.polls, 8 + 3);
    EXPECT_EQ(kernel.waitTimeouts, std::vector<uint32_t>(11, 100));
    EXPECT_EQ(kernel.openFiles, 0);

    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].window, kWindow);
    EXPECT_EQ(shell.calls[0].launchPath, pathOf("setup.exe"));
    EXPECT_EQ(shell.calls[0].shortcutName, "Quendra");
    EXPECT_TRUE(shell.calls[0].launch);
    EXPECT_EQ(shell.calls[0].workingFolder, folder.path() + "/");

    EXPECT_EQ(ui.textsOf(stepPercentLabel),
              (std::vector<std::string>{"12%", "25%", "37%", "50%", "75%", "100%"}));
    EXPECT_EQ(ui.captions(), (std::vector<std::string>{kTitle + std::string(" (12%)"),
                                                       kTitle + std::string(" (25%)"),
                                                       kTitle + std::string(" (37%)"),
                                                       kTitle + std::string(" (50%)"),
                                                       kTitle + std::string(" (75%)"),
                                                       kTitle + std::string(" (100%)")}));
    EXPECT_EQ(ui.positionsOf(stepBar), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 100}));
    EXPECT_EQ(ui.positionsOf(fileBar), (std::vector<int32_t>{0, 0, 33, 66, 100, 0, 0}));
    EXPECT_EQ(ui.textsOf(statusLine),
              (std::vector<std::string>{"Preparing data file...", "Extracting file information...",
                                        "Decompress merge data file...", "",
                                        "Initialize file information...",
                                        "Extracting file information...", "Update completed.", ""}));
    EXPECT_EQ(ui.textsOf(filePercentLabel),
              (std::vector<std::string>{"", "", "", "", "", "0%", "33%", "66%", "100%", "", "", ""}));
    EXPECT_EQ(ui.ranges[fileBar], 0x00640001u);
    EXPECT_EQ(ui.ranges[stepBar], 0x00080001u);
    EXPECT_EQ(ui.destroyRequests, 1);
    EXPECT_EQ(ui.log.back(), "destroy");
    EXPECT_EQ(runState.currentStep, 8);
}

TEST_F(Worker, EmptyLaunchNameFinishesWithoutLaunch) {
    setPackage(packageOf(threeFiles(), ""));
    run();
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_FALSE(shell.calls[0].launch);
    EXPECT_EQ(shell.calls[0].launchPath, folder.path() + "/");
    EXPECT_EQ(folder.list().size(), 3u);
}

TEST_F(Worker, UnsafeLaunchNameIsNotLaunched) {
    setPackage(packageOf(threeFiles(), "..\\..\\Windows\\evil.exe"));
    run();
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_FALSE(shell.calls[0].launch);
    EXPECT_EQ(shell.calls[0].launchPath, folder.path() + "/");
}

TEST_F(Worker, TemporaryFilesAreNamedFromTheTickCountAndRemoved) {
    kernel.ticks = {123456, 123456};
    setPackage(packageOf(threeFiles(), ""));
    // Leftovers of the same names from an earlier run are replaced.
    writeFile(pathOf("0001E240"), bytesOf("old"));
    writeFile(pathOf("0002AA55"), bytesOf("old"));
    run();
    EXPECT_FALSE(fileExists(pathOf("0001E240")));
    EXPECT_FALSE(fileExists(pathOf("0002AA55")));
    EXPECT_EQ(folder.list().size(), 3u);
}

TEST_F(Worker, TemporaryNamesNeverCoincide) {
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
    EXPECT_EQ(filePercent(29, 50), 57);
    EXPECT_EQ(filePercent(29, 100), 28);
    EXPECT_EQ(filePercent(0, 7), 0);
}

// What each failure shows; `whileShown` lists the files in the folder while
// its message box is up, before anything is rolled back or cleaned up.
// Afterwards the folder is empty in every case.
struct FailureCase : testcases::Labelled {
    std::function<void(TestKernel&, std::vector<FileSpec>&, std::string& launch, std::optional<Bytes>& raw)> arrange;
    int message;
    std::vector<std::string> whileShown;
};

const std::vector<std::string> kNone;
// The temporary names for the stand-in's tick counts 0x1000 and 0x1001, and
// for 123456 twice.
const std::string kPayloadTemp = "00001000", kPackageTemp = "000016A4", kPackageTempAt123456 = "0002AA55";

class WorkerFailure : public Worker, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WorkerFailure, ShowsItsMessageAndLeavesTheRightFiles) {
    const FailureCase& c = GetParam();
    std::vector<FileSpec> files = threeFiles();
    std::string launch = "Setup.exe";
    std::optional<Bytes> raw;
    c.arrange(kernel, files, launch, raw);
    if (raw) {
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
    EXPECT_EQ(ui.boxes[0].style, 0x10u);
    EXPECT_EQ(ui.boxes[0].owner, kWindow);
    EXPECT_EQ(runState.runFailed, 1);
    EXPECT_EQ(filesWhileShown, c.whileShown);
    EXPECT_EQ(folder.list(), kNone);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(ui.destroyRequests, 1);
    EXPECT_EQ(kernel.openFiles, 0);
    EXPECT_EQ(ui.texts[statusLine], "");
}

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
                        k.failCreateSuffix = "0001E240";
                    }, 2, kNone},
        FailureCase{"corrupt_stream",
                    [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) {
                        raw = bytesOf("this is not a zlib stream");
                    },
                    4, {kPayloadTemp, kPackageTemp}},
        FailureCase{"truncated_stream",
                    [](TestKernel&, auto& files, auto& launch, std::optional<Bytes>& raw) {
                        Bytes stream = zlibCompress(packageOf(files, launch));
                        stream.resize(stream.size() / 2);
                        raw = stream;
                    },
                    4, {kPayloadTemp, kPackageTemp}},
        FailureCase{"package_not_opened",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) {
                        k.ticks = {123456, 123456};
                        k.failOpenSuffix = "0002AA55";
                    }, 6, {kPackageTempAt123456}},
        FailureCase{"empty_package",
                    [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) { raw = zlibCompress({}); }, 5,
                    {kPackageTemp}},
        FailureCase{"no_files",
                    [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) {
                        raw = zlibCompress(PackageBuilder().countOverride(0).build());
                    },
                    7, kNone},
        FailureCase{"short_header",
                    [](TestKernel&, auto&, auto&, std::optional<Bytes>& raw) { raw = zlibCompress(noise(100, 1)); },
                    9, kNone},
        FailureCase{"short_table",
                    [](TestKernel&, auto& files, auto& launch, std::optional<Bytes>& raw) {
                        Bytes package = packageOf(files, launch);
                        package.resize(264 + 296 * 2);
                        raw = zlibCompress(package);
                    },
                    9, kNone},
        FailureCase{"short_data_in_last_entry",
                    [](TestKernel&, auto& files, auto& launch, std::optional<Bytes>& raw) {
                        Bytes package = packageOf(files, launch);
                        package.pop_back();
                        raw = zlibCompress(package);
                    },
                    9, {"Setup.exe", "data.bin", "readme.txt"}},
        FailureCase{"zero_size_at_entry_1",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) { files[1].sizeLow = 0; }, 9, {"data.bin", "readme.txt"}},
        FailureCase{"name_not_created_at_entry_2",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) { k.failCreateSuffix = "/Setup.exe"; }, 10,
                    {"data.bin", "readme.txt"}},
        FailureCase{"unsafe_name_at_entry_1",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) { files[1].name = "../escaped.bin"; }, 10,
                    {"readme.txt"}},
        // Windows would strip the dot and write over readme.txt.
        FailureCase{"trailing_dot_at_entry_1",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) { files[1].name = "readme.txt."; }, 10,
                    {"readme.txt"}},
        FailureCase{"device_name_at_entry_0",
                    [](TestKernel&, auto& files, auto&, std::optional<Bytes>&) { files[0].name = "NUL.txt"; }, 10, kNone},
        FailureCase{"short_write_at_entry_1",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) { k.shortWriteSuffix = "/data.bin"; }, 8,
                    {"data.bin", "readme.txt"}},
        FailureCase{"block_not_allocated",
                    [](TestKernel& k, auto&, auto&, std::optional<Bytes>&) { k.failAllocation = true; }, 22, {kPackageTemp}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Worker, UnsafeNameWritesAndDeletesNothingOutsideTheFolder) {
    TempDir outside;
    const std::string victim = outside.file("victim.txt");
    writeFile(victim, bytesOf("keep me"));
    std::vector<FileSpec> files = threeFiles();
    files[1].name = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/victim.txt";
    setPackage(packageOf(files, ""));
    run();
    EXPECT_EQ(readFile(victim), bytesOf("keep me"));
    EXPECT_EQ(folder.list(), kNone);
}

TEST_F(Worker, ShortWriteRollsBackFromTheFailedEntryDown) {
    kernel.shortWriteSuffix = "/Setup.exe";
    setPackage(packageOf(threeFiles(), ""));
    std::vector<std::string> whileShown;
    ui.onMessageBox = [&](const auto&) { whileShown = folder.list(); };
    run();
    EXPECT_EQ(whileShown, (std::vector<std::string>{"Setup.exe", "data.bin", "readme.txt"}));
    EXPECT_EQ(folder.list(), kNone);
    // The file bar counts down from the failed entry: 2/3, 1/3, 0.
    const auto bar = ui.positionsOf(fileBar);
    ASSERT_GE(bar.size(), 4u);
    EXPECT_EQ(std::vector<int32_t>(bar.end() - 4, bar.end()), (std::vector<int32_t>{66, 33, 0, 0}));
    EXPECT_EQ(ui.textsOf(statusLine).end()[-2], "Rollback the updated file...");
    EXPECT_EQ(ui.textsOf(filePercentLabel).end()[-2], "66%");  // its last text stays until clean-up
}

TEST_F(Worker, ExceptionInFinishingStepIsToldAndRollsEverythingBack) {
    shell.onFinish = [] { throw std::runtime_error("shell failed"); };
    setPackage(packageOf(threeFiles(), "Setup.exe"));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(23)});
    EXPECT_EQ(runState.runFailed, 1);
    EXPECT_EQ(folder.list(), kNone);
    EXPECT_EQ(ui.destroyRequests, 1);
}

TEST_F(Worker, OutOfMemoryInFinishingStepIsToldAsSuch) {
    shell.onFinish = [] { throw std::bad_alloc(); };
    setPackage(packageOf(threeFiles(), "Setup.exe"));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(22)});
}

TEST_F(Worker, DuplicateNamesKeepTheLaterFile) {
    std::vector<FileSpec> files = threeFiles();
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
    EXPECT_EQ(readFile(pathOf("data.bin")), files[1].data);
}

// A cancel seen at poll k of the 8 + n polls of a run of n = 3 files.
struct CancelCase : testcases::Labelled {
    int poll;
    std::vector<std::string> left;
    bool rollback;
};

class WorkerCancel : public Worker, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(WorkerCancel, StopsAtThatPollAndLeavesWhatIsPromised) {
    const CancelCase& c = GetParam();
    kernel.cancelAtPoll = c.poll;
    setPackage(packageOf(threeFiles(), "Setup.exe"));
    run();
    EXPECT_EQ(kernel.polls, c.poll);
    EXPECT_EQ(folder.list(), c.left);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(runState.runFailed, 0);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(ui.destroyRequests, 1);
    EXPECT_EQ(kernel.openFiles, 0);
    const auto statuses = ui.textsOf(statusLine);
    const bool rolledBack =
        std::find(statuses.begin(), statuses.end(), "Rollback the updated file...") != statuses.end();
    EXPECT_EQ(rolledBack, c.rollback);
    EXPECT_EQ(ui.texts[filePercentLabel], "");
    EXPECT_EQ(ui.texts[statusLine], "");
}

const std::vector<std::string> kAll{"Setup.exe", "data.bin", "readme.txt"};

INSTANTIATE_TEST_SUITE_P(EveryPoll, WorkerCancel,
                         ::testing::Values(CancelCase{"poll_1", 1, kNone, false}, CancelCase{"poll_2", 2, kNone, false},
                                           CancelCase{"poll_3", 3, kNone, false}, CancelCase{"poll_4", 4, kNone, false},
                                           CancelCase{"poll_5", 5, kNone, false}, CancelCase{"poll_6", 6, kNone, true},
                                           CancelCase{"poll_7", 7, kNone, true}, CancelCase{"poll_8", 8, kNone, true},
                                           CancelCase{"poll_9", 9, kAll, false}, CancelCase{"poll_10", 10, kAll, false},
                                           CancelCase{"poll_11", 11, kAll, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Worker, CancelAfterAFileCountsTheBarDownFromIt) {
    kernel.cancelAtPoll = 7;  // after file 1 of 0..2
    setPackage(packageOf(threeFiles(), ""));
    run();
    const auto bar = ui.positionsOf(fileBar);
    ASSERT_GE(bar.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(bar.end() - 3, bar.end()), (std::vector<int32_t>{33, 0, 0}));
}

TEST_F(Worker, CancelAtFirstPollsMakesNoTemporaryName) {
    kernel.cancelAtPoll = 2;
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_EQ(kernel.ticksGiven, 0u);
    EXPECT_EQ(ui.positionsOf(stepBar), std::vector<int32_t>{0});
}

TEST_F(Worker, CancelAfterTheLoopLeavesTheStepBarAtFiveOrSix) {
    for (int poll : {9, 10, 11}) {
        RecordingUserInterface fresh;
        platform::installUserInterface(&fresh);
        kernel.polls = 0;
        kernel.cancelAtPoll = poll;
        setPackage(packageOf(threeFiles(), ""));
        run();
        EXPECT_EQ(fresh.positions[stepBar], poll == 11 ? 6 : 5) << poll;
        platform::installUserInterface(&ui);
    }
}

}  // namespace
