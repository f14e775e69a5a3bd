#include "NameEncoding.h"

#include "Branding.h"
#include "stub_ids.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

bool isPrintableAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool isWellFormedUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : (lead >> 4) == 0xE ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const uint32_t shortest = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        if (code < shortest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

#ifdef _WIN32

std::wstring toWide(UINT codePage, const std::string& text, DWORD flags, bool& ok) {
    ok = true;
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        ok = false;
        return std::wstring();
    }
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &out[0], length);
    return out;
}

std::string fromWide(UINT codePage, const std::wstring& text, bool& ok) {
    ok = true;
    if (text.empty()) return std::string();
    const bool utf8 = codePage == CP_UTF8;
    BOOL usedDefault = FALSE;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, utf8 ? nullptr : &usedDefault);
    if (length <= 0 || usedDefault) {
        ok = false;
        return std::string();
    }
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), &out[0], length, nullptr,
                        nullptr);
    return out;
}

bool convert(const std::string& input, UINT from, UINT to, std::string& output) {
    bool ok = false;
    const std::wstring text = toWide(from, input, MB_ERR_INVALID_CHARS, ok);
    if (!ok) return false;
    output = fromWide(to, text, ok);
    return ok;
}

bool encode(const std::string& utf8, int codePage, std::string& out) {
    std::string back;
    return convert(utf8, CP_UTF8, static_cast<UINT>(codePage), out) &&
           convert(out, static_cast<UINT>(codePage), CP_UTF8, back) && back == utf8;
}

bool decode(const std::string& encoded, int codePage, std::string& out) {
    return convert(encoded, static_cast<UINT>(codePage), CP_UTF8, out);
}

#else

bool convert(const std::string& input, const std::string& from, const std::string& to, std::string& output) {
    iconv_t converter = iconv_open(to.c_str(), from.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> in(input.begin(), input.end());
    std::vector<char> out(input.size() * 4 + 16);
    char* inPointer = in.data();
    char* outPointer = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    if (result != 0 || inLeft != 0) return false;  // irreversible or failed conversions refused
    output.assign(out.data(), out.size() - outLeft);
    return true;
}

std::string iconvName(int codePage) { return "CP" + std::to_string(codePage); }

bool encode(const std::string& utf8, int codePage, std::string& out) {
    std::string back;
    return convert(utf8, "UTF-8", iconvName(codePage), out) &&
           convert(out, iconvName(codePage), "UTF-8", back) && back == utf8;
}

bool decode(const std::string& encoded, int codePage, std::string& out) {
    return convert(encoded, iconvName(codePage), "UTF-8", out);
}

#endif

}  // namespace

std::string describeCodePage(int codePage) {
    if (codePage == utf8CodePage) return "UTF-8";
    return codePage == asciiCodePage ? std::string("printable ASCII") : "code page " + std::to_string(codePage);
}

std::string describeNamesMode(int codePage, const std::string& activeCodePage) {
    if (codePage == utf8CodePage && namesUtf8(activeCodePage)) return "UTF-8 (active code page manifest)";
    return describeCodePage(codePage);
}

Status checkNamesMode(int codePage, const std::string& activeCodePage) {
    if (codePage == utf8CodePage && !namesUtf8(activeCodePage))
        return Status::failure("the names are stored in UTF-8, but the manifest does not declare UTF-8 as the active "
                               "code page: the installer would write them in the machine's ANSI code page");
    if (codePage != utf8CodePage && codePage != asciiCodePage && namesUtf8(activeCodePage))
        return Status::failure("the names are stored in " + describeCodePage(codePage) +
                               ", but the manifest declares UTF-8 as the active code page: the installer would "
                               "read them as UTF-8");
    return Status::success();
}

std::string describeNameProblem(NameProblem problem) {
    switch (problem) {
    case NameProblem::none: return "is a plain file name";
    case NameProblem::empty: return "is empty";
    case NameProblem::unterminated: return "fills its 260 bytes without a terminating NUL";
    case NameProblem::controlCharacter: return "holds a control character";
    case NameProblem::reservedCharacter:
        return "holds one of < > : \" / \\ | ? *, which Windows does not allow in a file name";
    case NameProblem::trailingDotOrSpace:
        return "ends in a dot or a space, which Windows strips: it would name another file";
    case NameProblem::deviceName:
        return "is a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any extension)";
    case NameProblem::journalName:
        return "is " QUENDRA_JOURNAL_NAME ", the name under which the installer keeps its journal";
    }
    return "is not a plain file name";
}

