/*
 * Converts file names between UTF-8 and a code page, through the Windows API or iconv depending on
 * the host, and builds keys for comparing names without regard to case. encodeName and decodeName
 * handle asciiCodePage themselves as a checked copy and send other code pages to encode and
 * decode, which rest on convert. Conversions that would lose or replace characters are refused.
 * The failure texts lack a subject, so the caller puts the name in front.
 */
#include "packer/NameEncoding.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <locale.h>
#include <wctype.h>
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

#ifdef _WIN32

std::wstring toWide(UINT codePage, const std::string& text, DWORD flags, bool& ok) {
    ok = true;
    // The API returns 0 for empty input as it does for an error, so empty text is answered before
    // the call.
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
    // For UTF-8 the API rejects a used-default pointer, so it is passed just for other code pages.
    // There it reveals characters the code page lacks, and the flag stops them from being swapped
    // for lookalikes.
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

// Converting back and comparing catches characters that a code page table folds into another one
// without reporting it.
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
    // Four output bytes per input byte leave room for growth: in code page 1252 the single byte
    // 0x80 becomes the three bytes of the euro sign. If the room ran out, iconv would fail and the
    // name would be refused.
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

// 1252 becomes "CP1252"; a name iconv does not know makes iconv_open fail, which is then reported
// like an unconvertible name.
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
    return codePage == asciiCodePage ? std::string("printable ASCII") : "code page " + std::to_string(codePage);
}

// After a failure encoded may already hold converted bytes, because the round-trip check runs
// later; use it only on success.
Status encodeName(const std::string& utf8, int codePage, std::string& encoded) {
    if (codePage == asciiCodePage) {
        if (!isPrintableAscii(utf8))
            return Status::failure("has characters outside printable ASCII (name a code page with --codepage)");
        encoded = utf8;
        return Status::success();
    }
    if (!encode(utf8, codePage, encoded))
        return Status::failure("cannot be written in " + describeCodePage(codePage));
    return Status::success();
}

Status decodeName(const std::string& encoded, int codePage, std::string& utf8) {
    if (codePage == asciiCodePage) {
        if (!isPrintableAscii(encoded))
            return Status::failure("has bytes outside printable ASCII (name its code page with --codepage)");
        utf8 = encoded;
        return Status::success();
    }
    if (!decode(encoded, codePage, utf8)) return Status::failure("is not valid in " + describeCodePage(codePage));
    return Status::success();
}

// The key is meant for equality tests, not for display: away from Windows it is a list of
// upper-cased code points in decimal, so "aB" and "Ab" both give "65,66,".
std::string caseFoldKey(const std::string& utf8) {
#ifdef _WIN32
    bool ok = false;
    // Flags of 0 let malformed UTF-8 be replaced rather than refused, so such a name still gets a
    // key.
    std::wstring text = toWide(CP_UTF8, utf8, 0, ok);
    if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return fromWide(CP_UTF8, text, ok);
#else
    // Created once and kept for the life of the process. Naming the locale keeps keys independent
    // of the user's settings; where it is missing, only a to z are folded.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string key;
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
        // The mask strips the length bits from the lead byte. For 0xC3 0xA9 the length is 2, the
        // mask 0x1F leaves 3, and the loop makes 3 * 64 + 41 = 233, whose upper case is 201.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // A broken or cut sequence contributes its lead byte alone and advances by one, so
        // decoding resumes at the next byte and the loop always ends.
        if (!valid) code = lead;
        const uint32_t upper = locale ? static_cast<uint32_t>(towupper_l(static_cast<wint_t>(code), locale))
                                      : (code >= 'a' && code <= 'z' ? code - 32 : code);
        // The comma keeps neighbouring numbers apart; without it 1 then 23 would equal 12 then 3.
        key += std::to_string(upper) + ",";
        i += valid ? length : 1;
    }
    return key;
#endif
}
