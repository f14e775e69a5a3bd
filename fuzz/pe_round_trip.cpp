// The packer's PE writer over any stub: whatever it accepts, the installer it
// writes parses again, carries exactly the payload, has a correct checksum,
// and takes a second payload in place of the first.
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

void checkInstaller(const Bytes& installer, const Bytes& expectedPayload) {
    pe::Image image;
    if (!pe::parseImage(ByteView(installer), image)) std::abort();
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
    checkInstaller(installer.image, first);

    const Bytes second = payloadOf(70000, 2);  // grows the resource section
    const InjectionResult repacked = injectPayload(installer.image, second, "installer");
    if (!repacked.status) std::abort();
    checkInstaller(repacked.image, second);
    return 0;
}
