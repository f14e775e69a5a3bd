// extract is all or nothing, and never acts through a name that someone
// else can swap:
// - a fault in the last step (a folder or a file made at an entry's name just
//   before its file goes there) puts back every file it replaced, byte for
//   byte, a symbolic link as the link it was, and leaves nothing beside;
// - the staging folder, or a file of the destination, swapped for a link at
//   any step leaves what the link points to as it was;
// - a real SIGKILL at any step, even of the undo that follows one, leaves the
//   folder all old or all new once the next extract into it has run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

#include "HostFiles.h"
#include "PackageExtractor.h"
#include "PackageWriter.h"
#include "PackerTestSupport.h"

namespace {

using packertest::TempFolder;
using packertest::writeFile;
using Items = std::map<std::string, std::string>;

Bytes payloadOf(const Items& files) {
    TempFolder source;
    for (const auto& file : files) writeFile(source.file(file.first), file.second);
    PackageOptions options;
    options.folder = source.path();
    PackagePlan plan;
    EXPECT_TRUE(planPackage(options, plan).ok());
    Bytes payload;
    EXPECT_TRUE(compressPackage(plan, CompressionSettings{}, payload, nullptr).ok());
    return payload;
}

// Every item of a folder: name -> its bytes, "-> TARGET" for a link, "/" for
// a folder; names that start with `leaveOut` are left out.
Items contents(const std::string& folder, const std::string& leaveOut = "\n") {
    Items items;
    std::vector<host::FolderItem> listed;
    EXPECT_TRUE(host::listFolder(folder, listed).ok());
    for (const host::FolderItem& item : listed) {
        const std::string& name = item.name;
        if (name.compare(0, leaveOut.size(), leaveOut) == 0) continue;
        const std::string path = folder + "/" + name;
        if (item.kind == host::ItemKind::link) {
            char text[256] = {};
            items[name] = "-> " + std::string(text, static_cast<size_t>(readlink(path.c_str(), text, sizeof text)));
        } else if (item.kind == host::ItemKind::folder) {
            items[name] = "/";
        } else {
            const Bytes bytes = packertest::readBytes(path);
            items[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return items;
}

Status extract(const Bytes& payload, const std::string& folder, const ExtractRequest& request, size_t* written = nullptr) {
    InspectRequest read;
    InspectedPackage package;
    size_t count = 0;
    const Status status = extractPackage(MemorySource(payload), "payload", read, folder, request, package, count);
    if (written) *written = count;
    return status;
}

constexpr const char* staging = ".quendra-extract-";

// The staging folder's path in `folder`, or "" when there is none.
std::string stagingIn(const std::string& folder) {
    for (const auto& item : contents(folder))
        if (item.first.compare(0, std::char_traits<char>::length(staging), staging) == 0 && item.second == "/")
            return folder + "/" + item.first;
    return "";
}

struct LastStepFault {
    const char* label;
    const char* at;  // the entry at whose name something appears
    bool folder;     // a folder there, else a file
    bool overwrite;
    const char* expected;
};

const LastStepFault faults[] = {
    {"FolderAfterTwoReplacedFiles", "d.txt", true, true, "is a folder"},
    {"FolderAtTheFirstEntry", "a.txt", true, false, "is a folder"},
    {"FileWithoutOverwrite", "d.txt", false, false, "exists; give --overwrite"},
};

TEST(AllOrNothingExtract, AFaultInTheLastStepPutsBackWhatWasThere) {
    const Bytes payload = payloadOf({{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"d.txt", "new d"},
                                     {"e.txt", "new e"}});
    for (const LastStepFault& fault : faults) {
        SCOPED_TRACE(fault.label);
        TempFolder outside, folder;
        writeFile(outside.file("target"), "outside");
        if (fault.overwrite) {
            writeFile(folder.file("a.txt"), "old a");
            writeFile(folder.file("b.txt"), "old b");
            ASSERT_EQ(symlink(outside.file("target").c_str(), folder.file("c.txt").c_str()), 0);
        }
        writeFile(folder.file("keep.txt"), "not in the package");
        Items expected = contents(folder.path());
        expected[fault.at] = fault.folder ? "/" : "made meanwhile";

        ExtractRequest request;
        request.overwrite = fault.overwrite;
        request.seam = [&](const std::string& step, const std::string& path) {
            if (step != "checking" || path != folder.file(fault.at)) return;
            if (fault.folder) mkdir(path.c_str(), 0755);
            else writeFile(path, "made meanwhile");
        };
        const Status status = extract(payload, folder.path(), request);
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.message().find(fault.expected), std::string::npos) << status.message();
        EXPECT_EQ(contents(folder.path()), expected) << "the folder holds what it held, and what was made meanwhile";
        EXPECT_EQ(contents(outside.path()), (Items{{"target", "outside"}}));
    }
}

TEST(AllOrNothingExtract, ASoundExtractReplacesAndLeavesNothingBeside) {
    const Bytes payload = payloadOf({{"a.txt", "new a"}, {"c.txt", "new c"}});
    TempFolder outside, folder;
    writeFile(outside.file("target"), "outside");
    writeFile(folder.file("a.txt"), "old a");
    ASSERT_EQ(symlink(outside.file("target").c_str(), folder.file("c.txt").c_str()), 0);
    ExtractRequest request;
    request.overwrite = true;
    size_t written = 0;
    const Status status = extract(payload, folder.path(), request, &written);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(contents(folder.path()), (Items{{"a.txt", "new a"}, {"c.txt", "new c"}}));
    EXPECT_EQ(contents(outside.path()), (Items{{"target", "outside"}}));
}

// The original is moved aside, then placing the new file fails: the
// original comes back to its name, or, when something took the name
// meanwhile, stays in the staging folder, named in the problem.
TEST(AllOrNothingExtract, AFailureBetweenMovingAsideAndPlacingKeepsTheOriginal) {
    const Bytes payload = payloadOf({{"a.txt", "new a"}, {"b.txt", "new b"}});
    const struct {
        const char* label;
        bool takeTheName;  // else the staged file goes missing
        const char* expected;
    } cases[] = {{"the name taken meanwhile", true, "b.txt: could not be put back; it is kept as "},
                 {"the staged file gone", false, "/1 there"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        TempFolder folder;
        writeFile(folder.file("a.txt"), "old a");
        writeFile(folder.file("b.txt"), "old b");
        ExtractRequest request;
        request.overwrite = true;
        request.seam = [&](const std::string& step, const std::string& path) {
            if (step != "placing" || path != folder.file("b.txt")) return;
            if (test.takeTheName) writeFile(path, "made meanwhile");
            else unlink((stagingIn(folder.path()) + "/1").c_str());
        };
        const Status status = extract(payload, folder.path(), request);
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.message().find(test.expected), std::string::npos) << status.message();
        if (!test.takeTheName) {
            EXPECT_EQ(contents(folder.path()), (Items{{"a.txt", "old a"}, {"b.txt", "old b"}}));
            continue;
        }
        EXPECT_EQ(contents(folder.path(), staging), (Items{{"a.txt", "old a"}, {"b.txt", "made meanwhile"}}));
        const std::string kept = stagingIn(folder.path());
        ASSERT_NE(kept, "");
        EXPECT_EQ(contents(kept, "journal"), (Items{{"0", "new a"}, {"1", "new b"}, {"1.old", "old b"}}));
        EXPECT_NE(status.message().find(kept + "/1.old"), std::string::npos) << status.message();
    }
}

// A destination with two files that the package replaces and one it does
// not name; outside it, a folder and a file that a link may point to, the
// folder holding the names that extract uses in its staging folder.
struct Scene {
    TempFolder outside, folder;
    Scene() {
        mkdir(victimFolder().c_str(), 0755);
        for (const char* name : {"0", "1", "0.old", "1.old", "journal", "a.txt"})
            writeFile(victimFolder() + "/" + name, std::string("the victim's ") + name);
        writeFile(victimFile(), "the victim's file");
        writeFile(folder.file("a.txt"), "old a");
        writeFile(folder.file("b.txt"), "old b");
        writeFile(folder.file("keep.txt"), "not in the package");
    }
    std::string victimFolder() const { return outside.file("victim"); }
    std::string victimFile() const { return outside.file("victim.txt"); }
};

const Items packaged = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"d.txt", "new d"}};
const Items before = {{"a.txt", "old a"}, {"b.txt", "old b"}, {"keep.txt", "not in the package"}};
const Items after = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"d.txt", "new d"},
                     {"keep.txt", "not in the package"}};

