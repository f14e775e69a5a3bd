// The command line of quendra-pack: commands, their options in GNU style
// (--opt VALUE, --opt=VALUE, -o VALUE, -oVALUE, -- ends the options) and
// their help texts. Every command is one row of the command table in
// CommandLine.cpp (the options it takes, its operands, its own checks and
// its function, in its own file), every option one row of the option table;
// a command reads what it was given by the option's long name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Packer.h"
#include "Status.h"

// A parsed command line.
class Arguments {
public:
    std::string command;
    std::vector<std::string> positional;

    // Whether the option (its long name: "launch", "json") was given.
    bool given(const std::string& option) const;
    // The value it was given last; "" when not given.
    std::string value(const std::string& option) const;
    // Every value it was given, in order.
    std::vector<std::string> values(const std::string& option) const;

    void add(const std::string& option, const std::string& value);

private:
    std::vector<std::pair<std::string, std::string>> options_;  // as given, in order
};

// What a command is given beside its command line.
struct CommandContext {
    ProgramFiles files;                      // the stub, smoke.py and the driver the program ships with
    std::optional<int64_t> sourceDateEpoch;  // SOURCE_DATE_EPOCH, when set (build's own check reads it)
};

// True for the commands that parseArguments knows.
bool isCommand(const std::string& word);

// Parses the words after the command name. A usage fault comes back as a
// failure whose message is one line.
Status parseArguments(const std::string& command, const std::vector<std::string>& words, Arguments& args);

// Checks a parsed command's operands, as its row says, then runs its own
// checks, which may fill `context`. A fault is a usage error.
Status checkArguments(const Arguments& args, CommandContext& context);

// Runs the command's function; its exit status.
int runCommand(const Arguments& args, const CommandContext& context);

// The member of the command's JSON object that names its operand, null in
// the object of a usage error ("installer" for smoke, whose report always
// names it); "" when none.
std::string operandMember(const std::string& command);

// What the options that several commands take say, as parseArguments
// checked them: --codepage (else printable ASCII), and --level, --fast,
// --best and --threads.
int codePageOf(const Arguments& args);
CompressionSettings compressionOf(const Arguments& args);

// The overview (for quendra-pack --help) and one command's usage.
std::string overviewHelp(const std::string& defaultStubText);
std::string commandHelp(const std::string& command, const std::string& defaultStubText);

// Where `build` looks for the stub when --stub is not given, as help text.
std::string describeStubSearch(const std::string& besideProgram, const std::string& installed);
