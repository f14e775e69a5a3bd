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
#include <deque>
#include <map>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ExtractionWorker.h"
#include "JournalFiles.h"
#include "MessageCatalogue.h"
#include "ProgressView.h"
#include "RunState.h"
#include "TestCase.h"
#include "WorkerFixture.h"

using namespace testing_support;

namespace {

std::string textOf(const std::string& path) {
    if (!fileExists(path)) return "";
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

JournalRecord temporary(uint32_t number) { return {Record::temporary, number, ""}; }
JournalRecord created(const std::string& name) { return {Record::created, 0, name}; }
JournalRecord kept(uint32_t number, const std::string& name) { return {Record::kept, number, name}; }
JournalRecord leftover(uint32_t number) { return {Record::leftover, number, ""}; }
JournalRecord changing(uint32_t record) { return {Record::changing, record, ""}; }
JournalRecord taken(uint32_t record) { return {Record::taken, record, ""}; }
const JournalRecord inPlace{Record::inPlace, 0, ""};

// The message box of a run stopped by its folder's journal: the failure,
// what stands in the way, and the journal's path.
std::string journalMessage(int message, int detail, const std::string& journal) {
    std::string text = std::string(catalogueText(message)) + "\n\n";
    if (detail != 0) text += std::string(catalogueText(detail)) + "\n";
    return text + journal;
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

// Runs the worker in a child process that kills itself with SIGKILL just
// before its `killAt`th change; false when the run ended first.
bool runKilledAt(TestKernel& kernel, int killAt) {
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

class WorkerKilled : public Worker, public ::testing::WithParamInterface<KillCase> {};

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
            killed = runKilledAt(kernel, killAt);
            if (!killed) break;
            kernel.shortWriteSuffix = "";
            kernel.cancelAtPoll = 0;
            // Replayed as a rollback, unless the killed run had its files in
            // place; a journal that is gone has nothing left to do.
            FolderState expected = before;
            if (!fileExists(pathOf(kJournal)) || saysInPlace(readFile(pathOf(kJournal)))) {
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

// A run whose names are UTF-8 (its manifest's code page) killed before each
// of its changes, then a run of the single-byte code page, and the other
// way round: the journal names the same files to both, so the second run
// puts back the first install under its own names, or finishes the killed
// run once its files were in place.
TEST_F(Worker, KilledRunIsSettledByARunOfAnotherCodePage) {
    const std::vector<std::string> diskNames{"\xC3\xA9t\xC3\xA9.txt", "na\xC3\xAFve.bin"};  // été.txt, naïve.bin
    for (const bool killedInUtf8 : {true, false}) {
        std::vector<FileSpec> files(2);
        for (size_t i = 0; i < files.size(); ++i) {
            // The package's bytes in the killed run's code page.
            files[i].name = killedInUtf8 ? diskNames[i] : i == 0 ? "\xE9t\xE9.txt" : "na\xEFve.bin";
            files[i].data = noise(4000 + i, static_cast<int>(40 + i));
        }
        restoreState(folder, {});
        for (size_t i = 0; i < diskNames.size(); ++i) plant(folder, diskNames[i], noise(300, static_cast<int>(i)), 1546300800);
        const FolderState before = stateOf(folder);
        int killAt = 0;
        bool killed = true;
        while (killed && ++killAt < 100) {
            restoreState(folder, before);
            kernel.coding = killedInUtf8 ? NameCoding::utf8 : NameCoding::singleByte;
            setPackage(packageOf(files, ""));
            killed = runKilledAt(kernel, killAt);
            if (!killed) break;
            const bool inPlace = fileExists(pathOf(kJournal)) && saysInPlace(readFile(pathOf(kJournal)));
            FolderState expected = before;
            if (inPlace) {
                expected = stateOf(folder);
                expected.erase(kJournal);
                for (const std::string& name : keptNamesIn(folder)) expected.erase(name);
            }
            kernel.coding = killedInUtf8 ? NameCoding::singleByte : NameCoding::utf8;
            setPackage(failingAtFirstEntry());
            run();
            EXPECT_EQ(stateOf(folder), expected) << (killedInUtf8 ? "UTF-8" : "single-byte") << " run killed before change "
                                                 << killAt;
        }
        EXPECT_GT(killAt, 8) << "the run made too few changes to kill it at";
    }
}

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

// Another run holds the journal and, ending, deletes it; the waiting run
// says that it waits, then goes on.
TEST_F(Worker, WaitsWhileAnotherRunHoldsTheFolder) {
    const int held = open(pathOf(kJournal).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    kernel.onPoll = [&](int poll) {
        if (poll != 6) return;
        unlink(pathOf(kJournal).c_str());
        close(held);
    };
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, ""));
    run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(kernel.polls, 8 + 3 + 4);  // the two first polls, then four while it waited
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"Setup.exe", "data.bin", "readme.txt"}));
    const std::vector<std::string> statuses = ui.textsOf(statusLine);
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 3),
              (std::vector<std::string>{catalogueText(msgPreparing), catalogueText(msgWaitingForAnotherRun),
                                        catalogueText(msgPreparing)}));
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

