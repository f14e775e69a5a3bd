// verify: the payload checked under the stub's rules and, for an installer,
// the stub, its checksum, its signature and how it stores names.
#include <cstdio>

#include "Commands.h"
#include "ListingOutput.h"
#include "NameEncoding.h"
#include "Plural.h"
#include "ReadingCommon.h"

namespace {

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

std::string jsonSignature(const StubReport& report) {
    return jsonObject({{"present", jsonBool(report.signaturePresent)},
                       {"signed_hash", report.signaturePresent ? jsonString(describeSignedHash(report.signedHash))
                                                               : "null"}});
}

void printStubReport(const StubReport& report, const std::string& architecture) {
    std::printf("stub: %s, Quendra dialog %s, catalogue strings %s, PE checksum 0x%08X %s\n", architecture.c_str(),
                report.hasDialog ? "present" : "MISSING", report.missingStrings.empty() ? "present" : "INCOMPLETE",
                report.storedChecksum, report.storedChecksum == report.computedChecksum ? "holds" : "WRONG");
    if (!report.signaturePresent) std::printf("signature: none\n");
    else if (report.signedHash == SignedHash::matches)
        std::printf("signature: Authenticode, its signed SHA-256 hash matches the file\n");
    else if (report.signedHash == SignedHash::differs)
        std::printf("signature: Authenticode, its signed SHA-256 hash DIFFERS from the file's\n");
    else std::printf("signature: Authenticode, its hash not checked (%s)\n", report.notCheckedReason.c_str());
}

void printVerified(const std::string& path, const InspectedPackage& package) {
    std::printf("%s: OK (%s, %s, package %llu bytes, payload %llu bytes)\n", path.c_str(),
                package.fromInstaller ? "installer" : "payload", countOf(package.fileCount, "file").c_str(),
                static_cast<unsigned long long>(package.packageSize),
                static_cast<unsigned long long>(package.payloadSize));
    std::printf("names: %s\n", describeNamesMode(package.codePage, package.activeCodePage).c_str());
}

// verify into `report`. The stub and its signature are told whatever the
// payload's state, once the installer's resources were read.
void verify(const Arguments& args, Report& report) {
    const std::string& path = args.positional[0];
    JsonListing listing(report);
    ReadRequest request = readRequest(args, true);
    if (report.json) request.sink = &listing;
    const VerifyResult result = verifyFile(path, request);
    report.add(result.status);
    const InspectedPackage& package = result.package;
    if (result.packageRead) {
        listing.totals(package);
        report.members.push_back({"names", jsonString(describeNamesMode(package.codePage, package.activeCodePage))});
    }
    if (result.stubRead || result.packageRead) {
        report.members.push_back({"stub", result.stubRead ? jsonStub(result.stub) : "null"});
        report.members.push_back({"signature", result.stubRead ? jsonSignature(result.stub) : "null"});
    }
    if (report.json) return;
    if (report.ok()) printVerified(path, package);
    if (result.stubRead) printStubReport(result.stub, package.architecture);
}

}  // namespace

int runVerify(const Arguments& args) {
    Report report = readingReport(args);
    return runReported(report, [&] { verify(args, report); });
}
