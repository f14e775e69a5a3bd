// list, verify and extract: an installer or a payload read back.
#include <cstdio>

#include "Commands.h"
#include "HostFiles.h"
#include "Json.h"
#include "NameEncoding.h"
#include "PackageCommands.h"
#include "PackageInspector.h"
#include "Plural.h"
#include "StubCheck.h"

namespace {

// Names are read in --codepage, else in the code page the installer records.
ReadRequest readRequest(const Arguments& args, bool wholePackage) {
    // The caller decides wholePackage, while the digests follow --json alone, so a text run of
    // verify or extract reads the whole package without asking for digests.
    ReadRequest request;
    request.codePage = args.codePage;
    // A code page given on the command line switches the recorded one off, even when both are the
    // same number.
    request.useRecorded = !args.codePageGiven;
    request.wholePackage = wholePackage;
    request.digests = args.json;
    return request;
}

// Opens the file and reads its package as `request` asks.
Status openAndInspect(const Arguments& args, const ReadRequest& request, host::FileSource& file,
                      InspectedPackage& package) {
    const std::string& path = args.positional[0];
    Status status = file.open(path);
    if (!status) return status;
    status = inspectSource(file, request, package);
    // Only an inspection failure goes through namingFile; a failed open returns above with its
    // message as it came.
    return status ? status : namingFile(path, status);
}

// Splits a message into its lines, undoing the join that Status::failure does for a list of
// reasons. "a\nb" gives "a" and "b"; an empty text gives one empty string, and a newline at the
// end gives a last empty one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        // Without a further newline, end is npos and the count is far too large, but substr stops
        // at the end of the text. For "ab\ncd" the second turn starts at 3 and takes "cd".
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// The helpers take values that are already JSON, so the ids go in as bare numbers and the checksum
// object is built first, then nested as a value.
std::string jsonStub(const StubReport& report) {
    std::vector<std::string> missing;
    for (int id : report.missingStrings) missing.push_back(std::to_string(id));
    const std::string checksum =
        jsonObject({{"stored", std::to_string(report.storedChecksum)},
                    {"computed", std::to_string(report.computedChecksum)},
                    {"ok", jsonBool(report.storedChecksum == report.computedChecksum)}});
    return jsonObject({{"quendra_dialog", jsonBool(report.hasDialog)},
                       {"missing_strings", jsonArray(missing)},
                       {"checksum", checksum}});
}

// Without a signature there is no hash result to describe, so signed_hash is a bare null and not a
// quoted word.
std::string jsonSignature(const StubReport& report) {
    return jsonObject({{"present", jsonBool(report.signaturePresent)},
                       {"signed_hash", report.signaturePresent ? jsonString(describeSignedHash(report.signedHash))
                                                               : "null"}});
}

// runVerify calls this only for an installer, and only after its list of problems came out empty.
void printStubReport(const StubReport& report) {
    std::printf("stub: Quendra dialog %s, catalogue strings %s, PE checksum 0x%08X %s\n",
                report.hasDialog ? "present" : "MISSING", report.missingStrings.empty() ? "present" : "INCOMPLETE",
                report.storedChecksum, report.storedChecksum == report.computedChecksum ? "holds" : "WRONG");
    // Presence is tested before signedHash, which has a meaning only with a signature. The last
    // branch takes every result other than matches and differs, and prints the reason kept in the
    // report.
    if (!report.signaturePresent) std::printf("signature: none\n");
    else if (report.signedHash == SignedHash::matches)
        std::printf("signature: Authenticode, its signed SHA-256 hash matches the file\n");
    else if (report.signedHash == SignedHash::differs)
        std::printf("signature: Authenticode, its signed SHA-256 hash DIFFERS from the file's\n");
    else std::printf("signature: Authenticode, its hash not checked (%s)\n", report.notCheckedReason.c_str());
}

}  // namespace

// list reads the table only; with --json, which gives every entry's
// SHA-256, the whole package.
int runList(const Arguments& args) {
    // args.json serves twice here: it asks for the whole package and selects the output, so the
    // JSON listing is not built from a table-only read.
    host::FileSource file;
    InspectedPackage package;
    Status status = openAndInspect(args, readRequest(args, args.json), file, package);
    if (!status) return printProblems(status.message), exitFailure;
    if (args.json) std::printf("%s\n", jsonListing(package, package.codePage).c_str());
    else printListing(package, package.codePage, stdout);
    return exitSuccess;
}

