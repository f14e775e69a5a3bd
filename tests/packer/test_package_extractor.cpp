// extract is all or nothing: when putting a file in place fails (here a
// folder or a file made at an entry's name just before its file goes there,
// through the extractor's seam), every file it replaced is back, byte for
// byte, a symbolic link as the link it was, and nothing of the extraction
// is left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "HostFiles.h"
#include "PackageExtractor.h"
#include "PackageWriter.h"
#include "PackerTestSupport.h"

namespace {

using packertest::TempFolder;
using packertest::writeFile;

Bytes payloadOf(const std::map<std::string, std::string>& files) {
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

// Every item of a folder: name -> its bytes, "-> TARGET" for a link, "/" for a folder.
std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> items;
    std::vector<host::FolderItem> listed;
    EXPECT_TRUE(host::listFolder(folder, listed).ok());
    for (const host::FolderItem& item : listed) {
        const std::string& name = item.name;
        const std::string path = folder + "/" + name;
        const host::ItemKind kind = item.kind;
        if (kind == host::ItemKind::link) {
            char text[256] = {};
            items[name] = "-> " + std::string(text, static_cast<size_t>(readlink(path.c_str(), text, sizeof text)));
        } else if (kind == host::ItemKind::folder) {
            items[name] = "/";
        } else {
            const Bytes bytes = packertest::readBytes(path);
            items[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return items;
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
        std::map<std::string, std::string> expected = contents(folder.path());
        expected[fault.at] = fault.folder ? "/" : "made meanwhile";

        ExtractRequest request;
        request.overwrite = fault.overwrite;
        request.beforePlacing = [&](const std::string& path) {
            if (path != folder.file(fault.at)) return;
            if (fault.folder) mkdir(path.c_str(), 0755);
            else writeFile(path, "made meanwhile");
        };
        ReadRequest read;
        InspectedPackage package;
        size_t written = 0;
        const Status status =
            extractPackage(MemorySource(payload), "payload", read, folder.path(), request, package, written);
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.message().find(fault.expected), std::string::npos) << status.message();
        EXPECT_EQ(contents(folder.path()), expected) << "the folder holds what it held, and what was made meanwhile";
        EXPECT_EQ(contents(outside.path()), (std::map<std::string, std::string>{{"target", "outside"}}));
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
    ReadRequest read;
    InspectedPackage package;
    size_t written = 0;
    const Status status = extractPackage(MemorySource(payload), "payload", read, folder.path(), request, package, written);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(contents(folder.path()), (std::map<std::string, std::string>{{"a.txt", "new a"}, {"c.txt", "new c"}}));
    EXPECT_EQ(contents(outside.path()), (std::map<std::string, std::string>{{"target", "outside"}}));
}

}  // namespace
