// The worker under what ends or crosses a run: a real kill before each of its
// changes to the disk, two runs at once in real processes, files and links
// that are not the run's, the journal that a dead run leaves, and a disk that
// fills up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ExtractionWorker.h"
#include "MessageCatalogue.h"
#include "ProgressView.h"
#include "RunState.h"
#include "TestCase.h"
#include "WorkerFixture.h"

using namespace testing_support;

namespace {

const std::string kJournalHeader = "Quendra journal 1\r\n";

std::string textOf(const std::string& path) {
    if (!fileExists(path)) return "";
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A package whose first entry fails (size 0) before anything changes for it.
Bytes failingAtFirstEntry() {
    std::vector<FileSpec> files = threeFiles();
    files[0].sizeLow = 0;
    return packageOf(files, "");
}

// ---- A real kill --------------------------------------------------------------

// A run over installEarlierRun that is killed before its n-th change to the
// disk, for every n until the run ends first. The next run, one that
// completes and one that fails at its first entry, then leaves the folder as
// the killed run found it; once the killed run had every file in place and
// said so, with its files and without what it kept aside.
struct KillCase : testcases::Labelled {
    std::function<void(TestKernel&, std::vector<FileSpec>&)> arrange;
};

class WorkerKilled : public Worker, public ::testing::WithParamInterface<KillCase> {
protected:
    // Runs the worker in a child process that kills itself with SIGKILL
    // just before its `killAt`th change; false when the run ended first.
    bool runKilledAt(int killAt) {
        const pid_t child = fork();
        if (child == 0) {
            int changes = 0;
            kernel.beforeChange = [&](const std::string&) {
                if (++changes == killAt) raise(SIGKILL);
            };
            runExtractionWorker(kWindow);
            _exit(0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

TEST_P(WorkerKilled, TheNextRunPutsTheFolderBack) {
    FolderState before;
    const FolderState completed = completeOverEarlierRun(before);
    const std::vector<FileSpec> files = threeFiles();

    int killAt = 0;
    bool killed = true;
    while (killed && ++killAt < 400) {
        for (const bool nextCompletes : {true, false}) {
            restoreState(folder, before);
            std::vector<FileSpec> killedFiles = threeFiles();
            GetParam().arrange(kernel, killedFiles);
            setPackage(packageOf(killedFiles, ""));
            kernel.polls = 0;
            killed = runKilledAt(killAt);
            if (!killed) break;
            kernel.shortWriteSuffix = "";
            kernel.cancelAtPoll = 0;
            // Replayed as a rollback, unless the killed run had its files in
            // place; a journal that is gone or empty has nothing left to do.
            const std::string journal = textOf(pathOf(kJournal));
            FolderState expected = before;
            if (journal.empty() || journal.find("\r\ndone\r\n") != std::string::npos) {
                expected = stateOf(folder);
                expected.erase(kJournal);
                for (const std::string& name : keptNamesIn(folder))
                    if (!before.count(name)) expected.erase(name);
            }
            setPackage(nextCompletes ? packageOf(files, "") : failingAtFirstEntry());
            run();
            EXPECT_EQ(stateOf(folder), nextCompletes ? completed : expected)
                << "killed before change " << killAt << ", then a run that "
                << (nextCompletes ? "completes" : "fails at its first entry");
        }
    }
    EXPECT_GT(killAt, 20) << "the run made too few changes to kill it at";
}

INSTANTIATE_TEST_SUITE_P(
    EveryChange, WorkerKilled,
    ::testing::Values(KillCase{"run_that_completes", [](TestKernel&, auto&) {}},
                      KillCase{"run_that_fails_at_its_last_entry",
                               [](TestKernel& k, auto&) { k.shortWriteSuffix = "/Setup.exe"; }},
                      KillCase{"run_cancelled_after_its_second_entry", [](TestKernel& k, auto&) { k.cancelAtPoll = 7; }},
                      KillCase{"run_of_one_name_twice",
                               [](TestKernel&, auto& files) {
                                   files.push_back(files[1]);
                                   files.back().data = noise(900, 31);
                               }}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Two runs at once --------------------------------------------------------

// Two installers started together over an earlier install, in processes of
// their own, one that completes and one that fails at its last entry: one
// waits for the other, and the folder ends as the complete run leaves it.
TEST_F(Worker, TwoRunsAtOnceTakeTurns) {
    FolderState before;
    const FolderState completed = completeOverEarlierRun(before);

    int waits = 0;
    for (int round = 0; round < 4; ++round) {
        restoreState(folder, before);
        pid_t children[2];
        for (int i = 0; i < 2; ++i) {
            children[i] = fork();
            if (children[i] != 0) continue;
            // Polls that take real time, so that the runs overlap.
            kernel.onPoll = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
            kernel.shortWriteSuffix = i == 0 ? "" : "/Setup.exe";
            runExtractionWorker(kWindow);
            const bool told = ui.boxes.size() == (i == 0 ? 0u : 1u);
            _exit((told ? 0 : 1) | (kernel.journalsBusy > 0 ? 2 : 0));
        }
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a run showed the wrong message";
            if (WEXITSTATUS(status) & 2) ++waits;
        }
        EXPECT_EQ(stateOf(folder), completed) << "round " << round;
    }
    EXPECT_GT(waits, 0) << "the two runs never met";
}

TEST_F(Worker, WaitsWhileAnotherRunHoldsTheFolder) {
    const int held = open(pathOf(kJournal).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    kernel.onPoll = [&](int poll) {
        if (poll == 6) close(held);
    };
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, ""));
    run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(kernel.polls, 8 + 3 + 4);  // the two first polls, then four while it waited
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"Setup.exe", "data.bin", "readme.txt"}));
}

TEST_F(Worker, CancelWhileWaitingChangesNothing) {
    installEarlierRun(folder);
    const int held = open(pathOf(kJournal).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const FolderState before = stateOf(folder);
    kernel.cancelAtPoll = 5;
    setPackage(packageOf(threeFiles(), ""));
    run();
    close(held);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(stateOf(folder), before);
    EXPECT_EQ(ui.destroyRequests, 1);
}

// ---- What is not the run's --------------------------------------------------

// A link at an entry's name is neither renamed nor written through: the run
// fails there and the file it points at keeps its bytes, times and place.
TEST_F(Worker, LinkAtAnEntrysNameIsLeftAsItIs) {
    TempDir outside;
    plant(outside, "target.bin", bytesOf("outside the folder"), 1500000000);
    const FolderState outsideBefore = stateOf(outside);
    installEarlierRun(folder);
    ASSERT_EQ(unlink(pathOf("Setup.exe").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("target.bin").c_str(), pathOf("Setup.exe").c_str()), 0);
    const FolderState before = stateOf(folder);
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(10)});
    EXPECT_EQ(stateOf(folder), before);
    EXPECT_EQ(stateOf(outside), outsideBefore);
}

// A file that takes an entry's name after the run looked is not the run's:
// it is neither cut short nor deleted by the rollback.
TEST_F(Worker, FileThatAppearsBeforeTheCreationIsNotTheRuns) {
    kernel.afterFind = [&](const std::string& path, const platform::FoundPath& found) {
        if (endsWith(path, "/data.bin") && found.kind == platform::PathKind::absent)
            writeFile(path, bytesOf("another program's"));
    };
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(10)});
    EXPECT_EQ(folder.list(), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(readFile(pathOf("data.bin")), bytesOf("another program's"));
}

// An entry of a temporary file's name is the package's file once written:
// the clean-up deletes no temporary name a second time.
TEST_F(Worker, EntryOfATemporaryNameStays) {
    std::vector<FileSpec> files = threeFiles();
    files[1].name = "00001000";  // the payload's temporary name at the stand-in's first tick
    setPackage(packageOf(files, ""));
    run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"00001000", "Setup.exe", "readme.txt"}));
    EXPECT_EQ(readFile(pathOf("00001000")), files[1].data);
}

