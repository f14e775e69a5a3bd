// Writes the payload into a copy of a stub: resource type "SETUP", id 2000,
// language 1033, next to every resource the stub already has.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "InstallerResources.h"
#include "ResourceTree.h"
#include "Status.h"

// Windows maps no program of 2 GiB or more, and the stub reads its payload's
// length as a signed 32-bit number: installers stay below this size, in the
// file and in memory.
constexpr uint64_t installerSizeLimit = uint64_t{1} << 31;

// A change to the stub's resources beside the payload, made before the
// section is encoded.
using ResourceEdit = std::function<Status(std::vector<pe::ResourceItem>& items)>;

// Replaces every item of `item`'s type and name (any language) with `item`.
void replaceResource(std::vector<pe::ResourceItem>& items, pe::ResourceItem item);

// The resource that records the package's code page.
pe::ResourceItem codePageResource(int codePage);

// The resource that records each entry's CRC-32, in entry order.
pe::ResourceItem checksumsResource(const std::vector<uint32_t>& checksums);

struct InjectionResult {
    Status status;
    Bytes image;                        // the new executable, when status is ok
    std::vector<Problem> warnings;  // e.g. a signature that was removed
};

// Rebuilds the stub's resource section with `payload` as SETUP 2000 (any
// earlier SETUP 2000 is replaced), moves the sections that follow it when
// it grows, keeps the overlay, drops an Authenticode signature and sets the
// checksum. `stubName` only names the file in messages. `edit`, when given,
// changes the other resources first; `timeDateStamp`, when given, replaces
// the stub's time stamp in the COFF header.
// The payload is taken over, not copied: an installer is built with one
// copy of it beside the image.
InjectionResult injectPayload(const Bytes& stub, Bytes payload, const std::string& stubName,
                              const ResourceEdit& edit = nullptr,
                              std::optional<uint32_t> timeDateStamp = std::nullopt);

// A bound on the size, in the file and in memory, of the installer that
// `stub` gives with a payload of up to `payloadSize` bytes, from `smallest`,
// the installer it gives with a one-byte payload and the same resources.
Status installerSizeBound(const Bytes& stub, const Bytes& smallest, uint64_t payloadSize, uint64_t& bound);

// Fails with the reason, naming `stubName`, when `stub` could not take a payload.
Status checkStubImage(const Bytes& stub, const std::string& stubName);