// What someone who may write into the destination does at one step.
enum class Swap { stagingForLinkToFolder, fileForLinkToFile, fileForLinkToFolder };

void swapAt(const Scene& scene, Swap swap) {
    if (swap == Swap::stagingForLinkToFolder) {
        const std::string path = stagingIn(scene.folder.path());
        if (path.empty()) return;
        ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
        ASSERT_EQ(symlink(scene.victimFolder().c_str(), path.c_str()), 0);
        return;
    }
    const std::string path = scene.folder.file("b.txt");
    rename(path.c_str(), (path + ".moved").c_str());  // if anything is there
    const std::string target = swap == Swap::fileForLinkToFile ? scene.victimFile() : scene.victimFolder();
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
}

TEST(ExtractThroughDescriptors, ALinkSwappedInAtAnyStepLeavesWhatItPointsTo) {
    const Bytes payload = payloadOf(packaged);
    const struct {
        const char* label;
        Swap swap;
    } swaps[] = {{"the staging folder for a link to a folder", Swap::stagingForLinkToFolder},
                 {"a file for a link to a file", Swap::fileForLinkToFile},
                 {"a file for a link to a folder", Swap::fileForLinkToFolder}};
    for (const auto& swap : swaps) {
        for (const bool failing : {false, true}) {
            size_t steps = 0;
            for (size_t at = 1;; ++at) {
                SCOPED_TRACE(std::string(swap.label) + (failing ? ", in a run that fails" : "") + ", at step " +
                             std::to_string(at));
                Scene scene;
                const Items victim = contents(scene.victimFolder());
                size_t step = 0;
                std::string swappedAt;
                ExtractRequest request;
                request.overwrite = true;
                request.seam = [&](const std::string& what, const std::string& path) {
                    if (++step == at) {
                        swappedAt = what;
                        swapAt(scene, swap.swap);
                    }
                    if (failing && what == "checking" && path == scene.folder.file("d.txt")) mkdir(path.c_str(), 0755);
                };
                const Status status = extract(payload, scene.folder.path(), request);
                if (swappedAt.empty()) break;  // every step had its swap
                steps = at;
                SCOPED_TRACE("swapped before '" + swappedAt + "': " + status.message());
                EXPECT_EQ(contents(scene.victimFolder()), victim);
                EXPECT_EQ(contents(scene.outside.path()), (Items{{"victim", "/"}, {"victim.txt", "the victim's file"}}));
                if (swap.swap != Swap::stagingForLinkToFolder) continue;
                // Through its descriptor the staging folder worked on as before.
                Items expected = failing ? before : after;
                if (failing) expected["d.txt"] = "/";
                EXPECT_EQ(contents(scene.folder.path(), staging), expected);
            }
            EXPECT_GT(steps, 10u) << swap.label;
        }
    }
}