// Journals as a dead run leaves them, each with the files it names; the
// next run, which fails at its first entry, leaves the folder as `after`.
struct DeadJournalCase : testcases::Labelled {
    Bytes journal;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::pair<std::string, std::string>> after;
    int message;  // 9: the next run got as far as its first entry
    int detail = 0;  // of a message that names the journal
};

const std::string kAsFound = "(as it was found)";

class WorkerAfterDeadRun : public Worker, public ::testing::WithParamInterface<DeadJournalCase> {};

TEST_P(WorkerAfterDeadRun, SettlesItFirst) {
    const DeadJournalCase& c = GetParam();
    writeFile(pathOf(kJournal), c.journal);
    for (const auto& [name, bytes] : c.files) writeFile(pathOf(name), bytesOf(bytes));
    setPackage(failingAtFirstEntry());
    run();
    if (c.message == 9) {
        EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(c.message)});
    } else {
        EXPECT_EQ(messages(), std::vector<std::string>{journalMessage(c.message, c.detail, pathOf(kJournal))});
    }
    // The journal as it was, if it stayed: its bytes are no text.
    std::vector<std::pair<std::string, std::string>> left;
    for (const std::string& name : folder.list()) {
        const bool asFound = name == kJournal && readFile(pathOf(name)) == c.journal;
        left.emplace_back(name, asFound ? kAsFound : textOf(pathOf(name)));
    }
    EXPECT_EQ(left, c.after);
}

Bytes withLastRecordCut(const std::vector<JournalRecord>& records, size_t bytesKept) {
    Bytes journal = journalOf(std::vector<JournalRecord>(records.begin(), records.end() - 1));
    const Bytes last = recordBytes(records.back(), static_cast<uint32_t>(records.size() - 1));
    journal.insert(journal.end(), last.begin(), last.begin() + static_cast<long>(bytesKept));
    return journal;
}

