// build and check run on a real folder with a default stub that is not
// there: both report it, as check reports everything build would meet.
#include <gtest/gtest.h>

#include "Commands.h"
#include "Output.h"
#include "PackerTestSupport.h"

namespace {

using packertest::TempFolder;

TEST(BuildCommand, BuildAndCheckReportAMissingDefaultStub) {
    TempFolder folder;
    packertest::writeFile(folder.file("setup.txt"), "run me");
    CommandContext context;
    context.files.stubCandidates = {folder.file("bin/quendra-stub.exe"), folder.file("share/quendra/quendra-stub.exe")};
    const std::vector<std::vector<std::string>> commands = {
        {"check", folder.path()},
        {"build", "-o", folder.file("setup.exe"), "--launch", "", folder.path()},
    };
    for (const std::vector<std::string>& words : commands) {
        Arguments args;
        ASSERT_TRUE(parseArguments(words[0], std::vector<std::string>(words.begin() + 1, words.end()), args).ok());
        testing::internal::CaptureStderr();
        const int status = runBuild(args, context);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, exitFailure) << words[0];
        EXPECT_NE(printed.find("no stub found for i686; give one with --stub STUB"), std::string::npos) << printed;
    }
    EXPECT_FALSE(testing_support::fileExists(folder.file("setup.exe")));
}

}  // namespace
