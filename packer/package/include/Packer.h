// The packer's front door: the requests, the results and the calls of
// quendra-pack's commands, one call per command, as sqlite3.h is SQLite's.
// The command line includes this header of the package layer and no other;
// it shows no encoder, thread, PE image or record of the package format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sha256.h"
#include "Status.h"

// ---- Names ----

// Code page 0 stands for printable ASCII only (0x20 to 0x7E), the default.
constexpr int asciiCodePage = 0;

// Names stored as they are in UTF-8; the installer's manifest then declares
// UTF-8 as the active code page (Windows 10 1903 and later).
constexpr int utf8CodePage = 65001;

// True for printable ASCII, UTF-8 and the code pages this host converts.
bool isKnownCodePage(int codePage);

// `text` (UTF-8, or not) for a terminal line: every character that a
// terminal does not show as itself escaped as a listing escapes names.
std::string terminalText(const std::string& text);

// ---- build, payload and check ----

// The stubs that build takes without --stub, by their file names: the
// 32-bit one, the default, and the 64-bit one (--arch x86_64).
constexpr const char* defaultStubName = "quendra-stub.exe";
constexpr const char* x86_64StubName = "quendra-stub-x86_64.exe";
constexpr const char* defaultArchitecture = "i686";

constexpr int fastestCompressionLevel = 1;
constexpr int strongestCompressionLevel = 12;  // libdeflate's; zlib takes 9 for anything above 9

struct CompressionSettings {
    int level = strongestCompressionLevel;
    unsigned threads = 0;  // 0: one per core
};

enum class BuildKind {
    installer,  // the payload in a copy of the stub
    payload,    // the payload alone
};