Status encodeName(const std::string& utf8, int codePage, std::string& encoded) {
    if (codePage == asciiCodePage) {
        if (!isPrintableAscii(utf8))
            return Status::failure("has characters outside printable ASCII (name a code page with --codepage)");
        encoded = utf8;
        return Status::success();
    }
    if (codePage == utf8CodePage) {
        if (!isWellFormedUtf8(utf8)) return Status::failure("is not valid UTF-8");
        encoded = utf8;
        return Status::success();
    }
    if (!encode(utf8, codePage, encoded))
        return Status::failure("cannot be written in " + describeCodePage(codePage) + " (--codepage utf-8 takes any name)");
    return Status::success();
}

Status decodeName(const std::string& encoded, int codePage, std::string& utf8) {
    if (codePage == asciiCodePage) {
        if (!isPrintableAscii(encoded))
            return Status::failure("has bytes outside printable ASCII (name its code page with --codepage)");
        utf8 = encoded;
        return Status::success();
    }
    if (codePage == utf8CodePage) {
        if (!isWellFormedUtf8(encoded)) return Status::failure("is not valid UTF-8");
        utf8 = encoded;
        return Status::success();
    }
    if (!decode(encoded, codePage, utf8)) return Status::failure("is not valid in " + describeCodePage(codePage));
    return Status::success();
}

namespace {

// The upper case of the letters beyond the single-byte code pages that come
// in regular pairs (UTF-8 names): the rest of Latin Extended-B, Cyrillic's
// historic and extended letters, Armenian, Latin Extended Additional
// (Vietnamese), fullwidth Latin.
uint32_t upperCaseOfPairs(uint32_t c) {
    const bool evenUpper = (c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) || (c >= 0x222 && c <= 0x233) ||
                           (c >= 0x246 && c <= 0x24F) || (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
                           (c >= 0x4D0 && c <= 0x52F) || (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF);
    const bool oddUpper = (c >= 0x1CD && c <= 0x1DC) || (c >= 0x4C1 && c <= 0x4CE);
    if ((evenUpper && (c & 1)) || (oddUpper && !(c & 1))) return c - 1;
    if (c == 0x4CF) return 0x4C0;                      // palochka
    if (c >= 0x561 && c <= 0x586) return c - 0x30;     // Armenian ա .. ֆ
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;   // fullwidth a .. z
    return c;
}

// Simple upper-case mapping, as the Windows file systems compare names, for
// every cased letter that a Windows single-byte code page can hold: Latin-1,
// Latin Extended-A and the Latin Extended-B letters of 1250/1254/1258, Greek,
// Cyrillic; then upperCaseOfPairs.
uint32_t upperCase(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c < 0x80) return c;
    if (c == 0xB5) return 0x39C;                                    // micro sign
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;     // à .. þ
    if (c == 0xFF) return 0x178;                                    // ÿ
    if (c == 0x131) return 'I';                                     // dotless i
    if (c == 0x17F) return 'S';                                     // long s
    const bool oddLower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool evenLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((oddLower && (c & 1)) || (evenLower && !(c & 1))) return c - 1;
    switch (c) {
    case 0x192: return 0x191;  // ƒ
    case 0x1A1: return 0x1A0;  // ơ
    case 0x1B0: return 0x1AF;  // ư
    case 0x3AC: return 0x386;  // ά
    case 0x3C2: return 0x3A3;  // final sigma
    case 0x3CC: return 0x38C;  // ό
    case 0x3CD: return 0x38E;  // ύ
    case 0x3CE: return 0x38F;  // ώ
    case 0x491: return 0x490;  // ґ
    default: break;
    }
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;  // έ ή ί
    if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;  // α .. ϋ
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;  // а .. я
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;  // ѐ .. џ
    return upperCaseOfPairs(c);
}

// The next code point of UTF-8 text; a byte that starts no valid sequence
// stands for itself.
uint32_t nextCodePoint(const std::string& text, size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return lead;
    }
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        code = (code << 6) | (next & 0x3F);
    }
    i += length;
    return code;
}

}  // namespace

std::string caseFoldKey(const std::string& utf8) {
    std::string key;
    for (size_t i = 0; i < utf8.size();) key += std::to_string(upperCase(nextCodePoint(utf8, i))) + ",";
    return key;
}

std::string storedNameKey(const std::string& stored, int codePage) {
    if (isPrintableAscii(stored)) return caseFoldKey(stored);
    const int assumed = codePage == asciiCodePage ? westernCodePage : codePage;
    std::string utf8;
    return caseFoldKey(decodeName(stored, assumed, utf8) ? utf8 : stored);
}