INSTANTIATE_TEST_SUITE_P(
    Journals, WorkerAfterDeadRun,
    ::testing::Values(
        DeadJournalCase{"killed_in_its_file_loop",
                        journalOf({temporary(0x2000), created("readme.txt"), kept(0xFFFF, "data.bin"), changing(1),
                                   changing(2)}),
                        {{"00002000", "temporary"}, {"0000FFFF.kept", "old data"}, {"data.bin", "new data"},
                         {"readme.txt", "new readme"}},
                        {{"data.bin", "old data"}},
                        9},
        // Killed after it came to an entry, before its rename: nothing was kept.
        DeadJournalCase{"killed_before_a_rename", journalOf({kept(0xFFFF, "data.bin"), changing(0)}),
                        {{"data.bin", "the user's"}}, {{"data.bin", "the user's"}}, 9},
        // The run never came to readme.txt: what has the name is not its.
        DeadJournalCase{"killed_before_it_came_to_an_entry",
                        journalOf({created("data.bin"), created("readme.txt"), changing(0)}),
                        {{"data.bin", "new"}, {"readme.txt", "another's"}}, {{"readme.txt", "another's"}}, 9},
        // A last record cut short was never acted on.
        DeadJournalCase{"last_record_cut_short",
                        withLastRecordCut({created("readme.txt"), changing(0), kept(0xFFFE, "Setup.exe")}, 9),
                        {{"readme.txt", "new"}, {"0000FFFE.kept", "the user's"}},
                        {{"0000FFFE.kept", "the user's"}},
                        9},
        // The settling stopped half-way once already.
        DeadJournalCase{"settled_half_way_before",
                        journalOf({kept(0xFFFF, "data.bin"), kept(0xFFFE, "Setup.exe"), changing(0), changing(1)}),
                        {{"0000FFFF.kept", "old data"}, {"data.bin", "new data"}, {"Setup.exe", "old setup"}},
                        {{"Setup.exe", "old setup"}, {"data.bin", "old data"}},
                        9},
        // Something else made a file at the name: it stays.
        DeadJournalCase{"name_taken_by_another", journalOf({created("readme.txt"), changing(0), taken(0)}),
                        {{"readme.txt", "another's"}}, {{"readme.txt", "another's"}}, 9},
        // ... and after the rename: the kept file cannot go back, and the
        // user is told what the journal is that keeps the record.
        DeadJournalCase{"name_taken_after_the_rename", journalOf({kept(0xFFFF, "data.bin"), changing(0), taken(0)}),
                        {{"0000FFFF.kept", "old data"}, {"data.bin", "another's"}},
                        {{"0000FFFF.kept", "old data"}, {kJournal, kAsFound}, {"data.bin", "another's"}},
                        10, msgEarlierRunNotUndone},
        // Its files were in place: what it kept aside goes, and what it
        // could not delete then.
        DeadJournalCase{"killed_in_its_clean_up",
                        journalOf({leftover(0xAAAA), temporary(0x2000), kept(0xFFFF, "data.bin"),
                                   created("readme.txt"), changing(2), changing(3), inPlace}),
                        {{"0000AAAA.kept", "an earlier run's"}, {"00002000", "temporary"},
                         {"0000FFFF.kept", "old data"}, {"data.bin", "new data"}, {"readme.txt", "new"}},
                        {{"data.bin", "new data"}, {"readme.txt", "new"}},
                        9},
        // Not a journal: left as it is, and nothing is written.
        DeadJournalCase{"another_file_of_the_name", bytesOf("my own notes\r\n"), {{"data.bin", "mine"}},
                        {{kJournal, kAsFound}, {"data.bin", "mine"}},
                        10, msgNotAJournal},
        DeadJournalCase{"another_file_without_a_line_end", bytesOf("my own notes"), {},
                        {{kJournal, kAsFound}}, 10, msgNotAJournal},
        // What a run that ended as it made its journal leaves, a kill (no
        // byte) or a power cut (zeros): no change was made yet.
        DeadJournalCase{"a_journal_with_no_byte_yet", Bytes{}, {{"data.bin", "mine"}}, {{"data.bin", "mine"}}, 9},
        DeadJournalCase{"a_journal_of_zeros", Bytes(100, 0), {{"data.bin", "mine"}}, {{"data.bin", "mine"}}, 9},
        DeadJournalCase{"a_file_of_zeros_and_more", [] { Bytes b(100, 0); b.push_back(1); return b; }(), {},
                        {{kJournal, kAsFound}}, 10, msgNotAJournal},
        // A name that is not a plain file name is no record of a run.
        DeadJournalCase{"names_outside_the_folder",
                        journalOf({created("../escaped"), kept(0xFFFF, "..\\x"), changing(1)}),
                        {{"0000FFFF.kept", "kept"}}, {{"0000FFFF.kept", "kept"}}, 9}),
    [](const auto& info) { return std::string(info.param.label); });

// A journal is trusted only as far as each of its records is whole and its
// own: a dead run that had kept data.bin aside and made readme.txt, and said
// its files were in place, with one fault in its journal. The settling stops
// at the first record that fails and acts on those before it only, so a
// damaged record never deletes a file, and no kept file is deleted unless
// the run's last record says the files are in place.
struct DamagedJournalCase : testcases::Labelled {
    std::function<Bytes()> journal;
    std::vector<std::pair<std::string, std::string>> after;  // the journal aside
    int message;  // of the next run, which fails at its first entry
};

const std::vector<JournalRecord> kInPlaceRun{temporary(0x2000), kept(0xFFFF, "data.bin"), created("readme.txt"),
                                             changing(1), changing(2), inPlace};
const std::vector<std::pair<std::string, std::string>> kInPlaceRunFiles{
    {"0000FFFF.kept", "old data"}, {"data.bin", "new data"}, {"readme.txt", "new readme"}};
