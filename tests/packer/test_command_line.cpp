// What a command reads of its parsed command line: the options that stand
// for others (--fast, --best) in the order given, the values of an option
// given more than once, and the defaults.
#include <gtest/gtest.h>

#include <stdexcept>

#include "CommandLine.h"
#include "NameEncoding.h"

namespace {

// The first word is the command and must be there; the rest are its arguments. A parse failure is
// recorded without stopping the test, so the caller still gets `args`.
Arguments parsed(const std::vector<std::string>& words) {
    Arguments args;
    const Status status = parseArguments(words[0], std::vector<std::string>(words.begin() + 1, words.end()), args);
    EXPECT_TRUE(status) << status.message();
    return args;
}

struct SettingsCase {
    std::vector<std::string> words;
    int level;
    unsigned threads;
    int codePage;
};

// --fast and --best compete with --level by position: "--level 6 --best" gives the strongest
// level, while "--fast --level=6" gives 6. Rows without --threads expect 0, and those without
// --codepage expect ASCII.
const SettingsCase settingsCases[] = {
    {{"build"}, strongestCompressionLevel, 0, asciiCodePage},
    {{"build", "--fast"}, fastestCompressionLevel, 0, asciiCodePage},
    {{"build", "--level", "6", "--best"}, strongestCompressionLevel, 0, asciiCodePage},
    {{"build", "--fast", "--level=6"}, 6, 0, asciiCodePage},
    {{"build", "--level", "6", "--fast", "--threads", "3"}, fastestCompressionLevel, 3, asciiCodePage},
    {{"payload", "--threads=2", "--threads", "5", "--codepage", "utf-8"}, strongestCompressionLevel, 5, utf8CodePage},
    {{"list", "--codepage", "65001", "--codepage=1252"}, strongestCompressionLevel, 0, 1252},
};

TEST(CommandLine, TheLastOfTheOptionsThatSetAValueWins) {
    for (const SettingsCase& c : settingsCases) {
        const Arguments args = parsed(c.words);
        const CompressionSettings settings = compressionOf(args);
        EXPECT_EQ(settings.level, c.level) << testing::PrintToString(c.words);
        EXPECT_EQ(settings.threads, c.threads) << testing::PrintToString(c.words);
        EXPECT_EQ(codePageOf(args), c.codePage) << testing::PrintToString(c.words);
    }
}

TEST(CommandLine, AnOptionGivenTwiceKeepsBothValuesInOrder) {
    // Only the first '=' parts an option from its value, so "--version-info=A=1" yields "A=1". The
    // output is given once as a separate word and once joined to -o, and value() returns the later
    // one.
    const Arguments args = parsed({"build", "--version-info", "B=2", "--version-info=A=1", "-o", "x", "-oy", "dir"});
    EXPECT_EQ(args.values("version-info"), (std::vector<std::string>{"B=2", "A=1"}));
    EXPECT_EQ(args.value("output"), "y");
    EXPECT_TRUE(args.given("output"));
    EXPECT_FALSE(args.given("launch"));
    // An absent option reads as an empty string, so only given() tells it from one given an empty
    // value.
    EXPECT_EQ(args.value("launch"), "");
    EXPECT_EQ(args.positional, std::vector<std::string>{"dir"});
}

TEST(CommandLine, ReadingAnOptionThatIsNotInTheTableIsAFault) {
    const Arguments args = parsed({"build", "--launch", "setup.exe", "dir"});
    // A misspelled name throws instead of reading as an option that was not given, so a typo in
    // the code cannot pass for a default.
    EXPECT_THROW(args.given("lunch"), std::logic_error);
    EXPECT_THROW(args.value("lunch"), std::logic_error);
}

}  // namespace
