// The command line of quendra-pack: commands, their options in GNU style
// (--opt VALUE, --opt=VALUE, -o VALUE, -oVALUE, -- ends the options) and
// their help texts. Every option is one row of the option table in
// CommandLine.cpp; a command reads what it was given by the option's long
// name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "PayloadEncoder.h"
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

// True for the commands that parseArguments knows.
bool isCommand(const std::string& word);

// Parses the words after the command name. A usage fault comes back as a
// failure whose message is one line.
Status parseArguments(const std::string& command, const std::vector<std::string>& words, Arguments& args);

// Checks the positional arguments and required options of a parsed command.
Status checkArguments(const Arguments& args);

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
