// Writing the payload resource into the real PE32 (i686) and PE32+ (x86_64)
// stubs that the build produced.
#include <gtest/gtest.h>

#include <algorithm>

#include "PeImage.h"
#include "ResourceInjector.h"
#include "ResourceTree.h"
#include "PackerTestSupport.h"

namespace {

using packertest::TempFolder;

// Injects payloads into real executables with injectPayload, then parses the output again and
// compares it with the input, so layout, resources and checksum are judged from the finished
// bytes. The small helpers above the tests parse a file, list its resources and look up sections.
// They report trouble as nonfatal failures and still return a value. Parameterized tests run the
// same checks on a 32-bit and a 64-bit image, while the StubLayout tests first alter a copy of the
// 64-bit stub's headers to reach unusual layouts. Tests share no state, since each loads its own
// image.
struct StubCase {
    const char* label;
    const char* path;
    bool pe32Plus;
};

// GoogleTest finds this operator when it prints a parameter, so a failure shows "i686" rather than
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const StubCase& c) { return out << c.label; }

// EXPECT is used because ASSERT cannot appear in a function that returns a value. After a parse
// error the test is marked failed but goes on with whatever the image then holds.
pe::Image parse(const Bytes& file) {
    pe::Image image;
    const Status status = pe::parseImage(ByteView(file), image);
    EXPECT_TRUE(status.ok()) << status.message();
    return image;
}

std::vector<pe::ResourceItem> resourcesOf(const Bytes& file) {
    std::vector<pe::ResourceItem> items;
    const Status status = pe::readResources(ByteView(file), parse(file), items);
    EXPECT_TRUE(status.ok()) << status.message();
    return items;
}

// Type, name and language together form the key; data and code page are left for the caller to
// compare. The pointer refers into items, so the vector must outlive it, and null means that no
// item has the key.
const pe::ResourceItem* findItem(const std::vector<pe::ResourceItem>& items, const pe::ResourceItem& wanted) {
    for (const pe::ResourceItem& item : items)
        if (item.type == wanted.type && item.name == wanted.name && item.language == wanted.language) return &item;
    return nullptr;
}

// Returns the first match, which matters if two sections share a name. The result points into the
// image, so callers keep the parsed image in a variable instead of passing a temporary.
const pe::Section* sectionNamed(const pe::Image& image, const std::string& name) {
    for (const pe::Section& s : image.sections)
        if (s.name == name) return &s;
    return nullptr;
}

// Copies the bytes the section header claims, without a bounds check, so the section must come
// from parsing this same file. A section with a raw size of zero gives an empty result.
Bytes rawData(const Bytes& file, const pe::Section& s) {
    return Bytes(file.begin() + s.rawPointer, file.begin() + s.rawPointer + s.rawSize);
}

uint32_t storedChecksum(const Bytes& file) { return get32(&file[parse(file).checksumOffset()]); }

// Fails the test on an error but still returns the result's image. A test that expects a refusal
// has to call injectPayload itself, as RefusesToMoveASectionThatCodeMayReference does. A vector
// given for warnings is overwritten, not appended to.
Bytes inject(const Bytes& stub, const Bytes& payload, std::vector<Problem>* warnings = nullptr) {
    InjectionResult result = injectPayload(stub, payload, "stub.exe");
    EXPECT_TRUE(result.status.ok()) << result.status.message();
    if (warnings) *warnings = result.warnings;
    return result.image;
}

class StubInjection : public ::testing::TestWithParam<StubCase> {};

TEST_P(StubInjection, KeepsEveryResourceAndAddsThePayload) {
    LOAD_STUB_OR_SKIP(stub, GetParam().path);
    EXPECT_EQ(parse(stub).pe32Plus, GetParam().pe32Plus);
    // The odd length is no multiple of any even alignment, so the final comparison with the
    // payload would fail if padding were counted as part of the resource.
    const Bytes payload = packertest::random(300001, 1);
    const Bytes installer = inject(stub, payload);

    const auto before = resourcesOf(stub);
    const auto after = resourcesOf(installer);
    // With an empty list the loop below would check nothing and the test would pass without
    // proving anything.
    ASSERT_FALSE(before.empty());
    // Exactly one item more, together with the loop that finds each old item again, leaves room
    // for the payload and no stray duplicate.
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const pe::ResourceItem& item : before) {
        const pe::ResourceItem* kept = findItem(after, item);
        ASSERT_NE(kept, nullptr) << item.type.describe() << "/" << item.name.describe();
        EXPECT_EQ(kept->data, item.data);
        EXPECT_EQ(kept->codePage, item.codePage);
    }
    Bytes found;
    ASSERT_TRUE(findPayload(installer, found).ok());
    EXPECT_EQ(found, payload);
}