// ---- Reading the package ------------------------------------------------------

TEST_F(Worker, PackageThatCannotBeReadWholeIsTold) {
    for (const bool shortRead : {true, false}) {
        RecordingUserInterface fresh;
        platform::installUserInterface(&fresh);
        kernel.shortReadSuffix = shortRead ? "/000016A4" : "";
        kernel.failSizeSuffix = shortRead ? "" : "/000016A4";
        kernel.ticksGiven = 0;
        setPackage(packageOf(threeFiles(), ""));
        run();
        ASSERT_EQ(fresh.boxes.size(), 1u) << shortRead;
        EXPECT_EQ(fresh.boxes[0].text, catalogueText(6)) << shortRead;
        EXPECT_EQ(folder.list(), std::vector<std::string>{}) << shortRead;
        platform::installUserInterface(&ui);
    }
}

// ---- The journal a dead run left ----------------------------------------------

// Journals as a killed run leaves them, each with the files it names; the
// next run, which fails at its first entry, leaves the folder as `after`.
struct DeadJournalCase : testcases::Labelled {
    std::string journal;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::pair<std::string, std::string>> after;
    int message;  // of the next run: 9 when it got as far as its first entry
};

class WorkerAfterDeadRun : public Worker, public ::testing::WithParamInterface<DeadJournalCase> {};

