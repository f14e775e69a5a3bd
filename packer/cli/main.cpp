// quendra-pack: makes, inspects and verifies Quendra installers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"

#ifndef QUENDRA_VERSION
#define QUENDRA_VERSION "unknown"
#endif

namespace {

std::string stubSearchText() {
    return describeStubSearch(std::string(defaultStubName) + " beside this program",
                              "../share/quendra/" + std::string(defaultStubName) + " from this program's folder");
}

// Points at the command's own help, or at the overview without a command.
int usageError(const std::string& message, const std::string& command = "") {
    const std::string help = command.empty() ? "--help" : command + " --help";
    std::fprintf(stderr, "quendra-pack: %s (see quendra-pack %s)\n", message.c_str(), help.c_str());
    return exitUsage;
}

// --json answers in JSON whatever the outcome, a usage error too.
bool wantsJson(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--") return false;
        if (word == "--json") return true;
    }
    return false;
}

int argumentError(const std::string& command, const std::vector<std::string>& words, const std::string& message) {
    if (wantsJson(words)) {
        const std::vector<Problem> problems = {{"", message}};
        std::printf("%s\n", (command == "smoke" ? smokeRefusalJson("", "usage", problems)
                                                : jsonUsageError(command, message)).c_str());
    }
    return usageError(message, command);
}

int dispatch(const Arguments& args, const std::vector<std::string>& words) {
    if (args.command == "list") return runList(args);
    if (args.command == "verify") return runVerify(args);
    if (args.command == "extract") return runExtract(args);
    CommandContext context;
    context.files = programFiles();
    if (args.command == "smoke") return runSmoke(args, context);
    // A SOURCE_DATE_EPOCH that the build cannot take is an error of how it was called.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        int64_t seconds = 0;
        const Status status =
            parseSourceDateEpoch(epoch, args.command == "payload" ? BuildKind::payload : BuildKind::installer, seconds);
        if (!status) return argumentError(args.command, words, status.message());
        context.sourceDateEpoch = seconds;
    }
    return runBuild(args, context);
}

// The program, but for what an exception ends.
int run(int argc, char** argv) {
    if (argc < 2) return usageError("no command given");
    const std::string first = argv[1];
    if (first == "-h" || first == "--help" || first == "help") {
        const std::string topic = first == "help" && argc > 2 ? argv[2] : "";
        if (!topic.empty() && !isCommand(topic)) return usageError("help: no command '" + topic + "'");
        std::fputs((topic.empty() ? overviewHelp(stubSearchText()) : commandHelp(topic, stubSearchText())).c_str(),
                   stdout);
        return exitSuccess;
    }
    if (first == "--version" || first == "-V") {
        std::printf("quendra-pack %s\n", QUENDRA_VERSION);
        return exitSuccess;
    }
    if (!isCommand(first)) return usageError("unknown command '" + first + "'");
    Arguments args;
    const std::vector<std::string> words(argv + 2, argv + argc);
    Status status = parseArguments(first, words, args);
    if (!status) return argumentError(first, words, status.message());
    if (args.given("help")) {
        std::fputs(commandHelp(first, stubSearchText()).c_str(), stdout);
        return exitSuccess;
    }
    status = checkArguments(args);
    if (!status) return argumentError(first, words, status.message());
    return dispatch(args, words);
}

}  // namespace

// Each command reports what it meets as problems, running out of memory
// too; what is thrown before a command runs is one problem here. Whatever
// the outcome, a write to standard output or error that failed is one too.
int main(int argc, char** argv) {
    try {
        return finishOutput(run(argc, argv));
    } catch (...) {
        Report report;
        report.command = argc > 1 ? argv[1] : "";
        report.json = wantsJson(std::vector<std::string>(argv + (argc > 1 ? 2 : 1), argv + argc));
        report.problems.push_back(exceptionProblem(std::current_exception()));
        return finishOutput(report.finish());
    }
}