// Runs `body` in a child process that kills itself with SIGKILL at the
// seam's step `at`; true when it was killed there, false when it ended
// first (no such step).
bool killedAtStep(size_t at, const std::function<void(const ExtractSeam&)>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        size_t step = 0;
        body([&](const std::string&, const std::string&) {
            if (++step == at) raise(SIGKILL);
        });
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(ExtractUnderAKill, TheNextExtractLeavesTheFolderAllOldOrAllNew) {
    const Bytes payload = payloadOf(packaged);
    const Bytes other = payloadOf({{"z.txt", "another package"}});
    for (const bool failing : {false, true}) {
        size_t kills = 0;
        for (size_t at = 1;; ++at) {
            SCOPED_TRACE(std::string(failing ? "a run that fails, " : "") + "killed at step " + std::to_string(at));
            Scene scene;
            const Items victim = contents(scene.victimFolder());
            const std::string folder = scene.folder.path();
            auto run = [&](const ExtractSeam& seam) {
                ExtractRequest request;
                request.overwrite = true;
                request.seam = [&](const std::string& what, const std::string& path) {
                    if (failing && what == "checking" && path == scene.folder.file("d.txt")) mkdir(path.c_str(), 0755);
                    seam(what, path);
                };
                static_cast<void>(extract(payload, folder, request));
            };
            if (!killedAtStep(at, run)) break;
            ++kills;
            // The next extract recovers, and is killed itself half-way
            // through; the one after it recovers what both left.
            ExtractRequest another;
            const bool killedAgain = killedAtStep(at % 7 + 1, [&](const ExtractSeam& seam) {
                another.seam = seam;
                static_cast<void>(extract(other, folder, another));
            });
            another.seam = nullptr;
            const Status status = extract(other, folder, another);
            EXPECT_TRUE(status.ok()) << status.message() << (killedAgain ? " (after a second kill)" : "");
            Items found = contents(folder);
            EXPECT_EQ(found["z.txt"], "another package");
            found.erase("z.txt");
            if (failing) found.erase("d.txt");
            if (found != before) EXPECT_EQ(found, failing ? before : after) << "neither all old nor all new";
            EXPECT_EQ(contents(scene.victimFolder()), victim);
        }
        EXPECT_GT(kills, 10u);
    }
}

// A link named as a staging folder is no dead run's: the recovery leaves it,
// and what it points to, alone.
TEST(ExtractUnderAKill, ALinkNamedAsAStagingFolderIsLeftAlone) {
    Scene scene;
    const Items victim = contents(scene.victimFolder());
    const std::string link = scene.folder.file(".quendra-extract-link01");
    ASSERT_EQ(symlink(scene.victimFolder().c_str(), link.c_str()), 0);
    const Status status = extract(payloadOf({{"z.txt", "another package"}}), scene.folder.path(), ExtractRequest{});
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(contents(scene.victimFolder()), victim);
    EXPECT_EQ(contents(scene.folder.path())[".quendra-extract-link01"], "-> " + scene.victimFolder());
}

// What a dead run left that cannot be read as its own is left as it is, and
// the extract stops, naming it.
TEST(ExtractUnderAKill, AStagingFolderWithoutATrustedJournalIsLeftAsItIs) {
    const Bytes payload = payloadOf({{"z.txt", "another package"}});
    const struct {
        const char* label;
        const char* journal;  // nullptr: none
        const char* expected;
    } cases[] = {
        {"files moved aside, no journal", nullptr, "no journal that names them"},
        {"a damaged journal", "0000000000000001 0 quendra-extract-journal 1 00000000\nx\n",
         "cannot be trusted"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        TempFolder folder;
        const std::string dead = folder.file(".quendra-extract-dead01");
        mkdir(dead.c_str(), 0700);
        writeFile(dead + "/0.old", "the user's file");
        if (test.journal) writeFile(dead + "/journal", test.journal);
        const Items held = contents(dead);
        const Status status = extract(payload, folder.path(), ExtractRequest{});
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.message().find(test.expected), std::string::npos) << status.message();
        EXPECT_EQ(contents(dead), held);
        EXPECT_EQ(contents(folder.path()), (Items{{".quendra-extract-dead01", "/"}}));
    }
}

}  // namespace