TEST_P(WorkerAfterDeadRun, ReplaysItFirst) {
    const DeadJournalCase& c = GetParam();
    writeFile(pathOf(kJournal), bytesOf(c.journal));
    for (const auto& [name, bytes] : c.files) writeFile(pathOf(name), bytesOf(bytes));
    setPackage(failingAtFirstEntry());
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(c.message)});
    std::vector<std::pair<std::string, std::string>> left;
    for (const std::string& name : folder.list()) left.emplace_back(name, textOf(pathOf(name)));
    EXPECT_EQ(left, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, WorkerAfterDeadRun,
    ::testing::Values(
        DeadJournalCase{"killed_in_its_file_loop",
                        kJournalHeader + "new\t00002000\r\nkept\t0000FFFF.kept\tdata.bin\r\nnew\treadme.txt\r\n",
                        {{"00002000", "temporary"}, {"0000FFFF.kept", "old data"}, {"data.bin", "new data"},
                         {"readme.txt", "new readme"}},
                        {{"data.bin", "old data"}},
                        9},
        // Killed after its journal line, before its rename: nothing was kept.
        DeadJournalCase{"killed_before_a_rename", kJournalHeader + "kept\t0000FFFF.kept\tdata.bin\r\n",
                        {{"data.bin", "the user's"}}, {{"data.bin", "the user's"}}, 9},
        // A last line cut short was never acted on.
        DeadJournalCase{"last_line_cut_short",
                        kJournalHeader + "new\treadme.txt\r\nkept\t0000FFFE.kept\tSetup",
                        {{"readme.txt", "new"}, {"0000FFFE.kept", "the user's"}},
                        {{"0000FFFE.kept", "the user's"}},
                        9},
        // The replay stopped half-way once already.
        DeadJournalCase{"replayed_half_way_before",
                        kJournalHeader + "kept\t0000FFFF.kept\tdata.bin\r\nkept\t0000FFFE.kept\tSetup.exe\r\n",
                        {{"0000FFFF.kept", "old data"}, {"data.bin", "new data"}, {"Setup.exe", "old setup"}},
                        {{"Setup.exe", "old setup"}, {"data.bin", "old data"}},
                        9},
        // Something else took the name after the rename: both stay.
        DeadJournalCase{"name_taken_by_another",
                        kJournalHeader + "kept\t0000FFFF.kept\tdata.bin\r\nfailed\r\nnew\treadme.txt\r\nfailed\r\n",
                        {{"0000FFFF.kept", "old data"}, {"data.bin", "another's"}, {"readme.txt", "another's too"}},
                        {{"0000FFFF.kept", "old data"}, {"data.bin", "another's"}, {"readme.txt", "another's too"}},
                        9},
        // Its files were in place: what it kept aside goes.
        DeadJournalCase{"killed_in_its_clean_up",
                        kJournalHeader + "kept\t0000FFFF.kept\tdata.bin\r\nnew\treadme.txt\r\ndone\r\n",
                        {{"0000FFFF.kept", "old data"}, {"data.bin", "new data"}, {"readme.txt", "new"}},
                        {{"data.bin", "new data"}, {"readme.txt", "new"}},
                        9},
        // Not a journal: left as it is, and nothing is written.
        DeadJournalCase{"another_file_of_the_name", "my own notes\r\n", {{"data.bin", "mine"}},
                        {{kJournal, "my own notes\r\n"}, {"data.bin", "mine"}},
                        10},
        // A name that is not a plain file name is not acted on.
        DeadJournalCase{"names_outside_the_folder", kJournalHeader + "new\t../escaped\r\nkept\t0000FFFF.kept\t..\\x\r\n",
                        {{"0000FFFF.kept", "kept"}}, {{"0000FFFF.kept", "kept"}}, 9}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Worker, DeadJournalThatCannotBeUndoneStaysAndNothingIsWritten) {
    const std::string journal = kJournalHeader + "kept\t0000FFFF.kept\tdata.bin\r\n";
    writeFile(pathOf(kJournal), bytesOf(journal));
    writeFile(pathOf("0000FFFF.kept"), bytesOf("old data"));
    mkdir(pathOf("data.bin").c_str(), 0755);  // in the way of the rename back
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(10)});
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"0000FFFF.kept", kJournal, "data.bin"}));
    EXPECT_EQ(textOf(pathOf(kJournal)), journal);
}