TEST_P(StubInjection, KeepsEveryOtherSectionByteForByte) {
    LOAD_STUB_OR_SKIP(stub, GetParam().path);
    const Bytes installer = inject(stub, packertest::random(200000, 2));
    const pe::Image oldImage = parse(stub), newImage = parse(installer);
    // Sections are paired by index below, so a differing count has to end the test before the loop
    // reads past the shorter list.
    ASSERT_EQ(newImage.sections.size(), oldImage.sections.size());
    for (size_t i = 0; i < oldImage.sections.size(); ++i) {
        const pe::Section& old = oldImage.sections[i];
        // The resource section is the one that gets rebuilt, so its size and bytes are expected to
        // differ.
        if (old.name == ".rsrc") continue;
        const pe::Section& now = newImage.sections[i];
        EXPECT_EQ(now.name, old.name);
        EXPECT_EQ(now.virtualSize, old.virtualSize) << old.name;
        EXPECT_EQ(now.characteristics, old.characteristics) << old.name;
        EXPECT_EQ(rawData(installer, now), rawData(stub, old)) << old.name;
        // Sections below the resources must keep their addresses, because code and data refer to
        // them by address. Those above may shift when the resource section grows, so their address
        // is not compared here.
        if (old.virtualAddress < oldImage.directory(pe::directoryResource).address) {
            EXPECT_EQ(now.virtualAddress, old.virtualAddress) << old.name << " must not move";
        }
    }
    // The relocation data may move as a block. Its directory entry must then name the new address,
    // while its size stays the same because the content does.
    const pe::Section* reloc = sectionNamed(newImage, ".reloc");
    ASSERT_NE(reloc, nullptr);
    EXPECT_EQ(newImage.directory(pe::directoryBaseRelocation).address, reloc->virtualAddress);
    EXPECT_EQ(newImage.directory(pe::directoryBaseRelocation).size,
              oldImage.directory(pe::directoryBaseRelocation).size);
    // Headers outside the fields that describe the layout are unchanged.
    EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + oldImage.sizeOfInitializedDataOffset(), installer.begin()));
}

TEST_P(StubInjection, HeadersDescribeTheNewLayout) {
    LOAD_STUB_OR_SKIP(stub, GetParam().path);
    const Bytes installer = inject(stub, packertest::random(123457, 3));
    const pe::Image oldImage = parse(stub), image = parse(installer);
    // Starts at 1 because each section is compared with the one before it.
    for (size_t i = 1; i < image.sections.size(); ++i) {
        const pe::Section& a = image.sections[i - 1];
        const pe::Section& b = image.sections[i];
        // Each section must start at the first aligned address after its predecessor, without gaps
        // or overlap. With an address of 0x1000, an extent of 0x2345 and an alignment of 0x1000,
        // the end 0x3345 rounds up to 0x4000. The sum is made in 64 bits so that it cannot wrap.
        EXPECT_EQ(b.virtualAddress, alignUp(uint64_t{a.virtualAddress} + a.virtualExtent(), image.sectionAlignment))
            << a.name << " -> " << b.name;
        // A section without file data, such as uninitialized data, has no meaningful place in the
        // file, so adjacency is required only between two sections that both have bytes.
        if (a.rawSize && b.rawSize) {
            EXPECT_EQ(b.rawPointer, a.rawEnd()) << a.name << " -> " << b.name;
        }
        EXPECT_EQ(b.rawPointer % image.fileAlignment, 0u) << b.name;
    }
    const pe::Section& last = image.sections.back();
    EXPECT_EQ(get32(&installer[image.sizeOfImageOffset()]),
              alignUp(uint64_t{last.virtualAddress} + last.virtualExtent(), image.sectionAlignment));
    // The stub is expected to have no overlay, so the file ends where the last section's data
    // ends.
    EXPECT_EQ(installer.size(), last.rawEnd());

    const pe::Section* rsrc = sectionNamed(image, ".rsrc");
    const pe::Section* oldRsrc = sectionNamed(oldImage, ".rsrc");
    ASSERT_TRUE(rsrc && oldRsrc);
    EXPECT_EQ(image.directory(pe::directoryResource).address, rsrc->virtualAddress);
    // The directory gives the exact size of the resource data, while the raw size is that size
    // padded to the file alignment. Hence the two checks that follow allow a larger but aligned
    // raw size.
    EXPECT_EQ(image.directory(pe::directoryResource).size, rsrc->virtualSize);
    EXPECT_GE(rsrc->rawSize, rsrc->virtualSize);
    EXPECT_EQ(rsrc->rawSize % image.fileAlignment, 0u);
    // Comparing the growth rather than the total keeps the test independent of how the linker
    // summed the field in the stub.
    EXPECT_EQ(get32(&installer[image.sizeOfInitializedDataOffset()]) - get32(&stub[oldImage.sizeOfInitializedDataOffset()]),
              rsrc->rawSize - oldRsrc->rawSize);
    // The checksum covers the headers too, so it matches only if it was computed after the other
    // fields had their final values.
    EXPECT_EQ(storedChecksum(installer), pe::computeChecksum(ByteView(installer), image.checksumOffset()));
}

