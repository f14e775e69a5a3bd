// Process entry: one extraction run, exit status 1 whatever happened.
#include <windows.h>

#include <cstring>

#include "SystemLibraries.h"
#include "Win32Platform.h"
#include "RunState.h"
#include "stub_ids.h"

// The C runtime's start-up, which calls WinMain.
extern "C" int WinMainCRTStartup();

// On i386 the system enters with a stack aligned to 4 bytes only.
#if defined(__i386__)
#define ENTRY_ALIGNS_STACK __attribute__((force_align_arg_pointer))
#else
#define ENTRY_ALIGNS_STACK
#endif

// The process entry (the linker's --entry): the DLL search is restricted
// before the C runtime or anything else runs.
extern "C" ENTRY_ALIGNS_STACK int quendraEntry() {
    platform::restrictDllSearchToSystemFolder();
    return WinMainCRTStartup();
}

namespace {

class Application {
public:
    virtual ~Application() = default;
};

constexpr char runWindowTitle[] = QUENDRA_WINDOW_TITLE;
constexpr char runFolderName[] = QUENDRA_FOLDER_NAME;
constexpr char runShortcutName[] = QUENDRA_SHORTCUT_NAME;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                   int showCommand) {
    Application application;
    platform::installWin32Services();
    int attempts = 0;
    const int attemptLimit = 1;
    for (;;) {
        RunConfig config;
        config.resetRunState();
        std::strcpy(config.windowTitle, runWindowTitle);
        std::strcpy(config.folderName, runFolderName);
        std::strcpy(config.shortcutName, runShortcutName);
        if (config.runExtraction(instance, previousInstance, commandLine, showCommand) == 0) break;
        if (++attempts >= attemptLimit) break;
    }
    return 1;
}