const std::vector<std::pair<std::string, std::string>> kUndone{{"data.bin", "old data"}};
const std::vector<std::pair<std::string, std::string>> kUndoneButReadme{{"data.bin", "old data"},
                                                                        {"readme.txt", "new readme"}};

// kInPlaceRun with one byte of record `record` flipped: at `at` bytes into it.
Bytes withByteFlipped(size_t record, size_t at) {
    Bytes journal = journalOf(kInPlaceRun);
    size_t offset = 24;
    for (size_t i = 0; i < record; ++i) offset += recordBytes(kInPlaceRun[i], static_cast<uint32_t>(i)).size();
    journal[offset + at] ^= 0x20;
    return journal;
}

// kInPlaceRun with record `record` taken from a journal of another nonce.
Bytes withRecordOfAnotherJournal(size_t record) {
    const Bytes mine = journalOf(kInPlaceRun), other = journalOf(kInPlaceRun, kNonce ^ 1);
    Bytes journal = mine;
    size_t offset = 24;
    for (size_t i = 0; i < record; ++i) offset += recordBytes(kInPlaceRun[i], static_cast<uint32_t>(i)).size();
    const size_t size = recordBytes(kInPlaceRun[record], static_cast<uint32_t>(record)).size();
    std::copy(other.begin() + static_cast<long>(offset), other.begin() + static_cast<long>(offset + size),
              journal.begin() + static_cast<long>(offset));
    return journal;
}

class WorkerAfterDamagedJournal : public Worker, public ::testing::WithParamInterface<DamagedJournalCase> {};

TEST_P(WorkerAfterDamagedJournal, ActsOnTheRecordsBeforeTheDamageOnly) {
    const DamagedJournalCase& c = GetParam();
    writeFile(pathOf(kJournal), c.journal());
    for (const auto& [name, bytes] : kInPlaceRunFiles) writeFile(pathOf(name), bytesOf(bytes));
    setPackage(failingAtFirstEntry());
    run();
    if (c.message == 9) {
        EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(9)});
    } else {
        EXPECT_EQ(messages(), std::vector<std::string>{journalMessage(10, msgEarlierRunNotUndone, pathOf(kJournal))});
    }
    std::vector<std::pair<std::string, std::string>> left;
    for (const std::string& name : folder.list())
        if (name != kJournal) left.emplace_back(name, textOf(pathOf(name)));
    EXPECT_EQ(left, c.after);
    // A settling that could not finish keeps the journal as it was.
    EXPECT_EQ(fileExists(pathOf(kJournal)), c.message != 9);
    if (c.message != 9) {
        EXPECT_EQ(readFile(pathOf(kJournal)), c.journal());
    }
}

