// The packer's PE writer over any stub: whatever it accepts, the installer it
// writes parses again, carries exactly the payload, has a correct checksum,
// and takes a second payload in place of the first wherever the stub would.
#include <cstdint>
#include <cstdlib>

#include "PeImage.h"
#include "ResourceInjector.h"

namespace {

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
    Bytes found;
    if (!findPayload(installer, found) || found != expectedPayload) std::abort();
    ByteView view(installer);
    uint32_t storedChecksum = 0;
    if (!view.read32(image.checksumOffset(), storedChecksum)) std::abort();
    if (storedChecksum != pe::computeChecksum(view, image.checksumOffset())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes stub(data, data + size);
    const Bytes first = payloadOf(100, 1);
    const InjectionResult installer = injectPayload(stub, first, "stub");
    if (!installer.status) return 0;
    pe::Image stubImage;
    const bool alignedStub = pe::parseImage(ByteView(stub), stubImage).ok && sectionsAligned(stubImage);
    checkInstaller(installer.image, first, alignedStub);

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
