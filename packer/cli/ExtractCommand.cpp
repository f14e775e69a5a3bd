// extract: the entries of an installer or a payload written into a folder,
// or their bytes to standard output.
#include "Commands.h"
#include "ReadingCommon.h"
#include "Rendering.h"

Status checkExtract(const Arguments& args, CommandContext&) {
    // Tests the value and not given, so an empty directory is refused like a missing one.
    if (!args.given("to-stdout"))
        return args.value("directory").empty() ? Status::failure("extract needs -C DIR (or -O)") : Status::success();
    // Each option is paired with the spelling its message shows. The first match is reported
    // alone: with both -C and --json only -C is named.
    const std::pair<const char*, const char*> others[] = {{"directory", "-C"}, {"overwrite", "--overwrite"},
                                                          {"json", "--json"}};
    for (const auto& other : others)
        if (args.given(other.first))
            return Status::failure(std::string("-O writes the bytes to standard output: ") + other.second +
                                   " has no place beside it");
    return Status::success();
}

int runExtract(const Arguments& args, const CommandContext&) {
    Report report = readingReport(args);
    // Empty with -O, since checkExtract refuses -C beside it.
    const std::string folder = args.value("directory");
    report.about("folder", folder);
    return runReported(report, [&] {
        ExtractRequest request;
        // Operand 0 is the file and the rest are names. begin() + 1 is valid because
        // checkArguments refuses a command line without operands.
        request.names.assign(args.positional.begin() + 1, args.positional.end());
        request.overwrite = args.given("overwrite");
        request.toStandardOutput = args.given("to-stdout");
        const ExtractResult result = extractFile(args.positional[0], readRequest(args), folder, request);
        report.add(result.status);
        report.show(renderExtract(folder, request, result));
    });
}
