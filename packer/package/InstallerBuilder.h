// build, payload and check as library calls: every check before any work
// (SOURCE_DATE_EPOCH, the output, the stub, the branding, the folder and its
// files), then the payload compressed, put into the stub and written. Each
// call returns every problem it finds; the caller reports them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    // SOURCE_DATE_EPOCH, when set, as parseSourceDateEpoch reads it: it
    // caps every stored time and is an installer's PE header time stamp
    // (else the stub's is kept).
    std::optional<int64_t> sourceDateEpoch;
    std::string output;  // "-": standard output; "": none (check only)
    // The stub: stubPath when given, else the first of stubCandidates that
    // exists; none is a problem for an installer. A stub found so must be
    // of `architecture` ("i686" or "x86_64").
    std::string stubPath;
    std::vector<std::string> stubCandidates;
    std::string architecture = "i686";
    std::string iconPath;  // "": the stub's icon
    std::string manifestPath;
    std::vector<std::string> versionInfo;  // KEY=VALUE, in the order given
};

// SOURCE_DATE_EPOCH's text as seconds since 1970, as reproducible-builds.org
// defines it (decimal digits only), up to the last second that the build's
// kind can store: a PE header's 32-bit time stamp for an installer
// (2106-02-07 06:28:15 UTC), a FILETIME for a payload. Fails with the reason.
Status parseSourceDateEpoch(const std::string& text, BuildKind kind, int64_t& seconds);

// True when the request writes to standard output (-o -).
bool writesStandardOutput(const BuildRequest& request);

// What a build tells while it runs; either may be empty.
struct BuildFeedback {
    // Once every check before the work has passed, with the warnings so far.
    std::function<void(const std::vector<Problem>& warnings)> checked;
    // The package bytes compressed so far, of the total.
    ProgressCallback progress;
};

struct BuildResult {
    Status status;
    std::vector<Problem> warnings;  // every one: those given to `checked` first
    bool checked = false;           // every check before the work passed: the counts below are known
    size_t files = 0;
    uint64_t packageBytes = 0;
    size_t payloadBytes = 0;    // 0: none made
    size_t installerBytes = 0;  // 0: none made
};

// build and payload: the checks, then the payload made, put into a copy of
// the stub unless only the payload is asked for, and written to the output,
// which is looked at again just before it is replaced.
BuildResult buildPackage(const BuildRequest& request, const BuildFeedback& feedback);

// check and --dry-run: the same checks, then every file read through and,
// for an installer, that it stays below 2 GiB (compressed only
// when a bound on its size cannot tell); nothing is written.
BuildResult checkPackage(const BuildRequest& request, const BuildFeedback& feedback);
