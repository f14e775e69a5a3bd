// Turns a flat folder into a package and compresses it into the payload:
// one zlib stream without a preset dictionary (see PayloadEncoder.h).
//
// Entry order: ascending byte order of the names as stored (in the stub's
// code page), so the same folder gives the same package on every host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <optional>

#include "ByteIo.h"
#include "FileTime.h"
#include "NameEncoding.h"
#include "Packer.h"
#include "Status.h"

struct SourceFile {
    std::string path;  // on the host
    FolderName name;   // its name, stored as the package holds it
    uint64_t size = 0;
    FileTime creation{}, lastAccess{}, lastWrite{};  // as the package stores them
    FileTime plannedWrite{};   // the write time the folder's reading found, which the file must keep
    bool throughLink = false;  // `path` is a symbolic link to the file
};

struct PackagePlan {
    std::vector<SourceFile> files;  // in entry order
    std::string storedLaunchName;   // the matching entry's own spelling
    uint64_t packageSize = 0;
    std::vector<Problem> warnings;
};

// Fails, with the reason as a phrase starting "the name", unless the stub
// would write exactly the file of that name.
Status checkStorable(const FolderName& name);

// The name a file called `utf8Name` is stored under, as checkStorable
// checks it.
Status storableName(const std::string& utf8Name, int codePage, std::string& storedName);

// Reads the folder and checks everything that the stub would refuse or
// mishandle: every problem, one line each naming the file. Every time later
// than `latestTime`, when given, is stored as it.
Status planPackage(const PackageOptions& options, PackagePlan& plan,
                   const std::optional<FileTime>& latestTime = std::nullopt);

// Reads every file of the plan through, as compressing would, and reports
// every file that cannot be read, a line each.
Status readEveryFile(const PackagePlan& plan);

// Reads every file of the plan and compresses the package into `payload`;
// `progress` follows the package bytes compressed. `checksums`, when given,
// receives the CRC-32 of each entry's data, in entry order.
Status compressPackage(const PackagePlan& plan, const CompressionSettings& settings, Bytes& payload,
                       const ProgressCallback& progress, std::vector<uint32_t>* checksums = nullptr);
