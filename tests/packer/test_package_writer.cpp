// Packing real folders: the package's layout, read back with plain zlib,
// and every refusal, each naming the file.
#include <gtest/gtest.h>

#include "TestCase.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "PackageInspector.h"
#include "PackageWriter.h"
#include "PackerTestSupport.h"

namespace {

using packertest::TempFolder;
using packertest::writeFile;

// Turns a Unix time into a Windows FILETIME: the seconds move from the 1970 epoch to the 1601 one,
// then become ticks of 100 ns. Time 0 with 250 ns gives 116444736000000000 + 2, as a remainder
// below 100 ns is dropped.
uint64_t expectedFileTime(int64_t seconds, long nanoseconds) {
    return static_cast<uint64_t>(seconds + 11644473600) * 10000000 + static_cast<uint64_t>(nanoseconds) / 100;
}

// The low half comes first, the high half four bytes on. The high half is widened to 64 bits
// before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t fileTimeAt(const Bytes& package, size_t offset) {
    return uint64_t{get32(&package[offset])} | (uint64_t{get32(&package[offset + 4])} << 32);
}

// Returns the status unchecked, so that refusal tests can look at it; pack() is the variant for
// folders that must be accepted.
Status plan(const std::string& folder, const std::string& launch, int codePage, PackagePlan& result) {
    PackageOptions options;
    options.folder = folder;
    options.launchName = launch;
    options.codePage = codePage;
    return planPackage(options, result);
}

// Runs both steps, plan then compress, with default settings and a null last argument. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value, so a refused plan
// is reported and the function still runs to its end.
Bytes pack(const std::string& folder, const std::string& launch, int codePage = asciiCodePage) {
    PackagePlan result;
    const Status planned = plan(folder, launch, codePage, result);
    EXPECT_TRUE(planned.ok()) << planned.message();
    Bytes payload;
    const Status compressed = compressPackage(result, CompressionSettings{}, payload, nullptr);
    EXPECT_TRUE(compressed.ok()) << compressed.message();
    return payload;
}

// The buffer has one spare byte, so a package one byte too long still unpacks and shows up as a
// wrong size. Anything longer makes uncompress() fail with Z_BUF_ERROR instead of being cut
// unnoticed.
Bytes inflateWithZlib(const Bytes& payload, size_t expectedSize) {
    Bytes package(expectedSize + 1);
    uLongf length = static_cast<uLongf>(package.size());
    EXPECT_EQ(uncompress(package.data(), &length, payload.data(), static_cast<uLong>(payload.size())), Z_OK);
    package.resize(length);
    // uncompress() has replaced the capacity in length by the number of bytes written, so the
    // caller sees the real size.
    return package;
}

// Reads a fixed field of 260 bytes and returns the text before its first NUL. Every byte after
// that NUL must be zero too, so leftover memory in the padding fails the test.
std::string nameAt(const Bytes& package, size_t offset) {
    const std::string field(package.begin() + offset, package.begin() + offset + 260);
    EXPECT_EQ(field.find_first_not_of('\0', field.find('\0')), std::string::npos) << "NUL-filled to the end";
    return field.substr(0, field.find('\0'));
}

