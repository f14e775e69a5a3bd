// The driver's output: one JSON object a line on stdout, flushed at once so
// that the host sees each event while the stub runs. Its strings are the
// ANSI bytes Windows gave, which the host reads as Latin-1.
#pragma once

#include <initializer_list>
#include <string>

#include "Json.h"

namespace driver {

// A number as a quoted hexadecimal string: "0x80CA08C2".
std::string hex(unsigned long long value);
// Numbers as a JSON array: [1, 2, 3].
std::string numbers(std::initializer_list<long long> values);

// Builds one line: {"event": ..., key: value, ...}.
class Line {
public:
    explicit Line(const char* event);
    Line& str(const char* key, const std::string& value);
    Line& num(const char* key, long long value);
    Line& flag(const char* key, bool value);
    Line& raw(const char* key, const std::string& json);
    void print() const;

private:
    std::string text_;
};

// An "error" line: the Win32 call `what` failed with `lastError`.
void printError(const char* what, unsigned long lastError);

}  // namespace driver
