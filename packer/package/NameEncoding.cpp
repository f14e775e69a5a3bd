/*
 * Converts file names between UTF-8 and the code page they are stored in, and judges whether a
 * stored name can be used. The platform part supplies encode, decode, hostKnows and readPairs,
 * over the Windows API or iconv, and the code after it works the same on both. ASCII and UTF-8 are
 * handled without the host's tables; other code pages go through them and must survive a round
 * trip. folderName joins the steps for one name: encode, decode again, derive comparison keys,
 * then check the stored bytes. The pairs of double-byte code pages are the state shared between
 * calls, kept under a lock.
 */
#include "NameEncoding.h"

#include "Branding.h"
#include "PackageEncoder.h"
#include "UnicodeText.h"
#include "Utf8.h"
#include "InstallerFacts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Accepts space to tilde. Empty text passes too, so an empty name is left for the name checks to
// report.
bool isPrintableAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

#ifdef _WIN32

std::wstring toWide(UINT codePage, const std::string& text, DWORD flags, bool& ok) {
    ok = true;
    // MultiByteToWideChar fails on a length of 0, so empty text would look like a conversion error
    // without this.
    if (text.empty()) return std::wstring();
    // The first call only measures; the second fills a buffer of that size. The length is
    // explicit, so no NUL is counted.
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
    // For UTF-8, WideCharToMultiByte requires a null used-default pointer and fails otherwise. For
    // other code pages that pointer reveals a character with no equivalent, and
    // WC_NO_BEST_FIT_CHARS stops Windows from quietly choosing a lookalike.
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

// Encodes and decodes again, and succeeds only if the same UTF-8 comes back, so that a stored name
// never stands for a different one. `out` may have been written even when this returns false; use
// it only on success.
bool encode(const std::string& utf8, int codePage, std::string& out) {
    std::string back;
    return convert(utf8, CP_UTF8, static_cast<UINT>(codePage), out) &&
           convert(out, static_cast<UINT>(codePage), CP_UTF8, back) && back == utf8;
}

bool decode(const std::string& encoded, int codePage, std::string& out) {
    return convert(encoded, static_cast<UINT>(codePage), CP_UTF8, out);
}

bool hostKnows(int codePage) { return IsValidCodePage(static_cast<UINT>(codePage)) != 0; }

// Each pair of bytes, the first past ASCII, that is one character of the code page.
void readPairs(int codePage, std::bitset<65536>& pairs) {
    for (unsigned first = 0x80; first <= 0xFF; ++first) {
        if (!IsDBCSLeadByteEx(static_cast<UINT>(codePage), static_cast<BYTE>(first))) continue;
        for (unsigned second = 1; second <= 0xFF; ++second) {
            const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
            // Two places let a pair that reads as two characters convert as well: it then returns
            // 2 and is left out.
            WCHAR wide[2];
            if (MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, pair, 2, wide, 2) == 1)
                pairs.set(first << 8 | second);
        }
    }
}

#else

