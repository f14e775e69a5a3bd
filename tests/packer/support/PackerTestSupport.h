// Helpers for the packer tests: temporary folders, files, the real stubs.
#pragma once

#include <cstdint>
#include <string>

#include "ByteIo.h"
#include "TestFiles.h"

namespace packertest {

// Folders, files and deterministic noise come from the core's test support.
using TempFolder = testing_support::TempDir;
inline void writeBytes(const std::string& path, const Bytes& content) {
    testing_support::writeFile(path, content);
}
inline Bytes readBytes(const std::string& path) { return testing_support::readFile(path); }
inline Bytes random(size_t size, uint32_t seed) { return testing_support::noise(size, seed); }
void writeFile(const std::string& path, const std::string& content);
void setTimes(const std::string& path, int64_t accessSeconds, int64_t writeSeconds);

// Runs a shell command; returns its standard output and sets `status`.
std::string runCommand(const std::string& command, int& status);

// The stubs built by tools/build-all.sh; empty when not built.
Bytes loadStub(const char* path);

}  // namespace packertest

// Skips the test when the stub at `path` has not been built.
#define LOAD_STUB_OR_SKIP(bytes, path)                                                           \
    const Bytes bytes = packertest::loadStub(path);                                              \
    if (bytes.empty()) GTEST_SKIP() << path << " is missing: build it with tools/build-all.sh"
