// Reading payloads back: every fault of the zlib stream and of the package
// is reported, the first one found, with its reason.
#include <gtest/gtest.h>

#include "TestCase.h"

#include <zlib.h>

#include <algorithm>
#include <functional>

#include "NameEncoding.h"
#include "PackageInspector.h"
#include "PackerTestSupport.h"

namespace {

// What makePackage needs to know of a file; its index, size and place in the package follow from
// its position in the list.
struct TestEntry {
    std::string name;
    std::string data;
};

// Fills a whole 260-byte name field, with zeros after the name, so a shorter name leaves nothing
// of the one it replaces. A name of 260 bytes leaves no room for a NUL, which one of the faults
// relies on; anything longer is cut.
void putName(Bytes& package, size_t offset, const std::string& name) {
    for (size_t i = 0; i < 260; ++i)
        package.at(offset + i) = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
}

// Builds the package in its uncompressed form: a 264-byte header (a count and the launch name),
// one 296-byte record per entry, then the data. In a record the index is at +0, the file time at
// +20, the high and low halves of the size at +28 and +32, and the name at +36. Nothing is
// checked, so a test can ask for a package that breaks the rules.
Bytes makePackage(const std::string& launch, const std::vector<TestEntry>& entries) {
    // The zeros matter: fields not set below, such as the high half of the size at +28, must read
    // as 0 in a valid package.
    Bytes package(264 + 296 * entries.size(), 0);
    put32(&package[0], static_cast<uint32_t>(entries.size()));
    putName(package, 4, launch);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 264 + 296 * i;
        put32(&package[at], static_cast<uint32_t>(i));
        put32(&package[at + 20], 0xD53E8000u);  // a plausible FILETIME
        put32(&package[at + 24], 0x01D00000u);
        put32(&package[at + 32], static_cast<uint32_t>(entries[i].data.size()));
        putName(package, at + 36, entries[i].name);
    }
    // The data lies back to back in table order with no padding, so an entry's offset is the end
    // of the table plus the sizes before it.
    for (const TestEntry& entry : entries) package.insert(package.end(), entry.data.begin(), entry.data.end());
    return package;
}

Bytes compress(const Bytes& package) {
    // The worst-case size goes in and compress2 replaces it with the real one. Without the resize
    // below, the unused tail would count as bytes after the zlib stream.
    uLongf length = compressBound(static_cast<uLong>(package.size()));
    Bytes payload(length);
    EXPECT_EQ(compress2(payload.data(), &length, package.data(), static_cast<uLong>(package.size()), 9), Z_OK);
    payload.resize(length);
    return payload;
}

// The faults below rely on these names, their order and their sizes. The table ends at 264 + 2 *
// 296 = 856, the 5 bytes of setup.exe end at 861, and the whole package is 3861 bytes long.
const std::vector<TestEntry> sampleEntries = {{"setup.exe", "MZ..."}, {"data.bin", std::string(3000, 'd')}};

