// Process entry: one extraction run, exit status 1 whatever happened.
#include <windows.h>

#include <cstring>

#include "SystemLibraries.h"
#include "Win32Platform.h"
#include "RunState.h"
#include "InstallerFacts.h"
#include "stub_ids.h"

// The global constructors, which the linker lists after a count (or -1)
// and before a null, as the C runtime's start-up (not linked) runs them.
extern "C" void (*__CTOR_LIST__[])();

// On i386 the system enters with a stack aligned to 4 bytes only.
#if defined(__i386__)
#define ENTRY_ALIGNS_STACK __attribute__((force_align_arg_pointer))
#else
#define ENTRY_ALIGNS_STACK
#endif

namespace {

// The command line after the program's name, as the C runtime gives it to
// WinMain: the name ends at the closing quote or the first blank.
char* commandLineArguments() {
    char* text = GetCommandLineA();
    if (*text == '"') {
        ++text;
        while (*text && *text != '"') ++text;
        if (*text == '"') ++text;
    } else {
        while (*text && *text != ' ' && *text != '\t') ++text;
    }
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

void runGlobalConstructors() {
    size_t count = reinterpret_cast<size_t>(__CTOR_LIST__[0]);
    if (count == static_cast<size_t>(-1))
        for (count = 0; __CTOR_LIST__[count + 1] != nullptr; ++count) {
        }
    for (size_t i = count; i > 0; --i) __CTOR_LIST__[i]();
}

int startupShowCommand() {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
}

}  // namespace

// The process entry (the linker's --entry): the DLL search is restricted
// before anything else runs; then WinMain, and the process ends with its
// result. The stub needs none of the C runtime's start-up: the C runtime DLL
// initialises itself, and the stub has no arguments to parse.
extern "C" ENTRY_ALIGNS_STACK void quendraEntry() {
    platform::restrictDllSearchToSystemFolder();
    runGlobalConstructors();
    const int status = WinMain(GetModuleHandleA(nullptr), nullptr, commandLineArguments(), startupShowCommand());
    ExitProcess(static_cast<UINT>(status));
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
        std::memcpy(config.windowTitle, runWindowTitle, sizeof runWindowTitle);
        std::memcpy(config.folderName, runFolderName, sizeof runFolderName);
        std::memcpy(config.shortcutName, runShortcutName, sizeof runShortcutName);
        if (config.runExtraction(instance, previousInstance, commandLine, showCommand) == 0) break;
        if (++attempts >= attemptLimit) break;
    }
    return 1;
}
