/*
 * Checks three things: which names a package may carry, how a package held in memory is read
 * within its bounds, and how Unix times and FILETIME values turn into each other. Name tests lay a
 * name out as a fixed-size field and pass its address to the checks. Reader tests first read the
 * header, then copy the entry table, then ask for each entry's data at an offset they keep
 * themselves, which begins at dataStart and grows by the sizeLow of each entry passed. Packages
 * come from PackageBuilder, except for one above 2 GiB that is put together by hand in a mapped
 * sparse file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "PackageFormat.h"
#include "PackageBuilder.h"
#include "TestFiles.h"

using namespace testing_support;

namespace {

// The checks get a bare pointer and no length, so the string must be a whole field long, with
// zeros after the name. The copy is cut at packageNameSize, and a name that long or longer would
// leave the field without a NUL.
std::string field(const std::string& name) {
    std::string bytes(packageNameSize, '\0');
    std::memcpy(&bytes[0], name.data(), std::min<size_t>(name.size(), packageNameSize));
    return bytes;
}

// Only the end of the whole name counts for a trailing dot or space, so "..\\evil.txt" falls under
// the reserved backslash. A device name is recognised in either case, before the first dot and
// with spaces in front of that dot dropped: "LPT0.tar.gz" and "NUL .txt" are devices, while
// "CONSOLE.txt" and "com10" are not. The journal's name is refused only as the whole name.
TEST(PlainFileName, AcceptsOnlyNamesThatNameOneFileInsideTheFolder) {
    struct Case {
        std::string name;
        NameProblem problem;
    } cases[] = {
        {"setup.exe", NameProblem::none},
        {"README", NameProblem::none},
        {"a b.txt", NameProblem::none},
        {" leading space", NameProblem::none},
        {"name.with.dots", NameProblem::none},
        {".hidden", NameProblem::none},
        {"\xe9t\xe9.txt", NameProblem::none},  // single-byte code-page letters
        {"CONSOLE.txt", NameProblem::none},
        {"com10", NameProblem::none},
        {"lpt", NameProblem::none},
        {"nul-ish", NameProblem::none},
        {std::string(259, 'a'), NameProblem::none},
        {"", NameProblem::empty},
        {".", NameProblem::trailingDotOrSpace},
        {"..", NameProblem::trailingDotOrSpace},
        {"...", NameProblem::trailingDotOrSpace},
        {"f0.dat.", NameProblem::trailingDotOrSpace},
        {"f1.dat ", NameProblem::trailingDotOrSpace},
        {"f1.dat. .", NameProblem::trailingDotOrSpace},
        {"..\\evil.txt", NameProblem::reservedCharacter},
        {"sub/file", NameProblem::reservedCharacter},
        {"C:evil", NameProblem::reservedCharacter},
        {"file.txt:stream", NameProblem::reservedCharacter},
        {"a<b", NameProblem::reservedCharacter},
        {"a>b", NameProblem::reservedCharacter},
        {"say \"hi\"", NameProblem::reservedCharacter},
        {"a|b", NameProblem::reservedCharacter},
        {"what?", NameProblem::reservedCharacter},
        {"*.txt", NameProblem::reservedCharacter},
        {"tab\there", NameProblem::controlCharacter},
        {"line\nfeed", NameProblem::controlCharacter},
        {"\x01start", NameProblem::controlCharacter},
        {"del\x7f", NameProblem::controlCharacter},
        {"CON", NameProblem::deviceName},
        {"nul.txt", NameProblem::deviceName},
        {"Aux", NameProblem::deviceName},
        {"COM1", NameProblem::deviceName},
        {"com0", NameProblem::deviceName},
        {"lpt9.log", NameProblem::deviceName},
        {"LPT0.tar.gz", NameProblem::deviceName},
        {"NUL .txt", NameProblem::deviceName},
        {"com\xb9", NameProblem::deviceName},  // COM with a superscript one
        {"conin$", NameProblem::deviceName},
        {"CONOUT$.log", NameProblem::deviceName},
        {"com\xb9\xb9", NameProblem::none},
        {"com\xc2\xb9", NameProblem::none},  // "COM" and two letters of code page 1252
        {"Quendra.journal", NameProblem::journalName},
        {"QUENDRA.JOURNAL", NameProblem::journalName},
        {"Quendra.journal.txt", NameProblem::none},
    };
    for (const Case& c : cases) {
        // The temporary field lives until the end of the full expression, so the pointer holds for
        // the call. Without a coding argument each byte is read as one character.
        EXPECT_EQ(checkFileName(field(c.name).data()), c.problem) << c.name;
        // Ties the two functions together: a name is plain exactly when no problem is reported for
        // it.
        EXPECT_EQ(isPlainFileName(field(c.name).data()), c.problem == NameProblem::none) << c.name;
    }
}

// With UTF-8 names the superscript port digits are two bytes each.
TEST(PlainFileName, ReadsPortDigitsInUtf8) {
    // Here C2 B9, C2 B2 and C2 B3 are the superscripts one, two and three. A lone B9 is no
    // character in UTF-8, so it does not make a port name, and the malformed byte is not a problem
    // in itself.
    struct Case {
        std::string name;
        NameProblem problem;
    } cases[] = {
        {"COM\xc2\xb9", NameProblem::deviceName},
        {"LPT\xc2\xb2", NameProblem::deviceName},
        {"com\xc2\xb3.txt", NameProblem::deviceName},
        {"Com\xc2\xb9 .log", NameProblem::deviceName},
        {"COM1", NameProblem::deviceName},
        {"nul.txt", NameProblem::deviceName},
        {"COM\xb9", NameProblem::none},          // not UTF-8
        {"COM\xc2\xb9\xc2\xb9", NameProblem::none},
        {"COM\xc2\xbc", NameProblem::none},     // one quarter: no port digit
        {"\xe4\xb8\xad\xe6\x96\x87.txt", NameProblem::none},
        {"quendra.Journal", NameProblem::journalName},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkFileName(field(c.name).data(), NameCoding::utf8), c.problem) << c.name;
}

TEST(PlainFileName, FieldWithoutNulIsInvalid) {
    // The string keeps a NUL of its own just past these packageNameSize bytes. A check that read
    // one byte too far would find it and accept the name, so this also holds the search to the
    // field.
    const std::string full(packageNameSize, 'a');
    EXPECT_FALSE(isPlainFileName(full.data()));
    EXPECT_FALSE(isValidLaunchName(full.data()));
}

// An empty name is a problem for a file but allowed as the launch name; any other launch name has
// to pass the same kind of check.
TEST(PlainFileName, LaunchNameMayBeEmpty) {
    EXPECT_TRUE(isValidLaunchName(field("").data()));
    EXPECT_TRUE(isValidLaunchName(field("run.exe").data()));
    EXPECT_FALSE(isValidLaunchName(field("..\\run.exe").data()));
}

// Googletest makes a new fixture object for each test, so `read` starts zeroed every time.
class Reader : public ::testing::Test {
protected:
    // The reader lasts for this one call, and the header it reads stays in `read` for the test to
    // look at. An empty block may pass a null pointer, always with length 0.
    HeaderStatus header(const Bytes& block) {
        return PackageReader(block.data(), static_cast<uint32_t>(block.size())).readHeader(read);
    }
    PackageHeader read{};
};

TEST_F(Reader, ReadsHeaderTableAndEachEntrysData) {
    const Bytes package =
        PackageBuilder().launch("b.bin").add("a.txt", bytesOf("alpha")).add("b.bin", bytesOf("be")).build();
    const PackageReader reader(package.data(), static_cast<uint32_t>(package.size()));
    ASSERT_EQ(reader.readHeader(read), HeaderStatus::ok);
    EXPECT_EQ(read.fileCount, 2u);
    EXPECT_STREQ(read.launchName, "b.bin");

    PackageEntry entries[2];
    reader.copyEntries(entries, 2);
    EXPECT_STREQ(entries[1].fileName, "b.bin");
    uint32_t offset = PackageReader::dataStart(2);
    // Written as plain numbers, 264 + 592 = 856, so that a change to the size of the header or of
    // an entry shows up here.
    EXPECT_EQ(offset, 264u + 2 * 296u);
    const unsigned char* data = nullptr;
    ASSERT_EQ(reader.entryData(entries[0], offset, data), DataStatus::ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 5), "alpha");
    // The reader keeps no position. The caller moves on by the size just read: 856 + 5 = 861,
    // where "be" starts.
    offset += entries[0].sizeLow;
    ASSERT_EQ(reader.entryData(entries[1], offset, data), DataStatus::ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), "be");
}

TEST_F(Reader, HeaderBounds) {
    const Bytes two = PackageBuilder().add("a", bytesOf("1")).add("b", bytesOf("2")).build();
    // 264 + 592 = 856 bytes, the shortest block for which a count of 2 is accepted. Data is not
    // looked at yet: a block that ends here passes readHeader, and missing data is for entryData
    // to report.
    const size_t tableEnd = 264 + 2 * 296;
    struct Case {
        const char* name;
        Bytes block;
        HeaderStatus status;
    } cases[] = {
        {"empty block", {}, HeaderStatus::shortHeader},
        {"one byte short of the header", Bytes(two.begin(), two.begin() + 263), HeaderStatus::shortHeader},
        {"header only, count 2", Bytes(two.begin(), two.begin() + 264), HeaderStatus::shortTable},
        {"table one byte short", Bytes(two.begin(), two.begin() + tableEnd - 1), HeaderStatus::shortTable},
        {"table whole, no data", Bytes(two.begin(), two.begin() + tableEnd), HeaderStatus::ok},
        {"count 0", PackageBuilder().countOverride(0).build(), HeaderStatus::noFiles},
        // 264 + 296 * count wraps in 32 bits to a small number for this count.
        {"count that overflows 32 bits", PackageBuilder().countOverride(0x0DD67C8Bu).add("a", bytesOf("x")).build(),
         HeaderStatus::shortTable},
        {"count 0xFFFFFFFF", PackageBuilder().countOverride(0xFFFFFFFFu).build(), HeaderStatus::shortTable},
    };
    // For the count 0x0DD67C8B the table's end is 68719477184, which is 448 modulo 2^32. One
    // header, one entry and one byte of data make 561 bytes, so a sum kept in 32 bits would let
    // this count through.
    for (const Case& c : cases) EXPECT_EQ(header(c.block), c.status) << c.name;
}

TEST_F(Reader, EntryDataBounds) {
    FileSpec zero;
    zero.name = "zero";
    zero.data = bytesOf("x");
    // The table records size 0 although a byte of data is given, so the zero size is refused for
    // itself and not for want of data.
    zero.sizeLow = 0;
    const Bytes package = PackageBuilder().add("a", bytesOf("12345")).add(zero).build();
    const PackageReader reader(package.data(), static_cast<uint32_t>(package.size()));
    ASSERT_EQ(reader.readHeader(read), HeaderStatus::ok);
    PackageEntry entries[2];
    reader.copyEntries(entries, 2);
    const uint32_t start = PackageReader::dataStart(2);
    const unsigned char* data = nullptr;

    EXPECT_EQ(reader.entryData(entries[1], start, data), DataStatus::zeroSize);
    EXPECT_EQ(reader.entryData(entries[0], start, data), DataStatus::ok);
    // Cut the block one byte before the end of entry 0's data.
    const PackageReader cutReader(package.data(), start + 4);
    // The block now ends at 856 + 4 = 860, while entry 0 needs its five bytes up to 861.
    EXPECT_EQ(cutReader.entryData(entries[0], start, data), DataStatus::shortData);
    // An offset near 4 GiB must not wrap around.
    entries[0].sizeLow = 0x10;
    // 0xFFFFFFF8 + 0x10 is 8 in 32 bits, which lies inside the block, so comparing the wrapped sum
    // with the length would accept this entry.
    EXPECT_EQ(reader.entryData(entries[0], 0xFFFFFFF8u, data), DataStatus::shortData);
}

TEST_F(Reader, IgnoresEntryIndexAndSizeHighAndExtraBytes) {
    FileSpec a;
    a.name = "a";
    a.data = bytesOf("AAAA");
    // Index 7 on the first entry and 0 on the second contradict the table's order; the data still
    // follows that order.
    a.entryIndex = 7;
    // Were this high half counted, the entry would be far larger than the block. Only sizeLow
    // moves the offset, to 856 + 4 = 860.
    a.sizeHigh = 0xFFFFFFFF;
    FileSpec b;
    b.name = "b";
    b.data = bytesOf("BB");
    b.entryIndex = 0;
    Bytes package = PackageBuilder().add(a).add(b).build();
    package.insert(package.end(), {'x', 'y', 'z'});
    const PackageReader reader(package.data(), static_cast<uint32_t>(package.size()));
    ASSERT_EQ(reader.readHeader(read), HeaderStatus::ok);
    PackageEntry entries[2];
    reader.copyEntries(entries, 2);
    const unsigned char* data = nullptr;
    const uint32_t offset = PackageReader::dataStart(2) + entries[0].sizeLow;
    ASSERT_EQ(reader.entryData(entries[1], offset, data), DataStatus::ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), "BB");
}

// In a double-byte code page the second byte of a character is part of it:
// 0x5C or 0x7C there is no backslash or bar. A lead byte before a byte that
// makes no character with it leaves that byte to be read on its own.
TEST(PlainFileName, ReadsTwoByteCharactersInADoubleByteCodePage) {
    const NameCoding shiftJis = shiftJisCoding();
    // Each name is judged under both codings. The last rows also fix which problem is reported
    // first: read byte by byte, the 0x5C is a backslash and wins over the trailing dot or the
    // device name, which come out only when 0x95 0x5C is one character.
    struct Case {
        std::string name;
        NameProblem inDoubleByte, inSingleByte;
    } cases[] = {
        {"\x95\x5C.txt", NameProblem::none, NameProblem::reservedCharacter},  // 表.txt
        {"\x83\x7C.txt", NameProblem::none, NameProblem::reservedCharacter},  // ポ.txt
        {"\xE0\x40\x83\x5C", NameProblem::none, NameProblem::reservedCharacter},
        {"a\\b.txt", NameProblem::reservedCharacter, NameProblem::reservedCharacter},
        {"\x95\x5C\\x", NameProblem::reservedCharacter, NameProblem::reservedCharacter},
        {"\xA0\x5C.txt", NameProblem::reservedCharacter, NameProblem::reservedCharacter},  // 0xA0 leads nothing
        {"\x95/..\\evil", NameProblem::reservedCharacter, NameProblem::reservedCharacter},  // 0x2F makes no pair
        {"\x95\x5C.", NameProblem::trailingDotOrSpace, NameProblem::reservedCharacter},
        {"\x95.", NameProblem::trailingDotOrSpace, NameProblem::trailingDotOrSpace},
        {"\x95\x09", NameProblem::controlCharacter, NameProblem::controlCharacter},
        {"CON.\x95\x5C", NameProblem::deviceName, NameProblem::reservedCharacter},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkFileName(field(c.name).data(), shiftJis), c.inDoubleByte) << c.name;
        EXPECT_EQ(checkFileName(field(c.name).data()), c.inSingleByte) << c.name;
    }
}

// POSIX times outside what a FILETIME holds end at its bounds, whatever the
// file system or SOURCE_DATE_EPOCH gives: no overflow wraps them round.
TEST(FileTimes, PosixTimesBeyondAFileTimeStopAtItsBounds) {
    struct Case {
        int64_t seconds;
        uint32_t nanoseconds;
        uint64_t expected;
    };
    // A FILETIME counts steps of 100 ns from 1601, so 1970 is 11644473600 s times 10^7. In the
    // last second that fits, 999999999 ns would add 9999999 steps where only 4775807 are left, so
    // the value stops at latestFileTime. The extreme int64_t seconds would overflow if they were
    // shifted or multiplied before being compared with the bounds.
    const Case cases[] = {
        {0, 0, 116444736000000000},                       // 1970
        {-secondsFrom1601To1970, 0, 0},                   // 1601, the first FILETIME
        {-secondsFrom1601To1970 - 1, 0, 0},               // before 1601
        {std::numeric_limits<int64_t>::min(), 0, 0},
        {latestUnixSecondOfFileTime, 0, 9223372036850000000},
        {latestUnixSecondOfFileTime, 999999999, latestFileTime},  // past the last tick
        {latestUnixSecondOfFileTime + 1, 0, latestFileTime},
        {4294967296LL * 1000, 0, latestFileTime},
        {std::numeric_limits<int64_t>::max(), 999999999, latestFileTime},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileTimeValue(fileTimeFromUnix(c.seconds, c.nanoseconds)), c.expected) << c.seconds;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    unixFromFileTime(fileTimeFromValue(latestFileTime), seconds, nanoseconds);
    EXPECT_EQ(seconds, latestUnixSecondOfFileTime);
    // The way back keeps the fraction: the 4775807 steps left over in the last second are
    // 477580700 ns.
    EXPECT_EQ(nanoseconds, 477580700u);
}

}  // namespace

// A package past 2 GiB, as a large-address aware 32-bit stub may hold it:
// offsets and lengths above INT32_MAX, read from a sparse file mapped whole
// (no memory is used for its zeros).
TEST(PackageReaderPast2GiB, EntriesAndTheirBoundsPastTheSignedRange) {
    const uint32_t firstSize = 0x90000000u;  // 2.25 GiB of zeros
    const uint32_t headerAndTable = packageHeaderSize + 2 * packageEntrySize;
    // 856 + 2415919104 + 5 = 2415919965, above INT32_MAX but below 2^32, so the later cast to
    // uint32_t loses nothing.
    const uint64_t length = uint64_t{headerAndTable} + firstSize + 5;
    TempDir dir;
    const std::string path = dir.file("large.package");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Growing the file this way leaves a hole that reads as zeros, which serves as the first
    // entry's data without being written.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0);
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed, and closing before the assertion
    // frees the descriptor even when mmap failed.
    close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* block = static_cast<unsigned char*>(mapped);
    PackageHeader header{};
    header.fileCount = 2;
    PackageEntry entries[2]{};
    entries[0].sizeLow = firstSize;
    std::strcpy(entries[0].fileName, "big.bin");
    entries[1].sizeLow = 5;
    std::strcpy(entries[1].fileName, "tail.txt");
    // Copying the structures as they are gives a readable package only while their sizes in memory
    // equal packageHeaderSize and packageEntrySize.
    std::memcpy(block, &header, sizeof header);
    std::memcpy(block + packageHeaderSize, entries, sizeof entries);
    std::memcpy(block + length - 5, "tail!", 5);

    const PackageReader reader(block, static_cast<uint32_t>(length));
    PackageHeader read{};
    ASSERT_EQ(reader.readHeader(read), HeaderStatus::ok);
    const unsigned char* data = nullptr;
    uint32_t offset = PackageReader::dataStart(2);
    ASSERT_EQ(reader.entryData(entries[0], offset, data), DataStatus::ok);
    EXPECT_EQ(data, block + headerAndTable);
    // 856 + 2415919104 = 2415919960, which would be negative in a signed 32-bit offset.
    offset += entries[0].sizeLow;
    EXPECT_GT(offset, uint32_t{INT32_MAX});
    ASSERT_EQ(reader.entryData(entries[1], offset, data), DataStatus::ok);
    EXPECT_EQ(std::memcmp(data, "tail!", 5), 0);
    // One byte more than the block holds, past 2 GiB, is refused.
    PackageEntry tooLong = entries[1];
    // From 2415919960 six bytes end at 2415919966, one past the block's length.
    tooLong.sizeLow = 6;
    EXPECT_EQ(reader.entryData(tooLong, offset, data), DataStatus::shortData);
    munmap(mapped, length);
}