// The launch name is given in capitals while the entry is in small letters, so this also shows
// that the two are matched without regard to case.
TEST(PackageInspector, AcceptsAValidPackageAndLocatesEachEntrysData) {
    const Bytes package = makePackage("SETUP.EXE", sampleEntries);
    InspectedPackage inspected;
    const Status status = inspectFile(compress(package), asciiCodePage, inspected);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_FALSE(inspected.fromInstaller);
    EXPECT_EQ(inspected.packageSize, package.size());
    ASSERT_EQ(inspected.entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string& data = sampleEntries[i].data;
        EXPECT_EQ(inspected.entries[i].sha256,
                  Sha256::of(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    }
    EXPECT_EQ(inspected.entries[0].dataOffset, 264u + 2 * 296);
    EXPECT_EQ(inspected.entries[1].dataOffset, 264u + 2 * 296 + 5);
    EXPECT_EQ(fieldText(inspected.entries[1].entry.fileName), "data.bin");
}

// Damage done to the package before it is compressed, the text the message must contain, and the
// code page in which the names are read.
struct PackageFault : testcases::Labelled {
    std::function<void(Bytes&)> apply;
    const char* expected;
    int codePage = asciiCodePage;
};

// In the offsets, 264 is entry 0 and 264 + 296 is entry 1; to these is added the place of the
// field in its record. The huge size tests for overflow: 861 + 0xFFFFFFFF would wrap to 860 in 32
// bits and seem to lie inside the package. Rows that rename setup.exe also leave the launch name
// without its entry, yet the message must still hold the problem with the entry's name.
const PackageFault packageFaults[] = {
    {"Empty", [](Bytes& p) { p.clear(); }, "the package is empty"},
    {"ShorterThanTheHeader", [](Bytes& p) { p.resize(100); }, "shorter than its 264-byte header"},
    {"NoFiles", [](Bytes& p) { put32(&p[0], 0); }, "holds no files (fileCount 0)"},
    {"TableRunsPastTheEnd", [](Bytes& p) { put32(&p[0], 1000); }, "entry table of 1000 entries runs past"},
    {"ZeroSize", [](Bytes& p) { put32(&p[264 + 32], 0); }, "entry 0 ('setup.exe'): the size is 0"},
    {"DataRunsPastTheEnd", [](Bytes& p) { p.pop_back(); }, "entry 1 ('data.bin'): the data runs past"},
    {"HugeSizeDoesNotWrap", [](Bytes& p) { put32(&p[264 + 296 + 32], 0xFFFFFFFFu); }, "the data runs past"},
    {"SizeHighSet", [](Bytes& p) { put32(&p[264 + 28], 1); }, "sizeHigh is 1, not 0"},
    {"EntryIndexWrong", [](Bytes& p) { put32(&p[264 + 296], 7); }, "entry 1 ('data.bin'): entryIndex is 7"},
    {"NameWithFolder", [](Bytes& p) { putName(p, 264 + 36, "bin/setup.exe"); }, "the name holds one of < > :"},
    {"NameDotDot", [](Bytes& p) { putName(p, 264 + 36, ".."); }, "the name ends in a dot or a space"},
    {"NameWithTrailingDot", [](Bytes& p) { putName(p, 264 + 296 + 36, "setup.exe."); },
     "entry 1 ('setup.exe.'): the name ends in a dot or a space"},
    {"NameWithQuestionMark", [](Bytes& p) { putName(p, 264 + 296 + 36, "data?.bin"); }, "the name holds one of"},
    {"NameIsADevice", [](Bytes& p) { putName(p, 264 + 296 + 36, "com1.bin"); }, "the name is a device name"},
    {"NameIsTheJournal", [](Bytes& p) { putName(p, 264 + 296 + 36, "quendra.JOURNAL"); },
     "the name is Quendra.journal"},
    {"NameWithoutNul", [](Bytes& p) { putName(p, 264 + 36, std::string(260, 'a')); },
     "fills its 260 bytes without a terminating NUL"},
    {"NamesDifferOnlyInCase", [](Bytes& p) { putName(p, 264 + 296 + 36, "SETUP.exe"); },
     "differs only in letter case from entry 0"},
    // "é" and "É" in Windows-1252, folded as that code page by default and
    // shown escaped, as printable ASCII cannot decode them.
    {"NonAsciiNamesDifferOnlyInCase",
     [](Bytes& p) {
         // A hex escape runs on over every hex digit that follows; the letter t is none, so it
         // ends the escape here. A name with a letter from a to f in that place would need its
         // literal split.
         putName(p, 264 + 36, "\xE9t\xE9");
         putName(p, 264 + 296 + 36, "\xC9T\xC9");
     },
     R"(entry 1 ('\xC9T\xC9'): the name differs only in letter case from entry 0)"},
    {"CyrillicNamesDifferOnlyInCase",
     [](Bytes& p) {
         putName(p, 264 + 36, "\xE4\xE0");           // "да" in Windows-1251
         putName(p, 264 + 296 + 36, "\xC4\xC0");     // "ДА"
     },
     "differs only in letter case from entry 0", 1251},
    {"Utf8NamesWindowsFoldsTogether",
     [](Bytes& p) {
         // The two bytes are one letter, U+01C6, and its capital below is U+01C4. Read as
         // Windows-1252 they would be two characters each, of which the second ones do not fold
         // together, so this row needs the UTF-8 code page.
         putName(p, 264 + 36, "\xC7\x86.exe");        // "ǆ.exe"
         putName(p, 264 + 296 + 36, "\xC7\x84.EXE");  // "Ǆ.EXE"
     },
     "differs only in letter case from entry 0", utf8CodePage},
    {"SuperscriptPortInUtf8", [](Bytes& p) { putName(p, 264 + 296 + 36, "COM\xC2\xB9.bin"); },
     "the name is a device name", utf8CodePage},
    {"BytesAfterTheLastEntry", [](Bytes& p) { p.push_back(0); }, "1 bytes after the last entry's data"},
    {"LaunchNameMatchesNoEntry", [](Bytes& p) { putName(p, 4, "other.exe"); }, "launch name 'other.exe' matches no entry"},
    {"LaunchNameWithFolder", [](Bytes& p) { putName(p, 4, "..\\setup.exe"); }, "the launch name holds one of"},
};

// Empty, as it just carries the parameter; the sound package is built anew in the test body.
class PackageFaults : public ::testing::TestWithParam<PackageFault> {};

TEST_P(PackageFaults, AreReported) {
    Bytes package = makePackage("setup.exe", sampleEntries);
    // The damage comes before the compression, so the zlib stream itself is sound and the fault
    // has to be found in the package.
    GetParam().apply(package);
    InspectedPackage inspected;
    const Status status = inspectFile(compress(package), GetParam().codePage, inspected);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(GetParam().expected), std::string::npos) << status.message();
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageFaults, ::testing::ValuesIn(packageFaults),
                         [](const ::testing::TestParamInfo<PackageFault>& info) { return info.param.label; });

TEST(PackageInspector, ReportsEveryNameProblemAtOnce) {
    Bytes package = makePackage("", sampleEntries);
    putName(package, 264 + 36, "setup.exe ");
    putName(package, 264 + 296 + 36, "nul.bin");
    InspectedPackage inspected;
    const Status status = inspectFile(compress(package), asciiCodePage, inspected);
    ASSERT_FALSE(status.ok());
    // The whole message is compared, not a part: one line per problem, in table order, and nothing
    // else beside them.
    EXPECT_EQ(status.message(),
              "is a damaged Quendra payload: entry 0 ('setup.exe '): the name ends in a dot or a space, which "
              "Windows strips: it would name another file\n"
              "is a damaged Quendra payload: entry 1 ('nul.bin'): the name is a device name (CON, PRN, AUX, NUL, "
              "COM0-9, LPT0-9, with any extension)");
}

// A stream made this way can be inflated only with the same dictionary, which a reader of the
// payload is not given.
Bytes compressWithDictionary(const Bytes& package) {
    return testing_support::zlibCompressWithDictionary(package, testing_support::bytesOf("setup.exe data.bin"));
}

// Unlike PackageFault, this damage is done to the compressed bytes, while the package inside is
// valid.
struct PayloadFault : testcases::Labelled {
    std::function<void(Bytes&)> apply;
    const char* expected;
};

// A zlib stream is a 2-byte header, the deflate data and a 4-byte Adler-32 checksum. So changing
// the last byte spoils the checksum alone, and z[2] is the first deflate byte: 0xFF sets its block
// type bits to 3, which deflate reserves. The last row replaces the payload instead of damaging
// it.
const PayloadFault payloadFaults[] = {
    {"NotZlib", [](Bytes& z) { z[0] = 'P', z[1] = 'K'; }, "is not a Windows executable (nor a Quendra payload)"},
    {"TooShort", [](Bytes& z) { z.resize(3); }, "too short to be a zlib stream"},
    {"Truncated", [](Bytes& z) { z.resize(z.size() / 2); }, "ends early"},
    {"AdlerMismatch", [](Bytes& z) { z.back() ^= 1; }, "corrupt: incorrect data check"},
    {"CorruptDeflateData", [](Bytes& z) { z[2] = 0xFF; }, "corrupt"},
    {"BytesAfterTheStream", [](Bytes& z) { z.insert(z.end(), {1, 2, 3}); }, "3 bytes after the zlib stream"},
    {"PresetDictionary", [](Bytes& z) { z = compressWithDictionary(makePackage("setup.exe", sampleEntries)); },
     "preset dictionary"},
};

class PayloadFaults : public ::testing::TestWithParam<PayloadFault> {};

TEST_P(PayloadFaults, AreReported) {
    Bytes payload = compress(makePackage("setup.exe", sampleEntries));
    // Here the damage follows the compression, the reverse of the order in PackageFaults.
    GetParam().apply(payload);
    InspectedPackage inspected;
    const Status status = inspectFile(payload, asciiCodePage, inspected);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(GetParam().expected), std::string::npos) << status.message();
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadFaults, ::testing::ValuesIn(payloadFaults),
                         [](const ::testing::TestParamInfo<PayloadFault>& info) { return info.param.label; });

