#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MessageCatalogue.h"
#include "ProgressView.h"
#include "RunState.h"
#include "FormatTextCases.h"
#include "TextFormat.h"
#include "EngineDoubles.h"
#include "PackageBuilder.h"
#include "TestCase.h"
#include "WorkerFixture.h"

using namespace testing_support;

namespace {


// WinMain's reset between runs: a run after one that failed starts as a
// first run does (its step bar over the 8 steps, not failed at its end) and
// keeps the shortcut's name; the window's icon stays too.
TEST_F(Worker, ResetRunStateStartsTheNextRunAfresh) {
    std::vector<FileSpec> failing = threeFiles();
    // A size of 0 makes the third entry fail, so the first run ends with runFailed set.
    failing[2].sizeLow = 0;
    setPackage(packageOf(failing, ""));
    run();
    ASSERT_EQ(runState.runFailed, 1);
    // A copy of its own, since the reset works on the buffer in runState and the second run needs
    // the same folder.
    const std::string extractionFolder = runState.extractionFolder;
    runState.windowIcon = kWindow;
    runState.stepCount = 3;  // what a run must not leave behind
    RunConfig().resetRunState();
    EXPECT_EQ(runState.windowIcon, kWindow);
    runState.windowIcon = nullptr;
    // What the entry and the window then fill in, as for any run.
    std::strcpy(runState.windowTitle, kTitle);
    std::snprintf(runState.extractionFolder, sizeof runState.extractionFolder, "%s", extractionFolder.c_str());
    runState.cancelEvent = &event;

    // A fresh recorder, so that the failed run's box and step bar do not count in the checks on
    // the second run.
    RecordingUserInterface second;
    platform::installUserInterface(&second);
    setPackage(packageOf(threeFiles(), ""));
    run();
    // Put back before the first ASSERT that could leave the test early: second is a local, and the
    // platform must not keep a pointer to it once it is gone.
    platform::installUserInterface(&ui);
    EXPECT_EQ(runState.runFailed, 0);
    EXPECT_TRUE(second.boxes.empty());
    // The high 16 bits hold the upper end, 8, and not the 3 planted in stepCount; the low 16 bits
    // hold the lower end, 1.
    EXPECT_EQ(second.ranges[stepBar], 0x00080001u);
    EXPECT_EQ(second.textsOf(stepPercentLabel),
              (std::vector<std::string>{"12%", "25%", "37%", "50%", "75%", "100%"}));
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].shortcutName, "Quendra");
}


class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        RunConfig().resetRunState();
        std::strcpy(runState.windowTitle, "Self extracting Quendra");
    }
    // Declared before ui, which refers into it: members are initialised in the order of their
    // declaration.
    InstalledPlatform platformStandIns;
    RecordingUserInterface& ui = platformStandIns.ui;
};

// Both loads share runState.messageText, so a caller that needs an earlier text must copy it
// before the next load.
TEST_F(Catalogue, LoadMessageKeepsOnlyTheLastText) {
    loadMessage(msgInflateFailed);
    const char* text = loadMessage(msgPreparing);
    EXPECT_EQ(text, runState.messageText);
    EXPECT_STREQ(runState.messageText, "Preparing data file...");
}

// Each failure is told in a box of its own, and the run stays failed.
TEST_F(Catalogue, EveryFailureShowsItsBoxAndTheRunStaysFailed) {
    std::vector<int> failedWhileShown;
    ui.onMessageBox = [&](const auto&) { failedWhileShown.push_back(runState.runFailed); };
    reportFailure(kWindow, msgShortWrite);
    reportFailure(kWindow, msgFileNotCreated);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text, catalogueText(msgFileNotCreated));
    // The flag is set only after the box returns: the first box still sees 0, the second sees the
    // 1 that the first failure left.
    EXPECT_EQ(failedWhileShown, (std::vector<int>{0, 1}));
    EXPECT_EQ(runState.runFailed, 1);
}

