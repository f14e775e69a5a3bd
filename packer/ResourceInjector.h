// Writes the payload into a copy of a stub: resource type "SETUP", id 2000,
// language 1033, next to every resource the stub already has.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "ResourceTree.h"
#include "Status.h"
#include "stub_ids.h"

constexpr const char* payloadResourceType = QUENDRA_PAYLOAD_TYPE;
constexpr uint16_t payloadResourceId = QUENDRA_PAYLOAD_ID;
constexpr uint16_t payloadResourceLanguage = QUENDRA_PAYLOAD_LANGUAGE;
constexpr const char* codePageResourceType = QUENDRA_CODEPAGE_TYPE;
constexpr uint16_t codePageResourceId = QUENDRA_CODEPAGE_ID;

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

struct InjectionResult {
    Status status;
    Bytes image;                        // the new executable, when status is ok
    std::vector<std::string> warnings;  // e.g. a signature that was removed
};

// Rebuilds the stub's resource section with `payload` as SETUP 2000 (any
// earlier SETUP 2000 is replaced), moves the sections that follow it when
// it grows, keeps the overlay, drops an Authenticode signature and sets the
// checksum. `stubName` only names the file in messages. `edit`, when given,
// changes the other resources first.
// The payload is taken over, not copied: an installer is built with one
// copy of it beside the image.
InjectionResult injectPayload(const Bytes& stub, Bytes payload, const std::string& stubName,
                              const ResourceEdit& edit = nullptr);

// A bound on the size, in the file and in memory, of the installer that
// `stub` gives with a payload of up to `payloadSize` bytes, from `smallest`,
// the installer it gives with a one-byte payload and the same resources.
Status installerSizeBound(const Bytes& stub, const Bytes& smallest, uint64_t payloadSize, uint64_t& bound);

// Fails with the reason, naming `stubName`, when `stub` could not take a payload.
Status checkStubImage(const Bytes& stub, const std::string& stubName);

// Every resource of a PE image; from a source, with the data of those `load`
// accepts (every one without it).
Status readImageResources(const Bytes& executable, std::vector<pe::ResourceItem>& items);
Status readImageResources(const ByteSource& executable, std::vector<pe::ResourceItem>& items,
                          const pe::ResourceFilter& load = nullptr);

// Where an installer's payload lies in the file, and the code page it records.
struct InstallerFacts {
    uint64_t payloadOffset = 0;
    uint64_t payloadSize = 0;
    int recordedCodePage = -1;  // -1: none recorded
    std::string activeCodePage;  // the manifest's, "" when it declares none
};

// Reads the facts without reading the payload itself: fails like
// findPayload and findRecordedCodePage.
Status readInstallerFacts(const ByteSource& executable, InstallerFacts& facts);

// Finds the payload resource of an executable (SETUP 2000, language 1033
// preferred). Fails with a reason when the file is not a PE image or has none.
Status findPayload(const Bytes& executable, Bytes& payload);

// The code page an installer records, or -1 when it records none; fails on
// a malformed record.
Status findRecordedCodePage(const Bytes& executable, int& codePage);

// The activeCodePage of an installer's manifest, "" when it declares none.
Status findActiveCodePage(const Bytes& executable, std::string& activeCodePage);
