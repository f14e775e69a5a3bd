// Reads an installer or a bare payload back: finds the payload resource,
// inflates the zlib stream and checks the package under the stub's rules.
// The payload is read as a stream: the header and entry table first, then
// each entry's data as it passes, in pieces; nothing holds the package whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "PackageFormat.h"
#include "Sha256.h"
#include "Status.h"

struct InspectedEntry {
    PackageEntry entry;
    uint32_t dataOffset = 0;  // in the package
    Sha256::Digest sha256{};  // of the data, when the read asked for digests
};

struct InspectedPackage {
    bool fromInstaller = false;
    int recordedCodePage = -1;  // the code page the installer records, -1: none
    int codePage = 0;           // the code page the names were read in
    std::string activeCodePage;  // the installer manifest's, "" when none
    uint64_t payloadSize = 0;
    uint64_t packageSize = 0;  // as the table gives it: header, table and every entry's data
    bool hasDigests = false;   // every entry's sha256 is set
    PackageHeader header{};
    std::vector<InspectedEntry> entries;
};

// What a reader does with the package as it passes. Each call may fail,
// which stops the read with that failure.
class PackageSink {
public:
    virtual ~PackageSink() = default;
    // The checked header and table, before any entry's data.
    virtual Status table(const InspectedPackage& package);
    // The next piece of entry `index`'s data; entries come in table order.
    virtual Status data(size_t index, const unsigned char* bytes, size_t size);
    // Entry `index`'s data is complete.
    virtual Status entryEnd(size_t index);
};

struct ReadRequest {
    int codePage = 0;
    bool useRecorded = false;   // read names in the code page an installer records, when it records one
    bool wholePackage = true;   // false: stop once the table is read and checked
    bool digests = false;       // the SHA-256 of every entry's data
    PackageSink* sink = nullptr;
};

// Reads `file`: the payload is its SETUP 2000 resource when it is a PE image
// ("MZ" at its start), else the file itself. The payload must be exactly one
// zlib stream (no preset dictionary, Adler-32 checked, nothing after it) of a
// package below 4 GiB, and the package must pass the stub's checks: every
// name under the stub's own rule and no two that differ only in letter case
// (every such problem is reported), then every bound, stopping at the first
// fault. A read of the table only checks what the table shows. A file that
// is neither a PE image nor starts with a zlib header is "not a Windows
// executable (nor a Quendra payload)"; the faults of an installer's
// resources say first what the file is (readInstallerFacts); every fault of
// the payload or the package starts "is a damaged Quendra installer: " or
// "is a damaged Quendra payload: ". The sink's own failures come as they are.
Status inspectSource(const ByteSource& file, const ReadRequest& request, InspectedPackage& result);

// The whole of `file`, in memory, with digests.
Status inspectFile(const Bytes& file, int codePage, InspectedPackage& result, bool useRecorded = false);

// The checks of inspectSource on a package that is already inflated.
Status checkPackage(const Bytes& package, int codePage, PackageHeader& header, std::vector<InspectedEntry>& entries);

// A field of packageNameSize bytes as text, up to its NUL.
std::string fieldText(const char* field);