TEST_F(Catalogue, ReportFailureShowsOwnedHandBoxThenFailsTheRun) {
    // Neither value of the flag, so a hook that was not called cannot pass for a 0.
    int failedWhileShown = -1;
    ui.onMessageBox = [&](const auto&) { failedWhileShown = runState.runFailed; };
    reportFailure(kWindow, msgShortWrite);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].owner, kWindow);
    EXPECT_EQ(ui.boxes[0].text, "Writing data error, extracting process aborted!");
    EXPECT_EQ(ui.boxes[0].caption, "Self extracting Quendra");
    // The Win32 style of the hand icon, MB_ICONHAND.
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
    // Each is step * 100 / 8 cut to a whole number: step 1 gives 12.5 and shows 12%, step 7 gives
    // 87.5 and shows 87%.
    const char* expected[] = {"0%", "12%", "25%", "37%", "50%", "62%", "75%", "87%", "100%"};
    for (int step = 0; step <= 8; ++step) {
        setStep(kWindow, step);
        EXPECT_EQ(ui.texts[stepPercentLabel], expected[step]);
        EXPECT_EQ(ui.caption, std::string("Self extracting Quendra (") + expected[step] + ")");
        EXPECT_EQ(ui.positions[stepBar], step);
        EXPECT_EQ(ui.texts[filePercentLabel], "");
    }
}

// What each operation leaves the controls showing, from a window that shows
// a file at 57% and a status, and how many repaints it asks for.
struct ViewCase : testcases::Labelled {
    std::function<void()> operation;
    std::map<int, std::string> texts;
    std::map<int, int32_t> positions;
    std::map<int, uint32_t> ranges;
    int repaints;
};

class ProgressViewShows : public Catalogue, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ProgressViewShows, WhatTheOperationLeaves) {
    const ViewCase& c = GetParam();
    // Set directly in the recorder, as going through setFilePercent would add its own repaints to
    // the count checked below.
    ui.texts = {{filePercentLabel, "57%"}, {statusLine, "Extracting file information..."}};
    ui.positions = {{fileBar, 57}, {stepBar, 5}};
    c.operation();
    // Only the controls a case lists are compared; one it leaves out may hold anything.
    for (const auto& [control, text] : c.texts) EXPECT_EQ(ui.texts[control], text) << control;
    for (const auto& [control, position] : c.positions) EXPECT_EQ(ui.positions[control], position) << control;
    for (const auto& [control, range] : c.ranges) EXPECT_EQ(ui.ranges[control], range) << control;
    EXPECT_EQ(ui.repaints, c.repaints);
}

// In the ranges 0x64 is 100, so the file bar counts percent while the step bar ends at 8. Clearing
// the progress leaves the step bar at its 5; resetting the bars takes it to 0.
INSTANTIATE_TEST_SUITE_P(
    Operations, ProgressViewShows,
    ::testing::Values(
        ViewCase{"reset_bars", [] { resetBars(kWindow); }, {{filePercentLabel, ""}}, {{fileBar, 0}, {stepBar, 0}},
                 {{fileBar, 0x00640001u}, {stepBar, 0x00080001u}}, 3},
        ViewCase{"file_percent", [] { setFilePercent(kWindow, 12); }, {{filePercentLabel, "12%"}}, {{fileBar, 12}},
                 {}, 2},
        ViewCase{"status", [] { showStatus(kWindow, msgRollingBack); }, {{statusLine, "Rollback the updated file..."}},
                 {}, {}, 1},
        ViewCase{"clear_progress", [] { clearProgress(kWindow); }, {{filePercentLabel, ""}, {statusLine, ""}},
                 {{fileBar, 0}, {stepBar, 5}}, {}, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProgressViewTest, RequestCloseAsksTheWindowOnce) {
    requestClose(kWindow);
    EXPECT_EQ(ui.destroyRequests, 1);
}

}  // namespace

TEST(FormatText, CutsToTheBufferAndAlwaysEndsInANul) { expectFormatTextCutsToFitAndEndsInANul(); }