std::vector<DamagedJournalCase> damagedJournals() {
    std::vector<DamagedJournalCase> cases{
        {"undamaged", [] { return journalOf(kInPlaceRun); }, {{"data.bin", "new data"}, {"readme.txt", "new readme"}}, 9},
        // The kind, the length, the payload and the checksum of each kind of record.
        {"flip_in_the_temporary_record", [] { return withByteFlipped(0, 0); }, kInPlaceRunFiles, 9},
        {"flip_in_the_kept_record", [] { return withByteFlipped(1, 6); }, kInPlaceRunFiles, 9},
        // No record says the run came to data.bin: its kept file cannot go
        // back over what now has the name.
        {"flip_in_the_created_record", [] { return withByteFlipped(2, 2); }, kInPlaceRunFiles, 10},
        {"flip_in_the_first_changing_record", [] { return withByteFlipped(3, 4); }, kInPlaceRunFiles, 10},
        {"flip_in_the_last_changing_record", [] { return withByteFlipped(4, 9); }, kUndoneButReadme, 9},
        {"flip_in_the_in_place_record", [] { return withByteFlipped(5, 7); }, kUndone, 9},
        {"kept_record_of_another_journal", [] { return withRecordOfAnotherJournal(1); }, kInPlaceRunFiles, 9},
        {"in_place_record_of_another_journal", [] { return withRecordOfAnotherJournal(5); }, kUndone, 9},
        // Records in another order, each with its right checksum.
        {"in_place_in_the_middle",
         [] {
             return journalOf({temporary(0x2000), kept(0xFFFF, "data.bin"), inPlace, created("readme.txt"),
                               changing(1), changing(3)});
         },
         kUndone, 9},
        {"kept_record_without_its_name",
         [] { return journalOf({temporary(0x2000), {Record::kept, 0xFFFF, ""}, created("readme.txt"), inPlace}); },
         kInPlaceRunFiles, 9},
        {"kept_record_naming_the_journal",
         [] { return journalOf({temporary(0x2000), kept(0xFFFF, kJournal), changing(1), inPlace}); },
         kInPlaceRunFiles, 9},
    };
    // A kill while the last record was written: any of its bytes.
    static std::deque<std::string> labels;
    const size_t lastSize = recordBytes(inPlace, 5).size();
    for (size_t kept = 1; kept < lastSize; ++kept) {
        labels.push_back("in_place_record_cut_after_" + std::to_string(kept) + "_bytes");
        cases.push_back(DamagedJournalCase{{labels.back().c_str()},
                                           [kept] { return withLastRecordCut(kInPlaceRun, kept); }, kUndone, 9});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damages, WorkerAfterDamagedJournal, ::testing::ValuesIn(damagedJournals()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Worker, DeadJournalThatCannotBeUndoneStaysAndNothingIsWritten) {
    const Bytes journal = journalOf({kept(0xFFFF, "data.bin"), changing(0)});
    writeFile(pathOf(kJournal), journal);
    writeFile(pathOf("0000FFFF.kept"), bytesOf("old data"));
    mkdir(pathOf("data.bin").c_str(), 0755);  // in the way of the rename back
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{journalMessage(10, msgEarlierRunNotUndone, pathOf(kJournal))});
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"0000FFFF.kept", kJournal, "data.bin"}));
    EXPECT_EQ(readFile(pathOf(kJournal)), journal);
    // Once what stood in the way is gone, the next run puts the file back.
    rmdir(pathOf("data.bin").c_str());
    setPackage(failingAtFirstEntry());
    run();
    EXPECT_EQ(messages().back(), catalogueText(9));
    EXPECT_EQ(folder.list(), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(textOf(pathOf("data.bin")), "old data");
}

// A link at a name the dead run's journal gives is not deleted or renamed over.
TEST_F(Worker, DeadJournalDeletesNothingThroughALink) {
    TempDir outside;
    plant(outside, "target.bin", bytesOf("outside the folder"), 1500000000);
    const FolderState outsideBefore = stateOf(outside);
    writeFile(pathOf(kJournal), journalOf({created("readme.txt"), changing(0)}));
    ASSERT_EQ(symlink(outside.file("target.bin").c_str(), pathOf("readme.txt").c_str()), 0);
    setPackage(failingAtFirstEntry());
    run();
    EXPECT_EQ(stateOf(outside), outsideBefore);
    EXPECT_EQ(folder.list(), std::vector<std::string>{"readme.txt"});
}

// A record whose name is no plain file name of the folder is no record of a
// run: nothing it names is deleted or renamed over, here a file in a
// folder inside the extraction folder.
TEST_F(Worker, DeadJournalNamingAPathDeletesNothing) {
    for (const JournalRecord& record : {created("sub/victim.txt"), kept(0xFFFF, "sub/victim.txt")}) {
        restoreState(folder, {});
        mkdir(pathOf("sub").c_str(), 0755);
        writeFile(pathOf("sub/victim.txt"), bytesOf("keep me"));
        writeFile(pathOf("0000FFFF.kept"), bytesOf("kept"));
        writeFile(pathOf(kJournal), journalOf({record, changing(0)}));
        setPackage(failingAtFirstEntry());
        run();
        EXPECT_EQ(readFile(pathOf("sub/victim.txt")), bytesOf("keep me"));
        EXPECT_EQ(readFile(pathOf("0000FFFF.kept")), bytesOf("kept"));
        unlink(pathOf("sub/victim.txt").c_str());
        rmdir(pathOf("sub").c_str());
    }
}

