// The packer's canonical decomposition against the Unicode Character
// Database's own conformance file, NormalizationTest.txt: on every line,
// c3 == NFD(c1) == NFD(c2) == NFD(c3) and c5 == NFD(c4) == NFD(c5).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "UnicodeText.h"
#include "Utf8.h"

namespace {

// "0044 0307" as UTF-8.
std::string codePoints(const std::string& field) {
    std::istringstream words(field);
    std::string word, text;
    while (words >> word) appendUtf8(text, static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    return text;
}

// Goes through UTF-8, since that is what canonicalDecomposition takes, and gathers the code points
// it gives into a string that EXPECT_EQ can compare.
std::u32string decomposed(const std::string& field) {
    std::u32string text;
    for (const char32_t code : canonicalDecomposition(codePoints(field))) text += code;
    return text;
}

// The field's own code points with nothing decomposed, for the expected side of each comparison.
std::u32string asCodePoints(const std::string& field) {
    std::u32string text;
    const std::string utf8 = codePoints(field);
    // The loop has no step of its own: nextCodePoint moves `at` past the character it reads.
    for (size_t at = 0; at < utf8.size();) text += static_cast<char32_t>(nextCodePoint(utf8, at));
    return text;
}

TEST(CanonicalDecomposition, MeetsEveryLineOfTheConformanceFile) {
    std::ifstream file(QUENDRA_NORMALIZATION_TEST);
    ASSERT_TRUE(file) << QUENDRA_NORMALIZATION_TEST;
    size_t lines = 0;
    for (std::string line; std::getline(file, line);) {
        // Comments begin with '#' and part headings with '@'; neither holds fields.
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        // The count is tested before the read, so the loop stops after five fields and the remark
        // that ends the line is left alone.
        for (std::string field; fields.size() < 5 && std::getline(parts, field, ';');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 5u) << line;
        // Columns count from 0 here, so c3 is fields[2] and c5 is fields[4].
        const std::u32string nfd = asCodePoints(fields[2]), nfkd = asCodePoints(fields[4]);
        for (int i : {0, 1, 2}) EXPECT_EQ(decomposed(fields[i]), nfd) << line;
        for (int i : {3, 4}) EXPECT_EQ(decomposed(fields[i]), nfkd) << line;
        ++lines;
    }
    // Without a floor on the count, an empty or cut file would pass with nothing compared.
    EXPECT_GT(lines, 10000u) << "the file was read";
}

}  // namespace
