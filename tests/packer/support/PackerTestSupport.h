// Helpers for the packer tests: temporary folders, files, the real stubs.
#pragma once

#include <cstdint>
#include <string>

#include "packer/ByteIo.h"

namespace packertest {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
void writeBytes(const std::string& path, const Bytes& content);
Bytes readBytes(const std::string& path);
void setTimes(const std::string& path, int64_t accessSeconds, int64_t writeSeconds);

// Runs a shell command; returns its standard output and sets `status`.
std::string runCommand(const std::string& command, int& status);

// The stubs built by tools/build-all.sh; empty when not built.
Bytes loadStub(const char* path);
Bytes random(size_t size, uint32_t seed);

}  // namespace packertest

// Skips the test when the stub at `path` has not been built.
#define LOAD_STUB_OR_SKIP(bytes, path)                                                           \
    const Bytes bytes = packertest::loadStub(path);                                              \
    if (bytes.empty()) GTEST_SKIP() << path << " is missing: build it with tools/build-all.sh"
