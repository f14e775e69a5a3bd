// quendra-pack: makes, inspects and verifies Quendra installers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostFiles.h"
#include "PackageCommands.h"
#include "PackageInspector.h"
#include "PackageWriter.h"
#include "ResourceInjector.h"
#include "TerminalProgress.h"
#include "FileTime.h"

#ifndef QUENDRA_DEFAULT_STUB
// Fallback for builds that don't set the macro. It has to expand to a string literal, because
// defaultStub returns it as a std::string and main dereferences it to look at its first character.
#define QUENDRA_DEFAULT_STUB ""
#endif

namespace {

// Returned by fail once a command has started its work, while exitUsage means the command line
// itself was refused. The help text promises both numbers to scripts, so they have to change
// together.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr const char* stubFileName = "quendra-stub.exe";

// Printed as it stands by main. The options, the default stub order and the exit statuses
// described here are coded separately in parseArguments, defaultStub and the two constants above,
// so a change there needs one here too.
const char* const helpText =
    "Usage: quendra-pack COMMAND [OPTIONS]\n"
    "\n"
    "Makes, inspects and verifies Quendra installers.\n"
    "\n"
    "Commands:\n"
    "  build   -o INSTALLER --launch NAME [--stub STUB] [--codepage CP] FOLDER\n"
    "          Pack every file of FOLDER into a copy of the stub, as resource\n"
    "          SETUP 2000 (language 1033). The stub starts NAME when done;\n"
    "          --launch \"\" starts nothing.\n"
    "  payload -o PAYLOAD --launch NAME [--codepage CP] FOLDER\n"
    "          Write only the zlib payload, for embedding with a resource compiler.\n"
    "  list    [--codepage CP] FILE\n"
    "          Print the launch name, each entry (size, times in UTC, name), totals.\n"
    "  verify  [--codepage CP] FILE\n"
    "          Check the resource, the zlib stream and its Adler-32, every bound\n"
    "          and every name under the stub's rules; report every name problem,\n"
    "          else the first fault.\n"
    "  extract -C DIR [--codepage CP] FILE\n"
    "          Unpack into DIR with the stored times (creation time where the\n"
    "          host can set it).\n"
    "FILE is an installer or a payload.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   where to write; written to a temporary file, then renamed\n"
    "  --launch NAME       the file to start after extraction (letter case may differ)\n"
    "  --stub STUB         the stub to pack into; default: quendra-stub.exe beside\n"
    "                      this program, else the stub of this build\n"
    "  --codepage CP       Windows code page of the names (e.g. 1252); default:\n"
    "                      printable ASCII only (verify then reads other names\n"
    "                      as 1252 to compare their letter case)\n"
    "  -C DIR              the folder to extract into (created if missing)\n"
    "  -h, --help          show this text\n"
    "\n"
    "The folder must be flat: no sub-folders, no empty files, names shorter than\n"
    "260 bytes that Windows takes as they are (no < > : \" / \\ | ? *, no control\n"
    "character, no trailing dot or space, no device name such as CON or nul.txt),\n"
    "no two names differing only in letter case; every problem is reported, a\n"
    "line each. Entries are stored in\n"
    "ascending byte order of their names. The same folder always gives the same\n"
    "bytes. A signed stub loses its signature: sign the installer after packing.\n"
    "Exit status: 0 on success, 1 on failure, 2 on a usage error.\n";

// The parsed command line, shared by all commands. The parser doesn't check which options suit
// which command; packingCheck and the run functions test for what they need.
struct Arguments {
    std::string command;
    std::string output;
    std::string stub;
    std::string folder;  // -C for extract
    std::string launch;
    // Tells an absent --launch from --launch "", since both leave the launch name empty.
    // packingCheck refuses the first and accepts the second.
    bool launchGiven = false;
    int codePage = asciiCodePage;
    std::vector<std::string> positional;
};

// Returns the exit status as well as printing, so that a caller can report and leave in one
// statement: return fail(...).
int fail(const std::string& message) {
    std::fprintf(stderr, "quendra-pack: %s\n", message.c_str());
    return exitFailure;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "quendra-pack: %s (see quendra-pack --help)\n", message.c_str());
    return exitUsage;
}

// Accepts whole decimal numbers from 1 to 65535 and leaves codePage untouched otherwise. For
// "1252x" strtol stops at the x, so *end isn't the terminator and the text is refused; a number
// too large for long comes back as LONG_MAX and fails the upper bound.
bool parseCodePage(const std::string& text, int& codePage) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value <= 0 || value > 65535) return false;
    codePage = static_cast<int>(value);
    return true;
}

