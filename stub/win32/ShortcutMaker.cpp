#include "ShortcutMaker.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>

#include "WinOwners.h"
#include "TextFormat.h"

namespace {

// The special folder's path; false when the shell cannot give it or its id
// list cannot be freed.
bool specialFolderPath(int folderId, char* folderPath) {
    winapi::UniqueIdList idList;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, idList.put()))) return false;
    const BOOL gotPath = SHGetPathFromIDListA(idList.get(), folderPath);
    const bool freed = idList.free();
    return gotPath && freed;
}

// Saves a shell link to `targetPath` at `shortcutPath`; 0 when the save
// returned S_OK, else -1. The persist interface is released before the link.
int32_t saveLink(const char* targetPath, const char* shortcutPath) {
    winapi::ComPtr<IShellLinkA> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.put())))
        return -1;
    // S_FALSE (a target that does not exist yet) is no failure.
    if (FAILED(link->SetPath(targetPath))) return -1;
    winapi::ComPtr<IPersistFile> persistFile;
    if (FAILED(link->QueryInterface(IID_IPersistFile, persistFile.put()))) return -1;
    wchar_t widePath[shortcutPathSize] = {};
    MultiByteToWideChar(CP_ACP, 0, shortcutPath, -1, widePath, shortcutPathSize);
    return persistFile->Save(widePath, TRUE) == S_OK ? 0 : -1;
}

}  // namespace

int32_t ShortcutMaker::createShortcut(const char* targetPath, const char* linkName, int folderId) {
    if (!com_.usable()) return -1;
    char folderPath[shortcutPathSize] = {};
    if (!specialFolderPath(folderId, folderPath)) return -1;

    char shortcutPath[shortcutPathSize] = {};
    if (folderId == CSIDL_COMMON_PROGRAMS) {
        char subfolderPath[shortcutPathSize] = {};
        formatText(subfolderPath, sizeof subfolderPath, "%s\\%s", folderPath, linkName);
        CreateDirectoryA(subfolderPath, nullptr);
        formatText(shortcutPath, sizeof shortcutPath, "%s\\%s\\%s.lnk", folderPath, linkName,
                   linkName);
    } else {
        formatText(shortcutPath, sizeof shortcutPath, "%s\\%s.lnk", folderPath, linkName);
    }
    return saveLink(targetPath, shortcutPath);
}
