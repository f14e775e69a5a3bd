#include "ShortcutReader.h"

#include <windows.h>
#include <shlobj.h>

#include "JsonLine.h"
#include "WinOwners.h"

namespace driver {
namespace {

// The target as the link's ID list names it (the shell resolves a link by
// it), in UTF-8 whatever this program's ANSI code page holds; "" when the
// link has none. The path that GetPath gives may come from the link's ANSI
// copy of it instead, written in the code page of the program that saved it.
std::string idListTarget(IShellLinkA* link) {
    winapi::UniqueIdList idList;
    wchar_t target[MAX_PATH * 2] = {};
    if (link->GetIDList(idList.put()) != S_OK || !SHGetPathFromIDListW(idList.get(), target)) return "";
    char utf8[MAX_PATH * 8] = {};
    WideCharToMultiByte(CP_UTF8, 0, target, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

void reportShortcut(const std::string& path) {
    Line line("lnk");
    line.str("path", path);
    winapi::ComPtr<IShellLinkA> link;
    winapi::ComPtr<IPersistFile> file;
    wchar_t widePath[MAX_PATH * 2] = {};
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH * 2);
    char target[MAX_PATH * 4] = {};
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkA, link.put());
    if (SUCCEEDED(result))
        result = link->QueryInterface(IID_IPersistFile, file.put());
    if (SUCCEEDED(result)) result = file->Load(widePath, STGM_READ);
    if (SUCCEEDED(result)) result = link->GetPath(target, sizeof target, nullptr, SLGP_RAWPATH);
    line.flag("ok", SUCCEEDED(result)).raw("hresult", hex(static_cast<unsigned long>(result)));
    if (SUCCEEDED(result)) line.str("target", target).str("idListTargetUtf8", idListTarget(link.get()));
    line.print();
}

}  // namespace

void reportShortcuts(const std::vector<std::string>& paths) {
    // A failed initialisation shows in each line's HRESULT.
    const winapi::ComApartment com;
    for (const std::string& path : paths) reportShortcut(path);
}

}  // namespace driver