// A run whose own start cannot be written leaves the journal it found, which
// it settled, and the files as they are.
TEST_F(Worker, StartThatCannotBeWrittenLeavesTheJournal) {
    TempDir outside;
    plant(outside, "target.bin", bytesOf("outside the folder"), 1500000000);
    writeFile(pathOf(kJournal), journalOf({created("readme.txt"), changing(0)}));
    ASSERT_EQ(symlink(outside.file("target.bin").c_str(), pathOf("readme.txt").c_str()), 0);
    kernel.failFlushSuffix = "/" + kJournal;
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(2)});
    EXPECT_EQ(folder.list(), (std::vector<std::string>{kJournal, "readme.txt"}));
    EXPECT_EQ(readFile(outside.file("target.bin")), bytesOf("outside the folder"));
}

// ---- What the journal writes through -----------------------------------------

// Whether `name` is a file that a record names.
bool namedByRecords(const std::vector<JournalRecord>& records, const std::string& name) {
    char kept[16], temporary[16];
    for (const JournalRecord& record : records) {
        std::snprintf(kept, sizeof kept, "%08X.kept", record.number);
        std::snprintf(temporary, sizeof temporary, "%08X", record.number);
        switch (record.kind) {
        case Record::temporary:
            if (name == temporary) return true;
            break;
        case Record::kept:
            if (name == kept || name == record.name) return true;
            break;
        case Record::leftover:
            if (name == kept) return true;
            break;
        case Record::created:
            if (name == record.name) return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// A complete run over an earlier install of the same names, of 10 and of
// 1,000 files: the same number of flushes, and every change to a file but
// the journal comes after a flush of a journal that names that file.
TEST_F(Worker, FlushesDoNotGrowWithTheFilesAndComeBeforeWhatTheyGuard) {
    std::map<size_t, size_t> flushes;
    for (const size_t count : {size_t{10}, size_t{1000}}) {
        restoreState(folder, {});
        std::vector<FileSpec> files;
        for (size_t i = 0; i < count; ++i) {
            files.push_back({"file" + std::to_string(i) + ".txt", noise(20, static_cast<int>(i))});
            if (i % 2 == 0) plant(folder, files.back().name, bytesOf("earlier"), 1546300800);
        }
        std::vector<JournalRecord> flushed;
        std::vector<std::string> unguarded;
        kernel.flushes.clear();
        kernel.onFlush = [&](const std::string& path) {
            if (endsWith(path, "/" + kJournal)) flushed = recordsOf(readFile(path));
        };
        kernel.beforeChange = [&](const std::string& path) {
            const std::string name = path.substr(path.rfind('/') + 1);
            if (name != kJournal && !namedByRecords(flushed, name)) unguarded.push_back(name);
        };
        setPackage(packageOf(files, ""));
        run();
        EXPECT_TRUE(ui.boxes.empty());
        EXPECT_EQ(folder.list().size(), count);
        EXPECT_EQ(unguarded, std::vector<std::string>{}) << count << " files";
        flushes[count] = static_cast<size_t>(std::count_if(kernel.flushes.begin(), kernel.flushes.end(), [](auto& path) {
            return endsWith(path, "/" + kJournal);
        }));
    }
    EXPECT_EQ(flushes[10], flushes[1000]);
    // The start, the plan and the files in place.
    EXPECT_EQ(flushes[10], 3u);
}

// Kept files that two runs in turn cannot delete (a replaced program still
// running) go from each run's journal into the next one's, until a run can
// delete them.
TEST_F(Worker, KeptFilesThatCannotBeDeletedGoFromJournalToJournal) {
    installEarlierRun(folder);
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, ""));
    kernel.failDeleteSuffix = ".kept";
    run();
    std::vector<std::string> kept;
    for (const std::string& name : keptNamesIn(folder))
        if (name != "0000ABCD.kept") kept.push_back(name);
    ASSERT_EQ(kept.size(), 2u);
    const auto keptNamed = [&] {
        std::vector<std::string> named;
        char name[16];
        for (const JournalRecord& record : recordsOf(readFile(pathOf(kJournal)))) {
            std::snprintf(name, sizeof name, "%08X.kept", record.number);
            if (record.kind == Record::leftover) named.push_back(name);
        }
        std::sort(named.begin(), named.end());
        return named;
    };
    EXPECT_EQ(keptNamed(), kept);
    // A second run that cannot delete them either names them in its journal.
    setPackage(failingAtFirstEntry());
    run();
    EXPECT_EQ(messages().back(), catalogueText(9));
    EXPECT_EQ(keptNamed(), kept);
    // A third, which can, deletes them, and its journal.
    kernel.failDeleteSuffix = "";
    run();
    EXPECT_EQ(folder.list(),
              (std::vector<std::string>{"0000ABCD.kept", "Setup.exe", "data.bin", "notes.txt", "readme.txt"}));
    expectPackaged(stateOf(folder), files);
}

// A temporary file that cannot be deleted stays the journal's: the next run
// deletes it.
TEST_F(Worker, TemporaryFileThatCannotBeDeletedGoesWithTheNextRun) {
    kernel.failDeleteSuffix = "/000016A4";  // the package's temporary file
    const std::vector<FileSpec> files = threeFiles();
    setPackage(packageOf(files, ""));
    run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"000016A4", kJournal, "Setup.exe", "data.bin", "readme.txt"}));
    kernel.failDeleteSuffix = "";
    setPackage(failingAtFirstEntry());
    run();
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"Setup.exe", "data.bin", "readme.txt"}));
}

