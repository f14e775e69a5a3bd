/*
 * Builds each output line as text: the constructor opens the object, each adder appends a pair and
 * returns the line for chaining, and print closes it.
 */
#include "JsonLine.h"

#include <cstdio>

namespace driver {

std::string hex(unsigned long long value) {
    // Sixteen digits, the 0x, two quotes and the null take 21 bytes at most.
    char text[32];
    std::snprintf(text, sizeof text, "\"0x%llX\"", value);
    return text;
}

std::string numbers(std::initializer_list<long long> values) {
    std::string out = "[";
    for (long long value : values) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(value);
    }
    return out + "]";
}

Line::Line(const char* event) { text_ = "{\"event\": " + jsonString(event); }

Line& Line::str(const char* key, const std::string& value) { return raw(key, jsonString(value)); }

Line& Line::num(const char* key, long long value) { return raw(key, std::to_string(value)); }

Line& Line::flag(const char* key, bool value) { return raw(key, value ? "true" : "false"); }

// Appends the value unescaped, so it must be valid JSON already; str escapes its text first.
Line& Line::raw(const char* key, const std::string& json) {
    text_ += ", " + jsonString(key) + ": " + json;
    return *this;
}

void Line::print() const {
    std::printf("%s}\n", text_.c_str());
    std::fflush(stdout);
}

void printError(const char* what, unsigned long lastError) {
    Line("error").str("what", what).num("lastError", static_cast<long long>(lastError)).print();
}

}  // namespace driver
