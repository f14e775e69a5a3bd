// Process entry: one extraction run, exit status 1 whatever happened.
#include <windows.h>

#include <cstring>

#include "shell/RunState.h"

namespace {

class Application {
public:
    virtual ~Application() = default;
};

constexpr char runWindowTitle[] = "Self extracting Quendra";
constexpr char runFolderName[] = "Quendra";
constexpr char runShortcutName[] = "Quendra";

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                   int showCommand) {
    Application application;
    int attempts = 0;
    const int attemptLimit = 1;
    for (;;) {
        RunConfig config;
        // Runs before the names are copied in, so that nothing it resets can undo them.
        config.resetRunState();
        std::strcpy(config.windowTitle, runWindowTitle);
        std::strcpy(config.folderName, runFolderName);
        std::strcpy(config.shortcutName, runShortcutName);
        if (config.runExtraction(instance, previousInstance, commandLine, showCommand) == 0) break;
        // With a limit of 1, a failed first run raises `attempts` to 1 and leaves here, so the
        // body runs once either way; a higher limit would retry with a fresh config.
        if (++attempts >= attemptLimit) break;
    }
    return 1;
}
