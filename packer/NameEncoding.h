// File names between the host (UTF-8) and the stub's single-byte code page.
#pragma once

#include <string>

#include "packer/Status.h"

// Code page 0 stands for printable ASCII only (0x20 to 0x7E), the default.
constexpr int asciiCodePage = 0;

// Converts a UTF-8 name to the code page; fails when any character has no
// exact equivalent there.
Status encodeName(const std::string& utf8, int codePage, std::string& encoded);

// Converts a name stored in the code page back to UTF-8.
Status decodeName(const std::string& encoded, int codePage, std::string& utf8);

// A key under which two UTF-8 names that differ only in letter case are equal.
std::string caseFoldKey(const std::string& utf8);

std::string describeCodePage(int codePage);
