#include "SystemLibraries.h"
#include "TextFormat.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

constexpr DWORD searchSystemFolderOnly = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

// What the shell, COM and the common controls load by name after the start,
// for the system that cannot restrict the search itself: names one after
// another, each ended by its NUL, the list by an empty one.
const char loadedLater[] =
    "uxtheme.dll\0dwmapi.dll\0propsys.dll\0userenv.dll\0profapi.dll\0setupapi.dll\0apphelp.dll\0"
    "cryptbase.dll\0version.dll\0ntmarta.dll\0linkinfo.dll\0ntshrui.dll\0cscapi.dll\0srvcli.dll\0oleacc.dll\0"
    "windows.storage.dll\0";

}  // namespace

const char commonControlsLibrary[] = "comctl32.dll";

void restrictDllSearchToSystemFolder() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const auto setDefaultDllDirectories = procedureAddress<SetDefaultDllDirectoriesFunction>(
        GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
    if (setDefaultDllDirectories && setDefaultDllDirectories(searchSystemFolderOnly)) return;
    SetDllDirectoryA("");
    loadSystemLibrary(commonControlsLibrary);
    for (const char* name = loadedLater; *name != '\0'; name += std::strlen(name) + 1) loadSystemLibrary(name);
}

HMODULE loadSystemLibrary(const char* name) {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + 1 + std::strlen(name) >= MAX_PATH) return nullptr;
    formatText(path + length, MAX_PATH - length, "\\%s", name);
    return LoadLibraryA(path);
}

}  // namespace platform
