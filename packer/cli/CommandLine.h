// The command line of quendra-pack: commands, their options in GNU style
// (--opt VALUE, --opt=VALUE, -o VALUE, -oVALUE, -- ends the options) and
// their help texts.
#pragma once

#include <string>
#include <vector>

#include "NameEncoding.h"
#include "PayloadEncoder.h"
#include "Status.h"

struct Arguments {
    std::string command;
    std::string output;
    std::string stub;
    std::string folder;  // -C for extract
    std::string launch;
    bool launchGiven = false;
    int codePage = asciiCodePage;
    bool codePageGiven = false;
    bool help = false;
    bool json = false;
    bool overwrite = false;
    bool dryRun = false;
    bool writeTimeOnly = false;
    bool dereference = false;
    CompressionSettings compression;
    std::string icon;
    std::string manifest;
    std::string outFolder;  // smoke --out
    std::string driver;     // smoke --driver
    std::vector<std::string> versionInfo;  // KEY=VALUE, in the order given
    std::vector<std::string> positional;
};

// True for the commands that parseArguments knows.
bool isCommand(const std::string& word);

// Parses the words after the command name. A usage fault comes back as a
// failure whose message is one line.
Status parseArguments(const std::string& command, const std::vector<std::string>& words, Arguments& args);

// Checks the positional arguments and required options of a parsed command.
Status checkArguments(const Arguments& args);

// The overview (for quendra-pack --help) and one command's usage.
std::string overviewHelp(const std::string& defaultStubText);
std::string commandHelp(const std::string& command, const std::string& defaultStubText);

// Where `build` looks for the stub when --stub is not given, as help text.
std::string describeStubSearch(const std::string& besideProgram, const std::string& installed);
