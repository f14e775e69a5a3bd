// The packer's PE writer over any stub: whatever it accepts, the installer it
// writes reads back as `list` and `verify` read it (the payload found by the
// same inspector, every resource, the checksum), carries exactly the payload,
// and takes a second payload in place of the first wherever the stub would.
//
// One payload is sized so that the resource section ends exactly on a
// file-alignment boundary: then nothing pads the section after its last
// data, and an empty resource laid out last lies at the section's very end.
// Without that payload this target never found the writer and reader
// disagreeing there (fuzz/regressions/pe_round_trip/empty-last-resource-at-
// section-end): its seeds were the real stubs and its length limit their
// size, and reading the installer back would have caught it, but its fixed
// payloads left the end of the section to the sum of every resource's size,
// so the fault took two coordinated mutations (a resource's size zeroed, and
// the section's end moved onto a boundary), neither of which alone reaches
// new code for the fuzzer to keep.
#include <cstdint>
#include <cstdlib>

#include "PackageInspector.h"
#include "PeImage.h"
#include "ResourceInjector.h"
#include "StubCheck.h"

namespace {

constexpr size_t firstPayloadSize = 100;
constexpr uint32_t largestPaddingTried = 1 << 16;

Bytes payloadOf(size_t size, unsigned char seed) {
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>(seed + i * 7);
    return payload;
}

// True when every section's file data starts at a file-alignment boundary.
bool sectionsAligned(const pe::Image& image) {
    for (const pe::Section& section : image.sections)
        if (section.rawSize != 0 && image.fileAlignment != 0 && section.rawPointer % image.fileAlignment != 0)
            return false;
    return true;
}

void checkInstaller(const Bytes& installer, const Bytes& expectedPayload, bool alignedStub) {
    pe::Image image;
    if (!pe::parseImage(ByteView(installer), image)) std::abort();
    if (alignedStub && !sectionsAligned(image)) std::abort();
    const MemorySource source(installer);
    InstallerFacts facts;
    Bytes found;
    if (!readInstallerFacts(source, facts) || !source.readBytes(facts.payloadOffset, facts.payloadSize, found) ||
        found != expectedPayload)
        std::abort();
    StubReport report;
    if (!inspectStub(installer, report) || report.storedChecksum != report.computedChecksum) std::abort();
}

// How much longer than the first payload one must be for the resource
// section of `installer` to end on a file-alignment boundary; false when
// that padding would be unreasonably large.
bool paddingToBoundary(const Bytes& installer, uint32_t& padding) {
    pe::Image image;
    if (!pe::parseImage(ByteView(installer), image)) return false;
    const int index = image.sectionOfRva(image.directory(pe::directoryResource).address);
    if (index < 0) return false;
    const uint32_t length = image.sections[static_cast<size_t>(index)].virtualSize;
    padding = (image.fileAlignment - length % image.fileAlignment) % image.fileAlignment;
    return padding <= largestPaddingTried;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes stub(data, data + size);
    const Bytes first = payloadOf(firstPayloadSize, 1);
    const InjectionResult installer = injectPayload(stub, first, "stub");
    if (!installer.status) return 0;
    // The payload alone is written here: a code page record the stub
    // already carries stays as it was, and one that list refuses is the
    // stub's fault, not the writer's.
    int recordedCodePage = -1;
    if (!findRecordedCodePage(stub, recordedCodePage)) return 0;
    pe::Image stubImage;
    const bool alignedStub = pe::parseImage(ByteView(stub), stubImage).ok() && sectionsAligned(stubImage);
    checkInstaller(installer.image, first, alignedStub);

    uint32_t padding = 0;
    if (paddingToBoundary(installer.image, padding) && padding != 0) {
        const Bytes ending = payloadOf(firstPayloadSize + padding, 3);
        const InjectionResult boundary = injectPayload(stub, ending, "stub");
        if (boundary.status) checkInstaller(boundary.image, ending, alignedStub);
    }

    // A larger payload, which grows the resource section: the installer takes
    // it whenever the stub itself would.
    const Bytes second = payloadOf(70000, 2);
    const InjectionResult repacked = injectPayload(installer.image, second, "installer");
    if (repacked.status) {
        checkInstaller(repacked.image, second, alignedStub);
    } else if (injectPayload(stub, second, "stub").status) {
        std::abort();
    }
    return 0;
}