// A sound executable that carries no payload must get a message of its own, distinct from the one
// for a file that is neither an executable nor a payload.
TEST(PackageInspector, StubWithoutPayloadIsReported) {
    LOAD_STUB_OR_SKIP(stub, QUENDRA_TEST_STUB_I686);
    InspectedPackage inspected;
    const Status status = inspectFile(stub, asciiCodePage, inspected);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(),
              "is a Windows executable but not a Quendra installer: it has no payload resource (type SETUP, id 2000)");
}

// The read as a stream, on real zlib streams: a read of the table stops
// soon after it, and the data passes in bounded pieces, in table order.

// A source that remembers how far into it anything was read.
class CountingSource : public ByteSource {
public:
    // Keeps a reference, not a copy, so the bytes must outlive the source; a temporary must not be
    // passed.
    explicit CountingSource(const Bytes& bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool readAt(uint64_t offset, void* into, size_t length) const override {
        // Counts the end of the range asked for, before the read is tried, so a request that fails
        // or reaches past the end is counted as well.
        furthest = std::max<uint64_t>(furthest, offset + length);
        return MemorySource(bytes_).readAt(offset, into, length);
    }
    // Mutable because readAt is const; the tests read it directly after the run.
    mutable uint64_t furthest = 0;

private:
    const Bytes& bytes_;
};

std::string noiseText(size_t size, uint32_t seed) {
    const Bytes noise = testing_support::noise(size, seed);
    return std::string(noise.begin(), noise.end());
}

// Forty small entries, then one of 4 MB that does not compress.
std::vector<TestEntry> entriesWithALargeLast() {
    std::vector<TestEntry> entries;
    // The texts are 6 bytes long for files 0 to 9 and 7 bytes for 10 to 39, 270 bytes in all, so
    // nearly the whole package is the large entry.
    for (int i = 0; i < 40; ++i) entries.push_back({"file" + std::to_string(i) + ".txt", "text " + std::to_string(i)});
    entries.push_back({"large.bin", noiseText(4 << 20, 7)});
    return entries;
}

// Keeps every piece, per entry, and the order of the calls.
class RecordingSink : public PackageSink {
public:
    Status header(const InspectedPackage& package) override {
        calls.push_back("header");
        // Makes room for one string per entry from the header's count. The data calls index into
        // it, so the header has to come first.
        pieces.resize(package.header.fileCount);
        return Status::success();
    }
    Status tableEntry(const InspectedEntry& entry) override {
        calls.push_back("entry " + std::to_string(entry.entry.entryIndex));
        return Status::success();
    }
    Status table(const InspectedPackage&) override {
        calls.push_back("table");
        return Status::success();
    }
    Status entryStart(const InspectedEntry& entry) override {
        calls.push_back("start " + std::to_string(entry.entry.entryIndex));
        // The data calls do not say whose bytes they bring, so the entry that was started last is
        // remembered for them.
        current = entry.entry.entryIndex;
        return Status::success();
    }
    Status data(const unsigned char* bytes, size_t size) override {
        // Relies on entryStart having set the entry; joined in the order of arrival, the pieces
        // must give back the file's bytes.
        pieces[current].append(reinterpret_cast<const char*>(bytes), size);
        largestPiece = std::max(largestPiece, size);
        return Status::success();
    }
    Status entryEnd(const InspectedEntry& entry) override {
        calls.push_back("end " + std::to_string(entry.entry.entryIndex));
        // The digest is taken at the end of the entry, when all of its data has passed.
        digests.push_back(entry.sha256);
        return Status::success();
    }
    size_t current = 0;
    std::vector<Sha256::Digest> digests;
    // Data calls are not recorded here, since their number depends on how the stream is split;
    // pieces and largestPiece cover them.
    std::vector<std::string> calls;
    std::vector<std::string> pieces;
    size_t largestPiece = 0;
};

TEST(PackageStreaming, ATableReadStopsSoonAfterTheTableAndNeedsNothingBeyond) {
    const std::vector<TestEntry> entries = entriesWithALargeLast();
    const Bytes package = makePackage("", entries);
    const Bytes payload = compress(package);
    // Makes sure that the payload is far larger than the 64 KiB limit tested below; had the noise
    // compressed well, that limit would prove little.
    ASSERT_GT(payload.size(), 4u << 20);
    InspectRequest tableOnly;
    // Ends the read after the table, so the data is neither inflated nor checked.
    tableOnly.wholePackage = false;
    const CountingSource source(payload);
    InspectedPackage inspected;
    RecordingSink sink;
    tableOnly.sink = &sink;
    Status status = inspectSource(source, tableOnly, inspected);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(inspected.fileCount, 41u);
    EXPECT_EQ(sink.calls.back(), "table") << "no data read";
    // The full size is known although the data was not read, as it follows from the table: 264 +
    // 41 * 296 = 12400 bytes, plus the sizes of the entries.
    EXPECT_EQ(inspected.packageSize, package.size());
    EXPECT_LE(source.furthest, 1u << 16) << "read " << source.furthest << " of " << payload.size() << " bytes";

    // The same stream cut there: the table still reads; the whole does not.
    const Bytes cut(payload.begin(), payload.begin() + (1 << 16));
    status = inspectSource(MemorySource(cut), tableOnly, inspected);
    EXPECT_TRUE(status.ok()) << status.message();
    // A default request reads the whole package, so the same cut stream now fails in the data of
    // the large entry.
    status = inspectSource(MemorySource(cut), InspectRequest{}, inspected);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find("ends early"), std::string::npos) << status.message();
}