TEST(PackageWriter, WritesTheDocumentedLayoutInByteOrderOfNames) {
    TempFolder folder;
    const Bytes binary = packertest::random(150000, 11);
    packertest::writeBytes(folder.file("b.bin"), binary);
    writeFile(folder.file("Setup.exe"), "MZ pretend");
    writeFile(folder.file("a.txt"), "hello\n");
    writeFile(folder.file("Zeta.log"), std::string(5000, 'z'));
    const char* expectedOrder[] = {"Setup.exe", "Zeta.log", "a.txt", "b.bin"};
    const std::string contents[] = {"MZ pretend", std::string(5000, 'z'), "hello\n",
                                    std::string(binary.begin(), binary.end())};
    // Each file gets its own pair of times, 1000 seconds from the next file's and 7 seconds apart
    // within the pair, so swapped fields or swapped entries cannot pass by chance.
    int64_t second = 1500000000;
    for (const char* name : expectedOrder) {
        second += 1000;
        packertest::setTimes(folder.file(name), second, second + 7);
    }

    // Taken after setTimes() and before pack(), so that the comparison at the end of the test
    // spans nothing but the packing and the checks.
    struct stat before {};
    stat(folder.file("b.bin").c_str(), &before);
    const Bytes payload = pack(folder.path(), "SETUP.EXE");
    ASSERT_GE(payload.size(), 2u);
    // The two bytes of a zlib header: 0x78 is deflate with a 32 KB window, 0xDA marks the
    // strongest compression. Together 0x78DA is 30938, a multiple of 31 as the format demands.
    EXPECT_EQ(payload[0], 0x78);
    EXPECT_EQ(payload[1], 0xDA);

    // The head is a 4-byte count and a 260-byte launch name, 264 bytes in all. An entry is 36
    // bytes of numbers and a 260-byte name, 296 in all, so four entries put the data at 264 + 1184
    // = 1448.
    const size_t dataStart = 264 + 4 * 296;
    const Bytes package = inflateWithZlib(payload, dataStart + 10 + 5000 + 6 + binary.size());
    // ASSERT, because the reads below index the package by fixed offsets and would run past the
    // end of a shorter one.
    ASSERT_EQ(package.size(), dataStart + 10 + 5000 + 6 + binary.size());
    EXPECT_EQ(get32(&package[0]), 4u);
    EXPECT_EQ(nameAt(package, 4), "Setup.exe") << "the launch name takes the entry's own spelling";
    // Follows the contents through the data area. They lie end to end in entry order with no
    // padding, so each one starts where the sizes before it add up to.
    size_t dataOffset = dataStart;
    for (uint32_t i = 0; i < 4; ++i) {
        const size_t entry = 264 + 296 * i;
        SCOPED_TRACE(expectedOrder[i]);
        EXPECT_EQ(get32(&package[entry]), i);
        struct stat status {};
        ASSERT_EQ(stat(folder.file(expectedOrder[i]).c_str(), &status), 0);
        // Of the three times in an entry, this first one need only be set. The next two are
        // recomputed from what stat() gives, access time before modification time.
        EXPECT_NE(fileTimeAt(package, entry + 4), 0u);
        EXPECT_EQ(fileTimeAt(package, entry + 12), expectedFileTime(status.st_atim.tv_sec, status.st_atim.tv_nsec));
        EXPECT_EQ(fileTimeAt(package, entry + 20), expectedFileTime(status.st_mtim.tv_sec, status.st_mtim.tv_nsec));
        EXPECT_EQ(get32(&package[entry + 28]), 0u);
        // The size sits at entry + 32, behind four bytes that must be zero, and the name follows
        // it at entry + 36.
        EXPECT_EQ(get32(&package[entry + 32]), contents[i].size());
        EXPECT_EQ(nameAt(package, entry + 36), expectedOrder[i]);
        EXPECT_EQ(std::string(package.begin() + dataOffset, package.begin() + dataOffset + contents[i].size()),
                  contents[i]);
        dataOffset += contents[i].size();
    }
    // The packer has read every byte of b.bin by now, and a plain read may move the access time on
    // a file system that records it. The nanoseconds are compared as well, since a change can be
    // shorter than a second.
    struct stat after {};
    stat(folder.file("b.bin").c_str(), &after);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "packing must not move the last-access time";
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);

    // The project's own inspector must accept the same payload, so the writer and the reader are
    // held to one layout.
    InspectedPackage inspected;
    const Status status = inspectFile(payload, asciiCodePage, inspected);
    EXPECT_TRUE(status.ok()) << status.message();
}

// Two runs over an unchanged folder must agree byte for byte. The third asks for "F3" and still
// matches, because the package stores the entry's spelling "f3" and not the one the caller typed.
TEST(PackageWriter, SameFolderGivesTheSameBytes) {
    TempFolder folder;
    for (int i = 0; i < 5; ++i) packertest::writeBytes(folder.file("f" + std::to_string(i)), packertest::random(20000, i));
    const Bytes first = pack(folder.path(), "f3");
    EXPECT_EQ(pack(folder.path(), "f3"), first);
    EXPECT_EQ(pack(folder.path(), "F3"), first);
}

TEST(PackageWriter, EmptyLaunchNameStartsNothing) {
    TempFolder folder;
    writeFile(folder.file("only.txt"), "x");
    // One entry and one byte of content: 264 + 296 + 1 = 561 bytes.
    const Bytes package = inflateWithZlib(pack(folder.path(), ""), 264 + 296 + 1);
    // The whole field from byte 4 to byte 263 must be zero, not just its first byte.
    EXPECT_EQ(std::string(package.begin() + 4, package.begin() + 264), std::string(260, '\0'));
}

