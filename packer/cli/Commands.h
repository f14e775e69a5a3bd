// The commands of quendra-pack, one file each: each maps its arguments to
// one call of the packer's front door (Packer.h), reports its result as
// Output.h says and returns the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Output.h"
#include "Packer.h"

struct CommandContext {
    ProgramFiles files;                         // the stub, smoke.py and the driver the program ships with
    std::optional<int64_t> sourceDateEpoch;     // SOURCE_DATE_EPOCH, when set
};

int runBuild(const Arguments& args, const CommandContext& context);  // build, payload and check
int runList(const Arguments& args);
int runVerify(const Arguments& args);
int runExtract(const Arguments& args);
int runSmoke(const Arguments& args, const CommandContext& context);

// What smoke --json prints when it runs nothing: the installer (empty: none
// given), the outcome ("refused", "usage", "failed") and the problems.
std::string smokeRefusalJson(const std::string& installer, const std::string& outcome,
                             const std::vector<Problem>& problems);
