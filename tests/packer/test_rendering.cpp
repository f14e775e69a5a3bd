// Each result's renderer gives its text and its JSON from the same result:
// both forms are held here, case by case, on results made by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Json.h"
#include "Rendering.h"

namespace {

// Compares the text and JSON that the renderers produce with literal strings, using results filled
// in by hand, so no package or installer is read. Builder functions give each test a plausible
// result, and a test changes the few fields it is about before passing it to a renderer. The JSON
// fields are turned into one string here, so their order and spacing are part of what is checked.
// A recurring rule is that a failed operation gives no success text, while its JSON still tells
// what is known.
std::string json(const Rendered& rendered) { return jsonObject(rendered.json); }

// The folder is fixed to "dist" because a check names the folder in its first line, while a build
// names the output.
BuildRequest requestTo(const std::string& output, BuildKind kind = BuildKind::installer) {
    BuildRequest request;
    request.kind = kind;
    request.output = output;
    request.package.folder = "dist";
    return request;
}

// Leaves the status at its default, which the renderers treat as success. Marking the result as
// checked matters: the untouched BuildResult among the build cases renders as an empty object.
BuildResult counted(size_t files, uint64_t packageBytes, size_t payloadBytes, size_t installerBytes) {
    BuildResult result;
    result.checked = true;
    result.files = files;
    result.packageBytes = packageBytes;
    result.payloadBytes = payloadBytes;
    result.installerBytes = installerBytes;
    return result;
}

struct BuildCase {
    const char* name;
    BuildRequest request;
    BuildResult result;
    std::string text;
    bool onStandardError;
    std::string json;
};

TEST(Rendering, BuildShowsWhatWasWrittenInBothForms) {
    // The installer size is zero because the write failed. The JSON must then show null for it,
    // yet keep the counts found before the write.
    BuildResult failed = counted(1, 566, 47, 0);
    failed.status = Status::failure("setup.exe", "write failed: No space left on device");
    // Sizes are shown in decimal units with three significant digits: 210100000 bytes become "210
    // MB" and 1500000 become "1.50 MB", while 566 stays in bytes. A count of one takes the
    // singular "file". For output "-" the text goes to standard error, so that it does not mix
    // with the payload on standard output, and the JSON output is null.
    const BuildCase cases[] = {
        {"an installer", requestTo("setup.exe"), counted(2000, 530000000, 210000000, 210100000),
         "setup.exe:\n  2000 files, package 530 MB\n  payload 210 MB, installer 210 MB\n", false,
         R"({"output": "setup.exe", "written": true, "files": 2000, "package_bytes": 530000000, )"
         R"("payload_bytes": 210000000, "installer_bytes": 210100000})"},
        {"a payload to standard output", requestTo("-", BuildKind::payload), counted(1, 566, 47, 0),
         "standard output:\n  1 file, package 566 bytes\n  payload 47 bytes\n", true,
         R"({"output": null, "written": true, "files": 1, "package_bytes": 566, "payload_bytes": 47, )"
         R"("installer_bytes": null})"},
        {"a write that failed", requestTo("setup.exe"), failed, "", false,
         R"({"output": "setup.exe", "written": false, "files": 1, "package_bytes": 566, "payload_bytes": 47, )"
         R"("installer_bytes": null})"},
        {"checks that failed", requestTo("setup.exe"), BuildResult{}, "", false, "{}"},
    };
    // Each comparison carries the case name, since the line number alone would not tell which
    // entry of the table failed.
    for (const BuildCase& c : cases) {
        const Rendered rendered = renderBuild(c.request, c.result);
        EXPECT_EQ(rendered.text, c.text) << c.name;
        EXPECT_EQ(rendered.textOnStandardError, c.onStandardError) << c.name;
        EXPECT_EQ(json(rendered), c.json) << c.name;
    }
}

TEST(Rendering, CheckSaysNothingWasWritten) {
    const Rendered passed = renderCheck(requestTo(""), counted(3, 1500000, 0, 0));
    EXPECT_EQ(passed.text, "dist: OK\n  3 files, package 1.50 MB\n  nothing written\n");
    EXPECT_EQ(json(passed), R"({"folder": "dist", "written": false, "files": 3, "package_bytes": 1500000})");
    BuildResult tooLarge = counted(3, 1500000, 0, 0);
    // The failure removes the text but leaves the JSON as it was for the passed check, so the
    // reason for the failure does not appear in the rendered fields.
    tooLarge.status = Status::failure("dist", "the installer would be 2 GiB or more");
    const Rendered failed = renderCheck(requestTo(""), tooLarge);
    EXPECT_EQ(failed.text, "");
    EXPECT_EQ(json(failed), json(passed));
}

// Uses the stored name for the first two members, which suits plain names. The third is the form
// printed in the text listing, and it differs when a name needs quoting.
ShownName shown(const std::string& stored, const std::string& display) { return {stored, stored, display}; }

// Shared by the listing header, the totals and the verify tests, so a changed number here also has
// to be changed in their expected strings.
ListedPackage installerPackage() {
    ListedPackage package;
    package.fromInstaller = true;
    package.architecture = "i686";
    package.codePage = utf8CodePage;
    package.codePageRecorded = true;
    package.launch = shown("setup.exe", "setup.exe");
    package.files = 2;
    package.dataBytes = 3001;
    package.packageBytes = 3566;
    package.payloadBytes = 120;
    return package;
}

TEST(Rendering, TheListingHeaderGivesTheLaunchNameAndHowNamesAreRead) {
    // The second argument selects the verbose form. Its time columns are eight characters wider,
    // for a point and seven digits, and a column for the 64 hash digits comes before the name. The
    // headings have to follow these widths to stay above the values.
    const Rendered installer = renderListingHeader(installerPackage(), false);
    EXPECT_EQ(installer.text, "launch: setup.exe\n"
                              "        size  created (UTC)        accessed (UTC)       written (UTC)        name\n");
    EXPECT_EQ(json(installer), R"({"kind": "installer", "architecture": "i686", "code_page": 65001, )"
                               R"("code_page_recorded": true, "launch": "setup.exe"})");
    // A default package stands for a bare payload: with no launch name, the text says "(none)" and
    // the JSON gives null, as it does for the architecture and code page.
    const Rendered payload = renderListingHeader(ListedPackage{}, true);
    EXPECT_EQ(payload.text, "launch: (none)\n"
                            "        size  created (UTC)                accessed (UTC)               written (UTC)"
                            "                sha256                                                            name\n");
    EXPECT_EQ(json(payload), R"({"kind": "payload", "architecture": null, "code_page": null, )"
                             R"("code_page_recorded": false, "launch": null})");
}

// Nothing is converted here, so the caller must pass a file time and calendar fields that agree.
// For 132070842111234567, counted in units of 100 nanoseconds, the last seven digits are the ticks
// 1234567, and the remaining 13207084211 seconds leave 11 when divided by 60, which is the second
// passed in.
StoredTime at(uint64_t fileTime, int64_t year, int month, int day, int hour, int minute, int second, uint32_t ticks) {
    StoredTime time;
    time.fileTime = fileTime;
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    time.ticks = ticks;
    return time;
}

TEST(Rendering, AnEntryIsALineAndAnObject) {
    ListedEntry entry;
    entry.name = {" lead\x01", " lead\x01", "\" lead\\x01\""};
    entry.size = 3000;
    entry.created = at(132070842111234567, 2019, 7, 8, 18, 30, 11, 1234567);
    // A file time of zero is the start of the FILETIME count, 1601-01-01, and is printed as that
    // date rather than left blank.
    entry.accessed = at(0, 1601, 1, 1, 0, 0, 0, 0);
    entry.written = at(132070842111234567, 2019, 7, 8, 18, 30, 11, 1234567);
    // Filling the 32 bytes with one value keeps the expected hash simple: "ab" repeated 32 times,
    // 64 digits in total.
    entry.sha256.fill(0xAB);
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "ab";

    const RenderedEntry plain = renderEntry(entry, false);
    EXPECT_EQ(plain.text, "        3000  2019-07-08 18:30:11  1601-01-01 00:00:00  2019-07-08 18:30:11  \" lead\\x01\"\n");
    const RenderedEntry verbose = renderEntry(entry, true);
    EXPECT_EQ(verbose.text, "        3000  2019-07-08 18:30:11.1234567  1601-01-01 00:00:00.0000000  "
                            "2019-07-08 18:30:11.1234567  " + hex + "  \" lead\\x01\"\n");
    const std::string object =
        R"({"name": " lead\u0001", "name_bytes": "206c65616401", "size": 3000, )"
        R"("created": {"utc": "2019-07-08T18:30:11.1234567Z", "filetime": 132070842111234567}, )"
        R"("accessed": {"utc": "1601-01-01T00:00:00.0000000Z", "filetime": 0}, )"
        R"("written": {"utc": "2019-07-08T18:30:11.1234567Z", "filetime": 132070842111234567}, )"
        R"("sha256": ")" + hex + R"("})";
    // Verbose affects only the text. The JSON carries the ticks and the hash in both forms, so its
    // readers need not care about the flag.
    EXPECT_EQ(plain.json, object);
    EXPECT_EQ(verbose.json, object);
}

TEST(Rendering, ListTotals) {
    const Rendered totals = renderListTotals(installerPackage());
    // Totals are given as exact byte counts, unlike the rounded units in the build summary.
    EXPECT_EQ(totals.text, "2 files, 3001 bytes; package 3566 bytes, payload 120 bytes\n");
    EXPECT_EQ(json(totals), R"({"files": 2, "bytes": 3001, "package_bytes": 3566, "payload_bytes": 120})");
}

struct VerifyCase {
    const char* name;
    VerifyResult result;
    std::string text;
    std::string json;
};

// The package is filled in even when packageRead is false, so the cases with false show that the
// renderer goes by the flag and not by leftover values. A failed status is set along with it,
// which also suppresses the "OK" line.
VerifyResult verified(bool packageRead, bool stubRead, SignedHash hash) {
    VerifyResult result;
    result.packageRead = packageRead;
    result.package = installerPackage();
    result.names = "UTF-8 (active code page manifest)";
    result.stubRead = stubRead;
    result.stub.hasDialog = true;
    // Equal values make the checksum hold. 0xC0FFEE is 12648430 in decimal, which is how the JSON
    // shows it, while the text pads it to 0x00C0FFEE.
    result.stub.storedChecksum = result.stub.computedChecksum = 0xC0FFEE;
    result.stub.signaturePresent = hash != SignedHash::absent;
    result.stub.signedHash = hash;
    if (!packageRead) result.status = Status::failure("setup.exe", "is a damaged Quendra installer: ...");
    return result;
}

TEST(Rendering, VerifyTellsThePackageTheStubAndTheSignature) {
    // The package itself was read, so its totals stay in the JSON, but the failed status removes
    // the "OK" and names lines from the text. The stub and signature lines remain to show what is
    // wrong.
    VerifyResult foreign = verified(true, true, SignedHash::notChecked);
    foreign.stub.hasDialog = false;
    foreign.stub.missingStrings = {3, 7};
    foreign.stub.computedChecksum = 1;
    foreign.stub.notCheckedReason = "its digest is SHA-1";
    foreign.status = Status::failure("setup.exe", "is not a Quendra stub");
    // The second raw string needs the delimiter j because its content has a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    const std::string totals =
        R"("files": 2, "bytes": 3001, "package_bytes": 3566, "payload_bytes": 120, )"
        R"j("names": "UTF-8 (active code page manifest)", )j";
    // Ends with a comma and a space so that the signature can follow directly. The damaged payload
    // case cuts off these two characters and supplies its own separator.
    const std::string soundStub =
        R"("stub": {"quendra_dialog": true, "missing_strings": [], )"
        R"("checksum": {"stored": 12648430, "computed": 12648430, "ok": true}}, )";
    const VerifyCase cases[] = {
        {"a sound installer", verified(true, true, SignedHash::matches),
         "setup.exe: OK (installer, 2 files, package 3566 bytes, payload 120 bytes)\n"
         "names: UTF-8 (active code page manifest)\n"
         "stub: i686, Quendra dialog present, catalogue strings present, PE checksum 0x00C0FFEE holds\n"
         "signature: Authenticode, its signed SHA-256 hash matches the file\n",
         "{" + totals + soundStub + R"("signature": {"present": true, "signed_hash": "matches"}})"},
        {"a payload damaged after signing", verified(false, true, SignedHash::differs),
         "stub: i686, Quendra dialog present, catalogue strings present, PE checksum 0x00C0FFEE holds\n"
         "signature: Authenticode, its signed SHA-256 hash DIFFERS from the file's\n",
         "{" + soundStub.substr(0, soundStub.size() - 2) +
             R"(, "signature": {"present": true, "signed_hash": "differs"}})"},
        {"a foreign stub", foreign,
         "stub: i686, Quendra dialog MISSING, catalogue strings INCOMPLETE, PE checksum 0x00C0FFEE WRONG\n"
         "signature: Authenticode, its hash not checked (its digest is SHA-1)\n",
         "{" + totals +
             R"("stub": {"quendra_dialog": false, "missing_strings": [3, 7], )"
             R"("checksum": {"stored": 12648430, "computed": 1, "ok": false}}, )"
             R"("signature": {"present": true, "signed_hash": "not checked"}})"},
        {"an unsigned payload", [] {
             // A lambda called on the spot adjusts the result inside the table. A payload has no
             // stub, so stubRead is false and both stub and signature become null. In the last
             // case, where neither part was read, the object is empty instead.
             VerifyResult payload = verified(true, false, SignedHash::absent);
             payload.package.fromInstaller = false;
             payload.names = "printable ASCII";
             return payload;
         }(),
         "setup.exe: OK (payload, 2 files, package 3566 bytes, payload 120 bytes)\nnames: printable ASCII\n",
         R"({"files": 2, "bytes": 3001, "package_bytes": 3566, "payload_bytes": 120, "names": "printable ASCII", )"
         R"("stub": null, "signature": null})"},
        {"a file read no further than its start", verified(false, false, SignedHash::absent), "", "{}"},
    };
    for (const VerifyCase& c : cases) {
        const Rendered rendered = renderVerify("setup.exe", c.result);
        EXPECT_EQ(rendered.text, c.text) << c.name;
        EXPECT_EQ(json(rendered), c.json) << c.name;
    }
}

TEST(Rendering, ExtractCountsTheFilesWritten) {
    ExtractResult result;
    result.written = 2;
    ExtractRequest request;
    EXPECT_EQ(renderExtract("out", request, result).text, "out: extracted 2 files\n");
    EXPECT_EQ(json(renderExtract("out", request, result)), R"({"files": 2})");
    // The extracted data itself goes to standard output here, so a summary line would end up among
    // it; the text must be empty.
    request.toStandardOutput = true;
    EXPECT_EQ(renderExtract("", request, result).text, "");
    // A failure gives no text either, but the JSON still reports the count, here zero.
    result.status = Status::failure("out/a.txt", "exists; give --overwrite to replace it");
    result.written = 0;
    request.toStandardOutput = false;
    EXPECT_EQ(renderExtract("out", request, result).text, "");
    EXPECT_EQ(json(renderExtract("out", request, result)), R"({"files": 0})");
}

TEST(Rendering, SmokeThatDidNotRunTellsItsOutcome) {
    SmokeRequest request;
    request.installer = "setup.exe";
    SmokeResult result;
    // The two ends map to different words: "refused" when the installer was not started and
    // "failed" when it was stopped. The JSON then holds just the installer and the outcome.
    result.end = SmokeEnd::notStarted;
    EXPECT_EQ(json(renderSmoke(request, result)), R"({"installer": "setup.exe", "outcome": "refused"})");
    result.end = SmokeEnd::stopped;
    EXPECT_EQ(json(renderSmoke(request, result)), R"({"installer": "setup.exe", "outcome": "failed"})");
    EXPECT_EQ(renderSmoke(request, result).text, "");
}

}  // namespace
