/*
 * Answers questions about single characters and decomposes whole texts, by binary search in the
 * sorted tables of unicode_tables. canonicalDecomposition first decomposes every code point and
 * only then orders the marks, because a run of marks can come from several neighbouring code
 * points.
 */
#include "UnicodeText.h"

#include <algorithm>

#include "UnicodeTables.h"
#include "Utf8.h"

namespace {

// Hangul syllables decompose by arithmetic (The Unicode Standard, 3.12).
constexpr uint32_t hangulFirst = 0xAC00, hangulCount = 11172;
// trailingFirst is one before the first trailing consonant, since index 0 stands for a syllable
// without one.
constexpr uint32_t leadingFirst = 0x1100, vowelFirst = 0x1161, trailingFirst = 0x11A7;
constexpr uint32_t vowelCount = 21, trailingCount = 28;

// Works for any table whose items have a `code`; the table must be sorted by it. Gives null for a
// code point without an entry.
template <typename Item>
const Item* find(const Item* table, size_t count, uint32_t code) {
    const Item* end = table + count;
    const Item* found = std::lower_bound(table, end, code, [](const Item& item, uint32_t c) { return item.code < c; });
    return found != end && found->code == code ? found : nullptr;
}

uint8_t combiningClass(uint32_t code) {
    const unicode_tables::CombiningClass* found =
        find(unicode_tables::combiningClasses, unicode_tables::combiningClassCount, code);
    // Code points missing from the table have class 0, which ends a run in orderMarks.
    return found ? found->combiningClass : 0;
}

void appendDecomposition(std::u32string& out, uint32_t code) {
    if (code >= hangulFirst && code < hangulFirst + hangulCount) {
        // For U+D55C the index is 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0
        // gives U+1161, and 10588 % 28 = 4 gives U+11AB.
        const uint32_t index = code - hangulFirst;
        out += static_cast<char32_t>(leadingFirst + index / (vowelCount * trailingCount));
        out += static_cast<char32_t>(vowelFirst + index % (vowelCount * trailingCount) / trailingCount);
        if (index % trailingCount != 0) out += static_cast<char32_t>(trailingFirst + index % trailingCount);
        return;
    }
    const unicode_tables::Decomposition* found =
        find(unicode_tables::decompositions, unicode_tables::decompositionCount, code);
    if (!found) {
        out += static_cast<char32_t>(code);
        return;
    }
    // The table's decompositions are full ones, so the parts are not decomposed again.
    for (uint8_t i = 0; i < found->length; ++i) out += static_cast<char32_t>(found->parts[i]);
}

// Puts each run of combining marks in the order of their classes, keeping
// the order of marks of one class.
void orderMarks(std::u32string& text) {
    for (size_t start = 0; start < text.size();) {
        if (combiningClass(text[start]) == 0) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < text.size() && combiningClass(text[end]) != 0) ++end;
        // The sort must be stable: marks of the same class in a different order are a different
        // text.
        std::stable_sort(text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(end),
                         [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
        start = end;
    }
}

}  // namespace

uint32_t fileSystemUpperCase(uint32_t code) {
    // The table's codes have 16 bits, so nothing above them can have an entry.
    if (code > 0xFFFF) return code;
    const unicode_tables::CaseMapping* found = find(unicode_tables::upperCase, unicode_tables::upperCaseCount, code);
    return found ? found->mapped : code;
}

std::u32string canonicalDecomposition(const std::string& utf8) {
    std::u32string out;
    // nextCodePoint moves `at` forward; the loop has no step of its own.
    for (size_t at = 0; at < utf8.size();) appendDecomposition(out, nextCodePoint(utf8, at));
    orderMarks(out);
    return out;
}

bool isInvisibleCharacter(uint32_t code) {
    const unicode_tables::CodeRange* end = unicode_tables::invisible + unicode_tables::invisibleCount;
    // Finds the first range that ends at or after the code point; the code point is in it only if
    // the range also starts no later. This needs ranges that are sorted and do not overlap.
    const unicode_tables::CodeRange* found = std::lower_bound(
        unicode_tables::invisible, end, code, [](const unicode_tables::CodeRange& range, uint32_t c) { return range.last < c; });
    return found != end && found->first <= code;
}
