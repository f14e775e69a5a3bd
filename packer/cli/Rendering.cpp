/*
 * Formats the results of packing, listing, verifying, extracting and smoke runs, each as text for
 * a person and as name and value pairs for the JSON object. The helpers in the unnamed namespace
 * turn counts, times, hashes and stub findings into finished fragments, and the render functions
 * put these together in the order in which they are to appear. JSON values are encoded here, so a
 * string has to pass through jsonString before it goes into a member. A line that reports success
 * is made only when the result's status is good, while members are filled as far as the result
 * got. No state is kept between calls.
 */
#include "Rendering.h"

#include <cstdarg>
#include <cstdio>

#include "Json.h"
#include "Plural.h"

namespace {

// Declared apart from its definition because GCC does not take the attribute at this place on a
// definition. With it the compiler checks each call's arguments against the format.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string text(const char* format, ...) {
    // vsnprintf cuts what does not fit, so at most 511 characters come back. Paths and entry names
    // have no such limit, so the renderers join them with + instead of passing them here.
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return line;
}

// Plain decimal digits, without separators or quotes, so the result serves both as a JSON number
// and inside a line of text.
std::string number(uint64_t value) { return std::to_string(value); }

// Shared by renderBuild and renderCheck, so that both give these figures under the same names.
JsonMembers countMembers(const BuildResult& result) {
    return {{"files", number(result.files)}, {"package_bytes", number(result.packageBytes)}};
}

// Shared by renderListTotals and renderVerify, which keeps the totals of both alike.
JsonMembers totalsMembers(const ListedPackage& package) {
    return {{"files", number(package.files)},
            {"bytes", number(package.dataBytes)},
            {"package_bytes", number(package.packageBytes)},
            {"payload_bytes", number(package.payloadBytes)}};
}

// With `between` "T", ticks and `end` "Z", a time reads 2024-03-05T07:08:09.0000015Z. For
// four-digit years the form without ticks and `end` takes 19 characters, and ticks add 8 more;
// renderListingHeader's column widths rest on this.
std::string utc(const StoredTime& t, const char* between, bool ticks, const char* end) {
    std::string shown = text("%04lld-%02d-%02d%s%02d:%02d:%02d", static_cast<long long>(t.year), t.month, t.day,
                             between, t.hour, t.minute, t.second);
    // Padded with zeros to seven digits, as a fraction must be: 15 ticks are .0000015, not .15.
    if (ticks) shown += text(".%07u", static_cast<unsigned>(t.ticks));
    return shown + end;
}

// Gives the ticks whatever the listing's verbosity, beside the time as one number.
std::string jsonTime(const StoredTime& time) {
    return jsonObject({{"utc", jsonString(utc(time, "T", true, "Z"))}, {"filetime", number(time.fileTime)}});
}

// The loop variable is unsigned char for a reason: where char is signed, the byte 0xE9 would reach
// the format as a negative int and print as ffffffe9 instead of e9.
std::string hex(const std::string& bytes) {
    std::string shown;
    for (unsigned char c : bytes) shown += text("%02x", c);
    return shown;
}

// These words are the values of "signed_hash" in the JSON, so a change here changes what scripts
// read. The switch has no default, which lets the compiler warn when an enumerator has no case.
std::string describeSignedHash(SignedHash hash) {
    switch (hash) {
    case SignedHash::absent: return "none";
    case SignedHash::matches: return "matches";
    case SignedHash::differs: return "differs";
    case SignedHash::notChecked: return "not checked";
    }
    return "";
}

// The string ids go in as bare numbers, and an empty array means that none is missing. "ok" is the
// same comparison that stubLines makes for "holds" or "WRONG".
std::string jsonStub(const StubReport& report) {
    std::vector<std::string> missing;
    for (int id : report.missingStrings) missing.push_back(std::to_string(id));
    const std::string checksum = jsonObject({{"stored", number(report.storedChecksum)},
                                             {"computed", number(report.computedChecksum)},
                                             {"ok", jsonBool(report.storedChecksum == report.computedChecksum)}});
    return jsonObject({{"quendra_dialog", jsonBool(report.hasDialog)},
                       {"missing_strings", jsonArray(missing)},
                       {"checksum", checksum}});
}

// Without a signature "signed_hash" is null, not the word "none", whatever the report's signedHash
// holds.
std::string jsonSignature(const StubReport& report) {
    return jsonObject({{"present", jsonBool(report.signaturePresent)},
                       {"signed_hash", report.signaturePresent ? jsonString(describeSignedHash(report.signedHash))
                                                               : "null"}});
}

