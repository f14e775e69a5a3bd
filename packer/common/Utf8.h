// UTF-8 as the packer takes it: well-formed only (shortest forms, no
// surrogates, nothing past U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the code point that starts at `at` and moves `at` past it; false,
// with `at` unchanged, when no well-formed sequence starts there.
bool decodeUtf8(const std::string& text, size_t& at, uint32_t& codePoint);

// The code point at `at`, and `at` past it; a byte that starts no
// well-formed sequence comes out as the lone surrogate 0xDC00 + the byte
// (which no well-formed text holds), and `at` moves one byte on.
uint32_t nextCodePoint(const std::string& text, size_t& at);

bool isWellFormedUtf8(const std::string& text);

void appendUtf8(std::string& out, uint32_t codePoint);