// A link at a name the dead run's journal gives is not deleted or renamed over.
TEST_F(Worker, DeadJournalDeletesNothingThroughALink) {
    TempDir outside;
    plant(outside, "target.bin", bytesOf("outside the folder"), 1500000000);
    const FolderState outsideBefore = stateOf(outside);
    writeFile(pathOf(kJournal), bytesOf(kJournalHeader + "new\treadme.txt\r\n"));
    ASSERT_EQ(symlink(outside.file("target.bin").c_str(), pathOf("readme.txt").c_str()), 0);
    setPackage(failingAtFirstEntry());
    run();
    EXPECT_EQ(stateOf(outside), outsideBefore);
    EXPECT_EQ(folder.list(), std::vector<std::string>{"readme.txt"});
}

// ---- A full disk --------------------------------------------------------------

// A journal line that cannot be written stops the run before its change, and
// the rollback puts back what the lines before it record.
TEST_F(Worker, JournalThatCannotBeWrittenStopsTheRunBeforeItsChange) {
    installEarlierRun(folder);
    const FolderState before = stateOf(folder);
    kernel.shortWriteSuffix = "/" + kJournal;
    kernel.shortWritesFrom = 5;  // the header, two temporary files, readme.txt, then data.bin
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(10)});
    EXPECT_EQ(stateOf(folder), before);
}

// ---- The rollback's bar ------------------------------------------------------

