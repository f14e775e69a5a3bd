// JSON text: strings, booleans, arrays and objects. Header-only and plain
// standard C++, so that any program, a Windows one too, can include it
// without linking anything (target quendra_pack_json).
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// `text` (UTF-8) as a JSON string, quotes included.
inline std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline std::string jsonBool(bool value) { return value ? "true" : "false"; }

inline std::string jsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
}

// {"key": value, ...} from pairs whose values are JSON already.
inline std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i)
        out += (i ? ", " : "") + jsonString(members[i].first) + ": " + members[i].second;
    return out + "}";
}
