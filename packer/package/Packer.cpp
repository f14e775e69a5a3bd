/*
 * Carries out the list, verify, extract and smoke commands, and gathers what the program ships
 * with and what its terminal is like. The three reading commands turn the caller's request into an
 * InspectRequest over an opened host::FileSource: list and verify go through readFile, while
 * extract hands the file to extractPackage. Verify then passes the same open file and the package
 * just read to checkInstaller. Smoke reads no package here; it runs a Python script as a child
 * process and translates its exit status.
 */
#include "Packer.h"

#include "HostFiles.h"
#include "Listing.h"
#include "NameEncoding.h"
#include "PackageExtractor.h"
#include "PackageInspector.h"
#include "StubCheck.h"

namespace {

// <prefix>/share/quendra/NAME for the program <prefix>/bin/quendra-pack.
std::string sharedFile(const std::string& programFolder, const std::string& name) {
    const std::string prefix = host::parentFolder(programFolder);
    return host::joinPath(host::joinPath(host::joinPath(prefix, "share"), "quendra"), name);
}

// An unknown path and a missing file both come back as "", so a caller has one case to test.
std::string existing(const std::string& path) { return !path.empty() && host::pathExists(path) ? path : ""; }

// How the reads take the front door's request: the whole package or the
// table only, and the sink fed as the request asks.
InspectRequest inspectRequest(const ReadRequest& request, bool wholePackage, ListingFeed* feed) {
    InspectRequest inspect;
    inspect.codePage = request.codePage;
    inspect.useRecorded = request.useRecorded;
    inspect.wholePackage = wholePackage;
    inspect.digests = request.digests;
    // The request holds a bare pointer, so the feed has to outlive the read. Without a sink in the
    // request the pointer stays null, even though the caller built a feed.
    inspect.sink = request.sink ? feed : nullptr;
    return inspect;
}

// The file at `path`, opened, read into `package` as `request` asks.
Status readFile(const std::string& path, const InspectRequest& request, host::FileSource& file,
                InspectedPackage& package) {
    // `file` belongs to the caller, which lets verify inspect the stub through it after the
    // payload has been read.
    Status status = file.open(path);
    if (!status) return status;
    return aboutPath(path, inspectSource(file, request, package));
}

// What verify checks of an installer beyond its payload: how it writes
// names, against how it records them and how --codepage (when given) read
// them, and its stub, whose report `stub` holds when `stubRead`.
Status checkInstaller(const std::string& path, const host::FileSource& file, const InspectedPackage& package,
                      bool codePageGiven, StubReport& stub, bool& stubRead) {
    std::vector<Problem> problems;
    // A negative recorded code page means none was recorded, and the one used for reading stands
    // in. With 1252 recorded and 932 given, `stored` is 1252 and both checks run; with none
    // recorded, `stored` equals the reading page and the second check is skipped.
    const int stored = package.recordedCodePage >= 0 ? package.recordedCodePage : package.codePage;
    addProblems(aboutPath(path, checkNamesMode(stored, package.activeCodePage)), problems);
    if (codePageGiven && package.codePage != stored)
        addProblems(aboutPath(path, checkReadingCodePage(package.codePage, package.activeCodePage)), problems);
    const Status status = inspectStub(file, stub);
    // Set before the early return, so the caller knows whether `stub` can be used. Problems found
    // with the names are still returned when the stub cannot be read.
    stubRead = status.ok();
    if (!status) {
        addProblems(aboutPath(path, status), problems);
        return Status::of(problems);
    }
    for (const std::string& problem : stubProblems(stub)) problems.push_back({path, problem});
    return Status::of(problems);
}

// smoke.py's exit status when Python could not start it, and the status
// runProgram gives beyond this for a child a signal ended.
constexpr int commandNotFound = 127;
constexpr int signalled = 128;

}  // namespace

ProgramFiles programFiles() {
    ProgramFiles files;
    files.program = host::executablePath();
    const std::string folder = host::executableFolder();
    if (folder.empty()) return files;
    // For a program in /opt/q/bin this gives /opt/q/bin/quendra-stub.exe, then
    // /opt/q/share/quendra/quendra-stub.exe.
    files.stubCandidates = {host::joinPath(folder, defaultStubName), sharedFile(folder, defaultStubName)};
    files.stubCandidatesX86_64 = {host::joinPath(folder, x86_64StubName), sharedFile(folder, x86_64StubName)};
    files.smokeScript = sharedFile(folder, "wine/smoke.py");
    files.driver = sharedFile(folder, "quendra-wine-driver.exe");
    return files;
}

