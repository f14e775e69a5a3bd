// Malformed and non-PE inputs are refused with a reason, never read out of
// bounds (this test program runs under the address sanitizer).
#include <gtest/gtest.h>

#include "TestCase.h"

#include <functional>

#include "PeImage.h"
#include "ResourceInjector.h"
#include "PackerTestSupport.h"

namespace {

// Places in a sound stub, measured before any damage is done. The corruptions patch a copy at
// these offsets, so they stay right only while that copy still has the stub's layout.
struct Layout {
    uint32_t peOffset = 0;
    uint32_t optionalHeader = 0;
    uint32_t resourceRoot = 0;  // file offset of the root resource table
    pe::Image image;
};

// EXPECT is used since gtest's ASSERT macros cannot stand in a function that returns a value, so a
// stub that fails to parse still yields a Layout.
Layout layoutOf(const Bytes& stub) {
    Layout layout;
    EXPECT_TRUE(pe::parseImage(ByteView(stub), layout.image).ok());
    layout.peOffset = get32(&stub[0x3C]);
    // The optional header follows the 4-byte PE signature and the 20-byte COFF header: with
    // peOffset 0x80 it starts at 0x98.
    layout.optionalHeader = layout.peOffset + 24;
    layout.image.fileOffsetOfRva(layout.image.directory(pe::directoryResource).address, 16, layout.resourceRoot);
    return layout;
}

// The file offset of the first table one level below the table at `table`.
uint32_t firstChild(const Bytes& stub, uint32_t root, uint32_t table) {
    // A table has a 16-byte header, then 8-byte entries, so the first entry's offset field is at
    // +20. Its high bit marks a subtable and is masked off; the rest counts from the root, not
    // from this table. With the root at 0x400, the value 0x80000018 gives 0x418.
    return root + (get32(&stub[table + 20]) & 0x7FFFFFFF);
}

// One kind of damage and the reason that must be given for it. The label also becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct Corruption : testcases::Labelled {
    std::function<void(Bytes&, const Layout&)> apply;
    const char* expected;  // part of the message
};

// Each row damages a fresh copy of the stub. The bare numbers are offsets of PE fields: +6 from
// the signature is the section count, +36 in the optional header the file alignment, +12 in a
// section header its address, and +14 in a resource table the count of entries with an id.
const Corruption corruptions[] = {
    {"TextFile", [](Bytes& f, const Layout&) { f.assign({'h', 'e', 'l', 'l', 'o', '\n'}); }, "not a PE image (no MZ header)"},
    {"EmptyFile", [](Bytes& f, const Layout&) { f.clear(); }, "not a PE image (no MZ header)"},
    {"TruncatedDosHeader", [](Bytes& f, const Layout&) { f.resize(0x30); }, "DOS header truncated"},
    {"PeOffsetPastTheEnd", [](Bytes& f, const Layout&) { put32(&f[0x3C], 0xFFFFFFF0); }, "no PE signature"},
    {"TruncatedCoffHeader", [](Bytes& f, const Layout& l) { f.resize(l.peOffset + 10); }, "COFF header is truncated"},
    {"TruncatedOptionalHeader", [](Bytes& f, const Layout& l) { f.resize(l.optionalHeader + 50); },
     "optional header is too short or truncated"},
    {"UnknownMagic", [](Bytes& f, const Layout& l) { put16(&f[l.optionalHeader], 0x1234); }, "unknown optional header magic"},
    {"TooManyDirectories", [](Bytes& f, const Layout& l) { put32(&f[l.image.dataDirectoryOffset - 4], 100); },
     "data directory count"},
    {"BadFileAlignment", [](Bytes& f, const Layout& l) { put32(&f[l.optionalHeader + 36], 3); }, "alignment"},
    {"HugeSectionCount", [](Bytes& f, const Layout& l) { put16(&f[l.peOffset + 6], 0xFFFF); },
     "section table lies outside the headers"},
    {"TruncatedInFirstSection", [](Bytes& f, const Layout& l) { f.resize(l.image.sections[0].rawPointer + 0x100); },
     "runs past the end of the file"},
    {"TruncatedInResources", [](Bytes& f, const Layout& l) { f.resize(l.resourceRoot + 100); },
     "section '.rsrc' runs past the end of the file"},
    {"ResourceDirectoryOutsideSections",
     [](Bytes& f, const Layout& l) { put32(&f[l.image.directoryOffset(pe::directoryResource)], 0x7FFF0000); },
     "outside every section"},
    {"TypeTablePointsBackAtTheRoot", [](Bytes& f, const Layout& l) { put32(&f[l.resourceRoot + 20], 0x80000000); },
     "resource directory loops"},
    {"NameTablePointsAtItself",
     [](Bytes& f, const Layout& l) {
         const uint32_t names = firstChild(f, l.resourceRoot, l.resourceRoot);
         // Offsets count from the root, so the table's own distance from it, with the subtable bit
         // set, leads a reader back to the same table: a table 0x18 past the root gets 0x80000018.
         put32(&f[names + 20], 0x80000000 | (names - l.resourceRoot));
     },
     "resource directory loops"},
    {"LanguageLevelPointsAtATable",
     [](Bytes& f, const Layout& l) {
         const uint32_t names = firstChild(f, l.resourceRoot, l.resourceRoot);
         const uint32_t languages = firstChild(f, l.resourceRoot, names);
         // At the third level an entry should lead to data, so its high bit is clear; setting it
         // makes it a table. Offset 0 is the root, which would be a loop too, but the depth has to
         // be the reason given.
         put32(&f[languages + 20], 0x80000000);
     },
     "nested deeper than three levels"},
    {"ResourceNameOutOfRange", [](Bytes& f, const Layout& l) { put32(&f[l.resourceRoot + 16], 0x8000FFF0); },
     "resource name lies outside"},
    {"ResourceEntryCountTooLarge", [](Bytes& f, const Layout& l) { put16(&f[l.resourceRoot + 14], 0xFFFF); },
     "entries of a resource table run past"},
    {"SectionAtAddressZero",
     [](Bytes& f, const Layout& l) { put32(&f[l.image.sections[0].headerOffset + 12], 0); },
     "starts inside the headers' addresses"},
    {"ResourceDataOutsideTheImage",
     [](Bytes& f, const Layout& l) {
         const uint32_t names = firstChild(f, l.resourceRoot, l.resourceRoot);
         const uint32_t languages = firstChild(f, l.resourceRoot, names);
         // No mask here: a language entry leads to a data record, so its high bit is clear. The
         // record's first field is the address of the data, which the next step moves away.
         const uint32_t data = l.resourceRoot + get32(&f[languages + 20]);
         put32(&f[data], 0x7FFFFFF0);
     },
     "lies outside the image's sections"},
};