bool convert(const std::string& input, const std::string& from, const std::string& to, std::string& output) {
    iconv_t converter = iconv_open(to.c_str(), from.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv takes a pointer to non-const input, hence the copy.
    std::vector<char> in(input.begin(), input.end());
    // Four output bytes for each input byte, and some to spare: a 10-byte name gets 56. If that
    // were too little, iconv would fail and the name be refused, not cut short.
    std::vector<char> out(input.size() * 4 + 16);
    char* inPointer = in.data();
    char* outPointer = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    // iconv returns the count of irreversible conversions, or (size_t)-1 on failure, so anything
    // but 0 means the text was not carried over exactly.
    if (result != 0 || inLeft != 0) return false;  // irreversible or failed conversions refused
    output.assign(out.data(), out.size() - outLeft);
    return true;
}

std::string iconvName(int codePage) { return "CP" + std::to_string(codePage); }

// The same round trip as on Windows: the bytes must decode to exactly the UTF-8 given, and `out`
// counts only on success.
bool encode(const std::string& utf8, int codePage, std::string& out) {
    std::string back;
    return convert(utf8, "UTF-8", iconvName(codePage), out) &&
           convert(out, iconvName(codePage), "UTF-8", back) && back == utf8;
}

bool decode(const std::string& encoded, int codePage, std::string& out) {
    return convert(encoded, iconvName(codePage), "UTF-8", out);
}

// Only the direction towards UTF-8 is tried, by opening a converter and closing it at once.
bool hostKnows(int codePage) {
    iconv_t converter = iconv_open("UTF-8", iconvName(codePage).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(converter);
    return true;
}

// Each pair of bytes, the first past ASCII, that is one character of the
// code page: its first byte alone is incomplete (EINVAL, where a byte that
// is no character at all gives EILSEQ), and the two give one code point.
void readPairs(int codePage, std::bitset<65536>& pairs) {
    iconv_t converter = iconv_open("UTF-8", iconvName(codePage).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return;
    const auto convert = [converter](const char* bytes, size_t size, std::string& out) {
        char in[2], text[16];
        std::copy(bytes, bytes + size, in);
        char* inPointer = in;
        char* outPointer = text;
        size_t inLeft = size, outLeft = sizeof text;
        // Puts the converter back in its initial state, so that nothing left by the previous
        // bytes, such as an incomplete character, affects these.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        const bool whole = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<size_t>(-1);
        out.assign(text, sizeof text - outLeft);
        return whole && inLeft == 0;
    };
    std::string out;
    for (unsigned first = 0x80; first <= 0xFF; ++first) {
        const char lead[1] = {static_cast<char>(first)};
        if (convert(lead, 1, out) || errno != EINVAL) continue;
        for (unsigned second = 1; second <= 0xFF; ++second) {
            const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
            size_t at = 0;
            uint32_t code = 0;
            // The output must be one code point and nothing more. Two bytes that are each a
            // character of their own also convert, but leave `at` short of the end, and so are not
            // recorded as a pair.
            if (convert(pair, 2, out) && decodeUtf8(out, at, code) && at == out.size()) pairs.set(first << 8 | second);
        }
    }
    iconv_close(converter);
}

#endif

}  // namespace

bool isKnownCodePage(int codePage) {
    // ASCII and UTF-8 are answered first, since encodeName and decodeName handle them without the
    // host.
    return codePage == asciiCodePage || codePage == utf8CodePage || hostKnows(codePage);
}

std::string describeCodePage(int codePage) {
    if (codePage == utf8CodePage) return "UTF-8";
    return codePage == asciiCodePage ? std::string("printable ASCII") : "code page " + std::to_string(codePage);
}

std::string describeNamesMode(int codePage, const std::string& activeCodePage) {
    if (codePage == utf8CodePage && namesUtf8(activeCodePage)) return "UTF-8 (active code page manifest)";
    return describeCodePage(codePage);
}

Status checkNamesMode(int codePage, const std::string& activeCodePage) {
    // The manifest and the stored names must agree in both directions. Printable ASCII passes with
    // either manifest, because its bytes are the same in UTF-8.
    if (codePage == utf8CodePage && !namesUtf8(activeCodePage))
        return Status::failure("the names are stored in UTF-8, but the manifest does not declare UTF-8 as the active "
                               "code page: the installer would write them in the machine's ANSI code page");
    if (codePage != utf8CodePage && codePage != asciiCodePage && namesUtf8(activeCodePage))
        return Status::failure("the names are stored in " + describeCodePage(codePage) +
                               ", but the manifest declares UTF-8 as the active code page: the installer would "
                               "read them as UTF-8");
    return Status::success();
}

Status checkReadingCodePage(int given, const std::string& activeCodePage) {
    // Names the option as the user would type it, so that the message points at what to change.
    // Unlike checkNamesMode, this makes no exception for ASCII: with a UTF-8 manifest only utf-8
    // is accepted.
    const std::string option = "--codepage " + std::string(given == utf8CodePage ? "utf-8" : std::to_string(given));
    if (given == utf8CodePage && !namesUtf8(activeCodePage))
        return Status::failure(option + " reads the names as UTF-8, but the manifest does not declare UTF-8 as the "
                                        "active code page: the installer writes them in the machine's ANSI code "
                                        "page");
    if (given != utf8CodePage && namesUtf8(activeCodePage))
        return Status::failure(option + " reads the names in " + describeCodePage(given) +
                               ", but the manifest declares UTF-8 as the active code page: the installer writes "
                               "them as UTF-8 (leave --codepage out, or give --codepage utf-8)");
    return Status::success();
}

std::string describeNameProblem(NameProblem problem) {
    // Each phrase continues a sentence that begins with the name. The switch has no default, so a
    // compiler can warn when a new NameProblem lacks its text; the last return serves values
    // outside the enumeration.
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

// The first control character of `text` in words ("a tab, U+0009"), or "".
std::string firstControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        // Works on bytes, and those of a multi-byte UTF-8 character are all 0x80 or more. A
        // control such as U+0085 (C2 85) is therefore not found here.
        if (c >= 0x20 && c != 0x7F) continue;
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", c);
        return c == '\t' ? std::string("a tab, ") + code : c == '\n' ? std::string("a line feed, ") + code : code;
    }
    return "";
}

// Gives the bytes to store for a UTF-8 name, or a failure whose text continues a sentence begun by
// the name. It settles only whether the name can be represented; whether Windows accepts it is
// storedNameProblem's question. On failure `encoded` must not be used, as a refused round trip may
// have filled it.
Status encodeName(const std::string& utf8, int codePage, std::string& encoded) {
    if (codePage == asciiCodePage) {
        // No code page takes a control character: naming one would not help.
        const std::string control = firstControlCharacter(utf8);
        if (!control.empty())
            return Status::failure("holds a control character (" + control +
                                   "), which Windows does not allow in a file name");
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

// The way back from encodeName, equally strict: bytes that the code page does not define are a
// failure, not replaced. Callers choose their own fallback, such as escapes for display or the raw
// bytes for a key.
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

// Maps each code point by fileSystemUpperCase, with no regard to its neighbours, so names that
// differ only in case as that function sees it get equal keys. The key is for comparison, not for
// display.
std::string caseFoldKey(const std::string& utf8) {
    std::string key;
    for (size_t at = 0; at < utf8.size();) appendUtf8(key, fileSystemUpperCase(nextCodePoint(utf8, at)));
    return key;
}

// Composed and decomposed spellings get one key: U+00E9 and "e" followed by U+0301 both become the
// latter. Case is kept, so this finds names that look alike, where caseFoldKey finds names that
// differ in case.
std::string normalisationKey(const std::string& utf8) {
    std::string key;
    for (char32_t code : canonicalDecomposition(utf8)) appendUtf8(key, code);
    return key;
}

namespace {

bool isPairOf(const void* pairs, unsigned char first, unsigned char second) {
    // `pairs` must be the bitset that nameCodingOf put into the context. The index is built as in
    // readPairs: 0x83 and 0x5C give bit 0x835C.
    return static_cast<const std::bitset<65536>*>(pairs)->test(unsigned{first} << 8 | second);
}

}  // namespace

NameCoding nameCodingOf(int codePage) {
    if (codePage == utf8CodePage) return NameCoding::utf8;
    if (codePage == asciiCodePage) return NameCoding::singleByte;
    // Asked for every name: each code page's pairs are found once, and kept.
    static std::mutex mutex;
    // Entries are never removed and each bitset has its own allocation, so the context pointer
    // handed out stays valid after the lock is released and while the map grows.
    static std::map<int, std::unique_ptr<std::bitset<65536>>> known;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<std::bitset<65536>>& pairs = known[codePage];
    // Filled while the lock is held, so another thread cannot see a half-read table. A code page
    // in which no pairs were found is remembered too, and is not probed again.
    if (!pairs) {
        pairs = std::make_unique<std::bitset<65536>>();
        readPairs(codePage, *pairs);
    }
    NameCoding coding;
    if (pairs->none()) return coding;
    coding.kind = NameCoding::doubleByte;
    coding.isCharacter = isPairOf;
    coding.context = pairs.get();
    return coding;
}

// The stub's ANSI calls read UTF-8 names (an installer whose manifest
// declares UTF-8) as UTF-8: the superscript port digits are two bytes there;
// the single-byte rule is kept too, the stricter. In a double-byte code page
// a trail byte is part of its character.
NameProblem storedNameProblem(const std::string& stored, int codePage) {
    const NameCoding coding = nameCodingOf(codePage);
    // Needed because a trail byte may equal an ASCII character: in code page 932 the bytes 83 5C
    // are one katakana letter, and the 5C must not be taken for a backslash.
    if (coding.kind == NameCoding::doubleByte) return checkNameToStore(stored, coding);
    const NameProblem problem = checkNameToStore(stored);
    if (problem != NameProblem::none || codePage != utf8CodePage) return problem;
    // Reached only by a UTF-8 name that passed the single-byte rule. It is checked again in the
    // form it has in the header's name field, this time read as UTF-8.
    return checkFileName(makePackageHeader(0, stored).launchName, NameCoding::utf8);
}

// Counts UTF-16 units, in which Windows measures names: a character above U+FFFF takes a surrogate
// pair, so U+1F600 counts 2 and U+00E9 counts 1. A name that cannot be decoded counts one for each
// byte.
size_t windowsNameLength(const std::string& stored, int codePage) {
    std::string utf8;
    if (!decodeName(stored, codePage, utf8)) return stored.size();
    size_t units = 0;
    for (size_t at = 0; at < utf8.size();) units += nextCodePoint(utf8, at) > 0xFFFF ? 2 : 1;
    return units;
}

// The numbers come from the constants, but the folder is spelled out in the text: if
// shortestExtractionFolder changes, the path shown must change with it.
std::string describeUninstallableLength(size_t length) {
    return "is " + std::to_string(length) +
           " characters: even after the shortest temporary folder a Windows user has, "
           "C:\\Users\\A\\AppData\\Local\\Temp\\" QUENDRA_FOLDER_NAME "\\ (" +
           std::to_string(shortestExtractionFolder) + " characters), its path passes Windows' limit of " +
           std::to_string(windowsPathLimit) + " (MAX_PATH), so no machine can install it; names may have up to " +
           std::to_string(longestInstallableName);
}

FolderName folderName(const std::string& name, int codePage) {
    FolderName record;
    record.name = name;
    record.encoding = encodeName(name, codePage, record.stored);
    // `shown` is what the stored bytes decode to, or the given name when encoding or decoding
    // fails. The keys and the length below are taken from it, so they exist even for a name that
    // cannot be stored.
    if (!record.encoding || !decodeName(record.stored, codePage, record.shown)) record.shown = name;
    record.foldKey = caseFoldKey(record.shown);
    record.lookKey = normalisationKey(record.shown);
    for (size_t at = 0; at < record.shown.size();)
        record.windowsLength += nextCodePoint(record.shown, at) > 0xFFFF ? 2 : 1;
    // Without stored bytes there is nothing to check: the problem fields keep their defaults, and
    // callers must look at `encoding` first.
    if (!record.encoding) return record;
    record.problem = storedNameProblem(record.stored, codePage);
    record.outsideAscii = std::any_of(record.stored.begin(), record.stored.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // The same bytes judged without the code page's pairs, so a trail byte such as 5C counts by
    // itself. A name wholly in ASCII is not judged a second time.
    if (record.outsideAscii) record.singleByteProblem = checkNameToStore(record.stored);
    return record;
}

std::string storedNameKey(const std::string& stored, int codePage) {
    // Printable ASCII is folded directly, whatever the code page, which spares the conversion.
    if (isPrintableAscii(stored)) return caseFoldKey(stored);
    // Bytes past ASCII cannot be decoded as ASCII, so the western code page is assumed for them.
    // If decoding still fails, the raw bytes are folded, so every stored name gets a key.
    const int assumed = codePage == asciiCodePage ? westernCodePage : codePage;
    std::string utf8;
    return caseFoldKey(decodeName(stored, assumed, utf8) ? utf8 : stored);
}