TEST(PackageWriter, CodePageConvertsNamesAndFoldsTheirCase) {
    TempFolder folder;
    writeFile(folder.file("caf\xC3\xA9.txt"), "x");  // "café.txt" in UTF-8
    // The launch name is given in capitals and in UTF-8, where É is C3 89. It has to match the
    // file's é, C3 A9, which code page 1252 stores as the single byte E9.
    const Bytes package = inflateWithZlib(pack(folder.path(), "CAF\xC3\x89.TXT", 1252), 264 + 296 + 1);
    EXPECT_EQ(nameAt(package, 264 + 36), "caf\xE9.txt");
    // The launch field holds E9 and not C9, the capital's byte: here too the entry's spelling
    // wins.
    EXPECT_EQ(nameAt(package, 4), "caf\xE9.txt");
}

// A source file swapped for a FIFO after the plan, while the build runs:
// reading it is refused at once, not a wait for a writer that never comes.
// A watchdog plays that writer after ten seconds, and the test then fails.
TEST(PackageWriter, AFileSwappedForAFifoIsRefusedWithoutWaiting) {
    // The two functions that open the planned files again, each run on a plan of its own against
    // the same swap.
    const std::function<Status(const PackagePlan&)> reads[] = {
        [](const PackagePlan& plan) { return readEveryFile(plan); },
        [](const PackagePlan& plan) {
            Bytes payload;
            return compressPackage(plan, CompressionSettings{}, payload, nullptr);
        }};
    for (const auto& read : reads) {
        TempFolder folder;
        writeFile(folder.file("a.txt"), "a");
        writeFile(folder.file("b.txt"), "b");
        PackagePlan result;
        // The plan has to be made while b.txt is still a regular file; a FIFO already in the
        // folder would be refused here, as the Fifo case below shows.
        ASSERT_TRUE(plan(folder.path(), "", asciiCodePage, result).ok());
        const std::string fifo = folder.file("b.txt");
        // The file has to go first, since mkfifo() fails when the path exists.
        ASSERT_EQ(unlink(fifo.c_str()), 0);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        // Shared by the two threads, hence atomic: done tells the watchdog to stop, released
        // records that it had to step in.
        std::atomic<bool> done{false}, released{false};
        // Looks at done every 100 ms, up to 100 times. Opening the FIFO for writing frees a reader
        // blocked in open(), and closing it again gives that reader an end of file, so a failing
        // test ends instead of hanging.
        std::thread watchdog([&] {
            for (int tenth = 0; tenth < 100 && !done; ++tenth) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Checked again because done may be set during the last sleep. Without a reader,
            // open() for writing would block and join() would never return.
            if (done) return;
            released = true;
            const int writer = open(fifo.c_str(), O_WRONLY);
            if (writer >= 0) close(writer);
        });
        const Status status = read(result);
        // Set before join(), which would otherwise last the full ten seconds. Both come before the
        // ASSERT below, as leaving the test with a thread still joinable would end the whole
        // program.
        done = true;
        watchdog.join();
        EXPECT_FALSE(released) << "the read waited for a writer";
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.message(), fifo + ": is a FIFO, not a regular file");
    }
}

TEST(PackageWriter, WarnsWhenTheExtractedPathMayPassTheLimit) {
    TempFolder folder;
    // 49 (temporary folder) + 8 ("Quendra\") + name + NUL: 202 characters fit.
    writeFile(folder.file(std::string(202, 'a')), "x");
    // 49 + 8 + 203 + 1 = 261, one past the 260 that the warning quotes. The plan still succeeds,
    // because a long path is a warning and not a refusal.
    writeFile(folder.file(std::string(203, 'b')), "x");
    PackagePlan result;
    ASSERT_TRUE(plan(folder.path(), "", asciiCodePage, result).ok());
    // Exactly one warning, so the name of 202 characters stays silent. The ASSERT also guards the
    // index used below.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(describeProblem(result.warnings[0]).find(std::string(203, 'b')), std::string::npos);
    EXPECT_NE(describeProblem(result.warnings[0]).find("260"), std::string::npos);
}

// One way to make a folder unpackable, with the arguments for plan() and what its message must
// contain. An empty launch asks for no program. Code page 0 takes printable ASCII only, as the
// NonAsciiNameByDefault case shows.
struct Refusal : testcases::Labelled {
    std::function<void(const TempFolder&)> setup;
    const char* launch;
    int codePage;
    const char* named;  // the file the message must name ("" for the folder)
    const char* expected;
};

