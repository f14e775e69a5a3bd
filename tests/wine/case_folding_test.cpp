// The packer's case folding against Wine's own upcasing (ntdll's
// RtlUpcaseUnicodeChar, which CompareStringOrdinal with ignoreCase and the
// file system use), on every code point of the Basic Multilingual Plane:
// two names that Wine takes for one the packer takes for one too. Where the
// packer folds more, each code point is printed, and each must be one whose
// Unicode uppercase mapping does not come back to it by RtlDowncaseUnicodeChar,
// which Wine leaves out of its table.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "NameEncoding.h"
#include "UnicodeText.h"
#include "Utf8.h"

namespace {

using CaseCall = WCHAR(WINAPI*)(WCHAR);

CaseCall ntdllCall(const char* name) {
    return reinterpret_cast<CaseCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

std::string utf8Of(uint32_t code) {
    std::string text;
    appendUtf8(text, code);
    return text;
}

bool isSurrogate(uint32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

TEST(CaseFolding, TakesForOneEveryPairThatWineTakesForOne) {
    const CaseCall upcase = ntdllCall("RtlUpcaseUnicodeChar");
    const CaseCall downcase = ntdllCall("RtlDowncaseUnicodeChar");
    ASSERT_TRUE(upcase && downcase);
    int differences = 0;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        if (isSurrogate(code)) continue;
        const uint32_t wine = upcase(static_cast<WCHAR>(code));
        EXPECT_EQ(caseFoldKey(utf8Of(code)), caseFoldKey(utf8Of(wine)))
            << "Wine takes U+" << std::hex << code << " and U+" << wine << " for one name";
        const uint32_t ours = fileSystemUpperCase(code);
        if (ours == wine) continue;
        ++differences;
        const uint32_t back = downcase(static_cast<WCHAR>(ours));
        std::printf("U+%04X: the packer folds it to U+%04X, Wine keeps it (U+%04X lower-cases to U+%04X)\n",
                    static_cast<unsigned>(code), static_cast<unsigned>(ours), static_cast<unsigned>(ours),
                    static_cast<unsigned>(back));
        EXPECT_EQ(wine, code) << "U+" << std::hex << code << ": Wine folds it elsewhere";
        EXPECT_NE(back, code) << "U+" << std::hex << code << ": its mapping comes back, yet Wine does not fold it";
    }
    std::printf("%d code points that the packer folds and Wine does not\n", differences);
}

}  // namespace
