// The commands of quendra-pack, one file each, each named by its row of the
// command table (CommandLine.cpp): its own checks of what it was given
// (usage errors) and its function, which maps its arguments to one call of
// the packer's front door (Packer.h), shows the result as its renderer
// (Rendering.h) makes it and returns the exit status.
#pragma once

#include "CommandLine.h"
#include "Status.h"

using CommandCheck = Status (*)(const Arguments& args, CommandContext& context);
using CommandRun = int (*)(const Arguments& args, const CommandContext& context);

// build, payload and check (BuildCommand.cpp)
Status checkBuild(const Arguments& args, CommandContext& context);
int runBuild(const Arguments& args, const CommandContext& context);
// list (ListCommand.cpp), verify (VerifyCommand.cpp)
int runList(const Arguments& args, const CommandContext& context);
int runVerify(const Arguments& args, const CommandContext& context);
// extract (ExtractCommand.cpp)
Status checkExtract(const Arguments& args, CommandContext& context);
int runExtract(const Arguments& args, const CommandContext& context);
// smoke (SmokeCommand.cpp)
int runSmoke(const Arguments& args, const CommandContext& context);