// Makes two lines, one for the stub and one for the signature. The architecture is a parameter
// because renderVerify takes it from the package, not from the stub's report.
std::string stubLines(const StubReport& report, const std::string& architecture) {
    std::string lines = text("stub: %s, Quendra dialog %s, catalogue strings %s, PE checksum 0x%08X %s\n",
                             architecture.c_str(), report.hasDialog ? "present" : "MISSING",
                             report.missingStrings.empty() ? "present" : "INCOMPLETE", report.storedChecksum,
                             report.storedChecksum == report.computedChecksum ? "holds" : "WRONG");
    // Comes before the hash is looked at: SignedHash::absent equals neither value tested below and
    // would end up in the "not checked" line.
    if (!report.signaturePresent) return lines + "signature: none\n";
    if (report.signedHash == SignedHash::matches)
        return lines + "signature: Authenticode, its signed SHA-256 hash matches the file\n";
    if (report.signedHash == SignedHash::differs)
        return lines + "signature: Authenticode, its signed SHA-256 hash DIFFERS from the file's\n";
    return lines + "signature: Authenticode, its hash not checked (" + report.notCheckedReason + ")\n";
}

}  // namespace

// In lines that fit 40 columns, but for the output's name: the exact
// figures are in the JSON.
Rendered renderBuild(const BuildRequest& request, const BuildResult& result) {
    Rendered rendered;
    // Without a completed check there are no figures to tell: the empty result adds neither text
    // nor members.
    if (!result.checked) return rendered;
    const bool toStandardOutput = writesStandardOutput(request);
    // Standard output has no path, so "output" is null there instead of an invented name.
    rendered.json = {{"output", toStandardOutput ? "null" : jsonString(request.output)},
                     {"written", jsonBool(result.status.ok())}};
    for (auto& member : countMembers(result)) rendered.json.push_back(member);
    rendered.json.push_back({"payload_bytes", number(result.payloadBytes)});
    // Zero installer bytes stand for no installer: null here, and left out of the text below.
    rendered.json.push_back({"installer_bytes", result.installerBytes ? number(result.installerBytes) : "null"});
    // A failed build keeps its members, with "written" false, but gets no text that would read as
    // success.
    if (!result.status) return rendered;
    rendered.text = (toStandardOutput ? std::string("standard output") : request.output) + ":\n  " +
                    countOf(result.files, "file") + ", package " + humanSize(result.packageBytes) + "\n  payload " +
                    humanSize(result.payloadBytes) +
                    (result.installerBytes ? ", installer " + humanSize(result.installerBytes) : "") + "\n";
    // Text on the same stream would end up among the output's own bytes.
    rendered.textOnStandardError = toStandardOutput;
    return rendered;
}

// "written" is a constant false, since a check leaves no file behind; the text says so too. As in
// renderBuild, a failure after the check keeps the counts and drops the text.
Rendered renderCheck(const BuildRequest& request, const BuildResult& result) {
    Rendered rendered;
    if (!result.checked) return rendered;
    rendered.json = {{"folder", jsonString(request.package.folder)}, {"written", jsonBool(false)}};
    for (auto& member : countMembers(result)) rendered.json.push_back(member);
    if (result.status)
        rendered.text = request.package.folder + ": OK\n  " + countOf(result.files, "file") + ", package " +
                        humanSize(result.packageBytes) + "\n  nothing written\n";
    return rendered;
}

Rendered renderListingHeader(const ListedPackage& package, bool verbose) {
    Rendered rendered;
    // The stored name decides whether there is one; the text then shows its display form and the
    // JSON its printable form.
    const bool launches = !package.launch.stored.empty();
    rendered.text = "launch: " + (launches ? package.launch.display : std::string("(none)")) + "\n";
    // The widths of utc's two forms: 19 for 2024-03-05 07:08:09, and 27 with the dot and seven
    // digits.
    const int width = verbose ? 27 : 19;
    // Each %-*s takes two arguments, the width and then the heading. Widths, gaps and the padded
    // sha256 heading must agree with the line that renderEntry builds, or the columns shift.
    rendered.text += text("%12s  %-*s  %-*s  %-*s  %s%s\n", "size", width, "created (UTC)", width, "accessed (UTC)",
                          width, "written (UTC)",
                          verbose ? "sha256                                                            " : "", "name");
    rendered.json = {{"kind", jsonString(package.fromInstaller ? "installer" : "payload")},
                     {"architecture", package.fromInstaller ? jsonString(package.architecture) : "null"},
                     {"code_page", package.codePage == asciiCodePage ? "null" : std::to_string(package.codePage)},
                     {"code_page_recorded", jsonBool(package.codePageRecorded)},
                     {"launch", launches ? jsonString(package.launch.printable) : "null"}};
    return rendered;
}

