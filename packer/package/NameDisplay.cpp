/*
 * Builds the forms in which a stored name is shown, from a bare readable one to quoted and escaped
 * ones. The name is first decoded with its code page; when that fails, its raw bytes are shown
 * instead, those past ASCII as hex escapes. The quoted forms and terminalText share one escaping
 * loop, which also reports whether it changed anything, and displayName uses that to decide
 * whether quotes are needed.
 */
#include "NameDisplay.h"

#include <cstdio>

#include "NameEncoding.h"
#include "UnicodeText.h"
#include "Utf8.h"

namespace {

std::string hexEscape(const char* format, uint32_t value) {
    // Room for the longest escape, \U and eight digits: 10 characters and the NUL.
    char piece[16];
    std::snprintf(piece, sizeof piece, format, static_cast<unsigned>(value));
    return piece;
}

// UTF-8 text (or bytes, when not `decoded`: each byte past ASCII escaped)
// with every character that a terminal does not show as itself escaped,
// and with `quote` (0: none) a backslash and the quote after a backslash;
// `changed` tells whether anything was escaped.
std::string escaped(const std::string& text, bool decoded, char quote, bool& changed) {
    std::string out;
    changed = false;
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        uint32_t code = 0;
        // Bytes of an undecoded name must not be tried as UTF-8: C3 A9 from another code page
        // could pass for one character. They come out as \xC3\xA9.
        if ((!decoded && static_cast<unsigned char>(text[at]) >= 0x80) || !decodeUtf8(text, at, code)) {
            out += hexEscape("\\x%02X", static_cast<unsigned char>(text[at++]));
            changed = true;
        } else if (quote != 0 && (code == '\\' || code == static_cast<unsigned char>(quote))) {
            out += '\\';
            out += static_cast<char>(code);
            changed = true;
        } else if (isInvisibleCharacter(code)) {
            out += hexEscape(code < 0x80 ? "\\x%02X" : code <= 0xFFFF ? "\\u%04X" : "\\U%08X", code);
            changed = true;
        } else {
            // decodeUtf8 has moved `at` past the character, so its bytes are copied from `start`.
            out.append(text, start, at - start);
        }
    }
    return out;
}

}  // namespace

std::string printableName(const std::string& stored, int codePage) {
    std::string utf8;
    if (decodeName(stored, codePage, utf8).ok()) return utf8;
    std::string shown;
    // A backslash is kept as it is, so a name that really holds the text \x41 looks the same as an
    // escape here; displayName tells the two apart.
    for (unsigned char c : stored) shown += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : hexEscape("\\x%02X", c);
    return shown;
}

std::string displayName(const std::string& stored, int codePage) {
    std::string utf8;
    const bool decoded = decodeName(stored, codePage, utf8).ok();
    const std::string& text = decoded ? utf8 : stored;
    bool changed = false;
    const std::string inner = escaped(text, decoded, '"', changed);
    // The empty test must come before front() and back(), which need a character. "a b.txt" stays
    // bare, while a name with a space at either end is quoted.
    const bool ambiguous = changed || text.empty() || text.front() == ' ' || text.back() == ' ';
    return ambiguous ? "\"" + inner + "\"" : text;
}

std::string quotedName(const std::string& stored, int codePage) {
    std::string utf8;
    const bool decoded = decodeName(stored, codePage, utf8).ok();
    bool changed = false;
    return "'" + escaped(decoded ? utf8 : stored, decoded, '\'', changed) + "'";
}

std::string terminalText(const std::string& text) {
    bool changed = false;
    // With no quote character, backslashes and quotes pass unchanged; only invisible characters
    // and malformed bytes are escaped.
    return escaped(text, true, 0, changed);
}

std::string codePointSpelling(const std::string& utf8) {
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        uint32_t code = 0;
        if (!decodeUtf8(utf8, at, code)) {
            out += hexEscape("\\x%02X", static_cast<unsigned char>(utf8[at++]));
            continue;
        }
        if (code >= 0x20 && code < 0x7F) out += static_cast<char>(code);
        else out += hexEscape(code <= 0xFFFF ? "\\u%04X" : "\\U%08X", code);
    }
    return out;
}
