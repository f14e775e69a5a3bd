// Test driver for the stub under Wine. Runs in the same Wine session as the
// stub and prints one JSON object a line on stdout.
//
//   driver make --stub S --out O [--payload P] [--no-dialog]
//       copies the stub S to O and adds P as the payload resource (type, id
//       and language from stub/resources/stub_ids.h); --no-dialog replaces the
//       progress dialog's template by one that cannot be created (Wine's
//       UpdateResource does not delete).
//   driver run --exe O [--stub S [--payload P] [--no-dialog]] [options]
//       makes O first when --stub is given, then starts O and records what its windows show until it exits:
//       "window" (the progress window's styles, frame and client size and
//       controls, once),
//       "state" (each change of caption, labels and bars, with blindMs: the
//       longest the driver went without a look since the state before),
//       "box" (each message box once shown, dismissed with IDOK), "close", "shot", "exit" (with
//       how often the windows were looked at), "startRetry" (Wine failed a
//       start and it is tried again), "error" (a Win32 call that failed:
//       what, lastError).
//     --env NAME=VALUE      set in the stub's environment (TMP, TEMP, ...)
//     --close-on KEY=VALUE[&KEY=VALUE...]
//                           post WM_CLOSE when the state fields first have these
//                           values (KEY: caption status stepLabel fileLabel
//                           stepPos filePos visible)
//     --close-after-end     post WM_CLOSE as soon as the worker thread has ended
//     --hold-on KEY=VALUE --hold-ms N
//                           suspend the worker thread when the state first
//                           matches (before a --close-on of the same state is
//                           posted), and resume it N ms later
//     --poke-on KEY=VALUE   post Enter, Esc and a minimise when the state matches
//     --shot NAME=KEY=VALUE print a "shot" line when the state first matches
//                           (KEY "box" matches a message box), hold the worker
//                           and wait for SYNCDIR\NAME.done
//     --sync-dir DIR        where the host drops the .done files
//     --relay LIST          RelayInclude for this run (the host sets WINEDEBUG)
//     --lnk PATH            after the exit, read the shortcut PATH back
//     --timeout-ms N        end the stub after N ms (default 60000)
//   driver watch --title T [--timeout-ms N]
//       reports and dismisses the first message box captioned T of any
//       process; its "exit" says timedOut when no box came or the box stayed
//   driver lnk PATH         reads a shortcut back
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Condition.h"
#include "ResourceEdit.h"
#include "ShortcutReader.h"
#include "StubRun.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: driver make|run|watch|lnk ... (see the head of wine/driver/main.cpp)\n");
    return 64;
}

// NAME=KEY=VALUE, or NAME=box.
bool parseShot(const std::string& text, driver::Shot& shot) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    shot.name = text.substr(0, equals);
    const std::string rest = text.substr(equals + 1);
    if (rest == "box") {
        shot.when.key = "box";
        return true;
    }
    return driver::parseCondition(rest, shot.when);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    auto value = [&](size_t& i) -> std::string {
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "%s needs a value\n", args[i].c_str());
            std::exit(64);
        }
        return args[++i];
    };

    if (command == "lnk") {
        driver::reportShortcuts(args);
        return 0;
    }
    if (command == "watch") {
        std::string title;
        double timeoutMs = 30000;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--title") title = value(i);
            else if (args[i] == "--timeout-ms") timeoutMs = std::atof(value(i).c_str());
            else return usage();
        }
        return driver::watchForBox(title, timeoutMs);
    }
    if (command == "make") {
        std::string stub, out, payload;
        bool noDialog = false;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--stub") stub = value(i);
            else if (args[i] == "--out") out = value(i);
            else if (args[i] == "--payload") payload = value(i);
            else if (args[i] == "--no-dialog") noDialog = true;
            else return usage();
        }
        if (stub.empty() || out.empty()) return usage();
        return driver::makeInstaller(stub, out, payload, noDialog);
    }
    if (command == "run") {
        driver::RunOptions options;
        std::string stub, payload;
        bool noDialog = false;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--exe") options.exe = value(i);
            else if (args[i] == "--stub") stub = value(i);
            else if (args[i] == "--payload") payload = value(i);
            else if (args[i] == "--no-dialog") noDialog = true;
            else if (args[i] == "--env") options.environment.push_back(value(i));
            else if (args[i] == "--close-on") {
                if (!driver::parseCondition(value(i), options.closeOn)) return usage();
                options.closeOnSet = true;
            } else if (args[i] == "--close-after-end") options.closeAfterEnd = true;
            else if (args[i] == "--hold-on") {
                if (!driver::parseCondition(value(i), options.holdOn)) return usage();
                options.holdOnSet = true;
            } else if (args[i] == "--hold-ms") options.holdMs = std::atof(value(i).c_str());
            else if (args[i] == "--poke-on") {
                if (!driver::parseCondition(value(i), options.pokeOn)) return usage();
                options.pokeOnSet = true;
            } else if (args[i] == "--shot") {
                driver::Shot shot;
                if (!parseShot(value(i), shot)) return usage();
                options.shots.push_back(shot);
            } else if (args[i] == "--sync-dir") options.syncDir = value(i);
            else if (args[i] == "--relay") {
                options.relay = value(i);
                options.relaySet = true;
            } else if (args[i] == "--lnk") options.shortcuts.push_back(value(i));
            else if (args[i] == "--timeout-ms") options.timeoutMs = std::atof(value(i).c_str());
            else return usage();
        }
        if (options.exe.empty()) return usage();
        if (!stub.empty()) {
            const int made = driver::makeInstaller(stub, options.exe, payload, noDialog);
            if (made != 0) return made;
        }
        return driver::runInstaller(options);
    }
    return usage();
}