TEST(PackageStreaming, DataPassesInBoundedPiecesInTableOrder) {
    // Three cases in one: noise that spans many pieces, text that shrinks to little but inflates
    // to more than one piece, and a file of a single byte.
    const std::vector<TestEntry> entries = {
        {"a.bin", noiseText(3 << 20, 1)}, {"b.txt", std::string(200000, 'b')}, {"c.bin", "c"}};
    const Bytes payload = compress(makePackage("", entries));
    RecordingSink sink;
    InspectRequest request;
    // Asked for explicitly, as the digests the sink collects are compared below.
    request.digests = true;
    request.sink = &sink;
    InspectedPackage inspected;
    const Status status = inspectSource(MemorySource(payload), request, inspected);
    ASSERT_TRUE(status.ok()) << status.message();
    // The whole table is reported before the first entry starts, so a sink can refuse a package
    // before it has received any data.
    const std::vector<std::string> calls = {"header",  "entry 0", "entry 1", "entry 2", "table", "start 0",
                                            "end 0",   "start 1", "end 1",   "start 2", "end 2"};
    EXPECT_EQ(sink.calls, calls);
    ASSERT_EQ(sink.digests.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // A plain comparison inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of noise on
        // a failure.
        EXPECT_TRUE(sink.pieces[i] == entries[i].data) << "entry " << i;
        EXPECT_EQ(sink.digests[i],
                  Sha256::of(reinterpret_cast<const unsigned char*>(entries[i].data.data()), entries[i].data.size()));
    }
    // With at most 65536 bytes a piece, the 3 MB entry takes at least 48 calls, and the 200000
    // bytes of text at least 4.
    EXPECT_LE(sink.largestPiece, 1u << 16);
}

}  // namespace
