#include "ResourceEdit.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "JsonLine.h"
#include "InstallerFacts.h"
#include "stub_ids.h"

namespace driver {
namespace {

bool readWholeFile(const std::string& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void appendText(std::vector<WORD>& words, const wchar_t* text) {
    do words.push_back(static_cast<WORD>(*text)); while (*text++);
}

void appendDword(std::vector<WORD>& words, DWORD value) {
    words.push_back(LOWORD(value));
    words.push_back(HIWORD(value));
}

// A DLGTEMPLATE with one control, the file bar, of a class that does not exist.
std::vector<WORD> uncreatableDialog() {
    std::vector<WORD> words;
    appendDword(words, WS_POPUP | WS_CAPTION);
    appendDword(words, 0);
    words.insert(words.end(), {1, 0, 0, 100, 50});  // one item, x, y, cx, cy
    words.insert(words.end(), {0, 0});             // no menu, default class
    appendText(words, L"");                         // title
    if (words.size() % 2) words.push_back(0);      // items are DWORD-aligned
    appendDword(words, WS_CHILD | WS_VISIBLE);
    appendDword(words, 0);
    words.insert(words.end(), {0, 0, 50, 10, static_cast<WORD>(QUENDRA_FILE_BAR)});
    appendText(words, L"QuendraNoSuchClass");
    appendText(words, L"");
    words.push_back(0);  // no creation data
    return words;
}

// One resource added or replaced, in an update of its own.
bool updateResource(const std::string& file, LPCSTR type, WORD id, WORD language, void* data,
                    size_t size) {
    HANDLE update = BeginUpdateResourceA(file.c_str(), FALSE);
    if (!update) {
        printError("BeginUpdateResource", GetLastError());
        return false;
    }
    const bool ok = UpdateResourceA(update, type, MAKEINTRESOURCEA(id), language, data,
                                    static_cast<DWORD>(size)) != FALSE;
    if (!ok) printError("UpdateResource", GetLastError());
    const bool ended = EndUpdateResourceA(update, !ok) != FALSE;
    if (ok && !ended) printError("EndUpdateResource", GetLastError());
    return ended && ok;
}

}  // namespace

int makeInstaller(const std::string& stub, const std::string& out, const std::string& payload,
                  bool noDialog) {
    if (!CopyFileA(stub.c_str(), out.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy %s to %s\n", stub.c_str(), out.c_str());
        return 2;
    }
    std::vector<char> bytes;
    if (!payload.empty() && !readWholeFile(payload, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", payload.c_str());
        return 2;
    }
    bool ok = true;
    if (!payload.empty())
        ok &= updateResource(out, QUENDRA_PAYLOAD_TYPE, QUENDRA_PAYLOAD_ID, QUENDRA_PAYLOAD_LANGUAGE,
                             bytes.data(), bytes.size());
    if (noDialog) {
        // Wine's UpdateResource cannot delete a resource: replace the template
        // (in the resource script's language) with one that CreateDialogParam
        // cannot create.
        std::vector<WORD> dialog = uncreatableDialog();
        ok &= updateResource(out, RT_DIALOG, QUENDRA_DIALOG_ID,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), dialog.data(),
                             dialog.size() * sizeof(WORD));
    }
    Line("made").str("path", out).num("payloadBytes", static_cast<long long>(bytes.size()))
        .flag("noDialog", noDialog).flag("ok", ok).print();
    return ok ? 0 : 2;
}

}  // namespace driver