class MalformedPe : public ::testing::TestWithParam<Corruption> {};

TEST_P(MalformedPe, IsRefusedWithAReason) {
    LOAD_STUB_OR_SKIP(stub, QUENDRA_TEST_STUB_X86_64);
    Bytes file = stub;
    // The layout is taken from the untouched stub, as the damaged copy may no longer parse.
    GetParam().apply(file, layoutOf(stub));
    const InjectionResult result = injectPayload(file, Bytes(100, 1), "bad.exe");
    ASSERT_FALSE(result.status.ok());
    EXPECT_NE(result.status.message().find(GetParam().expected), std::string::npos) << result.status.message();
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(result.status.message().rfind("bad.exe: ", 0), 0u) << "the message names the file";
    Bytes payload;
    // Reading must refuse the same file as writing does, though no particular reason is asked for
    // here.
    EXPECT_FALSE(findPayload(file, payload).ok());
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedPe, ::testing::ValuesIn(corruptions),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return info.param.label; });

// Random damage to the headers and the resource section, and random cuts:
// whatever the outcome, nothing is read or written out of bounds.
TEST(MalformedPeFuzz, RandomDamageNeverReadsOutOfBounds) {
    for (const char* path : {QUENDRA_TEST_STUB_X86_64, QUENDRA_TEST_STUB_I686}) {
        LOAD_STUB_OR_SKIP(stub, path);
        const Layout layout = layoutOf(stub);
        const uint32_t rsrcSize = layout.image.sections[static_cast<size_t>(
            layout.image.sectionOfRva(layout.image.directory(pe::directoryResource).address))].rawSize;
        // A fixed seed makes a failing round repeat exactly. It must not be 0, since the shifts
        // and XORs below would then yield 0 for ever.
        uint32_t state = 12345;
        auto next = [&state]() {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        int refused = 0;
        for (int round = 0; round < 300; ++round) {
            Bytes file = stub;
            for (int k = 0; k < 4; ++k) {
                const bool inHeaders = next() % 2 == 0;
                // Half of the damage goes to the first 1024 bytes, half to the first 512 bytes
                // from the root resource table, where the parsers follow offsets and counts.
                const uint32_t at = inHeaders ? next() % 0x400 : layout.resourceRoot + next() % 0x200;
                file[at] = static_cast<unsigned char>(next());
            }
            // Rounds 0, 10, 20 and so on are also cut, possibly to nothing. The cut comes after
            // the damage, so that the writes above still index a full-length file.
            if (round % 10 == 0) file.resize(next() % (layout.resourceRoot + rsrcSize));
            const InjectionResult result = injectPayload(file, Bytes(64, 2), "fuzz.exe");
            // A round may also succeed, since a changed byte need not matter; a refusal has to
            // give a reason.
            if (!result.status.ok()) {
                ++refused;
                EXPECT_FALSE(result.status.message().empty());
            }
        }
        // Guards against a loop whose damage never reaches anything that is checked.
        EXPECT_GT(refused, 0);
    }
}

}  // namespace