// GNU ld stored a checksum in the stub: an independent result to check ours against.
TEST_P(StubInjection, ChecksumAgreesWithTheLinkers) {
    LOAD_STUB_OR_SKIP(stub, GetParam().path);
    const uint32_t stored = storedChecksum(stub);
    // Zero means that no checksum was recorded, so there is nothing to compare with.
    if (stored == 0) GTEST_SKIP() << "the linker stored no checksum";
    EXPECT_EQ(pe::computeChecksum(ByteView(stub), parse(stub).checksumOffset()), stored);
}

TEST_P(StubInjection, ReplacingThePayloadGivesWhatPackingTheStubOnceGives) {
    LOAD_STUB_OR_SKIP(stub, GetParam().path);
    const Bytes small = packertest::random(1000, 4), large = packertest::random(400000, 5);
    // Going from large to small makes the section shrink, and the next line makes it grow.
    // Comparing whole files catches leftovers of the first payload as well as layout fields that
    // depend on the history.
    EXPECT_EQ(inject(inject(stub, large), small), inject(stub, small));
    EXPECT_EQ(inject(inject(stub, small), large), inject(stub, large));
    const auto items = resourcesOf(inject(inject(stub, large), small));
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const pe::ResourceItem& i) { return i.type == pe::ResourceKey::ofText("SETUP"); }),
              1);
}

TEST_P(StubInjection, KeepsTheOverlay) {
    LOAD_STUB_OR_SKIP(stub, GetParam().path);
    const Bytes overlay = packertest::random(777, 6);
    Bytes withOverlay = stub;
    withOverlay.insert(withOverlay.end(), overlay.begin(), overlay.end());
    const Bytes installer = inject(withOverlay, packertest::random(50000, 7));
    // Guards the iterator arithmetic below, which would step before the beginning of a file
    // shorter than the overlay.
    ASSERT_GT(installer.size(), overlay.size());
    EXPECT_TRUE(std::equal(overlay.begin(), overlay.end(), installer.end() - overlay.size()));
    // The section data plus the 777 overlay bytes must make up the whole file, so nothing may lie
    // between them or be left over from the old position.
    EXPECT_EQ(parse(installer).endOfSectionData() + overlay.size(), installer.size());
}

TEST_P(StubInjection, DropsAnAuthenticodeSignatureWithAWarning) {
    LOAD_STUB_OR_SKIP(stub, GetParam().path);
    TempFolder folder;
    int status = 0;
    // The shell changes into the temporary folder first, so a relative stub path would be resolved
    // from there. The commands are joined with &&, so a failure of any of them gives a nonzero
    // status and the test is skipped.
    packertest::runCommand("cd '" + folder.path() + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
                           "-out cert.pem -days 2 -subj '/CN=Quendra test' >/dev/null 2>&1 && osslsigncode sign "
                           "-certs cert.pem -key key.pem -in '" + std::string(GetParam().path) +
                           "' -out signed.exe >/dev/null 2>&1", status);
    if (status != 0) GTEST_SKIP() << "openssl or osslsigncode unavailable";
    const Bytes signedStub = packertest::readBytes(folder.file("signed.exe"));
    const pe::Image signedImage = parse(signedStub);
    // Confirms that the signing took effect; otherwise the checks for a removed signature would
    // hold trivially.
    ASSERT_NE(signedImage.directory(pe::directorySecurity).size, 0u);

    const Bytes payload = packertest::random(9999, 8);
    std::vector<Problem> warnings;
    const Bytes installer = inject(signedStub, payload, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.find("signature"), std::string::npos);
    EXPECT_EQ(parse(installer).directory(pe::directorySecurity).address, 0u);
    EXPECT_EQ(parse(installer).directory(pe::directorySecurity).size, 0u);
    // osslsigncode's checksum of the signed file is a second independent check.
    EXPECT_EQ(pe::computeChecksum(ByteView(signedStub), signedImage.checksumOffset()), storedChecksum(signedStub));
    // Equality with the result from the unsigned stub covers the certificate data, its padding,
    // the directory entry and the checksum in one comparison.
    EXPECT_EQ(installer, inject(stub, payload)) << "the signature's bytes must be gone";
    std::vector<Problem> none;
    // The counterpart to the warning above: a stub without a signature must produce none.
    inject(stub, payload, &none);
    EXPECT_TRUE(none.empty());
}

