// Reads an installer or a bare payload back: finds the payload resource,
// inflates the zlib stream and checks the package under the stub's rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PackageFormat.h"
#include "ByteIo.h"
#include "Status.h"

struct InspectedEntry {
    PackageEntry entry;
    uint32_t dataOffset = 0;  // in the package
};

struct InspectedPackage {
    bool fromInstaller = false;
    int recordedCodePage = -1;  // the code page the installer records, -1: none
    int codePage = 0;           // the code page the names were read in
    std::string activeCodePage;  // the installer manifest's, "" when none
    uint64_t payloadSize = 0;
    Bytes package;
    PackageHeader header{};
    std::vector<InspectedEntry> entries;
};

// The payload of `file`: its SETUP 2000 resource when it is a PE image
// ("MZ" at its start), else the file itself.
Status extractPayload(const Bytes& file, bool& fromInstaller, Bytes& payload);

// Inflates exactly one zlib stream (no preset dictionary, Adler-32 checked,
// nothing after it) into a package below 4 GiB.
Status inflatePayload(const Bytes& payload, Bytes& package);

// Checks every name of the package under the stub's own rule and for pairs
// that differ only in letter case (names read in `codePage`), reporting every
// such problem; then every bound, stopping at the first fault.
Status checkPackage(const Bytes& package, int codePage, PackageHeader& header, std::vector<InspectedEntry>& entries);

// All three steps. With `useRecorded`, the names are read in the code page
// that an installer records, when it records one (else in UTF-8 when its
// manifest declares that), in place of `codePage`.
Status inspectFile(const Bytes& file, int codePage, InspectedPackage& result, bool useRecorded = false);

// A field of packageNameSize bytes as text, up to its NUL.
std::string fieldText(const char* field);
