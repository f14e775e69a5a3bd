// The packer's front door: each command of quendra-pack is one call here
// that returns one result. build, payload and check are InstallerBuilder.h's
// buildPackage and checkPackage; list, verify, extract and smoke follow, with
// what the program ships with and what it needs to know of its terminal.
// The command line includes this and the headers it includes (the requests
// and results, code pages and how names are shown), and no layer below them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "InstallerBuilder.h"
#include "NameDisplay.h"
#include "NameEncoding.h"
#include "PackageExtractor.h"
#include "PackageInspector.h"
#include "Status.h"
#include "StubCheck.h"

// The stubs that build takes without --stub, by their file names: the
// 32-bit one, the default, and the 64-bit one (--arch x86_64).
constexpr const char* defaultStubName = "quendra-stub.exe";
constexpr const char* x86_64StubName = "quendra-stub-x86_64.exe";
constexpr const char* defaultArchitecture = "i686";

// What the packer ships with, found relative to the program itself only: the
// stub beside it, else everything in ../share/quendra from its folder
// (installed there, or staged so in a build tree). Empty where the program's
// own path is unknown.
struct ProgramFiles {
    std::string program;                      // this program, for smoke.py to call back
    std::vector<std::string> stubCandidates;        // where build looks for the stub without --stub, in order
    std::vector<std::string> stubCandidatesX86_64;  // the same for --arch x86_64
    std::string smokeScript;                  // wine/smoke.py
    std::string driver;                       // the Wine test driver
};

ProgramFiles programFiles();

// Standard error as a progress bar sees it.
struct TerminalFacts {
    bool isTerminal = false;
    int columns = 0;  // 0: unknown
};

TerminalFacts standardErrorTerminal();

struct ReadResult {
    Status status;
    InspectedPackage package;  // what was read, up to a fault
};

// list: the package of the file at `path` read as `request` asks, its sink
// seeing each part as it passes; the faults name the file.
ReadResult listFile(const std::string& path, const ReadRequest& request);

struct VerifyResult {
    Status status;
    bool packageRead = false;  // the whole package was read and is sound
    InspectedPackage package;
    bool stubRead = false;  // an installer whose resources were read: `stub` holds what it shows
    StubReport stub;
};

// verify: the whole package read and checked, and for an installer that the
// names' code page and the manifest agree and that its stub is a Quendra
// stub whose checksum and signature hold. A fault of the payload does not
// hide the stub's and the signature's state: every problem is reported.
VerifyResult verifyFile(const std::string& path, const ReadRequest& request);

struct ExtractResult {
    Status status;
    size_t written = 0;  // the files put in place
};

// extract: the entries of the file at `path` written into `folder` as
// extractPackage writes them, all or nothing.
ExtractResult extractFile(const std::string& path, const ReadRequest& read, const std::string& folder,
                          const ExtractRequest& request);

struct SmokeRequest {
    std::string installer;
    std::string outFolder;  // where the screenshots go; "": smoke.py's default
    std::string driver;     // the Wine test driver; "": the one the program ships with
    bool json = false;      // smoke.py answers with one JSON object on standard output
};

enum class SmokeEnd {
    passed,      // smoke.py found everything as the payload says
    failed,      // smoke.py reported something else
    notStarted,  // smoke.py or the driver is missing
    stopped,     // smoke.py did not start, or was killed before it answered
};

struct SmokeResult {
    SmokeEnd end = SmokeEnd::failed;
    Status status;  // why, for notStarted and stopped
};

// smoke: runs smoke.py, which reports the run on standard output and error
// itself (it reads the payload by calling the program back).
SmokeResult smokeInstaller(const SmokeRequest& request, const ProgramFiles& files);
