#include "NameDisplay.h"

#include <cstdio>

#include "NameEncoding.h"

namespace {

bool needsQuotes(const std::string& stored, const std::string& shown, bool decoded) {
    if (!decoded || stored.empty() || stored.front() == ' ' || stored.back() == ' ') return true;
    for (unsigned char c : shown)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return true;
    return false;
}

std::string quoted(const std::string& stored, int codePage) {
    std::string utf8;
    const bool decoded = decodeName(stored, codePage, utf8).ok;
    std::string out = "\"";
    for (unsigned char c : decoded ? utf8 : stored) {
        char piece[8];
        if (c == '"' || c == '\\') std::snprintf(piece, sizeof piece, "\\%c", c);
        else if (c < 0x20 || c == 0x7F || (!decoded && c >= 0x80)) std::snprintf(piece, sizeof piece, "\\x%02X", c);
        else std::snprintf(piece, sizeof piece, "%c", c);
        out += piece;
    }
    return out + "\"";
}

}  // namespace

std::string displayName(const std::string& stored, int codePage) {
    std::string utf8;
    const bool decoded = decodeName(stored, codePage, utf8).ok;
    return needsQuotes(stored, decoded ? utf8 : stored, decoded) ? quoted(stored, codePage) : utf8;
}

std::string printableName(const std::string& stored, int codePage) {
    std::string utf8;
    if (decodeName(stored, codePage, utf8).ok) return utf8;
    std::string escaped;
    for (unsigned char c : stored) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        escaped += hex;
    }
    return escaped;
}

