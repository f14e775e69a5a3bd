// Reads an installer or a bare payload back: finds the payload resource,
// inflates the zlib stream and checks the package under the stub's rules.
// The payload is read as a stream: the header, each entry of the table as
// it comes, then each entry's data in pieces. Nothing holds the package or
// its table: what a read keeps is bounded whatever the file declares (two
// zlib streams and their buffers, and 8 bytes per entry of at most a
// million entries at a time for the letter-case check, which reads the table
// again for larger packages).
#pragma once

#include <cstdint>
#include <functional>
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
    std::string architecture;  // an installer's: "i686", "x86_64" (pe::machineName)
    bool payloadFound = false;  // the file's resources (or a bare payload's start) were read
    int recordedCodePage = -1;  // the code page the installer records, -1: none
    int codePage = 0;           // the code page the names were read in
    std::string activeCodePage;  // the installer manifest's, "" when none
    uint64_t payloadOffset = 0;  // where the payload lies in the file
    uint64_t payloadSize = 0;
    // Where the CRC-32s of the entries' data lie, when the installer records them.
    bool hasChecksums = false;
    uint64_t checksumsOffset = 0;
    uint64_t checksumsSize = 0;
    PackageHeader header{};
    uint32_t fileCount = 0;    // the entries read
    uint64_t dataBytes = 0;    // the sizes of every entry read, together
    uint64_t packageSize = 0;  // as the table gives it: header, table and every entry's data
    uint32_t tableCheck = 0;   // the CRC-32 of the header and the table, once read
    // Every entry, only when the read was asked to keep them (inspectFile).
    std::vector<InspectedEntry> entries;
};

// What a reader does with the package as it passes. Each call may fail,
// which stops the read with that failure.
class PackageSink {
public:
    virtual ~PackageSink() = default;
    // The header, once read: the launch name and how the names are read.
    virtual Status header(const InspectedPackage& package);
    // Each entry of the table, in order, once its own fields are checked.
    virtual Status tableEntry(const InspectedEntry& entry);
    // The table is whole and checked, before any entry's data.
    virtual Status table(const InspectedPackage& package);
    // Entry `entry`'s data starts; pieces of it follow, then its end (with
    // its digest when the read asked for digests).
    virtual Status entryStart(const InspectedEntry& entry);
    virtual Status data(const unsigned char* bytes, size_t size);
    virtual Status entryEnd(const InspectedEntry& entry);
};

struct InspectRequest {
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
// (every such problem is reported, the first hundred named), then every
// bound, stopping at the first fault. A read of the table only checks what
// the table shows. A file that is neither a PE image nor starts with a zlib
// header is "not a Windows executable (nor a Quendra payload)"; the faults of
// an installer's resources say first what the file is (readInstallerFacts);
// every fault of the payload or the package starts "is a damaged Quendra
// installer: " or "is a damaged Quendra payload: ". The sink's own failures
// come as they are.
Status inspectSource(const ByteSource& file, const InspectRequest& request, InspectedPackage& result);

// The whole of `file`, in memory, with digests and every entry kept.
Status inspectFile(const Bytes& file, int codePage, InspectedPackage& result, bool useRecorded = false);

// Reads the entry table of a package that inspectSource read from `file`
// again, handing each entry to `visit` in order; fails when the table is
// not the one read before (the file changed).
using EntryVisitor = std::function<Status(const InspectedEntry& entry)>;
Status readTableAgain(const ByteSource& file, const InspectedPackage& package, const EntryVisitor& visit);

// A field of packageNameSize bytes as text, up to its NUL.
std::string fieldText(const char* field);

// "entry 3 ('name')", the name shown as list shows it.
std::string entryLabel(uint32_t index, const PackageEntry& entry, int codePage);