// Makes a file of any size without writing its content: truncate() extends the empty file with a
// hole, so on a file system with sparse files the 4 GiB cases need hardly any disk space. The file
// must exist first, hence writeFile().
void sparse(const TempFolder& folder, const std::string& name, off_t size) {
    writeFile(folder.file(name), "");
    ASSERT_EQ(truncate(folder.file(name).c_str(), size), 0);
}

// Each folder breaks one rule only, so the message can be tied to it. A literal such as "\xAF" "b"
// is split because a hex escape takes in every hex digit that follows, and b is one.
const Refusal refusals[] = {
    {"EmptyFile", [](const TempFolder& f) { writeFile(f.file("empty.dat"), ""); }, "", 0, "empty.dat",
     "is empty"},
    {"SubFolder", [](const TempFolder& f) { mkdir(f.file("docs").c_str(), 0755); }, "", 0, "docs", "is a folder"},
    {"Fifo", [](const TempFolder& f) { mkfifo(f.file("pipe").c_str(), 0644); }, "", 0, "pipe",
     "is not a regular file"},
    {"NonAsciiNameByDefault", [](const TempFolder& f) { writeFile(f.file("caf\xC3\xA9.txt"), "x"); }, "", 0,
     "caf\xC3\xA9.txt", "outside printable ASCII"},
    {"ControlCharacter", [](const TempFolder& f) { writeFile(f.file("tab\there"), "x"); }, "", 0, "tab\there",
     "holds a control character (a tab, U+0009)"},
    {"NameNotInTheCodePage", [](const TempFolder& f) { writeFile(f.file("\xE2\x82\xAC.txt"), "x"); }, "", 437,
     "\xE2\x82\xAC.txt", "cannot be written in code page 437"},
    {"NotUtf8", [](const TempFolder& f) { writeFile(f.file("caf\xE9.txt"), "x"); }, "", 65001, "caf\xE9.txt",
     "is not valid UTF-8"},
    {"OverlongSlashInUtf8", [](const TempFolder& f) { writeFile(f.file("a\xE0\x80\xAF" "b"), "x"); }, "", 65001,
     "a\xE0\x80\xAF" "b", "is not valid UTF-8"},
    {"SurrogateInUtf8", [](const TempFolder& f) { writeFile(f.file("\xED\xA0\x80.txt"), "x"); }, "", 65001,
     "\xED\xA0\x80.txt", "is not valid UTF-8"},
    {"ReservedCharacterInUtf8", [](const TempFolder& f) { writeFile(f.file("\xE4\xB8\xAD:x"), "x"); }, "", 65001,
     "\xE4\xB8\xAD:x", "holds one of"},
    {"Backslash", [](const TempFolder& f) { writeFile(f.file("a\\b.txt"), "x"); }, "", 0, "a\\b.txt",
     "holds one of < > :"},
    {"Colon", [](const TempFolder& f) { writeFile(f.file("a:stream"), "x"); }, "", 0, "a:stream", "holds one of"},
    {"Star", [](const TempFolder& f) { writeFile(f.file("*.txt"), "x"); }, "", 0, "*.txt", "holds one of"},
    {"Question", [](const TempFolder& f) { writeFile(f.file("what?"), "x"); }, "", 0, "what?", "holds one of"},
    {"AngleBrackets", [](const TempFolder& f) { writeFile(f.file("<b>"), "x"); }, "", 0, "<b>", "holds one of"},
    {"Quote", [](const TempFolder& f) { writeFile(f.file("say\"hi\""), "x"); }, "", 0, "say\"hi\"",
     "holds one of"},
    {"Pipe", [](const TempFolder& f) { writeFile(f.file("a|b"), "x"); }, "", 0, "a|b", "holds one of"},
    {"ControlCharacterInACodePage", [](const TempFolder& f) { writeFile(f.file("tab\there"), "x"); }, "", 1252,
     "tab\there", "holds a control character"},
    {"TrailingDotAliasesAnotherFile",
     [](const TempFolder& f) {
         // Windows drops a trailing dot from a name, so "f0.dat." would land on "f0.dat". Only the
         // name with the dot is at fault, and the message must name that one.
         writeFile(f.file("f0.dat"), "x");
         writeFile(f.file("f0.dat."), "y");
     },
     "", 0, "f0.dat.", "ends in a dot or a space"},
    {"TrailingSpace", [](const TempFolder& f) { writeFile(f.file("f1.dat "), "x"); }, "", 0, "f1.dat ",
     "ends in a dot or a space"},
    {"DeviceName", [](const TempFolder& f) { writeFile(f.file("Con.txt"), "x"); }, "", 0, "Con.txt",
     "is a device name"},
    {"BareDeviceName", [](const TempFolder& f) { writeFile(f.file("aux"), "x"); }, "", 0, "aux", "is a device name"},
    {"PortZero", [](const TempFolder& f) { writeFile(f.file("lpt0.log"), "x"); }, "", 0, "lpt0.log",
     "is a device name"},
    {"TheInstallersJournal", [](const TempFolder& f) { writeFile(f.file("QUENDRA.journal"), "x"); }, "", 0,
     "QUENDRA.journal", "is Quendra.journal, the name under which the installer keeps its journal"},
    {"NamesDifferOnlyInCase",
     [](const TempFolder& f) {
         // Linux keeps these as two files, while Windows would let the second overwrite the first.
         writeFile(f.file("Read.me"), "x");
         writeFile(f.file("READ.ME"), "y");
     },
     "", 0, "Read.me", "differs only in letter case"},
    {"NonAsciiNamesDifferOnlyInCase",
     [](const TempFolder& f) {
         // In code page 1252 é is E9 and É is C9, so folding only the ASCII letters would change
         // the t and still see two names.
         writeFile(f.file("\xC3\xA9t\xC3\xA9"), "x");  // "été"
         writeFile(f.file("\xC3\x89T\xC3\x89"), "y");  // "ÉTÉ"
     },
     "", 1252, "\xC3\xA9t\xC3\xA9", "differs only in letter case"},
    {"Utf8NamesDifferOnlyInCase",
     [](const TempFolder& f) {
         // Cyrillic and accented Latin in one name: 1251 has no é and 1252 no д, so this pair can
         // only be tested in UTF-8.
         writeFile(f.file("\xD0\xB4\xC3\xA9"), "x");  // "дé"
         writeFile(f.file("\xD0\x94\xC3\x89"), "y");  // "ДÉ"
     },
     "", 65001, "\xD0\xB4\xC3\xA9", "differs only in letter case"},
    {"Utf8NamesBeyondTheCodePagesDifferOnlyInCase",
     [](const TempFolder& f) {
         // Here the message must name the second file written, where the three pairs above expect
         // the first.
         writeFile(f.file("\xD5\xA1\xE1\xBA\xA1"), "x");  // "աạ" (Armenian, Vietnamese)
         writeFile(f.file("\xD4\xB1\xE1\xBA\xA0"), "y");  // "ԱẠ"
     },
     "", 65001, "\xD4\xB1\xE1\xBA\xA0", "differs only in letter case"},
    {"LaunchNameMatchesNothing", [](const TempFolder& f) { writeFile(f.file("app.exe"), "x"); }, "apps.exe", 0, "",
     "launch name 'apps.exe' matches no file"},
    {"NoFiles", [](const TempFolder&) {}, "", 0, "", "holds no files"},
    {"FileOf4GiB", [](const TempFolder& f) { sparse(f, "huge.bin", off_t{1} << 32); }, "", 0, "huge.bin",
     "is 4 GiB or larger"},
    {"PackageOf4GiB",
     [](const TempFolder& f) {
         // The contents alone stay below the limit: twice 2^31 - 200 is 2^32 - 400. The head and
         // two entries add 264 + 592 = 856 bytes and bring the package to 2^32 + 456, so the limit
         // must count them. No single file is to blame, hence the empty name.
         sparse(f, "half1.bin", (off_t{1} << 31) - 200);
         sparse(f, "half2.bin", (off_t{1} << 31) - 200);
     },
     "", 0, "", "must stay below 4 GiB"},
};

