// build, payload and check as library calls: every check before any work
// (the output, the stub, the branding, the folder and its files), then the
// payload compressed, put into the stub and written. Each step returns every
// problem it finds; the caller reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Branding.h"
#include "ByteIo.h"
#include "PackageWriter.h"
#include "PayloadEncoder.h"
#include "Status.h"

enum class BuildKind {
    installer,  // the payload in a copy of the stub
    payload,    // the payload alone
};

struct BuildRequest {
    BuildKind kind = BuildKind::installer;
    PackageOptions package;
    CompressionSettings compression;
    std::optional<uint32_t> timeDateStamp;  // the installer's PE header time stamp; else the stub's
    std::string output;     // "-": standard output; "": none (only checked)
    std::string stubPath;   // "": none found (a problem for an installer)
    std::string iconPath;   // "": the stub's icon
    std::string manifestPath;
    std::vector<std::string> versionInfo;  // KEY=VALUE, in the order given
};

// What the checks found, for the steps after them.
struct PreparedBuild {
    PackagePlan plan;
    Bytes stub;
    Branding branding;
    std::vector<Problem> warnings;  // the plan's, the stub's and the output's
};

// The 32-bit stub (not large-address aware) holds the whole package in one
// block of its 2 GiB address space, beside its image, which carries the
// payload. Measured under 32-bit Wine: a 560 MB package installs, one of
// 625 MB stops with "Not enough memory" (README.md gives the figures).
constexpr uint64_t largestMeasured32BitPackage = 560ull * 1000 * 1000;

// Checks everything that needs no compression, reporting every problem.
Status prepareBuild(const BuildRequest& request, PreparedBuild& prepared);

// check and --dry-run after prepareBuild: every file read through, and that
// the installer stays below installerSizeLimit (compressed only when a
// bound on its size cannot tell).
Status checkWithoutWriting(const BuildRequest& request, const PreparedBuild& prepared);

// The payload (compressPackage of the prepared plan), taken over, in a copy
// of the stub with the branding, the recorded code page and the request's
// time stamp; the warnings of the injection go to `warnings`.
Status makeInstaller(const BuildRequest& request, const PreparedBuild& prepared, Bytes payload, Bytes& installer,
                     std::vector<Problem>& warnings);

// Writes `bytes` to the request's output, looked at again just before it is
// replaced: standard output, or a temporary file beside the file that the
// output names (through its links) renamed over it.
Status writeOutput(const BuildRequest& request, const Bytes& bytes, bool executable);
