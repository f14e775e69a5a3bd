#include "ShortcutReader.h"

#include <windows.h>
#include <shlobj.h>

#include "JsonLine.h"
#include "WinOwners.h"

namespace driver {
namespace {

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
    if (SUCCEEDED(result)) line.str("target", target);
    line.print();
}

}  // namespace

void reportShortcuts(const std::vector<std::string>& paths) {
    // A failed initialisation shows in each line's HRESULT.
    const winapi::ComApartment com;
    for (const std::string& path : paths) reportShortcut(path);
}

}  // namespace driver