// `verbose` alters only the text; the JSON object has ticks and the digest either way.
RenderedEntry renderEntry(const ListedEntry& entry, bool verbose) {
    RenderedEntry rendered;
    const auto time = [verbose](const StoredTime& t) { return utc(t, " ", verbose, ""); };
    // The name comes last because its length varies, so it cannot push another column out of line.
    rendered.text = text("%12u  ", entry.size) + time(entry.created) + "  " + time(entry.accessed) + "  " +
                    time(entry.written) + "  " + (verbose ? Sha256::hex(entry.sha256) + "  " : "") +
                    entry.name.display + "\n";
    // "name_bytes" holds the stored bytes in hex, so the exact name can be recovered whatever
    // "name" shows.
    rendered.json = jsonObject({{"name", jsonString(entry.name.printable)},
                                {"name_bytes", jsonString(hex(entry.name.stored))},
                                {"size", number(entry.size)},
                                {"created", jsonTime(entry.created)},
                                {"accessed", jsonTime(entry.accessed)},
                                {"written", jsonTime(entry.written)},
                                {"sha256", jsonString(Sha256::hex(entry.sha256))}});
    return rendered;
}

// Uses exact byte counts, not humanSize, so the text can be compared with the JSON.
Rendered renderListTotals(const ListedPackage& package) {
    Rendered rendered;
    rendered.text = countOf(package.files, "file") + ", " + countOf(package.dataBytes, "byte") + "; package " +
                    number(package.packageBytes) + " bytes, payload " + number(package.payloadBytes) + " bytes\n";
    rendered.json = totalsMembers(package);
    return rendered;
}

// The stub and its signature are told whatever the payload's state, once
// the installer's resources were read.
Rendered renderVerify(const std::string& path, const VerifyResult& result) {
    Rendered rendered;
    const ListedPackage& package = result.package;
    // Totals and "names" are left out, not given as zero, when the package was not read.
    if (result.packageRead) {
        rendered.json = totalsMembers(package);
        rendered.json.push_back({"names", jsonString(result.names)});
    }
    // Both keys appear once either part was read. A package read without a stub gives null for
    // each; when neither was read the keys are missing.
    if (result.stubRead || result.packageRead) {
        rendered.json.push_back({"stub", result.stubRead ? jsonStub(result.stub) : "null"});
        rendered.json.push_back({"signature", result.stubRead ? jsonSignature(result.stub) : "null"});
    }
    if (result.status)
        rendered.text = path + ": OK (" + (package.fromInstaller ? "installer" : "payload") + ", " +
                        countOf(package.files, "file") + ", package " + number(package.packageBytes) +
                        " bytes, payload " + number(package.payloadBytes) + " bytes)\nnames: " + result.names + "\n";
    // Appended whatever the status, so after a failure these lines can be the whole text.
    if (result.stubRead) rendered.text += stubLines(result.stub, package.architecture);
    return rendered;
}

// "files" counts what was written even when extraction failed. The summary line is left out with
// toStandardOutput, where it would mix with the extracted data.
Rendered renderExtract(const std::string& folder, const ExtractRequest& request, const ExtractResult& result) {
    Rendered rendered;
    rendered.json = {{"files", number(result.written)}};
    if (result.status && !request.toStandardOutput)
        rendered.text = folder + ": extracted " + countOf(result.written, "file") + "\n";
    return rendered;
}

// Makes no text: runSmoke adds the result's status to the report, which tells the problem. Any end
// other than notStarted or passed becomes "failed".
Rendered renderSmoke(const SmokeRequest& request, const SmokeResult& result) {
    Rendered rendered;
    rendered.json = {{"installer", jsonString(request.installer)},
                     {"outcome", jsonString(result.end == SmokeEnd::notStarted ? "refused"
                                            : result.end == SmokeEnd::passed ? "passed"
                                                                              : "failed")}};
    return rendered;
}