// The record that another program took a name cannot be written (a full
// disk): the rollback still leaves that program's file alone.
TEST_F(Worker, TakenNameThatCannotBeRecordedIsStillLeftAlone) {
    kernel.afterFind = [&](const std::string& path, const platform::FoundPath& found) {
        if (endsWith(path, "/data.bin") && found.kind == platform::PathKind::absent)
            writeFile(path, bytesOf("another program's"));
    };
    kernel.shortWriteSuffix = "/" + kJournal;
    // The header, two temporary files and their deletions, three entries
    // and two changes: then data.bin's taken record.
    kernel.shortWritesFrom = 11;
    setPackage(packageOf(threeFiles(), ""));
    run();
    EXPECT_EQ(messages(), std::vector<std::string>{catalogueText(10)});
    EXPECT_EQ(folder.list(), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(readFile(pathOf("data.bin")), bytesOf("another program's"));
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
    // five of the 40 entries at most.
    ASSERT_GE(moves.size(), 3u);
    EXPECT_EQ(moves.front(), filePercent(39, 40));
    EXPECT_EQ(moves.end()[-2], 0);
    EXPECT_LE(moves.size(), 40u / 5 + 3);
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
            EXPECT_EQ(textOf(kernel.onDiskPath(pathOf(table))), std::string(files[1].data.begin(), files[1].data.end()));
        } else {
            ASSERT_EQ(fresh.boxes.size(), 1u);
            EXPECT_EQ(fresh.boxes[0].text, catalogueText(10));
            EXPECT_EQ(folder.list(), std::vector<std::string>{});
        }
        platform::installUserInterface(&ui);
        for (const std::string& name : folder.list()) unlink(pathOf(name).c_str());
    }
    // The journal names the file in UTF-8, which has no 0x5C in it.
    kernel.coding = shiftJisCoding();
    const std::string onDisk = kernel.onDiskPath(pathOf(table));
    writeFile(pathOf(kJournal), journalOf({kept(0xFFFF, onDisk.substr(onDisk.rfind('/') + 1)), changing(0)}));
    writeFile(pathOf("0000FFFF.kept"), bytesOf("the user's"));
    writeFile(onDisk, bytesOf("the dead run's"));
    setPackage(failingAtFirstEntry());
    run();
    EXPECT_EQ(folder.list(), std::vector<std::string>{onDisk.substr(onDisk.rfind('/') + 1)});
    EXPECT_EQ(textOf(onDisk), "the user's");
}

// ア.txt and ヂ.txt are 0x83 0x41 and 0x83 0x61 in code page 932: two
// characters, not one letter in two cases, so two files.
TEST_F(Worker, TwoByteCharactersDifferingInAnAsciiLetterAreTwoNames) {
    kernel.coding = shiftJisCoding();
    std::vector<FileSpec> files = threeFiles();
    files[0].name = "\x83\x41.txt";
    files[1].name = "\x83\x61.txt";
    setPackage(packageOf(files, ""));
    run();
    EXPECT_TRUE(ui.boxes.empty());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(textOf(kernel.onDiskPath(pathOf(files[i].name))),
                  std::string(files[i].data.begin(), files[i].data.end()));
}

}  // namespace
