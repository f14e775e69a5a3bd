#include "SystemLibraries.h"
#include "TextFormat.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

constexpr DWORD searchSystemFolderOnly = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

// What the shell, COM and the common controls load by name after the start,
// for the system that cannot restrict the search itself.
const char* const loadedLater[] = {
    "comctl32.dll", "uxtheme.dll", "dwmapi.dll",    "propsys.dll", "userenv.dll",  "profapi.dll",
    "setupapi.dll", "apphelp.dll", "cryptbase.dll", "version.dll", "ntmarta.dll",  "linkinfo.dll",
    "ntshrui.dll",  "cscapi.dll",  "srvcli.dll",    "oleacc.dll",  "windows.storage.dll",
};

}  // namespace

void restrictDllSearchToSystemFolder() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const auto setDefaultDllDirectories = procedureAddress<SetDefaultDllDirectoriesFunction>(
        GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
    if (setDefaultDllDirectories && setDefaultDllDirectories(searchSystemFolderOnly)) return;
    SetDllDirectoryA("");
    for (const char* name : loadedLater) loadSystemLibrary(name);
}

HMODULE loadSystemLibrary(const char* name) {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + 1 + std::strlen(name) >= MAX_PATH) return nullptr;
    formatText(path + length, MAX_PATH - length, "\\%s", name);
    return LoadLibraryA(path);
}

}  // namespace platform
