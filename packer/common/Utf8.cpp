/*
 * Converts between UTF-8 bytes and code points. decodeUtf8 holds the strict rules, and both the
 * tolerant nextCodePoint and the check isWellFormedUtf8 rest on it.
 */
#include "Utf8.h"

namespace {

size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms, so they count as no lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

bool decodeUtf8(const std::string& text, size_t& at, uint32_t& codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t length = sequenceLength(lead);
    if (length == 0 || at + length > text.size()) return false;
    // Keeps the payload bits of the lead: the mask is 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return false;
        code = (code << 6) | (next & 0x3F);
    }
    const uint32_t shortest = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
    // The bytes E0 80 AF decode to 0x2F, below 0x800, and are refused as overlong.
    if (code < shortest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    codePoint = code;
    at += length;
    return true;
}

uint32_t nextCodePoint(const std::string& text, size_t& at) {
    uint32_t code = 0;
    if (decodeUtf8(text, at, code)) return code;
    // Bytes below 0x80 always decode, so the result lies in 0xDC80 to 0xDCFF.
    return 0xDC00u | static_cast<unsigned char>(text[at++]);
}

bool isWellFormedUtf8(const std::string& text) {
    uint32_t code = 0;
    for (size_t at = 0; at < text.size();)
        if (!decodeUtf8(text, at, code)) return false;
    return true;
}

// Does not check `code`; 0x20AC gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