TerminalFacts standardErrorTerminal() {
    TerminalFacts facts;
    facts.isTerminal = host::standardErrorIsTerminal();
    facts.columns = host::terminalColumns();
    return facts;
}

ListResult listFile(const std::string& path, const ReadRequest& request) {
    ListResult result;
    ListingFeed feed(request.sink, request.digests);
    host::FileSource file;
    InspectedPackage package;
    // Digests need the files' contents, so asking for them makes list read the whole package;
    // otherwise the table is enough.
    result.status = readFile(path, inspectRequest(request, request.digests, &feed), file, package);
    result.package = listedPackage(package);
    return result;
}

VerifyResult verifyFile(const std::string& path, const ReadRequest& request) {
    VerifyResult result;
    ListingFeed feed(request.sink, request.digests);
    host::FileSource file;
    InspectedPackage package;
    std::vector<Problem> problems;
    addProblems(readFile(path, inspectRequest(request, true, &feed), file, package), problems);
    // Taken before checkInstaller adds its problems to the same list, so a faulty stub does not
    // make a sound package count as unread.
    result.packageRead = problems.empty();
    result.package = listedPackage(package);
    result.names = describeNamesMode(package.codePage, package.activeCodePage);
    if (package.fromInstaller && package.payloadFound)
        addProblems(checkInstaller(path, file, package, !request.useRecorded, result.stub, result.stubRead), problems);
    result.status = Status::of(problems);
    return result;
}

ExtractResult extractFile(const std::string& path, const ReadRequest& read, const std::string& folder,
                          const ExtractRequest& request) {
    ExtractResult result;
    host::FileSource file;
    result.status = file.open(path);
    if (!result.status) return result;
    InspectedPackage package;
    result.status =
        extractPackage(file, path, inspectRequest(read, true, nullptr), folder, request, package, result.written);
    return result;
}

SmokeResult smokeInstaller(const SmokeRequest& request, const ProgramFiles& files) {
    SmokeResult result;
    const std::string script = existing(files.smokeScript);
    // A driver given by the caller is used as it stands; only the shipped one is looked up on
    // disk.
    const std::string driver = request.driver.empty() ? existing(files.driver) : request.driver;
    std::vector<Problem> missing;
    if (script.empty()) missing.push_back({"", "smoke: smoke.py not found (looked in ../share/quendra/wine/ and this build)"});
    if (driver.empty())
        missing.push_back(
            {"", "smoke: the Wine test driver quendra-wine-driver.exe not found; give one with --driver FILE"});
    // Both lookups come first, so one run names everything missing.
    if (!missing.empty()) {
        result.end = SmokeEnd::notStarted;
        result.status = Status::of(missing);
        return result;
    }
    std::vector<std::string> command = {"python3", script, "--packer", files.program, "--driver", driver};
    if (request.json) command.push_back("--json");
    if (!request.outFolder.empty()) command.insert(command.end(), {"--out", request.outFolder});
    command.insert(command.end(), {"--", request.installer});
    // Starts nonzero, so that only a status written by runProgram can count as passed.
    int exitStatus = 1;
    result.status = host::runProgram(command, exitStatus);
    // Both rewrites require that runProgram itself succeeded, which keeps its own error message
    // otherwise. Exit status 137 is reported as signal 9 (137 - 128), while 128 itself counts as
    // an ordinary failure.
    if (result.status && exitStatus == commandNotFound)
        result.status = Status::failure("smoke: python3 did not start " + script);
    else if (result.status && exitStatus > signalled)
        result.status = Status::failure("smoke: " + script + " was killed (signal " +
                                        std::to_string(exitStatus - signalled) +
                                        ") before it answered; the next smoke removes what it left");
    // The rewritten statuses end here as stopped. A failed smoke test leaves `status` ok, so
    // callers must look at `end` to tell it from a pass.
    if (!result.status) result.end = SmokeEnd::stopped;
    else result.end = exitStatus == 0 ? SmokeEnd::passed : SmokeEnd::failed;
    return result;
}
