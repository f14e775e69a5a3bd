/*
 * Prints one "lnk" line for each shortcut path, with the target stored in the link and the HRESULT
 * of reading it through COM. reportShortcuts holds the COM apartment around the whole loop, and
 * both readers below depend on it. Each COM step runs only if the one before succeeded, so the
 * HRESULT printed is that of the first failure. A link that reads well through the ANSI interface
 * is loaded a second time by utf8Target.
 */
#include "ShortcutReader.h"

#include <windows.h>
#include <shlobj.h>

#include "JsonLine.h"
#include "WinOwners.h"

namespace driver {
namespace {

// The link's target read through the wide interface, in UTF-8: the whole
// name, whatever this program's ANSI code page can hold; "" on a failure.
std::string utf8Target(const wchar_t* linkPath) {
    winapi::ComPtr<IShellLinkW> link;
    winapi::ComPtr<IPersistFile> file;
    wchar_t target[MAX_PATH * 2] = {};
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put());
    if (SUCCEEDED(result)) result = link->QueryInterface(IID_IPersistFile, file.put());
    if (SUCCEEDED(result)) result = file->Load(linkPath, STGM_READ);
    if (SUCCEEDED(result)) result = link->GetPath(target, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    if (FAILED(result)) return "";
    // Large enough for any target: 520 UTF-16 units at no more than 3 bytes each make 1560 of
    // these 2080 bytes.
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
    // SLGP_RAWPATH gives the path as stored, with environment variables left unexpanded.
    if (SUCCEEDED(result)) result = link->GetPath(target, sizeof target, nullptr, SLGP_RAWPATH);
    line.flag("ok", SUCCEEDED(result)).raw("hresult", hex(static_cast<unsigned long>(result)));
    if (SUCCEEDED(result)) line.str("target", target).str("targetUtf8", utf8Target(widePath));
    line.print();
}

}  // namespace

void reportShortcuts(const std::vector<std::string>& paths) {
    // A failed initialisation shows in each line's HRESULT.
    const winapi::ComApartment com;
    for (const std::string& path : paths) reportShortcut(path);
}

}  // namespace driver
