// Shell shortcuts (.lnk) to a target, in a special folder (Win32 only).
#pragma once

#include <cstdint>

#include "WinOwners.h"

constexpr int shortcutPathSize = 2024;

// Initialises COM on the thread that makes it for as long as it lives:
// make it, and use it, on one thread.
class ShortcutMaker {
public:
    ShortcutMaker() = default;
    virtual ~ShortcutMaker() = default;

    // Saves "<folder>\<linkName>.lnk" to `targetPath`; for CSIDL_COMMON_PROGRAMS
    // (23) inside a subfolder "<folder>\<linkName>". Returns 0, or -1 on failure.
    int32_t createShortcut(const char* targetPath, const char* linkName, int folderId);

private:
    winapi::ComApartment com_;
};