class PackageRefusal : public ::testing::TestWithParam<Refusal> {};

// Only the plan is made, so each of these refusals has to come before anything is compressed.
TEST_P(PackageRefusal, NamesTheFile) {
    TempFolder folder;
    GetParam().setup(folder);
    PackagePlan result;
    const Status status = plan(folder.path(), GetParam().launch, GetParam().codePage, result);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(GetParam().expected), std::string::npos) << status.message();
    // A named file must appear with its full path, folder, slash and name. With an empty name the
    // slash is left out too, and the folder's own path is looked for.
    EXPECT_NE(status.message().find(folder.path() + (*GetParam().named ? "/" : "") + GetParam().named), std::string::npos)
        << status.message();
    // One problem makes one line; the line break is kept for separating several, as the next test
    // relies on.
    EXPECT_EQ(status.message().find('\n'), std::string::npos) << "one line";
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PackageRefusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.label; });

TEST(PackageRefusalOfFolder, ReportsEveryProblemAtOnceALineEach) {
    TempFolder folder;
    // Eight files with the empty one below, of which only ok.txt has nothing wrong. It is also the
    // launch name, so that name adds no problem of its own.
    for (const char* name : {"ok.txt", "a?b", "c.", "d ", "CON", "Read.me", "READ.ME"}) writeFile(folder.file(name), "x");
    writeFile(folder.file("empty"), "");
    PackagePlan result;
    const Status status = plan(folder.path(), "ok.txt", asciiCodePage, result);
    ASSERT_FALSE(status.ok());
    std::vector<std::string> lines;
    std::stringstream text(status.message());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Six lines for seven bad files, since Read.me and READ.ME share one. The single-name problems
    // come in byte order and the pair comes last. The colon after each name shows that the line is
    // about that file and does not just mention it.
    const char* named[] = {"/CON:", "/a?b:", "/c.:", "/d :", "/empty:", "/Read.me:"};
    // ASSERT, because the loop below indexes named by the number of lines.
    ASSERT_EQ(lines.size(), std::size(named)) << status.message();
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(folder.path() + named[i]), std::string::npos) << lines[i];
}