// The folder and how its files are stored.
struct PackageOptions {
    std::string folder;
    std::string launchName;  // UTF-8; empty: nothing is started
    int codePage = asciiCodePage;
    bool followLinks = false;    // pack what a symbolic link to a regular file points to
    bool writeTimeOnly = false;  // store the last-write time as all three times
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
    std::string architecture = defaultArchitecture;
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

using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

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

// build and payload: every check before any work (SOURCE_DATE_EPOCH, the
// output, the stub, the branding, the folder and its files), then the
// payload made, put into a copy of the stub unless only the payload is
// asked for, and written to the output, which is looked at again just
// before it is replaced.
BuildResult buildPackage(const BuildRequest& request, const BuildFeedback& feedback);

// check and --dry-run: the same checks, then every file read through and,
// for an installer, that it stays below 2 GiB (compressed only when a bound
// on its size cannot tell); nothing is written.
BuildResult checkPackage(const BuildRequest& request, const BuildFeedback& feedback);

// ---- list, verify and extract ----

// A name that the package stores, in the forms it is shown in.
struct ShownName {
    std::string stored;     // the bytes, as the package holds them
    std::string printable;  // UTF-8, with \xNN for a byte that the code page cannot decode
    // For a terminal: printable, in double quotes where it would be
    // ambiguous unquoted (empty, leading or trailing spaces, a quote or a
    // backslash, a character that a terminal does not show as itself),
    // with \" and \\ inside, \xNN for a control byte and \uXXXX for another
    // control, format, line or paragraph separator character.
    std::string display;
};

// One of an entry's times: its FILETIME and the same in UTC.
struct StoredTime {
    uint64_t fileTime = 0;  // 100 ns ticks since 1601-01-01
    int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t ticks = 0;  // 100 ns within the second
};

// A package as a read shows it. The header's part is known once the
// header is read; the counts once the whole table is.
struct ListedPackage {
    bool fromInstaller = false;
    std::string architecture;     // an installer's: "i686" or "x86_64"
    int codePage = asciiCodePage;  // the names were read in it
    bool codePageRecorded = false;  // the installer records its names' code page
    ShownName launch;             // stored "": nothing is started
    uint32_t files = 0;
    uint64_t dataBytes = 0;     // the entries' sizes together
    uint64_t packageBytes = 0;  // header, table and every entry's data
    uint64_t payloadBytes = 0;
};

struct ListedEntry {
    ShownName name;
    uint32_t size = 0;
    StoredTime created, accessed, written;
    Sha256::Digest sha256{};  // of its data, when the read asked for digests
};

// What sees a package as it is read, part by part; a failure stops the read
// with it.
class ListingSink {
public:
    virtual ~ListingSink() = default;
    virtual Status header(const ListedPackage& package) = 0;
    // Each entry in order: as the table gives it, or, with digests, once its
    // data is read.
    virtual Status entry(const ListedEntry& entry) = 0;
};

struct ReadRequest {
    int codePage = asciiCodePage;
    bool useRecorded = false;  // read names in the code page an installer records, when it records one
    bool digests = false;      // the SHA-256 of every entry's data; list then reads the whole package
    ListingSink* sink = nullptr;
};

// Every read below: the payload is an installer's SETUP 2000 resource, or
// the file itself when it is no PE image. It must be exactly one zlib
// stream of a package that passes the stub's checks (every name under the
// stub's own rule, no two that differ only in letter case, every bound).
// Each fault names the file and says first what the file is ("is a damaged
// Quendra installer: ..."); what the sink fails with comes as it is.

struct ListResult {
    Status status;
    ListedPackage package;  // what was read, up to a fault
};

// list: the entry table, or the whole package with digests.
ListResult listFile(const std::string& path, const ReadRequest& request);

enum class SignedHash {
    absent,      // no signature
    matches,     // the SHA-256 digest that the signature signs is the file's
    differs,     // the file changed after signing
    notChecked,  // a signature with another digest algorithm, or one this reader does not understand
};

// What verify checks of an installer's executable beyond its payload.
struct StubReport {
    bool hasDialog = false;           // the Quendra progress dialog
    std::vector<int> missingStrings;  // catalogue ids absent or with another text
    uint32_t storedChecksum = 0;      // the PE checksum of the header
    uint32_t computedChecksum = 0;    // and the one the bytes give
    bool signaturePresent = false;
    SignedHash signedHash = SignedHash::absent;
    std::string notCheckedReason;  // why, when signedHash is notChecked
};

struct VerifyResult {
    Status status;
    bool packageRead = false;  // the whole package was read and is sound
    ListedPackage package;
    std::string names;      // how the names are stored: the code page, or UTF-8 with its manifest
    bool stubRead = false;  // an installer whose resources were read: `stub` holds what it shows
    StubReport stub;
};

// verify: the whole package read and checked, and for an installer that the
// names' code page and the manifest agree and that its stub is a Quendra
// stub whose checksum and signature hold. A fault of the payload does not
// hide the stub's and the signature's state: every problem is reported.
VerifyResult verifyFile(const std::string& path, const ReadRequest& request);

// Where the tests step in: called before each step of an extract into a
// folder that acts on a name, with the step's name ("placing", "removing",
// ...) and the path it acts on.
using ExtractSeam = std::function<void(const std::string& step, const std::string& path)>;

struct ExtractRequest {
    std::vector<std::string> names;  // UTF-8, letter case ignored; empty: every entry
    bool overwrite = false;          // replace files and symbolic links that exist
    bool toStandardOutput = false;   // the entries' bytes, one after another, to standard output
    ExtractSeam seam;
};

struct ExtractResult {
    Status status;
    size_t written = 0;  // the files put in place
};

// extract: the requested entries of the file at `path` written into
// `folder` with their stored times, all or nothing, or (toStandardOutput)
// their bytes to standard output; PackageExtractor.h tells how.
ExtractResult extractFile(const std::string& path, const ReadRequest& read, const std::string& folder,
                          const ExtractRequest& request);

// ---- smoke ----

// What the packer ships with, found relative to the program itself only: the
// stub beside it, else everything in ../share/quendra from its folder
// (installed there, or staged so in a build tree). Empty where the program's
// own path is unknown.
struct ProgramFiles {
    std::string program;                            // this program, for smoke.py to call back
    std::vector<std::string> stubCandidates;        // where build looks for the stub without --stub, in order
    std::vector<std::string> stubCandidatesX86_64;  // the same for --arch x86_64
    std::string smokeScript;                        // wine/smoke.py
    std::string driver;                             // the Wine test driver
};

ProgramFiles programFiles();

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

// ---- the terminal ----

// Standard error as a progress bar sees it.
struct TerminalFacts {
    bool isTerminal = false;
    int columns = 0;  // 0: unknown
};

TerminalFacts standardErrorTerminal();