// Returns an empty string on success, else the usage fault.
std::string parseArguments(int argc, char** argv, Arguments& args) {
    // Needs argc to be at least 2, which main has checked before calling.
    args.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so the loop doesn't
        // read it again. That lets an empty string or a name starting with a dash be a value. It
        // returns false when the option is the last argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "-o" || arg == "--output") {
            if (!value(args.output)) return arg + " needs a file";
        } else if (arg == "--stub") {
            if (!value(args.stub)) return "--stub needs a file";
        } else if (arg == "-C") {
            if (!value(args.folder)) return "-C needs a folder";
        } else if (arg == "--launch") {
            if (!value(args.launch)) return "--launch needs a name";
            args.launchGiven = true;
        } else if (arg == "--codepage") {
            std::string text;
            if (!value(text) || !parseCodePage(text, args.codePage)) return "--codepage needs a code page number";
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else {
            // A lone "-" also lands here, since the option test above wants more than one
            // character. How many positional arguments are right is left to each command.
            args.positional.push_back(arg);
        }
    }
    return "";
}

// Prefers a stub beside the program over the one set at build time. The result can be empty, which
// runBuild reports as a missing stub.
std::string defaultStub() {
    const std::string beside = host::joinPath(host::executableFolder(), stubFileName);
    // With no known program folder the lookup is skipped, and the path joined above is not used.
    if (!host::executableFolder().empty()) {
        host::FileInfo info;
        if (host::readFileInfo(beside, info).ok) return beside;
    }
    return QUENDRA_DEFAULT_STUB;
}

// Warnings go to stderr, apart from the result lines on stdout, and don't change the exit status.
void printWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) std::fprintf(stderr, "quendra-pack: warning: %s\n", warning.c_str());
}

// The part build and payload share: plan the folder, then compress it. It reads positional[0]
// unchecked, so packingCheck must have passed first. The plan is handed back too, because the
// callers print its file count and package size.
Status makePayload(const Arguments& args, PackagePlan& plan, Bytes& payload) {
    PackageOptions options;
    options.folder = args.positional[0];
    options.launchName = args.launch;
    options.codePage = args.codePage;
    Status status = planPackage(options, plan);
    if (!status) return status;
    // Printed before the progress display is created, so the warnings come out ahead of its
    // updates.
    printWarnings(plan.warnings);
    TerminalProgress progress("packing", host::standardErrorIsTerminal());
    // The callback holds a reference to the local progress object, so it is valid only until this
    // function returns.
    return compressPackage(plan, payload,
                           [&progress](uint64_t done, uint64_t total) { progress.update(done, total); });
}

// Returns the usage fault, or an empty string when the arguments will do. main runs it before
// runBuild or runPayload, which rely on there being one folder and an output path.
std::string packingCheck(const Arguments& args) {
    if (args.positional.size() != 1) return args.command + " takes exactly one folder";
    if (args.output.empty()) return args.command + " needs -o FILE";
    if (!args.launchGiven) return args.command + " needs --launch NAME (--launch \"\" starts nothing)";
    return "";
}

// Reads the stub, compresses the folder, joins the two in memory and writes the output last. A
// failure in any earlier step therefore returns before the output path is touched.
int runBuild(const Arguments& args) {
    const std::string stubPath = args.stub.empty() ? defaultStub() : args.stub;
    // Checked before any packing, so a missing stub is reported without first compressing the
    // whole folder.
    if (stubPath.empty()) return fail("no stub found; give one with --stub");
    Bytes stub;
    Status status = host::readWholeFile(stubPath, stub);
    if (!status) return fail(status.message);
    PackagePlan plan;
    Bytes payload;
    status = makePayload(args, plan, payload);
    if (!status) return fail(status.message);
    InjectionResult injected = injectPayload(stub, payload, stubPath);
    if (!injected.status) return fail(injected.status.message);
    printWarnings(injected.warnings);
    status = host::writeFileAtomically(args.output, injected.image, true);
    if (!status) return fail(status.message);
    // The cast makes the argument match %llu on platforms where a 64-bit integer type is unsigned
    // long rather than unsigned long long.
    std::printf("%s: %zu files, package %llu bytes, payload %zu bytes, installer %zu bytes\n", args.output.c_str(),
                plan.files.size(), static_cast<unsigned long long>(plan.packageSize), payload.size(),
                injected.image.size());
    return 0;
}

