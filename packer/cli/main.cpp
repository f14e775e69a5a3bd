// quendra-pack: makes, inspects and verifies Quendra installers.
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Output.h"

#ifndef QUENDRA_VERSION
#define QUENDRA_VERSION "unknown"
#endif

namespace {

std::string stubSearchText() {
    return describeStubSearch(std::string(defaultStubName) + " beside this program",
                              "../share/quendra/" + std::string(defaultStubName) + " from this program's folder");
}

// --json answers in JSON whatever the outcome, a usage error too.
bool wantsJson(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--") return false;
        if (word == "--json") return true;
    }
    return false;
}

// Points at the command's own help, or at the overview without a command.
int usageError(const std::string& message, const std::string& command = "", bool json = false) {
    Report report(command, json);
    if (!operandMember(command).empty()) report.aboutNone(operandMember(command));
    report.refuseUsage(message, command.empty() ? "--help" : command + " --help");
    return report.finish();
}

// The program, but for what an exception ends.
int run(int argc, char** argv) {
    if (argc < 2) return usageError("no command given");
    const std::string first = argv[1];
    if (first == "-h" || first == "--help" || first == "help") {
        const std::string topic = first == "help" && argc > 2 ? argv[2] : "";
        if (!topic.empty() && !isCommand(topic)) return usageError("help: no command '" + topic + "'");
        printText(topic.empty() ? overviewHelp(stubSearchText()) : commandHelp(topic, stubSearchText()));
        return exitSuccess;
    }
    if (first == "--version" || first == "-V") {
        printText("quendra-pack " QUENDRA_VERSION "\n");
        return exitSuccess;
    }
    if (!isCommand(first)) return usageError("unknown command '" + first + "'");
    Arguments args;
    const std::vector<std::string> words(argv + 2, argv + argc);
    Status status = parseArguments(first, words, args);
    if (!status) return usageError(status.message(), first, wantsJson(words));
    if (args.given("help")) {
        printText(commandHelp(first, stubSearchText()));
        return exitSuccess;
    }
    CommandContext context;
    context.files = programFiles();
    status = checkArguments(args, context);
    if (!status) return usageError(status.message(), first, wantsJson(words));
    return runCommand(args, context);
}

}  // namespace

// Each command reports what it meets as problems, running out of memory
// too; what is thrown before a command runs is one problem here. Whatever
// the outcome, a write to standard output or error that failed is one too.
int main(int argc, char** argv) {
    try {
        return finishOutput(run(argc, argv));
    } catch (...) {
        Report report(argc > 1 ? argv[1] : "",
                      wantsJson(std::vector<std::string>(argv + (argc > 1 ? 2 : 1), argv + argc)));
        report.problems.push_back(exceptionProblem(std::current_exception()));
        return finishOutput(report.finish());
    }
}