// Names that no folder listing gives but a caller can: a NUL would end the
// stored name early, so that the field named another file.
TEST(StorableName, RefusesANulInsideTheName) {
    for (int codePage : {1252, 437}) {
        std::string stored;
        // The length is given because the NUL would otherwise end the string: 9 characters, the
        // NUL and 3 more make 13. Without it the test would pass the valid name "setup.exe".
        const Status status = storableName(std::string("setup.exe\0CON", 13), codePage, stored);
        EXPECT_FALSE(status.ok()) << codePage;
        EXPECT_NE(status.message().find("control character"), std::string::npos) << status.message();
    }
}

// Windows' own folding, in every code page mode: two names that its file
// systems take for one are refused as a pair; names that differ only where
// Windows compares code unit by code unit (beyond the Basic Multilingual
// Plane) or by full case mappings (ß, ﬀ) stay apart.
struct NamePair {
    int codePage;
    const char* first;
    const char* second;
    bool oneName;  // to Windows
};

// The names are written in UTF-8 as they stand on disk, whatever code page they are converted to.
// The distance between the cases varies: in 1252 ÿ is FF and Ÿ is 9F, while é and É are 0x20
// apart, so no fixed offset can fold them.
const NamePair namePairs[] = {
    {asciiCodePage, "Setup.ini", "SETUP.INI", true},
    {1252, "\xC3\xBF.txt", "\xC5\xB8.txt", true},                  // ÿ Ÿ
    {1250, "\xC5\x82.txt", "\xC5\x81.txt", true},                  // ł Ł
    {1251, "\xD1\x91.txt", "\xD0\x81.txt", true},                  // ё Ё
    {1253, "\xCF\x89.txt", "\xCE\xA9.txt", true},                  // ω Ω
    {utf8CodePage, "\xC7\x86.txt", "\xC7\x84.txt", true},          // ǆ Ǆ
    {utf8CodePage, "\xE2\x85\xBB.txt", "\xE2\x85\xAB.txt", true},  // ⅻ Ⅻ
    {utf8CodePage, "\xE2\x93\x90.txt", "\xE2\x92\xB6.txt", true},  // ⓐ Ⓐ
    {utf8CodePage, "\xE2\xB4\x80.txt", "\xE1\x82\xA0.txt", true},  // ⴀ Ⴀ
    {utf8CodePage, "\xEA\xAD\xB0.txt", "\xE1\x8E\xA0.txt", true},  // ꭰ Ꭰ
    {utf8CodePage, "\xC9\x93.txt", "\xC6\x81.txt", true},          // ɓ Ɓ
    {utf8CodePage, "\xC6\x83.txt", "\xC6\x82.txt", true},          // ƃ Ƃ
    {utf8CodePage, "\xCF\xA3.txt", "\xCF\xA2.txt", true},          // ϣ Ϣ
    {utf8CodePage, "\xEA\x9C\xB3.txt", "\xEA\x9C\xB2.txt", true},  // ꜳ Ꜳ
    {utf8CodePage, "\xE2\xB0\xB0.txt", "\xE2\xB0\x80.txt", true},  // ⰰ Ⰰ (Glagolitic)
    {utf8CodePage, "\xE2\xB2\x81.txt", "\xE2\xB2\x80.txt", true},  // ⲁ Ⲁ (Coptic)
    {utf8CodePage, "\xF0\x90\x90\xA8.txt", "\xF0\x90\x90\x80.txt", false},  // 𐐨 𐐀 (Deseret)
    {utf8CodePage, "stra\xC3\x9F" "e.txt", "STRASSE.txt", false},           // ß SS
    {utf8CodePage, "\xEF\xAC\x80.txt", "FF.txt", false},                    // ﬀ FF
};