// The bound that check puts on an installer's size, from the installer with
// a one-byte payload, holds for a payload that does not compress.
TEST_P(StubInjection, SizeBoundHoldsInTheFileAndInMemory) {
    LOAD_STUB_OR_SKIP(stub, GetParam().path);
    const Bytes payload = packertest::random(300000, 9);
    const Bytes installer = inject(stub, payload);
    uint64_t bound = 0;
    const Status status = installerSizeBound(stub, inject(stub, Bytes(1, 0)), payload.size(), bound);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_GE(bound, installer.size());
    // The size in memory is rounded to the section alignment and includes zero-filled sections, so
    // it can exceed the file size and needs its own check against the bound.
    EXPECT_GE(bound, get32(&installer[parse(installer).sizeOfImageOffset()]));
}

// The lambda's result becomes part of the test name, so labels may contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(RealStubs, StubInjection,
                         ::testing::Values(StubCase{"i686", QUENDRA_TEST_STUB_I686, false},
                                           StubCase{"x86_64", QUENDRA_TEST_STUB_X86_64, true}),
                         [](const ::testing::TestParamInfo<StubCase>& info) { return info.param.label; });

// A separate fixture class lets these tests have their own images; with StubInjection they would
// run on the plain stubs too.
class RichImage : public ::testing::TestWithParam<StubCase> {};

TEST_P(RichImage, KeepsEveryKindOfResourceAndReplacesAnOldPayloadInAnyLanguage) {
    // Looks at the first character, so an empty path skips the test before any attempt to load it.
    if (!*GetParam().path) GTEST_SKIP() << "the mingw resource compiler is not installed";
    LOAD_STUB_OR_SKIP(image, GetParam().path);
    EXPECT_EQ(parse(image).pe32Plus, GetParam().pe32Plus);
    const auto before = resourcesOf(image);
    pe::ResourceItem oldPayload;
    oldPayload.type = pe::ResourceKey::ofText("SETUP");
    oldPayload.name = pe::ResourceKey::ofNumber(2000);
    oldPayload.language = 1031;
    ASSERT_NE(findItem(before, oldPayload), nullptr) << "the fixture carries SETUP 2000 in German";
    // An item whose type and name are both text must be present, or the loop below would not prove
    // that such keys survive.
    pe::ResourceItem namedGerman;
    namedGerman.type = pe::ResourceKey::ofText("MYDATA");
    namedGerman.name = pe::ResourceKey::ofText("HELLO");
    namedGerman.language = 1031;
    ASSERT_NE(findItem(before, namedGerman), nullptr);

    const Bytes payload = packertest::random(70000, 12);
    const auto after = resourcesOf(inject(image, payload));
    // The old payload leaves and the new one arrives, so the count stays the same, unlike for a
    // plain stub, where it rises by one.
    EXPECT_EQ(after.size(), before.size());
    for (const pe::ResourceItem& item : before) {
        // Language is left out of this condition because a payload is replaced whatever its
        // language.
        if (item.type == oldPayload.type && item.name == oldPayload.name) continue;
        const pe::ResourceItem* kept = findItem(after, item);
        ASSERT_NE(kept, nullptr) << item.type.describe() << "/" << item.name.describe() << "/" << item.language;
        EXPECT_EQ(kept->data, item.data);
    }
    EXPECT_EQ(findItem(after, oldPayload), nullptr);
    // Reuses the same key with language 1033, under which the new payload is stored, after showing
    // that the entry under 1031 is gone.
    oldPayload.language = 1033;
    ASSERT_NE(findItem(after, oldPayload), nullptr);
    EXPECT_EQ(findItem(after, oldPayload)->data, payload);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RichImage,
                         ::testing::Values(StubCase{"i686", QUENDRA_TEST_RICH_I686, false},
                                           StubCase{"x86_64", QUENDRA_TEST_RICH_X86_64, true}),
                         [](const ::testing::TestParamInfo<StubCase>& info) { return info.param.label; });