// The same path as runBuild without the stub: the compressed payload is itself the output.
int runPayload(const Arguments& args) {
    PackagePlan plan;
    Bytes payload;
    Status status = makePayload(args, plan, payload);
    if (!status) return fail(status.message);
    status = host::writeFileAtomically(args.output, payload, false);
    if (!status) return fail(status.message);
    std::printf("%s: %zu files, package %llu bytes, payload %zu bytes\n", args.output.c_str(), plan.files.size(),
                static_cast<unsigned long long>(plan.packageSize), payload.size());
    return 0;
}

// Each line of a failure's message, after "PATH: ".
Status namingFile(const std::string& path, const Status& status) {
    std::string text = path + ": ";
    // Repeats the path after each line break, so every line of a report names its file. For path
    // "a.exe" the message "x\ny" becomes "a.exe: x\na.exe: y".
    for (char c : status.message) text += c == '\n' ? "\n" + path + ": " : std::string(1, c);
    return Status::failure(text);
}

// The common first step of list, verify and extract. All three therefore refuse a file that
// inspectFile rejects, before they print or unpack anything.
Status loadAndInspect(const std::string& path, int codePage, InspectedPackage& package) {
    Bytes file;
    Status status = host::readWholeFile(path, file);
    if (!status) return status;
    // inspectFile is given only bytes and can't know the path, so its message gets the path added
    // below. A read failure is passed on unchanged above.
    status = inspectFile(file, codePage, package);
    return status ? status : namingFile(path, status);
}

int runList(const Arguments& args) {
    if (args.positional.size() != 1) return usageError("list takes exactly one file");
    InspectedPackage package;
    Status status = loadAndInspect(args.positional[0], args.codePage, package);
    if (!status) return fail(status.message);
    printListing(package, args.codePage, stdout);
    return 0;
}

// Has no checks of its own beyond the argument count: a successful loadAndInspect is the
// verification, and what follows only reports sizes.
int runVerify(const Arguments& args) {
    if (args.positional.size() != 1) return usageError("verify takes exactly one file");
    InspectedPackage package;
    Status status = loadAndInspect(args.positional[0], args.codePage, package);
    if (!status) return fail(status.message);
    std::printf("%s: OK (%s, %zu files, package %zu bytes, payload %llu bytes)\n", args.positional[0].c_str(),
                package.fromInstaller ? "installer" : "payload", package.entries.size(), package.package.size(),
                static_cast<unsigned long long>(package.payloadSize));
    return 0;
}

// Both usage checks come before the file is read. The package is inspected in full before
// extractPackage is asked to write into the folder.
int runExtract(const Arguments& args) {
    if (args.positional.size() != 1) return usageError("extract takes exactly one file");
    if (args.folder.empty()) return usageError("extract needs -C DIR");
    InspectedPackage package;
    Status status = loadAndInspect(args.positional[0], args.codePage, package);
    if (!status) return fail(status.message);
    size_t written = 0;
    status = extractPackage(package, args.codePage, args.folder, written);
    if (!status) return fail(status.message);
    std::printf("%s: extracted %zu files\n", args.folder.c_str(), written);
    return 0;
}

}  // namespace

// Deals with help, then parsing, then the command. The command name is compared last, so a bad
// option is reported ahead of an unknown command.
int main(int argc, char** argv) {
    if (argc < 2) return usageError("no command given");
    const std::string first = argv[1];
    if (first == "-h" || first == "--help" || first == "help") {
        std::fputs(helpText, stdout);
        // Dereferencing the literal gives its first character, which is the terminator when it is
        // empty; "(none)" is printed then.
        std::printf("\nThe stub of this build: %s\n", *QUENDRA_DEFAULT_STUB ? QUENDRA_DEFAULT_STUB : "(none)");
        return 0;
    }
    Arguments args;
    const std::string fault = parseArguments(argc, argv, args);
    if (!fault.empty()) return usageError(fault);
    if (args.command == "build" || args.command == "payload") {
        const std::string check = packingCheck(args);
        if (!check.empty()) return usageError(check);
        return args.command == "build" ? runBuild(args) : runPayload(args);
    }
    if (args.command == "list") return runList(args);
    if (args.command == "verify") return runVerify(args);
    if (args.command == "extract") return runExtract(args);
    return usageError("unknown command '" + args.command + "'");
}
