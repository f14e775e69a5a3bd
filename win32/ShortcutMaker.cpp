/*
 * Saves a .lnk file for a target in one of the shell's special folders. createShortcut turns the
 * folder id into a path, builds the link's own path from it and hands both paths to saveLink,
 * which writes the file through the shell's COM link object. The result is 0 once the file is
 * saved, and -1 when the folder cannot be resolved or the link cannot be created or written.
 */
#include "ShortcutMaker.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>

namespace {

// Frees a shell item id list with the shell's allocator.
bool freeIdList(LPITEMIDLIST idList) {
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator))) return false;
    allocator->Free(idList);
    allocator->Release();
    return true;
}

bool specialFolderPath(int folderId, char* folderPath) {
    LPITEMIDLIST idList = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, &idList))) return false;
    // This call takes no buffer size: folderPath must have room for MAX_PATH characters.
    const BOOL gotPath = SHGetPathFromIDListA(idList, folderPath);
    const bool freed = freeIdList(idList);
    return gotPath && freed;
}

int32_t saveLink(const char* targetPath, const char* shortcutPath) {
    CoInitialize(nullptr);
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return -1;
    link->SetPath(targetPath);
    IPersistFile* persistFile = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persistFile)))) {
        link->Release();
        return -1;
    }
    wchar_t widePath[shortcutPathSize] = {};
    MultiByteToWideChar(CP_ACP, 0, shortcutPath, -1, widePath, shortcutPathSize);
    const HRESULT saved = persistFile->Save(widePath, TRUE);
    persistFile->Release();
    link->Release();
    // Stricter than SUCCEEDED: S_FALSE counts as a failure too.
    return saved == S_OK ? 0 : -1;
}

}  // namespace

int32_t ShortcutMaker::createShortcut(const char* targetPath, const char* linkName, int folderId) {
    char folderPath[shortcutPathSize] = {};
    if (!specialFolderPath(folderId, folderPath)) return -1;

    char shortcutPath[shortcutPathSize] = {};
    if (folderId == CSIDL_COMMON_PROGRAMS) {
        char subfolderPath[shortcutPathSize] = {};
        std::snprintf(subfolderPath, sizeof subfolderPath, "%s\\%s", folderPath, linkName);
        // The result is not examined, since a folder that already exists also makes the call fail.
        CreateDirectoryA(subfolderPath, nullptr);
        std::snprintf(shortcutPath, sizeof shortcutPath, "%s\\%s\\%s.lnk", folderPath, linkName,
                      linkName);
    } else {
        std::snprintf(shortcutPath, sizeof shortcutPath, "%s\\%s.lnk", folderPath, linkName);
    }
    return saveLink(targetPath, shortcutPath);
}
