// DLLs from the system folder only. An installer is started from a download
// folder, where anyone may have put a DLL under a system DLL's name
// (CWE-427): the stub never loads a DLL from its own folder or the current
// one. Its static imports are KnownDLLs, which the loader takes from the
// system folder; everything else is loaded through these two calls.
#pragma once

#include <windows.h>

#include <cstring>

namespace platform {

// Restricts every later DLL load of the process, the system's own loads on
// the stub's behalf included, to the system folder. Where the system lacks
// SetDefaultDllDirectories (Windows 7 without KB2533623), the current folder
// is taken out of the search and the DLLs that the shell, COM and the common
// controls load later are loaded from the system folder beforehand.
void restrictDllSearchToSystemFolder();

extern const char commonControlsLibrary[];  // "comctl32.dll"

// Loads the DLL `name` ("comctl32.dll") by its full path in the system
// folder; null when it cannot be loaded. It stays loaded for the process.
HMODULE loadSystemLibrary(const char* name);

// The address of `name` in `module` as a function pointer of type F, or null.
// (Copied, not cast: FARPROC and F are unrelated function types.)
template <typename F>
F procedureAddress(HMODULE module, const char* name) {
    static_assert(sizeof(F) == sizeof(FARPROC), "F is a function pointer");
    const FARPROC address = module ? GetProcAddress(module, name) : nullptr;
    F function;
    std::memcpy(&function, &address, sizeof function);
    return function;
}

}  // namespace platform
