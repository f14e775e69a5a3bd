// Reads an installer's resources back: the payload, the code page it
// records and its manifest's active code page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "ResourceTree.h"
#include "Status.h"
#include "InstallerFacts.h"

constexpr const char* payloadResourceType = QUENDRA_PAYLOAD_TYPE;
constexpr uint16_t payloadResourceId = QUENDRA_PAYLOAD_ID;
constexpr uint16_t payloadResourceLanguage = QUENDRA_PAYLOAD_LANGUAGE;
constexpr const char* codePageResourceType = QUENDRA_CODEPAGE_TYPE;
constexpr uint16_t codePageResourceId = QUENDRA_CODEPAGE_ID;
constexpr const char* checksumsResourceType = QUENDRA_CHECKSUMS_TYPE;
constexpr uint16_t checksumsResourceId = QUENDRA_CHECKSUMS_ID;

// The payload resource: type SETUP, id 2000, any language.
bool isPayloadItem(const pe::ResourceItem& item);

// Every resource of a PE image; from a source, with the data of those `load`
// accepts (every one without it).
Status readImageResources(const Bytes& executable, std::vector<pe::ResourceItem>& items);
Status readImageResources(const ByteSource& executable, std::vector<pe::ResourceItem>& items,
                          const pe::ResourceFilter& load = nullptr);

// Where an installer's payload lies in the file, and the code page it records.
struct InstallerFacts {
    std::string architecture;  // the executable's machine, as pe::machineName names it
    uint64_t payloadOffset = 0;
    uint64_t payloadSize = 0;
    // Where its entries' checksums lie, when it records them (read as they are needed).
    bool hasChecksums = false;
    uint64_t checksumsOffset = 0;
    uint64_t checksumsSize = 0;
    int recordedCodePage = -1;  // -1: none recorded
    std::string activeCodePage;  // the manifest's, "" when it declares none
};

// The first words of every fault found in an installer's payload or records.
constexpr const char* damagedInstaller = "is a damaged Quendra installer: ";

// Reads the facts without reading the payload itself. A fault says first
// what the file is: "is not a Windows executable ...", "is a damaged
// Windows executable: ...", "is a Windows executable but not a Quendra
// installer: ..." or damagedInstaller.
Status readInstallerFacts(const ByteSource& executable, InstallerFacts& facts);

// Finds the payload resource of an executable (SETUP 2000, language 1033
// preferred). Fails with a reason when the file is not a PE image or has none.
Status findPayload(const Bytes& executable, Bytes& payload);

// The code page an installer records, or -1 when it records none; fails on
// a malformed record.
Status findRecordedCodePage(const Bytes& executable, int& codePage);