TEST_F(Worker, RollbackMovesTheBarAtMostEveryFiftyMilliseconds) {
    std::vector<FileSpec> files;
    for (int i = 0; i < 40; ++i) files.push_back({"file" + std::to_string(i) + ".txt", noise(10, i)});
    kernel.tickStep = 10;  // each look at the clock 10 ms later
    kernel.cancelAtPoll = 5 + 40;  // after the last file
    setPackage(packageOf(files, ""));
    run();
    const std::vector<std::string>& log = ui.log;
    const auto rollback = std::find(log.begin(), log.end(), "text " + std::to_string(statusLine) + " " +
                                                                 catalogueText(msgRollingBack));
    ASSERT_NE(rollback, log.end());
    std::vector<int32_t> moves;
    const std::string barPrefix = "pos " + std::to_string(fileBar) + " ";
    for (auto line = rollback; line != log.end(); ++line)
        if (line->rfind(barPrefix, 0) == 0) moves.push_back(std::stoi(line->substr(barPrefix.size())));
    // From the last file down to 0, then the clean-up's 0; a move for every
    // five of the 42 lines at most.
    ASSERT_GE(moves.size(), 3u);
    EXPECT_EQ(moves.front(), filePercent(39, 40));
    EXPECT_EQ(moves.end()[-2], 0);
    EXPECT_LE(moves.size(), 42u / 5 + 3);
    EXPECT_TRUE(std::is_sorted(moves.rbegin() + 1, moves.rend()));
    EXPECT_EQ(folder.list(), std::vector<std::string>{});
}

// ---- Names in UTF-8 -----------------------------------------------------------

TEST_F(Worker, SuperscriptPortNamesAreDevicesInUtf8) {
    for (const bool utf8 : {true, false}) {
        RecordingUserInterface fresh;
        platform::installUserInterface(&fresh);
        kernel.coding = utf8 ? NameCoding::utf8 : NameCoding::singleByte;
        std::vector<FileSpec> files = threeFiles();
        files[1].name = "com\xc2\xb3.txt";
        setPackage(packageOf(files, ""));
        run();
        EXPECT_EQ(fresh.boxes.size(), utf8 ? 1u : 0u) << utf8;
        if (utf8) {
            EXPECT_EQ(fresh.boxes[0].text, catalogueText(10));
            EXPECT_EQ(folder.list(), std::vector<std::string>{});
        }
        platform::installUserInterface(&ui);
    }
}

// ---- Names in a double-byte code page -------------------------------------

// 表.txt is 0x95 0x5C in code page 932: written there, and a dead run's
// file kept aside under it put back; where the code page is single-byte its
// 0x5C is a backslash, and the entry is refused.
TEST_F(Worker, TwoByteCharactersOfTheAnsiCodePageAreNames) {
    const std::string table = "\x95\x5C.txt";
    for (const bool doubleByte : {true, false}) {
        RecordingUserInterface fresh;
        platform::installUserInterface(&fresh);
        kernel.coding = doubleByte ? shiftJisCoding() : NameCoding(NameCoding::singleByte);
        std::vector<FileSpec> files = threeFiles();
        files[1].name = table;
        setPackage(packageOf(files, ""));
        run();
        if (doubleByte) {
            EXPECT_TRUE(fresh.boxes.empty());
            EXPECT_EQ(textOf(pathOf(table)), std::string(files[1].data.begin(), files[1].data.end()));
        } else {
            ASSERT_EQ(fresh.boxes.size(), 1u);
            EXPECT_EQ(fresh.boxes[0].text, catalogueText(10));
            EXPECT_EQ(folder.list(), std::vector<std::string>{});
        }
        platform::installUserInterface(&ui);
        for (const std::string& name : folder.list()) unlink(pathOf(name).c_str());
    }
    kernel.coding = shiftJisCoding();
    writeFile(pathOf(kJournal), bytesOf(kJournalHeader + "kept\t0000FFFF.kept\t" + table + "\r\n"));
    writeFile(pathOf("0000FFFF.kept"), bytesOf("the user's"));
    writeFile(pathOf(table), bytesOf("the dead run's"));
    setPackage(failingAtFirstEntry());
    run();
    EXPECT_EQ(folder.list(), std::vector<std::string>{table});
    EXPECT_EQ(textOf(pathOf(table)), "the user's");
}

}  // namespace