TEST(WindowsFolding, RefusesAsAPairWhatWindowsTakesForOneName) {
    for (const NamePair& pair : namePairs) {
        TempFolder folder;
        writeFile(folder.file(pair.first), "x");
        writeFile(folder.file(pair.second), "y");
        PackagePlan result;
        const Status status = plan(folder.path(), "", pair.codePage, result);
        // Works both ways: a pair that is one name must be refused, and a pair that Windows keeps
        // apart must be accepted, so folding too much fails as well as folding too little.
        EXPECT_EQ(status.ok(), !pair.oneName) << pair.first << " in code page " << pair.codePage << ": "
                                            << status.message();
        if (pair.oneName) {
            EXPECT_NE(status.message().find("differs only in letter case"), std::string::npos) << status.message();
        }
    }
}

// Superscript digits are port numbers to Windows in every code page: one
// byte each in 1252, two in UTF-8.
TEST(WindowsFolding, RefusesSuperscriptPortNamesInEveryMode) {
    for (int codePage : {1252, utf8CodePage}) {
        // With and without an extension, in capitals and in small letters. On disk the digits are
        // UTF-8 in both rounds; for 1252 the ¹ in C2 B9 becomes the single byte B9.
        for (const char* name : {"COM\xC2\xB9.txt", "LPT\xC2\xB3", "com\xC2\xB2.log"}) {
            TempFolder folder;
            writeFile(folder.file(name), "x");
            PackagePlan result;
            const Status status = plan(folder.path(), "", codePage, result);
            EXPECT_FALSE(status.ok()) << name << " in code page " << codePage;
            EXPECT_NE(status.message().find("is a device name"), std::string::npos) << status.message();
        }
    }
}

// "café" composed and decomposed: two files to Windows, one name to the eye.
TEST(WindowsFolding, WarnsAboutNamesThatAreOneAfterNormalisation) {
    TempFolder folder;
    writeFile(folder.file("caf\xC3\xA9.txt"), "x");
    // The same é as a plain e followed by the combining acute accent U+0301, CC 81 in UTF-8. Case
    // folding leaves the two spellings different, so the plan succeeds.
    writeFile(folder.file("cafe\xCC\x81.txt"), "y");
    writeFile(folder.file("other.txt"), "z");
    PackagePlan result;
    const Status status = plan(folder.path(), "", utf8CodePage, result);
    ASSERT_TRUE(status.ok()) << status.message();
    // One warning for the pair, not one for each file, and none for other.txt. It has to show both
    // names, as either alone would look right.
    ASSERT_EQ(result.warnings.size(), 1u);
    const std::string warning = describeProblem(result.warnings[0]);
    EXPECT_NE(warning.find("after Unicode normalisation"), std::string::npos) << warning;
    EXPECT_NE(warning.find("caf\xC3\xA9.txt"), std::string::npos) << warning;
    EXPECT_NE(warning.find("cafe\xCC\x81.txt"), std::string::npos) << warning;
}

// A path to a regular file is refused under that path itself, with nothing else in the message.
TEST(PackageRefusalOfPath, NotAFolder) {
    TempFolder folder;
    writeFile(folder.file("file"), "x");
    PackagePlan result;
    const Status status = plan(folder.file("file"), "", asciiCodePage, result);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), folder.file("file") + ": is not a folder");
}

}  // namespace