// Zeroes the address and the size, four bytes each, in the directory entry. The section it pointed
// to stays in the file along with its header.
void clearDirectory(Bytes& file, int index) {
    const pe::Image image = parse(file);
    put32(&file[image.directoryOffset(index)], 0);
    put32(&file[image.directoryOffset(index) + 4], 0);
}

TEST(StubLayout, StubWithoutResourcesGetsANewLastSection) {
    LOAD_STUB_OR_SKIP(stub, QUENDRA_TEST_STUB_X86_64);
    Bytes bare = stub;
    clearDirectory(bare, pe::directoryResource);
    const Bytes payload = packertest::random(4321, 9);
    const Bytes installer = inject(bare, payload);
    const pe::Image image = parse(installer);
    // The old section is still there but no directory refers to it, so a new one is appended. The
    // checks use the last section, since a lookup by name could return the old one.
    ASSERT_EQ(image.sections.size(), parse(stub).sections.size() + 1);
    EXPECT_EQ(image.sections.back().name, ".rsrc");
    EXPECT_EQ(image.directory(pe::directoryResource).address, image.sections.back().virtualAddress);
    const auto items = resourcesOf(installer);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, payload);
    EXPECT_EQ(items[0].language, 1033);
}

TEST(StubLayout, RefusesToMoveASectionThatCodeMayReference) {
    LOAD_STUB_OR_SKIP(stub, QUENDRA_TEST_STUB_X86_64);
    Bytes renamed = stub;
    const pe::Image image = parse(stub);
    const pe::Section* reloc = sectionNamed(image, ".reloc");
    ASSERT_NE(reloc, nullptr);
    // The name field is eight bytes wide: five characters and three zeros replace the old name
    // completely.
    std::copy_n(".keep\0\0\0", 8, renamed.begin() + reloc->headerOffset);
    // Offset 36 of a section header holds its characteristics. Without the discardable flag and
    // the .reloc name, the section looks like one whose address the program may rely on.
    put32(&renamed[reloc->headerOffset + 36], reloc->characteristics & ~pe::sectionDiscardable);
    const InjectionResult result = injectPayload(renamed, packertest::random(200000, 10), "renamed.exe");
    ASSERT_FALSE(result.status.ok());
    EXPECT_EQ(result.status.message(),
              "renamed.exe: has section '.keep' after its resource section, which cannot be moved");
    // A payload that fits the old section's pages moves nothing and is fine.
    EXPECT_TRUE(injectPayload(renamed, Bytes(16, 0x78), "renamed.exe").status.ok());
}

// A resource section whose SizeOfRawData is not a multiple of the file
// alignment (the data itself still is where the headers say): the sections
// after it move by whole alignment units and stay aligned.
TEST(StubLayout, UnalignedResourceSizeKeepsTheFollowersAligned) {
    LOAD_STUB_OR_SKIP(stub, QUENDRA_TEST_STUB_X86_64);
    Bytes unaligned = stub;
    const pe::Image image = parse(stub);
    const pe::Section* resources = sectionNamed(image, ".rsrc");
    ASSERT_NE(resources, nullptr);
    ASSERT_NE(sectionNamed(image, ".reloc"), nullptr) << "a section follows the resources";
    // Offset 16 of a section header holds SizeOfRawData. Only the number changes; no bytes are
    // moved.
    put32(&unaligned[resources->headerOffset + 16], resources->virtualSize);
    ASSERT_NE(resources->virtualSize % image.fileAlignment, 0u);
    // The two sizes cover a payload that fits the existing pages and one that pushes the following
    // sections back. If data ended at 0x1634 with a file alignment of 0x200, the next section
    // would have to start at 0x1800.
    for (size_t payloadSize : {16, 200000}) {
        const Bytes payload = packertest::random(payloadSize, 11);
        const pe::Image installer = parse(inject(unaligned, payload));
        for (const pe::Section& section : installer.sections)
            EXPECT_EQ(section.rawPointer % installer.fileAlignment, 0u) << section.name << ", payload " << payloadSize;
    }
}

}  // namespace