// Gathers problems instead of stopping at the first, so one run reports the names mode and the
// stub together. A file that cannot be opened or inspected skips those checks and gives only its
// own reasons. The exit code follows the list of problems in both output forms.
int runVerify(const Arguments& args) {
    const std::string& path = args.positional[0];
    host::FileSource file;
    InspectedPackage package;
    std::vector<std::string> problems;
    Status status = openAndInspect(args, readRequest(args, true), file, package);
    // One entry per reason keeps the JSON array readable. These lines get no path prefix here,
    // unlike the ones added below, because openAndInspect has dealt with naming the file.
    if (!status) problems = lines(status.message);
    StubReport report;
    // A bare payload has no stub, so report keeps its defaults and is not shown.
    const bool installer = status && package.fromInstaller;
    if (installer) {
        // The check concerns what the installer itself records, not what --codepage chose for this
        // reading: with 932 recorded and 1252 given, 932 is checked. A negative value means none
        // is recorded, and then the code page used for reading stands in.
        const int stored = package.recordedCodePage >= 0 ? package.recordedCodePage : package.codePage;
        Status mode = checkNamesMode(stored, package.activeCodePage);
        if (!mode) problems.push_back(path + ": " + mode.message);
        Status stubStatus = inspectStub(file, report);
        // A failed inspection of the stub becomes problems too, in place of the list drawn from
        // the report.
        for (const std::string& problem : stubStatus ? stubProblems(report) : lines(stubStatus.message))
            problems.push_back(path + ": " + problem);
    }
    // JSON is printed on failure as well, so a caller gets one object whatever the outcome and
    // finds the reasons in it.
    if (args.json) {
        std::vector<std::pair<std::string, std::string>> members = {{"file", jsonString(path)},
                                                                     {"ok", jsonBool(problems.empty())}};
        std::vector<std::string> quoted;
        for (const std::string& problem : problems) quoted.push_back(jsonString(problem));
        members.push_back({"problems", jsonArray(quoted)});
        // After a failed read the object ends with file, ok and problems. After a good one the
        // stub and signature members are present even for a bare payload, as null.
        if (status) {
            for (auto& member : jsonListingMembers(package, package.codePage)) members.push_back(member);
            members.push_back({"names", jsonString(describeNamesMode(package.codePage, package.activeCodePage))});
            members.push_back({"stub", installer ? jsonStub(report) : "null"});
            members.push_back({"signature", installer ? jsonSignature(report) : "null"});
        }
        std::printf("%s\n", jsonObject(members).c_str());
        return problems.empty() ? exitSuccess : exitFailure;
    }
    if (!problems.empty()) return printProblems(Status::failure(problems).message), exitFailure;
    // The casts match %llu, which needs exactly unsigned long long on every platform.
    std::printf("%s: OK (%s, %s, package %llu bytes, payload %llu bytes)\n", path.c_str(),
                package.fromInstaller ? "installer" : "payload", countOf(package.entries.size(), "file").c_str(),
                static_cast<unsigned long long>(package.packageSize),
                static_cast<unsigned long long>(package.payloadSize));
    std::printf("names: %s\n", describeNamesMode(package.codePage, package.activeCodePage).c_str());
    if (installer) printStubReport(report);
    return exitSuccess;
}

// Opens the file itself rather than through openAndInspect, because extractPackage takes the read
// request and fills package along with writing the files.
int runExtract(const Arguments& args) {
    const std::string& path = args.positional[0];
    host::FileSource file;
    Status status = file.open(path);
    if (!status) return printProblems(status.message), exitFailure;
    ExtractRequest request;
    // The first positional is the file and the rest are names, so at least one positional must be
    // there for begin() + 1 to be valid. With nothing after it, names stays empty.
    request.names.assign(args.positional.begin() + 1, args.positional.end());
    request.overwrite = args.overwrite;
    InspectedPackage package;
    size_t written = 0;
    status = extractPackage(file, path, readRequest(args, true), args.folder, request, package, written);
    if (!status) return printProblems(status.message), exitFailure;
    std::printf("%s: extracted %s\n", args.folder.c_str(), countOf(written, "file").c_str());
    return exitSuccess;
}
