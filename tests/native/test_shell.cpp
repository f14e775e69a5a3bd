#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MessageCatalogue.h"
#include "ProgressView.h"
#include "RunState.h"
#include "TextFormat.h"
#include "EngineDoubles.h"
#include "PackageBuilder.h"

using namespace testing_support;

namespace {

platform::WindowHandle const kWindow = reinterpret_cast<platform::WindowHandle>(0x42);

TEST(RunStateReset, GivesTheStartingValuesAndKeepsShortcutNameAndIcon) {
    runState.currentStep = 5;
    runState.stepCount = 3;
    runState.runFailed = 1;
    runState.instanceHandle = kWindow;
    runState.windowHandle = kWindow;
    runState.cancelEvent = kWindow;
    runState.workerThread = kWindow;
    runState.windowIcon = kWindow;
    std::strcpy(runState.extractionFolder, "C:\\Temp\\Quendra\\");
    std::strcpy(runState.messageText, "text");
    std::strcpy(runState.windowTitle, "title");
    std::strcpy(runState.folderName, "folder");
    std::strcpy(runState.shortcutName, "shortcut");

    RunConfig config;
    EXPECT_STREQ(config.windowTitle, "");
    std::strcpy(config.windowTitle, "unused");
    config.resetRunState();

    EXPECT_EQ(runState.currentStep, 0);
    EXPECT_EQ(runState.stepCount, 8);
    EXPECT_EQ(runState.runFailed, 0);
    EXPECT_EQ(runState.instanceHandle, nullptr);
    EXPECT_EQ(runState.windowHandle, nullptr);
    EXPECT_EQ(runState.cancelEvent, nullptr);
    EXPECT_EQ(runState.workerThread, nullptr);
    EXPECT_STREQ(runState.extractionFolder, "");
    EXPECT_STREQ(runState.messageText, "");
    EXPECT_STREQ(runState.windowTitle, "");
    EXPECT_STREQ(runState.folderName, "");
    EXPECT_STREQ(runState.shortcutName, "shortcut");
    EXPECT_EQ(runState.windowIcon, kWindow);
    runState.windowIcon = nullptr;
}

TEST(RunStateReset, SetRunFailedTwiceStaysFailed) {
    RunConfig().resetRunState();
    setRunFailed(1);
    setRunFailed(1);
    EXPECT_EQ(runState.runFailed, 1);
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        RunConfig().resetRunState();
        std::strcpy(runState.windowTitle, "Self extracting Quendra");
    }
    InstalledPlatform platformStandIns;
    RecordingUserInterface& ui = platformStandIns.ui;
};

TEST_F(Catalogue, LoadMessageKeepsOnlyTheLastText) {
    loadMessage(msgInflateFailed);
    const char* text = loadMessage(msgPreparing);
    EXPECT_EQ(text, runState.messageText);
    EXPECT_STREQ(runState.messageText, "Preparing data file...");
}

TEST_F(Catalogue, TextsThirteenAndSixteenAreTheSame) {
    EXPECT_STREQ(catalogueText(13), catalogueText(16));
    EXPECT_EQ(catalogueText(11), nullptr);
}

TEST_F(Catalogue, ReportFailureShowsOwnedHandBoxThenFailsTheRun) {
    int failedWhileShown = -1;
    ui.onMessageBox = [&](const auto&) { failedWhileShown = runState.runFailed; };
    reportFailure(kWindow, msgShortWrite);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].owner, kWindow);
    EXPECT_EQ(ui.boxes[0].text, "Writing data error, extracting process aborted!");
    EXPECT_EQ(ui.boxes[0].caption, "Self extracting Quendra");
    EXPECT_EQ(ui.boxes[0].style, 0x10u);
    EXPECT_EQ(failedWhileShown, 0);
    EXPECT_EQ(runState.runFailed, 1);
}

TEST_F(Catalogue, ShowMessageLeavesMessageTextAlone) {
    loadMessage(msgCompleted);
    showMessage(nullptr, msgStartFailed, runState.windowTitle, styleIconExclamation);
    EXPECT_STREQ(runState.messageText, "Update completed.");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].owner, nullptr);
    EXPECT_EQ(ui.boxes[0].style, 0x30u);
}

using ProgressViewTest = Catalogue;

TEST_F(ProgressViewTest, StepPercentGoesToLabelAndCaption) {
    const char* expected[] = {"0%", "12%", "25%", "37%", "50%", "62%", "75%", "87%", "100%"};
    for (int step = 0; step <= 8; ++step) {
        setStep(kWindow, step);
        EXPECT_EQ(ui.texts[stepPercentLabel], expected[step]);
        EXPECT_EQ(ui.caption, std::string("Self extracting Quendra (") + expected[step] + ")");
        EXPECT_EQ(ui.positions[stepBar], step);
        EXPECT_EQ(ui.texts[filePercentLabel], "");
    }
}

TEST_F(ProgressViewTest, ResetBarsSetsRangesAndEmptiesTheFileLabel) {
    ui.texts[filePercentLabel] = "100%";
    resetBars(kWindow);
    EXPECT_EQ(ui.log, (std::vector<std::string>{"range 1200 00640001", "range 1203 00080001",
                                                "pos 1200 0", "pos 1203 0", "text 1201 "}));
    EXPECT_EQ(ui.repaints, 3);
}

TEST_F(ProgressViewTest, FilePercentMovesBarAndLabel) {
    setFilePercent(kWindow, 57);
    EXPECT_EQ(ui.log, (std::vector<std::string>{"pos 1200 57", "text 1201 57%"}));
}

TEST_F(ProgressViewTest, ClearProgressEmptiesBothTextsAndRepaintsTheWindow) {
    clearProgress(kWindow);
    EXPECT_EQ(ui.log, (std::vector<std::string>{"pos 1200 0", "text 1201 ", "text 1202 "}));
    EXPECT_EQ(ui.repaints, 1);
    requestClose(kWindow);
    EXPECT_EQ(ui.destroyRequests, 1);
}

TEST_F(ProgressViewTest, ShowStatusShowsTheCatalogueText) {
    showStatus(kWindow, msgRollingBack);
    EXPECT_EQ(ui.texts[statusLine], "Rollback the updated file...");
}

}  // namespace

TEST(FormatText, CutsToTheBufferAndAlwaysEndsInANul) {
    struct Case {
        size_t size;
        const char* expected;
    } cases[] = {{16, "C:\\T\\0000ABCD"}, {8, "C:\\T\\00"}, {1, ""}};
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(formatText(buffer, c.size, "%s%08X", "C:\\T\\", 0xABCDu), 13) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
    }
}
